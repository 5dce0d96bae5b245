// One field as the filter announces it in its field definition, and the
// kind of value the host reads from that announcement. The host knows a
// field only by these words: its name, display width, value form, number
// style, announced value length and display code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "de4filter.h"

namespace libde4 {

// What a field's values are, as far as the field definition tells.
enum class FieldKind : uint8_t {
    kText,       // value form 11: zero-terminated 8-bit text
    kInteger,    // value form 0: a machine int32; or 4 stored bytes without number style
    kInteger64,  // 8 stored bytes without number style: a little-endian int64
    kFloat32,    // 4 stored bytes with number style 4: IEEE-754 binary32
    kFloat64,    // 8 stored bytes with number style 4: IEEE-754 binary64
    kUnknown,    // a value form this host does not know; its values are not read
};

// "text", "integer", "integer64", "float32", "float64", "unknown".
const char* FieldKindName(FieldKind kind);

struct FieldInfo {
    size_t index = 0;
    std::string name;  // 8-bit, as the filter handed it (up to its zero byte)
    uint32_t displayWidth = 0;
    uint32_t valueForm = 0;
    uint32_t numberStyle = 0;
    uint32_t numberFlags = 0;
    uint32_t valueLength = 0;  // announced; values may be longer
    uint32_t displayCode = 0;
    FieldKind kind = FieldKind::kText;
    // Decimal places of a float field, when the definition gives them.
    std::optional<int> places;

    // A text field shaped like the filter's dates (eight characters of
    // display and of value): the candidates of --date-format iso.
    bool mayHoldDates() const {
        return kind == FieldKind::kText && displayWidth == 8 && valueLength == 8;
    }

    static FieldInfo FromRecord(const FieldDefRecord& def, size_t index);
};

using Schema = std::vector<FieldInfo>;

// The kind the words announce.
FieldKind KindOf(uint32_t valueForm, uint32_t numberStyle);

}  // namespace libde4
