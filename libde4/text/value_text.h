// Turns one value handed over by the filter into UTF-8 text (and, for
// numbers, its machine value), by what the field definition announced.
//
// Numbers are read as this host assumes the stored bytes to be: value
// form 0 is a signed 32-bit integer; forms 2 and 4 are the 4 or 8 stored
// bytes, read as little-endian IEEE-754 binary32/binary64 when the number
// style is 4 (printed with the field's decimal places) and as a signed
// little-endian integer otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text/code_page.h"
#include "reading/field_info.h"

namespace libde4 {

enum class DateFormat : uint8_t {
    kRaw,  // as the filter hands it over: MM/DD/YY
    kIso,  // YYYY-MM-DD
};

struct ValueOptions {
    // Forms 2 and 4 as the hex of their stored bytes instead of numbers.
    bool rawNumbers = false;
    DateFormat dateFormat = DateFormat::kRaw;
    // Two-digit years below the pivot are 20YY, the others 19YY.
    int centuryPivot = 50;
};

enum class CellType : uint8_t { kNull, kText, kInteger, kReal };

// What a text of a date-shaped field is under --date-format iso, for the
// outputs that have dates and times of their own (spreadsheet cells,
// PostgreSQL columns). Under raw dates every text is kPlain.
enum class TextShape : uint8_t {
    kPlain,
    kDate,   // converted: YYYY-MM-DD
    kTime,   // HH:MM:SS, a valid time of day
    kBlank,  // "  /  /  " or "  :  :  ": a date or time left blank
};

// One formatted value: its text lies in the record's arena.
struct Cell {
    CellType type = CellType::kNull;
    // The text is a number as JSON writes them (integers, finite reals).
    bool jsonNumber = false;
    TextShape shape = TextShape::kPlain;
    uint32_t offset = 0;
    uint32_t length = 0;
    int64_t integer = 0;
    double real = 0;
};

// The texts of a record's values end to end, with room kept after them, so
// that a value is written in place after one look at the room. The bytes
// string is longer than the texts: at least kSlack bytes follow them,
// readable and of no meaning, so that a reader of a short text may load a
// whole word past its end.
class ValueArena {
public:
    static constexpr size_t kSlack = 16;

    ValueArena() : bytes_(4096, '\0') {}

    size_t size() const { return used_; }
    const std::string& bytes() const { return bytes_; }
    const char* data() const { return bytes_.data(); }
    // Room for `n` bytes at the end of the texts, valid until the next call.
    char* Room(size_t n) {
        if (bytes_.size() - used_ < n + kSlack) {
            Grow(n);
        }
        return bytes_.data() + used_;
    }
    // The texts now end at `end`, inside the last room given.
    void Commit(const char* end) { used_ = static_cast<size_t>(end - bytes_.data()); }
    void clear() { used_ = 0; }

private:
    void Grow(size_t n);

    std::string bytes_;
    size_t used_ = 0;
};

class ValueFormatter {
public:
    ValueFormatter(const CodePage& codePage, ValueOptions options)
        : codePage_(codePage),
          options_(options),
          isoDates_(options.dateFormat == DateFormat::kIso) {}

    // Appends the value's text to `arena` and describes it in `cell`.
    // `field` may be null (a value beyond the schema): such a value, and
    // one of an unknown form, cannot be read and becomes null.
    void Format(const FieldInfo* field, const void* data, std::string& arena, Cell& cell);
    // The same into a ValueArena: the text is written in place.
    void Format(const FieldInfo* field, const void* data, ValueArena& arena, Cell& cell);

    const CodePage& codePage() const { return codePage_; }
    const ValueOptions& options() const { return options_; }
    // Values of date-shaped fields that are no valid date (left as they are).
    uint64_t invalidDates() const { return invalidDates_; }
    // Values that could not be read (unknown form, beyond the schema).
    uint64_t unreadableValues() const { return unreadable_; }
    // What the texts held that the code page does not read as text.
    const TextTally& texts() const { return texts_; }

private:
    // Each writes the value's text at `out` and answers its end; `out` has
    // the room of Utf8Room(size) for a text, of 640 bytes for a number.
    char* WriteText(const FieldInfo& field, const char* text, size_t size, char* out, Cell& cell);
    char* WriteNumber(const FieldInfo& field, const void* data, char* out, Cell& cell);

    ValueArena scratch_;  // for the string arena's Format

    const CodePage& codePage_;
    ValueOptions options_;
    bool isoDates_;  // texts may be dates to convert
    uint64_t invalidDates_ = 0;
    uint64_t unreadable_ = 0;
    TextTally texts_;
};

// MM/DD/YY (8 characters) as YYYY-MM-DD into `out` (10 characters);
// false when the text is no valid date.
bool IsoDate(std::string_view text, int centuryPivot, char out[10]);
// HH:MM:SS (8 characters) with hours below 24, minutes and seconds below 60.
bool IsTimeOfDay(std::string_view text);

}  // namespace libde4
