// The few platform facilities a player record's saves and loads reach: for the record tests, the
// saver programs the fault tests kill, and the record benchmarks.
#pragma once

#include "platform/Platform.h"

namespace testsupport {

inline platform::Platform RecordPlatform(platform::Clock& clock, platform::Storage& storage,
                                         platform::Paths& paths, platform::Log& log,
                                         platform::BackendApp& backend) {
    platform::Platform p;
    p.clock = &clock;
    p.storage = &storage;
    p.paths = &paths;
    p.log = &log;
    p.backend = &backend;
    return p;
}

}  // namespace testsupport
