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

    Layouts::AddLabel(content, "Title", {60, 160, 600, 80}, "Create your account", 48);
    auth->fullNameInputField = Layouts::AddInput(content, "FullNameInput", {110, 300, 500, 80}, "Full name");
    auth->emailInputField = Layouts::AddInput(content, "EmailInput", {110, 400, 500, 80}, "E-mail");
    auth->passwordInputField =
        Layouts::AddInput(content, "PasswordInput", {110, 500, 500, 80}, "Password", true);
    Layouts::AddButton(content, "SignUpButton", {160, 620, 400, 90}, "Sign up",
                       Layouts::Bind(auth, [](AuthenticationScript& a) { a.SignUp(); }))
        ->isDefault = true;

    Layouts::AddLabel(content, "OrLabel", {60, 740, 600, 50}, "or", 28);
    Layouts::AddButton(content, "GoogleSignInButton", {160, 810, 400, 90}, "Sign in with an account",
                       Layouts::Bind(auth, [](AuthenticationScript& a) { a.AuthenticateUserWithGoogle(); }));

    Layouts::AddLabel(content, "HaveAccountLabel", {60, 960, 600, 50}, "Already signed up?", 28);
    Layouts::AddButton(
        content, "GoToLoginButton", {210, 1020, 300, 80}, "Log in",
        Layouts::Bind(shell.sceneSwitcher, [](SceneSwitcherScript& s) { s.GoToLoginScene(); }));
}
