// Password guessing: the (account, address) pair is slowed and locked, the owner elsewhere is not;
// ceilings per account and per address stop spread-out guessing; parallel guesses are counted
// before any password is checked.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "TestService.h"
#include "backend/admin/Admin.h"

namespace backend::test {
namespace {

class GuessingTest : public ServiceTest {
  protected:
    void configure(ServiceConfig& config) override {
        config.throttle.freeFailures = 3;
        config.throttle.lockoutFailures = 6;
        config.throttle.baseDelay = std::chrono::milliseconds(1000);
        config.throttle.maxDelay = std::chrono::milliseconds(4000);
        config.throttle.window = std::chrono::seconds(600);
        config.throttle.accountFailures = 10;
        config.throttle.clientFailures = 8;
    }

    std::optional<ErrorKind> attempt(const std::string& email, const std::string& password,
                                     const std::string& client, std::string* message = nullptr) {
        return errorOf([&] { service->signInWithPassword(email, password, client); }, message);
    }
};

TEST_F(GuessingTest, GuesserAtOneAddressIsSlowedThenLockedWhileTheOwnerSignsIn) {
    newPlayer("t@example.com", "right-one");
    const std::string guesser = "203.0.113.7";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(attempt("t@example.com", "wrong", guesser), ErrorKind::Unauthenticated);
    std::string message;
    // Past the free failures even the right password waits at the guesser's address...
    EXPECT_EQ(attempt("t@example.com", "right-one", guesser, &message), ErrorKind::TooManyRequests);
    EXPECT_NE(message.find("too many attempts: try again in 1 seconds"), std::string::npos) << message;
    // ...and the owner at home is not slowed at all.
    EXPECT_EQ(attempt("t@example.com", "right-one", "home"), std::nullopt);

    clock.advanceSeconds(1);
    EXPECT_EQ(attempt("t@example.com", "wrong", guesser), ErrorKind::Unauthenticated);  // failure 4
    clock.advanceSeconds(1);
    EXPECT_EQ(attempt("t@example.com", "wrong", guesser), ErrorKind::TooManyRequests);  // needs 2 s now
    clock.advanceSeconds(1);
    EXPECT_EQ(attempt("t@example.com", "wrong", guesser), ErrorKind::Unauthenticated);  // failure 5
    clock.advanceSeconds(4);
    EXPECT_EQ(attempt("t@example.com", "wrong", guesser), ErrorKind::Unauthenticated);  // 6: locked
    clock.advanceSeconds(300);
    EXPECT_EQ(attempt("t@example.com", "right-one", guesser, &message), ErrorKind::TooManyRequests);
    EXPECT_NE(message.find("blocked for 300 more seconds"), std::string::npos) << message;
    EXPECT_EQ(attempt("t@example.com", "right-one", "home"), std::nullopt);
    clock.advanceSeconds(300);
    EXPECT_EQ(attempt("t@example.com", "right-one", guesser), std::nullopt);
    // A success starts the pair afresh.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(attempt("t@example.com", "wrong", guesser), ErrorKind::Unauthenticated);
}

TEST_F(GuessingTest, CeilingsStopGuessesSpreadOverAddressesOrAccounts) {
    newPlayer("victim@example.com", "right-one");
    // Ten addresses, one guess each: the account's ceiling is reached, for every address.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(attempt("victim@example.com", "wrong", std::string("bot-").append(std::to_string(i))),
                  ErrorKind::Unauthenticated);
    std::string message;
    EXPECT_EQ(attempt("victim@example.com", "right-one", "home", &message), ErrorKind::TooManyRequests);
    EXPECT_NE(message.find("blocked"), std::string::npos) << message;
    clock.advanceSeconds(600);
    EXPECT_EQ(attempt("victim@example.com", "right-one", "home"), std::nullopt);

    // One address trying many accounts reaches its own ceiling; others are not affected.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(attempt(std::string("u").append(std::to_string(i)).append("@example.com"), "p", "scanner"),
                  ErrorKind::NotFound);
    EXPECT_EQ(attempt("victim@example.com", "right-one", "scanner"), ErrorKind::TooManyRequests);
    EXPECT_EQ(attempt("victim@example.com", "right-one", "someone-else"), std::nullopt);
}

TEST_F(GuessingTest, ParallelGuessesCheckNoMorePasswordsThanTheLimit) {
    newPlayer("burst@example.com", "right-one");
    constexpr int guesses = 48;
    std::atomic<int> checked{0}, refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < guesses; ++i) {
        threads.emplace_back([&] {
            auto kind = attempt("burst@example.com", "wrong", "burst-client");
            if (kind == ErrorKind::Unauthenticated)
                ++checked;
            else if (kind == ErrorKind::TooManyRequests)
                ++refused;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(checked.load(), 3);
    EXPECT_EQ(refused.load(), guesses - 3);
}

TEST_F(GuessingTest, PasswordChangeGuessesCountLikeSignIns) {
    Session s = verifiedPlayer("c@example.com", "right-one");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(errorOf([&] { service->changePassword(s.token, "guess", "new-password", "thief"); }),
                  ErrorKind::Unauthenticated);
    EXPECT_EQ(errorOf([&] { service->changePassword(s.token, "right-one", "new-password", "thief"); }),
              ErrorKind::TooManyRequests);
    EXPECT_EQ(attempt("c@example.com", "right-one", "thief"), ErrorKind::TooManyRequests);
}

}  // namespace
}  // namespace backend::test
