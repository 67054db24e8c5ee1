// Callable functions by name. A function gets the signed-in caller and the request data and answers
// a JSON object; it throws ServiceError for a request it cannot take.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "backend/Types.h"

namespace backend::functions {

struct CallContext {
    UserInfo caller;
    std::int64_t nowMillis = 0;
};

using Function = std::function<nlohmann::json(const CallContext&, const nlohmann::json&)>;

// What a function does to storage, which decides where the server may run it.
enum class Effect {
    Writes,     // commits, hashes a password or sends mail: only where waiting is fine
    // Writes in brief transactions and does nothing else that takes time or must follow a commit
    // (no mail, no password hash, no network): the storage may run the whole call on its writer and
    // answer it from the commit, with no thread waiting.
    BriefWrites,
    Reads,      // reads a bounded amount and nothing else: may run on a server's I/O thread
    ReadsBulk,  // only reads, but without a bound on how much (an export): kept off the I/O threads
};

class FunctionRegistry {
  public:
    // Registration happens while the service is built, before any call.
    void add(std::string name, Function fn, Effect effect = Effect::Writes);
    // A function registered as reading runs under storage::ReadOnlyScope: a write in it throws.
    nlohmann::json call(const std::string& name, const CallContext& context,
                        const nlohmann::json& data) const;
    // Writes for a name that is not registered (its call only answers "not found").
    Effect effectOf(std::string_view name) const;
    std::vector<std::string> namesWith(Effect effect) const;

  private:
    struct Entry {
        Function fn;
        Effect effect;
    };
    std::map<std::string, Entry, std::less<>> _functions;
};

}  // namespace backend::functions
