// The backend fake's own rules, which many screen tests lean on.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/FakeBackend.h"

namespace {

using namespace std::chrono_literals;
using testsupport::FakeAuth;
using testsupport::Outcome;

// Polls a task of any result type until it ends, however it ends: success, fault and cancellation
// all count as done. False means the limit passed first.
template <class T>
bool EndsWithin(const base::Task<T>& t, std::chrono::milliseconds limit = 5s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!t.IsDone()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(FakeAuthTest, SignInPhrasesScriptsAndHolds) {
    FakeAuth auth;
    // The address is stored in mixed case and used in lower case below, so this also checks that
    // the fake ignores case.
    auth.AddAccount("Ann@Example.com", "secret1", "Ann A", true);

    auto ok = auth.SignInWithPassword("ann@example.com", "secret1");
    auto unknown = auth.SignInWithPassword("bob@example.com", "x");
    auto wrong = auth.SignInWithPassword("ann@example.com", "nope");
    ASSERT_TRUE(EndsWithin(ok) && EndsWithin(unknown) && EndsWithin(wrong));
    EXPECT_EQ(ok.Result()->DisplayName, "Ann A");
    EXPECT_EQ(platform::FailureOf(unknown).value().kind, platform::FailureKind::NotFound);
    EXPECT_EQ(platform::FailureOf(wrong).value().kind, platform::FailureKind::Unauthenticated);

    // The password is right, so the cancellation can come from the script alone.
    auth.Script("SignInWithPassword", Outcome::Cancel);
    auto canceled = auth.SignInWithPassword("ann@example.com", "secret1");
    ASSERT_TRUE(EndsWithin(canceled));
    EXPECT_TRUE(canceled.IsCanceled());

    // A held call stays open until Release, which lets a test look at the state in between. The
    // account it then creates starts unverified.
    auth.Hold("CreateAccount");
    auto held = auth.CreateAccount("new@example.com", "123456");
    EXPECT_FALSE(held.IsDone());
    auth.Release("CreateAccount");
    ASSERT_TRUE(EndsWithin(held));
    EXPECT_FALSE(held.Result()->IsEmailVerified);
    EXPECT_EQ(auth.Calls("CreateAccount"), 1);

    // Differs from the account just created in case alone, so it counts as a duplicate and faults.
    auto duplicate = auth.CreateAccount("NEW@example.com", "123456");
    ASSERT_TRUE(EndsWithin(duplicate));
    EXPECT_TRUE(duplicate.IsFaulted());
}

}  // namespace
