/*
 * Finds the text on its own node at creation, then rewrites it from PlayerInfo's balance on every
 * frame.
 */
#include "app/shell/BalanceScript.h"

#include <fmt/core.h>

#include "app/models/PlayerInfo.h"
#include "engine/Node.h"

namespace Assets::Scripts {

void BalanceScript::OnCreate() {
    balanceText = node().GetComponent<engine::Text>();
}

void BalanceScript::OnFrame() {
    if (balanceText != nullptr)
        balanceText->text = fmt::format("{0}", Assets::Models::PlayerInfo::Balance.get());
}

}  // namespace Assets::Scripts
