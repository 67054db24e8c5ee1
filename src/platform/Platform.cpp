#include "platform/Platform.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace platform {

namespace {
// Each install publishes a new immutable copy; older copies stay alive so a reader on another
// thread never sees freed memory.
std::atomic<const Platform*> installed{nullptr};
}  // namespace

void Install(const Platform& platform) {
    static std::vector<std::unique_ptr<Platform>> generations;  // main thread only
    generations.push_back(std::make_unique<Platform>(platform));
    installed.store(generations.back().get(), std::memory_order_release);
}

const Platform& Get() {
    const Platform* p = installed.load(std::memory_order_acquire);
    if (p == nullptr) {
        std::fprintf(stderr, "platform::Get() before platform::Install()\n");
        std::abort();
    }
    return *p;
}

}  // namespace platform
