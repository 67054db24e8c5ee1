/*
 * Turns request text into a Path and decides which keys may stand in one. parsePath strips the
 * outer slashes, cuts the rest at each "/" and passes every piece through requireValidKey, so keys
 * and text of its result agree. child extends a Path by one key and leaves checking that key, the
 * depth and the length to its caller.
 */
#include "backend/tree/Path.h"

#include <fmt/format.h>

#include "backend/ServiceError.h"
#include "backend/util/Text.h"

namespace backend::tree {

Path Path::child(const std::string& key) const {
    Path p = *this;
    p.keys.push_back(key);
    // The root's text is empty, so its child is "a" and not "/a".
    p.text = p.text.empty() ? key : p.text + "/" + key;
    return p;
}

bool isValidKey(std::string_view key, const TreeLimits& limits) {
    if (key.empty() || key.size() > limits.maxKeyBytes || !util::isValidUtf8(key))
        return false;
    // Unsigned, because the bytes of multi-byte characters (0x80 and up) would be negative in a
    // signed char and fall below 0x20.
    for (unsigned char c : key) {
        if (c < 0x20 || c == 0x7f || c == '.' || c == '#' || c == '$' || c == '[' || c == ']' || c == '/')
            return false;
    }
    return true;
}

void requireValidKey(std::string_view key, const TreeLimits& limits) {
    if (!isValidKey(key, limits))
        throw ServiceError(
            ErrorKind::InvalidArgument,
            fmt::format("invalid key: keys are 1 to {} bytes of text without control characters "
                        "or any of . # $ [ ] /",
                        limits.maxKeyBytes));
}

Path parsePath(std::string_view text, const TreeLimits& limits) {
    if (text.size() > limits.maxPathBytes)
        throw ServiceError(ErrorKind::InvalidArgument,
                           fmt::format("invalid path: longer than {} bytes", limits.maxPathBytes));
    if (!text.empty() && text.front() == '/')
        text.remove_prefix(1);
    if (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    Path path;
    if (text.empty())
        return path;
    std::size_t start = 0;
    // "/a/b/" arrives here as "a/b": the first round takes "a" and moves start to 2, the second
    // finds no slash, takes "b" and ends.
    for (;;) {
        std::size_t end = text.find('/', start);
        std::string_view key =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (key.empty())
            throw ServiceError(ErrorKind::InvalidArgument, "invalid path: empty key");
        requireValidKey(key, limits);
        path.keys.emplace_back(key);
        if (path.keys.size() > limits.maxDepth)
            throw ServiceError(ErrorKind::InvalidArgument,
                               fmt::format("invalid path: deeper than {} keys", limits.maxDepth));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    path.text = std::string(text);
    return path;
}

}  // namespace backend::tree
