/*
 * Turns a field definition record of the filter into the FieldInfo the host works with: FromRecord
 * copies the record's words, has KindOf choose the value kind from two of them, and derives
 * decimal places only for the float kinds.
 */
#include "reading/field_info.h"

#include <cstring>

namespace libde4 {

namespace {
constexpr uint32_t kNumberStylePlaces = 4;
}

const char* FieldKindName(FieldKind kind) {
    switch (kind) {
        case FieldKind::kText: return "text";
        case FieldKind::kInteger: return "integer";
        case FieldKind::kInteger64: return "integer64";
        case FieldKind::kFloat32: return "float32";
        case FieldKind::kFloat64: return "float64";
        // Leaves the switch for the return below, which also answers a value outside the
        // enumeration.
        case FieldKind::kUnknown: break;
    }
    return "unknown";
}

// The style decides only between the raw forms: DE4_VALUE_RAW4 is kFloat32 with style 4 and
// kInteger with any other, while DE4_VALUE_INT32 stays kInteger even with style 4.
FieldKind KindOf(uint32_t valueForm, uint32_t numberStyle) {
    const bool places = numberStyle == kNumberStylePlaces;
    switch (valueForm) {
        case DE4_VALUE_TEXT: return FieldKind::kText;
        case DE4_VALUE_INT32: return FieldKind::kInteger;
        case DE4_VALUE_RAW4: return places ? FieldKind::kFloat32 : FieldKind::kInteger;
        case DE4_VALUE_RAW8: return places ? FieldKind::kFloat64 : FieldKind::kInteger64;
        default: return FieldKind::kUnknown;
    }
}

FieldInfo FieldInfo::FromRecord(const FieldDefRecord& def, size_t index) {
    FieldInfo f;
    f.index = index;
    // The bound lets a name that fills the array without a zero byte be taken whole, with no read
    // past its end.
    f.name.assign(def.fieldName, strnlen(def.fieldName, sizeof def.fieldName));
    f.displayWidth = def.displayWidth;
    f.valueForm = def.valueForm;
    f.numberStyle = def.numberStyle;
    f.numberFlags = def.numberFlags;
    f.valueLength = def.valueLength;
    f.displayCode = def.displayCode;
    f.kind = KindOf(def.valueForm, def.numberStyle);
    // The announced length of a number with places is its width less the
    // places and the decimal point; 0 means the places are not known.
    if ((f.kind == FieldKind::kFloat32 || f.kind == FieldKind::kFloat64) && def.valueLength > 0 &&
        def.displayWidth > def.valueLength) {
        // Width 10 and length 7 give 10 - 7 - 1 = 2 places; width 8 and length 7 give 0. The check
        // that the width is greater keeps this unsigned subtraction from wrapping; otherwise
        // places stays empty.
        f.places = static_cast<int>(def.displayWidth - def.valueLength - 1);
    }
    return f;
}

}  // namespace libde4
