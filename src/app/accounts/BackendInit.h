// Backend start-up: when its screen is created, asks the backend to check its prerequisites; on
// success fills GameHandlerScript's backend handles and then raises IsBackendInitialized, otherwise
// shows an error popup and logs the failure status.
//
// A failed check is tried again, from the frames of any screen that carries this component, after a
// delay that doubles from half a second up to four seconds, until one succeeds: a start without the
// backend is not a dead end. The retries are silent; when one succeeds, the start-up error popup is
// closed if it is still showing, so what waits for a closed popup (the remembered sign-in) goes on.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/Synced.h"
#include "engine/Component.h"

namespace Assets::Scripts {

class BackendInit : public engine::Component {
  public:
    static constexpr std::chrono::milliseconds kFirstRetryDelay{500};
    static constexpr std::chrono::milliseconds kLongestRetryDelay{4000};

    void OnCreate() override;
    void OnFrame() override;
    bool takesTaps() const override { return false; }

    // Whether a check is under way (any thread).
    static bool Checking() { return _checkRunning.get(); }
    static void ResetForTests();

  private:
    // Shared by every screen's component: one check at a time, and the retry schedule of the run.
    static void startCheck(bool firstOfRun);
    static inline base::Synced<bool> _checkRunning{false};
    static inline base::Synced<int32_t> _failures{0};
    static inline base::Synced<int64_t> _retryAtMs{0};  // on the platform clock
};

}  // namespace Assets::Scripts
