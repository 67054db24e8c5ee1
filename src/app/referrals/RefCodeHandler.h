// The referral screen's controller: shows the player's own code and takes the code of the player who
// invited them. The server registers an accepted code, pays the referred bonus at once and sets up
// the referrer's one-time bonus, which travels with the next hand-over of the referral share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "engine/Component.h"
#include "engine/Widgets.h"

namespace app::referrals {

class RefCodeHandler : public engine::Component, public std::enable_shared_from_this<RefCodeHandler> {
  public:
    std::shared_ptr<engine::InputField> codeInputField;
    std::shared_ptr<engine::Text> code;

    void OnCreate() override;
    bool takesTaps() const override { return false; }

    // The confirm button. Runs on the main thread and returns when it first waits for the server.
    // A press while an earlier one still waits for its check is ignored.
    void CodeEntered();
    // Puts the player's own code on the clipboard and says so.
    void CopyCode();
    // Puts a ready message with the code and how to use it on the clipboard, and shows it.
    void ShareCode();
    static std::string ShareText(const std::string& code, int64_t bonus);
    // Asks the server for the players who entered this player's code and shows them in a popup.
    void ShowFriends();
    // The friends list as the popup shows it, from the server's "referralFriends" reply.
    static std::string FriendsText(const nlohmann::json& reply);
};

}  // namespace app::referrals
