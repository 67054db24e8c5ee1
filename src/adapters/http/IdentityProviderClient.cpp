/*
 * Sends account, ID token and key requests to the identity provider and reduces each JSON answer
 * to the plain value the caller waits for. Every call goes through one shared HttpTransport with
 * an empty session token. A converter passed along runs on a transport thread after a 2xx answer,
 * and an exception it throws becomes the error of the returned task.
 */
#include "adapters/http/IdentityProviderClient.h"

#include "adapters/http/HttpTransport.h"

namespace adapters {

namespace {

// Missing, non-string and empty members are refused alike, so {"subject": ""} faults the task
// instead of passing on an empty identifier.
std::string textMember(const nlohmann::json& answer, const char* name) {
    auto it = answer.find(name);
    if (it == answer.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        throw http::BadAnswer(std::string("the identity provider answered no ") + name);
    return it->get<std::string>();
}

}  // namespace

IdentityProviderClient::IdentityProviderClient(HttpClientOptions options)
    : _transport(std::make_shared<http::HttpTransport>(std::move(options))) {}

IdentityProviderClient::~IdentityProviderClient() = default;

base::Task<std::string> IdentityProviderClient::CreateAccount(const std::string& email,
                                                              const std::string& displayName,
                                                              const std::string& password) {
    return _transport->request<std::string>(
        "/identity/accounts",
        nlohmann::json{{"email", email}, {"displayName", displayName}, {"password", password}}, {},
        [](const nlohmann::json& answer) { return textMember(answer, "subject"); });
}

base::Task<std::string> IdentityProviderClient::IssueIdToken(const std::string& email,
                                                             const std::string& password) {
    return _transport->request<std::string>(
        "/identity/token", nlohmann::json{{"email", email}, {"password", password}}, {},
        [](const nlohmann::json& answer) { return textMember(answer, "idToken"); });
}

base::Task<void> IdentityProviderClient::SendVerificationEmail(const std::string& email,
                                                               const std::string& password) {
    // The converter ignores the body, because being called at all already means a 2xx answer.
    return _transport->request<void>("/identity/accounts/verification",
                                     nlohmann::json{{"email", email}, {"password", password}}, {},
                                     [](const nlohmann::json&) {});
}

base::Task<std::string> IdentityProviderClient::PublicKeys() {
    // Without a body this goes out as a GET. The keys are serialized again from the parsed JSON,
    // so spacing and member order can differ from what the server sent.
    return _transport->request<std::string>("/identity/keys", std::nullopt, {},
                                            [](const nlohmann::json& answer) { return answer.dump(); });
}

}  // namespace adapters
