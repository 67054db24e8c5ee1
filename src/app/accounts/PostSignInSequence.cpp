#include "app/accounts/PostSignInSequence.h"

#include <fmt/format.h>

#include <mutex>
#include <stdexcept>

#include "app/AppContext.h"
#include "app/repositories/RealTimeDatabase.h"
#include "app/services/CoinServer.h"
#include "app/shell/GameHandlerScript.h"
#include "app/shell/LoadingCircleScript.h"
#include "app/shell/PopupHandlerScript.h"

using app::shell::GameHandlerScript;
using app::shell::PopupHandlerScript;

namespace app::accounts {

namespace {

// Throws what a test asked step `step` to end with.
void probe(app::AppContext::StepProbe& asked, int step) {
    StepEnd outcome = StepEnd::Normal;
    {
        std::lock_guard lock(asked.mutex);
        if (asked.step != step)
            return;
        outcome = static_cast<StepEnd>(asked.outcome);
        asked.step = 0;
    }
    if (outcome == StepEnd::Canceled)
        throw base::TaskCanceled();
    if (outcome == StepEnd::Faulted)
        throw std::runtime_error("injected step failure");
}

}  // namespace

void SignInRequests::OnScreen(std::function<void()> fn) {
    // Already there: at once, in the same frame as what asked for it.
    if (base::isMainThread()) {
        if (screen.lock() != nullptr)
            fn();
        return;
    }
    base::mainQueue().Post([alive = screen, fn = std::move(fn)] {
        if (alive.lock() != nullptr)
            fn();
    });
}

void SignInRequests::OpenErrorPanel(std::string message) {
    OnScreen([message = std::move(message)] { detail::showError(message); });
}

void SignInRequests::OpenNoticePanel(std::string message) {
    OnScreen([message = std::move(message)] {
        if (auto popup = GameHandlerScript::Popup())
            popup->ShowPopup(message, PopupHandlerScript::PopupType::Success, 30);
    });
}

void SignInAttempt::OnMain(std::function<void()> fn) {
    base::mainQueue().Post(std::move(fn));
}

void SignInAttempt::Fail(std::string message) {
    _stopExecution = true;
    screen->OpenErrorPanel(std::move(message));
    screen->StopLoadingSpinning();
}

void SignInRequests::StopLoadingSpinning() {
    OnScreen([] {
        if (auto circle = GameHandlerScript::LoadingCircle())
            circle->StopSpinning();
    });
}

PostSignInSequence::Codes PostSignInSequence::EmailCodes() {
    return Codes{2, 3, 4, 5, 6, 7, {}};
}

std::string PostSignInSequence::ConnectionError(int code) {
    return fmt::format("There was an error connecting to a server \n Error code: {0}", code);
}

StepEnd PostSignInSequence::RunStep(SignInAttempt& attempt, int step, const std::function<void()>& work) {
    try {
        probe(attempt.app.signInProbe, step);
        work();
        return StepEnd::Normal;
    } catch (const base::TaskCanceled&) {
        return StepEnd::Canceled;
    } catch (...) {
        return StepEnd::Faulted;
    }
}

base::Task<bool> PostSignInSequence::Run(std::shared_ptr<SignInAttempt> attempt, StepEnd step1, Codes codes,
                                         std::function<void()> loadMainScene) {
    auto fail = [&](int code) {
        attempt->_stopExecution = true;
        if (codes.beforeFailure)
            codes.beforeFailure();
        attempt->Fail(ConnectionError(code));
    };

    // Step 2: the player's record and referral code, waited for whatever its outcome, so that the
    // collection reads the player's own code.
    StepEnd step2 = StepEnd::Normal;
    if (step1 == StepEnd::Canceled) {
        fail(codes.step2Canceled);
    } else if (step1 == StepEnd::Faulted) {
        fail(codes.step2Faulted);
    } else if (!attempt->_stopExecution) {
        base::Task<void> registration;
        step2 = RunStep(*attempt, 2, [&] { registration = attempt->app.database.AddUserCodeToDatabase(); });
        if (step2 == StepEnd::Normal) {
            (void)co_await registration.Settled();
            // The record on the device is only the offline cache: the server's wallet replaces its
            // figures. Without an answer the record's figures stay until the app is back online.
            (void)co_await attempt->app.coins.SyncWallet().Settled();
        }
    }

    // Step 3: the collection of referral coins goes on in the background.
    StepEnd step3 = StepEnd::Normal;
    if (step2 == StepEnd::Canceled) {
        fail(codes.step3Canceled);
    } else if (step2 == StepEnd::Faulted) {
        fail(codes.step3Faulted);
    } else if (!attempt->_stopExecution) {
        step3 = RunStep(*attempt, 3, [&] { attempt->app.database.GetRefBonus(); });
    }

    // Step 4: the main screen, unless the attempt failed.
    if (codes.step4Canceled != 0 && step3 == StepEnd::Canceled) {
        fail(codes.step4Canceled);
    } else if (codes.step4Faulted != 0 && step3 == StepEnd::Faulted) {
        fail(codes.step4Faulted);
    } else if (attempt->_stopExecution) {
        attempt->_stopExecution = false;
    } else {
        attempt->screen->StopLoadingSpinning();
        loadMainScene();
        co_return true;
    }
    co_return false;
}

void PostSignInSequence::EndStepForTests(app::AppContext& app, int step, StepEnd outcome) {
    std::lock_guard lock(app.signInProbe.mutex);
    app.signInProbe.step = outcome == StepEnd::Normal ? 0 : step;
    app.signInProbe.outcome = static_cast<int>(outcome);
}

namespace detail {

void showError(const std::string& text) {
    if (auto popup = GameHandlerScript::Popup())
        popup->ShowPopup(text, PopupHandlerScript::PopupType::Error, 30);
}

platform::Auth* readyAuth(const app::shell::ShellState& shell) {
    return shell.backendReady ? shell.auth : nullptr;
}

}  // namespace detail

}  // namespace app::accounts
