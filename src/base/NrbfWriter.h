// Writing one record object as an object stream, laid out the way genuine streams of this
// format lay it out.
#pragma once

#include <cstdint>
#include <vector>

#include "base/NrbfTypes.h"

namespace base {

// `values` follow `decl.members` in order: a string or monostate (null) for String members, int32_t for
// Int32 and Enum, bool, float, DateTime. Throws NrbfError when they do not match the declaration or
// hold text that is not valid UTF-8, so nothing is written that the reader would refuse.
std::vector<uint8_t> nrbfWrite(const NrbfClassDecl& decl, const std::vector<NrbfValue>& values);

}  // namespace base
