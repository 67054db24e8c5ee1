// The player's records screens against scripted server replies: the payouts with their states and
// the bar of the balance against the minimum, the history's pages, and the draws recomputed in the
// app (an altered one is counted as a mismatch).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/ReferralsFixture.h"
#include "rules/Fair.h"

namespace {

using nlohmann::json;

// Replaces the backend's functions with a handler that answers by function name. The replies are
// complete when they are returned, yet the tests still run frames until the screen has taken them
// in.
class RecordsScreensTest : public BackendScreenTest {
  protected:
    void SetUp() override {
        BackendScreenTest::SetUp();
        BackendReady();
        // The handler captures the fixture and reads its fields at each call, so a test can change
        // `altered` between two openings of a screen.
        backend.functions.SetHandler([this](const std::string& name, const platform::FunctionData& data) {
            return base::Task<platform::FunctionData>::FromResult(answer(name, data));
        });
    }

    // Lists travel as JSON text inside the reply, hence the dump() calls, while single values are
    // stored directly. A name that is not handled gets an empty reply.
    platform::FunctionData answer(const std::string& name, const platform::FunctionData& data) {
        if (name == "payouts")
            return {{"balance", int64_t{2500}},
                    {"minimum", int64_t{10000}},
                    {"nextCashoutAt", int64_t{0}},
                    {"payouts", json::array({{{"id", 2},
                                              {"coins", 12000},
                                              {"amountEur", "1.20"},
                                              {"state", "in-review"},
                                              {"requestedAt", 1766500000000},
                                              {"reasonText", "In review. Contact help@rewards.example."}},
                                             {{"id", 1},
                                              {"coins", 10000},
                                              {"amountEur", "1.00"},
                                              {"state", "paid"},
                                              {"requestedAt", 1766400000000},
                                              {"reference", "TX-1"}}})
                                    .dump()}};
        if (name == "history") {
            // 20 entries with ids 1..20, newest first, pages by "before".
            const auto before = data.count("before") ? std::get<int64_t>(data.at("before")) : int64_t{21};
            const auto limit = std::get<int64_t>(data.at("limit"));
            json entries = json::array();
            // Ids run downwards from just below `before` until the limit is reached or id 1 has
            // been added.
            for (int64_t id = before - 1; id >= 1 && static_cast<int64_t>(entries.size()) < limit; --id)
                entries.push_back({{"id", id},
                                   {"what", "Wheel spin"},
                                   {"amount", id},
                                   {"multiplier", 1.0},
                                   {"balanceAfter", id * 10},
                                   {"at", 1766400000000}});
            // Needs at least one entry. Following "next" keeps to that, since it is never 1: the
            // smallest value it can hold is 2, and that still leaves id 1 to return.
            const int64_t last = entries.back()["id"];
            platform::FunctionData reply{{"entries", entries.dump()}};
            // The last id becomes the "before" of the next page, and that id itself is not
            // repeated. An empty value marks the end once id 1 has been sent.
            reply["next"] =
                last > 1 ? platform::FunctionValue(last) : platform::FunctionValue(std::monostate{});
            return reply;
        }
        // The announced hash belongs to a seed other than the revealed one. The revealed entry
        // carries both seed and hash, made from the same `seed` that the draws below use.
        if (name == "fairness")
            return {{"seedHash", rules::fair::seedHash("next-seed")},
                    {"clientSeed", "mine"},
                    {"revealed", json::array({{{"id", 7},
                                               {"serverSeed", seed},
                                               {"clientSeed", "mine"},
                                               {"seedHash", rules::fair::seedHash(seed)}}})
                                     .dump()}};
        // Even numbers are wheel draws and odd ones high-low, so both games are recomputed. The
        // results come from the real rule function and match unless one is changed on purpose.
        if (name == "draws") {
            json draws = json::array();
            for (int n = 0; n < 5; ++n) {
                const auto game = n % 2 ? rules::fair::Game::HighLow : rules::fair::Game::Wheel;
                int result = rules::fair::draw(game, seed, "mine", n);
                // Adding one is enough to make the draw differ from what the seed gives.
                if (n == altered)
                    ++result;
                draws.push_back({{"number", n}, {"game", rules::fair::gameName(game)}, {"result", result}});
            }
            return {{"draws", draws.dump()}, {"next", std::monostate{}}};
        }
        return {};
    }

    const std::string seed = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    // Number of the draw to falsify, from 0 to 4. At -1 no draw matches it and all five stay true.
    int altered = -1;
};

TEST_F(RecordsScreensTest, PayoutsShowStatesReasonsAndTheBalanceAgainstTheMinimum) {
    Open("PayoutsScene");
    // The status line appears only with the reply, so waiting for it keeps the checks below from
    // reading an unfilled screen.
    ASSERT_TRUE(driver.RunUntil([&] { return driver.Text("PayoutsStatus") == "2 payouts, newest first"; }));
    EXPECT_EQ(driver.Text("MinimumProgress"), "2500 of 10000 coins needed");
    EXPECT_EQ(driver.Text("NextCashout"), "Next cashout: now");
    EXPECT_EQ(driver.Text("Payout0Summary"), "12000 coins EUR 1.20 - in review");
    // The detail line depends on the state: a payout in review shows the server's reason text, a
    // paid one its reference.
    EXPECT_EQ(driver.Text("Payout0Detail"), "In review. Contact help@rewards.example.");
    EXPECT_EQ(driver.Text("Payout1Summary"), "10000 coins EUR 1.00 - paid");
    EXPECT_EQ(driver.Text("Payout1Detail"), "Paid, reference TX-1");
    // 2500 / 10000 of the full width.
    EXPECT_FLOAT_EQ(driver.scene().FindNode("MinimumBarFill")->rect.width, 150.0f);  // a quarter of 600
}

// The expected entries imply pages of eight: ids 20 to 13, then 12 to 5, then 4 to 1. The third
// page is therefore only half full, and its fifth row has to be empty instead of keeping text from
// the page before.
TEST_F(RecordsScreensTest, HistoryPagesOlderAndBackToNewer) {
    Open("HistoryScene");
    ASSERT_TRUE(driver.RunUntil([&] { return driver.Text("HistoryStatus") == "Page 1"; }));
    EXPECT_EQ(driver.Text("Entry0What"), "Wheel spin +20");
    ASSERT_TRUE(driver.Press("OlderButton"));
    ASSERT_TRUE(driver.RunUntil([&] { return driver.Text("HistoryStatus") == "Page 2"; }));
    EXPECT_EQ(driver.Text("Entry0What"), "Wheel spin +12");
    ASSERT_TRUE(driver.Press("OlderButton"));
    ASSERT_TRUE(driver.RunUntil([&] { return driver.Text("HistoryStatus") == "Page 3"; }));
    EXPECT_EQ(driver.Text("Entry3What"), "Wheel spin +1");
    EXPECT_EQ(driver.Text("Entry4What"), "");
    // The button can still be pressed here, but the reply had no next page. A few frames run so
    // that a wrong page change would have time to show.
    ASSERT_TRUE(driver.Press("OlderButton"));  // the last page: nothing older
    driver.Frames(3);
    EXPECT_EQ(driver.Text("HistoryStatus"), "Page 3");
    ASSERT_TRUE(driver.Press("NewerButton"));
    ASSERT_TRUE(driver.RunUntil([&] { return driver.Text("HistoryStatus") == "Page 2"; }));
    // Going back shows the same entries as before, starting at id 12, not the page next to some
    // other position.
    EXPECT_EQ(driver.Text("Entry0What"), "Wheel spin +12");
}

TEST_F(RecordsScreensTest, PastDrawsAreRecomputedHereAndAnAlteredOneIsCounted) {
    for (int alter : {-1, 3}) {
        // Set before the scene opens, so the draws served in this round already follow it. Draw 3
        // is a high-low draw.
        altered = alter;
        Open("DrawsScene");
        // The seed hash comes with the fairness reply, so verification is pressed only once that
        // reply has been shown.
        ASSERT_TRUE(driver.RunUntil([&] { return !driver.Text("SeedHash").empty(); }));
        ASSERT_TRUE(driver.Press("VerifyButton"));
        // The total stays at 5 in both rounds: an altered draw is still counted as checked and
        // only the number of matches drops.
        const std::string expected = alter < 0 ? "5 of 5 draws matched under 1 revealed seeds"
                                               : "4 of 5 draws matched under 1 revealed seeds";
        EXPECT_TRUE(driver.RunUntil([&] { return driver.Text("VerifyResult") == expected; }))
            << driver.Text("VerifyResult");
    }
}

}  // namespace
