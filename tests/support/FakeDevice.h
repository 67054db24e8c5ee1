// Fake device facilities: internet reachability the test switches, a web opener that records what it
// was asked to open, and a fixed data directory.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/Device.h"
#include "platform/Storage.h"

namespace testsupport {

class FakeNetwork : public platform::NetworkReachability {
  public:
    bool IsReachable() const override { return reachable.load(); }
    std::atomic<bool> reachable{true};
};

class FakeWebOpener : public platform::WebOpener {
  public:
    bool Open(const std::string& url) override {
        std::lock_guard lock(_mutex);
        _opened.push_back(url);
        return succeeds;
    }
    std::vector<std::string> Opened() const {
        std::lock_guard lock(_mutex);
        return _opened;
    }
    bool succeeds = true;

  private:
    mutable std::mutex _mutex;
    std::vector<std::string> _opened;
};

class FakePaths : public platform::Paths {
  public:
    explicit FakePaths(std::string dir = "/data/rewards") : _dir(std::move(dir)) {}
    std::string PersistentDataPath() const override { return _dir; }

  private:
    std::string _dir;
};

}  // namespace testsupport
