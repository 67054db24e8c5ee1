// Parsing of a whole object stream into its record graph, checking everything the format lets us check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/NrbfTypes.h"

namespace base {

// Larger inputs are refused before parsing. Record files are under a kilobyte, and the parsed graph
// can take some fifty times the bytes of its input (a two-byte member becomes a member entry), so
// the cap is what bounds memory.
inline constexpr std::size_t kNrbfMaxInputSize = 1024 * 1024;
// Class records nested in member slots deeper than this are refused.
inline constexpr int kNrbfMaxNesting = 32;

// Reads the stream up to its MessageEnd record; bytes after it are ignored. Throws NrbfError for
// anything that is not a well-formed stream of the records a plain object graph uses: unknown or
// remoting records, arrays, truncated input, bad length prefixes, invalid UTF-8, duplicate object or
// library ids, ids that refer to nothing (resolved after the whole stream is read, so forward
// references work), values that do not fit their member's declared type, DateTime ticks out of range.
NrbfGraph nrbfParse(std::span<const uint8_t> bytes);

}  // namespace base
