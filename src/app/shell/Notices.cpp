#include "app/shell/Notices.h"

#include <fmt/format.h>

#include "app/shell/GameHandlerScript.h"
#include "engine/Node.h"

namespace Assets::Scripts {

namespace {

std::vector<std::string> notices;
std::size_t unread = 0;

}  // namespace

void Notices::Add(std::string text) {
    notices.insert(notices.begin(), std::move(text));
    if (notices.size() > kKept)
        notices.resize(kKept);
    unread = std::min(unread + 1, notices.size());
}

const std::vector<std::string>& Notices::All() {
    return notices;
}

std::size_t Notices::Unread() {
    return unread;
}

void Notices::MarkRead() {
    unread = 0;
}

void Notices::ResetForTests() {
    notices.clear();
    unread = 0;
}

std::string NoticesPanel::BadgeLabel(std::size_t count) {
    return count == 0 ? std::string("\u2709") : fmt::format("\u2709 {0}", count);
}

void NoticesPanel::OnFrame() {
    if (badge)
        badge->label = BadgeLabel(Notices::Unread());
    if (!panel || !panel->attached() || !panel->node().activeSelf())
        return;
    const auto& all = Notices::All();
    for (std::size_t i = 0; i < lines.size(); ++i)
        lines[i]->text = i < all.size() ? all[i] : std::string();
    if (emptyText)
        emptyText->text = all.empty() ? "Nothing new yet. Payouts, friends' shares and powerups that end soon show here."
                                      : std::string();
}

void NoticesPanel::Open() {
    if (!panel || !panel->attached())
        return;
    panel->node().SetActive(true);
    GameHandlerScript::PopupOpen = true;
    OnFrame();
    Notices::MarkRead();
}

void NoticesPanel::Close() {
    if (panel && panel->attached() && panel->node().activeSelf()) {
        panel->node().SetActive(false);
        GameHandlerScript::PopupOpen = false;
    }
}

}  // namespace Assets::Scripts
