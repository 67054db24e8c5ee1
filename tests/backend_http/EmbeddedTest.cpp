// The server in the app's own process: the embedded default over plain loopback HTTP, and the
// API server over TLS with a configured certificate.
#include <gtest/gtest.h>

#include <fstream>

#include "WireTestSupport.h"
#include "adapters/http/HttpBackendApp.h"
#include "backend/Service.h"
#include "backend/http/ApiServer.h"
#include "backend/http/EmbeddedServer.h"
#include "support/SelfSignedCertificate.h"

namespace wiretest {
namespace {

// Runs the API server inside the test process and reaches it through the same HTTP client adapter
// the app uses. The first test lets EmbeddedServer own everything and speaks plain HTTP; the TLS
// tests take EmbeddedServer's settings, add a certificate and key, build an ApiServer, and only
// then create the Service that start() is given. Each test declares its TempDir first, so the
// directory is destroyed after the servers that keep data in it. The service configuration lowers
// Argon2 to one pass over 1024 KiB, which keeps password hashing quick.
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
    // The test picks no port, so the expected URL is built from the one the server reports.
    EXPECT_EQ(embedded.baseUrl(), "http://127.0.0.1:" + std::to_string(embedded.port()));
    adapters::HttpClientOptions options;
    options.baseUrl = embedded.baseUrl();
    adapters::HttpBackendApp app(options);
    EXPECT_EQ(resultOf(app.CheckDependencies()), platform::DependencyStatus::Available);
    expectSignUpAndVerify(app, dir.path(), embedded.baseUrl());
}

TEST(Tls, ServesHttpsWhenACertificateAndKeyAreConfigured) {
    TempDir dir;
    auto certFile = dir.path() / "cert.pem";
    auto keyFile = dir.path() / "key.pem";
    testsupport::writeSelfSignedCertificate(certFile, keyFile);

    backend::http::HttpSettings settings = backend::http::EmbeddedServer::httpSettings();
    settings.tlsCertFile = certFile;
    settings.tlsKeyFile = keyFile;
    backend::http::ApiServer server(settings);
    // With a start position of 0, rfind can match only at index 0, so this is a prefix check. The
    // address is already known before start().
    ASSERT_EQ(server.baseUrl().rfind("https://127.0.0.1:", 0), 0u);
    backend::Service service(quickConfig(dir.path() / "data"));
    server.start(service);

    adapters::HttpClientOptions trusting;
    trusting.baseUrl = server.baseUrl();
    // A self-signed certificate is its own issuer, so the certificate file itself serves as the
    // client's CA.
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

    // The constructor alone must throw, with no call to start(). The settings are copied, so the
    // missing key file is the only difference from the server that worked.
    EXPECT_THROW(
        [&] {
            auto wrong = settings;
            wrong.tlsKeyFile = dir.path() / "missing.pem";
            backend::http::ApiServer refused(wrong);
        }(),
        std::runtime_error);
}

// A renewed certificate is put in place under the same names and reloaded (SIGHUP in the server):
// new connections get it; a broken one is refused and the current certificate stays.
TEST(Tls, AReloadedCertificateServesNewConnections) {
    TempDir dir;
    auto certFile = dir.path() / "cert.pem";
    auto keyFile = dir.path() / "key.pem";
    auto oldCert = dir.path() / "old-cert.pem";
    testsupport::writeSelfSignedCertificate(certFile, keyFile);
    // The rewrite below replaces the file under the same name; without this copy the test could
    // not tell the old certificate from the new one.
    std::filesystem::copy_file(certFile, oldCert);

    backend::http::HttpSettings settings = backend::http::EmbeddedServer::httpSettings();
    settings.tlsCertFile = certFile;
    settings.tlsKeyFile = keyFile;
    backend::http::ApiServer server(settings);
    backend::Service service(quickConfig(dir.path() / "data"));
    server.start(service);
    // Each call builds a new client and so makes a new TLS handshake. A client kept from before
    // the reload could go on using a connection that was set up with the old certificate.
    auto trusting = [&](const std::filesystem::path& ca) {
        adapters::HttpClientOptions options;
        options.baseUrl = server.baseUrl();
        options.caCertFile = ca;
        adapters::HttpBackendApp app(options);
        return resultOf(app.CheckDependencies()) == platform::DependencyStatus::Available;
    };
    ASSERT_TRUE(trusting(oldCert));

    testsupport::writeSelfSignedCertificate(certFile, keyFile);
    server.reloadTls(certFile, keyFile);
    EXPECT_TRUE(trusting(certFile));
    EXPECT_FALSE(trusting(oldCert)) << "new connections still get the old certificate";

    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before reloadTls() reads it.
    std::ofstream(dir.path() / "broken.pem") << "not a key\n";
    EXPECT_THROW(server.reloadTls(certFile, dir.path() / "broken.pem"), std::runtime_error);
    EXPECT_TRUE(trusting(certFile)) << "a failed reload dropped the working certificate";
}

}  // namespace
}  // namespace wiretest
