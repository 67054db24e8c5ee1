// Backend start-up: when its screen is created, asks the backend to check its prerequisites; on
// success fills the backend handles of the app context's shell state (on the main thread, as
// `backendReady`), otherwise shows an error popup and logs the failure status.
//
// A failed check is tried again, from the frames of any screen that carries this component, after a
// delay that doubles from half a second up to four seconds, until one succeeds: a start without the
// backend is not a dead end. The retries are silent; when one succeeds, the start-up error popup is
// closed if it is still showing, so what waits for a closed popup (the remembered sign-in) goes on.
#pragma once

#include <chrono>
#include <cstdint>

#include "engine/Component.h"

namespace app::shell {
struct ShellState;
}

namespace app::accounts {

class BackendInit : public engine::Component {
  public:
    static constexpr std::chrono::milliseconds kFirstRetryDelay{500};
    static constexpr std::chrono::milliseconds kLongestRetryDelay{4000};

    void OnCreate() override;
    void OnFrame() override;
    bool takesTaps() const override { return false; }

  private:
    // Every screen's component shares `shell`'s check: one at a time, and the retry schedule of the run.
    static void startCheck(app::shell::ShellState& shell, bool firstOfRun);
};

}  // namespace app::accounts
