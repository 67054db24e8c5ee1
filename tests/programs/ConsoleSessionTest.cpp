// A whole session through the console, as a person plays it, against the embedded backend: sign up,
// open the verification link from the outbox, log in, spin (closing the ad), see the win and the new
// balance, and visit every screen.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "AppProcess.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using programs_test::AppProcess;

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The first verification link in the outbox, once a mail is there.
std::string WaitForLink(const fs::path& outbox) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
        if (fs::exists(outbox)) {
            for (const auto& entry : fs::directory_iterator(outbox)) {
                std::smatch m;
                const std::string mail = ReadFile(entry.path());
                if (std::regex_search(mail, m, std::regex(R"(http://127\.0\.0\.1:\d+/\S+)")))
                    return m.str();
            }
        }
        std::this_thread::sleep_for(50ms);
    }
    return {};
}

class ConsoleSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("console-session-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Ads that always load, quickly, and close after a second: the session does not depend on luck.
        std::ofstream(dir / "config.json")
            << R"({"adFillRate": 1.0, "adLoadSeconds": 0.2, "adMinimumViewSeconds": 1,
                  "supportContact": "help@console.example"})";
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(ConsoleSessionTest, SignUpVerifyLogInSpinAndVisitEveryScreen) {
    AppProcess app(dir / "data", {"--config", (dir / "config.json").string()});
    std::size_t at = app.WaitFor("== AuthenticationScene ==");
    ASSERT_NE(at, std::string::npos) << app.Output();

    app.Send("press PrivacyAcceptButton");
    app.Send("type FullNameInput Ann Lee");
    app.Send("type EmailInput ann@example.com");
    app.Send("type PasswordInput secret123");
    app.Send("press SignUpButton");
    at = app.WaitFor("== LoginScene ==", at);
    ASSERT_NE(at, std::string::npos) << app.Output();
    at = app.WaitFor("You need to verify your email address", at);
    ASSERT_NE(at, std::string::npos) << app.Output();

    const std::string link = WaitForLink(dir / "data" / "backend" / "outbox");
    ASSERT_FALSE(link.empty());
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(link, parts, std::regex(R"(http://127\.0\.0\.1:(\d+)(/.*))")));
    httplib::Client client("127.0.0.1", std::stoi(parts[1]));
    auto opened = client.Get(parts[2].str());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->status, 200);

    app.Send("press PopupOkButton");
    app.Send("type EmailInput ann@example.com");
    app.Send("type PasswordInput secret123");
    app.Send("press LoginButton");
    at = app.WaitFor("== MainScene ==", at);
    ASSERT_NE(at, std::string::npos) << app.Output();

    // Spin until an ad plays (the first tap may come before the ads have loaded).
    std::string coins;
    for (int attempt = 0; attempt < 10 && coins.empty(); ++attempt) {
        app.Send("tap Wheel");
        const std::size_t ad = app.WaitFor("You can close this ad now", at, 10s);
        if (ad == std::string::npos) {
            ASSERT_NE(app.WaitFor("Failed to load or complete an ad", at, 1s), std::string::npos)
                << app.Output();
            app.Send("press PopupOkButton");
            at = app.Output().size();
            continue;
        }
        app.Send("act close");
        app.Send("waitfor You won");
        at = app.WaitFor("You won ", ad, 20s);
        ASSERT_NE(at, std::string::npos) << app.Output();
        const std::string rest = app.Output().substr(at - 8);
        std::smatch won;
        if (std::regex_search(rest, won, std::regex(R"(You won (\d+) coins)")))
            coins = won[1];
    }
    ASSERT_FALSE(coins.empty()) << app.Output();
    EXPECT_GT(std::stoi(coins), 0);

    // After closing the popup the balance label shows the win.
    app.Send("press PopupOkButton");
    app.Send("show");
    at = app.WaitFor("== MainScene ==", at);
    ASSERT_NE(app.WaitFor("Balance: " + coins + " coins\n", at, 10s), std::string::npos)
        << app.Output().substr(at);

    const char* screens[][2] = {{"NavHighLowButton", "== HighLowScene =="},
                                {"NavPowerupButton", "== PowerupScene =="},
                                {"NavReferralButton", "== ReferrerScene =="},
                                {"NavWithdrawButton", "== WithdrawScene =="},
                                {"NavMainButton", "== MainScene =="}};
    for (const auto& screen : screens) {
        app.Send(std::string("press ") + screen[0]);
        at = app.WaitFor(screen[1], at);
        ASSERT_NE(at, std::string::npos) << "no " << screen[1] << "\n" << app.Output();
    }
    // The player's records, from the cashout screen, answered by the embedded backend: every draw
    // under the revealed seed checks out (however many the server made).
    const char* records[][2] = {{"NavWithdrawButton", "== WithdrawScene =="},
                                {"PayoutsButton", "Next cashout: now"},
                                // The embedded backend names the app's own support address.
                                {"NavWithdrawButton", "== WithdrawScene =="},
                                {"PayoutsButton", "Questions about a payout? Write to help@console.example"},
                                {"NavWithdrawButton", "== WithdrawScene =="},
                                {"HistoryButton", "== HistoryScene =="},
                                {"NavWithdrawButton", "== WithdrawScene =="},
                                {"OddsButton", "Huge: 85-100 coins"},
                                {"CheckDrawsButton", "Client seed: "},
                                {"NewSeedButton", "The old seed is revealed"},
                                {"VerifyButton", "draws matched under 1 revealed seeds\n"}};
    for (const auto& step : records) {
        app.Send(std::string("press ") + step[0]);
        app.Send("show");
        at = app.WaitFor(step[1], at, 20s);
        ASSERT_NE(at, std::string::npos) << "no " << step[1] << "\n" << app.Output();
    }
    // "quit" ends the app at once, with its input still open as on a terminal.
    app.Send("quit");
    EXPECT_EQ(app.WaitForExit(10s), 0) << app.Output();
    // The record of the spin is on disk, sealed.
    EXPECT_TRUE(fs::exists(dir / "data" / "records" / "anndata.klmn"));
}

}  // namespace
