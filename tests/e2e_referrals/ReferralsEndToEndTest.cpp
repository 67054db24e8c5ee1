// Two phones and one real rewards-server: a referral from code entry to the referrer's credit, every
// coin earned through the server's functions, and a cashout the server grants on its ledger. Each phone has
// its own data directory, key store and HTTP client; switching phones is an app start (the process-wide state
// takes its start values again).
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ServerProcess.h"
#include "WireTestSupport.h"
#include "adapters/device/SystemClock.h"
#include "adapters/device/SystemRandom.h"
#include "adapters/files/PosixPaths.h"
#include "adapters/files/PosixStorage.h"
#include "adapters/http/HttpBackendApp.h"
#include "adapters/http/HttpReachability.h"
#include "adapters/http/HttpRemoteConfig.h"
#include "adapters/keystore/FileKeyStore.h"
#include "adapters/surveys/SurveyWall.h"
#include "app/AppContext.h"
#include "app/Scenes.h"
#include "app/cashout/WithdrawHandlerScript.h"
#include "app/models/Constants.h"
#include "app/powerups/PowerupHandlerScript.h"
#include "app/referrals/RefCodeHandler.h"
#include "app/repositories/RealTimeDatabase.h"
#include "app/services/CoinServer.h"
#include "app/services/SaveService.h"
#include "app/shell/Announcements.h"
#include "app/shell/GameHandlerScript.h"
#include "app/shell/GameSettingsScript.h"
#include "app/shell/Notices.h"
#include "app/shell/RemoteConfigScript.h"
#include "platform/Platform.h"
#include "rules/Referrals.h"
#include "rules/Surveys.h"
#include "support/EngineDriver.h"
#include "support/FakeAdService.h"
#include "support/FakeDevice.h"
#include "support/MemoryLog.h"

using app::RegisterAllScenes;
using app::accounts::BuildAuthenticationScene;
using app::accounts::BuildLoginScene;
using app::cashout::BuildWithdrawScene;
using app::referrals::BuildReferrerScene;

namespace {

using namespace std::chrono_literals;
using app::repositories::RealTimeDatabase;
namespace fs = std::filesystem;

constexpr auto kDeadline = 30s;
constexpr const char* kPassword = "long enough secret";

// A one-question survey of every class the server half offers, on offer at once: the referred
// player earns whatever the server's first offer pays.
std::vector<adapters::SurveyDefinition> oneSurvey() {
    std::vector<adapters::SurveyDefinition> bank;
    for (const auto& listed : rules::surveys::offers) {
        const std::string surveyClass(listed.surveyClass);
        bank.push_back({"Quick " + surveyClass,
                        {surveyClass, 1.0, 0.9, listed.lengthSeconds / 60.0, "Coins", listed.reward, {}},
                        {{"Ready?", {"Yes", "No"}, {}}}});
    }
    return bank;
}

// The real facilities of one phone; only the ad network is a test double (no ad is played here).
struct Phone {
    Phone(const std::string& baseUrl, const fs::path& dir)
        : options(optionsFor(baseUrl)),
          paths((dir / "data").string()),
          network(options, 50ms),
          backend(options),
          surveys(clock, random, oneSurvey(), adapters::SurveyWallTiming{0s, 600s, 30s, 30s, 3}),
          remote(options, dir / "data"),
          keys((dir / "keys").string()) {}

    static adapters::HttpClientOptions optionsFor(const std::string& baseUrl) {
        adapters::HttpClientOptions o;
        o.baseUrl = baseUrl;
        return o;
    }
    platform::Platform facilities() {
        platform::Platform p;
        p.clock = &clock;
        p.random = &random;
        p.storage = &storage;
        p.paths = &paths;
        p.network = &network;
        p.web = &web;
        p.log = &log;
        p.backend = &backend;
        p.ads = &ads;
        p.surveys = &surveys;
        p.remoteConfig = &remote;
        p.keyStore = &keys;
        return p;
    }

    adapters::HttpClientOptions options;
    adapters::SystemClock clock;
    adapters::SystemRandom random;
    adapters::PosixStorage storage;
    adapters::PosixPaths paths;
    adapters::HttpReachability network;
    testsupport::FakeWebOpener web;
    testsupport::MemoryLog log;
    adapters::HttpBackendApp backend;
    testsupport::FakeAdService ads;
    adapters::SurveyWall surveys;
    adapters::HttpRemoteConfig remote;
    adapters::FileKeyStore keys;
};

class ReferralsEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        // The cashout below is small: the minimum of the app's environment, which the server applies too.
        server.start();
        std::string out;
        ASSERT_EQ(server.admin(
                      {"set-remote-value", context->settings.environmentId, "MINIMUM_WITHDRAW", "100"}, &out),
                  0)
            << out;
        annPhone = std::make_unique<Phone>(server.baseUrl(), dir.path() / "ann-phone");
        bobPhone = std::make_unique<Phone>(server.baseUrl(), dir.path() / "bob-phone");
        createAccount("ann@example.com", "Ann Example");
        createAccount("bob@example.com", "Bob Example");
        driver.engine().SetContext(context.get());
        RegisterAllScenes(driver.engine());
        driver.Register("AuthenticationScene", &BuildAuthenticationScene);
        driver.Register("LoginScene", &BuildLoginScene);
        driver.Register("ReferrerScene", &BuildReferrerScene);
        driver.Register("WithdrawScene", &BuildWithdrawScene);
    }
    void TearDown() override { settle(); }

    // An operator's sign-up from off the main thread (it waits for the replies), then verification.
    void createAccount(const std::string& email, const std::string& name) {
        std::string failure;
        std::thread([&] {
            try {
                adapters::HttpBackendApp signUp(Phone::optionsFor(server.baseUrl()));
                platform::User user =
                    wiretest::resultOf(signUp.DefaultAuth().CreateAccount(email, kPassword));
                wiretest::completed(signUp.DefaultAuth().UpdateProfile(user, name));
            } catch (const std::exception& e) {
                failure = e.what();
            }
        }).join();
        ASSERT_TRUE(failure.empty()) << email << ": " << failure;
        std::string out;
        ASSERT_EQ(server.admin({"mark-verified", email}, &out), 0) << out;
    }

    // Lets the work a screen started finish before the app "restarts".
    void settle() {
        auto collection = context->database.LastRefBonusCollection();
        if (collection.Valid()) {
            EXPECT_TRUE(driver.RunUntil([&] { return collection.IsDone(); }, kDeadline));
        }
        EXPECT_TRUE(context->saves.WaitForPendingSaves(kDeadline));
        EXPECT_TRUE(context->database.WaitForPendingWork(kDeadline));
    }

    // An app start on `phone`, up to the authentication screen with the backend checked.
    void startApp(Phone& phone) {
        settle();
        platform::Install(phone.facilities());
        // A new process has its own app state and services.
        context = std::make_unique<app::AppContext>();
        driver.engine().SetContext(context.get());
        ASSERT_TRUE(wiretest::waitUntil([&] { return phone.network.IsReachable(); }));
        driver.Load("AuthenticationScene");
        ASSERT_TRUE(driver.RunUntil([&] { return context->shell.backendReady; }, kDeadline));
    }

    // The first sign-in on a phone: the privacy notice, then the e-mail login screen.
    void firstLogin(Phone& phone, const std::string& email) {
        startApp(phone);
        ASSERT_TRUE(driver.Visible("PrivacyPopup"));
        ASSERT_TRUE(driver.Press("PrivacyAcceptButton"));
        driver.Load("LoginScene");
        ASSERT_TRUE(driver.Type("EmailInput", email));
        ASSERT_TRUE(driver.Type("PasswordInput", kPassword));
        ASSERT_TRUE(driver.Press("LoginButton"));
        reachMainScene();
    }

    // A later app start: the remembered sign-in runs by itself.
    void laterStart(Phone& phone) {
        startApp(phone);
        reachMainScene();
    }

    void reachMainScene() {
        ASSERT_TRUE(driver.RunUntil([&] { return driver->CurrentSceneName() == "MainScene"; }, kDeadline))
            << "stuck on " << driver->CurrentSceneName();
        settle();
        driver.Frames(2);
    }

    // Ads watched through the server's half of the ad network (the ad screens have tests of their own).
    void watchAds(int count) {
        using app::services::CoinServer;
        for (int i = 0; i < count; ++i) {
            auto served = context->coins.Request("adServe", {{"unit", std::string("wheel")}}, false);
            ASSERT_TRUE(driver.RunUntil([&] { return served.IsDone(); }, kDeadline));
            ASSERT_TRUE(served.IsCompleted()) << served.Error();
            platform::FunctionData data{{"adId", served.Result()["adId"].get<std::string>()}};
            auto completed = context->coins.Request("adComplete", std::move(data), true);
            ASSERT_TRUE(driver.RunUntil([&] { return completed.IsDone(); }, kDeadline));
            ASSERT_TRUE(completed.IsCompleted()) << completed.Error();
        }
    }

    nlohmann::json ledgerOf(const std::string& email) {
        std::string out;
        EXPECT_EQ(server.admin({"ledger", email}, &out), 0) << out;
        return nlohmann::json::parse(out, nullptr, false);
    }

    // The first `count` lines of the coin history screen, once it has loaded.
    std::vector<std::string> historyLines(int count) {
        if (driver.Visible("Popup"))
            driver.Press("PopupOkButton");
        driver.Load("HistoryScene");
        EXPECT_TRUE(driver.RunUntil([&] { return driver.Text("HistoryStatus") == "Page 1"; }, kDeadline))
            << driver.Text("HistoryStatus");
        std::vector<std::string> lines;
        for (int i = 0; i < count; ++i)
            lines.push_back(driver.Text("Entry" + std::to_string(i) + "What"));
        return lines;
    }

    std::string popupText() { return driver.Visible("Popup") ? driver.Text("PopupText") : std::string(); }

    nlohmann::json adminRead(const std::string& path) {
        std::string out;
        EXPECT_EQ(server.admin({"read", path}, &out), 0) << out;
        return nlohmann::json::parse(out, nullptr, false);
    }

    wiretest::TempDir dir;
    // Ads and surveys count at once, and no request rate is enforced: the test plays no ad, answers
    // in no time and watches its ads in a burst no player makes. No environment is named or seeded:
    // the server applies what an operator sets for the app's, as a server set up by the README does.
    wiretest::ServerProcess server{
        dir.path(),
        {{"economy", {{"adMinimumViewMs", 0}, {"surveyMinimumMs", 0}, {"surveyMinimumFraction", 0}}},
         {"payouts", {{"supportContact", "help@server.example"}}},
         {"quotas", {{"requestsPerSecond", 0}}}}};
    // One per run of the app; made before the screens that reach it, gone after them.
    std::unique_ptr<app::AppContext> context = std::make_unique<app::AppContext>();
    EngineDriver driver;
    // Made once the server has its port.
    std::unique_ptr<Phone> annPhone, bobPhone;
};

TEST_F(ReferralsEndToEnd, TheReferrerIsCreditedTheShareAndTheBonusAndCashesOut) {
    // Each player's first sign-in registers a code of their own.
    firstLogin(*annPhone, "ann@example.com");
    const std::string annCode = context->player.referralCode;
    ASSERT_TRUE(RealTimeDatabase::IsCodeForm(annCode)) << annCode;
    EXPECT_NE(annCode, "ABC123");
    EXPECT_EQ(adminRead("Codes/" + annCode + "/Email"), "ann@example.com");

    firstLogin(*bobPhone, "bob@example.com");
    const std::string bobCode = context->player.referralCode;
    ASSERT_TRUE(RealTimeDatabase::IsCodeForm(bobCode));
    EXPECT_NE(bobCode, annCode);

    // Bob enters Ann's code (typed in lower case) and gets the referred bonus.
    ASSERT_TRUE(driver.Press("NavReferralButton"));
    driver.Frames(1);
    ASSERT_EQ(driver->CurrentSceneName(), "ReferrerScene");
    std::string typed = annCode;
    for (char& c : typed)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_TRUE(driver.Type("CodeInputField", typed));
    ASSERT_TRUE(driver.Press("ConfirmCodeButton"));
    ASSERT_TRUE(driver.RunUntil([&] { return !popupText().empty(); }, kDeadline));
    EXPECT_EQ(popupText(), "You got 500 bonus coins!");
    EXPECT_EQ(context->player.wallet.balance, 500);

    // Bob earns the first offer's coins with a survey of the survey wall, and watches 15 ads.
    ASSERT_TRUE(driver.Press("NavMainButton"));
    ASSERT_TRUE(driver.RunUntil([&] { return driver.Visible("SurveyButton"); }, kDeadline));
    ASSERT_TRUE(driver.Press("SurveyButton"));
    bobPhone->surveys.Activate("open:0");
    bobPhone->surveys.Activate("answer:0");
    ASSERT_TRUE(driver.RunUntil([&] { return context->player.wallet.coinsFromSurveys > 0; }, kDeadline));
    bobPhone->surveys.Activate("close");
    const std::int32_t survey = context->player.wallet.coinsFromSurveys;
    // 5% of the 6000 that carry the referrer's 300, and of the survey.
    const std::int32_t share = rules::referrals::share(6000 + survey);
    EXPECT_EQ(context->player.wallet.balance, 500 + survey);
    watchAds(15);
    EXPECT_EQ(context->player.wallet.adsWatched, 15);

    // Bob's next sign-in has the server hand 5% over to Ann, written into no one's node.
    laterStart(*bobPhone);
    EXPECT_EQ(context->player.referralCode, bobCode);
    EXPECT_EQ(context->player.referrerCode, annCode);
    EXPECT_EQ(context->player.wallet.balance, 500 + survey)
        << "handing over costs the referred player nothing";
    const nlohmann::json bobBooks = ledgerOf("bob@example.com");
    ASSERT_TRUE(bobBooks.is_object());
    EXPECT_EQ(bobBooks["balance"], 500 + survey);
    EXPECT_EQ(bobBooks["entries"].back()["kind"], "referral-share-paid") << bobBooks.dump();
    EXPECT_EQ(adminRead("Codes/" + annCode).size(), 2u) << "only the owner's Email and LastLogin";
    // The coin history shows the server's entries, newest first.
    EXPECT_EQ(historyLines(3),
              (std::vector<std::string>{"Share paid to your referrer 0",
                                        "Survey reward +" + std::to_string(survey), "Referral bonus +500"}));

    // Ann's next sign-in collects it: 300 bonus plus 5% of the survey, announced on the main screen.
    laterStart(*annPhone);
    EXPECT_EQ(context->player.wallet.balance, share);
    EXPECT_EQ(context->player.wallet.earnedFromReferrals, share);
    EXPECT_EQ(popupText(), "You got " + std::to_string(share) + " bonus coins from your referrals!");

    // Ann watches the three ads a cashout needs and cashes the coins out; the server grants it
    // on its ledger, writes the record and takes the app's write as the confirmation.
    ASSERT_TRUE(driver.RunUntil([&] { return context->player.economy.minimumWithdraw == 100.0f; }, kDeadline))
        << "the remote minimum did not arrive";
    ASSERT_TRUE(driver.Press("PopupOkButton"));
    watchAds(3);
    ASSERT_TRUE(driver.Press("NavWithdrawButton"));
    driver.Frames(1);
    ASSERT_TRUE(driver.Type("EmailInputField", "ann.wallet@example.com"));
    ASSERT_TRUE(driver.Type("EmailConfirmField", "ann.wallet@example.com"));
    ASSERT_TRUE(driver.Press("WithdrawButton"));
    ASSERT_TRUE(driver.Visible("PopupWithCancel"));
    ASSERT_TRUE(driver.Press("PopupWithCancelOkButton"));
    ASSERT_TRUE(
        driver.RunUntil([&] { return popupText().starts_with("The withdraw was sent to"); }, kDeadline))
        << popupText();
    EXPECT_EQ(context->player.wallet.balance, 0);
    EXPECT_FALSE(context->player.flagged);
    const nlohmann::json annBooks = ledgerOf("ann@example.com");
    EXPECT_EQ(annBooks["balance"], 0);
    EXPECT_EQ(annBooks["flagged"], false);
    EXPECT_EQ(annBooks["entries"].back()["kind"], "cashout-reserved") << annBooks.dump();
    EXPECT_EQ(annBooks["entries"].back()["amount"], -share);
    EXPECT_EQ(historyLines(2),
              (std::vector<std::string>{"Cashout requested -" + std::to_string(share),
                                        "Share from a referred friend +" + std::to_string(share)}));
    // The payout tracker shows the server's decision.
    driver.Load("PayoutsScene");
    ASSERT_TRUE(
        driver.RunUntil([&] { return driver.Text("PayoutsStatus") == "1 payout, newest first"; }, kDeadline))
        << driver.Text("PayoutsStatus");
    EXPECT_TRUE(driver.Text("Payout0Summary").starts_with(std::to_string(share) + " coins EUR 0.03 - "))
        << driver.Text("Payout0Summary");

    nlohmann::json stored;
    ASSERT_TRUE(wiretest::waitUntil([&] {
        stored = adminRead("Withdraw");
        return stored.is_object() && stored.size() == 1;
    }));
    const nlohmann::json& record = stored.begin().value();
    EXPECT_EQ(record["Coins"], share);
    EXPECT_EQ(record["CoinsFromRef"], share);
    EXPECT_EQ(record["UserEmail"], "ann@example.com");
    EXPECT_EQ(record["WithdrawEmail"], "ann.wallet@example.com");
    EXPECT_EQ(record["DisplayName"], "Ann Example");
    EXPECT_EQ(record["AmountEur"], "0.03");
}

// An operator sets the economy's values for the app's environment: each one the app shows is the one
// the server charges, pays or waits by. A correction the operator books reaches the top bar with the
// next screen that asks the server (Payouts), and the cashout screen's minimum goes by it.
TEST_F(ReferralsEndToEnd, WhatTheAppShowsIsWhatTheServerApplies) {
    std::string out;
    // The powerup's price and length have a test of their own (RemoteValues, in the fault tests).
    for (const auto& [key, value] : {std::pair{"MINIMUM_WITHDRAW", "500"},
                                     {"REFERRED_BONUS_COINS", "40"},
                                     {"CASHOUT_WAIT_DURATION_DAYS", "1"}})
        ASSERT_EQ(server.admin({"set-remote-value", context->settings.environmentId, key, value}, &out), 0)
            << out;
    auto infoOf = [&](const char* scene) {
        driver.Load(scene);
        driver.Frames(1);
        EXPECT_TRUE(driver.Press("InfoButton")) << scene;
        const std::string text = popupText();
        driver.Press("PopupOkButton");
        return text;
    };
    // Three ads, then a cashout of the whole balance from the cashout screen; the popup it ends with.
    auto cashOut = [&] {
        watchAds(3);
        driver.Load("WithdrawScene");
        driver.Frames(1);
        EXPECT_TRUE(driver.Type("EmailInputField", "wallet@example.com"));
        EXPECT_TRUE(driver.Type("EmailConfirmField", "wallet@example.com"));
        EXPECT_TRUE(driver.Press("WithdrawButton"));
        EXPECT_TRUE(driver.Press("PopupWithCancelOkButton"));
        EXPECT_TRUE(driver.RunUntil([&] { return !popupText().empty(); }, kDeadline));
        return popupText();
    };
    firstLogin(*annPhone, "ann@example.com");
    const std::string annCode = context->player.referralCode;
    ASSERT_TRUE(
        driver.RunUntil([&] { return context->player.economy.minimumWithdraw == 500.0f; }, kDeadline));

    ASSERT_EQ(server.admin({"adjust", "ann@example.com", "2000", "correction"}, &out), 0) << out;
    driver.Load("PayoutsScene");
    ASSERT_TRUE(driver.RunUntil([&] { return driver.Text("PayoutsStatus") != "Loading..."; }, kDeadline));
    EXPECT_EQ(driver.Text("MinimumProgress"), "2000 of 500 coins needed");
    driver.Frames(1);
    EXPECT_EQ(driver.Text("BalanceText"), "2,000") << "the top bar shows what Payouts shows";
    driver.Load("WithdrawScene");
    driver.Frames(1);
    ASSERT_TRUE(driver.Press("WithdrawButton"));
    EXPECT_EQ(popupText(), "You need to spin the wheel at least 3 times before you can request payment")
        << "past the minimum";

    // A cashout above the minimum shown (after a restart, whose sign-in takes the wallet anyway).
    laterStart(*annPhone);
    EXPECT_NE(infoOf("WithdrawScene").find("Minimum withdraw amount is 500 coins."), std::string::npos);
    EXPECT_TRUE(cashOut().starts_with("The withdraw was sent to")) << popupText();

    // The referred player's bonus, as the Referrals screen names it.
    firstLogin(*bobPhone, "bob@example.com");
    EXPECT_NE(infoOf("ReferrerScene").find("gets 40 bonus coins"), std::string::npos);
    ASSERT_TRUE(driver.Type("CodeInputField", annCode));
    ASSERT_TRUE(driver.Press("ConfirmCodeButton"));
    ASSERT_TRUE(driver.RunUntil([&] { return !popupText().empty(); }, kDeadline));
    EXPECT_EQ(popupText(), "You got 40 bonus coins!");
    EXPECT_EQ(ledgerOf("bob@example.com")["balance"], 40);

    // After a grant the next cashout is a day later on the cashout screen and on the server alike.
    ASSERT_EQ(server.admin({"adjust", "bob@example.com", "10000", "correction"}, &out), 0) << out;
    laterStart(*bobPhone);
    ASSERT_TRUE(cashOut().starts_with("The withdraw was sent to")) << popupText();
    const double appWait = context->player.cashoutAvailable.SecondsSince(bobPhone->clock.LocalNow());
    auto payouts = context->coins.Request("payouts", {}, false);
    ASSERT_TRUE(driver.RunUntil([&] { return payouts.IsDone(); }, kDeadline));
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const double serverWait =
        static_cast<double>(payouts.Result().value("nextCashoutAt", std::int64_t{0}) -
                            std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) /
        1000.0;
    EXPECT_NEAR(appWait, 86400, 60);
    EXPECT_NEAR(serverWait, 86400, 60);
}

// What an operator does on the server reaches the app with its next wallet reply: a correction is
// announced, a payout paid or rejected becomes a notice, each once, also after the app starts
// again; the support address the app names is the server's.
TEST_F(ReferralsEndToEnd, AnOperatorsCorrectionAndPayoutMovesReachTheAppOnce) {
    using app::shell::Notices;
    firstLogin(*annPhone, "ann@example.com");
    auto check = [&] {
        context->notices.Check(*context);
        ASSERT_TRUE(driver.RunUntil([&] { return context->coins.PendingCalls() == 0; }, kDeadline));
        driver.Frames(2);
    };
    check();  // where the books stand
    EXPECT_EQ(context->settings.supportContact, "help@server.example");

    std::string out;
    ASSERT_EQ(server.admin({"adjust", "ann@example.com", "700", "goodwill"}, &out), 0) << out;
    check();
    EXPECT_EQ(popupText(), "Support added 700 coins");
    EXPECT_EQ(context->player.wallet.balance, 700);
    ASSERT_TRUE(driver.Press("PopupOkButton"));

    watchAds(3);
    auto cashout = context->coins.Request("getsmth",
                                          {{"coins", int64_t{700}},
                                           {"email", std::string("ann.wallet@example.com")},
                                           {"adswatched", int64_t{3}},
                                           {"extracoins", int64_t{0}}},
                                          true);
    ASSERT_TRUE(driver.RunUntil([&] { return cashout.IsDone(); }, kDeadline));
    ASSERT_TRUE(cashout.IsCompleted() && cashout.Result().contains("amount")) << cashout.Error();
    ASSERT_EQ(server.admin({"payouts", "--state", "granted"}, &out), 0) << out;
    const nlohmann::json granted = nlohmann::json::parse(out, nullptr, false);
    ASSERT_TRUE(granted.is_array() && granted.size() == 1) << out;
    ASSERT_EQ(server.admin({"mark-paid", std::to_string(granted[0]["id"].get<int64_t>()), "TX-42"}, &out), 0)
        << out;
    // The Payouts screen's reply carries the news as well.
    driver.Load("PayoutsScene");
    ASSERT_TRUE(
        driver.RunUntil([&] { return driver.Text("PayoutsStatus") == "1 payout, newest first"; }, kDeadline))
        << driver.Text("PayoutsStatus");
    EXPECT_EQ(driver.Text("PayoutsSupport"), "Questions about a payout? Write to help@server.example");
    ASSERT_FALSE(context->notices.All().empty());
    EXPECT_EQ(context->notices.All().front(), "Cashout paid: 700 coins, \u20ac0.07, reference TX-42");

    // The app starts again: nothing is told twice.
    laterStart(*annPhone);
    if (driver.Visible("Popup"))
        driver.Press("PopupOkButton");
    check();
    EXPECT_TRUE(context->notices.All().empty()) << context->notices.All().front();
    EXPECT_EQ(popupText(), "");
}

}  // namespace
