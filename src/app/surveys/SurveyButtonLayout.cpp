/*
 * Builds the survey handler first, then a button whose press reaches it through a weak pointer.
 */
#include "app/surveys/SurveyButtonLayout.h"

#include "app/shell/ShellLayout.h"
#include "app/surveys/SurveyHandlerScript.h"

namespace Layouts {

void AddSurveyButton(engine::Node& content, engine::Rect buttonRect) {
    auto handler = content.AddChild("SurveyHandler").AddComponent<SurveyHandlerScript>();
    handler->surveyButton = AddButton(content, "SurveyButton", buttonRect, "Surveys",
                                      Bind(handler, [](SurveyHandlerScript& s) { s.ShowSurveyPanel(); }));
    // Starts hidden; the handler's OnFrame shows it once a survey is available.
    handler->surveyButton->node().SetActive(false);
}

}  // namespace Layouts
