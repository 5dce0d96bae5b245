// Text, date and time values.
#include <bit>
#include <cstring>

#include "interface/output_routines.h"
#include "records/converters.h"

bool TextValueFormat(FieldBytes field, char* out) {
    // The text ends at the first zero byte or after `size` bytes; blanks
    // are trimmed at both ends, every other byte is kept.
    size_t end = field.size;
    if (end != 0) {
        if (const void* zero = FindZeroByte(field.bytes, end)) {
            end = static_cast<size_t>(static_cast<const uint8_t*>(zero) - field.bytes);
        }
    }
    size_t start = 0;
    while (start < end && field.bytes[start] == ' ') {
        ++start;
    }
    // Texts are mostly padded with blanks to the field's size: looked
    // through eight bytes at a time from the end, the last that is no blank
    // found in the first word that holds one. A word may reach before
    // `start`, where every byte is a blank.
    bool found = false;
    if constexpr (std::endian::native == std::endian::little) {
        while (end > start && end >= 8) {
            uint64_t word;
            std::memcpy(&word, field.bytes + end - 8, 8);
            word ^= 0x2020202020202020ull;  // zero where blank
            if (word != 0) {
                // The last byte in memory is the word's highest.
                end -= static_cast<size_t>(std::countl_zero(word)) / 8;
                found = true;
                break;
            }
            end = end - 8 > start ? end - 8 : start;
        }
    }
    while (!found && end > start && field.bytes[end - 1] == ' ') {
        --end;
    }
    if (end > start) {
        std::memcpy(out, field.bytes + start, end - start);
    }
    out[end - start] = 0;
    return true;
}

bool DateTimeValueFormat(FieldBytes field, char separator, char* out) {
    // Six stored characters without a zero among them, as nearly every
    // value has: the loop below would write them so.
    if (field.size >= 6 && !AnyZero(field.bytes, 6)) {
        const uint8_t* b = field.bytes;
        out[0] = static_cast<char>(b[0]);
        out[1] = static_cast<char>(b[1]);
        out[2] = separator;
        out[3] = static_cast<char>(b[2]);
        out[4] = static_cast<char>(b[3]);
        out[5] = separator;
        out[6] = static_cast<char>(b[4]);
        out[7] = static_cast<char>(b[5]);
        out[8] = 0;
        return true;
    }
    unsigned k = 0;
    for (int j = 0; j < 8;) {
        if (j == 2 || j == 5) {
            out[j++] = separator;
        }
        const uint8_t b = field[k];
        if (b == 0) {
            out[j] = 0;
            return false;
        }
        out[j++] = static_cast<char>(b);
        ++k;
    }
    out[8] = 0;
    return true;
}

int32_t TextValueEmit(const FieldDesc& desc, FilterProc* proc) {
    FieldBytes field;
    if (!FieldBytesFetch(proc, desc, &field)) {
        return -1;
    }
    TextValueFormat(field, proc->valueText);
    SOEmitFieldCall(proc, proc->valueText);
    return 0;
}

int32_t DateTimeValueEmit(const FieldDesc& desc, char separator, FilterProc* proc) {
    if (desc.width != 8) {
        return 1;
    }
    FieldBytes field;
    if (!FieldBytesFetch(proc, desc, &field)) {
        return 1;
    }
    const bool value = DateTimeValueFormat(field, separator, proc->valueText);
    SOEmitFieldCall(proc, value ? proc->valueText : nullptr);
    return 0;
}
