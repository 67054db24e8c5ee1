/*
 * Runs a backend function as a detached coroutine and brings its outcome back to the main queue.
 * Call starts run, which waits for the function, has jsonOf turn the flat result map into JSON and
 * posts the callback. Success and failure share that last step, and the owner's lifetime is
 * checked there, just before the callback.
 */
#include "app/records/RecordsCall.h"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "app/shell/GameHandlerScript.h"
#include "base/Executors.h"
#include "base/Task.h"

namespace records {

namespace {

constexpr const char* kNoConnection = "There's an error connecting to a server. Please try again later";

nlohmann::json jsonOf(const platform::FunctionData& data) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, value] : data) {
        if (const auto* s = std::get_if<std::string>(&value)) {
            // Only text that begins with a bracket or brace is tried as JSON, so a string such as
            // "123" stays a string.
            auto parsed = !s->empty() && (s->front() == '[' || s->front() == '{')
                              ? nlohmann::json::parse(*s, nullptr, false)
                              : nlohmann::json(*s);
            // Text that only looks like JSON, such as "[draft", is discarded by the parser without
            // an exception and kept as it came.
            out[key] = parsed.is_discarded() ? nlohmann::json(*s) : parsed;
        } else if (const auto* i = std::get_if<int64_t>(&value)) {
            out[key] = *i;
        } else if (const auto* d = std::get_if<double>(&value)) {
            out[key] = *d;
        } else if (const auto* b = std::get_if<bool>(&value)) {
            out[key] = *b;
        } else {
            out[key] = nullptr;
        }
    }
    return out;
}

base::Task<void> run(std::weak_ptr<void> alive, std::string name, platform::FunctionData data, Done done) {
    platform::Functions* functions = GameHandlerScript::IsBackendInitialized.get(std::memory_order_acquire)
                                         ? GameHandlerScript::Functions.get()
                                         : nullptr;
    std::string error;
    nlohmann::json reply;
    if (functions == nullptr) {
        error = kNoConnection;
    } else {
        auto call = co_await functions->Call(name, data).Settled();
        if (!call.IsCompleted())
            error = call.IsCanceled() ? std::string(kNoConnection) : call.Error();
        else
            reply = jsonOf(call.Result());
    }
    base::mainQueue().Post(
        [alive = std::move(alive), done = std::move(done), reply = std::move(reply), error] {
            // The reply lives in this closure, so the pointer is good only during the callback; a
            // receiver that needs it longer must copy it.
            if (alive.lock())
                done(error.empty() ? &reply : nullptr, error);
        });
}

}  // namespace

void Call(std::weak_ptr<void> alive, std::string name, platform::FunctionData data, Done done) {
    (void)run(std::move(alive), std::move(name), std::move(data), std::move(done));
}

std::string FormatTime(std::int64_t unixMillis) {
    const std::time_t seconds = static_cast<std::time_t>(unixMillis / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    // The tm structure counts months from 0 and years from 1900: 11 and 126 print as 12 and 2026.
    return fmt::format("{:02}/{:02}/{} {:02}:{:02}", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour,
                       tm.tm_min);
}

}  // namespace records
