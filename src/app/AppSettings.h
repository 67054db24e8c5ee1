// The app's build settings: what the program sets from its configuration when it makes the app's
// context (these defaults only have the right form). The support contact is replaced by the one the
// server names in its replies, so the app names the address the server's mails name.
#pragma once

#include <string>

namespace app {

struct AppSettings {
    // The ad service's game id (7 decimal digits) and the remote settings' environment (UUID form).
    std::string gameId = "1234567";
    std::string environmentId = "00000000-0000-4000-8000-000000000000";
    // The identity provider's OAuth web client identifier.
    std::string oauthWebClientId = "104729384756-k3j5h7g9f2d4s6a8q1w3e5r7t9y2u4i6.apps.identity.rewards.test";
    // The survey service's key for this app (UUID form).
    std::string surveyApiKey = "00000000-0000-4000-8000-000000000001";
    // The operators' address named in the granted cashout's message.
    std::string supportContact = "support@rewards.example.com";
};

}  // namespace app
