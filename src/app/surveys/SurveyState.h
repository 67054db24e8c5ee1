// What the survey screens keep for the session, beyond any one screen: a survey may be begun on one
// visit and finished on the next. The app's context holds one; main thread, except the count of
// completion reports under way, which the reports (on workers) keep themselves.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "base/Task.h"
#include "platform/Surveys.h"

#include <nlohmann/json.hpp>

namespace app::surveys {

struct SurveyState {
    // The server half's answer to the latest survey of each offer the player began and has not
    // finished.
    std::map<std::string, base::Task<nlohmann::json>> served;
    // Set when a completion report ended: the wall's offers are asked for again at the next frame.
    bool offersStale = false;
    // The offers the server half made last, and to whom: a screen made again hands them to the
    // survey service at once, before its own ask is answered.
    std::string offersPlayer;
    std::vector<platform::SurveyInfo> offers;
    // Completion reports started and not yet ended (tests let frames run until none is left: a
    // survey served on the main thread answers there).
    std::atomic<int> reportsRunning{0};
};

}  // namespace app::surveys
