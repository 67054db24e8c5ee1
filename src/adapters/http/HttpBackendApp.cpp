/*
 * Three adapters turn typed calls into JSON requests on one shared transport, and a shared session
 * store links them. Creating an account or signing in puts the answered token into the store;
 * requests about an account then look up the token of the user they are given, while database and
 * function requests take the current one. The token is read when the call is made, not when the
 * request is sent. Answers are decoded in callbacks that run later, so these capture copies and
 * shares and not the adapter. The application object ties the parts together and adds the health
 * check.
 */
#include "adapters/http/HttpBackendApp.h"

#include <algorithm>

#include "adapters/http/HttpTransport.h"
#include "adapters/http/SessionStore.h"
#include "adapters/http/WireValues.h"

namespace adapters {

namespace http {

namespace {

// The wire format this client speaks; the server names its own in the health answer.
constexpr int apiVersion = 1;

using Json = nlohmann::json;

// Methods that act on a given user refuse a null one with a failed task before anything is sent,
// because the token is looked up by its UserId. Methods that need no account yet pass an empty
// token instead.
class HttpAuth final : public platform::Auth {
  public:
    HttpAuth(std::shared_ptr<HttpTransport> transport, std::shared_ptr<SessionStore> sessions)
        : _transport(std::move(transport)), _sessions(std::move(sessions)) {}

    base::Task<platform::User> CreateAccount(const std::string& email, const std::string& password,
                                             const std::string& displayName) override {
        Json body{{"email", email}, {"password", password}};
        // An empty name is left out of the request altogether, whereas UpdateProfile sends the
        // field even when it is empty.
        if (!displayName.empty())
            body["displayName"] = displayName;
        return openSession("/v1/accounts", std::move(body));
    }
    base::Task<void> UpdateProfile(const platform::User& user, const std::string& displayName) override {
        if (!user)
            return base::Task<void>::FromError("no account to update");
        return _transport->request<void>("/v1/accounts/me/profile", Json{{"displayName", displayName}},
                                         tokenFor(*user), [](const Json&) {});
    }
    base::Task<void> SendVerificationEmail(const platform::User& user) override {
        if (!user)
            return base::Task<void>::FromError("no account to verify");
        return _transport->request<void>("/v1/accounts/me/verification", Json::object(), tokenFor(*user),
                                         [](const Json&) {});
    }
    base::Task<platform::User> SignInWithPassword(const std::string& email,
                                                  const std::string& password) override {
        return openSession("/v1/sessions/password", {{"email", email}, {"password", password}});
    }
    base::Task<platform::User> SignInWithIdToken(const std::string& idToken) override {
        return openSession("/v1/sessions/id-token", {{"idToken", idToken}});
    }
    base::Task<void> SignOut(const platform::User& user, bool everywhere) override {
        if (!user)
            return base::Task<void>::FromError("no account to sign out");
        // The session leaves the store in the callback that receives the answer, not at the call,
        // so the token stays usable while the request is under way. The callback holds its own
        // share of the store and a copy of the id, since the caller's user may be gone by then.
        return _transport->request<void>(
            everywhere ? "/v1/sessions/sign-out-everywhere" : "/v1/sessions/sign-out", Json::object(),
            tokenFor(*user),
            [sessions = _sessions, uid = user->UserId](const Json&) { sessions->signedOut(uid); });
    }
    base::Task<void> SendPasswordResetEmail(const std::string& email) override {
        return _transport->request<void>("/v1/accounts/password-reset", Json{{"email", email}}, {},
                                         [](const Json&) {});
    }
    base::Task<void> ChangePassword(const platform::User& user, const std::string& currentPassword,
                                    const std::string& newPassword) override {
        if (!user)
            return base::Task<void>::FromError("no account to change");
        return _transport->request<void>(
            "/v1/accounts/me/password",
            Json{{"currentPassword", currentPassword}, {"newPassword", newPassword}}, tokenFor(*user),
            [](const Json&) {});
    }

  private:
    // Common path of account creation and both sign-ins. The token is checked before the store is
    // touched, so an answer without one leaves the earlier sessions as they were. The store is
    // updated before the user is returned, so code that continues from the finished task can
    // already make authorised requests.
    base::Task<platform::User> openSession(std::string path, Json body) {
        return _transport->request<platform::User>(
            std::move(path), std::move(body), {}, [sessions = _sessions](const Json& answer) {
                auto user = userFromJson(answer.value("user", Json()));
                auto token = answer.value("token", "");
                if (token.empty())
                    throw BadAnswer("the backend answered a sign-in without a session");
                sessions->signedIn(user->UserId, token);
                return user;
            });
    }
    // The account's own session; the latest one when this client never signed that account in.
    std::string tokenFor(const platform::UserRecord& user) const {
        // When the store has no current session either, the result is empty, and
        // HttpTransport::perform sends no Authorization header for an empty token.
        auto token = _sessions->forUser(user.UserId);
        return token.empty() ? _sessions->current() : token;
    }

    std::shared_ptr<HttpTransport> _transport;
    std::shared_ptr<SessionStore> _sessions;
};

// Every call uses the session that is current at that moment, so a change of account affects later
// calls but not those already made.
class HttpDatabase final : public platform::Database {
  public:
    HttpDatabase(std::shared_ptr<HttpTransport> transport, std::shared_ptr<SessionStore> sessions)
        : _transport(std::move(transport)), _sessions(std::move(sessions)) {}

    base::Task<platform::Snapshot> ReadOnce(const std::string& path) override {
        // The path is copied into the callback because the snapshot is built after this call has
        // returned. An answer without a value field yields a snapshot of JSON null.
        return _transport->request<platform::Snapshot>(
            "/v1/database/read", Json{{"path", path}}, _sessions->current(),
            [path](const Json& answer) { return snapshotFromJson(path, answer.value("value", Json())); });
    }
    base::Task<void> Set(const std::string& path, platform::DbValue value) override {
        return _transport->request<void>("/v1/database/set",
                                         Json{{"path", path}, {"value", dbValueJson(value)}},
                                         _sessions->current(), [](const Json&) {});
    }
    base::Task<std::string> NewKey(const std::string& parentPath) override {
        return _transport->request<std::string>("/v1/database/new-key", Json{{"path", parentPath}},
                                                _sessions->current(), [](const Json& answer) {
                                                    // A missing key field reads as the empty string, so
                                                    // both cases end in the same error and no caller is
                                                    // handed an empty key.
                                                    auto key = answer.value("key", "");
                                                    if (key.empty())
                                                        throw BadAnswer("the backend answered no key");
                                                    return key;
                                                });
    }
    base::Task<void> SetRawJson(const std::string& path, const std::string& json) override {
        // The text travels as a string inside the request and is not parsed on this side, so
        // malformed JSON is not noticed here.
        return _transport->request<void>("/v1/database/set-raw", Json{{"path", path}, {"json", json}},
                                         _sessions->current(), [](const Json&) {});
    }

  private:
    std::shared_ptr<HttpTransport> _transport;
    std::shared_ptr<SessionStore> _sessions;
};

// Calls go out with the current session, and the function's name is checked before it is put into
// the path.
class HttpFunctions final : public platform::Functions {
  public:
    HttpFunctions(std::shared_ptr<HttpTransport> transport, std::shared_ptr<SessionStore> sessions)
        : _transport(std::move(transport)), _sessions(std::move(sessions)) {}

    base::Task<platform::FunctionData> Call(const std::string& name,
                                            const platform::FunctionData& data) override {
        // The name becomes part of the request address, so only plain names go out.
        bool plain = !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
            // The ranges are spelled out so that the locale has no say in them. A name like
            // "add-2" passes, while "a/b" or "a?x=1" is refused because it would address something
            // else.
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                   c == '-';
        });
        // The message quotes at most 64 characters, so a name of 65 is refused and shown without
        // its last one.
        if (!plain)
            return base::Task<platform::FunctionData>::FromError("no function named \"" + name.substr(0, 64) +
                                                                 "\"");
        // An answer without a data field is decoded as an empty object, so a function that returns
        // nothing still succeeds.
        return _transport->request<platform::FunctionData>(
            "/v1/functions/" + name, Json{{"data", functionDataJson(data)}}, _sessions->current(),
            [](const Json& answer) { return functionDataFromJson(answer.value("data", Json::object())); });
    }

  private:
    std::shared_ptr<HttpTransport> _transport;
    std::shared_ptr<SessionStore> _sessions;
};

}  // namespace

}  // namespace http

// The adapters copy the two shared pointers, so the transport and the store must stay declared
// before them in the class: members are built in declaration order, whatever order this list has.
HttpBackendApp::HttpBackendApp(HttpClientOptions options)
    : _transport(std::make_shared<http::HttpTransport>(std::move(options))),
      _sessions(std::make_shared<http::SessionStore>()),
      _auth(std::make_unique<http::HttpAuth>(_transport, _sessions)),
      _database(std::make_unique<http::HttpDatabase>(_transport, _sessions)),
      _functions(std::make_unique<http::HttpFunctions>(_transport, _sessions)) {}

// Members go in reverse order: the adapters drop their shares first, then the store, and the
// transport last, whose destructor cancels and joins the requests still open. Their callbacks may
// hold the store a little longer through shares of their own.
HttpBackendApp::~HttpBackendApp() = default;

// Sends a GET without a token, so it works before any sign-in. The returned task is settled on a
// transport worker thread through the copy of the completion that the callback holds.
base::Task<platform::DependencyStatus> HttpBackendApp::CheckDependencies() {
    using platform::DependencyStatus;
    base::Completion<DependencyStatus> completion;
    auto task = completion.GetTask();
    _transport->send("/health", std::nullopt, {}, [completion](http::Outcome outcome) {
        switch (outcome.kind) {
            case http::Outcome::Kind::Canceled:
                completion.SetCanceled();
                return;
            case http::Outcome::Kind::Faulted:
                // Not reachable (or not healthy): a status the start-up screen reports, not an error.
                completion.SetResult(DependencyStatus::UnavailableOther);
                return;
            case http::Outcome::Kind::Answered:
                break;
        }
        const auto& body = outcome.body;
        bool sameFormat = false;
        // The type is tested before the value is read, so an unexpected answer cannot throw here.
        // With apiVersion 1, {"api": 1} matches, while {"api": 2}, {"api": "1"}, {"api": 1.0}, a
        // missing field and a body that is no object all report that an update is required.
        if (body.is_object()) {
            auto api = body.find("api");
            sameFormat =
                api != body.end() && api->is_number_integer() && api->get<std::int64_t>() == http::apiVersion;
        }
        completion.SetResult(sameFormat ? DependencyStatus::Available
                                        : DependencyStatus::UnavailableUpdateRequired);
    });
    return task;
}

// The references returned here and below stay valid only as long as this object lives.
platform::Auth& HttpBackendApp::DefaultAuth() {
    return *_auth;
}
platform::Database& HttpBackendApp::DefaultDatabase() {
    return *_database;
}
platform::Functions& HttpBackendApp::DefaultFunctions() {
    return *_functions;
}

}  // namespace adapters
