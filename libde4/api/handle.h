// What a de4_document handle holds, and the guard every extern "C" entry
// runs its body in: no exception leaves the library, every failure
// becomes a status and a message on the handle.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "de4.h"
#include "libde4/conversion/document_export.h"
#include "libde4/error.h"
#include "libde4/reading/buffer_option.h"
#include "libde4/reading/document_reader.h"
#include "libde4/reading/filter_library.h"
#include "libde4/text/code_page.h"
#include "libde4/text/value_text.h"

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
    de4host::ExportOptions exportOptions;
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

// One record's values: their texts (each followed by a zero byte, for C
// callers) and the bytes the filter handed over.
struct CurrentRecord {
    std::string arena;
    std::vector<de4host::Cell> cells;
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
    int type = DE4_TEXT;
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
    de4host::ScanEnd end;
    de4host::ScanReport report;
    uint64_t invalidDates = 0;
    uint64_t unreadableValues = 0;
    de4host::TextReport texts;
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
    std::vector<de4host::SkippedRecord> skips;
    de4host::TextTally texts;
    int32_t firstTextPosition = -1;
    void Add(const de4host::ValueFormatter& f) {
        invalidDates += f.invalidDates();
        unreadableValues += f.unreadableValues();
        texts.Add(f.texts());
    }
    // At a record's end: `formatter` counted invalid dates, or texts that
    // are no text in the encoding, in this step.
    void RecordEnded(const de4host::ValueFormatter& formatter, int32_t position) {
        if (firstInvalidDate < 0 && formatter.invalidDates() > 0) {
            firstInvalidDate = position;
        }
        if (firstTextPosition < 0 && formatter.texts().values > 0) {
            firstTextPosition = position;
        }
    }
    void Skipped(int32_t position, size_t field) {
        if (skips.size() < de4host::ExportResult::kSkipsKept) {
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

    std::unique_ptr<de4host::CodePage> codePage;
    std::unique_ptr<de4host::FilterLibrary> filter;
    std::unique_ptr<de4host::DocumentReader> reader;
    // Reads by position go to a filter instance of their own, so that they
    // leave the sequential scan where it stands.
    std::unique_ptr<de4host::DocumentReader> positionReader;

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
    de4api::EndReport lastEnd;
    // The field names' part of what the encoding does not read as text,
    // which de4_get_scan_end tells before any scan has ended.
    de4host::TextReport nameTexts;
    std::string nameTextWarning;
    std::string endError, endWarning, endNote;
    std::vector<std::string> damageTexts;  // of lastEnd.end.damage, in words

    // The warnings of the last scan that ended (the sequential scan's or
    // an export's), and the last export's.
    std::vector<de4host::Warning> scanWarnings;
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
class BufferOption : public de4host::ThreadBufferOption {
public:
    explicit BufferOption(const HandleOptions& options)
        : de4host::ThreadBufferOption(options.bufferKb) {}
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
    } catch (const de4host::UsageError& e) {
        return doc->Fail(DE4_BAD_OPTION, e.what());
    } catch (const de4host::OutputError& e) {
        return doc->Fail(DE4_OUTPUT, e.what());
    } catch (const de4host::PositionError& e) {
        return doc->Fail(DE4_RANGE, e.what());
    } catch (const de4host::FilterLoadError& e) {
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

// A filter instance over the document, opened and its fields read; throws
// ApiError with the status of the cause.
std::unique_ptr<de4host::DocumentReader> OpenReader(de4_document& doc);

// The code page of the "encoding" option; throws ApiError (DE4_BAD_OPTION).
std::unique_ptr<de4host::CodePage> TextEncoding(const HandleOptions& options);

// Opens the handle's document at `path`: its code page and filter, then
// the reader that `open` answers (opened, its field definitions read).
// Whatever fails leaves the handle holding nothing of the document.
using OpenFn = std::function<std::unique_ptr<de4host::DocumentReader>(de4_document&)>;
void OpenHandle(de4_document& doc, const char* path, const OpenFn& open);

// The status of a reader's failed open, by its cause.
int OpenStatusOf(const de4host::DocumentReader& reader);

// Status and message of a scan that did not read the document whole, and
// the report and warnings kept for de4_get_scan_end and de4_get_warning.
// Under `keepGoing` a scan that stopped keeps what it read: its error
// becomes a warning.
void KeepEnd(de4_document& doc, const de4host::ExportResult& result, bool keepGoing);

}  // namespace de4api
