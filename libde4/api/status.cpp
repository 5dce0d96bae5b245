// The calls without a handle: version, status names, format names.
#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "de4.h"
#include "reading/field_info.h"
#include "writers/json_text.h"
#include "writers/writer.h"

// Answers questions of the C API that need no open document, by looking codes and names up in a
// fixed table, a switch or the writers' format list. No function here depends on an earlier call,
// and the file keeps no changeable state of its own. The static_asserts tie the public constants
// to the internal ones, which a cast further down relies on. Input that is not known gets a
// fallback chosen per function: a placeholder text, null, 0 or -1.
#define DE4_STRINGIFY2(x) #x
// The extra level lets the argument expand before # applies: a macro defined as 4 gives "4", where
// DE4_STRINGIFY2 alone would give the macro's name.
#define DE4_STRINGIFY(x) DE4_STRINGIFY2(x)

namespace {

using libde4::FieldKind;
// de4_kind_name casts a public kind straight to FieldKind, so a number that differs must stop the
// build.
static_assert(static_cast<int>(FieldKind::kText) == DE4_KIND_TEXT);
static_assert(static_cast<int>(FieldKind::kInteger) == DE4_KIND_INTEGER);
static_assert(static_cast<int>(FieldKind::kInteger64) == DE4_KIND_INTEGER64);
static_assert(static_cast<int>(FieldKind::kFloat32) == DE4_KIND_FLOAT32);
static_assert(static_cast<int>(FieldKind::kFloat64) == DE4_KIND_FLOAT64);
static_assert(static_cast<int>(FieldKind::kUnknown) == DE4_KIND_UNKNOWN);
constexpr bool SameForm(int api, int filter) { return api == filter; }
static_assert(SameForm(DE4_FORM_INT32, DE4_VALUE_INT32) && SameForm(DE4_FORM_BYTES4, DE4_VALUE_RAW4) &&
              SameForm(DE4_FORM_BYTES8, DE4_VALUE_RAW8) && SameForm(DE4_FORM_TEXT, DE4_VALUE_TEXT));

struct StatusWords {
    int status;
    const char* name;
    const char* text;
};

// Rows are found by their status value, not their position, so their order is free. A status
// without a row gets the fallback words of the callers.
const StatusWords kStatuses[] = {
    {DE4_OK, "DE4_OK", "success"},
    {DE4_ERROR, "DE4_ERROR", "failed"},
    {DE4_MISUSE, "DE4_MISUSE", "a call out of order, a null pointer or no handle"},
    {DE4_NOMEM, "DE4_NOMEM", "out of memory"},
    {DE4_RANGE, "DE4_RANGE", "a field index or record position out of range"},
    {DE4_BAD_OPTION, "DE4_BAD_OPTION", "an unknown option or a bad value"},
    {DE4_FILTER_NOT_FOUND, "DE4_FILTER_NOT_FOUND", "the filter library cannot be loaded"},
    {DE4_CANNOT_OPEN, "DE4_CANNOT_OPEN", "the definition file cannot be opened or read"},
    {DE4_NOT_DEFINITION, "DE4_NOT_DEFINITION", "not a DataEase 4.x definition file"},
    {DE4_NO_DATA_FILE, "DE4_NO_DATA_FILE", "no data file found"},
    {DE4_NO_FIELDS, "DE4_NO_FIELDS", "the filter reported no fields"},
    {DE4_NO_RECORD, "DE4_NO_RECORD", "no record at or after the position"},
    {DE4_READ_FAILED, "DE4_READ_FAILED", "reading the records failed"},
    {DE4_OUTPUT, "DE4_OUTPUT", "the output cannot be written"},
    {DE4_UNSUPPORTED, "DE4_UNSUPPORTED", "not in this build of the library"},
    {DE4_ROW, "DE4_ROW", "a record was read"},
    {DE4_DONE, "DE4_DONE", "no record left"},
};

// Null means the status has no row; both callers test for it before reading the words.
const StatusWords* Find(int status) {
    for (const StatusWords& s : kStatuses) {
        if (s.status == status) {
            return &s;
        }
    }
    return nullptr;
}

}  // namespace

extern "C" {

const char* de4_version(void) {
    return DE4_STRINGIFY(DE4_VERSION_MAJOR) "." DE4_STRINGIFY(DE4_VERSION_MINOR) "." DE4_STRINGIFY(
        DE4_VERSION_PATCH);
}

int de4_version_number(void) { return DE4_VERSION_NUMBER; }

int de4_feature_has(const char* name) {
    // A string_view cannot be built from a null pointer, so null is answered first.
    if (name == nullptr) {
        return 0;
    }
    const std::string_view n = name;
    // The comparison is exact, case included: "SQLite" gives 0, the same answer as a feature that
    // is absent.
    return n == "sqlite"          ? DE4_HAVE_SQLITE
           : n == "xlsx"          ? DE4_HAVE_XLSX
           : n == "conversion"    ? DE4_HAVE_CONVERSION
           : n == "linked-filter" ? DE4_HAVE_LINKED_FILTER
                                  : 0;
}

const char* de4_status_name(int status) {
    const StatusWords* s = Find(status);
    return s != nullptr ? s->name : "DE4_UNKNOWN";
}

const char* de4_status_text(int status) {
    const StatusWords* s = Find(status);
    return s != nullptr ? s->text : "an unknown status";
}

const char* de4_kind_name(int kind) {
    // The test relies on DE4_KIND_TEXT being the lowest kind and DE4_KIND_UNKNOWN the highest; a
    // number outside becomes unknown before the cast.
    if (kind < DE4_KIND_TEXT || kind > DE4_KIND_UNKNOWN) {
        kind = DE4_KIND_UNKNOWN;
    }
    return libde4::FieldKindName(static_cast<FieldKind>(kind));
}

const char* de4_form_name(uint32_t value_form) {
    switch (value_form) {
        case DE4_FORM_INT32: return "int32";
        case DE4_FORM_BYTES4: return "4 bytes";
        case DE4_FORM_BYTES8: return "8 bytes";
        case DE4_FORM_TEXT: return "text";
        default: return nullptr;
    }
}

const char* de4_damage_cause_name(int cause) {
    switch (cause) {
        case DE4_DAMAGE_END_MARK: return "end-mark";
        case DE4_DAMAGE_BLANK_SLOT: return "blank-slot";
        default: return nullptr;
    }
}

int de4_format_streams(const char* format) {
    const libde4::WriterFormat* f =
        format == nullptr ? nullptr : libde4::FindWriterFormat(format);
    // -1 is a null or unknown format, kept apart from 0, a known one that does not stream.
    return f == nullptr ? -1 : f->streams ? 1 : 0;
}

const char* de4_format_of_path(const char* path) {
    const libde4::WriterFormat* f = path == nullptr ? nullptr : libde4::FormatOfPath(path);
    return f == nullptr ? nullptr : f->name;
}

// Returns the full quoted length without the terminator, even when `out` is null or too small. A
// caller can ask for the length first, then pass a buffer of that length plus 1.
size_t de4_json_quote(const char* text, size_t length, char* out, size_t size) {
    std::string json;  // empty: nothing to quote, or no memory
    // Null text is accepted with length 0, as an empty string; with any other length it is not
    // read, and the result stays empty.
    if (text != nullptr || length == 0) {
        // Running out of memory must not leave a C function as an exception, so it becomes an
        // empty result.
        try {
            json = libde4::JsonString(std::string_view(text, length));
        } catch (const std::bad_alloc&) {
            json.clear();
        }
    }
    if (out != nullptr && size > 0) {
        // One byte is kept for the terminator: 7 quoted bytes into a size of 4 copy 3, put '\0' at
        // out[3] and return 7. A result of `size` or more therefore means the text was cut.
        const size_t n = std::min(json.size(), size - 1);
        std::memcpy(out, json.data(), n);
        out[n] = '\0';
    }
    return json.size();
}

const char* de4_format_extension(const char* format) {
    const libde4::WriterFormat* f =
        format == nullptr ? nullptr : libde4::FindWriterFormat(format);
    return f == nullptr ? nullptr : f->extension;
}

const char* de4_format_name(size_t index) {
    const auto formats = libde4::WriterFormats();
    // Null past the end lets a caller list the formats by counting up from 0.
    return index < formats.size() ? formats[index].name : nullptr;
}

}  // extern "C"
