/*
 * Builds the fixed list of surveys that the wall draws on, each with a title, its notification
 * data and its questions. The questions are written out here, while reward and length are looked
 * up by class in the rules list through info(). When the server half sends its own offers,
 * SurveyWall keeps the questions from this list but takes reward, length and offer id from the
 * offer.
 */
#include "adapters/surveys/SurveyBank.h"

#include "rules/Surveys.h"

namespace adapters {

namespace {

// The reward and the length (in minutes) are the ones on the server half's list for the class.
platform::SurveyInfo info(const char* surveyClass, double cpa, double ir) {
    // A class missing from the rules list gives a null pointer here; the survey then still exists,
    // with length 0 and reward 0.
    const auto* listed = rules::surveys::offerOf(surveyClass);
    // Length is converted from seconds to minutes as a fraction, so a listed 90 seconds becomes
    // 1.5. Rounding is left to whoever displays it.
    return platform::SurveyInfo{surveyClass,
                                cpa,
                                ir,
                                listed ? listed->lengthSeconds / 60.0 : 0.0,
                                "Coins",
                                listed ? listed->reward : 0,
                                {}};
}

}  // namespace

std::vector<SurveyDefinition> DefaultSurveyBank() {
    // The last braces of a question hold zero-based positions in its own choices. {0} on the snack
    // question ends the survey at "Never", and {1} on the streaming question ends it at "No".
    // Reordering choices means adjusting these numbers as well.
    return {
        {"Your phone",
         info("consumer", 0.40, 0.90),
         {
             {"How long have you had your current phone?",
              {"Less than a year", "1 to 2 years", "More than 2 years"},
              {}},
             {"What matters most in your next phone?", {"Battery", "Camera", "Price", "Screen"}, {}},
         }},
        {"Snack habits",
         info("food", 0.55, 0.75),
         {
             {"How often do you eat a snack between meals?", {"Never", "Sometimes", "Every day"}, {0}},
             {"Sweet or savoury?", {"Sweet", "Savoury", "Both"}, {}},
             {"Where do you usually buy snacks?", {"Supermarket", "Corner shop", "Online"}, {}},
         }},
        {"Getting around",
         info("mobility", 0.70, 0.60),
         {
             {"How do you usually get to work or school?", {"Walk", "Bike", "Car", "Public transport"}, {}},
             {"How long does the trip take?", {"Under 15 minutes", "15 to 45 minutes", "Longer"}, {}},
             {"Would you pay more for a faster trip?", {"Yes", "No", "Not sure"}, {}},
         }},
        {"Streaming and TV",
         info("media", 0.90, 0.50),
         {
             {"Do you pay for a video streaming service?", {"Yes", "No"}, {1}},
             {"How many services do you pay for?", {"One", "Two", "Three or more"}, {}},
             {"How many hours a week do you watch?", {"Under 5", "5 to 15", "Over 15"}, {}},
             {"Would you share an account with a friend?", {"Yes", "No"}, {}},
         }},
        {"Games you play",
         info("gaming", 1.20, 0.80),
         {
             {"Which kind of game do you play most?", {"Puzzle", "Action", "Strategy", "Sports"}, {}},
             {"How much do you spend on games each month?", {"Nothing", "A little", "A lot"}, {}},
             {"Do you watch ads for in-game rewards?", {"Often", "Sometimes", "Never"}, {}},
         }},
        {"Saving money",
         info("finance", 1.50, 0.40),
         {
             {"Do you put money aside each month?", {"Yes", "No"}, {}},
             {"What are you saving for?", {"Travel", "A home", "Emergencies", "Nothing in particular"}, {}},
             {"Have you used a savings app?", {"Yes", "No"}, {}},
         }},
    };
}

}  // namespace adapters
