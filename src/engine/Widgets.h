// The widgets: labels, text inputs, buttons, sliders, pictures and panels. All are components.
#pragma once

#include <functional>
#include <string>

#include "engine/Component.h"
#include "engine/Event.h"
#include "engine/Geometry.h"

namespace engine {

enum class TextAlignment { Left, Center, Right };

class Text : public Component {
  public:
    std::string text;
    // Shown instead of `text` where the text would not fit its rectangle (a small window draws text
    // larger than the canvas asks for); empty: none.
    std::string shortText;
    int fontSize = 30;
    Color color;
    TextAlignment alignment = TextAlignment::Center;

    bool takesTaps() const override { return false; }
};

class InputField : public Component {
  public:
    std::string text;
    std::string placeholder;
    bool password = false;  // frontends mask the text, one mark per character
    bool interactable = true;
    bool readOnly = false;    // the player can focus, select and copy the text but not change it
    bool digitsOnly = false;  // typed and pasted text keeps only its digits 0-9
    // Called by Engine::Type after the text changed.
    std::function<void(const std::string&)> onValueChanged;

    bool takesTaps() const override { return interactable; }
};

class Button : public Component {
  public:
    std::string label;
    // Shown instead of `label` where the label would not fit on one line without breaking a word (a
    // small window draws text larger than the canvas asks for).
    std::string shortLabel;
    bool interactable = true;
    // Keyboard roles within the button's layer (the screen, or the popup on top): Enter presses the
    // default button, Escape the cancelling one.
    bool isDefault = false;
    bool isCancel = false;
    bool selected = false;  // drawn as the current choice (the tab of the screen shown)
    bool warning = false;   // drawn in a warning colour: a step that cannot be undone
    Event onClick;

    void OnTap() override;  // invokes onClick when interactable
    bool takesTaps() const override { return interactable; }
};

class Slider : public Component {
  public:
    float minValue = 0, maxValue = 1;
    bool wholeNumbers = false;
    bool interactable = true;
    // Called by SetValue when the value changed.
    std::function<void(float)> onValueChanged;

    // The value, always within [minValue, maxValue] (rounded when wholeNumbers), also after the
    // bounds were changed.
    float value() const;
    // Main thread. Clamps, rounds when wholeNumbers; NaN is ignored.
    void SetValue(float value);

    bool takesTaps() const override { return interactable; }

  private:
    float normalized(float v) const;
    float _value = 0;
};

// A picture, shown or hidden with its node.
class Image : public Component {
  public:
    std::string pictureId;
    Color tint;
    bool passesOver = false;  // a moment's picture that may cross texts on its way (a flying coin)

    bool takesTaps() const override { return false; }
};

// A filled rectangle (background, popup body). A blocking panel stops taps from reaching what lies
// below it, as popup backgrounds need.
class Panel : public Component {
  public:
    Color color;
    bool blocksInput = false;
    // A popup among sibling popups: while a later stacked sibling shows, this one is neither drawn nor
    // tapped (only the popup on top shows, not the edges of the one below it).
    bool stacked = false;
    // Drawn over what lies below it without blocking it (a moment over the screen): frontends check
    // its texts apart from the ones it covers.
    bool ownLayer = false;

    bool takesTaps() const override { return false; }
};

// True when a later active sibling that is a stacked panel covers this stacked panel.
bool CoveredByLaterPopup(const Node& node);

}  // namespace engine
