// ID-token sign-in: tokens of the built-in provider, and forged or stale ones that must be refused.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rsa.h>

#include "TestService.h"
#include "backend/identity/IdTokens.h"
#include "backend/identity/IdentityProvider.h"
#include "backend/util/Crypto.h"

namespace backend::test {
namespace {

// Signs in to a whole service with ID tokens from two sources: the built-in provider, and sign(),
// which puts the provider's own key on whatever claims a test wants. Because such a signature is
// valid, a refusal has to come from the claim that was changed. SetUp registers one provider
// account, and goodClaims() names its subject, so both sources speak for the same identity. Token
// times follow the manual clock, which lets the rotation test outlive a key by advancing it. The
// last test builds its own service because it needs a different list of trusted issuers.
class IdTokenTest : public ServiceTest {
  protected:
    // The base SetUp comes first because the next line already needs the service. The key comes
    // from the file the provider signs with; a different key here would make the tokens from
    // sign() fail on their signature before their claims mattered.
    void SetUp() override {
        ServiceTest::SetUp();
        subject = service->identity().createAccount("g.user@mail.example", "Gee User", "provider-pw", "c");
        providerKey = identity::loadOrCreatePrivateKey(dir.path() / "identity" / "signing-key.pem");
    }

    // Reads the clock on each call, so claims made after the clock was advanced are fresh again.
    // JWT times are in seconds, hence the division of the milliseconds by 1000.
    nlohmann::json goodClaims() const {
        std::int64_t now = clock.millis / 1000;
        return {{"iss", service->config().issuer},
                {"aud", service->config().oauthClientId},
                {"sub", subject},
                {"email", "g.user@mail.example"},
                {"email_verified", true},
                {"name", "Gee User"},
                {"iat", now},
                {"exp", now + 3600}};
    }

    // Pairs the key loaded in SetUp with the provider's current key id. After a rotation the two
    // no longer belong together, so the rotation test calls signJwt itself with the old id.
    std::string sign(const nlohmann::json& claims) const {
        return identity::signJwt(providerKey.get(), service->identity().keyId(), claims);
    }

    // Joins the parts without signing them. The signature is appended as given, so it must already
    // be base64url text, such as the last part of a good token.
    static std::string unsignedToken(const nlohmann::json& header, const nlohmann::json& claims,
                                     const std::string& signature = "") {
        return util::base64UrlEncode(header.dump()) + "." + util::base64UrlEncode(claims.dump()) + "." +
               signature;
    }

    std::string subject;
    identity::Pkey providerKey;
};

TEST_F(IdTokenTest, ProviderVouchesForTheAddressOnlyOnceItsLinkIsOpened) {
    std::string token = service->identity().issueIdToken("G.User@mail.example", "provider-pw", "c");
    // The address was typed with capitals when the token was requested, yet the session carries
    // the lower-case form.
    Session first = service->signInWithIdToken(token);
    EXPECT_EQ(first.user.email, "g.user@mail.example");
    EXPECT_EQ(first.user.displayName, "Gee User");
    EXPECT_FALSE(first.user.emailVerified);
    // The session itself is valid, so the refusal is PermissionDenied and not Unauthenticated:
    // reading data waits for a proven address.
    EXPECT_EQ(errorOf([&] { service->read(first.token, "HashValue"); }), ErrorKind::PermissionDenied);

    // A new mail on request (the password proves the asker), then the link.
    service->identity().sendVerificationEmail("g.user@mail.example", "provider-pw", "c");
    EXPECT_EQ(
        errorOf([&] { service->identity().sendVerificationEmail("g.user@mail.example", "guess", "c"); }),
        ErrorKind::Unauthenticated);
    EXPECT_EQ(service->identity().verifyEmail(lastLinkToken("/identity/verify")), "g.user@mail.example");
    Session again = service->signInWithIdToken(
        service->identity().issueIdToken("g.user@mail.example", "provider-pw", "c"));
    // The same account is found again, now verified, through a token issued after the link was
    // opened.
    EXPECT_EQ(again.user.uid, first.user.uid);
    EXPECT_TRUE(again.user.emailVerified);
    EXPECT_NO_THROW(service->read(again.token, "HashValue"));

    EXPECT_EQ(errorOf([&] { service->identity().issueIdToken("g.user@mail.example", "nope", "c"); }),
              ErrorKind::Unauthenticated);
    auto jwks = service->identity().publicKeysJwks();
    ASSERT_EQ(jwks["keys"].size(), 1u);
    EXPECT_EQ(jwks["keys"][0]["kid"], service->identity().keyId());
}

TEST_F(IdTokenTest, OnlyAVerifiedTokenJoinsAnAccountAndOnlyOneWhoseAddressWasProven) {
    Session password = verifiedPlayer("G.USER@mail.example");
    // Both sides are proven here: the password account is verified and the token says
    // email_verified, so the two become one account.
    Session viaToken = service->signInWithIdToken(sign(goodClaims()));
    EXPECT_EQ(viaToken.user.uid, password.user.uid);
    EXPECT_TRUE(viaToken.user.emailVerified);

    // The takeover: someone registers the owner's address at the provider, which has not checked it.
    verifiedPlayer("victim@mail.example");
    service->identity().createAccount("Victim@mail.example", "Not The Victim", "attackers-pw", "attacker");
    std::string claimed = service->identity().issueIdToken("victim@mail.example", "attackers-pw", "attacker");
    // The provider's account never opened its link, so its token cannot vouch for the address.
    // Joining would hand the victim's account to whoever registered there, so the sign-in fails as
    // a conflict.
    EXPECT_EQ(errorOf([&] { service->signInWithIdToken(claimed); }), ErrorKind::AlreadyExists);

    // A squatter's unproven password account does not get the owner's verified identity.
    Session squatter = newPlayer("owner@mail.example", "squatters");
    auto owner = goodClaims();
    // A new subject is needed because the fixture's one was tied to the first account by the
    // sign-in above and would lead back there.
    owner["sub"] = "owner-subject";
    owner["email"] = "owner@mail.example";
    Session owners = service->signInWithIdToken(sign(owner));
    EXPECT_NE(owners.user.uid, squatter.user.uid);
    EXPECT_TRUE(owners.user.emailVerified);
    // The squatter loses both ways in: the session already open and the password.
    EXPECT_EQ(errorOf([&] { service->currentUser(squatter.token); }), ErrorKind::Unauthenticated);
    EXPECT_EQ(errorOf([&] { service->signInWithPassword("owner@mail.example", "squatters", "c"); }),
              ErrorKind::Unauthenticated);
}

TEST_F(IdTokenTest, RefusedTokens) {
    identity::Pkey strangerKey(EVP_RSA_gen(2048));
    std::int64_t now = clock.millis / 1000;
    // These two helpers change or drop one claim in a fresh copy of the good ones, so each case
    // below differs from an accepted token in a single point.
    auto with = [&](const char* key, nlohmann::json value) {
        auto c = goodClaims();
        c[key] = std::move(value);
        return c;
    };
    auto without = [&](const char* key) {
        auto c = goodClaims();
        c.erase(key);
        return c;
    };
    std::string good = sign(goodClaims());
    std::string tampered = good;
    {
        auto payload = with("email", "attacker@mail.example");
        // Keeps the original header and signature and swaps the payload between them. The
        // signature covers header and payload together, so it no longer matches.
        tampered = good.substr(0, good.find('.')) + "." + util::base64UrlEncode(payload.dump()) +
                   good.substr(good.rfind('.'));
    }
    // HS256 keyed with the public key: the classic trick against verifiers that trust "alg".
    std::string hsInput = util::base64UrlEncode(nlohmann::json{{"alg", "HS256"}, {"typ", "JWT"}}.dump()) +
                          "." + util::base64UrlEncode(goodClaims().dump());
    // The HMAC key is the published PEM text, which anybody can fetch. A verifier that let the
    // header choose the algorithm would compute the same MAC from it and accept the token.
    std::string pem = service->identity().publicKeyPem();
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    HMAC(EVP_sha256(), pem.data(), static_cast<int>(pem.size()),
         reinterpret_cast<const unsigned char*>(hsInput.data()), hsInput.size(), mac, &macLength);
    // The MAC is raw bytes and may contain zeros, so the string is built with its explicit length.
    std::string hs256 =
        hsInput + "." + util::base64UrlEncode(std::string(reinterpret_cast<char*>(mac), macLength));

    // Each refused for its own reason: a refusal for the wrong one would hide a check that is gone.
    struct Case {
        const char* what;
        std::string token;
        // Text that the refusal message must contain.
        const char* reason;
    };
    // The expiry cases bracket the permitted skew: a token that expired 61 seconds ago is refused,
    // while one that expired 30 seconds ago is accepted after the loop. The future times lie 120
    // seconds ahead, beyond what the skew excuses.
    const std::vector<Case> cases = {
        {"signed by another key",
         identity::signJwt(strangerKey.get(), service->identity().keyId(), goodClaims()), "signature"},
        {"payload changed after signing", tampered, "signature"},
        {"wrong audience", sign(with("aud", "another-client")), "audience"},
        {"audience list without ours", sign(with("aud", nlohmann::json::array({"a", "b"}))), "audience"},
        {"expired beyond the skew", sign(with("exp", now - 61)), "expired"},
        {"issued in the future", sign(with("iat", now + 120)), "future"},
        {"not valid yet", sign(with("nbf", now + 120)), "not valid yet"},
        {"untrusted issuer", sign(with("iss", "https://elsewhere.example")), "not trusted"},
        {"no subject", sign(without("sub")), "\"sub\""},
        {"no expiry", sign(without("exp")), "\"exp\""},
        {"no e-mail", sign(without("email")), "\"email\""},
        {"alg none", unsignedToken({{"alg", "none"}, {"typ", "JWT"}}, goodClaims()), "RS256"},
        {"alg none with a signature",
         unsignedToken({{"alg", "none"}}, goodClaims(), good.substr(good.rfind('.') + 1)), "RS256"},
        {"HS256 with the public key", hs256, "RS256"},
        {"no alg", unsignedToken({{"typ", "JWT"}}, goodClaims(), good.substr(good.rfind('.') + 1)), ""},
        {"two parts", good.substr(0, good.rfind('.')), ""},
        {"garbage", "a.b.c", ""},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        std::string message;
        EXPECT_EQ(errorOf([&] { service->signInWithIdToken(c.token); }, &message), ErrorKind::Unauthenticated)
            << c.what;
        EXPECT_NE(message.find(c.reason), std::string::npos) << c.what << ": " << message;
    }
    // Within the clock skew is still fine, and a list audience holding ours too.
    EXPECT_NO_THROW(service->signInWithIdToken(sign(with("exp", now - 30))));
    EXPECT_NO_THROW(service->signInWithIdToken(
        sign(with("aud", nlohmann::json::array({"x", service->config().oauthClientId})))));
}

// Reads the bytes unaltered. A file that cannot be opened gives empty text instead of an error,
// which suits a write-ahead log that may not exist.
std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Instances of one service share the signing keys through the storage: a rotation made at one is
// seen by every other, the previous key verifies until the tokens it signed have expired and then
// is no longer published, and only an instance with the same key file can sign.
TEST_F(IdTokenTest, RotatedKeysAreSharedAndThePreviousOneVerifiesUntilItsTokensExpire) {
    // Builds a second service with its own directory but the fixture's database and clock. The key
    // file is the parameter that decides whether it can sign.
    auto onSameStorage = [&](const std::filesystem::path& otherDir, const std::filesystem::path& keyFile) {
        auto config = testConfig(otherDir, clock);
        config.databaseUrl = storageForTests() ? storageForTests()(dir.path())
                                               : "sqlite:" + (dir.path() / "backend.sqlite3").string();
        config.signingKeyFile = keyFile;
        return std::make_unique<Service>(config);
    };
    TempDir otherDir, strangerDir;
    auto other = onSameStorage(otherDir.path(), dir.path() / "identity" / "signing-key.pem");
    const std::string oldKid = service->identity().keyId();
    EXPECT_EQ(other->identity().keyId(), oldKid);
    const std::string before = service->identity().issueIdToken("g.user@mail.example", "provider-pw", "c");

    // Signs new claims on each call, so this token is never stale by its own times; what is tested
    // later is the age of the key.
    auto signedByOldKey = [&] { return identity::signJwt(providerKey.get(), oldKid, goodClaims()); };
    auto rotated = other->admin().rotateSigningKey();
    ASSERT_EQ(rotated["keys"].size(), 2u) << rotated.dump();
    // The rotation was made at the other instance and the new id is read at this one, so it must
    // have travelled through the storage.
    const std::string newKid = service->identity().keyId();
    EXPECT_NE(newKid, oldKid);
    EXPECT_EQ(rotated["keys"][0]["kid"], newKid);
    auto jwks = service->identity().publicKeysJwks();
    ASSERT_EQ(jwks["keys"].size(), 2u);
    EXPECT_EQ(jwks["keys"][0]["kid"], newKid);
    EXPECT_EQ(jwks["keys"][1]["kid"], oldKid);
    EXPECT_EQ(other->identity().publicKeysJwks(), jwks);

    // Tokens of either key, made at either instance, sign in at both.
    const std::string after = service->identity().issueIdToken("g.user@mail.example", "provider-pw", "c");
    for (auto* at : {service.get(), other.get()}) {
        EXPECT_NO_THROW(at->signInWithIdToken(before));
        EXPECT_NO_THROW(at->signInWithIdToken(after));
        EXPECT_NO_THROW(at->signInWithIdToken(signedByOldKey()));  // still in its time
    }

    // An instance with another key file verifies and publishes, but cannot sign.
    auto stranger = onSameStorage(strangerDir.path(), strangerDir.path() / "another-key.pem");
    EXPECT_NO_THROW(stranger->signInWithIdToken(after));
    EXPECT_EQ(stranger->identity().publicKeysJwks(), jwks);
    // The password is right, so Internal points to the missing signing key and not to the
    // credentials.
    EXPECT_EQ(errorOf([&] { stranger->identity().issueIdToken("g.user@mail.example", "provider-pw", "c"); }),
              ErrorKind::Internal);

    // Once every token of the old key has expired, the old key is neither published nor accepted.
    clock.advanceSeconds(service->config().idTokenLifetime.count() + service->config().idTokenClockSkew.count() + 1);
    // The clock now stands one second past lifetime plus skew, so even a token signed just before
    // the rotation has run out.
    ASSERT_EQ(service->identity().publicKeysJwks()["keys"].size(), 1u);
    std::string message;
    EXPECT_EQ(errorOf([&] { other->signInWithIdToken(signedByOldKey()); }, &message),
              ErrorKind::Unauthenticated);
    // The claims were made after the clock moved, so expiry cannot be the reason; the message has
    // to show that the key was rejected.
    EXPECT_NE(message.find("not trusted"), std::string::npos) << message;
    EXPECT_NO_THROW(other->signInWithIdToken(
        service->identity().issueIdToken("g.user@mail.example", "provider-pw", "c")));

    if (!storageForTests()) {  // the private keys are stored sealed, never as they are
        // Recent commits may still be in the write-ahead log, so both files are searched.
        std::string stored = fileText(dir.path() / "backend.sqlite3") + fileText(dir.path() / "backend.sqlite3-wal");
        // Finding the public key shows that the search looks where keys are stored; without that,
        // the absence of a private key would prove nothing.
        EXPECT_NE(stored.find("PUBLIC KEY"), std::string::npos);
        EXPECT_EQ(stored.find("PRIVATE KEY"), std::string::npos);
    }
}

TEST(IdTokenTrust, ConfiguredIssuersReplaceTheBuiltInOne) {
    TempDir dir;
    ManualClock clock;
    identity::Pkey otherKey(EVP_RSA_gen(2048));
    auto config = testConfig(dir.path(), clock);
    // The issuer is added before the service is built from this configuration. This single entry
    // is enough to end the trust in the built-in provider.
    config.trustedIssuers.push_back(
        {"https://accounts.other.example", identity::publicKeyPem(otherKey.get()), ""});
    Service service(config);
    std::int64_t now = clock.millis / 1000;
    nlohmann::json claims = {{"iss", "https://accounts.other.example"},
                             {"aud", config.oauthClientId},
                             {"sub", "42"},
                             {"email", "o@other.example"},
                             {"email_verified", true},
                             {"iat", now},
                             {"exp", now + 60}};
    // The token has no name claim and is still accepted, so a name is optional, unlike the
    // subject, expiry and e-mail.
    EXPECT_EQ(service.signInWithIdToken(identity::signJwt(otherKey.get(), "k1", claims)).user.email,
              "o@other.example");

    service.identity().createAccount("b@built.example", "B", "provider-pw", "c");
    // The provider still creates accounts and issues tokens; it is the sign-in that no longer
    // accepts them.
    std::string builtIn = service.identity().issueIdToken("b@built.example", "provider-pw", "c");
    EXPECT_THROW(service.signInWithIdToken(builtIn), ServiceError);
}

}  // namespace
}  // namespace backend::test
