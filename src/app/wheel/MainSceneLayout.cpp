// "MainScene": the wheel of fortune under a pointer, inside the shared shell.
#include "app/wheel/MainSceneLayout.h"
#include "app/shell/ShellLayout.h"
#include "app/shell/Spin.h"
#include "app/wheel/WheelScript.h"
#include "app/wheel/WheelSectors.h"

using app::shell::Spin;

namespace app::wheel {

void BuildMainScene(engine::Scene& scene) {
    app::shell::ShellOptions options;
    options.infoMessage = 1;  // cashout rules: what the coins are for
    options.backgroundPicture = "background/main";
    const app::shell::ShellParts shell = app::shell::AddShell(scene, options);
    engine::Node& content = *shell.content;

    app::shell::AddLabel(content, "Title", {60, 150, 530, 70}, "Spin the wheel!", 48);

    // A coin turning slowly in depth beside the title.
    auto coin = app::shell::AddImage(content, "TitleCoin", {600, 160, 60, 60}, "ui/coin");
    coin->node().AddComponent<Spin>();

    engine::Node& wheel = content.AddChild("Wheel", {60, 320, 600, 600});
    auto disc = wheel.AddComponent<engine::SectorDisc>();
    disc->sectors = WheelDiscSectors();
    disc->pointerDegrees = kWheelPointerDegrees;
    wheel.AddComponent<WheelScript>();

    auto hint = app::shell::AddLabel(content, "SpinHint", {60, 960, 600, 80},
                                     "Tap the wheel to spin: each spin plays an ad", 26);
    // A device's first visit: the cards that say how it goes, where the hint is (they say it too).
    app::shell::AddIntroCards(content, hint->node());
}

}  // namespace app::wheel
