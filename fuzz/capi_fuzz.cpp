// Drives libde4's C API (de4.h) over a document made from the fuzz input:
// the definition and data files are written to a folder of this process's
// own, opened with options the input chooses, read by the sequential scan
// (de4_next, de4_batch_next, de4_skip in a mix), read again by position,
// exported whole and by single record into memory and into files, traced,
// and converted through a conversion handle. It checks what a caller
// relies on: no crash or leak, a defined status from every call with a
// message exactly when it failed, the scan ending and staying ended, the
// values of a record read again by its position those the scan gave, an
// export that succeeds counting the records the scan counted, and no
// output file left behind by an export that failed.
//
// Input: the 16-byte settings header (the bytes below), a 16-bit
// little-endian length of the definition file, the definition file's
// bytes, then the data file's bytes: the layout of the filter's own fuzz
// target, so that the two share fuzz/seeds.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "de4.h"
#include "fuzz_input.h"

namespace {

// What each byte of the settings header selects.
//
//  0  encoding (kEncodings), buffer-kb: bits 4-7 (0: unset, else that many KB)
//  1  value options: bit 0 date-format iso; bits 1-3 century-pivot
//     (x 14); bit 4 raw-numbers; bit 5 null "NULL"; bit 6 with-position;
//     bit 7 header off
//  2  csv: bits 0-1 quote (minimal, all, none, minimal); bits 2-3
//     delimiter (",", tab, ";", "|"); bit 4 dialect postgres; bit 5
//     copy; bit 6 replace; bit 7 columns: the fields in reverse order
//  3  the export format (kFormats)
//  4  the scan: bits 0-1 how records are read (next, next_batch, skip,
//     a mix); bits 2-7 the batch size (+1)
//  5  what follows the scan: bit 0 read records again; bit 1 export to
//     memory; bit 2 export of one record; bit 3 export to a file; bit 4
//     trace; bit 5 a conversion; bit 6 the export's writer stops early;
//     bit 7 calls out of order
//  6-7        a position to read (little-endian), besides those reported
//  8  the data file's name (kDataNames); bit 7: the definition's name in
//     lower case
//  9  conversion: bits 0-1 jobs; bit 2 keep-going; bit 3 into a folder
// 10-15       reserved
constexpr size_t kMaxRows = 20000;  // records the scan reads at most

const char* const kEncodings[] = {"CP437", "CP850", "CP1252", "ISO-8859-1",
                                  "KOI8-R", "CP866", "CP1250", "ISO-8859-15"};
const char* const kFormats[] = {"csv", "tsv", "jsonl", "json", "text", "sql", "sqlite", "xlsx"};
const char* const kDataNames[] = {"DOC.DBM", "DOC.dbm", "doc.dbm", "DOC.DBm"};

std::string g_dir;     // this process's folder
std::string g_filter;  // the filter library

void Fail(const char* what, const char* detail = "") {
    std::fprintf(stderr, "capi_fuzz: %s %s\n", what, detail);
    std::abort();
}

// Every call that answers a status leaves a message exactly when it failed.
int Check(de4_document* doc, int status) {
    const char* msg = de4_errmsg(doc);
    const bool ok = status == DE4_OK || status == DE4_ROW || status == DE4_DONE;
    if (ok != (msg[0] == 0)) {
        Fail("message and status disagree:", de4_status_name(status));
    }
    if (!ok && de4_errcode(doc) != status) {
        Fail("errcode is not the status:", msg);
    }
    if (std::strcmp(de4_status_name(status), "DE4_UNKNOWN") == 0) {
        Fail("an unknown status", msg);
    }
    return status;
}

void WriteFile(const std::string& path, const uint8_t* bytes, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        Fail("cannot write", path.c_str());
    }
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n <= 0) {
            Fail("cannot write", path.c_str());
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    ::close(fd);
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Removes everything in `dir` but the two input files.
void ClearOutputs(const std::string& dir, const std::string& keepA, const std::string& keepB) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        return;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != ".." && n != keepA && n != keepB) {
            names.push_back(n);
        }
    }
    ::closedir(d);
    for (const std::string& n : names) {
        const std::string path = dir + "/" + n;
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            ClearOutputs(path, "", "");
            ::rmdir(path.c_str());
        } else {
            ::unlink(path.c_str());
        }
    }
}

// A record's values, as text, for comparing one reading with another.
std::string RecordText(de4_document* doc, size_t fields) {
    std::string s;
    for (size_t i = 0; i < fields; ++i) {
        de4_value v;
        DE4_INIT_SIZE(v);
        if (Check(doc, de4_value_get(doc, i, &v)) != DE4_OK) {
            Fail("no value of the current record");
        }
        if (v.text == nullptr || (v.type == DE4_TYPE_NULL && v.text_length != 0)) {
            Fail("a value without its text");
        }
        s += std::to_string(v.type) + ":" + std::string(v.text, v.text_length) + "\x1f";
    }
    return s;
}

struct Sink {
    std::string bytes;
    size_t stopAfter = 0;  // calls before the writer answers stop (0: never)
    size_t calls = 0;
};

int Collect(void* user, const void* bytes, size_t length) {
    Sink* s = static_cast<Sink*>(user);
    if (length > 0 && bytes == nullptr) {
        Fail("output bytes without a pointer");
    }
    if (s->bytes.size() < (1u << 22)) {
        s->bytes.append(static_cast<const char*>(bytes), length);
    }
    ++s->calls;
    return s->stopAfter != 0 && s->calls >= s->stopAfter ? 1 : 0;
}

void SetOption(de4_document* doc, const char* name, const char* value) {
    const int rc = Check(doc, de4_set_option(doc, name, value));
    if (rc != DE4_OK) {
        Fail("an option refused:", name);
    }
}

void SetOptions(de4_document* doc, const uint8_t* s, size_t fieldCount, bool opened) {
    SetOption(doc, "date-format", (s[1] & 1) ? "iso" : "raw");
    SetOption(doc, "century-pivot", std::to_string(((s[1] >> 1) & 7) * 14).c_str());
    SetOption(doc, "raw-numbers", (s[1] & 16) ? "1" : "0");
    SetOption(doc, "null", (s[1] & 32) ? "NULL" : nullptr);
    SetOption(doc, "with-position", (s[1] & 64) ? "1" : "0");
    SetOption(doc, "header", (s[1] & 128) ? "0" : "1");
    static const char* const kQuotes[] = {"minimal", "all", "none", "minimal"};
    static const char* const kDelimiters[] = {",", "tab", ";", "|"};
    SetOption(doc, "quote", kQuotes[s[2] & 3]);
    SetOption(doc, "delimiter", kDelimiters[(s[2] >> 2) & 3]);
    SetOption(doc, "dialect", (s[2] & 16) ? "postgres" : "sqlite");
    SetOption(doc, "copy", (s[2] & 32) ? "1" : "0");
    SetOption(doc, "replace", (s[2] & 64) ? "1" : "0");
    if (opened && (s[2] & 128) && fieldCount > 0) {
        // The columns by name, last first; names the fields may not tell
        // apart (a comma, a repeated name) may be refused.
        std::string columns;
        for (size_t i = fieldCount; i-- > 0;) {
            de4_field f;
            DE4_INIT_SIZE(f);
            if (Check(doc, de4_field_get(doc, i, &f)) != DE4_OK) {
                Fail("no field", std::to_string(i).c_str());
            }
            columns += (columns.empty() ? "" : ",") + std::string(f.column);
        }
        const int rc = Check(doc, de4_set_option(doc, "columns", columns.c_str()));
        if (rc != DE4_OK && rc != DE4_BAD_OPTION) {
            Fail("columns answered", de4_status_name(rc));
        }
    }
}

// The sequential scan; answers the positions and values it read.
struct Scanned {
    std::vector<int64_t> positions;
    std::vector<std::string> values;
    int end = 0;  // DE4_DONE or the failure, 0: stopped at kMaxRows
    uint64_t rows = 0;
};

Scanned Scan(de4_document* doc, const uint8_t* s, size_t fields) {
    Scanned out;
    const int mode = s[4] & 3;
    const size_t batch = static_cast<size_t>(s[4] >> 2) + 1;
    for (unsigned step = 0; out.rows < kMaxRows; ++step) {
        const int how = mode == 3 ? static_cast<int>(step % 3) : mode;
        int rc = 0;
        if (how == 0) {
            rc = Check(doc, de4_next(doc));
            if (rc == DE4_ROW) {
                int64_t p = -1;
                if (Check(doc, de4_record_position(doc, &p)) != DE4_OK) {
                    Fail("no position of the current record");
                }
                out.positions.push_back(p);
                out.values.push_back(RecordText(doc, fields));
                ++out.rows;
            }
        } else if (how == 1) {
            size_t rows = 0;
            rc = Check(doc, de4_batch_next(doc, batch, &rows));
            if (rows > batch || (rc == DE4_ROW) != (rows > 0 && rc != DE4_READ_FAILED)) {
                Fail("a batch's rows and status disagree");
            }
            if (rows > 0) {
                const int64_t* positions = nullptr;
                if (Check(doc, de4_batch_positions(doc, &positions)) != DE4_OK) {
                    Fail("no batch positions");
                }
                for (size_t f = 0; f < fields; ++f) {
                    de4_column c;
                    DE4_INIT_SIZE(c);
                    if (Check(doc, de4_batch_column_get(doc, f, &c)) != DE4_OK) {
                        Fail("no batch column");
                    }
                    for (size_t r = 0; r < rows; ++r) {
                        if (c.nulls[r] > 1 || (c.nulls[r] && c.text_lengths[r] != 0)) {
                            Fail("a null with a text");
                        }
                        volatile char touch = rows > 0 && c.text_lengths[r] > 0
                                                  ? c.text[c.text_offsets[r] + c.text_lengths[r] - 1]
                                                  : 0;
                        (void)touch;
                    }
                }
                for (size_t r = 0; r < rows; ++r) {
                    out.positions.push_back(positions[r]);
                    out.values.push_back("");  // not compared
                }
                out.rows += rows;
            }
        } else {
            uint64_t skipped = 0;
            rc = Check(doc, de4_skip(doc, batch, &skipped));
            if (skipped > batch) {
                Fail("skipped more than asked");
            }
            out.rows += skipped;
        }
        if (rc == DE4_DONE || (rc != DE4_ROW && rc != DE4_OK)) {
            out.end = rc;
            break;
        }
    }
    for (size_t i = 1; i < out.positions.size(); ++i) {
        if (out.positions[i] <= out.positions[i - 1]) {
            Fail("positions out of order");
        }
    }
    if (out.end != 0) {
        // An ended scan stays ended, with the same status.
        const int again = Check(doc, de4_next(doc));
        if (again != out.end) {
            Fail("the scan did not stay ended:", de4_status_name(again));
        }
    }
    de4_scan_end end;
    DE4_INIT_SIZE(end);
    if (Check(doc, de4_scan_end_get(doc, &end)) != DE4_OK) {
        Fail("no scan end");
    }
    if (out.end == DE4_DONE && (end.kind == DE4_END_NONE || end.kind == DE4_END_FAILED ||
                                end.records != out.rows)) {
        Fail("the scan's end disagrees with the rows read");
    }
    if (out.end == DE4_READ_FAILED && (end.kind != DE4_END_FAILED || end.error[0] == 0)) {
        Fail("a failed scan without its failure");
    }
    return out;
}

void OutOfOrder(de4_document* doc) {
    de4_value v;
    DE4_INIT_SIZE(v);
    de4_field f;
    DE4_INIT_SIZE(f);
    de4_column c;
    DE4_INIT_SIZE(c);
    const int64_t* p = nullptr;
    Check(doc, de4_value_get(doc, 1u << 30, &v));
    Check(doc, de4_field_get(doc, 1u << 30, &f));
    Check(doc, de4_batch_column_get(doc, 1u << 30, &c));
    Check(doc, de4_batch_positions(doc, &p));
    Check(doc, de4_read_record(doc, -1));
    Check(doc, de4_set_option(doc, "encoding", "CP850"));
    Check(doc, de4_set_option(doc, "no-such-option", "1"));
    Check(doc, de4_export_callback(doc, "sqlite", Collect, nullptr));
    Check(doc, de4_export_callback(doc, "no-such-format", Collect, nullptr));
    if (Check(doc, de4_value_get(doc, 0, nullptr)) == DE4_OK) {
        Fail("a null pointer taken");
    }
}

void Conversion(const uint8_t* s, const std::string& definition) {
    de4_conversion* conv = de4_conversion_new();
    if (conv == nullptr) {
        Fail("no conversion handle");
    }
    const char* format = kFormats[s[3] % 8];
    const std::string output =
        (s[9] & 8) ? g_dir + "/out-dir/" : g_dir + "/converted." + std::string(format);
    bool ok = de4_conversion_set_option(conv, "filter", g_filter.c_str()) == DE4_OK &&
              de4_conversion_set_option(conv, "format", format) == DE4_OK &&
              de4_conversion_set_option(conv, "output", output.c_str()) == DE4_OK &&
              de4_conversion_set_option(conv, "jobs", std::to_string(s[9] & 3).c_str()) == DE4_OK &&
              de4_conversion_set_option(conv, "keep-going", (s[9] & 4) ? "1" : "0") == DE4_OK &&
              de4_conversion_set_option(conv, "date-format", (s[1] & 1) ? "iso" : "raw") == DE4_OK &&
              de4_conversion_set_option(conv, "with-position", (s[1] & 64) ? "1" : "0") == DE4_OK &&
              de4_conversion_add(conv, definition.c_str()) == DE4_OK;
    if (!ok) {
        Fail("a conversion option refused:", de4_conversion_errmsg(conv));
    }
    struct Told {
        int outcomes = 0;
        bool failed = false;
        std::string output;
    } told;
    const int rc = de4_conversion_run(
        conv, nullptr,
        [](void* user, const de4_conversion_outcome* o) {
            Told* t = static_cast<Told*>(user);
            ++t->outcomes;
            t->failed = o->status != DE4_OK;
            t->output = o->output;
            if ((o->status == DE4_OK) != (o->message[0] == 0)) {
                Fail("an outcome's status and message disagree");
            }
        },
        &told);
    const bool runOk = rc == DE4_OK;
    if (runOk != (de4_conversion_errmsg(conv)[0] == 0)) {
        Fail("a conversion's status and message disagree");
    }
    if (runOk && told.outcomes != 1) {
        Fail("a run without its document's outcome");
    }
    if (runOk && told.failed && !told.output.empty() && told.output != "-" &&
        told.output.back() != '/' && Exists(told.output)) {
        Fail("a failed conversion left its output:", told.output.c_str());
    }
    de4_conversion_free(conv);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(Exists("/dev/shm") ? "/dev/shm" : (base ? base : "/tmp")) +
                          "/de4-capi-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        Fail("cannot make a folder");
    }
    g_dir = pattern;
    std::atexit([] {
        ClearOutputs(g_dir, "", "");
        ::rmdir(g_dir.c_str());
    });
    const char* env = std::getenv("DE4_FILTER");
    g_filter = env != nullptr && env[0] != 0 ? env : DE4_FILTER_LIB;
    // Held open for the process, so that each document's load of the
    // filter finds it loaded rather than mapping it anew.
    if (::dlopen(g_filter.c_str(), RTLD_NOW) == nullptr) {
        Fail("cannot load the filter:", dlerror());
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    de4fuzz::FuzzInput in;
    if (!de4fuzz::SplitInput(input, size, &in)) {
        return 0;
    }
    const uint8_t* s = in.settings;
    const uint8_t* def = in.def;
    const size_t defSize = in.defSize;
    const uint8_t* data = in.data;
    const size_t dataSize = in.dataSize;

    const std::string defName = (s[8] & 128) ? "doc.dbd" : "DOC.DBD";
    const std::string dataName = kDataNames[s[8] & 3];
    ClearOutputs(g_dir, "", "");
    const std::string definition = g_dir + "/" + defName;
    WriteFile(definition, def, defSize);
    WriteFile(g_dir + "/" + dataName, data, dataSize);

    de4_document* doc = de4_new();
    if (doc == nullptr) {
        Fail("no handle");
    }
    SetOption(doc, "filter", g_filter.c_str());
    SetOption(doc, "encoding", kEncodings[s[0] & 7]);
    if (s[0] >> 4) {
        SetOption(doc, "buffer-kb", std::to_string(s[0] >> 4).c_str());
    }
    SetOptions(doc, s, 0, false);
    const int opened = Check(doc, de4_open(doc, definition.c_str()));
    if (opened != DE4_OK) {
        if (opened == DE4_ROW || opened == DE4_DONE) {
            Fail("an open answered a scan's status");
        }
        if (s[5] & 128) {
            OutOfOrder(doc);
        }
        de4_free(doc);
        if (s[5] & 32) {
            Conversion(s, definition);
        }
        return 0;
    }

    size_t fields = 0;
    if (Check(doc, de4_field_count(doc, &fields)) != DE4_OK || fields == 0) {
        Fail("an open document without fields");
    }
    for (size_t i = 0; i < fields; ++i) {
        de4_field f;
        DE4_INIT_SIZE(f);
        if (Check(doc, de4_field_get(doc, i, &f)) != DE4_OK || f.name == nullptr ||
            f.column == nullptr || f.column[0] == 0) {
            Fail("a field without its names");
        }
    }
    de4_info info;
    DE4_INIT_SIZE(info);
    Check(doc, de4_info_get(doc, &info));
    const char* text = nullptr;
    Check(doc, de4_info_format_name_utf8(doc, &text));
    SetOptions(doc, s, fields, true);
    Check(doc, de4_sql_create_table(doc, &text));
    if (s[5] & 128) {
        OutOfOrder(doc);
    }

    // The columns option changes only exports; the scan gives every field.
    const Scanned scanned = Scan(doc, s, fields);

    if (s[5] & 1) {
        // Records read again by the positions the scan reported give the
        // values it gave; a position of the input's choice gives a record
        // at or after it, or none.
        std::vector<size_t> picks;
        for (size_t i = 0; i < scanned.positions.size() && picks.size() < 8;
             i += 1 + scanned.positions.size() / 8) {
            picks.push_back(i);
        }
        for (size_t i : picks) {
            const int rc = Check(doc, de4_read_record(doc, scanned.positions[i]));
            if (rc != DE4_OK) {
                continue;  // a position refused is reported, not checked here
            }
            int64_t p = -1;
            Check(doc, de4_record_position(doc, &p));
            if (p != scanned.positions[i]) {
                Fail("a record read by its position is at another");
            }
            if (!scanned.values[i].empty() && RecordText(doc, fields) != scanned.values[i]) {
                Fail("a record read again gives other values");
            }
        }
        const int64_t wanted = s[6] | s[7] << 8;
        if (Check(doc, de4_read_record(doc, wanted)) == DE4_OK) {
            int64_t p = -1;
            Check(doc, de4_record_position(doc, &p));
            if (p < wanted) {
                Fail("a record read before the position asked");
            }
            RecordText(doc, fields);
        }
    }

    const char* format = kFormats[s[3] % 8];
    const bool streams = de4_format_streams(format) == 1;
    if ((s[5] & 2) && streams) {
        Sink sink;
        sink.stopAfter = (s[5] & 64) ? 1 + s[6] % 3 : 0;
        const int rc = Check(doc, de4_export_callback(doc, format, Collect, &sink));
        if (rc == DE4_OK) {
            de4_scan_end end;
            DE4_INIT_SIZE(end);
            Check(doc, de4_scan_end_get(doc, &end));
            if (scanned.end == DE4_DONE && end.records != scanned.rows) {
                Fail("an export counted other records than the scan");
            }
            size_t warnings = 0;
            Check(doc, de4_export_warning_count(doc, &warnings));
            for (size_t i = 0; i < warnings; ++i) {
                if (Check(doc, de4_export_warning_get(doc, i, &text)) != DE4_OK || text[0] == 0) {
                    Fail("an empty warning");
                }
            }
        } else if (rc == DE4_OUTPUT && sink.stopAfter == 0) {
            Fail("an output failure without one");
        }
    }
    if ((s[5] & 4) && !scanned.positions.empty()) {
        Sink sink;
        const int64_t at = scanned.positions[s[6] % scanned.positions.size()];
        const int rc =
            Check(doc, de4_export_record_callback(doc, streams ? format : "jsonl", at, Collect, &sink));
        if (rc == DE4_OK && sink.bytes.empty()) {
            Fail("a record exported as nothing");
        }
    }
    if (s[5] & 8) {
        const std::string out = g_dir + "/export." + format;
        const int rc = Check(doc, de4_export_file(doc, format, out.c_str()));
        if (rc != DE4_OK && Exists(out)) {
            Fail("a failed export left its file");
        }
        if (!scanned.positions.empty()) {
            const std::string one = g_dir + "/record." + format;
            const int r1 = Check(doc, de4_export_record_file(doc, format, scanned.positions.back(),
                                                            one.c_str()));
            if (r1 != DE4_OK && Exists(one)) {
                Fail("a failed record export left its file");
            }
        }
    }
    de4_free(doc);

    if (s[5] & 16) {
        de4_document* traced = de4_new();
        if (traced == nullptr) {
            Fail("no handle");
        }
        SetOption(traced, "filter", g_filter.c_str());
        SetOption(traced, "encoding", kEncodings[s[0] & 7]);
        Sink sink;
        Check(traced, de4_trace_callback(traced, definition.c_str(), Collect, &sink));
        if (sink.bytes.compare(0, 5, "open ") != 0) {
            Fail("a trace without its first line");
        }
        de4_free(traced);
    }
    if (s[5] & 32) {
        Conversion(s, definition);
    }
    return 0;
}
