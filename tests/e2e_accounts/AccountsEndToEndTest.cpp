// A new player on a fresh device, against a real rewards-server: sign-up, the link from the mail, the
// login and the main screen; or an account of the identity provider through the account picker. Each
// starts the app again afterwards and expects the main screen without any input.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "WireTestSupport.h"
#include "adapters/ads/LocalAdNetwork.h"
#include "adapters/device/SystemClock.h"
#include "adapters/device/SystemRandom.h"
#include "adapters/files/PosixPaths.h"
#include "adapters/files/PosixStorage.h"
#include "adapters/http/HttpBackendApp.h"
#include "adapters/http/HttpReachability.h"
#include "adapters/http/HttpRemoteConfig.h"
#include "adapters/http/IdentityProviderClient.h"
#include "adapters/keystore/FileKeyStore.h"
#include "adapters/signin/AccountPicker.h"
#include "adapters/signin/HttpIdentityClient.h"
#include "adapters/surveys/SurveyWall.h"
#include "app/AppContext.h"
#include "app/Scenes.h"
#include "app/ads/InterstitialAdMediation.h"
#include "app/ads/RewardedAdMediation.h"
#include "app/models/UserData.h"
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
#include "support/EngineDriver.h"
#include "support/FakeDevice.h"
#include "support/MemoryLog.h"

using app::RegisterAllScenes;
using app::shell::GameHandlerScript;

namespace {

using namespace std::chrono_literals;
using app::repositories::RealTimeDatabase;
namespace fs = std::filesystem;

constexpr auto kStep = 30s;  // the longest one step of a player may take

// One run of the app on the device: the real adapters over the device's directory, wired as the
// app program wires them (the browser opener aside: a test opens no browser).
struct AppRun {
    AppRun(const fs::path& device, const std::string& baseUrl)
        : http(options(baseUrl)),
          paths((device / "records").string()),
          network(http, 100ms),
          backend(http),
          ads(clock, random),
          surveys(clock, random),
          remoteConfig(http, device),
          provider(http),
          identity(provider),
          keys((device / "keys").string()),
          picker(identity, storage, keys, (device / "accounts.klmn").string()) {
        // A new process: every process-wide value takes its start value.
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
        p.remoteConfig = &remoteConfig;
        p.signIn = &picker;
        p.keyStore = &keys;
        platform::Install(p);
    }

    static adapters::HttpClientOptions options(const std::string& baseUrl) {
        adapters::HttpClientOptions o;
        o.baseUrl = baseUrl;
        return o;
    }

    adapters::HttpClientOptions http;
    adapters::SystemClock clock;
    adapters::SystemRandom random;
    adapters::PosixStorage storage;
    adapters::PosixPaths paths;
    adapters::HttpReachability network;
    testsupport::FakeWebOpener web;
    testsupport::MemoryLog log;
    adapters::HttpBackendApp backend;
    adapters::LocalAdNetwork ads;
    adapters::SurveyWall surveys;
    adapters::HttpRemoteConfig remoteConfig;
    adapters::IdentityProviderClient provider;
    adapters::signin::HttpIdentityClient identity;
    adapters::FileKeyStore keys;
    adapters::signin::AccountPicker picker;
};

class AccountsEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        server.start();
        driver.engine().SetContext(context.get());
        RegisterAllScenes(driver.engine());
    }
    void TearDown() override {
        // Work a run left going in the background ends before its adapters go.
        if (!runs.empty())
            finishRun();
    }

    // Starts the app: a new run over the same device, the first screen loaded.
    AppRun& startApp() {
        if (!runs.empty())
            finishRun();
        runs.push_back(std::make_unique<AppRun>(device.path(), server.baseUrl()));
        // A new process has its own app state and services.
        context = std::make_unique<app::AppContext>();
        driver.engine().SetContext(context.get());
        // The reachability adapter reports offline until its first probe has answered, and the
        // shell's offline popup would then stand in the way of the remembered sign-in.
        EXPECT_TRUE(wiretest::waitUntil([&] { return runs.back()->network.IsReachable(); }, kStep));
        driver.Load("AuthenticationScene");
        return *runs.back();
    }
    void finishRun() {
        EXPECT_TRUE(driver.RunUntil([&] { return context->coins.PendingCalls() == 0; }, kStep));
        auto collection = context->database.LastRefBonusCollection();
        if (collection.Valid()) {
            EXPECT_TRUE(driver.RunUntil([&] { return collection.IsDone(); }, kStep));
        }
        EXPECT_TRUE(context->saves.WaitForPendingSaves(kStep));
    }

    bool backendReady() {
        return driver.RunUntil(
            [&] { return context->shell.backendReady && runs.back()->network.IsReachable(); }, kStep);
    }
    // Ann's sign-up on the sign-up screen, up to the login screen that follows it.
    bool signUpAnn() {
        return driver.Type("FullNameInput", "Ann Lee") && driver.Type("EmailInput", "ann@example.com") &&
               driver.Type("PasswordInput", "correct horse") && driver.Press("SignUpButton") &&
               reaches("LoginScene");
    }

    bool reaches(const std::string& scene) {
        return driver.RunUntil([&] { return driver->CurrentSceneName() == scene; }, kStep);
    }
    std::string log() {
        std::string text;
        for (const auto& line : runs.back()->log.Lines())
            text += std::string(1, line.level) + " " + line.text + "\n";
        return text;
    }

    // The player's own code is registered with the account's address in the cloud database.
    void expectRegisteredCode(const std::string& email) {
        const std::string code = context->player.referralCode;
        ASSERT_NE(code, std::string(RealTimeDatabase::BuiltInRefCode));
        auto read = runs.back()->backend.DefaultDatabase().ReadOnce("Codes/" + code + "/Email");
        ASSERT_TRUE(driver.RunUntil([&] { return read.IsDone(); }, kStep));
        ASSERT_TRUE(read.IsCompleted()) << read.Error();
        EXPECT_EQ(read.Result().ValueText(), email);
    }

    // The second start: the main screen without any input, and the picker never shown.
    void expectSilentStart(const std::string& code) {
        AppRun& again = startApp();
        EXPECT_FALSE(driver.Visible("PrivacyPopup"));
        bool pickerShown = false;
        ASSERT_TRUE(driver.RunUntil(
            [&] {
                pickerShown = pickerShown || again.picker.CurrentOverlay().has_value();
                return driver->CurrentSceneName() == "MainScene";
            },
            kStep))
            << log();
        EXPECT_FALSE(pickerShown);
        EXPECT_EQ(context->player.referralCode, code) << "the returning player keeps the code";
    }

    wiretest::TempDir dir;
    wiretest::TempDir device;
    wiretest::ServerProcess server{dir.path()};
    // One per run of the app; made before the screens that reach it, gone after them.
    std::unique_ptr<app::AppContext> context = std::make_unique<app::AppContext>();
    EngineDriver driver;
    std::vector<std::unique_ptr<AppRun>> runs;  // kept to the end: late replies find them alive
};

TEST_F(AccountsEndToEnd, SignUpVerifyLogInThenSilentlyBackIn) {
    startApp();
    ASSERT_TRUE(backendReady()) << log();
    ASSERT_TRUE(driver.Visible("PrivacyPopup")) << "a fresh install asks first";
    ASSERT_TRUE(driver.Press("PrivacyAcceptButton"));

    ASSERT_TRUE(signUpAnn()) << log();
    driver.Frames(1);
    EXPECT_EQ(driver.Text("PopupText").rfind("You need to verify your email address", 0), 0u);
    ASSERT_TRUE(driver.Press("PopupOkButton"));

    // Logging in before the link is opened is refused.
    ASSERT_TRUE(driver.Type("EmailInput", "ann@example.com"));
    ASSERT_TRUE(driver.Type("PasswordInput", "correct horse"));
    ASSERT_TRUE(driver.Press("LoginButton"));
    ASSERT_TRUE(driver.RunUntil([&] { return driver.Visible("Popup"); }, kStep)) << log();
    EXPECT_EQ(driver.Text("PopupText"), "Please verify your email address");
    ASSERT_TRUE(driver.Press("PopupOkButton"));
    ASSERT_TRUE(driver.RunUntil([] { return !GameHandlerScript::isSpinning(); }, kStep));

    const auto links = wiretest::verificationLinks(server.dataDir());
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(wiretest::openLink(links[0]), 200);

    ASSERT_TRUE(driver.Press("LoginButton"));
    ASSERT_TRUE(reaches("MainScene")) << log();
    EXPECT_EQ(context->player.account.displayName, "Ann Lee");
    expectRegisteredCode("ann@example.com");
    const std::string code = context->player.referralCode;

    expectSilentStart(code);
    EXPECT_EQ(context->player.account.email, "ann@example.com");
}

TEST_F(AccountsEndToEnd, TheServerPaysTheSpinAndAnEditedRecordChangesNothing) {
    AppRun& run = startApp();
    ASSERT_TRUE(backendReady()) << log();
    ASSERT_TRUE(driver.Press("PrivacyAcceptButton"));
    ASSERT_TRUE(signUpAnn()) << log();
    driver.Frames(1);
    ASSERT_TRUE(driver.Press("PopupOkButton"));
    const auto links = wiretest::verificationLinks(server.dataDir());
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(wiretest::openLink(links[0]), 200);
    ASSERT_TRUE(driver.Type("EmailInput", "ann@example.com"));
    ASSERT_TRUE(driver.Type("PasswordInput", "correct horse"));
    ASSERT_TRUE(driver.Press("LoginButton"));
    ASSERT_TRUE(reaches("MainScene")) << log();
    const std::string code = context->player.referralCode;

    // Spin until an ad plays (a load of the house network may not fill), watch it to the end.
    int coins = -1;
    for (int attempt = 0; attempt < 10 && coins < 0; ++attempt) {
        // The frontend ticks the house network each frame; here the wait does.
        ASSERT_TRUE(driver.RunUntil(
            [&] {
                run.ads.Tick();
                auto i = GameHandlerScript::Interstitial();
                auto r = GameHandlerScript::RewardedrAd();
                return (i && i->IsAdReady()) || (r && r->IsAdReady());
            },
            kStep));
        ASSERT_TRUE(driver.Tap("Wheel"));
        ASSERT_TRUE(
            driver.RunUntil([&] { return run.ads.Showing().has_value() || driver.Visible("Popup"); }, kStep));
        if (!run.ads.Showing()) {
            ASSERT_TRUE(driver.Press("PopupOkButton"));  // the ad it fell back to had not filled
            continue;
        }
        ASSERT_TRUE(driver.RunUntil(
            [&] {
                run.ads.Tick();
                return run.ads.Showing() && run.ads.Showing()->Closable;
            },
            kStep));
        ASSERT_TRUE(run.ads.Close());
        ASSERT_TRUE(driver.RunUntil([&] { return driver.Visible("Popup"); }, kStep)) << log();
        std::smatch won;
        const std::string text = driver.Text("PopupText");
        ASSERT_TRUE(std::regex_match(text, won, std::regex(R"(You won (\d+) coins)"))) << text << "\n"
                                                                                       << log();
        coins = std::stoi(won[1]);
        ASSERT_TRUE(driver.Press("PopupOkButton"));
    }
    ASSERT_GT(coins, 0);
    EXPECT_EQ(context->player.wallet.balance, coins);
    std::string ledger;
    ASSERT_EQ(server.admin({"ledger", "ann@example.com"}, &ledger), 0) << ledger;
    EXPECT_NE(ledger.find("wheel-win"), std::string::npos) << ledger;
    EXPECT_NE(ledger.find(std::to_string(coins)), std::string::npos) << ledger;

    // The player edits the record's coins and seals it again with the salt every player can read.
    auto salt = run.backend.DefaultDatabase().ReadOnce("HashValue");
    ASSERT_TRUE(driver.RunUntil([&] { return salt.IsDone(); }, kStep));
    ASSERT_TRUE(salt.IsCompleted()) << salt.Error();
    finishRun();
    const fs::path file = device.path() / "records" / "anndata.klmn";
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    auto record = app::models::UserData::Deserialize(bytes);
    ASSERT_EQ(record.Coins, coins);
    record.Coins = 1'000'000;
    record.SC = app::services::SaveService::SealOf(record, salt.Result().ValueText());
    const auto edited = record.Serialize();
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(edited.data()), static_cast<std::streamsize>(edited.size()));

    expectSilentStart(code);
    driver.Frames(1);
    EXPECT_EQ(driver.Text("BalanceText"), std::to_string(coins)) << "the server's balance";
    EXPECT_FALSE(context->player.flagged) << "a seal that matches: no tamper flag, and nothing to gain";
    ASSERT_EQ(server.admin({"ledger", "ann@example.com"}, &ledger), 0);
    EXPECT_EQ(ledger.find("1000000"), std::string::npos) << ledger;
}

TEST_F(AccountsEndToEnd, AccountPickerThenSilentlyBackIn) {
    AppRun& run = startApp();
    ASSERT_TRUE(backendReady()) << log();
    ASSERT_TRUE(driver.Press("PrivacyAcceptButton"));

    ASSERT_TRUE(driver.Press("GoogleSignInButton"));
    ASSERT_TRUE(driver.RunUntil([&] { return run.picker.CurrentOverlay().has_value(); }, kStep));
    run.picker.Activate("create");
    run.picker.SetField("name", "Gina Fox");
    run.picker.SetField("email", "gina@example.com");
    run.picker.SetField("password", "gina's secret");
    run.picker.Activate("submit");
    // The provider vouches for the address only once the link in its mail is opened.
    ASSERT_TRUE(driver.RunUntil([&] { return !run.picker.View().AwaitingVerification.empty(); }, kStep))
        << run.picker.View().Error << "\n"
        << log();
    EXPECT_NE(run.picker.View().Error.find("Open the link in the mail"), std::string::npos);
    const auto links = wiretest::mailedLinks(server.dataDir(), "/identity/verify");
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(wiretest::openLink(links[0]), 200);
    run.picker.Activate("account-1");
    ASSERT_TRUE(reaches("MainScene")) << run.picker.View().Error << "\n" << log();
    EXPECT_FALSE(run.picker.CurrentOverlay().has_value());
    EXPECT_EQ(context->player.account.email, "gina@example.com");
    EXPECT_EQ(context->player.account.displayName, "Gina Fox");
    expectRegisteredCode("gina@example.com");
    const std::string code = context->player.referralCode;

    expectSilentStart(code);
    EXPECT_EQ(context->player.account.provider, app::models::SignedInType::Google);
}

}  // namespace
