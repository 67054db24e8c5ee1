/*
 * Puts a recording layer between the app and the HTTP backend client. Each wrapper forwards its
 * arguments to the inner object and passes the task it gets through timed(), which samples the
 * duration, keeps the number in flight and returns a second task with the same outcome. Completed
 * function calls also go to replied(), which picks out the referral coins. One mutex guards
 * samples and coin lists, since requests may end while the session reads them. Wrappers and
 * callbacks refer back to the recorder, so it must outlive the requests.
 */
#include "RecordingBackend.h"

#include <variant>

namespace players {

// Takes no lock itself: timed() calls it under the recorder's mutex. A failed call adds a sample
// too, so two successes and one failure give 3 samples and a failure count of 1.
void Latencies::add(const std::string& op, std::chrono::steady_clock::duration d, bool ok) {
    millis[op].push_back(std::chrono::duration<double, std::milli>(d).count());
    // An operation that never failed gets no entry, so readers have to look it up with find().
    if (!ok)
        ++failures[op];
}

// Holds references only: the inner object belongs to the HTTP client, and the recorder owns this
// wrapper. The operation names become keys in the player's result.
class RecordingBackend::Auth final : public platform::Auth {
  public:
    Auth(RecordingBackend& owner, platform::Auth& inner) : _o(owner), _inner(inner) {}
    base::Task<platform::User> CreateAccount(const std::string& email, const std::string& password,
                                             const std::string& displayName) override {
        // The inner call is evaluated before timed() reads the clock, so a sample runs from the
        // moment the task exists until it ends.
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
        return _o.timed("db.read", _inner.ReadOnce(path));
    }
    base::Task<void> Set(const std::string& path, platform::DbValue value) override {
        // Read before the value is moved into the inner call, after which it could no longer be
        // relied on. An empty value means deletion and gets a series of its own.
        const bool deletion = std::holds_alternative<std::monostate>(value);
        return _o.timed(deletion ? "db.delete" : "db.set", _inner.Set(path, std::move(value)));
    }
    base::Task<std::string> NewKey(const std::string& parentPath) override {
        return _o.timed("db.new-key", _inner.NewKey(parentPath));
    }
    base::Task<void> SetRawJson(const std::string& path, const std::string& json) override {
        // Session::finish() looks this name up to see whether the cashout records have landed;
        // under another name it would wait out its full limit after a grant.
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
        auto task = _inner.Call(name, data);
        // The name and data are captured by value, because the callback can run after Call has
        // returned and the caller's arguments are gone. Only a completed task has a reply to read.
        task.OnEnded([this, name, data](const base::Task<platform::FunctionData>& t) {
            if (t.IsCompleted())
                _o.replied(name, data, t.Result());
        });
        // Gives each function its own series, such as "fn.spinWheel".
        return _o.timed("fn." + name, task);
    }

  private:
    RecordingBackend& _o;
    platform::Functions& _inner;
};

// The wrappers are made in the body, when _inner and the other members already exist, so the
// references they take are valid.
RecordingBackend::RecordingBackend(adapters::HttpClientOptions options) : _inner(std::move(options)) {
    _auth = std::make_unique<Auth>(*this, _inner.DefaultAuth());
    _database = std::make_unique<Database>(*this, _inner.DefaultDatabase());
    _functions = std::make_unique<Functions>(*this, _inner.DefaultFunctions());
}

// Defined here because the unique_ptr members need the complete wrapper classes to delete them,
// and the header only declares those.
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

// Returns a copy made under the lock, so the caller can walk through it while requests are still
// ending.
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

void RecordingBackend::replied(const std::string& name, const platform::FunctionData& data,
                               const platform::FunctionData& reply) {
    // A missing field or one that is not an integer gives -1, which keeps it apart from a real 0.
    auto number = [&](const char* key) {
        auto it = reply.find(key);
        return it != reply.end() && std::holds_alternative<int64_t>(it->second)
                   ? std::get<int64_t>(it->second)
                   : std::int64_t{-1};
    };
    auto op = data.find("op");
    // The operation id comes from the request, not the reply; a call without one is recorded with
    // an empty id.
    const std::string id = op != data.end() ? platform::FunctionValueText(op->second) : std::string();
    // Taken after the parsing, as only the two lists are shared.
    std::lock_guard lock(_mutex);
    if (name == "handOverReferral") {
        // A call can complete without handing anything over, so the reply must hold the boolean
        // true; a number or a text there does not match.
        auto handed = reply.find("handedOver");
        if (handed != reply.end() && handed->second == platform::FunctionValue(true))
            _handedOver.push_back({id, number("share")});
    } else if (name == "collectReferrals") {
        // Recorded for each completed collection, also when it brought 0 coins.
        _collected.push_back({id, number("collected")});
    }
}

}  // namespace players
