// Screens that platform services draw over the app (the house ad, the survey panel, the account
// picker), described so that any frontend can show them and send the player's input back.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct OverlayField {
    std::string Id;
    std::string Label;
    std::string Value;
    bool Secret = false;  // drawn masked
};

struct OverlayAction {
    // Where a frontend puts the action: choices in the list, the others at fixed places (Enter presses
    // the primary one, Escape the closing one).
    enum class Role { Choice, Primary, Back, Close };

    std::string Id;
    std::string Label;
    bool Enabled = true;
    Role Kind = Role::Choice;
};

enum class OverlayKind {
    Panel,  // a page of the service: title, text, fields and actions
    Ad,     // a full-screen ad: the first line is its caption, the later ones say in words what
            // SecondsToClose says (a frontend that shows the countdown may leave them out)
};

struct OverlayView {
    std::string Title;
    std::string PictureId;           // empty when none
    std::vector<std::string> Lines;  // body text, one entry a line
    std::vector<OverlayField> Fields;
    std::vector<OverlayAction> Actions;
    OverlayKind Kind = OverlayKind::Panel;
    int SecondsToClose = 0;  // an ad: whole seconds until it can be closed, 0 once it can
};

class OverlaySource {
  public:
    virtual ~OverlaySource() = default;
    // What the service shows now, if anything. Main thread.
    virtual std::optional<OverlayView> CurrentOverlay() = 0;
    virtual void SetField(const std::string& fieldId, const std::string& value) = 0;
    virtual void Activate(const std::string& actionId) = 0;
};

}  // namespace platform
