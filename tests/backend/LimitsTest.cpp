// What an account may do before its address is verified, how long an unverified one lives, and the
// limits that stop floods: sign-ups and mails per address, tree quotas and the request rate.
#include <gtest/gtest.h>

#include "TestService.h"
#include "backend/admin/Admin.h"

namespace backend::test {
namespace {

using UnverifiedTest = ServiceTest;

// Each refused call is kept with a name, so one loop checks them all and a failure says which call
// it was. The test then repeats one of them after verification with the same session token: the
// state of the account decides, and no new sign-in is needed.
TEST_F(UnverifiedTest, MayOnlyFinishSignUpUntilVerified) {
    Session s = newPlayer("new@example.com");
    const nlohmann::json record = {{"a", 1}};
    std::vector<std::pair<const char*, std::function<void()>>> refused = {
        {"read", [&] { service->read(s.token, "HashValue"); }},
        {"set", [&] { service->set(s.token, "Codes/AAAAAA/LastLogin", "now"); }},
        {"new key", [&] { service->newKey(s.token, "Withdraw"); }},
        {"raw JSON", [&] { service->setRawJson(s.token, "Withdraw/x", record.dump()); }},
        {"function", [&] { service->callFunction(s.token, "getsmth", nlohmann::json::object()); }},
        {"password change", [&] { service->changePassword(s.token, "secret1", "another1", "c"); }},
    };
    for (const auto& [what, call] : refused) {
        std::string message;
        EXPECT_EQ(errorOf(call, &message), ErrorKind::PermissionDenied) << what;
        // The kind alone could come from some other rule about the path or function. The message
        // ties the refusal to the unverified address.
        EXPECT_NE(message.find("not verified"), std::string::npos) << what << ": " << message;
    }
    EXPECT_NO_THROW(service->updateProfile(s.token, "New Player"));
    EXPECT_NO_THROW(service->sendVerificationEmail(s.token, "c"));
    EXPECT_EQ(service->currentUser(s.token).displayName, "New Player");

    service->verifyEmail(lastLinkToken());
    EXPECT_NO_THROW(service->set(s.token, "Codes/AAAAAA/LastLogin", "now"));
    EXPECT_NO_THROW(service->signOut(s.token));
}

TEST_F(UnverifiedTest, NeverVerifiedAccountsExpireSoTheOwnerCanSignUp) {
    Session squatter = newPlayer("owner@example.com", "squatters");
    // Made at the same time as the squatter but verified, so it must outlive the expiry; the
    // sign-in at the end checks that.
    verifiedPlayer("kept@example.com");
    // 604740 seconds, one minute short of seven days: the unverified account still holds its
    // address. The next 60 seconds bring the total to 604800, which is enough for it to give way.
    clock.advanceSeconds(7 * 24 * 3600 - 60);
    EXPECT_EQ(errorOf([&] { newPlayer("owner@example.com"); }), ErrorKind::AlreadyExists);
    clock.advanceSeconds(60);
    // At sign-up the stale account gives way, before any sweep ran.
    Session owner = newPlayer("owner@example.com", "owners-own");
    // A new uid and a dead old session show that the account was replaced, not handed over:
    // whoever registered first keeps no way into the owner's account.
    EXPECT_NE(owner.user.uid, squatter.user.uid);
    EXPECT_EQ(errorOf([&] { service->currentUser(squatter.token); }), ErrorKind::Unauthenticated);

    // Nobody signs up for this address again, so here the expiry is seen after the maintenance run
    // and not through a competing sign-up.
    Session idle = newPlayer("idle@example.com");
    clock.advanceSeconds(7 * 24 * 3600);
    service->runMaintenance();
    EXPECT_EQ(errorOf([&] { service->currentUser(idle.token); }), ErrorKind::Unauthenticated);
    // NotFound shows that the account itself is gone, not just its session.
    EXPECT_EQ(errorOf([&] { service->signInWithPassword("idle@example.com", "secret1", "c"); }),
              ErrorKind::NotFound);
    EXPECT_NO_THROW(service->signInWithPassword("kept@example.com", "secret1", "c"));
}

class FloodTest : public ServiceTest {
  protected:
    // The mail limit per client is above the one per address, so a test can reach it only by
    // spreading mails over several addresses.
    void configure(ServiceConfig& config) override {
        config.abuse.accountsPerClient = 3;
        config.abuse.mailsPerAddress = 2;
        config.abuse.mailsPerClient = 4;
        config.abuse.window = std::chrono::seconds(3600);
    }
};

TEST_F(FloodTest, SignUpsAndMailsArePerClientAndPerAddress) {
    for (int i = 0; i < 3; ++i)
        service->createAccount(std::string("s").append(std::to_string(i)).append("@example.com"), "secret1",
                               "flooder");
    std::string message;
    // The three accounts s0 to s2 have used up this client's limit. The same address then succeeds
    // from another client, so the refused attempt neither created the account nor blocked the
    // address.
    EXPECT_EQ(errorOf([&] { service->createAccount("s3@example.com", "secret1", "flooder"); }, &message),
              ErrorKind::TooManyRequests);
    EXPECT_NE(message.find("too many new accounts"), std::string::npos) << message;
    EXPECT_EQ(errorOf([&] { service->createAccount("s4@example.com", "secret1", "flooder", "Name"); }),
              ErrorKind::TooManyRequests);
    EXPECT_NO_THROW(service->createAccount("s3@example.com", "secret1", "someone-else"));

    // Mails to one address: verification and reset together.
    Session s0 = service->signInWithPassword("s0@example.com", "secret1", "c");
    // Each call for s0 names a different client, so none comes near the limit of 4 per client. One
    // verification and one reset together fill the address's limit of 2.
    service->sendVerificationEmail(s0.token, "c");
    service->requestPasswordReset("s0@example.com", "c2");
    EXPECT_EQ(errorOf([&] { service->sendVerificationEmail(s0.token, "c3"); }, &message),
              ErrorKind::TooManyRequests);
    EXPECT_NE(message.find("too many mails to this address"), std::string::npos) << message;
    EXPECT_EQ(errorOf([&] { service->requestPasswordReset("s0@example.com", "c4"); }),
              ErrorKind::TooManyRequests);
    // Mails asked for from one client, to many addresses.
    service->requestPasswordReset("s1@example.com", "mailer");
    service->requestPasswordReset("s2@example.com", "mailer");
    service->requestPasswordReset("s3@example.com", "mailer");
    // An address without an account is answered without an error, and the request still takes the
    // client's fourth place. s1 has had only one of its two mails, so the next refusal is due to
    // the client's limit.
    service->requestPasswordReset("nobody@example.com", "mailer");
    EXPECT_EQ(errorOf([&] { service->requestPasswordReset("s1@example.com", "mailer"); }),
              ErrorKind::TooManyRequests);
    // Two mails to s0 and one each to s1, s2 and s3. The unknown address and the refused requests
    // add none.
    EXPECT_EQ(outbox().size(), 5u);

    // One full window later, both the sign-up count of the client and the mail count of the
    // address have room again.
    clock.advanceSeconds(3600);
    EXPECT_NO_THROW(service->createAccount("s5@example.com", "secret1", "flooder"));
    EXPECT_NO_THROW(service->sendVerificationEmail(s0.token, "c"));
}

class QuotaTest : public ServiceTest {
  protected:
    void configure(ServiceConfig& config) override {
        config.quotas.maxTreeBytes = 400;
        config.quotas.maxTreeChildren = 6;
    }
};

TEST_F(QuotaTest, WritesStopAtTheAccountsQuotaAndDeletesStillWork) {
    Session s = verifiedPlayer("q@example.com");
    Session other = verifiedPlayer("other@example.com");
    // Each claimed code costs its path and value: 22 + 62 bytes.
    const std::string stamp(60, 'x');
    std::string message;
    std::optional<ErrorKind> refusal;
    int claimed = 0;
    // Four claims take 4 * 84 = 336 bytes; a fifth would make 420, over the 400 allowed. It would
    // be only the fifth child of six, so bytes are what stops it. The bound of 6 ends the loop
    // even if nothing is refused.
    for (; claimed < 6; ++claimed) {
        std::string path = "Codes/QQQQQ" + std::to_string(claimed) + "/LastLogin";
        refusal = errorOf([&] { service->set(s.token, path, stamp); }, &message);
        if (refusal)
            break;
    }
    EXPECT_EQ(refusal, ErrorKind::QuotaExceeded);
    EXPECT_NE(message.find("storage quota exceeded"), std::string::npos) << message;
    EXPECT_EQ(claimed, 4);
    EXPECT_FALSE(service->admin().read("Codes/QQQQQ4").has_value()) << "the refused write left nothing";
    // Another account is not held to this one's usage; what is freed may be used again.
    EXPECT_NO_THROW(service->set(other.token, "Codes/OOOOOO/LastLogin", stamp));
    // The short value takes 7 bytes with its quotes instead of 62, so usage falls from 336 to 281.
    // The claim refused before then fits: 281 + 84 = 365.
    EXPECT_NO_THROW(service->set(s.token, "Codes/QQQQQ0/LastLogin", "short"));
    EXPECT_NO_THROW(service->set(s.token, "Codes/QQQQQ4/LastLogin", stamp));
}

TEST_F(QuotaTest, KeysAndValuesCountAsChildren) {
    Session s = verifiedPlayer("k@example.com");
    service->set(s.token, "Codes/KKKKKK/Email", "k@example.com");  // 1
    for (int i = 0; i < 5; ++i)
        service->newKey(s.token, "Withdraw");  // 2..6
    std::string message;
    EXPECT_EQ(errorOf([&] { service->newKey(s.token, "Withdraw"); }, &message), ErrorKind::QuotaExceeded);
    // The code is already there, but LastLogin would be a new key under it and so a seventh child.
    EXPECT_EQ(errorOf([&] { service->set(s.token, "Codes/KKKKKK/LastLogin", "now"); }),
              ErrorKind::QuotaExceeded);
    EXPECT_NO_THROW(service->set(s.token, "Codes/KKKKKK/Email", "k@example.com"));  // replaces, adds none
}

class RequestRateTest : public ServiceTest {
  protected:
    void configure(ServiceConfig& config) override {
        config.quotas.requestsPerSecond = 2;
        config.quotas.requestBurst = 3;
    }
};

TEST_F(RequestRateTest, EachAccountHasItsOwnBucket) {
    Session a = verifiedPlayer("a@example.com");
    Session b = verifiedPlayer("b@example.com");
    for (int i = 0; i < 3; ++i)
        EXPECT_NO_THROW(service->read(a.token, "HashValue"));
    // A try block instead of errorOf, because the retry time has to be read from the exception
    // itself.
    try {
        service->read(a.token, "HashValue");
        ADD_FAILURE() << "the fourth request at once went through";
    } catch (const ServiceError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::TooManyRequests);
        // At 2 tokens a second the next one is half a second away; the answer is in whole seconds,
        // rounded up to 1.
        EXPECT_EQ(e.retryAfterSeconds(), 1);
        EXPECT_NE(std::string(e.what()).find("too many requests"), std::string::npos) << e.what();
    }
    // Function calls draw on the same bucket as reads, so changing the kind of request does not
    // get round the limit.
    EXPECT_EQ(errorOf([&] { service->callFunction(a.token, "getsmth", nlohmann::json::object()); }),
              ErrorKind::TooManyRequests);
    EXPECT_NO_THROW(service->read(b.token, "HashValue"));
    // 0.5 s at 2 tokens a second gives exactly one token, so one read passes and the second is
    // refused.
    clock.millis += 500;  // one token back
    EXPECT_NO_THROW(service->read(a.token, "HashValue"));
    EXPECT_EQ(errorOf([&] { service->read(a.token, "HashValue"); }), ErrorKind::TooManyRequests);
}

}  // namespace
}  // namespace backend::test
