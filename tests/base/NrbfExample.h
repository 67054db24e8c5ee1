// The annotated example stream of the record format (class Demo of library DemoLib, 168 bytes), its
// declaration and its values, shared by the writer and reader tests.
#pragma once

#include <cstdint>
#include <vector>

#include "base/DateTime.h"
#include "base/NrbfTypes.h"

namespace test {

inline const std::vector<uint8_t>& demoStream() {
    static const std::vector<uint8_t> bytes = {
        0x00, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,  // header: root 1, header id -1
        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,        // version 1.0
        0x0C, 0x02, 0x00, 0x00, 0x00, 0x07, 'D',  'e',  'm',  'o',  'L',  'i',  'b',  // library 2 "DemoLib"
        0x05, 0x01, 0x00, 0x00, 0x00, 0x04, 'D',  'e',  'm',  'o',  // class record, object 1 "Demo"
        0x07, 0x00, 0x00, 0x00,                                     // 7 members
        0x04, 'N',  'a',  'm',  'e',  0x05, 'C',  'o',  'u',  'n',  't',  0x02, 'O',  'k',  0x01,
        'F',  0x01, 'D',  0x01, 'E',  0x04, 'N',  'o',  't',  'e',  //
        0x01, 0x00, 0x00, 0x00, 0x00, 0x04, 0x01,                   // String, Primitive x4, Class, String
        0x08, 0x01, 0x0B, 0x0D,                                     // Int32, Boolean, Single, DateTime
        0x0C, 'D',  'e',  'm',  'o',  'L',  'i',  'b',  '.',  'K',  'i',  'n',  'd',  0x02, 0x00,
        0x00, 0x00,                                      // enum type
        0x02, 0x00, 0x00, 0x00,                          // library of Demo
        0x06, 0x03, 0x00, 0x00, 0x00, 0x02, 'a',  'b',   // Name: string 3 "ab"
        0x05, 0x00, 0x00, 0x00,                          // Count 5
        0x01,                                            // Ok true
        0x00, 0x00, 0xC0, 0x3F,                          // F 1.5f
        0x80, 0xC0, 0xBF, 0x7A, 0x3F, 0x0B, 0xDC, 0x48,  // D 2024-01-02 03:04:05 UTC
        0x05, 0xFC, 0xFF, 0xFF, 0xFF,                    // E: nested class record -4
        0x0C, 'D',  'e',  'm',  'o',  'L',  'i',  'b',  '.',  'K',  'i',  'n',  'd',  0x01, 0x00,
        0x00, 0x00,                                                                          //
        0x07, 'v',  'a',  'l',  'u',  'e',  '_',  '_',  0x00, 0x08, 0x02, 0x00, 0x00, 0x00,  // value__ Int32,
                                                                                             // library 2
        0x02, 0x00, 0x00, 0x00,                                                              // value__ = 2
        0x0A,                                                                                // Note: null
        0x0B,                                                                                // MessageEnd
    };
    return bytes;
}

inline base::NrbfClassDecl demoDecl() {
    using K = base::NrbfMemberKind;
    return {"Demo",
            "DemoLib",
            {{"Name", K::String, ""},
             {"Count", K::Int32, ""},
             {"Ok", K::Boolean, ""},
             {"F", K::Single, ""},
             {"D", K::DateTime, ""},
             {"E", K::Enum, "DemoLib.Kind"},
             {"Note", K::String, ""}}};
}

inline std::vector<base::NrbfValue> demoValues() {
    return {std::string("ab"),
            int32_t{5},
            true,
            1.5f,
            base::DateTime(638397614450000000, base::DateTimeKind::Utc),
            int32_t{2},
            std::monostate{}};
}

}  // namespace test
