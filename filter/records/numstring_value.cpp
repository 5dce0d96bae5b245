// Numeric-string values: plain, with dashes (format 3), as a telephone
// number (format 4) or laid into a picture from the text pool (127).
#include <cstring>

#include "interface/output_routines.h"
#include "records/converters.h"

namespace {

constexpr uint8_t kPlain = 0;
constexpr uint8_t kDashed = 3;
constexpr uint8_t kPhone = 4;
constexpr uint8_t kPicture = 127;

// The digits stop at the first zero byte, and a byte beyond the stored
// ones reads as zero: the run before it goes over at once.
bool LayoutPlain(FieldBytes field, uint8_t width, char* out) {
    const size_t stored = width < field.size ? width : field.size;
    size_t run = stored;
    if (stored != 0) {
        if (const void* zero = FindZeroByte(field.bytes, stored)) {
            run = static_cast<size_t>(static_cast<const uint8_t*>(zero) - field.bytes);
        }
        std::memcpy(out, field.bytes, run);
    }
    if (run < width) {
        return false;
    }
    out[width] = 0;
    return true;
}

// A separator is written when its position is reached; the character of
// the same step goes behind it, so the text may run past width.
void LayoutDashed(FieldBytes field, unsigned width, char* out) {
    unsigned j = 0;
    unsigned k = 0;
    while (j < width) {
        if (j == 3 || j == 6) {
            out[j++] = '-';
        }
        const uint8_t c = field[k];
        if (c != 0) {
            out[j++] = static_cast<char>(c);
            ++k;
            continue;
        }
        for (; j < width; ++j) {
            out[j] = (j == 3 || j == 6) ? '-' : ' ';
        }
        break;
    }
    out[j] = 0;
}

void PhoneSeparators(char* out, unsigned* j) {
    if (*j == 4) {
        out[4] = ')';
        out[5] = '-';
        *j = 6;
    } else if (*j == 9) {
        out[9] = '-';
        *j = 10;
    }
}

void LayoutPhone(FieldBytes field, unsigned width, char* out) {
    // Ten digits without a zero among them in the usual width, as nearly
    // every value has: the loop below would lay them out so.
    if (width == 14 && field.size >= 10 && !AnyZero(field.bytes, 8) &&
        !AnyZero(field.bytes + 8, 2)) {
        const uint8_t* d = field.bytes;
        out[0] = '(';
        std::memcpy(out + 1, d, 3);
        out[4] = ')';
        out[5] = '-';
        std::memcpy(out + 6, d + 3, 3);
        out[9] = '-';
        std::memcpy(out + 10, d + 6, 4);
        out[14] = 0;
        return;
    }
    out[0] = '(';
    unsigned j = 1;
    unsigned k = 0;
    while (j < width) {
        PhoneSeparators(out, &j);
        const uint8_t c = field[k];
        if (c != 0) {
            out[j++] = static_cast<char>(c);
            ++k;
            continue;
        }
        while (j < width) {
            PhoneSeparators(out, &j);
            out[j++] = ' ';
        }
        break;
    }
    out[j] = 0;
}

// 0, or 1 when the picture cannot be positioned or ends without its zero.
int32_t LayoutPicture(FieldBytes field, const FieldDesc& desc, FilterProc* proc) {
    BufStream* s = proc->defStream;
    if (BufStreamSeek(s, proc->textBase + desc.subKind) != 0) {
        return 1;
    }
    char* out = proc->valueText;
    bool exhausted = false;
    unsigned j = 0;
    unsigned k = 0;
    while (j < desc.width) {
        const uint16_t p = BufStreamGetByte(s);
        if (p == kEndMarker) {
            return 1;
        }
        if (p == 0) {
            break;
        }
        if (p != '0') {
            out[j] = static_cast<char>(p);
        } else if (!exhausted && field[k] != 0) {
            out[j] = static_cast<char>(field[k]);
            ++k;
        } else {
            exhausted = true;
            out[j] = ' ';
        }
        ++j;
    }
    out[j] = 0;
    return 0;
}

}  // namespace

bool NumStringLayout(FieldBytes field, uint8_t format, uint8_t width, char* out) {
    switch (format) {
        case kPlain: return LayoutPlain(field, width, out);
        case kDashed: LayoutDashed(field, width, out); return true;
        case kPhone: LayoutPhone(field, width, out); return true;
        default: return false;
    }
}

int32_t NumStringValueEmit(const FieldDesc& desc, FilterProc* proc) {
    FieldBytes field;
    if (!FieldBytesFetch(proc, desc, &field)) {
        return -1;
    }
    if (desc.format == kPicture) {
        const int32_t result = LayoutPicture(field, desc, proc);
        if (result == 0) {
            SOEmitFieldCall(proc, proc->valueText);
        }
        return result;
    }
    const bool value = NumStringLayout(field, desc.format, desc.width, proc->valueText);
    SOEmitFieldCall(proc, value ? proc->valueText : nullptr);
    return 0;
}
