/*
 * Places a survey handler and its button under the given content node; pressing the button opens
 * the handler's survey panel.
 */
#include "app/layouts/SurveyButtonLayout.h"

#include "app/layouts/ShellLayout.h"
#include "app/screens/SurveyHandlerScript.h"

namespace Layouts {

void AddSurveyButton(engine::Node& content, engine::Rect buttonRect) {
    auto handler = content.AddChild("SurveyHandler").AddComponent<SurveyHandlerScript>();
    handler->surveyButton = AddButton(content, "SurveyButton", buttonRect, "Surveys",
                                      Bind(handler, [](SurveyHandlerScript& s) { s.ShowSurveyPanel(); }));
    // Starts hidden; the handler keeps the pointer through which the button can be shown.
    handler->surveyButton->node().SetActive(false);
}

}  // namespace Layouts
