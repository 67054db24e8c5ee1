// The player's data from the account place: the export written as one JSON file, and the deletion
// after a warning that names the unspent balance, the open payouts and the retention period.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/AccountsFixture.h"

using app::shell::GameHandlerScript;
using app::shell::PopupHandlerScript;

namespace {

using nlohmann::json;

// The fixture logs a verified user in through the login screen, with scripted replies standing in
// for the server's functions, so each test starts on MainScene with an account that has something
// to export and delete. The tests then press the real buttons and read the results from the
// popups, the storage, the key store and the list of recorded function calls. The figures in the
// scripted replies reappear in the expected texts, so the two must change together.
class AccountDataTest : public AccountsTest {
  protected:
    void SetUp() override {
        AccountsTest::SetUp();
        backend.auth.AddAccount("ann@example.com", "secret1", "Ann Lee", true);
        // Answers every function call at once; a name not listed here gets an empty reply.
        backend.functions.SetHandler([](const std::string& name, const platform::FunctionData&) {
            platform::FunctionData reply;
            if (name == "exportData") {
                // Profile and ledger travel as JSON text inside strings, the balance as a number.
                // The export test reads into them as an object and an array, so it fails if the
                // text is written as a quoted string.
                reply["profile"] = std::string(R"({"email":"ann@example.com"})");
                reply["ledger"] = std::string(R"([{"id":1,"amount":38}])");
                reply["balance"] = int64_t{38};
            } else if (name == "deletionNotice") {
                // 3650 days is what the warning must show as 10 years (3650 / 365).
                reply = {{"balance", int64_t{1234}},
                         {"retentionDays", int64_t{3650}},
                         {"openPayouts", int64_t{1}}};
            } else if (name == "deleteAccount") {
                reply = {{"deleted", true}};
            }
            return base::Task<platform::FunctionData>::FromResult(reply);
        });
        OpenLogin();
        LogIn("ann@example.com", "secret1");
        EXPECT_TRUE(ReachesScene("MainScene"));
        // The deletion test needs the login's records in storage before it can show that they go.
        EXPECT_TRUE(context.saves.WaitForPendingSaves(std::chrono::seconds(5)));
    }

    // Counts from the start of the test, login included, because the call list is not cleared in
    // between.
    int callsOf(const std::string& name) {
        int n = 0;
        for (const auto& [called, data] : backend.functions.Calls())
            n += called == name;
        return n;
    }
};

TEST_F(AccountDataTest, AConfirmationAfterTheDeletionOnesSaysOkAgain) {
    ASSERT_TRUE(driver.Press("AccountButton"));
    ASSERT_TRUE(driver.Press("DeleteAccountButton"));
    ASSERT_TRUE(driver.RunUntil([&] { return driver.Visible("PopupWithCancel"); }));
    // Cancelling leaves behind a popup that was given its own button label and warning look; the
    // next one, opened without either, must not inherit them.
    ASSERT_TRUE(driver.Press("PopupWithCancelCancelButton"));
    GameHandlerScript::Popup()->ShowPopupWithCancel(
        "Sure?", [] {}, PopupHandlerScript::PopupType::Success, 30);
    EXPECT_EQ(driver.Label("PopupWithCancelOkButton"), "OK");
    EXPECT_FALSE(driver.scene().FindNode("PopupWithCancelOkButton")->GetComponent<engine::Button>()->warning);
}

TEST_F(AccountDataTest, TheExportIsOneJsonFileWithTheServersMembers) {
    ASSERT_TRUE(driver.Press("AccountButton"));
    ASSERT_TRUE(driver.Press("ExportDataButton"));
    ASSERT_TRUE(driver.RunUntil([&] { return PopupShown(); }));
    const std::string shown = PopupText();
    const std::string prefix = "Your data was saved to ";
    // rfind from position 0 matches only at the start, so the rest of the text is the path used
    // below.
    ASSERT_EQ(shown.rfind(prefix, 0), 0u) << shown;
    EXPECT_EQ(driver.engine().lastCopied(), shown.substr(prefix.size())) << "the path, ready to paste";
    const auto bytes = storage.Get(shown.substr(prefix.size()));
    ASSERT_TRUE(bytes.has_value()) << shown;
    const json file = json::parse(std::string(bytes->begin(), bytes->end()));
    EXPECT_EQ(file["profile"]["email"], "ann@example.com");
    EXPECT_EQ(file["ledger"][0]["amount"], 38);
    EXPECT_EQ(file["balance"], 38);
}

TEST_F(AccountDataTest, DeletionWarnsFirstAndOnlyAConfirmationDeletes) {
    ASSERT_TRUE(driver.Press("AccountButton"));
    ASSERT_TRUE(driver.Press("DeleteAccountButton"));
    ASSERT_TRUE(driver.RunUntil([&] { return driver.Visible("PopupWithCancel"); }));
    const std::string warning = driver.Text("PopupWithCancelText");
    // Each part is searched for separately, so the wording between them may change.
    for (const char* part :
         {"1234 unspent coins", "cash them out first", "1 payouts not yet paid", "stay for 10 years"})
        EXPECT_NE(warning.find(part), std::string::npos) << part << " in: " << warning;
    EXPECT_EQ(driver.Label("PopupWithCancelOkButton"), "Delete account") << "the button names the step";
    EXPECT_TRUE(driver.scene().FindNode("PopupWithCancelOkButton")->GetComponent<engine::Button>()->warning);
    ASSERT_TRUE(driver.Press("PopupWithCancelCancelButton"));
    // A few frames give a wrongly started deletion time to show up in the count.
    driver.Frames(3);
    EXPECT_EQ(callsOf("deleteAccount"), 0);
    EXPECT_EQ(Scene(), "MainScene");

    const std::string record = "/data/rewards/anndata.klmn";
    // Without these three checks, the absence checks at the end would also pass for records that
    // never existed.
    ASSERT_TRUE(storage.Get(record).has_value());
    ASSERT_TRUE(storage.Get("/data/rewards/signin.klmn").has_value());
    ASSERT_TRUE(keyStore.HasKey("signin-password"));
    ASSERT_TRUE(driver.Press("AccountButton"));
    ASSERT_TRUE(driver.Press("DeleteAccountButton"));
    ASSERT_TRUE(driver.RunUntil([&] { return driver.Visible("PopupWithCancel"); }));
    ASSERT_TRUE(driver.Press("PopupWithCancelOkButton"));
    ASSERT_TRUE(ReachesScene("AuthenticationScene"));
    ASSERT_EQ(callsOf("deleteAccount"), 1);
    // The sign-up screen says it is done (once the player has answered its privacy question: this
    // device starts afresh).
    driver.Frames(2);
    if (driver.Visible("PrivacyPopup")) {
        ASSERT_TRUE(driver.Press("PrivacyAcceptButton"));
    }
    ASSERT_TRUE(driver.RunUntil([&] { return PopupShown(); }));
    EXPECT_EQ(PopupText().rfind("Your account is deleted", 0), 0u) << PopupText();
    // Exactly one call matches, as asserted above, so the expectation runs once; at() throws if
    // the confirmation is missing.
    for (const auto& [called, data] : backend.functions.Calls()) {
        if (called == "deleteAccount") {
            EXPECT_EQ(data.at("confirm"), platform::FunctionValue(true));
        }
    }
    // This device keeps nothing of the account: no record, no sign-in record, no password key.
    EXPECT_FALSE(storage.Get(record).has_value());
    EXPECT_FALSE(storage.Get("/data/rewards/signin.klmn").has_value());
    EXPECT_FALSE(keyStore.HasKey("signin-password"));
    // Clearing the memory first means that any sign-in data found afterwards must have come from
    // storage.
    player = {};  // a new run of the app starts from a fresh state
    context.saves.LoadSignInData();
    EXPECT_FALSE(player.account.silentSignIn);
    EXPECT_EQ(player.account.password, "");
}

}  // namespace
