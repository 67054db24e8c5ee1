// Account flows: creation, sign-in errors and their phrases, throttling, sessions, verification.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "TestService.h"
#include "backend/admin/Admin.h"

namespace backend::test {
namespace {

class AccountsTest : public ServiceTest {
  protected:
    std::vector<std::filesystem::path> outbox() {
        std::vector<std::filesystem::path> files;
        auto dirPath = dir.path() / "outbox";
        if (std::filesystem::exists(dirPath))
            for (const auto& e : std::filesystem::directory_iterator(dirPath))
                if (e.path().extension() == ".eml")
                    files.push_back(e.path());
        std::sort(files.begin(), files.end());
        return files;
    }

    static std::string slurp(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // The link token of the newest verification mail.
    std::string lastLinkToken() {
        auto files = outbox();
        EXPECT_FALSE(files.empty());
        if (files.empty())
            return {};
        std::string text = slurp(files.back());
        const std::string marker = "/auth/verify?token=";
        auto at = text.find(marker);
        EXPECT_NE(at, std::string::npos) << text;
        if (at == std::string::npos)
            return {};
        auto start = at + marker.size();
        auto end =
            text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", start);
        return text.substr(start, end - start);
    }
};

TEST_F(AccountsTest, CreateThenSignInWithAnyLetterCase) {
    Session created = newPlayer("Ann.Lee@Example.com", "hunter22");
    EXPECT_EQ(created.user.email, "Ann.Lee@Example.com");  // kept as typed
    EXPECT_FALSE(created.user.emailVerified);
    EXPECT_FALSE(created.token.empty());

    service->updateProfile(created.token, "Ann Lee");
    Session signedIn = service->signInWithPassword("ann.lee@EXAMPLE.COM", "hunter22", "c1");
    EXPECT_EQ(signedIn.user.uid, created.user.uid);
    EXPECT_EQ(signedIn.user.displayName, "Ann Lee");
    EXPECT_NE(signedIn.token, created.token);
    EXPECT_EQ(service->currentUser(signedIn.token).uid, created.user.uid);
}

TEST_F(AccountsTest, RefusedCreations) {
    newPlayer("taken@example.com");
    struct Case {
        std::string email, password;
        ErrorKind kind;
    };
    for (const Case& c : std::vector<Case>{
             {"TAKEN@example.com", "secret1", ErrorKind::AlreadyExists},
             {"not-an-address", "secret1", ErrorKind::InvalidArgument},
             {"a@b.123", "secret1", ErrorKind::InvalidArgument},
             {"fresh@example.com", "12345", ErrorKind::InvalidArgument},
             {"fresh@example.com", std::string(2000, 'x'), ErrorKind::InvalidArgument},
         }) {
        EXPECT_EQ(errorOf([&] { service->createAccount(c.email, c.password, "c"); }), c.kind) << c.email;
    }
}

TEST_F(AccountsTest, SignInErrorsCarryThePhrasesTheScreensLookFor) {
    newPlayer("known@example.com", "right-password");
    std::string unknown, wrong;
    EXPECT_EQ(errorOf([&] { service->signInWithPassword("nobody@example.com", "x", "c"); }, &unknown),
              ErrorKind::NotFound);
    EXPECT_EQ(
        errorOf([&] { service->signInWithPassword("known@example.com", "wrong-password", "c"); }, &wrong),
        ErrorKind::Unauthenticated);
    EXPECT_NE(unknown.find("no user record"), std::string::npos) << unknown;
    EXPECT_EQ(unknown.find("password is invalid"), std::string::npos) << unknown;
    EXPECT_NE(wrong.find("password is invalid"), std::string::npos) << wrong;
    EXPECT_EQ(wrong.find("no user record"), std::string::npos) << wrong;
}

TEST_F(AccountsTest, SessionsExpireAndUnknownTokensAreRefused) {
    Session s = newPlayer("s@example.com");
    EXPECT_EQ(errorOf([&] { service->currentUser(""); }), ErrorKind::Unauthenticated);
    EXPECT_EQ(errorOf([&] { service->currentUser(s.token + "x"); }), ErrorKind::Unauthenticated);
    clock.advanceSeconds(7 * 24 * 3600 - 1);
    EXPECT_NO_THROW(service->currentUser(s.token));
    clock.advanceSeconds(1);
    EXPECT_EQ(errorOf([&] { service->currentUser(s.token); }), ErrorKind::Unauthenticated);
}

TEST_F(AccountsTest, VerificationLinkWorksOnceAndExpires) {
    Session s = newPlayer("v@example.com");
    service->sendVerificationEmail(s.token);
    auto files = outbox();
    ASSERT_EQ(files.size(), 1u);
    std::string mail = slurp(files[0]);
    EXPECT_NE(mail.find("To: <v@example.com>\r\n"), std::string::npos);
    EXPECT_NE(mail.find("\r\n\r\n"), std::string::npos);  // headers, blank line, body

    std::string token = lastLinkToken();
    ASSERT_EQ(token.size(), 43u);
    EXPECT_TRUE(service->verifyEmail(token).emailVerified);
    EXPECT_TRUE(service->signInWithPassword("v@example.com", "secret1", "c").user.emailVerified);

    std::string message;
    EXPECT_EQ(errorOf([&] { service->verifyEmail(token); }, &message), ErrorKind::InvalidArgument);
    EXPECT_NE(message.find("already been used"), std::string::npos);

    Session late = newPlayer("late@example.com");
    service->sendVerificationEmail(late.token);
    std::string lateToken = lastLinkToken();
    clock.advanceSeconds(24 * 3600);
    EXPECT_EQ(errorOf([&] { service->verifyEmail(lateToken); }, &message), ErrorKind::InvalidArgument);
    EXPECT_NE(message.find("expired"), std::string::npos);
    EXPECT_FALSE(service->currentUser(late.token).emailVerified);

    EXPECT_EQ(errorOf([&] { service->verifyEmail("made-up"); }), ErrorKind::InvalidArgument);
    EXPECT_EQ(errorOf([&] { service->sendVerificationEmail("bad"); }), ErrorKind::Unauthenticated);
}

TEST_F(AccountsTest, LinkTokensAreStoredOnlyAsHashes) {
    Session s = newPlayer("h@example.com");
    service->sendVerificationEmail(s.token);
    std::string token = lastLinkToken();
    service.reset();  // close the database before reading its files
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        if (e.is_regular_file() && e.path().filename().string().rfind("backend.sqlite3", 0) == 0) {
            std::string bytes = slurp(e.path());
            EXPECT_EQ(bytes.find(token), std::string::npos) << e.path();
            EXPECT_EQ(bytes.find(s.token), std::string::npos) << e.path();
        }
    }
}

class ThrottleTest : public AccountsTest {
  protected:
    void SetUp() override {
        auto config = testConfig(dir.path(), clock);
        config.throttle.freeFailures = 3;
        config.throttle.lockoutFailures = 6;
        config.throttle.baseDelay = std::chrono::milliseconds(1000);
        config.throttle.maxDelay = std::chrono::milliseconds(4000);
        config.throttle.window = std::chrono::seconds(600);
        service = std::make_unique<Service>(config);
    }

    std::optional<ErrorKind> attempt(const std::string& email, const std::string& password,
                                     const std::string& client = "c1", std::string* message = nullptr) {
        return errorOf([&] { service->signInWithPassword(email, password, client); }, message);
    }
};

TEST_F(ThrottleTest, GrowingDelayThenLockoutPerAddress) {
    newPlayer("t@example.com", "right-one");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(attempt("t@example.com", "wrong", "c" + std::to_string(i)), ErrorKind::Unauthenticated);
    std::string message;
    // Even the right password waits out the delay; other clients do not escape it either.
    EXPECT_EQ(attempt("t@example.com", "right-one", "elsewhere", &message), ErrorKind::TooManyRequests);
    EXPECT_NE(message.find("too many attempts"), std::string::npos);

    clock.advanceSeconds(1);
    EXPECT_EQ(attempt("t@example.com", "wrong", "c4"), ErrorKind::Unauthenticated);  // failure 4
    clock.advanceSeconds(1);
    EXPECT_EQ(attempt("t@example.com", "wrong", "c5"), ErrorKind::TooManyRequests);  // needs 2 s now
    clock.advanceSeconds(1);
    EXPECT_EQ(attempt("t@example.com", "wrong", "c6"), ErrorKind::Unauthenticated);  // failure 5
    clock.advanceSeconds(4);
    EXPECT_EQ(attempt("t@example.com", "wrong", "c7"), ErrorKind::Unauthenticated);  // failure 6: locked
    clock.advanceSeconds(300);
    EXPECT_EQ(attempt("t@example.com", "right-one", "c8"), ErrorKind::TooManyRequests);
    clock.advanceSeconds(300);
    EXPECT_EQ(attempt("t@example.com", "right-one", "c9"), std::nullopt);
    // Success clears the address's count.
    EXPECT_EQ(attempt("t@example.com", "wrong", "c10"), ErrorKind::Unauthenticated);
    EXPECT_EQ(attempt("t@example.com", "right-one", "c11"), std::nullopt);
}

TEST_F(ThrottleTest, OneClientGuessingManyAddressesIsSlowedToo) {
    newPlayer("x@example.com", "right-one");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(attempt("u" + std::to_string(i) + "@example.com", "p", "scanner"), ErrorKind::NotFound);
    EXPECT_EQ(attempt("x@example.com", "right-one", "scanner"), ErrorKind::TooManyRequests);
    EXPECT_EQ(attempt("x@example.com", "right-one", "someone-else"), std::nullopt);
}

}  // namespace
}  // namespace backend::test
