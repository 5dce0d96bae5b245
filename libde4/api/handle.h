// What a de4_document handle holds, and the guard every extern "C" entry
// runs its body in: no exception leaves the library, every failure
// becomes a status and a message on the handle.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "de4.h"
#include "conversion/document_export.h"
#include "conversion/table_read.h"
#include "error.h"
#include "reading/buffer_option.h"
#include "reading/document_reader.h"
#include "reading/filter_library.h"
#include "text/code_page.h"
#include "text/value_text.h"

namespace de4api {

// A failure with its status, thrown inside an entry's body.
class ApiError : public std::runtime_error {
public:
    ApiError(int status, const std::string& message, int systemError = 0)
        : std::runtime_error(message), status_(status), systemError_(systemError) {}
    int status() const { return status_; }
    // The errno behind it, when a file could not be opened or read; else 0.
    int systemError() const { return systemError_; }

private:
    int status_;
    int systemError_;
};

// The options of a handle, as de4_set_option sets them.
struct HandleOptions {
    std::string filter;
    std::string encoding = "CP437";
    std::optional<uint32_t> bufferKb;
    libde4::ExportOptions exportOptions;
};

// Sets one option; throws ApiError (DE4_BAD_OPTION) for an unknown name or
// a bad value. `value` null: the default.
void SetOption(HandleOptions& options, const std::string& name, const char* value);
// Sets "columns" from `count` names; throws ApiError (DE4_MISUSE for a
// null pointer, DE4_BAD_OPTION for an empty name). None: every field.
void SetColumns(HandleOptions& options, const char* const* names, size_t count);
// An option's number from `low` to `high`, or its flag ("1", "yes", "true",
// "on"; "0", "no", "false", "off"); throw ApiError (DE4_BAD_OPTION).
int NumberOption(const std::string& name, const char* value, int low, int high);
bool FlagOption(const std::string& name, const char* value);
// 'unknown format "NAME" (formats: csv, ...)'.
std::string UnknownFormat(const std::string& name);

// One record's values: their texts (each followed by a zero byte, for C
// callers) and the bytes the filter handed over.
struct CurrentRecord {
    std::string arena;
    std::vector<libde4::Cell> cells;
    std::string bytes;
    struct Span {
        bool present = false;
        size_t offset = 0;
        size_t length = 0;
    };
    std::vector<Span> spans;
    int64_t position = 0;
};

// One field of a batch.
struct BatchColumn {
    int type = DE4_TYPE_TEXT;
    std::vector<uint8_t> nulls;
    std::vector<int64_t> integers;
    std::vector<double> reals;
    std::vector<uint64_t> textOffsets;
    std::vector<uint32_t> textLengths;
};

struct Batch {
    std::vector<BatchColumn> columns;
    std::vector<int64_t> positions;
    std::string arena;
    size_t rows = 0;
};

// How the last scan that ended went, with the texts the command prints.
struct EndReport {
    bool any = false;
    libde4::ScanEnd end;
    libde4::ScanReport report;
    uint64_t invalidDates = 0;
    uint64_t unreadableValues = 0;
    libde4::TextReport texts;
    std::string textWarning;
};

// The value counters of the sequential scan, kept across the steps and
// the formatters of its calls (value options may change between them),
// and what its warnings name: the record of the first invalid date, the
// records passed over under "keep-going" (the first kSkipsKept).
struct ValueCounts {
    uint64_t invalidDates = 0;
    uint64_t unreadableValues = 0;
    int32_t firstInvalidDate = -1;
    std::vector<libde4::SkippedRecord> skips;
    libde4::TextTally texts;
    int32_t firstTextPosition = -1;
    void Add(const libde4::ValueFormatter& f) {
        invalidDates += f.invalidDates();
        unreadableValues += f.unreadableValues();
        texts.Add(f.texts());
    }
    // At a record's end: `formatter` counted invalid dates, or texts that
    // are no text in the encoding, in this step.
    void RecordEnded(const libde4::ValueFormatter& formatter, int32_t position) {
        if (firstInvalidDate < 0 && formatter.invalidDates() > 0) {
            firstInvalidDate = position;
        }
        if (firstTextPosition < 0 && formatter.texts().values > 0) {
            firstTextPosition = position;
        }
    }
    void Skipped(int32_t position, size_t field) {
        if (skips.size() < libde4::ExportResult::kSkipsKept) {
            skips.push_back({position, field});
        }
    }
};

enum class Stage : uint8_t { kNew, kOpen, kOpenFailed };
enum class ScanStage : uint8_t { kNotStarted, kRunning, kEnded };
enum class Current : uint8_t { kNone, kRecord, kBatch };

}  // namespace de4api

namespace de4api {

// What every handle begins with: the tag that tells a live handle of its
// kind, and the last call's status and message.
struct HandleBase {
    explicit HandleBase(uint64_t liveTag) : tag(liveTag) {}
    uint64_t tag;
    int errcode = DE4_OK;
    std::string errmsg;
    int syserr = 0;  // de4_errno

    int Fail(int status, const char* message) noexcept {
        errcode = status;
        try {
            errmsg = message;
        } catch (...) {
            errmsg.clear();
        }
        return status;
    }
};

// de4_errmsg and de4_errcode, for a handle of either kind.
template <typename Handle>
const char* MessageOf(const Handle* h, const char* kind) {
    if (h == nullptr) {
        return "no handle (a null pointer)";
    }
    if (h->tag != Handle::kLiveTag) {
        return kind;
    }
    return h->errmsg.c_str();
}

template <typename Handle>
int CodeOf(const Handle* h) {
    return h != nullptr && h->tag == Handle::kLiveTag ? h->errcode : DE4_MISUSE;
}

}  // namespace de4api

struct de4_document : de4api::HandleBase {
    static constexpr uint64_t kLiveTag = 0x6465342d646f6331ull;  // "de4-doc1"
    de4_document() : HandleBase(kLiveTag) {}

    de4api::Stage stage = de4api::Stage::kNew;
    de4api::HandleOptions options;
    std::string path;

    std::unique_ptr<libde4::CodePage> codePage;
    std::unique_ptr<libde4::FilterLibrary> filter;
    std::unique_ptr<libde4::DocumentReader> reader;
    // Reads by position go to a filter instance of their own, so that they
    // leave the sequential scan where it stands.
    std::unique_ptr<libde4::DocumentReader> positionReader;

    std::vector<std::string> names;    // UTF-8
    std::vector<std::string> columns;  // UTF-8, unique
    std::string formatName;
    std::string formatNameUtf8;

    de4api::ScanStage scan = de4api::ScanStage::kNotStarted;
    int scanStatus = DE4_DONE;  // what a scan that ended answers again
    de4api::ValueCounts scanCounts;
    de4api::Current current = de4api::Current::kNone;
    de4api::CurrentRecord record;
    de4api::Batch batch;
    // The last de4_table_read's records, until the next or de4_table_clear:
    // in the parts they were read in, or put together (the first call that
    // asks for whole columns), and the threads to put them together on.
    std::unique_ptr<libde4::TableParts> tableParts;
    std::unique_ptr<libde4::ColumnTable> table;
    unsigned tableThreads = 1;
    de4api::EndReport lastEnd;
    // The field names' part of what the encoding does not read as text,
    // which de4_scan_end_get tells before any scan has ended.
    libde4::TextReport nameTexts;
    std::string nameTextWarning;
    std::string endError, endWarning, endNote;
    std::vector<std::string> damageTexts;  // of lastEnd.end.damage, in words

    // The warnings of the last scan that ended (the sequential scan's or
    // an export's), and the last export's.
    std::vector<libde4::Warning> scanWarnings;
    std::vector<std::string> exportWarnings;
    bool exported = false;
    std::string createTable;
};

namespace de4api {

inline bool Live(const de4_document* doc) {
    return doc != nullptr && doc->tag == de4_document::kLiveTag;
}
bool Live(const de4_conversion* batch);

// Sets the document's buffer size for the filter calls of one entry, on
// this thread alone.
class BufferOption : public libde4::ThreadBufferOption {
public:
    explicit BufferOption(const HandleOptions& options)
        : libde4::ThreadBufferOption(options.bufferKb) {}
};

// Runs an entry's body (on a document or a batch): checks the handle, clears its last error, and turns
// whatever the body throws into a status and a message.
template <typename Handle, typename Body>
int Guard(Handle* doc, Body body) noexcept {
    if (!Live(doc)) {
        return DE4_MISUSE;
    }
    doc->errcode = DE4_OK;
    doc->errmsg.clear();
    doc->syserr = 0;
    try {
        return body(*doc);
    } catch (const ApiError& e) {
        doc->syserr = e.systemError();
        return doc->Fail(e.status(), e.what());
    } catch (const std::bad_alloc&) {
        return doc->Fail(DE4_NOMEM, "out of memory");
    } catch (const libde4::UsageError& e) {
        return doc->Fail(DE4_BAD_OPTION, e.what());
    } catch (const libde4::OutputError& e) {
        return doc->Fail(DE4_OUTPUT, e.what());
    } catch (const libde4::PositionError& e) {
        return doc->Fail(DE4_RANGE, e.what());
    } catch (const libde4::FilterLoadError& e) {
        return doc->Fail(DE4_FILTER_NOT_FOUND, e.what());
    } catch (const std::exception& e) {
        return doc->Fail(DE4_ERROR, e.what());
    } catch (...) {
        return doc->Fail(DE4_ERROR, "an unexpected failure inside the library");
    }
}

// Throws DE4_MISUSE unless the document is open.
void RequireOpen(const de4_document& doc);
// Throws DE4_MISUSE for a null pointer argument.
void RequirePointer(const void* p, const char* what);

// Throws DE4_UNSUPPORTED for a format that this build left out ("sqlite",
// "xlsx"); any other name is for the writer registry to know or not.
void RequireBuiltFormat(const std::string& format);

// The size of a public struct's first published layout: up to the end of
// its last member of version 1.0. Members added later go after it, so a
// caller's size of at least this much names whole members.
template <typename Struct>
constexpr size_t kFirstLayout = 0;
#define DE4_FIRST_LAYOUT(type, last) \
    template <>                     \
    inline constexpr size_t kFirstLayout<type> = offsetof(type, last) + sizeof(type::last)
DE4_FIRST_LAYOUT(de4_info, filter_name);
DE4_FIRST_LAYOUT(de4_field, display_code);
DE4_FIRST_LAYOUT(de4_value, bytes_length);
DE4_FIRST_LAYOUT(de4_column, text);
DE4_FIRST_LAYOUT(de4_scan_end, encoding_warning);
DE4_FIRST_LAYOUT(de4_warning, text);
#undef DE4_FIRST_LAYOUT

// Throws DE4_MISUSE for a null struct pointer or one whose size is smaller
// than the struct's first published layout.
template <typename Struct>
void RequireStruct(const Struct* out, const char* what) {
    RequirePointer(out, what);
    if (out->size < kFirstLayout<Struct>) {
        throw ApiError(DE4_MISUSE, std::string(what) + "'s size is " + std::to_string(out->size) +
                                       ", less than the " + std::to_string(kFirstLayout<Struct>) +
                                       " bytes of its first layout (set it to its sizeof)");
    }
}

// Copies `full` into the caller's struct: the members within the caller's
// size and no byte past it. The size becomes the bytes filled.
// (A caller of this header's struct, the usual case, takes one copy.)
template <typename Struct>
void CopyOut(Struct* out, const Struct& full) {
    if (out->size >= sizeof(Struct)) {
        *out = full;
        out->size = sizeof(Struct);
        return;
    }
    const size_t n = out->size;
    constexpr size_t skip = sizeof(size_t);
    std::memcpy(reinterpret_cast<unsigned char*>(out) + skip,
                reinterpret_cast<const unsigned char*>(&full) + skip, n - skip);
}

// A filter instance over the document, opened and its fields read; throws
// ApiError with the status of the cause.
std::unique_ptr<libde4::DocumentReader> OpenReader(de4_document& doc);

// The code page of the "encoding" option; throws ApiError (DE4_BAD_OPTION).
std::unique_ptr<libde4::CodePage> TextEncoding(const HandleOptions& options);

// Opens the handle's document at `path`: its code page and filter, then
// the reader that `open` answers (opened, its field definitions read).
// Whatever fails leaves the handle holding nothing of the document.
using OpenFn = std::function<std::unique_ptr<libde4::DocumentReader>(de4_document&)>;
void OpenHandle(de4_document& doc, const char* path, const OpenFn& open);

// The status of a reader's failed open, by its cause.
int OpenStatusOf(const libde4::DocumentReader& reader);

// Status and message of a scan that did not read the document whole, and
// the report and warnings kept for de4_scan_end_get and de4_warning_get.
// Under `keepGoing` a scan that stopped keeps what it read: its error
// becomes a warning.
void KeepEnd(de4_document& doc, const libde4::ExportResult& result, bool keepGoing);

// What a field's column holds in a batch or a table, for every row alike:
// DE4_TYPE_INTEGER, DE4_TYPE_REAL or DE4_TYPE_TEXT, by its kind and the
// value options.
int ColumnType(const libde4::FieldInfo& field, const libde4::ValueOptions& options);

}  // namespace de4api
