#include "options.h"

#include <getopt.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "de4.h"

namespace de4cli {
namespace {

enum OptionId : int {
    kHelp = 'h',
    kQuiet = 'q',
    kFormat = 'f',
    kOutput = 'o',
    kDelimiter = 'd',
    kFilter = 1000,
    kEncoding,
    kBufferKb,
    kJson,
    kNoHeader,
    kBom,
    kQuote,
    kNull,
    kColumns,
    kWithPosition,
    kDateFormat,
    kCenturyPivot,
    kRawNumbers,
    kSql,
    kDialect,
    kReplace,
    kCopy,
    kStrict,
    kKeepGoing,
    kJobs = 'j',
    kRecursive = 'r',
};

// Which commands take which options.
enum : unsigned {
    kSchemaCmd = 1u << 0,
    kExportCmd = 1u << 1,
    kRecordCmd = 1u << 2,
    kInfoCmd = 1u << 3,
    kTraceCmd = 1u << 4,
    kAll = 0x1F,
    kWriting = kExportCmd | kRecordCmd,
};

struct OptionSpec {
    const char* name;
    int hasArg;
    int id;
    unsigned commands;
};

const OptionSpec kOptions[] = {
    {"help", no_argument, kHelp, kAll},
    {"quiet", no_argument, kQuiet, kAll},
    {"filter", required_argument, kFilter, kAll},
    {"encoding", required_argument, kEncoding, kAll},
    {"buffer-kb", required_argument, kBufferKb, kAll},
    {"json", no_argument, kJson, kSchemaCmd | kInfoCmd},
    {"output", required_argument, kOutput, kWriting | kTraceCmd},
    {"format", required_argument, kFormat, kWriting},
    {"no-header", no_argument, kNoHeader, kWriting},
    {"bom", no_argument, kBom, kWriting},
    {"delimiter", required_argument, kDelimiter, kWriting},
    {"quote", required_argument, kQuote, kWriting},
    {"null", required_argument, kNull, kWriting},
    {"columns", required_argument, kColumns, kWriting},
    {"with-position", no_argument, kWithPosition, kWriting},
    {"date-format", required_argument, kDateFormat, kWriting},
    {"century-pivot", required_argument, kCenturyPivot, kWriting},
    {"raw-numbers", no_argument, kRawNumbers, kWriting},
    {"sql", no_argument, kSql, kSchemaCmd},
    {"dialect", required_argument, kDialect, kSchemaCmd | kWriting},
    {"replace", no_argument, kReplace, kWriting},
    {"copy", no_argument, kCopy, kWriting},
    {"jobs", required_argument, kJobs, kExportCmd},
    {"strict", no_argument, kStrict, kWriting},
    {"keep-going", no_argument, kKeepGoing, kExportCmd | kInfoCmd},
    {"recursive", no_argument, kRecursive, kExportCmd | kSchemaCmd | kInfoCmd},
};

struct CommandSpec {
    const char* name;
    Command command;
    unsigned bit;
};

const CommandSpec kCommands[] = {
    {"schema", Command::kSchema, kSchemaCmd}, {"export", Command::kExport, kExportCmd},
    {"record", Command::kRecord, kRecordCmd}, {"info", Command::kInfo, kInfoCmd},
    {"trace", Command::kTrace, kTraceCmd},
};

template <typename T>
T Number(const char* option, const std::string& text, T low, T high) {
    T v{};
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || r.ec != std::errc{} || r.ptr != text.data() + text.size() || v < low ||
        v > high) {
        throw UsageError(std::string(option) + ": expected a number from " +
                         std::to_string(low) + " to " + std::to_string(high) + ", not \"" +
                         text + "\"");
    }
    return v;
}

char Delimiter(const std::string& text) {
    if (text == "\\t" || text == "tab") {
        return '\t';
    }
    if (text.size() != 1 || text[0] == '"' || text[0] == '\r' || text[0] == '\n') {
        throw UsageError("-d: the delimiter is one character other than a quote or line break"
                         " (or \\t), not \"" + text + "\"");
    }
    return text[0];
}

// The names of --columns, as a CSV row holds values: apart by commas, a
// name in double quotes (quotes in it doubled) when it holds a comma or
// begins with a quote. The library takes them as a list (de4_set_columns).
std::vector<std::string> SplitColumns(const std::string& text) {
    std::vector<std::string> names;
    size_t at = 0;
    for (;;) {
        std::string name;
        // Blanks after a comma before a quoted name are the list's.
        if (const size_t q = text.find_first_not_of(' ', at); q < text.size() && text[q] == '"') {
            at = q;
        }
        if (at < text.size() && text[at] == '"') {
            for (++at; at < text.size() && (text[at] != '"' || text[at + 1] == '"'); ++at) {
                at += text[at] == '"' ? 1 : 0;  // the first of a doubled quote
                name += text[at];
            }
            if (at >= text.size()) {
                throw UsageError("--columns: a quote left open in \"" + text + "\"");
            }
            ++at;  // the closing quote
            if (at < text.size() && text[at] != ',') {
                throw UsageError("--columns: text after the closing quote of \"" + name +
                                 "\" in \"" + text + "\"");
            }
        } else {
            const size_t comma = std::min(text.find(',', at), text.size());
            name = text.substr(at, comma - at);
            at = comma;
        }
        if (name.empty()) {
            throw UsageError("--columns: empty field name in \"" + text + "\"");
        }
        names.push_back(std::move(name));
        if (at >= text.size()) {
            return names;
        }
        ++at;
    }
}

// Options of every command may come before it too (de4 --encoding CP850
// export ...): they are moved behind it, where getopt looks for them.
std::vector<char*> CommandFirst(int argc, char** argv) {
    std::vector<char*> leading;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != 0; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h" || arg == "--version") {
            break;
        }
        const OptionSpec* global = nullptr;
        for (const OptionSpec& s : kOptions) {
            const std::string name = std::string("--") + s.name;
            const bool shortForm = s.id < 256 && arg == std::string("-") + static_cast<char>(s.id);
            if (s.commands == kAll && (arg == name || arg.rfind(name + "=", 0) == 0 || shortForm)) {
                global = &s;
            }
        }
        if (global == nullptr) {
            throw UsageError("option " + arg +
                             " goes after the command: de4 COMMAND [options] FILE... (only "
                             "options of every command may come before it)");
        }
        leading.push_back(argv[i]);
        if (global->hasArg == required_argument && arg.find('=') == std::string::npos) {
            if (i + 1 >= argc) {
                throw UsageError("option " + arg + " needs a value");
            }
            leading.push_back(argv[++i]);
        }
    }
    std::vector<char*> ordered{argv[0]};
    if (i < argc) {
        ordered.push_back(argv[i++]);
    }
    ordered.insert(ordered.end(), leading.begin(), leading.end());
    ordered.insert(ordered.end(), argv + i, argv + argc);
    return ordered;
}

// An option given where it changes nothing is worth a word: the user
// expects it to do something.
void WarnAboutIdleOptions(Options& o, const std::vector<int>& given) {
    auto has = [&](int id) { return std::find(given.begin(), given.end(), id) != given.end(); };
    const ExportSettings& e = o.exportOptions;
    const std::string& f = e.format;
    const bool sql = f == "sql" || f == "sqlite";
    auto idle = [&](int id, const char* option, bool applies, const std::string& where) {
        if (has(id) && !applies) {
            o.warnings.push_back(std::string(option) + " has no effect " + where);
        }
    };
    if (o.command == Command::kExport || o.command == Command::kRecord) {
        const std::string onFormat = "on -f " + f;
        idle(kDelimiter, "-d/--delimiter", f == "csv", onFormat);
        idle(kQuote, "--quote", f == "csv", onFormat);
        idle(kNoHeader, "--no-header", f == "csv" || f == "tsv", onFormat);
        idle(kBom, "--bom", f == "csv" || f == "tsv", onFormat);
        idle(kDialect, "--dialect", f == "sql", onFormat);
        idle(kReplace, "--replace", sql, onFormat);
        idle(kNull, "--null", !sql && f != "xlsx",
             onFormat + (f == "xlsx" ? " (a value without content is an empty cell)"
                                     : " (a value without content is NULL)"));
        // A workbook makes dates of raw texts too.
        idle(kCenturyPivot, "--century-pivot", e.dateFormat == "iso" || f == "xlsx",
             "without --date-format iso or -f xlsx");
    }
    if (o.command == Command::kSchema) {
        idle(kDialect, "--dialect", o.sql, "without --sql");
    }
}

// An output's name may say its format (.xlsx, .db, .json, ...): without
// -f it chooses the format, against -f it is worth a warning. The
// library keeps the list of extensions (de4_format_of_path).
void FormatFromOutputName(Options& o, bool formatGiven) {
    if ((o.command != Command::kExport && o.command != Command::kRecord) || o.output == "-") {
        return;
    }
    struct stat st;
    if (::stat(o.output.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return;  // a folder for many outputs
    }
    std::string& format = o.exportOptions.format;
    const char* named = de4_format_of_path(o.output.c_str());
    if (formatGiven) {
        if (named != nullptr && format != named) {
            o.warnings.push_back("-f " + format + " writes " + format + " into " + o.output +
                                 ", whose name says " + named);
        }
        return;
    }
    if (named != nullptr && (o.command == Command::kExport || de4_format_streams(named) == 1)) {
        format = named;
        return;
    }
    if (named != nullptr) {
        o.notes.push_back("-o " + o.output + ": record writes no " + named + "; writing " +
                          format + " (choose a format with -f)");
        return;
    }
    const std::string base = o.output.substr(o.output.find_last_of('/') + 1);
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0 && dot + 1 < base.size()) {
        o.notes.push_back("-o " + o.output + ": the extension ." + base.substr(dot + 1) +
                          " names no format; writing " + format + " (choose one with -f)");
    }
}

}  // namespace

Options ParseOptions(int argc, char** argv) {
    Options o;
    std::vector<char*> ordered = CommandFirst(argc, argv);
    argc = static_cast<int>(ordered.size());
    argv = ordered.data();
    if (argc < 2) {
        throw UsageError("no command given (try de4 --help)");
    }
    const std::string first = argv[1];
    if (first == "--help" || first == "-h" || first == "help") {
        o.help = true;
        if (first == "help" && argc > 2) {
            for (const CommandSpec& c : kCommands) {
                if (argv[2] == std::string(c.name)) {
                    o.command = c.command;
                    o.commandName = c.name;
                }
            }
        }
        return o;
    }
    if (first == "--version") {
        o.version = true;
        return o;
    }
    unsigned bit = 0;
    for (const CommandSpec& c : kCommands) {
        if (first == c.name) {
            o.command = c.command;
            o.commandName = c.name;
            bit = c.bit;
        }
    }
    if (o.command == Command::kNone) {
        throw UsageError("unknown command \"" + first + "\" (try de4 --help)");
    }
    if (o.command == Command::kRecord) {
        o.exportOptions.format = "text";
    }

    std::vector<option> longOptions;
    std::string shortOptions = ":";  // leading colon: missing arguments reported as ':'
    for (const OptionSpec& s : kOptions) {
        if ((s.commands & bit) == 0) {
            continue;
        }
        longOptions.push_back({s.name, s.hasArg, nullptr, s.id});
        if (s.id < 256) {
            shortOptions += static_cast<char>(s.id);
            if (s.hasArg == required_argument) {
                shortOptions += ':';
            }
        }
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});

    const std::string hint = " (see de4 " + o.commandName + " --help)";
    ExportSettings& e = o.exportOptions;
    // The command's own arguments, as getopt expects them: a program name
    // first.
    std::vector<char*> args(argv + 1, argv + argc);
    args.push_back(nullptr);
    const int count = argc - 1;
    optind = 0;  // a full reset, for callers that parse more than once
    opterr = 0;
    int id;
    std::vector<int> given;
    while ((id = getopt_long(count, args.data(), shortOptions.c_str(), longOptions.data(),
                             nullptr)) != -1) {
        given.push_back(id);
        const std::string arg = optarg != nullptr ? optarg : "";
        switch (id) {
            case kHelp: o.help = true; break;
            case kQuiet: o.quiet = true; break;
            case kFilter: o.filterPath = arg; break;
            case kEncoding: o.encoding = arg; break;
            case kBufferKb: o.bufferKb = Number<uint32_t>("--buffer-kb", arg, 1, 65536); break;
            case kJson: o.json = true; break;
            case kOutput: o.output = arg; break;
            case kFormat:
                if (de4_format_streams(arg.c_str()) < 0) {
                    std::string names;
                    for (size_t i = 0; const char* f = de4_format_name(i); ++i) {
                        names += (names.empty() ? "" : ", ") + std::string(f);
                    }
                    throw UsageError("-f: unknown format \"" + arg + "\" (formats: " + names +
                                     ")");
                }
                e.format = arg;
                break;
            case kNoHeader: e.header = false; break;
            case kBom: e.bom = true; break;
            case kDelimiter: e.delimiter = Delimiter(arg); break;
            case kQuote:
                if (arg != "minimal" && arg != "all" && arg != "none") {
                    throw UsageError("--quote: expected minimal, all or none, not \"" + arg +
                                     "\"");
                }
                e.quote = arg;
                break;
            case kNull: e.nullText = arg; break;
            case kColumns: e.columns = SplitColumns(arg); break;
            case kWithPosition: e.withPosition = true; break;
            case kDateFormat:
                if (arg != "raw" && arg != "iso") {
                    throw UsageError("--date-format: expected raw or iso, not \"" + arg + "\"");
                }
                e.dateFormat = arg;
                break;
            case kCenturyPivot:
                e.centuryPivot = Number<int>("--century-pivot", arg, 0, 100);
                break;
            case kRawNumbers: e.rawNumbers = true; break;
            case kSql: o.sql = true; break;
            case kDialect:
                if (arg != "sqlite" && arg != "postgres" && arg != "postgresql") {
                    throw UsageError("--dialect: expected sqlite or postgres, not \"" + arg +
                                     "\"");
                }
                e.dialect = arg == "sqlite" ? "sqlite" : "postgres";
                break;
            case kReplace: e.replace = true; break;
            case kCopy: e.copy = true; break;
            case kStrict: o.strict = true; break;
            case kKeepGoing: e.keepGoing = true; break;
            case kJobs: o.jobs = Number<unsigned>("--jobs", arg, 1, 1024); break;
            case kRecursive: o.recursive = true; break;
            case ':':
                throw UsageError(std::string("option ") + args[optind - 1] +
                                 " needs a value" + hint);
            default:
                if (optopt > 0 && optopt < 256) {
                    throw UsageError(std::string("unknown option -") +
                                     static_cast<char>(optopt) + hint);
                }
                throw UsageError(std::string("unknown option ") + args[optind - 1] + hint);
        }
    }
    if (o.help) {
        return o;
    }
    FormatFromOutputName(o, std::find(given.begin(), given.end(), kFormat) != given.end());
    WarnAboutIdleOptions(o, given);
    for (int i = optind; i < count; ++i) {
        o.files.push_back(args[i]);
    }
    if (o.command == Command::kRecord) {
        if (o.files.size() != 2) {
            throw UsageError("record takes a file and a record position" + hint);
        }
        o.position = Number<int32_t>("POS", o.files[1], 0, INT32_MAX);
        o.files.pop_back();
    } else if (o.files.empty()) {
        throw UsageError("no file given" + hint);
    } else if (o.command == Command::kTrace && o.files.size() > 1) {
        throw UsageError(o.commandName + " takes one file" + hint);
    }
    if (o.json && o.sql) {
        throw UsageError("--json and --sql: choose one" + hint);
    }
    if (o.recursive && std::none_of(o.files.begin(), o.files.end(), [](const std::string& f) {
            struct stat st;
            return ::stat(f.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        })) {
        o.warnings.push_back("-r/--recursive has no effect without a folder among the files");
    }
    if (e.copy && (e.format != "sql" || e.dialect != "postgres")) {
        throw UsageError("--copy: only for -f sql --dialect postgres" + hint);
    }
    if (o.command == Command::kRecord && de4_format_streams(e.format.c_str()) == 0) {
        throw UsageError("record: -f " + e.format + " writes no stream; use another format" +
                         hint);
    }
    return o;
}

}  // namespace de4cli

namespace de4cli {
namespace {

const char kCommon[] =
    "Options of every command (also before the command):\n"
    "  --encoding NAME   code page of the texts (default CP437; any iconv name\n"
    "                    of an 8-bit code page)\n"
    "  --filter PATH     the filter library (default: $DE4_FILTER, else\n"
    "                    libde4filter.so beside de4 or in lib/de4filter/)\n"
    "  --buffer-kb K     the filter's input buffer in kilobytes, 1 to 65536\n"
    "                    (default 2)\n"
    "  -q, --quiet       no summary line (nor progress line) on stderr\n"
    "  -h, --help        this text\n";

const char kWritingHelp[] =
    "Output:\n"
    "  -f, --format F    csv (default for export), tsv, jsonl, json, text\n"
    "                    (default for record), sql, sqlite, xlsx (export, with -o);\n"
    "                    without -f, as -o's name says: .xlsx, .db .sqlite .sqlite3,\n"
    "                    .json, .jsonl .ndjson, .tsv, .sql, .txt, .csv\n"
    "  -o, --output FILE write to FILE (written beside it, renamed when complete;\n"
    "                    nothing is left behind on failure); - is stdout (default)\n"
    "  --no-header       csv, tsv: no header row\n"
    "  --bom             csv, tsv: a UTF-8 byte-order mark first, so that a\n"
    "                    spreadsheet reads the text as UTF-8\n"
    "  -d, --delimiter C csv: field delimiter (default ,; \\t or tab for a tab)\n"
    "  --quote STYLE     csv: minimal (default), all, none\n"
    "  --null TEXT       text of a value without content (default: empty;\n"
    "                    null in JSON)\n"
    "  --columns A,B,... only these fields, in this order (names as in schema;\n"
    "                    one holding a comma in quotes, as in CSV: '\"A, B\",C')\n"
    "  --with-position   a first column _position: the record's position, as\n"
    "                    de4 record takes it\n"
    "  --date-format F   raw (default: MM/DD/YY as stored) or iso (YYYY-MM-DD);\n"
    "                    invalid dates stay as they are and are counted\n"
    "  --century-pivot YY  iso dates, xlsx: years below YY are 20YY, others 19YY\n"
    "                    (default 50)\n"
    "  --raw-numbers     stored numbers as the hex of their bytes\n"
    "  --dialect D       sql: sqlite (default) or postgres\n"
    "  --copy            sql --dialect postgres: the rows as COPY ... FROM STDIN\n"
    "  --replace         sql: DROP TABLE IF EXISTS first; sqlite: replace a table\n"
    "                    of the name (without it, an existing table is an error)\n"
    "  --strict          any warning (data that may be lost or doubtful) makes the\n"
    "                    exit status 1; the output is written all the same\n";

}  // namespace

std::string HelpText(Command command) {
    switch (command) {
        case Command::kNone:
            return "de4: convert DataEase 4.x databases (.DBD with its .DBM data file)\n"
                   "\n"
                   "Usage: de4 COMMAND [options] FILE.DBD ...\n"
                   "\n"
                   "Commands:\n"
                   "  schema FILE.DBD...   the fields: name, kind, width, value length, form\n"
                   "  export FILE.DBD...   every live record as csv, tsv, jsonl, json, text,\n"
                   "                       SQL, a SQLite database or an xlsx workbook;\n"
                   "                       several at once\n"
                   "  record FILE.DBD POS  one record by its position (see --with-position)\n"
                   "  info FILE.DBD...     format, field and record counts, data file used\n"
                   "  trace FILE.DBD       the filter's output calls, one per line\n"
                   "\n"
                   "de4 COMMAND --help shows the options of a command; de4 --version the\n"
                   "version. Exit status: 0 success, 1 a document could not be converted,\n"
                   "2 usage error.\n";
        case Command::kSchema:
            return std::string(
                       "Usage: de4 schema [options] FILE.DBD|DIR...\n"
                       "\n"
                       "The fields as the filter defines them: number, name, kind (text,\n"
                       "integer, integer64, float32, float64), display width, announced value\n"
                       "length, value form and decimal places. A directory stands for every\n"
                       "*.DBD in it.\n"
                       "\n"
                       "  --json            as one JSON object per file\n"
                       "  --sql             as CREATE TABLE statements, one table per file\n"
                       "  --dialect D       --sql: sqlite (default) or postgres\n"
                       "  -r, --recursive   a directory stands for the *.DBD in its subdirectories\n"
                       "                    too\n") +
                   kCommon;
        case Command::kExport:
            return std::string(
                       "Usage: de4 export [options] FILE.DBD|DIR...\n"
                       "\n"
                       "Every live record of the database, streamed to stdout or a file.\n"
                       "Several documents (a directory stands for every *.DBD in it) go to\n"
                       "-o DIR, one file each (DIR/NAME.csv, ...), with -f sqlite to one\n"
                       "database -o FILE.db, one table each, or with -f xlsx to one workbook\n"
                       "-o FILE.xlsx, one sheet each.\n"
                       "\n") +
                   kWritingHelp +
                   "  --keep-going      a record with a value that cannot be converted is\n"
                   "                    reported and passed over; where the records end\n"
                   "                    before the data file does, reading goes on past the\n"
                   "                    damage to the end of the data file (each stretch\n"
                   "                    passed over is a warning); a scan that stops keeps\n"
                   "                    the records read before it (with a warning)\n"
                   "  -j, --jobs N      convert N documents at once (default: one per core)\n"
                   "  -r, --recursive   a directory stands for the *.DBD in its subdirectories\n"
                   "                    too\n" +
                   kCommon;
        case Command::kRecord:
            return std::string(
                       "Usage: de4 record [options] FILE.DBD POS\n"
                       "\n"
                       "The record at position POS, as export --with-position shows it.\n"
                       "\n") +
                   kWritingHelp + kCommon;
        case Command::kInfo:
            return std::string(
                       "Usage: de4 info [options] FILE.DBD|DIR...\n"
                       "\n"
                       "The format the filter reports, the field count, the number of live\n"
                       "records, the data file used (path and size) and where the records end.\n"
                       "A directory stands for every *.DBD in it.\n"
                       "\n"
                       "  --json            as one JSON object per file\n"
                       "  --keep-going      read past damage as export --keep-going does, and\n"
                       "                    list the stretches passed over\n"
                       "  -r, --recursive   a directory stands for the *.DBD in its subdirectories\n"
                       "                    too\n") +
                   kCommon;
        case Command::kTrace:
            return std::string(
                       "Usage: de4 trace [options] FILE.DBD\n"
                       "\n"
                       "Every output routine call of the filter, one per line: the section,\n"
                       "the field definition words, each value (texts byte for byte, stored\n"
                       "numbers in hex), the breaks with their tags.\n"
                       "\n"
                       "  -o, --output FILE write to FILE instead of stdout\n") +
                   kCommon;
    }
    return {};
}

}  // namespace de4cli
