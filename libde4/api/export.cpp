// Exports: every record of the document through one of the writers, on a
// filter instance of its own (the sequential scan stays where it is).
#include <functional>
#include <limits>

#include "api/handle.h"
#include "conversion/input_clash.h"
#include "reading/trace_sink.h"
#include "text/text_util.h"
#include "writers/output_file.h"
#include "writers/sql_text.h"

using namespace libde4;

namespace de4api {
namespace {

// Writes all records, chosen records or a trace to a file or a callback. ToFile and ToCallback
// settle format and positions, then give Export a write step and a discard step. Export runs a
// DocumentExport of its own beside the handle's reader, looks at how the scan ended, and either
// keeps the warnings or discards the output and throws. Trace goes the other way: it opens a new
// handle and scans on the very reader the handle keeps. The warning calls read what the last
// successful export left on the handle.
const WriterFormat& Format(const char* name) {
    RequirePointer(name, "format");
    // Runs before the lookup so that a known format missing from the build answers
    // DE4_UNSUPPORTED.
    RequireBuiltFormat(name);
    const WriterFormat* format = FindWriterFormat(name);
    if (format == nullptr) {
        throw ApiError(DE4_BAD_OPTION, UnknownFormat(name));
    }
    return *format;
}

}  // namespace

// Lists the names in the order of WriterFormats, with a separator before each but the first:
// formats a and b give "(formats: a, b)".
std::string UnknownFormat(const std::string& name) {
    std::string names;
    for (const WriterFormat& f : WriterFormats()) {
        names += (names.empty() ? "" : ", ") + std::string(f.name);
    }
    return "unknown format \"" + name + "\" (formats: " + names + ")";
}

namespace {

// Carries the C callback and its user pointer through the single void pointer of an OutputBuffer.
// It must outlive that buffer, so callers declare it first.
struct CallbackTarget {
    de4_write_fn write;
    void* user;
};

// Turns the C convention, where 0 is success, into the true that OutputBuffer takes for success.
bool CallWrite(void* user, const char* data, size_t size) {
    const auto* t = static_cast<const CallbackTarget*>(user);
    return t->write(t->user, data, size) == 0;
}

// Opens the export's own filter instance and picks its columns.
void Prepare(DocumentExport& doc) {
    try {
        doc.Prepare();
    } catch (const UsageError& e) {
        throw ApiError(DE4_BAD_OPTION, e.what());
    } catch (const DocumentError& e) {
        // The document was read when the handle opened it: it has changed.
        throw ApiError(DE4_CANNOT_OPEN, e.what());
    }
}

// The export behind the entries: `write` runs the writer into its target
// and answers the result; `discard` drops a partial output.
// What an export writes: every record, the one at `one`, or those at `list`.
struct Selection {
    // At most one of the two is set. An empty list is not the same as no list: it selects no
    // records, while neither member set selects all.
    std::optional<int32_t> one;
    const std::vector<int32_t>* list = nullptr;
    bool all() const { return !one && list == nullptr; }
};

// With no list, an empty `one` goes through to Run and means the whole document.
ExportResult RunSelection(DocumentExport& e, WriterTarget& target, const Selection& s) {
    return s.list != nullptr ? e.Run(target, *s.list) : e.Run(target, s.one);
}

// The order matters: options are checked and the export is prepared before the write step, and
// from then on each failure path discards the partial output before it throws. The write step
// answers the scan's result, by which success is judged here.
template <typename Write, typename Discard>
int Export(de4_document& d, const WriterFormat& format, const Selection& selection,
           Write write, Discard discard) {
    // A copy, so that the format of this call does not stay on the handle.
    ExportOptions options = d.options.exportOptions;
    options.format = format.name;
    CheckWriterOptions(format, options.writer);
    const BufferOption buffer(d.options);
    DocumentExport doc(*d.filter, *d.codePage, d.path, options);
    Prepare(doc);
    // Cleared before writing, so after a failed write the warning calls answer DE4_MISUSE and not
    // the warnings of an earlier export. A failure in the checks above leaves the earlier ones in
    // place.
    d.exportWarnings.clear();
    d.exported = false;
    ExportResult result;
    try {
        result = write(doc);
    } catch (...) {
        discard();
        throw;
    }
    // For a single record the message names the position asked for, such as "no record at position
    // 500"; otherwise it names the place where the scan stopped.
    if (result.end.kind == ScanEndKind::kNoRecord) {
        discard();
        const int64_t at = selection.one ? *selection.one : result.end.stopPosition;
        throw ApiError(DE4_NO_RECORD, "no record at position " + std::to_string(at));
    }
    // Keep-going counts only when the whole document was asked for. This call must come before the
    // test of d.endError, which reads what it leaves.
    KeepEnd(d, result, options.keepGoing && selection.all());
    if (!d.endError.empty()) {
        discard();
        throw ApiError(DE4_READ_FAILED, d.endError);
    }
    for (const Warning& w : d.scanWarnings) {
        d.exportWarnings.push_back(w.text);
    }
    // Set only after every check has passed; it is what opens the warning calls.
    d.exported = true;
    return DE4_OK;
}

// No position passes through as none, meaning the whole document. The range is tested before the
// cast, which would otherwise change the value: 2147483647 passes and 2147483648 answers
// DE4_RANGE.
std::optional<int32_t> Position(std::optional<int64_t> position) {
    if (!position) {
        return std::nullopt;
    }
    if (*position < 0 || *position > std::numeric_limits<int32_t>::max()) {
        throw ApiError(DE4_RANGE, "no record position " + std::to_string(*position) +
                                      " (positions run from 0 to 2147483647)");
    }
    return static_cast<int32_t>(*position);
}

// Output that reached no record is not handed on: nothing is written.
template <typename Output>
void FlushUnlessNoRecord(Output& out, const ExportResult& r) {
    // Bytes given to a callback cannot be taken back as a file can be discarded, so what is still
    // buffered is held until the result is known.
    if (r.end.kind != ScanEndKind::kNoRecord) {
        out.Flush();
    }
}

// Serves the three file exports: neither `where` nor `list` for all records, `where` for one,
// `list` for several.
int ToFile(de4_document* doc, const char* format, std::optional<int64_t> where,
           const char* path, const std::vector<int32_t>* list = nullptr) {
    return Guard(doc, [&](de4_document& d) {
        RequireOpen(d);
        RequirePointer(path, "path");
        // A given format wins; with none, the path's name decides, and "csv" is used when the name
        // matches no format.
        const WriterFormat* named = format == nullptr ? FormatOfPath(path) : nullptr;
        const WriterFormat& f = named != nullptr ? *named : Format(format ? format : "csv");
        // Positions are checked here, before any output is opened.
        const Selection selection{Position(where), list};
        // Nothing may ever write to a document's own files.
        CheckOutputsAgainstInputs({path}, {d.path});
        if (!f.streams) {
            // The writer keeps its database whole itself: a failed table
            // rolls back, a file it created is removed.
            return Export(
                d, f, selection,
                [&](DocumentExport& e) {
                    // No buffer is given: a writer that does not stream opens the path itself.
                    WriterTarget target{nullptr, path};
                    return RunSelection(e, target, selection);
                },
                [] {});
        }
        // Lives outside the write step, so it is still there for the commit or the discard.
        OutputFile out(path);
        const int status = Export(
            d, f, selection,
            [&](DocumentExport& e) {
                // Local to the write step, so the buffer is gone before the file is committed or
                // discarded.
                OutputBuffer buffer(out.fd(), out.name());
                WriterTarget target{&buffer, path};
                ExportResult r = RunSelection(e, target, selection);
                FlushUnlessNoRecord(buffer, r);
                return r;
            },
            [&] { out.Discard(); });
        // Reached only when Export returned; any failure in it throws past this line.
        out.Commit();
        return status;
    });
}

// There is no path to take a format from, so a null format is refused by Format, not replaced by a
// default.
int ToCallback(de4_document* doc, const char* format, std::optional<int64_t> where,
               de4_write_fn write, void* user) {
    return Guard(doc, [&](de4_document& d) {
        RequireOpen(d);
        const WriterFormat& f = Format(format);
        // The cast serves only the null check; the callback itself is called through its own type.
        RequirePointer(reinterpret_cast<const void*>(write), "write");
        const std::optional<int32_t> position = Position(where);
        if (!f.streams) {
            throw ApiError(DE4_BAD_OPTION, std::string(f.name) +
                                               " writes a file of its own, not a stream: give "
                                               "a path");
        }
        CallbackTarget target{write, user};
        return Export(
            d, f, Selection{position},
            [&](DocumentExport& e) {
                OutputBuffer buffer(&CallWrite, &target, "the output callback");
                WriterTarget t{&buffer, "-"};
                ExportResult r = e.Run(t, position);
                FlushUnlessNoRecord(buffer, r);
                return r;
            },
            [] {});
    });
}

// Writes the trace of the document at `path` into `out` while it opens
// the handle on the trace's own reader; answers the scan's status.
int Trace(de4_document& d, const char* path, OutputBuffer& out, const std::function<void()>& keep) {
    // The trace makes and scans the reader itself, so a handle that already has a document cannot
    // be used.
    if (d.stage != Stage::kNew) {
        throw ApiError(DE4_MISUSE, "a trace opens the handle's document: a new handle only");
    }
    ScanEnd end;
    // This lambda is OpenHandle's open step: the reader it returns becomes the handle's, already
    // read to its end. The scan's end is passed out through the captured variable.
    OpenHandle(d, path, [&](de4_document& h) {
        auto reader = std::make_unique<DocumentReader>(*h.filter, h.path);
        try {
            reader->Open();
        } catch (const DocumentError& e) {
            // What the filter answered is what the trace is for.
            out.Append("open " + QuoteBytes(reader->files().filterName()) + " status " +
                       std::to_string(reader->openStatus()) + "\n");
            // Flushed and kept before the throw, so the trace of a failed open survives although
            // the call answers an error.
            out.Flush();
            keep();
            throw ApiError(OpenStatusOf(*reader), e.what());
        }
        out.Append("open " + QuoteBytes(reader->files().filterName()) + " status " +
                   std::to_string(reader->openStatus()) + " format " +
                   QuoteBytes(reader->FormatName()) + "\n");
        // Unlike a plain open, the schema pass reports into the trace, and the same sink then
        // takes the records.
        TraceSink sink(out);
        try {
            reader->ReadSchema(sink);
        } catch (const DocumentError& e) {
            throw ApiError(DE4_CANNOT_OPEN, e.what());
        }
        reader->SetScanMode(DocumentReader::ScanMode::kPlain);  // the filter as it is
        end = reader->ReadAll(sink);
        return reader;
    });
    // KeepEnd takes an export's result, so the scan's end is wrapped in one. Keep-going is off
    // here whatever the handle's option says.
    ExportResult traced;
    traced.end = end;
    traced.records = end.records;
    KeepEnd(d, traced, false);
    // The reader has used up its records, so the handle's own scan is marked as ended, with the
    // status that a scan ending this way has.
    d.scan = ScanStage::kEnded;
    d.scanStatus = d.endError.empty() ? DE4_DONE : DE4_READ_FAILED;
    out.Append("end " + Plural(end.records, "record", "records") + ", at byte " +
               std::to_string(end.stopPosition) + " of " + std::to_string(end.dataSize) + ": " +
               (d.endError.empty() ? d.endNote : d.endError) + "\n");
    out.Flush();
    keep();
    // Thrown only after the closing line is written and kept, so a trace of damaged data is
    // complete up to where reading stopped.
    if (!d.endError.empty()) {
        throw ApiError(DE4_READ_FAILED, d.endError);
    }
    return DE4_OK;
}

}  // namespace
}  // namespace de4api

using namespace de4api;

extern "C" {

int de4_export_file(de4_document* doc, const char* format, const char* path) {
    return ToFile(doc, format, std::nullopt, path);
}

int de4_export_callback(de4_document* doc, const char* format, de4_write_fn write, void* user) {
    return ToCallback(doc, format, std::nullopt, write, user);
}

int de4_export_record_file(de4_document* doc, const char* format, int64_t position,
                           const char* path) {
    return ToFile(doc, format, position, path);
}

int de4_export_record_callback(de4_document* doc, const char* format, int64_t position,
                               de4_write_fn write, void* user) {
    return ToCallback(doc, format, position, write, user);
}

// Works in two guarded steps: all positions are checked and narrowed first, then ToFile writes.
// One bad position fails the call before the output is opened.
int de4_export_records_file(de4_document* doc, const char* format, const int64_t* positions,
                            size_t count, const char* path) {
    std::vector<int32_t> list;
    const int status = Guard(doc, [&](de4_document& d) {
        RequireOpen(d);
        // A null array is accepted with a count of 0; the empty list then still goes on as a list
        // and does not turn into a whole export.
        if (count > 0) {
            RequirePointer(positions, "positions");
        }
        list.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            // Given a value, Position answers one or throws, so there is always something to
            // dereference.
            list.push_back(*Position(positions[i]));
        }
        return DE4_OK;
    });
    return status != DE4_OK ? status : ToFile(doc, format, std::nullopt, path, &list);
}

int de4_trace_file(de4_document* doc, const char* path, const char* output) {
    return Guard(doc, [&](de4_document& d) {
        RequirePointer(path, "path");
        RequirePointer(output, "output");
        // Comes before the OutputFile is made, so that an output naming the document itself is
        // refused while the document is untouched.
        CheckOutputsAgainstInputs({output}, {path});
        // Declared before the buffer that writes to its descriptor, so it is destroyed after it.
        OutputFile file(output);
        OutputBuffer out(file.fd(), file.name());
        // Trace decides when the output is worth keeping, and for a file that means the commit.
        return Trace(d, path, out, [&] { file.Commit(); });
    });
}

int de4_trace_callback(de4_document* doc, const char* path, de4_write_fn write, void* user) {
    return Guard(doc, [&](de4_document& d) {
        RequirePointer(path, "path");
        RequirePointer(reinterpret_cast<const void*>(write), "write");
        CallbackTarget target{write, user};
        OutputBuffer out(&CallWrite, &target, "the output callback");
        // Bytes handed to a callback need no commit, so the keep step is empty.
        return Trace(d, path, out, [] {});
    });
}

int de4_export_warning_count(de4_document* doc, size_t* count) {
    return Guard(doc, [&](de4_document& d) {
        RequireOpen(d);
        RequirePointer(count, "count");
        // Tells "no export yet" apart from an export that gave no warnings, which answers a count
        // of 0.
        if (!d.exported) {
            throw ApiError(DE4_MISUSE, "no export has succeeded on the handle");
        }
        *count = d.exportWarnings.size();
        return DE4_OK;
    });
}

int de4_export_warning_get(de4_document* doc, size_t index, const char** text) {
    return Guard(doc, [&](de4_document& d) {
        RequireOpen(d);
        RequirePointer(text, "text");
        if (!d.exported) {
            throw ApiError(DE4_MISUSE, "no export has succeeded on the handle");
        }
        // With 2 warnings, 0 and 1 are valid. The text handed out belongs to the handle's list,
        // which the next export clears.
        if (index >= d.exportWarnings.size()) {
            throw ApiError(DE4_RANGE, "no warning " + std::to_string(index) + " (the export gave " +
                                          std::to_string(d.exportWarnings.size()) + ")");
        }
        *text = d.exportWarnings[index].c_str();
        return DE4_OK;
    });
}

// Prepares an export to learn its table but never runs it, so no record is written.
int de4_sql_create_table(de4_document* doc, const char** text) {
    return Guard(doc, [&](de4_document& d) {
        RequireOpen(d);
        RequirePointer(text, "text");
        const ExportOptions& o = d.options.exportOptions;
        const BufferOption buffer(d.options);
        DocumentExport table(*d.filter, *d.codePage, d.path, o);
        Prepare(table);
        // Kept on the handle so that the pointer outlives the call; the next call replaces the
        // text.
        d.createTable = SqlCreateTable(SqlTableSpecOf(table.table(), o.values.rawNumbers),
                                       o.writer.sqlDialect);
        *text = d.createTable.c_str();
        return DE4_OK;
    });
}

}  // extern "C"

