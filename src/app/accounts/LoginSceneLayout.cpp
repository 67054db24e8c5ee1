// "LoginScene": e-mail login once the address is verified, and the way back to sign-up.
#include "app/accounts/AccountScenes.h"
#include "app/accounts/BackendInit.h"
#include "app/accounts/LoginHandlerScript.h"
#include "app/shell/SceneSwitcherScript.h"
#include "app/shell/ShellLayout.h"

using app::shell::SceneSwitcherScript;

namespace app::accounts {

void BuildLoginScene(engine::Scene& scene) {
    using app::accounts::LoginHandlerScript;

    app::shell::ShellOptions options;
    options.balance = false;
    options.navigation = false;
    options.account = false;  // nobody is signed in here yet
    options.ads = false;
    options.title = "Rewards";
    options.backgroundPicture = "background/authentication";
    const app::shell::ShellParts shell = app::shell::AddShell(scene, options);
    engine::Node& content = *shell.content;

    auto login = content.AddChild("LoginHandler").AddComponent<LoginHandlerScript>();
    // Logging in needs the backend: a start without it keeps trying here too.
    content.AddChild("BackendInit").AddComponent<BackendInit>();

    app::shell::AddLabel(content, "Title", {60, 160, 600, 80}, "Log in", 48);
    app::shell::AddLabel(content, "VerifyHint", {60, 260, 600, 90},
                         "Open the link in the e-mail we sent you, then log in.", 26);
    login->emailInputField = app::shell::AddInput(content, "EmailInput", {110, 360, 500, 80}, "E-mail");
    app::shell::AddFieldError(shell, content, "EmailError", {110, 442, 500, 76},
                              {"Email is in the wrong format", "Please enter your e-mail address",
                               "Please verify your email address"});
    login->passwordInputField =
        app::shell::AddInput(content, "PasswordInput", {110, 520, 500, 80}, "Password", true);
    app::shell::AddButton(content, "LoginButton", {160, 630, 400, 90}, "Log in",
                          app::shell::Bind(login, [](LoginHandlerScript& l) { l.LogIn(); }))
        ->isDefault = true;

    app::shell::AddButton(content, "ForgotPasswordButton", {160, 730, 400, 70}, "Forgot password?",
                          app::shell::Bind(login, [](LoginHandlerScript& l) { l.ForgotPassword(); }));
    login->resendVerificationButton = app::shell::AddButton(
        content, "ResendVerificationButton", {110, 830, 500, 80}, "Send the verification mail again",
        app::shell::Bind(login, [](LoginHandlerScript& l) { l.ResendVerification(); }));
    login->resendVerificationButton->node().SetActive(false);  // until a login finds the address unverified

    app::shell::AddLabel(content, "NoAccountLabel", {60, 960, 600, 50}, "No account yet?", 28);
    app::shell::AddButton(
        content, "GoToSignUpButton", {210, 1020, 300, 80}, "Sign up",
        app::shell::Bind(shell.sceneSwitcher, [](SceneSwitcherScript& s) { s.GoToSignInScene(); }));
}

}  // namespace app::accounts
