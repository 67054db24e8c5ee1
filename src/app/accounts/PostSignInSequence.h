// What every successful sign-in shares after its first step has prepared the session: the player's
// record and referral code (AddUserCodeToDatabase, waited for), the collection of referral coins owed
// to the player (GetRefBonus), then the main screen. Step 1 (what the sign-in found: the account, the
// sign-in record) runs on the main thread; the later steps run on worker threads and reach their screen
// only through what they hand to the main queue (SignInRequests).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/AppContext.h"
#include "base/Executors.h"
#include "base/Synced.h"
#include "base/Task.h"
#include "engine/Component.h"
#include "engine/Engine.h"
#include "platform/Backend.h"

namespace app::accounts {

// How the steps of a sign-in screen's attempts reach it. What they have to show is handed to the main
// thread and done there, in the order it was asked for, while the screen is still up (a result that
// arrives after the screen left is dropped with it). The screen and its attempts share one block
// through a shared pointer; the screen names itself in it when it is created.
class SignInRequests {
  public:
    // The screen the results are for; none: they are dropped.
    std::weak_ptr<void> screen;

    // Main thread only: the screen's own state, which the steps change through OnScreen.
    bool triedSilentSignIn = false;            // the authentication screen's
    platform::User unverified;                 // the login screen's: the account whose address the last login
                                               // found unverified, for "send the mail again"
    std::function<void()> onEmailNotVerified;  // the login screen's reaction to such a login

    // Any thread: runs `fn` on the main thread while the screen lives.
    void OnScreen(std::function<void()> fn);
    // An error popup with `message`.
    void OpenErrorPanel(std::string message);
    // The loading indicator stops. Asked after any popup of the same failure, so it stops in the frame
    // that shows the popup, never a frame before it.
    void StopLoadingSpinning();
    // A success popup with `message`.
    void OpenNoticePanel(std::string message);
};

// One run of sign-up or of a sign-in, from the start of the indicator to its last step.
struct SignInAttempt {
    SignInAttempt(std::shared_ptr<SignInRequests> requests, app::AppContext& context)
        : screen(std::move(requests)), app(context), _holdsContext(context.HoldWork()) {}

    const std::shared_ptr<SignInRequests> screen;
    // The app's state and services the steps use; it does not go while an attempt is under way.
    app::AppContext& app;
    // The attempt has failed; its later steps do nothing. Each attempt has its own: the indicator
    // stops (and the player may start the next attempt) before the failed one's last steps have run,
    // and those must not see the next attempt's fresh start.
    base::Synced<bool> _stopExecution{false};

    // Any thread: runs `fn` on the main thread (what a sign-in found is applied there: the account,
    // the player's identity, the sign-in record), whether or not the screen is still up.
    void OnMain(std::function<void()> fn);
    // A failing step: stop the later steps, show `message`, stop the indicator.
    void Fail(std::string message);

  private:
    std::shared_ptr<void> _holdsContext;
};

// How a step's own work ended.
enum class StepEnd { Normal, Canceled, Faulted };

class PostSignInSequence {
  public:
    PostSignInSequence() = delete;

    // The codes a sign-in method reports for steps that find the previous step ended abnormally.
    struct Codes {
        int step2Canceled, step2Faulted;  // step 1 ended so
        int step3Canceled, step3Faulted;  // step 2 ended so
        int step4Canceled, step4Faulted;  // step 3 ended so; 0: step 4 does not look at step 3
        // Runs before a failing step 2 or 3 publishes its message (the account sign-in's sign-out).
        std::function<void()> beforeFailure;
    };
    static Codes EmailCodes();

    // "There was an error connecting to a server \n Error code: <code>".
    static std::string ConnectionError(int code);

    // Runs a step's own work: Canceled when it threw TaskCanceled, Faulted for any other exception.
    static StepEnd RunStep(SignInAttempt& attempt, int step, const std::function<void()>& work);

    // Steps 2 to 4 after step 1 ended as `step1`; the later steps go on on workers. `loadMainScene` is
    // called (on a worker) when step 4 moves to the main screen. Ends true when it did.
    static base::Task<bool> Run(std::shared_ptr<SignInAttempt> attempt, StepEnd step1, Codes codes,
                                std::function<void()> loadMainScene);

    // Test-only: the next time step `step` (1 to 3) of any sign-in runs its own work, it ends as
    // `outcome` instead, as if that work had thrown. Normal clears it.
    static void EndStepForTests(app::AppContext& app, int step, StepEnd outcome);
};

// Small pieces the two sign-in screens share.
namespace detail {

inline constexpr const char* kEstablishingConnection =
    "There was an error while establishing connection. Please try again later";
inline constexpr const char* kDisplayNameFailed =
    "There was an error while signing up \n Your name could not be saved";

// An error popup (font size 30, no callback) on the current screen. Main thread.
void showError(const std::string& text);

// The authentication handle once the backend start-up has published it; null before. Main thread.
platform::Auth* readyAuth(const app::shell::ShellState& shell);

// A closure for worker-thread steps: loads `sceneName` on the main thread, provided the screen of
// `component` is still there by then.
template <class C>
std::function<void()> sceneLoader(std::weak_ptr<C> component, std::string sceneName) {
    return [component, sceneName] {
        base::mainQueue().Post([component, sceneName] {
            if (auto c = component.lock(); c && c->attached())
                c->engine().LoadScene(sceneName);
        });
    };
}

}  // namespace detail

}  // namespace app::accounts
