// The player's notices: what happened to their coins while they looked elsewhere (a payout granted,
// a friend's share received, a powerup ending within 5 minutes), kept for the run in a small list
// behind the top bar's badge, which shows how many are unread. Main thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "engine/Component.h"
#include "engine/Widgets.h"

namespace Assets::Scripts {

class Notices {
  public:
    static constexpr std::size_t kKept = 5;

    // Newest first; only the latest kKept stay.
    static void Add(std::string text);
    static const std::vector<std::string>& All();
    static std::size_t Unread();
    static void MarkRead();
    static void ResetForTests();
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

}  // namespace Assets::Scripts
