// The session tokens the backend handed out: the latest one, which database and function requests
// use, and each account's own, for the profile and verification requests about that account.
// Internal to the adapters.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace adapters::http {

class SessionStore {
  public:
    void signedIn(const std::string& uid, const std::string& token) {
        std::lock_guard lock(_mutex);
        _current = token;
        _byUser[uid] = token;
    }
    std::string current() const {
        std::lock_guard lock(_mutex);
        return _current;
    }
    std::string forUser(const std::string& uid) const {
        std::lock_guard lock(_mutex);
        auto it = _byUser.find(uid);
        return it == _byUser.end() ? std::string() : it->second;
    }

  private:
    mutable std::mutex _mutex;
    std::string _current;
    std::map<std::string, std::string> _byUser;
};

}  // namespace adapters::http
