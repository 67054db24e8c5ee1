/*
 * Tests a server configuration without starting the server, by loading the file and then trying
 * the certificates, keys and password file it names. Problems come in two grades: what makes the
 * configuration unusable is thrown as ConfigError and ends the check at the first one, while what
 * merely deserves attention is collected in a warnings array. checkConfig runs the individual
 * checks and returns the report.
 */
#include "CheckConfig.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "ServerConfig.h"

namespace rewardsserver {

namespace {

using Context = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

// A certificate and key pair; `where` names the section ("http", "console").
void checkTls(const std::filesystem::path& certFile, const std::filesystem::path& keyFile, const std::string& where) {
    // Neither file set means that the section uses no TLS, which is valid; just one of them is an
    // error.
    if (certFile.empty() && keyFile.empty())
        return;
    if (certFile.empty() || keyFile.empty())
        throw ConfigError(fmt::format("configuration: \"{0}.tlsCertFile\" and \"{0}.tlsKeyFile\" go together", where));
    // A throwaway context, used only to let OpenSSL judge the files; it is freed on return and on
    // every throw.
    Context context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    if (!context || SSL_CTX_use_certificate_chain_file(context.get(), certFile.c_str()) != 1)
        throw ConfigError(fmt::format("configuration: \"{}.tlsCertFile\" {} is not a PEM certificate", where,
                                      certFile.string()));
    // A file that cannot be opened gives a null BIO and so a null key, and ends in the same error
    // as a file without a private key.
    std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(keyFile.c_str(), "r"), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        file ? PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
    if (!key)
        throw ConfigError(fmt::format("configuration: \"{}.tlsKeyFile\" {} is not a PEM private key", where,
                                      keyFile.string()));
    // The certificate has to be loaded before this, because the key is compared with the one
    // already in the context.
    if (SSL_CTX_use_PrivateKey(context.get(), key.get()) != 1 || SSL_CTX_check_private_key(context.get()) != 1)
        throw ConfigError(fmt::format("configuration: the key {} does not belong to the certificate {}",
                                      keyFile.string(), certFile.string()));
}

void checkMail(const backend::MailSettings& m, nlohmann::json& warnings) {
    // The outbox transport returns here, so the SMTP settings below are not looked at even when
    // they are filled in.
    if (m.transport == backend::MailSettings::Transport::Outbox) {
        warnings.push_back("mail.transport is \"outbox\": mails are written into a folder where nobody reads "
                           "them, so no player can verify an address or reset a password; use \"smtp\"");
        return;
    }
    if (!m.smtpCaFile.empty()) {
        Context context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
        if (!context || SSL_CTX_load_verify_locations(context.get(), m.smtpCaFile.c_str(), nullptr) != 1)
            throw ConfigError(fmt::format("configuration: \"mail.smtpCaFile\" {} holds no PEM certificate",
                                          m.smtpCaFile.string()));
    }
    // No user means no login, so the password settings do not matter.
    if (m.smtpUser.empty())
        return;
    // A password file takes precedence: when it is set, the environment variable is not
    // considered.
    if (!m.smtpPasswordFile.empty()) {
        std::ifstream in(m.smtpPasswordFile, std::ios::binary);
        std::string password;
        // Only the first line counts. A file of zero bytes fails here as unreadable, while one
        // that starts with a blank line passes and is then reported as empty.
        if (!in || !std::getline(in, password))
            throw ConfigError(fmt::format("configuration: \"mail.smtpPasswordFile\" {} cannot be read",
                                          m.smtpPasswordFile.string()));
        // getline has removed the newline, so this handles files with Windows line ends:
        // "word\r\n" becomes "word".
        while (!password.empty() && (password.back() == '\r'))
            password.pop_back();
        if (password.empty())
            throw ConfigError(
                fmt::format("configuration: \"mail.smtpPasswordFile\" {} is empty", m.smtpPasswordFile.string()));
    } else if (!m.smtpPasswordEnv.empty()) {
        // The unit's EnvironmentFile may set it where this check does not run.
        if (!std::getenv(m.smtpPasswordEnv.c_str()))
            warnings.push_back(fmt::format(
                "mail.smtpPasswordEnv: {} is not set here; the server will not start unless it is set there",
                m.smtpPasswordEnv));
    } else {
        throw ConfigError("configuration: \"mail.smtpUser\" needs \"smtpPasswordFile\" or \"smtpPasswordEnv\"");
    }
}

void checkIssuers(const std::vector<backend::TrustedIssuer>& issuers) {
    for (std::size_t i = 0; i < issuers.size(); ++i) {
        // The BIO reads straight from this string without copying it, so the string must stay
        // unchanged while the BIO lives.
        const auto& pem = issuers[i].publicKeyPem;
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                      BIO_free);
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
            bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
        // The index in the message counts from 0, so the second issuer is reported as
        // trustedIssuers[1].
        if (!key)
            throw ConfigError(fmt::format("configuration: \"trustedIssuers[{}]\" holds no PEM public key", i));
    }
}

}  // namespace

// The result always says valid, because an invalid configuration leaves as an exception instead.
// Callers must catch ConfigError to learn about those cases.
nlohmann::json checkConfig(const std::filesystem::path& file) {
    std::set<std::string> unset;
    // Besides loading, this collects in `unset` the names reported below as leftAtDefault.
    auto config = loadConfig(file, &unset);
    checkTls(config.http.tlsCertFile, config.http.tlsKeyFile, "http");
    checkTls(config.console.tlsCertFile, config.console.tlsKeyFile, "console");
    checkIssuers(config.service.trustedIssuers);
    auto warnings = nlohmann::json::array();
    const auto& url = config.service.publicBaseUrl;
    if (!config.publicBaseUrlSet)
        warnings.push_back("publicBaseUrl is empty: links in mails name the address the server binds, which "
                           "players cannot reach; set the https:// address players use");
    else if (url.rfind("http://", 0) == 0)
        warnings.push_back("publicBaseUrl is plain http: links in mails carry sign-in tokens in the clear; use "
                           "https://");
    checkMail(config.service.mail, warnings);
    // Compared with a freshly made ServiceConfig rather than a copied text, so the warning follows
    // the default if that changes.
    if (config.service.oauthClientId == backend::ServiceConfig{}.oauthClientId)
        warnings.push_back("oauthClientId is the sample id: set the client id of your own app builds");
    return {{"config", file.string()},
            {"valid", true},
            {"leftAtDefault", unset},
            {"ignored", config.ignored},
            {"warnings", warnings}};
}

}  // namespace rewardsserver
