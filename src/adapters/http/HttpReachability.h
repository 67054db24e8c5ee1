// Network reachability as the backend's health endpoint answers it: a background thread probes it
// at a fixed interval, and IsReachable() only reads the latest result (false until the first
// probe has answered).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "adapters/http/HttpClientOptions.h"
#include "platform/Device.h"

namespace adapters {

class HttpReachability final : public platform::NetworkReachability {
  public:
    explicit HttpReachability(HttpClientOptions options,
                              std::chrono::milliseconds interval = std::chrono::milliseconds(2000));
    ~HttpReachability() override;
    HttpReachability(const HttpReachability&) = delete;
    HttpReachability& operator=(const HttpReachability&) = delete;

    bool IsReachable() const override { return _reachable.load(std::memory_order_acquire); }

    // Until the first probe answers, the backend counts as unreachable. The program waits for that
    // answer (briefly, before the first frame) so a start does not flash the offline popup.
    bool WaitForFirstProbe(std::chrono::milliseconds limit);

  private:
    void run();

    HttpClientOptions _options;
    std::chrono::milliseconds _interval;
    std::atomic<bool> _reachable{false};
    std::mutex _mutex;
    std::condition_variable _wake;
    std::condition_variable _probedOnce;
    bool _probed = false;
    bool _stopping = false;
    std::thread _thread;  // last: it uses everything above
};

}  // namespace adapters
