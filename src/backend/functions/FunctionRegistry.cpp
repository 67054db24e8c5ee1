/*
 * Keeps functions under their names and runs them for a signed-in caller. The effect given at
 * registration decides how call() runs a function: those that write run as they are, while both
 * kinds of reading run under a read-only scope.
 */
#include "backend/functions/FunctionRegistry.h"

#include <fmt/format.h>

#include "backend/ServiceError.h"
#include "backend/storage/Storage.h"

namespace backend::functions {

void FunctionRegistry::add(std::string name, Function fn, Effect effect) {
    _functions[std::move(name)] = Entry{std::move(fn), effect};
}

nlohmann::json FunctionRegistry::call(const std::string& name, const CallContext& context,
                                      const nlohmann::json& data) const {
    auto it = _functions.find(name);
    if (it == _functions.end())
        throw ServiceError(ErrorKind::NotFound, fmt::format("no function named \"{}\"", name.substr(0, 64)));
    // BriefWrites belongs here too: left to the code below, its first write would throw.
    if (it->second.effect == Effect::Writes || it->second.effect == Effect::BriefWrites)
        return it->second.fn(context, data);
    // Lives until the function has returned, so it covers the whole call.
    storage::ReadOnlyScope readOnly;
    return it->second.fn(context, data);
}

Effect FunctionRegistry::effectOf(std::string_view name) const {
    auto it = _functions.find(name);
    // Writes is the cautious answer for an unknown name, since it keeps the call off the I/O
    // threads.
    return it == _functions.end() ? Effect::Writes : it->second.effect;
}

std::vector<std::string> FunctionRegistry::namesWith(Effect effect) const {
    std::vector<std::string> out;
    for (const auto& [name, entry] : _functions)
        if (entry.effect == effect)
            out.push_back(name);
    return out;
}

}  // namespace backend::functions
