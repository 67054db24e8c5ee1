// Callable functions by name. A function gets the signed-in caller and the request data and answers
// a JSON object; it throws ServiceError for a request it cannot take.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "backend/Types.h"

namespace backend::functions {

struct CallContext {
    UserInfo caller;
    std::int64_t nowMillis = 0;
};

using Function = std::function<nlohmann::json(const CallContext&, const nlohmann::json&)>;

class FunctionRegistry {
  public:
    // Registration happens while the service is built, before any call.
    void add(std::string name, Function fn);
    nlohmann::json call(const std::string& name, const CallContext& context,
                        const nlohmann::json& data) const;

  private:
    std::map<std::string, Function, std::less<>> _functions;
};

}  // namespace backend::functions
