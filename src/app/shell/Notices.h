// The player's notices: what happened to their coins while they looked elsewhere (a payout granted,
// a friend's share received, a powerup ending within 5 minutes), kept for the run in a small list
// behind the top bar's badge, which shows how many are unread. The app's context holds them; main
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/DateTime.h"
#include "engine/Component.h"
#include "engine/Widgets.h"
#include "platform/Backend.h"

namespace app {
class AppContext;
}

namespace app::shell {

class Notices {
  public:
    static constexpr std::size_t kKept = 5;

    // Newest first; only the latest kKept stay.
    void Add(std::string text);
    const std::vector<std::string>& All() const;
    std::size_t Unread() const;
    void MarkRead();

    // What changed in the player's books that this app did not do (an operator's correction, a
    // friend's share, a payout paid or rejected): the server names it in a `wallet` or `payouts`
    // reply after two marks the app keeps per account in kMarksFile, so each change is told once,
    // across restarts. Main thread.
    static constexpr const char* kMarksFile = "notices.json";
    static constexpr double kCheckSeconds = 60;
    // The marks to send with a `wallet` or `payouts` call (null before the first reply: the server
    // then only names where the books stand).
    platform::FunctionData Marks(const app::AppContext& app);
    // Tells what a reply's "news" holds beyond the kept marks, and keeps its marks and its support
    // address. Nothing for a reply without marks.
    void TakeNews(app::AppContext& app, const nlohmann::json& reply);
    // Asks the server now (one call at a time: asked again while one runs, once more after it).
    void Check(app::AppContext& app);
    // A signed-in game screen's frame: asks every kCheckSeconds.
    void OnSignedInFrame(app::AppContext& app);
    // This app's referral collection paid `coins` through the ledger entries `entries`: announced
    // now, and skipped when the news names those entries (another device's collection is told
    // through the news).
    void SharesCollected(app::AppContext& app, int64_t coins, const std::vector<int64_t>& entries);

    // The newest ledger entry and payout event the server has named to this app, per account, and
    // the entries above them this app told already (the shares its own collections booked).
    struct SeenMarks {
        bool known = false;  // no marks before the server's first answer
        int64_t entry = 0;
        int64_t event = 0;
        std::vector<int64_t> told;
    };

  private:
    std::map<std::string, SeenMarks>& allMarks();  // loaded on first use
    void saveMarks();
    void keepMarks(const std::string& uid, SeenMarks m);

    std::vector<std::string> _notices;
    std::size_t _unread = 0;
    std::optional<std::map<std::string, SeenMarks>> _marks;
    std::vector<std::string> _accountOrder;  // oldest use first
    bool _checking = false;
    bool _checkAgain = false;
    std::optional<base::DateTime> _lastCheck;
};

// The badge and its list: the badge shows the unread count; pressing it opens the list and marks
// everything read.
class NoticesPanel : public engine::Component {
  public:
    std::shared_ptr<engine::Button> badge;
    std::shared_ptr<engine::Panel> panel;
    std::vector<std::shared_ptr<engine::Text>> lines;
    std::shared_ptr<engine::Text> emptyText;

    void OnFrame() override;
    bool takesTaps() const override { return false; }
    void Open();
    void Close();
    // The badge's label for a number of unread notices.
    static std::string BadgeLabel(std::size_t unread);
};

}  // namespace app::shell
