// The services' overlays (the house ad, the survey wall, the account picker) drawn as screens of the
// app: the app's fonts and colours on the same scaled canvas, text wrapped inside its panel, a list
// that scrolls under a fixed bar of buttons, and the ad's countdown and close in its corner.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/TextEditing.h"
#include "frontends/desktop/Painter.h"
#include "frontends/desktop/SceneRenderer.h"
#include "platform/Overlay.h"

namespace frontends {

class OverlayScreen {
  public:
    struct Item {
        bool field = false;
        std::string id;
        engine::Rect rect;  // canvas, before scrolling
        bool scrolls = false;
        bool enabled = true;
        platform::OverlayAction::Role role = platform::OverlayAction::Role::Choice;
    };

    // Draws `view`; `edit` is the focused field's editing state (null when no field is focused).
    void Draw(Painter& painter, const CanvasTransform& t, const platform::OverlayView& view, bool ring,
              const engine::TextEdit* edit, bool caretOn);

    // The item under a canvas point (after the last Draw), if any.
    const Item* ItemAt(float x, float y) const;
    // The focusable items of the last Draw in reading order, and the focused one.
    std::vector<const Item*> FocusOrder() const;
    const Item* Focused() const;
    void Focus(const Item* item);
    void FocusNext(bool backwards);
    // The action Enter (primary) or Escape (close) presses; null when none is enabled.
    const Item* WithRole(platform::OverlayAction::Role role) const;
    // Scrolls the list by canvas units (positive: further down the list).
    void Scroll(float dy);
    // A new page of the service starts at the top with nothing focused.
    void Reset();

  private:
    void drawAd(const platform::OverlayView& view, bool ring);
    void drawPanel(const platform::OverlayView& view, bool ring, const engine::TextEdit* edit, bool caretOn);
    Box screen(const engine::Rect& r, bool scrolls) const;
    void keepFocusedInView();

    Painter* _p = nullptr;
    CanvasTransform _t;
    std::vector<Item> _items;
    std::string _focusedId;
    std::string _page;  // title + kind: a change starts a new page
    float _scroll = 0;
    float _maxScroll = 0;
    bool _scrollToFocus = false;
};

}  // namespace frontends
