// Feeds arbitrary bytes to the record stream reader. Refusals (NrbfError) are expected; anything else
// (a crash, a sanitizer report, another exception, a broken round trip) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "base/NrbfParser.h"
#include "base/NrbfPlayerRecord.h"
#include "base/NrbfReader.h"
#include "base/NrbfWriter.h"

namespace {

using base::NrbfClassDecl;
using base::NrbfMemberKind;
using base::NrbfValue;

// The shape of the player record, so inputs that get far enough reach the value conversions.
const NrbfClassDecl& playerRecord() {
    return test::playerRecordDecl();
}

// A declaration that fits the root object's own members, so any parsed class can be converted.
NrbfClassDecl declarationOf(const base::NrbfGraph& graph, const base::NrbfClassObject& root) {
    const base::NrbfClassInfo& info = graph.classOf(root);
    NrbfClassDecl decl{info.name, info.libraryId == 0 ? "mscorlib" : graph.libraries.at(info.libraryId), {}};
    for (const base::NrbfMemberInfo& member : info.members) {
        NrbfMemberKind kind = NrbfMemberKind::String;
        if (member.binaryType == base::NrbfBinaryType::Primitive) {
            switch (member.primitiveType) {
                case base::NrbfPrimitiveType::Boolean:
                    kind = NrbfMemberKind::Boolean;
                    break;
                case base::NrbfPrimitiveType::Single:
                    kind = NrbfMemberKind::Single;
                    break;
                case base::NrbfPrimitiveType::DateTime:
                    kind = NrbfMemberKind::DateTime;
                    break;
                default:
                    kind = NrbfMemberKind::Int32;
                    break;
            }
        } else if (member.binaryType == base::NrbfBinaryType::Class ||
                   member.binaryType == base::NrbfBinaryType::SystemClass) {
            kind = NrbfMemberKind::Enum;
        }
        decl.members.push_back({member.name, kind, member.typeName});
    }
    return decl;
}

bool sameValues(const std::vector<NrbfValue>& a, const std::vector<NrbfValue>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].index() != b[i].index()) {
            return false;
        }
        if (const auto* x = std::get_if<float>(&a[i])) {
            if (std::memcmp(x, &std::get<float>(b[i]), sizeof(float)) != 0) {
                return false;
            }
        } else if (const auto* t = std::get_if<base::DateTime>(&a[i])) {
            if (t->ToBinary() != std::get<base::DateTime>(b[i]).ToBinary()) {
                return false;
            }
        } else if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

// What the reader accepted, the writer must write and the reader read back unchanged.
void checkRoundTrip(const NrbfClassDecl& decl, const std::vector<NrbfValue>& values) {
    std::vector<uint8_t> written;
    try {
        written = base::nrbfWrite(decl, values);
    } catch (const base::NrbfError&) {
        return;  // e.g. a declaration derived from an odd stream (empty or repeated names)
    }
    try {
        if (sameValues(base::nrbfRead(written, decl), values)) {
            return;
        }
    } catch (const base::NrbfError&) {
    }
    std::abort();
}

void tryDeclaration(const base::NrbfGraph& graph, const NrbfClassDecl& decl) {
    try {
        checkRoundTrip(decl, base::nrbfValuesOf(graph, decl));
    } catch (const base::NrbfError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    base::NrbfGraph graph;
    try {
        graph = base::nrbfParse(std::span<const uint8_t>(data, size));
    } catch (const base::NrbfError&) {
        return 0;
    }
    // The parser's promises: values line up with members, and the end lies within the input.
    for (const auto& [id, object] : graph.objects) {
        if (const auto* instance = std::get_if<base::NrbfClassObject>(&object)) {
            if (instance->values.size() != graph.classOf(*instance).members.size()) {
                std::abort();
            }
        }
    }
    if (graph.endOffset == 0 || graph.endOffset > size) {
        std::abort();
    }
    tryDeclaration(graph, playerRecord());
    if (const base::NrbfClassObject* root = graph.findClassObject(graph.rootId)) {
        tryDeclaration(graph, declarationOf(graph, *root));
    }
    return 0;
}
