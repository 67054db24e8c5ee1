#include "backend/functions/FunctionRegistry.h"

#include <fmt/format.h>

#include "backend/ServiceError.h"

namespace backend::functions {

void FunctionRegistry::add(std::string name, Function fn) {
    _functions[std::move(name)] = std::move(fn);
}

nlohmann::json FunctionRegistry::call(const std::string& name, const CallContext& context,
                                      const nlohmann::json& data) const {
    auto it = _functions.find(name);
    if (it == _functions.end())
        throw ServiceError(ErrorKind::NotFound, fmt::format("no function named \"{}\"", name.substr(0, 64)));
    return it->second(context, data);
}

}  // namespace backend::functions
