// "AuthenticationScene", the first screen the app shows: the backend start-up, sign-up with full name,
// e-mail and password, the account sign-in button, and the way to the e-mail login screen. The shell
// brings the popups (the privacy policy among them) and the loading indicator.
#include "app/accounts/AccountScenes.h"
#include "app/accounts/AuthenticationScript.h"
#include "app/accounts/BackendInit.h"
#include "app/shell/SceneSwitcherScript.h"
#include "app/shell/ShellLayout.h"

using app::shell::SceneSwitcherScript;

namespace app::accounts {

void BuildAuthenticationScene(engine::Scene& scene) {
    using app::accounts::AuthenticationScript;

    app::shell::ShellOptions options;
    options.balance = false;
    options.navigation = false;
    options.account = false;  // nobody is signed in here yet
    options.ads = false;
    options.title = "Rewards";
    options.backgroundPicture = "background/authentication";
    const app::shell::ShellParts shell = app::shell::AddShell(scene, options);
    engine::Node& content = *shell.content;

    content.AddChild("BackendInit").AddComponent<BackendInit>();
    auto auth = content.AddChild("AuthenticationHandler").AddComponent<AuthenticationScript>();

    app::shell::AddLabel(content, "Title", {60, 150, 600, 80}, "Create your account", 48);
    // Each field with the place under it where its errors show, as well as in their popup.
    auth->fullNameInputField =
        app::shell::AddInput(content, "FullNameInput", {110, 250, 500, 80}, "Full name");
    app::shell::AddFieldError(shell, content, "FullNameError", {110, 332, 500, 76},
                              {"Please enter full name"});
    auth->emailInputField = app::shell::AddInput(content, "EmailInput", {110, 410, 500, 80}, "E-mail");
    app::shell::AddFieldError(shell, content, "EmailError", {110, 492, 500, 76},
                              {"Email is in the wrong format"});
    auth->passwordInputField =
        app::shell::AddInput(content, "PasswordInput", {110, 570, 500, 80}, "Password", true);
    app::shell::AddFieldError(shell, content, "PasswordError", {110, 652, 500, 76},
                              {"Pasword should contain 6 or more characters"});
    app::shell::AddButton(content, "SignUpButton", {160, 735, 400, 90}, "Sign up",
                          app::shell::Bind(auth, [](AuthenticationScript& a) { a.SignUp(); }))
        ->isDefault = true;

    app::shell::AddLabel(content, "OrLabel", {60, 835, 600, 45}, "or", 28);
    app::shell::AddButton(
        content, "GoogleSignInButton", {160, 885, 400, 90}, "Sign in with an account",
        app::shell::Bind(auth, [](AuthenticationScript& a) { a.AuthenticateUserWithGoogle(); }));

    app::shell::AddLabel(content, "HaveAccountLabel", {60, 985, 600, 45}, "Already signed up?", 28);
    app::shell::AddButton(
        content, "GoToLoginButton", {210, 1035, 300, 80}, "Log in",
        app::shell::Bind(shell.sceneSwitcher, [](SceneSwitcherScript& s) { s.GoToLoginScene(); }));
}

}  // namespace app::accounts
