// The handle: new, free, messages, open, what the document is.
#include <cerrno>
#include <cstring>

#include "api/handle.h"
#include "writers/signal_cleanup.h"
#include "vantric.h"

using namespace libde4;

namespace de4api {
namespace {

// Opens a document on a handle and answers what the document is. de4_open takes a new handle
// through OpenHandle, which sets up the code page, the filter and the reader in that order and
// then stores the names and columns. Success sets the stage to kOpen; any failure clears these
// members and sets kOpenFailed, which is final. The info and field calls start with RequireOpen
// and hand out pointers to strings the handle keeps. The values here are answers of the filter's
// open, which OpenStatus turns into API codes.
enum : uint32_t {
    kNotDefinition = 9,
    kUnreadable = 10,
    kNoDataFile = 12,
};

// Overrides nothing; it is for reading the schema when only the reader's own copy of it is wanted.
class NoEvents : public DocumentSink {};

// The cause of a failed open, from what the filter answered and what the
// document's handles saw.
int OpenStatus(const DocumentReader& reader) {
    switch (reader.openStatus()) {
        case kNotDefinition:
            // The filter's answer alone does not settle the cause: if the document's files saw a
            // read failure, the file could not be read, whatever it holds.
            return reader.files().ioFailed() ? DE4_CANNOT_OPEN : DE4_NOT_DEFINITION;
        case kUnreadable: return DE4_CANNOT_OPEN;
        case kNoDataFile: return DE4_NO_DATA_FILE;
        case 0: return DE4_CANNOT_OPEN;  // before the filter's open: the file itself
        default: return DE4_ERROR;
    }
}

}  // namespace

// Every call that needs the reader goes through this first, because d.reader is empty in both
// refused stages.
void RequireOpen(const de4_document& doc) {
    if (doc.stage == Stage::kNew) {
        throw ApiError(DE4_MISUSE, "no document is open (de4_open comes first)");
    }
    if (doc.stage == Stage::kOpenFailed) {
        throw ApiError(DE4_MISUSE, "the document's open failed; only de4_free is left");
    }
}

void RequirePointer(const void* p, const char* what) {
    if (p == nullptr) {
        throw ApiError(DE4_MISUSE, std::string(what) + " is a null pointer");
    }
}

// Looks only at the two formats that need an optional library. Any other name passes, even an
// unknown one, so callers still have to look the format up.
void RequireBuiltFormat(const std::string& format) {
    if ((format == "sqlite" && !DE4_HAVE_SQLITE) || (format == "xlsx" && !DE4_HAVE_XLSX)) {
        const char* library = format == "sqlite" ? "SQLite" : "libxlsxwriter";
        throw ApiError(DE4_UNSUPPORTED, "the " + format + " format is not in this build of " +
                                            "libde4 (it was built without " + library + ")");
    }
}

// Needs doc.filter and doc.path, which OpenHandle sets before it calls this. The reader comes back
// with its schema read and holding at least one field.
std::unique_ptr<DocumentReader> OpenReader(de4_document& doc) {
    auto reader = std::make_unique<DocumentReader>(*doc.filter, doc.path);
    try {
        reader->Open();
    } catch (const DocumentError& e) {
        const int status = OpenStatus(*reader);
        int error = reader->files().systemError();
        // A missing data file may leave no system error behind; ENOENT then fills in, so that
        // de4_errno can still name a cause.
        if (error == 0 && status == DE4_NO_DATA_FILE) {
            error = ENOENT;
        }
        throw ApiError(status, e.what(), error);
    }
    NoEvents none;
    try {
        reader->ReadSchema(none);
    } catch (const DocumentError& e) {
        throw ApiError(DE4_CANNOT_OPEN, e.what(), reader->files().systemError());
    }
    if (reader->schema().empty()) {
        throw ApiError(DE4_NO_FIELDS, "the filter reported no fields");
    }
    return reader;
}

// Puts the option's name before the message, since the code page's own error need not say which
// option was wrong.
std::unique_ptr<CodePage> TextEncoding(const HandleOptions& options) {
    try {
        return std::make_unique<CodePage>(options.encoding);
    } catch (const UsageError& e) {
        throw ApiError(DE4_BAD_OPTION, std::string("encoding: ") + e.what());
    }
}

// The open step is a parameter so that de4_open and the trace calls share this setup and cleanup
// while making their readers differently.
void OpenHandle(de4_document& d, const char* path, const OpenFn& open) {
    try {
        d.path = path;
        d.codePage = TextEncoding(d.options);
        d.filter = std::make_unique<FilterLibrary>(FilterLibrary::Locate(d.options.filter));
        // Stays in scope while the reader opens and reads its schema; the cleanup below and
        // de4_free hold one too while they tear a reader down.
        const BufferOption buffer(d.options);
        d.reader = open(d);
        const Schema& schema = d.reader->schema();
        for (const FieldInfo& f : schema) {
            // One name per field, in schema order: de4_field_get uses the same index for schema,
            // names and columns.
            d.names.push_back(d.codePage->ToUtf8(f.name));
        }
        d.columns = ColumnNames(schema, *d.codePage);
        d.formatName = d.reader->FormatName();
        d.nameTexts = DescribeTexts(*d.codePage, TextTally{}, -1, schema);
        d.nameTextWarning = TextWarning(d.nameTexts);
    } catch (...) {
        // A document that cannot be read leaves nothing open.
        const BufferOption buffer(d.options);
        // The reader goes before the filter, because it was built on a reference to it.
        d.reader.reset();
        d.filter.reset();
        d.codePage.reset();
        d.names.clear();
        d.columns.clear();
        d.stage = Stage::kOpenFailed;
        throw;
    }
    // Set last, so a handle counts as open only once everything above is filled in.
    d.stage = Stage::kOpen;
}

// Lets the trace in export.cpp use the mapping, which is private to this file.
int OpenStatusOf(const DocumentReader& reader) { return OpenStatus(reader); }

}  // namespace de4api

using namespace de4api;

extern "C" {

de4_document* de4_new(void) { return new (std::nothrow) de4_document; }

void de4_free(de4_document* doc) {
    if (!Live(doc)) {
        return;
    }
    try {
        // Both readers are closed by hand while this is in scope, rather than left to the handle's
        // destructor.
        const BufferOption buffer(doc->options);
        doc->positionReader.reset();
        doc->reader.reset();
    } catch (...) {
        // Nothing of a reader's teardown throws; the handle goes regardless.
    }
    doc->tag = 0;
    delete doc;
}

const char* de4_errmsg(const de4_document* doc) {
    return MessageOf(doc, "not a de4 document handle");
}

int de4_errcode(const de4_document* doc) { return CodeOf(doc); }

// Answers 0 for a handle that is not live, which looks the same as no system error.
int de4_errno(const de4_document* doc) { return Live(doc) ? doc->syserr : 0; }

int de4_open(de4_document* doc, const char* path) {
    return Guard(doc, [&](de4_document& d) {
        // Both an open and a failed handle are refused; a second try at a path needs a new handle.
        if (d.stage != Stage::kNew) {
            throw ApiError(DE4_MISUSE, "a handle opens one document, once");
        }
        RequirePointer(path, "path");
        OpenHandle(d, path, OpenReader);
        return DE4_OK;
    });
}

// Builds the code page and the filter only to see whether they can be had, then drops them. The
// stage stays kNew, so de4_open can follow.
int de4_check_options(de4_document* doc) {
    return Guard(doc, [&](de4_document& d) {
        if (d.stage != Stage::kNew) {
            throw ApiError(DE4_MISUSE, "the opening options are checked before de4_open");
        }
        TextEncoding(d.options);
        const FilterLibrary probe(FilterLibrary::Locate(d.options.filter));
        return DE4_OK;
    });
}

// There is no handle to hold a message, so a failure is told by the code alone.
int de4_signal_remove_outputs(void) {
    try {
        SignalCleanup::Install();
    } catch (...) {
        return DE4_ERROR;
    }
    return DE4_OK;
}

int de4_info_get(de4_document* doc, de4_info* out) {
    return Guard(doc, [&](de4_document& d) {
        RequireOpen(d);
        RequireStruct(out, "out");
        const DocumentFiles& files = d.reader->files();
        // Filled as a local struct and handed over by CopyOut at the end.
        de4_info info{};
        info.path = d.path.c_str();
        info.format_name = d.formatName.c_str();
        info.data_path = files.dataPath().c_str();
        info.data_size = files.dataSize();
        info.aliased = files.aliased() ? 1 : 0;
        info.filter_name = files.filterName().c_str();
        CopyOut(out, info);
        return DE4_OK;
    });
}

int de4_info_format_name_utf8(de4_document* doc, const char** text) {
    return Guard(doc, [&](de4_document& d) {
        RequireOpen(d);
        RequirePointer(text, "text");
        // Converted at each call and kept on the handle. A further call assigns the string anew,
        // so a pointer from an earlier call should not be kept.
        d.formatNameUtf8 = d.codePage->ToUtf8(d.formatName);
        *text = d.formatNameUtf8.c_str();
        return DE4_OK;
    });
}

int de4_field_count(de4_document* doc, size_t* count) {
    return Guard(doc, [&](de4_document& d) {
        RequireOpen(d);
        RequirePointer(count, "count");
        *count = d.reader->schema().size();
        return DE4_OK;
    });
}

int de4_field_get(de4_document* doc, size_t index, de4_field* out) {
    return Guard(doc, [&](de4_document& d) {
        RequireOpen(d);
        RequireStruct(out, "out");
        const Schema& schema = d.reader->schema();
        // Indexes start at 0: with 5 fields, 4 is the last and 5 answers DE4_RANGE.
        if (index >= schema.size()) {
            throw ApiError(DE4_RANGE, "no field " + std::to_string(index) + " (the document has " +
                                          std::to_string(schema.size()) + ", from 0)");
        }
        const FieldInfo& f = schema[index];
        de4_field field{};
        field.name = d.names[index].c_str();
        field.column = d.columns[index].c_str();
        field.kind = static_cast<int>(f.kind);
        field.display_width = f.displayWidth;
        field.value_form = f.valueForm;
        field.value_length = f.valueLength;
        // -1 says the field has no setting for places, which keeps 0 free as a real value.
        field.places = f.places ? *f.places : -1;
        field.number_style = f.numberStyle;
        field.number_flags = f.numberFlags;
        field.display_code = f.displayCode;
        CopyOut(out, field);
        return DE4_OK;
    });
}

}  // extern "C"
