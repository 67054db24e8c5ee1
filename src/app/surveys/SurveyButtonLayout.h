// The survey button and its handler, for screens that offer surveys.
#pragma once

#include "engine/Engine.h"

namespace app::surveys {

// Adds "SurveyHandler" (SurveyHandlerScript) and "SurveyButton" under `content`. The button sits on a
// node of its own, hidden until the survey service has a survey on offer.
void AddSurveyButton(engine::Node& content, engine::Rect buttonRect);

}  // namespace app::surveys
