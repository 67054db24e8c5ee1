// SMTP delivery to a relay through libcurl: one connection per message, STARTTLS or TLS from the
// start and AUTH when configured, and time-outs so a stuck relay cannot hold a request for long.
#include <curl/curl.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "backend/ServiceError.h"
#include "backend/mail/Mailer.h"
#include "backend/util/Clock.h"
#include "backend/util/Crypto.h"

namespace backend::mail {

namespace {

constexpr long connectTimeoutSeconds = 10;
// Counts from the start of the transfer, so the seconds spent connecting are part of these 30.
constexpr long wholeMessageTimeoutSeconds = 30;

[[noreturn]] void fail(const std::string& what) {
    throw ServiceError(ErrorKind::Internal, "mail: smtp: " + what);
}

// One deleter for two libcurl types: the pointer type held by the unique_ptr picks the overload.
struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The rendered message, handed to libcurl piece by piece; libcurl dot-stuffs and ends the DATA.
struct Upload {
    // A view, not a copy: the rendered text must stay alive and unchanged until the transfer ends.
    std::string_view rest;
    static std::size_t read(char* buffer, std::size_t size, std::size_t count, void* self) {
        auto& upload = *static_cast<Upload*>(self);
        // With 150 bytes left and room for 100, three calls return 100, 50 and 0; the 0 tells
        // libcurl that the message is complete.
        std::size_t n = std::min(size * count, upload.rest.size());
        upload.rest.copy(buffer, n);
        upload.rest.remove_prefix(n);
        return n;
    }
};

// The file wins when both sources are set. Having neither is an error, because this is called only
// when a user name is configured.
std::string readPassword(const MailSettings& s) {
    if (!s.smtpPasswordFile.empty()) {
        std::ifstream in(s.smtpPasswordFile, std::ios::binary);
        if (!in)
            throw ServiceError(
                ErrorKind::InvalidArgument,
                fmt::format("mail: cannot read smtpPasswordFile {}", s.smtpPasswordFile.string()));
        std::ostringstream text;
        text << in.rdbuf();
        std::string password = text.str();
        // A text file often ends in a line break that is not part of the password: "abc\n" gives
        // "abc". Spaces are kept.
        while (!password.empty() && (password.back() == '\n' || password.back() == '\r'))
            password.pop_back();
        return password;
    }
    if (!s.smtpPasswordEnv.empty()) {
        const char* value = std::getenv(s.smtpPasswordEnv.c_str());
        if (!value)
            throw ServiceError(
                ErrorKind::InvalidArgument,
                fmt::format("mail: the environment variable {} is not set", s.smtpPasswordEnv));
        return value;
    }
    throw ServiceError(ErrorKind::InvalidArgument,
                       "mail: smtpUser needs smtpPasswordFile or smtpPasswordEnv");
}

// Settings, password and URL are fixed in the constructor. send keeps the curl handle, the
// recipient list and the text in locals, so a failed message leaves nothing behind for the next
// one.
class SmtpMailer final : public Mailer {
  public:
    SmtpMailer(MailSettings settings, std::string password)
        : _settings(std::move(settings)), _password(std::move(password)) {
        const char* scheme = _settings.smtpTls == MailSettings::SmtpTls::Implicit ? "smtps" : "smtp";
        // The port is a setting of its own, so a colon in the host means an IPv6 address. Brackets
        // keep it apart from the port: host ::1 and port 25 become [::1]:25.
        bool ipv6 = _settings.smtpHost.find(':') != std::string::npos;
        // The path of an SMTP address is the name we greet with.
        _url = fmt::format("{}://{}{}{}:{}/{}", scheme, ipv6 ? "[" : "", _settings.smtpHost, ipv6 ? "]" : "",
                           _settings.smtpPort, _settings.smtpHeloName);
    }

    void send(const MailMessage& message) override {
        std::int64_t now = _clock();
        std::string id = fmt::format("{}.{}@{}", now, util::sha256Hex(util::randomBytes(16)).substr(0, 16),
                                     _settings.smtpHeloName);
        // This also refuses a line break in the recipient, so it has to run before the address
        // goes into the envelope below.
        std::string text = renderMessage(_settings.fromAddress, message, now, id);
        std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
        if (!curl)
            fail("cannot start a transfer");
        // libcurl does not copy this list, so it must outlive curl_easy_perform.
        std::unique_ptr<curl_slist, CurlDeleter> recipients(
            curl_slist_append(nullptr, ("<" + message.to + ">").c_str()));
        std::string from = "<" + _settings.fromAddress + ">";
        Upload upload{text};
        char error[CURL_ERROR_SIZE] = {};
        CURL* c = curl.get();
        curl_easy_setopt(c, CURLOPT_URL, _url.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
        // Without this libcurl may use signals for its time-outs, which does not go well with
        // several threads.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, connectTimeoutSeconds);
        curl_easy_setopt(c, CURLOPT_TIMEOUT, wholeMessageTimeoutSeconds);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
        curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_READFUNCTION, &Upload::read);
        curl_easy_setopt(c, CURLOPT_READDATA, &upload);
        // CURLUSESSL_ALL makes TLS a must: with a relay that offers no STARTTLS the transfer fails
        // instead of going on in clear text.
        if (_settings.smtpTls != MailSettings::SmtpTls::None)
            curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        // Takes the place of libcurl's default CA bundle, so the relay's certificate has to chain
        // to a certificate in this file.
        if (!_settings.smtpCaFile.empty())
            curl_easy_setopt(c, CURLOPT_CAINFO, _settings.smtpCaFile.c_str());
        if (!_settings.smtpUser.empty()) {
            curl_easy_setopt(c, CURLOPT_USERNAME, _settings.smtpUser.c_str());
            curl_easy_setopt(c, CURLOPT_PASSWORD, _password.c_str());
        }
        CURLcode rc = curl_easy_perform(c);
        // The buffer was zeroed above, so when it is still empty libcurl gave no detail and the
        // general text for the code is used.
        if (rc != CURLE_OK)
            fail(fmt::format("delivery to {}:{} failed: {}", _settings.smtpHost, _settings.smtpPort,
                             *error ? error : curl_easy_strerror(rc)));
        spdlog::info("mail to {} handed to {}:{}", message.to, _settings.smtpHost, _settings.smtpPort);
    }

  private:
    MailSettings _settings;
    std::string _password;  // never logged, never part of an error
    std::string _url;
    util::Clock _clock = util::systemClock();
};

}  // namespace

std::unique_ptr<Mailer> makeSmtpMailer(MailSettings settings) {
    // Checked here because the constructor and send put these values into the URL and the envelope
    // unescaped: a "/" or "@" in the host or HELO name would shift the parts of the URL. A colon
    // in the host passes, for IPv6.
    if (settings.fromAddress.find_first_of("\r\n<>") != std::string::npos ||
        settings.smtpHeloName.find_first_of("\r\n /?#@") != std::string::npos)
        throw ServiceError(ErrorKind::InvalidArgument, "mail: bad sender address or HELO name");
    if (settings.smtpHost.empty() || settings.smtpHost.find_first_of("\r\n /?#@[]") != std::string::npos)
        throw ServiceError(ErrorKind::InvalidArgument, "mail: bad smtpHost");
    // Read once, and before settings is moved from: a password changed later takes effect only in
    // a new mailer. Without a user name no password is needed and send sets no login.
    std::string password = settings.smtpUser.empty() ? std::string() : readPassword(settings);
    static std::once_flag initialised;
    // libcurl's global set-up has to come before the first handle; call_once makes mailers created
    // at the same moment on several threads share one set-up.
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return std::make_unique<SmtpMailer>(std::move(settings), std::move(password));
}

}  // namespace backend::mail
