// Backend start-up: when its screen is created, asks the backend to check its prerequisites; on
// success fills GameHandlerScript's backend handles and then raises IsBackendInitialized, otherwise
// shows an error popup and logs the failure status.
#pragma once

#include "engine/Component.h"

namespace Assets::Scripts {

class BackendInit : public engine::Component {
  public:
    void OnCreate() override;
    bool takesTaps() const override { return false; }
};

}  // namespace Assets::Scripts
