// "AuthenticationScene", the first screen the app shows: the backend start-up, sign-up with full name,
// e-mail and password, the account sign-in button, and the way to the e-mail login screen. The shell
// brings the popups (the privacy policy among them) and the loading indicator.
#include "app/accounts/AccountScenes.h"
#include "app/accounts/AuthenticationScript.h"
#include "app/accounts/BackendInit.h"
#include "app/shell/SceneSwitcherScript.h"
#include "app/shell/ShellLayout.h"

void BuildAuthenticationScene(engine::Scene& scene) {
    using Assets::Scripts::AuthenticationScript;

    Layouts::ShellOptions options;
    options.balance = false;
    options.navigation = false;
    options.account = false;  // nobody is signed in here yet
    options.ads = false;
    options.title = "Rewards";
    options.backgroundPicture = "background/authentication";
    const Layouts::ShellParts shell = Layouts::AddShell(scene, options);
    engine::Node& content = *shell.content;

    content.AddChild("BackendInit").AddComponent<Assets::Scripts::BackendInit>();
    auto auth = content.AddChild("AuthenticationHandler").AddComponent<AuthenticationScript>();

    Layouts::AddLabel(content, "Title", {60, 150, 600, 80}, "Create your account", 48);
    // Each field with the place under it where its errors show, as well as in their popup.
    auth->fullNameInputField = Layouts::AddInput(content, "FullNameInput", {110, 250, 500, 80}, "Full name");
    Layouts::AddFieldError(shell, content, "FullNameError", {110, 332, 500, 76}, {"Please enter full name"});
    auth->emailInputField = Layouts::AddInput(content, "EmailInput", {110, 410, 500, 80}, "E-mail");
    Layouts::AddFieldError(shell, content, "EmailError", {110, 492, 500, 76}, {"Email is in the wrong format"});
    auth->passwordInputField =
        Layouts::AddInput(content, "PasswordInput", {110, 570, 500, 80}, "Password", true);
    Layouts::AddFieldError(shell, content, "PasswordError", {110, 652, 500, 76},
                           {"Pasword should contain 6 or more characters"});
    Layouts::AddButton(content, "SignUpButton", {160, 735, 400, 90}, "Sign up",
                       Layouts::Bind(auth, [](AuthenticationScript& a) { a.SignUp(); }))
        ->isDefault = true;

    Layouts::AddLabel(content, "OrLabel", {60, 835, 600, 45}, "or", 28);
    Layouts::AddButton(content, "GoogleSignInButton", {160, 885, 400, 90}, "Sign in with an account",
                       Layouts::Bind(auth, [](AuthenticationScript& a) { a.AuthenticateUserWithGoogle(); }));

    Layouts::AddLabel(content, "HaveAccountLabel", {60, 985, 600, 45}, "Already signed up?", 28);
    Layouts::AddButton(
        content, "GoToLoginButton", {210, 1035, 300, 80}, "Log in",
        Layouts::Bind(shell.sceneSwitcher, [](SceneSwitcherScript& s) { s.GoToLoginScene(); }));
}
