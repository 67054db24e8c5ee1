// Account flows: creation, sign-in errors and their phrases, throttling, sessions, verification.
#include <gtest/gtest.h>

#include "TestService.h"
#include "backend/admin/Admin.h"

namespace backend::test {
namespace {

using AccountsTest = ServiceTest;

// Addresses are matched without regard to letter case but kept as typed, so signing in with other
// capitals must lead to the same uid.
TEST_F(AccountsTest, CreateThenSignInWithAnyLetterCase) {
    Session created = newPlayer("Ann.Lee@Example.com", "hunter22");
    EXPECT_EQ(created.user.email, "Ann.Lee@Example.com");  // kept as typed
    EXPECT_FALSE(created.user.emailVerified);
    EXPECT_FALSE(created.token.empty());

    // The name is set through the first session and read through the second, which shows that it
    // is stored with the account and not with the session.
    service->updateProfile(created.token, "Ann Lee");
    Session signedIn = service->signInWithPassword("ann.lee@EXAMPLE.COM", "hunter22", "c1");
    EXPECT_EQ(signedIn.user.uid, created.user.uid);
    EXPECT_EQ(signedIn.user.displayName, "Ann Lee");
    // Each sign-in opens a session of its own with a new token, and that token must find the same
    // user.
    EXPECT_NE(signedIn.token, created.token);
    EXPECT_EQ(service->currentUser(signedIn.token).uid, created.user.uid);
}

TEST_F(AccountsTest, RefusedCreationsMakeNoAccount) {
    newPlayer("taken@example.com");
    // One refused creation and the error it must give. Apart from the address already taken, each
    // case breaks one rule on the address, the password or the name.
    struct Case {
        std::string email, password, name;
        ErrorKind kind;
    };
    for (const Case& c : std::vector<Case>{
             {"TAKEN@example.com", "secret1", "", ErrorKind::AlreadyExists},
             {"not-an-address", "secret1", "", ErrorKind::InvalidArgument},
             {"a@b.123", "secret1", "", ErrorKind::InvalidArgument},
             {"fresh@example.com", "12345", "", ErrorKind::InvalidArgument},
             // Counted in UTF-16 units as the app counts: five two-byte letters are five.
             {"fresh@example.com", "\xc3\xb1\xc3\xb1\xc3\xb1\xc3\xb1\xc3\xb1", "",
              ErrorKind::InvalidArgument},
             {"fresh@example.com", std::string(2000, 'x'), "", ErrorKind::InvalidArgument},
             {"fresh@example.com", "secret1", std::string(300, 'n'), ErrorKind::InvalidArgument},
             {"fresh@example.com", "secret1", "Ann\nLee", ErrorKind::InvalidArgument},
         }) {
        // Sizes are printed in place of the long texts, which is enough to tell the cases apart.
        EXPECT_EQ(errorOf([&] { service->createAccount(c.email, c.password, "c", c.name); }), c.kind)
            << c.email << " " << c.password.size() << " " << c.name.size();
    }
    // None of them left a half-made account: the address is free, and a name is kept with the account.
    Session made = service->createAccount("fresh@example.com", "secret1", "c", "Fresh Player");
    // The same address was refused several times above, so this creation succeeds only if none of
    // those attempts kept it.
    EXPECT_EQ(service->currentUser(made.token).displayName, "Fresh Player");
    // Three characters beyond U+FFFF are six UTF-16 units: long enough.
    EXPECT_NO_THROW(
        service->createAccount("emoji@example.com", "\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80", "c"));
}

// The screens tell the two failures apart by the text, so each message must contain its own phrase
// and must not contain the other one. Changing either wording breaks that choice even if the kind
// of error stays the same.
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
    // An empty token and a real one with a letter added are both refused, so a token has to match
    // as a whole.
    EXPECT_EQ(errorOf([&] { service->currentUser(""); }), ErrorKind::Unauthenticated);
    EXPECT_EQ(errorOf([&] { service->currentUser(s.token + "x"); }), ErrorKind::Unauthenticated);
    // A session lasts 604800 seconds. It still works at 604799 and is refused one second later,
    // which also shows that using it at 604799 did not extend it.
    clock.advanceSeconds(7 * 24 * 3600 - 1);
    EXPECT_NO_THROW(service->currentUser(s.token));
    clock.advanceSeconds(1);
    EXPECT_EQ(errorOf([&] { service->currentUser(s.token); }), ErrorKind::Unauthenticated);
}

TEST_F(AccountsTest, VerificationLinkWorksOnceAndExpires) {
    Session s = newPlayer("v@example.com");
    service->sendVerificationEmail(s.token);
    auto files = outbox();
    // Exactly one mail may be in the outbox, so creating the account must not have sent one by
    // itself.
    ASSERT_EQ(files.size(), 1u);
    std::string mail = slurp(files[0]);
    EXPECT_NE(mail.find("To: <v@example.com>\r\n"), std::string::npos);
    EXPECT_NE(mail.find("\r\n\r\n"), std::string::npos);  // headers, blank line, body

    std::string token = lastLinkToken();
    ASSERT_EQ(token.size(), 43u);
    EXPECT_TRUE(service->verifyEmail(token).emailVerified);
    // Read through a fresh sign-in, so the confirmed address is seen to be stored with the account
    // and not just returned by the call.
    EXPECT_TRUE(service->signInWithPassword("v@example.com", "secret1", "c").user.emailVerified);

    std::string message;
    // A used link gets its own message, different from the one for a link that ran out, although
    // both have the same kind of error.
    EXPECT_EQ(errorOf([&] { service->verifyEmail(token); }, &message), ErrorKind::InvalidArgument);
    EXPECT_NE(message.find("already been used"), std::string::npos);

    Session late = newPlayer("late@example.com");
    service->sendVerificationEmail(late.token);
    std::string lateToken = lastLinkToken();
    // The link is refused at exactly 86400 seconds, so the limit itself already counts as expired.
    // The session lasts longer, which lets the check below still ask for the user.
    clock.advanceSeconds(24 * 3600);
    EXPECT_EQ(errorOf([&] { service->verifyEmail(lateToken); }, &message), ErrorKind::InvalidArgument);
    EXPECT_NE(message.find("expired"), std::string::npos);
    EXPECT_FALSE(service->currentUser(late.token).emailVerified);

    EXPECT_EQ(errorOf([&] { service->verifyEmail("made-up"); }), ErrorKind::InvalidArgument);
    EXPECT_EQ(errorOf([&] { service->sendVerificationEmail("bad"); }), ErrorKind::Unauthenticated);
}

// Searches the raw bytes of the database files for both tokens, the link's and the session's;
// neither may be found as it was handed out.
TEST_F(AccountsTest, LinkTokensAreStoredOnlyAsHashes) {
    Session s = newPlayer("h@example.com");
    service->sendVerificationEmail(s.token);
    std::string token = lastLinkToken();
    service.reset();  // close the database before reading its files
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        // Matches by the start of the name to include the files that SQLite keeps beside the
        // database, such as one ending in -wal, where recent writes can sit.
        if (e.is_regular_file() && e.path().filename().string().rfind("backend.sqlite3", 0) == 0) {
            std::string bytes = slurp(e.path());
            EXPECT_EQ(bytes.find(token), std::string::npos) << e.path();
            EXPECT_EQ(bytes.find(s.token), std::string::npos) << e.path();
        }
    }
}

}  // namespace
}  // namespace backend::test
