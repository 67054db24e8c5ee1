// The server in the app's own process: the embedded default over plain loopback HTTP, and the
// API server over TLS with a configured certificate.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include "WireTestSupport.h"
#include "adapters/http/HttpBackendApp.h"
#include "backend/Service.h"
#include "backend/http/ApiServer.h"
#include "backend/http/EmbeddedServer.h"

namespace wiretest {
namespace {

backend::ServiceConfig quickConfig(const std::filesystem::path& dataDir) {
    backend::ServiceConfig config;
    config.dataDir = dataDir;
    config.argon2.timeCost = 1;
    config.argon2.memoryKiB = 1024;
    return config;
}

TEST(Embedded, RunsTheServiceOnALoopbackPortAndItsLinksWork) {
    TempDir dir;
    backend::http::EmbeddedServer embedded(quickConfig(dir.path()));
    EXPECT_EQ(embedded.baseUrl(), "http://127.0.0.1:" + std::to_string(embedded.port()));
    adapters::HttpClientOptions options;
    options.baseUrl = embedded.baseUrl();
    adapters::HttpBackendApp app(options);
    EXPECT_EQ(resultOf(app.CheckDependencies()), platform::DependencyStatus::Available);
    expectSignUpAndVerify(app, dir.path(), embedded.baseUrl());
}

// A self-signed certificate for 127.0.0.1 and its key, as PEM files.
void writeSelfSignedCertificate(const std::filesystem::path& certFile, const std::filesystem::path& keyFile) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    ASSERT_TRUE(key && cert);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        ASSERT_NE(ext, nullptr);
        X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    ASSERT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);
    std::unique_ptr<BIO, decltype(&BIO_free)> certOut(BIO_new_file(certFile.c_str(), "w"), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> keyOut(BIO_new_file(keyFile.c_str(), "w"), BIO_free);
    ASSERT_TRUE(certOut && keyOut);
    ASSERT_EQ(PEM_write_bio_X509(certOut.get(), cert.get()), 1);
    ASSERT_EQ(PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
}

TEST(Tls, ServesHttpsWhenACertificateAndKeyAreConfigured) {
    TempDir dir;
    auto certFile = dir.path() / "cert.pem";
    auto keyFile = dir.path() / "key.pem";
    writeSelfSignedCertificate(certFile, keyFile);

    backend::http::HttpSettings settings = backend::http::EmbeddedServer::httpSettings();
    settings.tlsCertFile = certFile;
    settings.tlsKeyFile = keyFile;
    backend::http::ApiServer server(settings);
    ASSERT_EQ(server.baseUrl().rfind("https://127.0.0.1:", 0), 0u);
    backend::Service service(quickConfig(dir.path() / "data"));
    server.start(service);

    adapters::HttpClientOptions trusting;
    trusting.baseUrl = server.baseUrl();
    trusting.caCertFile = certFile;
    adapters::HttpBackendApp app(trusting);
    EXPECT_EQ(resultOf(app.CheckDependencies()), platform::DependencyStatus::Available);
    EXPECT_EQ(resultOf(app.DefaultAuth().CreateAccount("ann@example.com", "anns password"))->Email,
              "ann@example.com");
    auto unknown = app.DefaultAuth().SignInWithPassword("nobody@example.com", "whatever123");
    settled(unknown);
    EXPECT_NE(unknown.Error().find("no user record"), std::string::npos) << unknown.Error();

    adapters::HttpClientOptions strict;  // the system store does not know this certificate
    strict.baseUrl = server.baseUrl();
    adapters::HttpBackendApp untrusting(strict);
    EXPECT_EQ(resultOf(untrusting.CheckDependencies()), platform::DependencyStatus::UnavailableOther);

    EXPECT_THROW(
        [&] {
            auto wrong = settings;
            wrong.tlsKeyFile = dir.path() / "missing.pem";
            backend::http::ApiServer refused(wrong);
        }(),
        std::runtime_error);
}

}  // namespace
}  // namespace wiretest
