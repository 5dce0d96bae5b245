/*
 * Turns argv into an Options, driven by the table kOptions: getopt's tables, the check of options
 * before the command and the flag names in messages are all derived from it. ParseOptions puts the
 * command first, reads it, runs getopt_long over the rest and then settles format, operands and
 * warnings, each step relying on what the earlier ones stored. An option ends either in a field of
 * Options or in the settings meant for the library, and misuse is thrown as UsageError.
 * CommandWords goes the other way, from the library's option names back to flags. The help texts
 * are written by hand beside the table.
 */
#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "de4.h"
#include "paths.h"
#include "system.h"

namespace de4cli {
namespace {

// Which commands take which options.
enum : unsigned {
    kSchemaCmd = 1u << 0,
    kExportCmd = 1u << 1,
    kRecordCmd = 1u << 2,
    kInfoCmd = 1u << 3,
    kTraceCmd = 1u << 4,
    // The five bits above together (1 + 2 + 4 + 8 + 16 = 31). CommandFirst compares an option's
    // mask with this very value, so a new command must widen it as well as get its own bit.
    kAll = 0x1F,
    kWriting = kExportCmd | kRecordCmd,
};

// What the command keeps of an option of its own (`arg`: the option's
// argument, "" for a flag).
using Keep = void (*)(Options& o, const std::string& arg);

// One option of the command line. An option of the library's is passed on
// as the setting `option` = the argument (a flag: = `value`), and the
// library checks it; the command's own are kept by `keep`. A library
// option that the command uses itself, or that only a conversion takes,
// has both its name (for its messages) and `keep`.
struct OptionSpec {
    const char* name;       // --name
    char shortName;         // -x, or 0
    int hasArg;             // no_argument, required_argument
    unsigned commands;      // the commands that take it
    const char* option;     // the library's option, or null
    const char* value;      // a flag's value of `option`
    // ParseOptions looks at this first: a row with `keep` adds nothing to the settings. A row
    // without it needs `option`, and a flag needs `value` too, because both are made into strings
    // there.
    Keep keep;              // null: a setting of the document
};

// A row's place matters: IdOf derives the id of an option without a short name from its index. The
// lambdas capture nothing, which is what lets them convert to the plain function pointer Keep.
const OptionSpec kOptions[] = {
    {"help", 'h', no_argument, kAll, nullptr, nullptr,
     [](Options& o, const std::string&) { o.help = true; }},
    {"quiet", 'q', no_argument, kAll, nullptr, nullptr,
     [](Options& o, const std::string&) { o.quiet = true; }},
    {"filter", 0, required_argument, kAll, "filter", nullptr, nullptr},
    {"encoding", 0, required_argument, kAll, "encoding", nullptr, nullptr},
    {"buffer-kb", 0, required_argument, kAll, "buffer-kb", nullptr, nullptr},
    {"json", 0, no_argument, kSchemaCmd | kInfoCmd, nullptr, nullptr,
     [](Options& o, const std::string&) { o.json = true; }},
    {"output", 'o', required_argument, kWriting | kTraceCmd, "output", nullptr,
     [](Options& o, const std::string& arg) { o.output = arg; }},
    {"format", 'f', required_argument, kWriting, "format", nullptr,
     [](Options& o, const std::string& arg) { o.format = arg; }},
    {"no-header", 0, no_argument, kWriting, "header", "0", nullptr},
    {"bom", 0, no_argument, kWriting, "bom", "1", nullptr},
    {"delimiter", 'd', required_argument, kWriting, "delimiter", nullptr, nullptr},
    {"quote", 0, required_argument, kWriting, "quote", nullptr, nullptr},
    {"null", 0, required_argument, kWriting, "null", nullptr, nullptr},
    {"columns", 0, required_argument, kWriting, "columns", nullptr, nullptr},
    {"with-position", 0, no_argument, kWriting, "with-position", "1", nullptr},
    {"date-format", 0, required_argument, kWriting, "date-format", nullptr, nullptr},
    {"century-pivot", 0, required_argument, kWriting, "century-pivot", nullptr, nullptr},
    {"raw-numbers", 0, no_argument, kWriting, "raw-numbers", "1", nullptr},
    {"sql", 0, no_argument, kSchemaCmd, nullptr, nullptr,
     [](Options& o, const std::string&) { o.sql = true; }},
    {"dialect", 0, required_argument, kSchemaCmd | kWriting, "dialect", nullptr, nullptr},
    {"replace", 0, no_argument, kWriting, "replace", "1", nullptr},
    {"copy", 0, no_argument, kWriting, "copy", "1", nullptr},
    {"jobs", 'j', required_argument, kExportCmd, "jobs", nullptr,
     [](Options& o, const std::string& arg) { o.jobs = arg; }},
    {"strict", 0, no_argument, kWriting, nullptr, nullptr,
     [](Options& o, const std::string&) { o.strict = true; }},
    {"keep-going", 0, no_argument, kExportCmd | kInfoCmd, "keep-going", "1", nullptr},
    {"recursive", 'r', no_argument, kExportCmd | kSchemaCmd | kInfoCmd, "recursive", nullptr,
     [](Options& o, const std::string&) { o.recursive = true; }},
};

// getopt's id of an option: its short name, else 256 and more.
int IdOf(const OptionSpec& s) {
    // Quiet gives 'q'; filter, at index 2, gives 258. Starting at 256 keeps these ids clear of the
    // letters. The argument must be a row of kOptions itself, not a copy, or the pointer
    // difference means nothing.
    return s.shortName != 0 ? s.shortName : 256 + static_cast<int>(&s - kOptions);
}

// The reverse of IdOf, by a search through the table. getopt's '?' belongs to no row and gives
// null.
const OptionSpec* SpecOf(int id) {
    for (const OptionSpec& s : kOptions) {
        if (IdOf(s) == id) {
            return &s;
        }
    }
    return nullptr;
}

// The flag as messages spell it: the short one where there is one.
std::string Spelling(const OptionSpec& s) {
    return s.shortName != 0 ? std::string("-") + s.shortName : std::string("--") + s.name;
}

// Ties the word on the command line to its Command and to its bit in OptionSpec::commands.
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

// The record position operand (no option of the library's).
int32_t Position(const std::string& text) {
    int32_t v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars stops at the first character that is no digit, so the end pointer is compared to
    // refuse "12a". A number too large, such as 2147483648, sets r.ec, and "-5" is read but
    // refused by the last test.
    if (text.empty() || r.ec != std::errc{} || r.ptr != text.data() + text.size() || v < 0) {
        throw UsageError("POS: expected a number from 0 to 2147483647, not \"" + text + "\"");
    }
    return v;
}

// Options of every command may come before it too (de4 --encoding CP850
// export ...): they are moved behind it, where getopt looks for them.
std::vector<char*> CommandFirst(int argc, char** argv) {
    // Collects the options before the command, together with their values, in the order given.
    std::vector<char*> leading;
    int i = 1;
    // Stops at the first word that is no option. A lone "-" counts as such a word, so it is taken
    // for the command.
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != 0; ++i) {
        const std::string arg = argv[i];
        // These stay where they are and so land in the command's place, where ReadCommand looks
        // for them.
        if (arg == "--help" || arg == "-h" || arg == "--version") {
            break;
        }
        const OptionSpec* global = nullptr;
        for (const OptionSpec& s : kOptions) {
            const std::string name = std::string("--") + s.name;
            const bool shortForm = s.shortName != 0 && arg == std::string("-") + s.shortName;
            // Accepts --name, --name=value and the short form alone. The shortened long names that
            // getopt_long understands are not recognised before the command.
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
        // A value in a word of its own has to move along with its option; with "=" it is already
        // part of the word. The next word is taken whatever it looks like, even when it begins
        // with a dash.
        if (global->hasArg == required_argument && arg.find('=') == std::string::npos) {
            if (i + 1 >= argc) {
                throw UsageError("option " + arg + " needs a value");
            }
            leading.push_back(argv[++i]);
        }
    }
    // The new order is program, command, leading options, then the rest: de4 --encoding CP850
    // export a.DBD becomes de4 export --encoding CP850 a.DBD.
    std::vector<char*> ordered{argv[0]};
    if (i < argc) {
        ordered.push_back(argv[i++]);
    }
    // Placed before the command's own options, so that one given in both places has the later
    // value last, which is the one Options::Find answers.
    ordered.insert(ordered.end(), leading.begin(), leading.end());
    ordered.insert(ordered.end(), argv + i, argv + argc);
    return ordered;
}

// An option given where it changes nothing is worth a word: the user
// expects it to do something.
void WarnAboutIdleOptions(Options& o, const std::vector<const OptionSpec*>& given) {
    // Asks whether the user typed the option, whatever its value; the values in Options cannot
    // tell a default from the same value given by hand.
    auto has = [&](const char* name) {
        return std::any_of(given.begin(), given.end(),
                           [&](const OptionSpec* s) { return std::strcmp(s->name, name) == 0; });
    };
    const std::string& f = o.format;
    const bool sql = f == "sql" || f == "sqlite";
    // `name` is the option's name in kOptions, `option` the spelling for the warning. Nothing is
    // said unless the option was given and does not apply.
    auto idle = [&](const char* name, const char* option, bool applies, const std::string& where) {
        if (has(name) && !applies) {
            o.warnings.push_back(std::string(option) + " has no effect " + where);
        }
    };
    // A format the library does not know is its error, told next.
    if ((o.command == Command::kExport || o.command == Command::kRecord) &&
        de4_format_streams(f.c_str()) >= 0) {
        // With -f tsv -d X, for example, the delimiter test is false and the warning reads
        // "-d/--delimiter has no effect on -f tsv".
        const std::string onFormat = "on -f " + f;
        idle("delimiter", "-d/--delimiter", f == "csv", onFormat);
        idle("quote", "--quote", f == "csv", onFormat);
        idle("no-header", "--no-header", f == "csv" || f == "tsv", onFormat);
        idle("bom", "--bom", f == "csv" || f == "tsv", onFormat);
        idle("dialect", "--dialect", f == "sql", onFormat);
        idle("replace", "--replace", sql, onFormat);
        // The reason added in brackets depends on the format, since a workbook leaves the cell
        // empty where SQL writes NULL.
        idle("null", "--null", !sql && f != "xlsx",
             onFormat + (f == "xlsx" ? " (a value without content is an empty cell)"
                                     : " (a value without content is NULL)"));
        // A workbook makes dates of raw texts too.
        idle("century-pivot", "--century-pivot", o.Given("date-format", "iso") || f == "xlsx",
             "without --date-format iso or -f xlsx");
    }
    if (o.command == Command::kSchema) {
        idle("dialect", "--dialect", o.sql, "without --sql");
    }
    // Looks at the operands, so they must be gathered by now. One directory among them is enough
    // to keep this quiet.
    if (o.recursive && std::none_of(o.files.begin(), o.files.end(), [](const std::string& file) {
            return sys::IsDirectory(file);
        })) {
        o.warnings.push_back("-r/--recursive has no effect without a folder among the files");
    }
}

// An output's name may say its format (.xlsx, .db, .json, ...): without
// -f it chooses the format, against -f it is worth a warning. The
// library keeps the list of extensions (de4_format_of_path).
void FormatFromOutputName(Options& o, bool formatGiven) {
    // Trace takes -o as well but has no format to choose, and "-" is standard output, not a name
    // with an extension.
    if ((o.command != Command::kExport && o.command != Command::kRecord) || o.output == "-") {
        return;
    }
    // Tested before the name is read, so that an existing folder called out.json does not choose
    // json.
    if (sys::IsDirectory(o.output)) {
        return;  // a folder for many outputs
    }
    std::string& format = o.format;
    const char* named = de4_format_of_path(o.output.c_str());
    if (formatGiven) {
        // An explicit -f is kept even against the name: -f csv -o a.json writes csv and warns. A
        // format the library does not know gets no warning here, as its own check will refuse it.
        if (named != nullptr && format != named && de4_format_streams(format.c_str()) >= 0) {
            o.warnings.push_back("-f " + format + " writes " + format + " into " + o.output +
                                 ", whose name says " + named);
        }
        return;
    }
    // Export takes whatever format the name says, while record takes it only if that format
    // streams.
    if (named != nullptr && (o.command == Command::kExport || de4_format_streams(named) == 1)) {
        format = named;
        return;
    }
    // Only record gets here: the name's format does not stream, so the default that ReadCommand
    // set stays, and a note tells the user.
    if (named != nullptr) {
        o.notes.push_back("-o " + o.output + ": record writes no " + named + "; writing " +
                          format + " (choose a format with -f)");
        return;
    }
    // An extension unknown to the library gets a note; a name without one passes silently with the
    // default format.
    const std::string extension(libde4::paths::Extension(o.output));
    if (!extension.empty()) {
        o.notes.push_back("-o " + o.output + ": the extension ." + extension +
                          " names no format; writing " + format + " (choose one with -f)");
    }
}

// The command's own checks of its operands and of flags that only it
// knows, once every option is read.
void CheckOperands(Options& o, const std::string& hint) {
    if (o.command == Command::kRecord) {
        // The count is checked before files[1] is read below.
        if (o.files.size() != 2) {
            throw UsageError("record takes a file and a record position" + hint);
        }
        o.position = Position(o.files[1]);
        // Taken off once it is read, so that `files` holds nothing but documents for the code that
        // follows.
        o.files.pop_back();
    } else if (o.files.empty()) {
        throw UsageError("no file given" + hint);
    } else if (o.command == Command::kTrace && o.files.size() > 1) {
        throw UsageError(o.commandName + " takes one file" + hint);
    }
    // Schema is the one command that takes both flags, so for the others this cannot be true.
    if (o.json && o.sql) {
        throw UsageError("--json and --sql: choose one" + hint);
    }
    // record shows one record: on standard output or in a file of a
    // format that streams.
    if (o.command == Command::kRecord && de4_format_streams(o.format.c_str()) == 0) {
        // Zero means a known format that does not stream. An unknown one gives a negative answer
        // and is left for the library to refuse. Formats taken from -o's name were already tested
        // for streaming, so it is an explicit -f that leads here.
        throw UsageError("record: -f " + o.format + " writes no stream; use another format" +
                         hint);
    }
}

}  // namespace

// Searches from the back, so the last of several equal options wins: --columns A --columns B
// answers B. Options held by `keep`, such as --format, are not among the settings ParseOptions
// fills. The pointer goes into `settings` and is good only until that vector changes.
const std::string* Options::Find(const std::string& name) const {
    for (auto s = settings.rbegin(); s != settings.rend(); ++s) {
        if (s->name == name) {
            return &s->value;
        }
    }
    return nullptr;
}

// Rewrites a library message in terms of the flags the user typed: "delimiter: ..." becomes "-d:
// ...", and "header: ..." becomes "--no-header: ...". Text that names no option of the table comes
// back unchanged.
std::string CommandWords(const std::string& message) {
    std::string text = message;
    for (const OptionSpec& s : kOptions) {
        if (s.option == nullptr) {
            continue;
        }
        const std::string prefix = std::string(s.option) + ": ";
        // Only a match at the very start counts. Once replaced, the text begins with a dash, so no
        // later row's prefix can match it again.
        if (text.rfind(prefix, 0) == 0) {
            text = Spelling(s) + ": " + text.substr(prefix.size());
        }
        const std::string named = std::string("the option \"") + s.option + "\"";
        // Replaces every mention. The loop ends because the spelling put in does not contain the
        // phrase searched for.
        for (size_t at; (at = text.find(named)) != std::string::npos;) {
            text.replace(at, named.size(), Spelling(s));
        }
    }
    return text;
}

namespace {

// The command that argv[1] names (help and --version too); answers its
// bit of OptionSpec::commands, 0 when there is nothing more to read.
unsigned ReadCommand(Options& o, int argc, char** argv) {
    if (argc < 2) {
        throw UsageError("no command given (try de4 --help)");
    }
    const std::string first = argv[1];
    // Sets command and commandName on a match and answers its bit; on an unknown name it leaves
    // `o` alone and answers 0.
    auto named = [&](const std::string& name) {
        for (const CommandSpec& c : kCommands) {
            if (name == c.name) {
                o.command = c.command;
                o.commandName = c.name;
                return c.bit;
            }
        }
        return 0u;
    };
    if (first == "--help" || first == "-h" || first == "help") {
        o.help = true;
        // "de4 help export" picks the command whose help main prints. The result is ignored, so an
        // unknown name after help is no error and leads to the general text.
        if (first == "help" && argc > 2) {
            named(argv[2]);
        }
        // The zero makes ParseOptions return at once, so the remaining words are not examined.
        return 0;
    }
    if (first == "--version") {
        o.version = true;
        return 0;
    }
    const unsigned bit = named(first);
    if (bit == 0) {
        throw UsageError("unknown command \"" + first + "\" (try de4 --help)");
    }
    // Set before the options are read, so that -f, or else the name given to -o, can still replace
    // it.
    if (o.command == Command::kRecord) {
        o.format = "text";
    }
    return bit;
}

// getopt_long's tables of the options a command takes.
struct GetoptTables {
    // `option` is getopt.h's struct. Its name pointers refer to the literals in kOptions, which
    // last as long as the program.
    std::vector<option> longOptions;
    std::string shortOptions = ":";  // leading colon: missing arguments reported as ':'
};

// Builds both tables from the rows whose mask has the command's bit; for export the short string
// becomes ":hqo:f:d:j:r". An option of another command is left out, so getopt reports it as
// unknown.
GetoptTables TablesFor(unsigned bit) {
    GetoptTables t;
    for (const OptionSpec& s : kOptions) {
        if ((s.commands & bit) == 0) {
            continue;
        }
        // With a null flag pointer, getopt_long returns the last field, so long and short forms of
        // an option give the same id.
        t.longOptions.push_back({s.name, s.hasArg, nullptr, IdOf(s)});
        if (s.shortName != 0) {
            t.shortOptions += s.shortName;
            if (s.hasArg == required_argument) {
                t.shortOptions += ':';
            }
        }
    }
    // getopt_long finds the end of the table by this row of zeros.
    t.longOptions.push_back({nullptr, 0, nullptr, 0});
    return t;
}

}  // namespace

Options ParseOptions(int argc, char** argv) {
    Options o;
    // Must live as long as this function runs, since argv is pointed into it below.
    std::vector<char*> ordered = CommandFirst(argc, argv);
    argc = static_cast<int>(ordered.size());
    argv = ordered.data();
    const unsigned bit = ReadCommand(o, argc, argv);
    if (bit == 0) {
        return o;
    }
    const GetoptTables tables = TablesFor(bit);

    const std::string hint = " (see de4 " + o.commandName + " --help)";
    // The command's own arguments, as getopt expects them: a program name
    // first.
    std::vector<char*> args(argv + 1, argv + argc);
    // `args` begins with the command's name in the program's place and ends in a null pointer that
    // `count` leaves out: for de4 export -q a.DBD, argc is 4 and count is 3.
    args.push_back(nullptr);
    const int count = argc - 1;
    optind = 0;  // a full reset, for callers that parse more than once
    // Silences getopt's own messages; the errors are worded below and thrown instead. As optind,
    // opterr, optopt and optarg are globals, two threads must not parse at the same time.
    opterr = 0;
    int id;
    std::vector<const OptionSpec*> given;
    // getopt_long may reorder `args`, moving operands behind the options, so options after a file
    // name are read too. When it answers -1, optind is the index of the first operand.
    while ((id = getopt_long(count, args.data(), tables.shortOptions.c_str(),
                             tables.longOptions.data(), nullptr)) != -1) {
        // The colon that begins shortOptions makes getopt answer ':' for a missing value, apart
        // from '?' for an unknown option. optind is already past the option, hence the step back.
        if (id == ':') {
            throw UsageError(std::string("option ") + args[optind - 1] + " needs a value" + hint);
        }
        const OptionSpec* flag = SpecOf(id);
        if (id == '?' || flag == nullptr) {
            // For an unknown short option optopt holds its letter, which is named alone because it
            // may stand inside a group such as -qx. Values outside this range are no letters, so
            // the whole word is quoted instead.
            if (optopt > 0 && optopt < 256) {
                throw UsageError(std::string("unknown option -") + static_cast<char>(optopt) +
                                 hint);
            }
            throw UsageError(std::string("unknown option ") + args[optind - 1] + hint);
        }
        // Remembered for options with `keep` as well, since the later steps ask what was typed.
        given.push_back(flag);
        const std::string arg = optarg != nullptr ? optarg : "";
        if (flag->keep != nullptr) {
            flag->keep(o, arg);
        } else {
            // --no-header is stored as header = 0, and --null X as null = X. Repeats are appended,
            // not merged.
            o.settings.push_back({flag->option, flag->hasArg == no_argument ? flag->value : arg});
        }
    }
    // Before the operand checks, so that de4 export --help works without a file.
    if (o.help) {
        return o;
    }
    // Whether -f was typed is taken from `given`, because o.format also holds the default. This
    // has to come before CheckOperands and WarnAboutIdleOptions, which both judge the final
    // format.
    FormatFromOutputName(o, std::any_of(given.begin(), given.end(), [](const OptionSpec* s) {
                             return std::strcmp(s->name, "format") == 0;
                         }));
    for (int i = optind; i < count; ++i) {
        o.files.push_back(args[i]);
    }
    // Goes first, as it removes the record position from `files` and throws on misuse before any
    // warning is gathered.
    CheckOperands(o, hint);
    WarnAboutIdleOptions(o, given);
    return o;
}

}  // namespace de4cli

namespace de4cli {
namespace {

// Closes the help of each command. It describes the kAll rows of kOptions, and nothing checks the
// two against each other, so a change there needs one here.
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

// Shared by export and record. Options that export has beyond these are added in HelpText, so they
// do not show up under record.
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

// Builds the text for one command; kNone stands for de4 itself and gives the list of commands.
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
            // The std::string is needed for the +, as two character arrays cannot be added;
            // neighbouring literals are joined before that.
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
            // Export's extra options stand between the two shared blocks, so the common options
            // come last as in the other commands.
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
            // Trace takes -o but none of the format options, so its one line is spelled out here
            // in place of kWritingHelp.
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
    // Each case above returns, so this is reached only by a value that matches none of them, and
    // gives an empty text.
    return {};
}

}  // namespace de4cli
