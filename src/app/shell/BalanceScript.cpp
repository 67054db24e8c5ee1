#include "app/shell/BalanceScript.h"

#include <fmt/core.h>

#include "app/models/PlayerInfo.h"
#include "base/Text.h"
#include "engine/Node.h"

namespace Assets::Scripts {

void BalanceScript::OnCreate() {
    balanceText = node().GetComponent<engine::Text>();
}

void BalanceScript::OnFrame() {
    if (balanceText != nullptr)
        balanceText->text = base::groupedThousands(Assets::Models::PlayerInfo::Balance.get());
}

}  // namespace Assets::Scripts
