// The short surveys the survey wall offers, with their questions and rewards.
#pragma once

#include <string>
#include <vector>

#include "platform/Surveys.h"

namespace adapters {

struct SurveyQuestion {
    std::string Text;
    std::vector<std::string> Choices;
    // Choices that end the survey at once: the survey looks for other participants.
    std::vector<int> ScreenOut;
};

struct SurveyDefinition {
    std::string Title;
    platform::SurveyInfo Info;  // what the notifications carry
    std::vector<SurveyQuestion> Questions;
};

// The built-in bank: a handful of two- to four-question surveys worth 20 to 120 coins.
std::vector<SurveyDefinition> DefaultSurveyBank();

}  // namespace adapters
