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

// The built-in bank: one two- to four-question survey for each class of the server half's list.
std::vector<SurveyDefinition> DefaultSurveyBank();

}  // namespace adapters
