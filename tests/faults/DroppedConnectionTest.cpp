// The network between the app and a real rewards-server breaks: a proxy drops each connection as a
// request arrives, or takes requests and never answers. Every backend task then ends canceled or
// faulted within its time-out, never hangs, and the screens recover as they should: the cashout
// gives the counters back with the connection message, code entry says the same, and once the
// network is back the same screen completes a request.
#include <gtest/gtest.h>

#include <thread>

#include "ServerProcess.h"
#include "TcpProxy.h"
#include "WireTestSupport.h"
#include "adapters/http/HttpBackendApp.h"
#include "adapters/http/HttpRemoteConfig.h"
#include "app/ScreenFixture.h"
#include "app/models/Constants.h"
#include "app/powerups/PowerupHandlerScript.h"
#include "app/shell/RemoteConfigScript.h"

using app::shell::GameHandlerScript;
using app::shell::RemoteConfigScript;

namespace faulttest {
namespace {

using Mode = TcpProxy::Mode;
constexpr const char* noConnection = "There's an error connecting to a server. Please try again later";

class DroppedConnection : public ScreenTest {
  protected:
    void SetUp() override {
        server.start();
        proxy = std::make_unique<TcpProxy>(std::vector<int>{server.port()});
        adapters::HttpClientOptions options;
        options.baseUrl = proxy->url();
        options.requestTimeout = std::chrono::milliseconds(500);
        options.connectTimeout = std::chrono::milliseconds(500);
        http = std::make_unique<adapters::HttpBackendApp>(options);
        // Sign-in blocks on the replies, which the main thread may not do.
        std::string failure;
        std::thread([&] {
            try {
                wiretest::resultOf(http->DefaultAuth().CreateAccount("ann@drop.example", "secret one"));
            } catch (const std::exception& e) {
                failure = e.what();
            }
        }).join();
        ASSERT_TRUE(failure.empty()) << failure;
        std::string out;
        ASSERT_EQ(server.admin({"mark-verified", "ann@drop.example"}, &out), 0) << out;
        // The coins and the three ads of a cashout, on the server's ledger.
        ASSERT_EQ(server.admin({"adjust", "ann@drop.example", "12000", "test coins"}, &out), 0) << out;
        std::thread([&] {
            try {
                auto& functions = http->DefaultFunctions();
                for (int i = 0; i < 3; ++i) {
                    auto ad = wiretest::resultOf(functions.Call("adServe", {{"unit", std::string("wheel")}}));
                    wiretest::resultOf(functions.Call(
                        "adComplete", {{"op", "ad-" + std::to_string(i)}, {"adId", ad["adId"]}}));
                }
            } catch (const std::exception& e) {
                failure = e.what();
            }
        }).join();
        ASSERT_TRUE(failure.empty()) << failure;
        ScreenTest::SetUp();
        player.account.email = "ann@drop.example";
        context.shell.backendApp = http.get();
        context.shell.auth = &http->DefaultAuth();
        context.shell.functions = &http->DefaultFunctions();
        context.shell.backendReady = true;
    }

    void installPlatform() override { Install({}, http.get()); }

    // The server's figures, as the app took them at sign-in.
    void setCounters() {
        player.wallet.balance = 12000;
        player.wallet.adsWatched = 3;
        player.wallet.coinsFromSurveys = 0;
        player.wallet.earnedFromReferrals = 0;
        player.wallet.highLowWinnings = 0;
        player.wallet.spentOnPowerups = 0;
    }

    // Confirms a cashout on the open screen and waits until the screen has settled.
    std::string cashout() {
        if (PopupShown())
            CloseMessagePopup();
        EXPECT_TRUE(driver.Type("EmailInputField", "wallet@drop.example"));
        EXPECT_TRUE(driver.Type("EmailConfirmField", "wallet@drop.example"));
        // A request whose answer never came is sent again at once, without a new question.
        const bool resend = context.saves.PendingCashoutOf().has_value();
        EXPECT_TRUE(driver.Press("WithdrawButton"));
        if (!resend) {
            EXPECT_TRUE(driver.Press("PopupWithCancelOkButton"));
        }
        EXPECT_TRUE(driver.RunUntil([&] { return PopupShown() && !GameHandlerScript::isSpinning(); },
                                    std::chrono::seconds(20)));
        return PopupText();
    }

    wiretest::TempDir dir;
    wiretest::ServerProcess server{dir.path(), {{"economy", {{"adMinimumViewMs", 0}}}}};
    std::unique_ptr<TcpProxy> proxy;
    std::unique_ptr<adapters::HttpBackendApp> http;
};

TEST_F(DroppedConnection, TasksEndAndNeverHang) {
    for (Mode mode : {Mode::DropOnRequest, Mode::SwallowRequests}) {
        proxy->setMode(mode);
        std::vector<std::pair<const char*, base::TaskStatus>> ends;
        std::thread([&] {
            auto& db = http->DefaultDatabase();
            auto read = db.ReadOnce("HashValue");
            auto set = db.Set("Codes/AAAAAA/LastLogin", std::string("now"));
            auto key = db.NewKey("Withdraw");
            auto call = http->DefaultFunctions().Call("getsmth", {});
            auto signIn = http->DefaultAuth().SignInWithPassword("ann@drop.example", "secret one");
            ends = {{"read", read.WaitFor(wiretest::taskDeadline)},
                    {"set", set.WaitFor(wiretest::taskDeadline)},
                    {"new key", key.WaitFor(wiretest::taskDeadline)},
                    {"call", call.WaitFor(wiretest::taskDeadline)},
                    {"sign-in", signIn.WaitFor(wiretest::taskDeadline)}};
        }).join();
        for (auto [what, status] : ends) {
            EXPECT_TRUE(status == base::TaskStatus::Canceled || status == base::TaskStatus::Faulted)
                << what << " in mode " << static_cast<int>(mode) << " ended " << static_cast<int>(status);
        }
    }
}

TEST_F(DroppedConnection, ScreensRecoverAndWorkOnceTheNetworkIsBack) {
    setCounters();
    Open("WithdrawScene");
    for (Mode mode : {Mode::DropOnRequest, Mode::SwallowRequests}) {
        proxy->setMode(mode);
        EXPECT_EQ(cashout(), noConnection) << "mode " << static_cast<int>(mode);
        EXPECT_EQ(player.wallet.balance, 12000) << "the counters come back";
        EXPECT_EQ(player.wallet.adsWatched, 3);
        EXPECT_FALSE(GameHandlerScript::isSpinning());
    }

    Open("ReferrerScene");
    for (Mode mode : {Mode::DropOnRequest, Mode::SwallowRequests}) {
        proxy->setMode(mode);
        if (PopupShown())
            CloseMessagePopup();
        ASSERT_TRUE(driver.Type("CodeInputField", "QWERTY"));
        ASSERT_TRUE(driver.Press("ConfirmCodeButton"));
        ASSERT_TRUE(driver.RunUntil([&] { return PopupShown(); }, std::chrono::seconds(20)));
        EXPECT_EQ(PopupText(), noConnection) << "mode " << static_cast<int>(mode);
        EXPECT_TRUE(player.referrerCode.empty());
    }

    // The network is back: the same requests go through.
    proxy->setMode(Mode::Forward);
    if (PopupShown())
        CloseMessagePopup();
    ASSERT_TRUE(driver.Type("CodeInputField", "QWERTY"));
    ASSERT_TRUE(driver.Press("ConfirmCodeButton"));
    ASSERT_TRUE(driver.RunUntil([&] { return PopupShown(); }, std::chrono::seconds(20)));
    EXPECT_EQ(PopupText(), "There's no user with QWERTY code");
    Open("WithdrawScene");
    EXPECT_EQ(cashout().rfind("The withdraw was sent to wallet@drop.example", 0), 0u);
    EXPECT_EQ(player.wallet.balance, 0);
}

// The server grants the cashout and its answer is lost, the app's retry with the same id too. The
// request stays with the record; once the network is back the player presses again, straight away
// (the coins still shown) or after the wallet sync brought the balance the grant left (0). Either
// way the press asks with the same id and the player learns the grant instead of being flagged for
// coins the ledger already reserved.
class LostCashoutReply : public DroppedConnection, public ::testing::WithParamInterface<bool> {};

TEST_P(LostCashoutReply, IsAskedAgainWithItsIdAndPaysOnce) {
    setCounters();
    Open("WithdrawScene");
    proxy->setMode(Mode::DropReplies);
    EXPECT_EQ(cashout(), noConnection);
    ASSERT_TRUE(context.saves.PendingCashoutOf().has_value());

    proxy->setMode(Mode::Forward);
    if (GetParam()) {
        (void)context.coins.SyncWallet();
        ASSERT_TRUE(driver.RunUntil([&] { return player.wallet.balance == 0; }, std::chrono::seconds(20)));
    }
    EXPECT_EQ(cashout().rfind("The withdraw was sent to wallet@drop.example.", 0), 0u) << PopupText();
    EXPECT_FALSE(player.flagged);
    EXPECT_FALSE(context.saves.PendingCashoutOf().has_value());

    std::string out;
    ASSERT_EQ(server.admin({"ledger", "ann@drop.example"}, &out), 0) << out;
    const auto ledger = nlohmann::json::parse(out);
    EXPECT_FALSE(ledger["flagged"].get<bool>()) << out;
    int reservations = 0;
    for (const auto& e : ledger["entries"])
        reservations += e["kind"] == "cashout-reserved";
    EXPECT_EQ(reservations, 1) << out;
}

INSTANTIATE_TEST_SUITE_P(PressedAgain, LostCashoutReply, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "AfterTheWalletSync" : "StraightAway"; });

// A server started as the README shows, at its defaults (no economy environment configured, none
// seeded): what an operator sets for the app's environment is what the store shows and what the
// server charges, and the powerup lasts the minutes it says.
class RemoteValues : public DroppedConnection {
  protected:
    void installPlatform() override {
        adapters::HttpClientOptions options;
        options.baseUrl = server.baseUrl();
        remote = std::make_unique<adapters::HttpRemoteConfig>(options, remoteDir.path());
        platform::Platform p = Wire({}, http.get());
        p.remoteConfig = remote.get();
        platform::Install(p);
    }
    wiretest::TempDir remoteDir;
    std::unique_ptr<adapters::HttpRemoteConfig> remote;
};

TEST_F(RemoteValues, TheStoreShowsAndTheServerChargesTheOperatorsPriceForTheAppsEnvironment) {
    std::string out;
    for (const auto& [key, value] :
         {std::pair{"MULTIPLIER_15_COST", "150"}, {"POWERUP_DURATION_MINUTES", "2"}})
        ASSERT_EQ(server.admin({"set-remote-value", context.settings.environmentId, key, value}, &out), 0)
            << out;
    RemoteConfigScript::InitializeServices(context, "ann");
    ASSERT_TRUE(driver.RunUntil([&] { return player.economy.powerupPrices.multiplier15 == 150; },
                                std::chrono::seconds(20)));
    setCounters();
    Open("PowerupScene");
    EXPECT_EQ(driver.Text("Multiplier15CostText"), "150 Coins");
    ASSERT_TRUE(driver.Press("BuyMultiplier15Button"));
    EXPECT_EQ(driver.Text("PopupWithCancelText"),
              "Are you sure you want to purchase 1.5x multiplier for 150");
    ASSERT_TRUE(driver.Press("PopupWithCancelOkButton"));
    ASSERT_TRUE(driver.RunUntil([&] { return player.wallet.multiplier == 1.5f; }, std::chrono::seconds(20)));
    EXPECT_EQ(player.wallet.balance, 12000 - 150) << "charged what the store showed";
    const double minutes = player.wallet.powerupEnds.SecondsSince(base::DateTime::FromTimePoint(
                               std::chrono::system_clock::now(), base::DateTimeKind::Local)) /
                           60.0;
    EXPECT_NEAR(minutes, 2.0, 0.2) << "lasts the minutes the store says";
    ASSERT_EQ(server.admin({"ledger", "ann@drop.example"}, &out), 0) << out;
    EXPECT_EQ(nlohmann::json::parse(out)["balance"], 12000 - 150) << out;
}

}  // namespace
}  // namespace faulttest
