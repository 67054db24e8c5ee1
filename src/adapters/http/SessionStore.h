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
    // The account's session is over: its token is dropped (and the latest one, when it was that).
    void signedOut(const std::string& uid) {
        std::lock_guard lock(_mutex);
        auto it = _byUser.find(uid);
        if (it == _byUser.end())
            return;
        if (_current == it->second)
            _current.clear();
        _byUser.erase(it);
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
