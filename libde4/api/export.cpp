// Exports: every record of the document through one of the writers, on a
// filter instance of its own (the sequential scan stays where it is).
#include <limits>

#include "libde4/api/handle.h"
#include "libde4/writers/output_file.h"

namespace de4api {
namespace {

const WriterFormat& Format(const char* name) {
    RequirePointer(name, "format");
    const WriterFormat* format = FindWriterFormat(name);
    if (format == nullptr) {
        std::string names;
        for (const WriterFormat& f : WriterFormats()) {
            names += (names.empty() ? "" : ", ") + std::string(f.name);
        }
        throw ApiError(DE4_BAD_OPTION,
                       "unknown format \"" + std::string(name) + "\" (formats: " + names + ")");
    }
    return *format;
}

struct CallbackTarget {
    de4_write_fn write;
    void* user;
};

bool CallWrite(void* user, const char* data, size_t size) {
    const auto* t = static_cast<const CallbackTarget*>(user);
    return t->write(t->user, data, size) == 0;
}

// The export behind the entries: `write` runs the writer into its target
// and answers the result; `discard` drops a partial output.
template <typename Write, typename Discard>
int Export(de4_document& d, const WriterFormat& format, std::optional<int32_t> position,
           Write write, Discard discard) {
    ExportOptions options = d.options.exportOptions;
    options.format = format.name;
    const BufferOption buffer(d.options);
    DocumentExport doc(*d.filter, *d.codePage, d.path, options);
    try {
        doc.Prepare();
    } catch (const UsageError& e) {
        throw ApiError(DE4_BAD_OPTION, e.what());
    } catch (const DocumentError& e) {
        // The document was read when the handle opened it: it has changed.
        throw ApiError(DE4_CANNOT_OPEN, e.what());
    }
    ExportResult result;
    try {
        result = write(doc);
    } catch (...) {
        discard();
        throw;
    }
    if (result.end.kind == ScanEndKind::kNoRecord) {
        discard();
        throw ApiError(DE4_NO_RECORD, "no record at position " + std::to_string(*position));
    }
    KeepEnd(d, result.end, result.invalidDates, result.unreadableValues);
    if (result.end.failed()) {
        discard();
        throw ApiError(DE4_READ_FAILED, d.endError);
    }
    return DE4_OK;
}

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
    if (r.end.kind != ScanEndKind::kNoRecord) {
        out.Flush();
    }
}

int ToFile(de4_document* doc, const char* format, std::optional<int64_t> where,
           const char* path) {
    return Guard(doc, [&](de4_document& d) {
        RequireOpen(d);
        const WriterFormat& f = Format(format);
        RequirePointer(path, "path");
        const std::optional<int32_t> position = Position(where);
        if (!f.streams) {
            // The writer keeps its database whole itself: a failed table
            // rolls back, a file it created is removed.
            return Export(
                d, f, position,
                [&](DocumentExport& e) {
                    WriterTarget target{nullptr, path};
                    return e.Run(target, position);
                },
                [] {});
        }
        OutputFile out(path);
        const int status = Export(
            d, f, position,
            [&](DocumentExport& e) {
                OutputBuffer buffer(out.fd(), out.name());
                WriterTarget target{&buffer, path};
                ExportResult r = e.Run(target, position);
                FlushUnlessNoRecord(buffer, r);
                return r;
            },
            [&] { out.Discard(); });
        out.Commit();
        return status;
    });
}

int ToCallback(de4_document* doc, const char* format, std::optional<int64_t> where,
               de4_write_fn write, void* user) {
    return Guard(doc, [&](de4_document& d) {
        RequireOpen(d);
        const WriterFormat& f = Format(format);
        RequirePointer(reinterpret_cast<const void*>(write), "write");
        const std::optional<int32_t> position = Position(where);
        if (!f.streams) {
            throw ApiError(DE4_BAD_OPTION, std::string(f.name) +
                                               ": this format writes a file of its own; use "
                                               "de4_export_file");
        }
        CallbackTarget target{write, user};
        return Export(
            d, f, position,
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

}  // extern "C"

