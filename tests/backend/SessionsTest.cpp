// Sessions a player controls: sign-out here or everywhere, password change and reset by mail, and
// how many sessions an account keeps.
#include <gtest/gtest.h>

#include "TestService.h"
#include "backend/admin/Admin.h"

namespace backend::test {
namespace {

using SessionsTest = ServiceTest;

// Tells whether a token is still accepted by using it. A ServiceError of any kind counts as an
// ended session; any other exception passes through and fails the test, so a broken store is not
// mistaken for a sign-out.
bool works(Service& service, const Session& s) {
    try {
        service.currentUser(s.token);
        return true;
    } catch (const ServiceError&) {
        return false;
    }
}

TEST_F(SessionsTest, SignOutEndsThisSessionAndSignOutEverywhereEndsAll) {
    Session phone = verifiedPlayer("ann@example.com");
    Session laptop = service->signInWithPassword("ann@example.com", "secret1", "c");
    Session tablet = service->signInWithPassword("ann@example.com", "secret1", "c");
    service->signOut(phone.token);
    EXPECT_FALSE(works(*service, phone));
    EXPECT_TRUE(works(*service, laptop));
    // An ended token cannot sign out again: the second call is refused like any other use of it.
    EXPECT_EQ(errorOf([&] { service->signOut(phone.token); }), ErrorKind::Unauthenticated);

    service->signOutEverywhere(laptop.token);
    EXPECT_FALSE(works(*service, laptop));
    EXPECT_FALSE(works(*service, tablet));
    // Only the sessions ended, not the account, so a fresh sign-in still works.
    EXPECT_EQ(service->signInWithPassword("ann@example.com", "secret1", "c").user.email, "ann@example.com");
}

TEST_F(SessionsTest, PasswordChangeNeedsTheCurrentOneAndEndsEveryOtherSession) {
    Session mine = verifiedPlayer("bob@example.com", "old-password");
    Session thief = service->signInWithPassword("bob@example.com", "old-password", "elsewhere");
    std::string message;
    // Knowing the session's token is not enough: the current password is asked for as well.
    EXPECT_EQ(errorOf([&] { service->changePassword(mine.token, "not-it", "new-password", "c"); }, &message),
              ErrorKind::Unauthenticated);
    EXPECT_NE(message.find("current password is invalid"), std::string::npos) << message;
    EXPECT_EQ(errorOf([&] { service->changePassword(mine.token, "old-password", "short", "c"); }),
              ErrorKind::InvalidArgument);
    // Neither of the two refused changes may have ended a session. Only the successful one below
    // does, and it spares the token it was made with.
    EXPECT_TRUE(works(*service, thief));

    service->changePassword(mine.token, "old-password", "new-password", "c");
    EXPECT_TRUE(works(*service, mine));
    EXPECT_FALSE(works(*service, thief));
    EXPECT_EQ(errorOf([&] { service->signInWithPassword("bob@example.com", "old-password", "c"); }),
              ErrorKind::Unauthenticated);
    EXPECT_NO_THROW(service->signInWithPassword("bob@example.com", "new-password", "c"));
}

TEST_F(SessionsTest, ResetByMailWorksOnceEndsAllSessionsAndExpires) {
    // Made with newPlayer and not verifiedPlayer, so that the verified address checked below comes
    // from the reset itself.
    Session old = newPlayer("cat@example.com", "forgotten");
    service->requestPasswordReset("CAT@example.com", "c");
    std::string token = lastLinkToken(Service::passwordResetPath);
    ASSERT_EQ(token.size(), 43u);
    EXPECT_EQ(service->passwordResetAddress(token), "cat@example.com");
    EXPECT_TRUE(works(*service, old)) << "looking at the page uses nothing";

    // A new password that is refused does not use up the link: the same token succeeds on the next
    // line.
    EXPECT_EQ(errorOf([&] { service->resetPassword(token, "12345"); }), ErrorKind::InvalidArgument);
    UserInfo user = service->resetPassword(token, "remembered");
    EXPECT_TRUE(user.emailVerified) << "the mail proved the address";
    EXPECT_FALSE(works(*service, old));
    EXPECT_NO_THROW(service->signInWithPassword("cat@example.com", "remembered", "c"));

    std::string message;
    // The link was spent by the successful reset, so even an acceptable password is refused now.
    EXPECT_EQ(errorOf([&] { service->resetPassword(token, "again-and-again"); }, &message),
              ErrorKind::InvalidArgument);
    EXPECT_NE(message.find("reset link is invalid"), std::string::npos) << message;

    service->requestPasswordReset("cat@example.com", "c");
    std::string late = lastLinkToken(Service::passwordResetPath);
    // The link is already expired when exactly 3600 seconds have passed, not only after that.
    clock.advanceSeconds(3600);
    EXPECT_EQ(errorOf([&] { service->resetPassword(late, "too-late-now"); }, &message),
              ErrorKind::InvalidArgument);
    EXPECT_NE(message.find("expired"), std::string::npos) << message;
    EXPECT_EQ(errorOf([&] { service->passwordResetAddress("made-up"); }), ErrorKind::InvalidArgument);

    // An unknown address gets the same answer and no mail.
    auto before = outbox().size();
    EXPECT_NO_THROW(service->requestPasswordReset("nobody@example.com", "c"));
    EXPECT_EQ(outbox().size(), before);
}

TEST_F(SessionsTest, AnAccountKeepsItsNewestSessions) {
    Session first = verifiedPlayer("many@example.com");
    std::vector<Session> later;
    for (int i = 0; i < 20; ++i) {
        // Each session gets a second of its own, so which one is the oldest never depends on a
        // tie.
        clock.advanceSeconds(1);
        later.push_back(service->signInWithPassword("many@example.com", "secret1", "c"));
    }
    // The first session and the 20 later ones make 21. Only the oldest is gone, so an account
    // keeps 20.
    EXPECT_FALSE(works(*service, first));
    for (const auto& s : later)
        EXPECT_TRUE(works(*service, s));
}

}  // namespace
}  // namespace backend::test
