// Paths of the JSON tree: keys joined by "/".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "backend/ServiceConfig.h"

namespace backend::tree {

struct Path {
    std::vector<std::string> keys;  // empty for the root
    std::string text;               // canonical: keys joined by "/", "" for the root

    bool isRoot() const { return keys.empty(); }
    Path child(const std::string& key) const;
};

// One leading and one trailing "/" are ignored; an empty key ("a//b") is refused. Throws
// ServiceError(InvalidArgument) naming the fault.
Path parsePath(std::string_view text, const TreeLimits& limits);

// A key: 1..maxKeyBytes of valid UTF-8, no control characters, none of . # $ [ ] /.
bool isValidKey(std::string_view key, const TreeLimits& limits);
void requireValidKey(std::string_view key, const TreeLimits& limits);

}  // namespace backend::tree
