// A self-signed certificate for 127.0.0.1 (also its own authority) and its RSA key, as PEM files,
// for servers in tests that speak TLS.
#pragma once

#include <filesystem>

namespace testsupport {

// Throws std::runtime_error when OpenSSL fails.
void writeSelfSignedCertificate(const std::filesystem::path& certFile, const std::filesystem::path& keyFile);

}  // namespace testsupport
