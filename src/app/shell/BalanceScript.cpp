/*
 * Finds the text component on its own node at creation, then rewrites it from the wallet balance
 * on each frame.
 */
#include "app/shell/BalanceScript.h"

#include <fmt/core.h>

#include "app/AppContext.h"
#include "base/Text.h"
#include "engine/Node.h"

namespace app::shell {

void BalanceScript::OnCreate() {
    balanceText = node().GetComponent<engine::Text>();
}

void BalanceScript::OnFrame() {
    if (balanceText != nullptr)
        balanceText->text = base::groupedThousands(context<app::AppContext>().player.wallet.balance);
}

}  // namespace app::shell
