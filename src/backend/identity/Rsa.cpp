/*
 * Reads, makes and encodes RSA keys through OpenSSL, passing them on as owning Pkey pointers or as
 * PEM text. PEM goes through in-memory BIOs, and failed OpenSSL calls become ServiceError:
 * Internal for the service's own keys, InvalidArgument for a public key that was handed in. The
 * one sequence whose order matters is the making of the key file, where the whole key is written
 * under a temporary name before it gets its final one.
 */
#include "backend/identity/Rsa.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "backend/ServiceError.h"
#include "backend/util/Crypto.h"

namespace backend::identity {

namespace {

struct BioDeleter {
    void operator()(BIO* b) const { BIO_free(b); }
};
using Bio = std::unique_ptr<BIO, BioDeleter>;

[[noreturn]] void internal(const std::string& what) {
    throw ServiceError(ErrorKind::Internal, "identity: " + what);
}

// The BIO keeps ownership of the memory it points to, so the text is copied out before the
// caller's Bio frees it.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(length));
}

Pkey readPrivatePem(const std::string& pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
    if (!key)
        internal("the stored signing key cannot be read");
    return Pkey(key);
}

std::string privatePem(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        internal("cannot encode the signing key");
    return bioText(bio.get());
}

// OpenSSL allocates the number because `bn` starts as null, so it has to be freed here.
std::string bignumBase64(EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1)
        internal("cannot read the RSA key");
    // Sized to the number's significant bytes, so no leading zeros are encoded: the exponent 65537
    // gives the three bytes 01 00 01, which become "AQAB".
    std::string bytes(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(bn);
    return util::base64UrlEncode(bytes);
}

}  // namespace

void PkeyDeleter::operator()(EVP_PKEY* key) const {
    EVP_PKEY_free(key);
}

Pkey loadOrCreatePrivateKey(const std::filesystem::path& file) {
    auto readFile = [&]() {
        std::ifstream in(file, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    if (std::filesystem::exists(file))
        return readPrivatePem(readFile());

    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    std::filesystem::permissions(file.parent_path(), std::filesystem::perms::owner_all, ec);
    Pkey key(EVP_RSA_gen(2048));
    if (!key)
        internal("cannot generate the signing key");
    std::string pem = privatePem(key.get());

    // The temporary file sits beside the target because a hard link cannot cross file systems; the
    // process id keeps two starting processes from writing to the same one.
    auto temp = file;
    temp += fmt::format(".{}.tmp", ::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        internal(fmt::format("cannot create {}: {}", temp.string(), std::strerror(errno)));
    // A short write counts as a failure, and the sync comes before the link, so the final name is
    // not given to a partly written key.
    bool ok = ::write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size()) && ::fsync(fd) == 0;
    ::close(fd);
    // link() fails when the name exists: exactly one process's key becomes the key.
    bool linked = ok && ::link(temp.c_str(), file.c_str()) == 0;
    // Saved at once, since the unlink below may overwrite errno.
    int linkErrno = errno;
    ::unlink(temp.c_str());
    if (!ok)
        internal(fmt::format("cannot write {}", temp.string()));
    if (!linked) {
        // Another process stored its key first: the key made here is discarded and the stored one
        // is used, so both processes end up with the same key.
        if (linkErrno == EEXIST)
            return readPrivatePem(readFile());
        internal(fmt::format("cannot store {}: {}", file.string(), std::strerror(linkErrno)));
    }
    return key;
}

Pkey generatePrivateKey() {
    Pkey key(EVP_RSA_gen(2048));
    if (!key)
        internal("cannot generate a signing key");
    return key;
}

Pkey privateKeyFromPem(const std::string& pem) {
    return readPrivatePem(pem);
}

Pkey publicKeyFromPem(const std::string& pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
    if (!key)
        throw ServiceError(ErrorKind::InvalidArgument, "identity: not a PEM public key");
    // Owned before the checks, so that a refused key is freed when they throw.
    Pkey owned(key);
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key) < 2048)
        throw ServiceError(ErrorKind::InvalidArgument,
                           "identity: trusted keys must be RSA of at least 2048 bits");
    return owned;
}

std::string publicKeyPem(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (PEM_write_bio_PUBKEY(bio.get(), key) != 1)
        internal("cannot encode the public key");
    return bioText(bio.get());
}

std::string keyIdOf(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    // With a null output pointer OpenSSL allocates the DER buffer itself, hence the OPENSSL_free
    // after the copy. Just the public half is encoded, so a private key and its public key get the
    // same id.
    int length = i2d_PUBKEY(key, &der);
    if (length <= 0)
        internal("cannot encode the public key");
    std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return util::sha256Hex(bytes).substr(0, 16);
}

std::pair<std::string, std::string> rsaModulusAndExponent(EVP_PKEY* key) {
    return {bignumBase64(key, OSSL_PKEY_PARAM_RSA_N), bignumBase64(key, OSSL_PKEY_PARAM_RSA_E)};
}

std::string privateKeyPem(EVP_PKEY* key) {
    return privatePem(key);
}

}  // namespace backend::identity
