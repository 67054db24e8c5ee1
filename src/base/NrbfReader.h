// Reading one record object of a declared class from an object stream.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/NrbfParser.h"
#include "base/NrbfTypes.h"

namespace base {

// The root object's values in the order of `decl.members`, each found by member name (the stream may
// order members differently and may carry members the declaration does not know, which are ignored).
// Throws NrbfError when the stream does not parse, its root is of another class or library, a declared
// member is missing, or a member holds a value its declared kind cannot take (an enum member must hold
// a record of the declared enum type with an Int32 "value__").
std::vector<NrbfValue> nrbfRead(std::span<const uint8_t> bytes, const NrbfClassDecl& decl);

// The same, on a graph that nrbfParse produced.
std::vector<NrbfValue> nrbfValuesOf(const NrbfGraph& graph, const NrbfClassDecl& decl);

}  // namespace base
