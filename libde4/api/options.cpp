// de4_set_option: the de4 command's options by name, for library callers.
#include <algorithm>
#include <charconv>

#include "api/handle.h"
#include "conversion/document_export.h"
#include "text/text_util.h"

using namespace libde4;

namespace de4api {
namespace {

// Throws on every path; being [[noreturn]], it lets FlagOption end on a call to it without a
// return. `value` is made into a string, so it must not be null.
[[noreturn]] void Bad(const std::string& name, const std::string& expected, const char* value) {
    throw ApiError(DE4_BAD_OPTION, name + ": expected " + expected + ", not \"" +
                                       std::string(value) + "\"");
}

}  // namespace

int NumberOption(const std::string& name, const char* value, int low, int high) {
    // `value` must not be null here; SetOption handles null as a reset before it calls this.
    const std::string text(value);
    int v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars skips no leading space and takes no plus sign; it stops at the first character
    // that is no digit, and reports overflow in `ec`. For a range of 1 to 65536, "64" passes,
    // "64k" fails because the parse stops before the end of the text, and "0" fails as below
    // `low`.
    if (text.empty() || r.ec != std::errc{} || r.ptr != text.data() + text.size() || v < low ||
        v > high) {
        Bad(name, "a number from " + std::to_string(low) + " to " + std::to_string(high), value);
    }
    return v;
}

bool FlagOption(const std::string& name, const char* value) {
    const std::string v(value);
    // The match is exact and case-sensitive: "yes" is taken, "Yes" falls through to the error.
    if (v == "1" || v == "yes" || v == "true" || v == "on") {
        return true;
    }
    if (v == "0" || v == "no" || v == "false" || v == "off") {
        return false;
    }
    Bad(name, "1 or 0", value);
}

namespace {

std::vector<std::string> Columns(const char* value) {
    const std::string text(value);
    // Empty text means no choice of columns. SetOption also comes here with it on a reset, since
    // `v` is then "".
    if (text.empty()) {
        return {};
    }
    std::string error;
    // The split reports a bad list through `error` rather than a status, so the text has to be
    // looked at before the names are used.
    std::vector<std::string> names = libde4::SplitNameList(text, error);
    if (!error.empty()) {
        throw ApiError(DE4_BAD_OPTION, "columns: " + error);
    }
    return names;
}

}  // namespace

void SetOption(HandleOptions& o, const std::string& name, const char* value) {
    // A reset takes its values from a freshly made HandleOptions, so the member initializers
    // remain the one place that sets the defaults read from here. Each refusal below throws before
    // its option is assigned, which leaves the earlier value in place.
    const HandleOptions defaults;
    ExportOptions& e = o.exportOptions;
    const ExportOptions& d = defaults.exportOptions;
    // Null and "" differ: null asks for the default, while "" is a value like another. On a reset
    // `v` is "" too, so branches where the two must be told apart test `reset`.
    const bool reset = value == nullptr;
    const std::string v = reset ? "" : value;
    if (name == "filter") {
        o.filter = v;
    } else if (name == "encoding") {
        o.encoding = reset ? defaults.encoding : v;
    } else if (name == "buffer-kb") {
        if (reset) {
            o.bufferKb.reset();
        } else {
            // The range check comes before the cast, so a negative number cannot turn into a large
            // unsigned one.
            o.bufferKb = static_cast<uint32_t>(NumberOption(name, value, 1, 65536));
        }
    } else if (name == "date-format") {
        if (reset || v == "raw") {
            e.values.dateFormat = DateFormat::kRaw;
        } else if (v == "iso") {
            e.values.dateFormat = DateFormat::kIso;
        } else {
            Bad(name, "raw or iso", value);
        }
        // The date format is held twice, in the value options that the formatter gets and in the
        // writer's options. Both copies must change together; century-pivot and raw-numbers follow
        // the same rule.
        e.writer.dateFormat = e.values.dateFormat;
    } else if (name == "century-pivot") {
        e.values.centuryPivot = reset ? d.values.centuryPivot : NumberOption(name, value, 0, 100);
        e.writer.centuryPivot = e.values.centuryPivot;
    } else if (name == "raw-numbers") {
        e.values.rawNumbers = reset ? false : FlagOption(name, value);
        e.writer.rawNumbers = e.values.rawNumbers;
    } else if (name == "bom") {
        e.writer.bom = reset ? d.writer.bom : FlagOption(name, value);
    } else if (name == "header") {
        e.writer.header = reset ? d.writer.header : FlagOption(name, value);
    } else if (name == "delimiter") {
        if (reset) {
            // Tested before the length check below, because both spellings of the tab are longer
            // than one character.
            e.writer.delimiter = d.writer.delimiter;
        } else if (v == "\\t" || v == "tab") {
            e.writer.delimiter = '\t';
        } else if (v.size() != 1 || v[0] == '"' || v[0] == '\r' || v[0] == '\n') {
            // The size counts bytes, so a character that UTF-8 encodes in two or more bytes is
            // refused as well.
            Bad(name, "one character other than a quote or line break (or \\t)", value);
        } else {
            e.writer.delimiter = v[0];
        }
    } else if (name == "quote") {
        if (reset || v == "minimal") {
            e.writer.quote = QuoteStyle::kMinimal;
        } else if (v == "all") {
            e.writer.quote = QuoteStyle::kAll;
        } else if (v == "none") {
            e.writer.quote = QuoteStyle::kNone;
        } else {
            Bad(name, "minimal, all or none", value);
        }
    } else if (name == "null") {
        // The flag tells an empty null text that was set ("") from none set at all; the text alone
        // is "" in both cases.
        e.writer.nullTextSet = !reset;
        e.writer.nullText = v;
    } else if (name == "columns") {
        e.columns = Columns(v.c_str());
    } else if (name == "with-position") {
        e.withPosition = reset ? false : FlagOption(name, value);
    } else if (name == "dialect") {
        if (reset || v == "sqlite") {
            e.writer.sqlDialect = SqlDialect::kSqlite;
        } else if (v == "postgres" || v == "postgresql") {
            e.writer.sqlDialect = SqlDialect::kPostgres;
        } else {
            Bad(name, "sqlite or postgres", value);
        }
    } else if (name == "replace") {
        e.writer.replaceTables = reset ? false : FlagOption(name, value);
    } else if (name == "keep-going") {
        e.keepGoing = reset ? false : FlagOption(name, value);
    } else if (name == "copy") {
        e.writer.postgresCopy = reset ? false : FlagOption(name, value);
    } else {
        throw ApiError(DE4_BAD_OPTION, "no option named \"" + name + "\"");
    }
}

void SetColumns(HandleOptions& o, const char* const* names, size_t count) {
    // With a count of 0 the array is not read, so a null `names` is allowed and clears the choice.
    if (count > 0) {
        RequirePointer(names, "names");
    }
    // The list is built aside and moved in at the end, so a bad name halfway leaves the earlier
    // choice untouched.
    std::vector<std::string> list;
    list.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        RequirePointer(names[i], "a name");
        // The message counts from 1: an empty names[0] of three is "name 1 of 3".
        if (*names[i] == 0) {
            throw ApiError(DE4_BAD_OPTION, "columns: name " + std::to_string(i + 1) + " of " +
                                               std::to_string(count) + " is empty");
        }
        // The text is copied, so the caller's strings need not outlive the call. Each name is
        // taken whole, without the list splitting that the "columns" option goes through.
        list.emplace_back(names[i]);
    }
    o.exportOptions.columns = std::move(list);
}

}  // namespace de4api

using namespace de4api;

extern "C" int de4_set_option(de4_document* doc, const char* name, const char* value) {
    return Guard(doc, [&](de4_document& d) {
        RequirePointer(name, "name");
        const std::string n(name);
        // These three are fixed once an open was tried, whether it succeeded or not. The test
        // comes before the one for a failed open, so on such a handle they get this message. The
        // other options can still change while the document is open.
        if (d.stage != Stage::kNew && (n == "filter" || n == "encoding" || n == "buffer-kb")) {
            throw ApiError(DE4_MISUSE, n + ": an option of the open, set before de4_open");
        }
        if (d.stage == Stage::kOpenFailed) {
            throw ApiError(DE4_MISUSE, "the document's open failed; only de4_free is left");
        }
        SetOption(d.options, n, value);
        return DE4_OK;
    });
}

extern "C" int de4_columns_count(de4_document* doc, size_t* count) {
    // Needs no open document: it counts the names chosen so far. 0 means none were chosen, that is
    // every field.
    return Guard(doc, [&](de4_document& d) {
        RequirePointer(count, "count");
        *count = d.options.exportOptions.columns.size();
        return DE4_OK;
    });
}

extern "C" int de4_columns_fields(de4_document* doc, size_t* fields, size_t capacity,
                                  size_t* count) {
    return Guard(doc, [&](de4_document& d) {
        RequireOpen(d);
        RequirePointer(count, "count");
        // A caller can pass capacity 0 with a null array to learn the count first, then call again
        // with room for it.
        if (capacity > 0) {
            RequirePointer(fields, "fields");
        }
        std::vector<size_t> chosen;
        const std::vector<std::string>& wanted = d.options.exportOptions.columns;
        // With no choice made, the answer is each field's index in order: 0, 1, 2 for three
        // fields.
        if (wanted.empty()) {
            for (size_t i = 0; i < d.columns.size(); ++i) {
                chosen.push_back(i);
            }
        } else {
            chosen = libde4::ChooseColumns(d.columns, wanted);
        }
        // Copies no more than the caller has room for, while the count below is the full number:
        // with 5 fields chosen and a capacity of 3, three indexes are written and the count is 5.
        std::copy_n(chosen.begin(), std::min(capacity, chosen.size()), fields);
        *count = chosen.size();
        return DE4_OK;
    });
}

extern "C" int de4_set_columns(de4_document* doc, const char* const* names, size_t count) {
    return Guard(doc, [&](de4_document& d) {
        // A new handle is accepted as well as an open one, since the names are not compared with
        // the document's fields here; de4_columns_fields does that through ChooseColumns.
        if (d.stage == Stage::kOpenFailed) {
            throw ApiError(DE4_MISUSE, "the document's open failed; only de4_free is left");
        }
        SetColumns(d.options, names, count);
        return DE4_OK;
    });
}
