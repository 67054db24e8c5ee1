#include "RecordingBackend.h"

#include <variant>

namespace players {

namespace {

bool isCodeForm(const std::string& key) {
    if (key.size() != 6)
        return false;
    for (char c : key) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// "Codes/<code>/<key>" with both parts in code form: a contribution's path.
bool splitContribution(const std::string& path, std::string* code, std::string* key) {
    constexpr std::string_view prefix = "Codes/";
    if (path.rfind(prefix, 0) != 0 || path.size() != prefix.size() + 13 || path[prefix.size() + 6] != '/')
        return false;
    *code = path.substr(prefix.size(), 6);
    *key = path.substr(prefix.size() + 7);
    return isCodeForm(*code) && isCodeForm(*key);
}

}  // namespace

void Latencies::add(const std::string& op, std::chrono::steady_clock::duration d, bool ok) {
    millis[op].push_back(std::chrono::duration<double, std::milli>(d).count());
    if (!ok)
        ++failures[op];
}

class RecordingBackend::Auth final : public platform::Auth {
  public:
    Auth(RecordingBackend& owner, platform::Auth& inner) : _o(owner), _inner(inner) {}
    base::Task<platform::User> CreateAccount(const std::string& email, const std::string& password,
                                             const std::string& displayName) override {
        return _o.timed("auth.create", _inner.CreateAccount(email, password, displayName));
    }
    base::Task<void> UpdateProfile(const platform::User& user, const std::string& displayName) override {
        return _o.timed("auth.profile", _inner.UpdateProfile(user, displayName));
    }
    base::Task<void> SendVerificationEmail(const platform::User& user) override {
        return _o.timed("auth.send-verification", _inner.SendVerificationEmail(user));
    }
    base::Task<platform::User> SignInWithPassword(const std::string& email,
                                                  const std::string& password) override {
        return _o.timed("auth.sign-in", _inner.SignInWithPassword(email, password));
    }
    base::Task<platform::User> SignInWithIdToken(const std::string& idToken) override {
        return _o.timed("auth.id-token", _inner.SignInWithIdToken(idToken));
    }
    base::Task<void> SignOut(const platform::User& user, bool everywhere) override {
        return _o.timed("auth.sign-out", _inner.SignOut(user, everywhere));
    }
    base::Task<void> SendPasswordResetEmail(const std::string& email) override {
        return _o.timed("auth.reset-mail", _inner.SendPasswordResetEmail(email));
    }
    base::Task<void> ChangePassword(const platform::User& user, const std::string& currentPassword,
                                    const std::string& newPassword) override {
        return _o.timed("auth.change-password", _inner.ChangePassword(user, currentPassword, newPassword));
    }

  private:
    RecordingBackend& _o;
    platform::Auth& _inner;
};

class RecordingBackend::Database final : public platform::Database {
  public:
    Database(RecordingBackend& owner, platform::Database& inner) : _o(owner), _inner(inner) {}
    base::Task<platform::Snapshot> ReadOnce(const std::string& path) override {
        auto task = _inner.ReadOnce(path);
        task.OnEnded([this, path](const base::Task<platform::Snapshot>& t) {
            if (t.IsCompleted())
                _o.readDone(path, t.Result());
        });
        return _o.timed("db.read", task);
    }
    base::Task<void> Set(const std::string& path, platform::DbValue value) override {
        auto task = _inner.Set(path, value);
        task.OnEnded([this, path, value](const base::Task<void>& t) {
            if (t.IsCompleted())
                _o.writeDone(path, value);
        });
        return _o.timed(std::holds_alternative<std::monostate>(value) ? "db.delete" : "db.set", task);
    }
    base::Task<std::string> NewKey(const std::string& parentPath) override {
        return _o.timed("db.new-key", _inner.NewKey(parentPath));
    }
    base::Task<void> SetRawJson(const std::string& path, const std::string& json) override {
        return _o.timed("db.set-json", _inner.SetRawJson(path, json));
    }

  private:
    RecordingBackend& _o;
    platform::Database& _inner;
};

class RecordingBackend::Functions final : public platform::Functions {
  public:
    Functions(RecordingBackend& owner, platform::Functions& inner) : _o(owner), _inner(inner) {}
    base::Task<platform::FunctionData> Call(const std::string& name,
                                            const platform::FunctionData& data) override {
        return _o.timed("fn." + name, _inner.Call(name, data));
    }

  private:
    RecordingBackend& _o;
    platform::Functions& _inner;
};

RecordingBackend::RecordingBackend(adapters::HttpClientOptions options) : _inner(std::move(options)) {
    _auth = std::make_unique<Auth>(*this, _inner.DefaultAuth());
    _database = std::make_unique<Database>(*this, _inner.DefaultDatabase());
    _functions = std::make_unique<Functions>(*this, _inner.DefaultFunctions());
}

RecordingBackend::~RecordingBackend() = default;

base::Task<platform::DependencyStatus> RecordingBackend::CheckDependencies() {
    return timed("check", _inner.CheckDependencies());
}
platform::Auth& RecordingBackend::DefaultAuth() {
    return *_auth;
}
platform::Database& RecordingBackend::DefaultDatabase() {
    return *_database;
}
platform::Functions& RecordingBackend::DefaultFunctions() {
    return *_functions;
}

void RecordingBackend::setOwnCode(const std::string& code) {
    std::lock_guard lock(_mutex);
    _ownCode = code;
}

Latencies RecordingBackend::latencies() const {
    std::lock_guard lock(_mutex);
    return _latencies;
}
std::vector<Coins> RecordingBackend::handedOver() const {
    std::lock_guard lock(_mutex);
    return _handedOver;
}
std::vector<Coins> RecordingBackend::collected() const {
    std::lock_guard lock(_mutex);
    return _collected;
}

void RecordingBackend::readDone(const std::string& path, const platform::Snapshot& snapshot) {
    std::lock_guard lock(_mutex);
    auto& values = _lastRead[path];
    values.clear();
    for (const auto& child : snapshot.Children)
        values[child.Key] = child.ValueText();
}

void RecordingBackend::writeDone(const std::string& path, const platform::DbValue& value) {
    std::string code, key;
    if (!splitContribution(path, &code, &key))
        return;
    std::lock_guard lock(_mutex);
    if (std::holds_alternative<std::monostate>(value)) {
        // A deletion under the own code is a collection of what the last read showed there.
        if (code != _ownCode)
            return;
        auto node = _lastRead.find("Codes/" + code);
        std::int64_t coins = -1;
        if (node != _lastRead.end()) {
            if (auto it = node->second.find(key); it != node->second.end())
                coins = std::stoll(it->second);
        }
        _collected.push_back({path, coins});
    } else if (code != _ownCode) {
        std::int64_t coins = std::holds_alternative<int64_t>(value) ? std::get<int64_t>(value) : -1;
        _handedOver.push_back({path, coins});
    }
}

}  // namespace players
