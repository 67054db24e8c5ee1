// The remote economy settings: after a sign-in, one fetch of the eight economy values for the player;
// its completion writes them into the player state's economy (app::models::EconomySettings), or the
// built-in values when the fetch failed. An instance on a screen does nothing.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "engine/Component.h"
#include "platform/RemoteConfig.h"

namespace app {
class AppContext;
namespace models {
struct PlayerState;
}
}  // namespace app

namespace app::shell {

// The context's link to the remote settings service: the service's completions reach the player's
// state through it, on the main thread, and only while the context lives. Subscribed once per
// service, so that each fetch is applied once.
class RemoteSettingsLink {
  public:
    explicit RemoteSettingsLink(app::models::PlayerState& player)
        : _target(std::make_shared<Target>(player)) {}
    RemoteSettingsLink(const RemoteSettingsLink&) = delete;
    RemoteSettingsLink& operator=(const RemoteSettingsLink&) = delete;

    struct Target {
        explicit Target(app::models::PlayerState& p) : player(p) {}
        app::models::PlayerState& player;  // main thread
    };

  private:
    friend class RemoteConfigScript;
    std::shared_ptr<Target> _target;  // the handlers hold it weakly: it goes with the context
    std::mutex _mutex;
    platform::RemoteConfig* _subscribed = nullptr;  // under _mutex
};

class RemoteConfigScript : public engine::Component {
  public:
    // Empty attribute records: the fetch carries no targeting data besides the user id.
    struct userAttributes {};
    struct appAttributes {};

    // Starts one fetch for `userId` in the context's environment and returns at once. Any thread.
    static void InitializeServices(app::AppContext& context, const std::string& userId);

    bool takesTaps() const override { return false; }

  private:
    // The fetch's completion, read on the thread the service reports on and written into the
    // target's state on the main thread.
    static void ApplyRemoteSettings(const platform::ConfigResponse& configResponse,
                                    const std::weak_ptr<RemoteSettingsLink::Target>& target);
};

}  // namespace app::shell
