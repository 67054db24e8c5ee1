// "PowerupScene": the status line of the active multiplier and the three multipliers for sale.
#include "app/powerups/PowerupSceneLayout.h"
#include "app/powerups/PowerupHandlerScript.h"
#include "app/shell/ShellLayout.h"
#include "app/shell/Spin.h"

using app::shell::Spin;

namespace app::powerups {

// The handler is attached before the widgets, because the labels are stored in its fields and the
// buy buttons are bound to it.
void BuildPowerupScene(engine::Scene& scene) {
    app::shell::ShellOptions options;
    options.infoMessage = 3;  // powerup rules
    options.backgroundPicture = "background/powerups";
    const app::shell::ShellParts shell = app::shell::AddShell(scene, options);
    engine::Node& content = *shell.content;

    auto handler = content.AddChild("PowerupHandler").AddComponent<PowerupHandlerScript>();

    app::shell::AddLabel(content, "Title", {60, 150, 600, 70}, "Powerups", 48);
    auto star = app::shell::AddImage(content, "PowerupStar", {300, 230, 120, 120}, "powerup/star");
    star->node().AddComponent<Spin>();
    handler->bonusCoinText = app::shell::AddLabel(content, "BonusCoinText", {60, 370, 600, 90}, "", 28);

    // `costText` is a pointer to a member of the handler: it lets one loop put each new price
    // label into the right field. The labels start empty and get their text in the handler's
    // OnCreate.
    struct Offer {
        const char* id;
        const char* caption;
        float k;
        std::shared_ptr<engine::Text> PowerupHandlerScript::*costText;
    };
    // `k` is the value the handler passes to the price lookup and on to the server; `caption` is
    // only shown, so the two must be kept in step by hand.
    const Offer offers[] = {
        {"Multiplier11", "x1.1", 1.1f, &PowerupHandlerScript::multiplier11CostText},
        {"Multiplier15", "x1.5", 1.5f, &PowerupHandlerScript::multiplier15CostText},
        {"Multiplier20", "x2", 2.0f, &PowerupHandlerScript::multiplier20CostText},
    };
    float y = 490;
    for (const Offer& offer : offers) {
        const std::string id = offer.id;
        engine::Node& card =
            app::shell::AddPanel(content, id + "Card", {60, y, 600, 200}, {255, 255, 255, 40});
        app::shell::AddLabel(card, id + "Caption", {90, y + 30, 180, 140}, offer.caption, 56);
        (*handler).*offer.costText =
            app::shell::AddLabel(card, id + "CostText", {280, y + 30, 200, 60}, "", 30);
        // `k` is copied into the callback, since the offers array is gone by the time a button is
        // tapped.
        app::shell::AddButton(card, "Buy" + id + "Button", {490, y + 55, 150, 90}, "Buy",
                              app::shell::Bind(handler, [k = offer.k](PowerupHandlerScript& p) {
                                  p.ConfirmPowerupPurchase(k);
                              }));
        // Cards are 200 high with a gap of 20, so they start at 490, 710 and 930.
        y += 220;
    }
}

}  // namespace app::powerups
