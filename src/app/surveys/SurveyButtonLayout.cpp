/*
 * Creates the handler before the button, because the button's tap is bound to it.
 */
#include "app/surveys/SurveyButtonLayout.h"

#include "app/shell/ShellLayout.h"
#include "app/surveys/SurveyHandlerScript.h"

namespace app::surveys {

void AddSurveyButton(engine::Node& content, engine::Rect buttonRect) {
    auto handler = content.AddChild("SurveyHandler").AddComponent<SurveyHandlerScript>();
    handler->surveyButton =
        shell::AddButton(content, "SurveyButton", buttonRect, "Surveys",
                         shell::Bind(handler, [](SurveyHandlerScript& s) { s.ShowSurveyPanel(); }));
    // With no survey service the handler's OnFrame returns before touching the button, so it stays
    // hidden.
    handler->surveyButton->node().SetActive(false);
}

}  // namespace app::surveys
