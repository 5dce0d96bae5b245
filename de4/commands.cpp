/*
 * Carries out the export, record, schema, info and trace commands over the library's C API and
 * answers each with an exit status. RunExport hands all operands to one LibraryConversion and
 * hears back through ExportRun's callbacks; without batch support it falls back to ExportOne,
 * which shares ExportDocument with RunRecord. RunSchema and RunInfo first expand the operands
 * through Documents, then open each document in turn and write it to a Listing. Guard keeps an
 * exception in one document from ending the loop over the others, and the highest status met
 * becomes the command's. Messages, warnings and summaries go to standard error, apart from the
 * results.
 */
#include "commands.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "library.h"
#include "listing.h"
#include "progress.h"
#include "system.h"

namespace de4cli {

using de4cli::Progress;

namespace {

using Clock = std::chrono::steady_clock;

// Fills the cell up to its column width plus a gap of two spaces, measuring with Utf8Width and not
// in bytes, so that names beyond ASCII still line up. "ID" in a column of width 4 gets four
// spaces, six places in all.
void Pad(std::string& line, const std::string& cell, size_t width) {
    line += cell;
    for (size_t n = Utf8Width(cell); n < width + 2; ++n) {
        line += ' ';
    }
}

// Measures on the steady clock, so a change of the system time during a run cannot distort the
// figure. 1.23456 seconds gives "1.235".
std::string Seconds(Clock::time_point start) {
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", s);
    return buf;
}

// Only exactly 1 takes the singular, so an empty result reads "0 records".
std::string Count(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "14 fields", or under --columns the fields written of the document's:
// "3 of 14 fields" (each name chose one field, or the export failed).
std::string FieldCount(const Context& c, size_t fields) {
    // Zero stands for no choice of columns. Otherwise the noun follows the document's total and
    // not the chosen number: 1 of 14 reads "1 of 14 fields".
    const size_t chosen = c.columns;
    if (chosen == 0) {
        return Count(fields, "field", "fields");
    }
    return std::to_string(chosen) + " of " + Count(fields, "field", "fields");
}

// The line goes out through Complain, hence to standard error, and so cannot mix with data
// exported to standard output.
void Summary(const Context& c, const std::string& file, uint64_t records, size_t fields,
             Clock::time_point start) {
    if (!c.options.quiet) {
        Complain(file, Count(records, "record", "records") + ", " + FieldCount(c, fields) +
                           ", " + Seconds(start) + " s");
    }
}

// The warnings of a document read through the C API (record, info);
// answers how many were given (--strict).
size_t Warnings(const std::string& file, const std::vector<std::string>& warnings) {
    // Warnings are given under --quiet too; that option silences the summary line.
    for (const std::string& w : warnings) {
        Complain(file, "warning: " + w);
    }
    return warnings.size();
}

// The warnings of the handle's last export, as the library words them.
std::vector<std::string> ExportWarnings(const LibraryDocument& doc) {
    std::vector<std::string> warnings;
    size_t count = 0;
    // The count starts at 0, so the list comes back empty if the call sets nothing.
    de4_export_warning_count(doc.get(), &count);
    for (size_t i = 0; i < count; ++i) {
        const char* text = "";
        // The text is copied into a std::string, so the list does not depend on the library's own
        // storage afterwards.
        if (de4_export_warning_get(doc.get(), i, &text) == DE4_OK) {
            warnings.emplace_back(text);
        }
    }
    return warnings;
}

// The warnings of a scan end as the library gives them: how the records
// ended, and texts the encoding does not read as text.
std::vector<std::string> WarningsOf(const de4_scan_end& end) {
    std::vector<std::string> warnings;
    // An empty text means there is no such warning. Both pointers are read without a null test, so
    // they must point at strings, which holds for a structure filled by de4_scan_end_get.
    for (const char* w : {end.warning, end.encoding_warning}) {
        if (*w != '\0') {
            warnings.emplace_back(w);
        }
    }
    return warnings;
}

// Runs `body` for one document, turning what it throws into a message
// and an exit status.
template <typename Body>
int Guard(const std::string& file, Body body) {
    // The UsageError handler stands first so that such an error ends as kUsage and is not taken
    // for a general failure. The body's returns must agree on one type, which is why the callers'
    // lambdas cast their status constants to int.
    try {
        return body();
    } catch (const UsageError& e) {
        Complain(file, e.what());
        return kUsage;
    } catch (const std::exception& e) {
        Complain(file, e.what());
        return kFailed;
    }
}


// Asks for the number of fields, then fills one structure per field. Each structure goes through
// DE4_INIT_SIZE before the library writes to it; keep that order when adding calls of this kind.
std::vector<de4_field> FieldsOf(const LibraryDocument& doc) {
    size_t count = 0;
    de4_field_count(doc.get(), &count);
    std::vector<de4_field> fields(count);
    for (size_t i = 0; i < count; ++i) {
        DE4_INIT_SIZE(fields[i]);
        de4_field_get(doc.get(), i, &fields[i]);
    }
    return fields;
}

const char* KindName(const de4_field& f) { return de4_kind_name(f.kind); }

// A form the library has no name for is shown by its number, as in "form 9", so that the schema
// still tells it apart.
std::string FormName(uint32_t valueForm) {
    const char* name = de4_form_name(valueForm);
    return name != nullptr ? name : "form " + std::to_string(valueForm);
}

// Collects all cells first, because a column's width is known only after its longest cell. The
// headings are row 0: they count towards the widths, and they make rows.front() valid for a
// document without fields.
void WriteSchemaTable(Listing& out, const std::vector<de4_field>& fields) {
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"#", "NAME", "KIND", "WIDTH", "VALUE LENGTH", "FORM", "PLACES"});
    for (size_t i = 0; i < fields.size(); ++i) {
        const de4_field& f = fields[i];
        // Numbers fields from 1. A negative places value means there is none to show and leaves
        // the cell empty.
        rows.push_back({std::to_string(i + 1), f.column, KindName(f),
                        std::to_string(f.display_width), std::to_string(f.value_length),
                        FormName(f.value_form),
                        f.places >= 0 ? std::to_string(f.places) : ""});
    }
    std::vector<size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], Utf8Width(row[i]));
        }
    }
    for (const auto& row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            // The last column gets no padding, as nothing follows it.
            if (i + 1 == row.size()) {
                line += row[i];
            } else {
                Pad(line, row[i], widths[i]);
            }
        }
        // When PLACES is empty, the padding of the column before it would be left at the end of
        // the line; this takes it off.
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        out.Append(line);
        out.Put('\n');
    }
}

// Writes the key and its colon but no comma: separators between members are the caller's task.
void JsonKey(Listing& out, const char* key) {
    AppendJsonText(out, key);
    out.Put(':');
}

// Writes one object for the document, with a line for each field. The commas are put by hand, so a
// new member needs its own separator.
void WriteSchemaJson(Listing& out, const std::string& path, const char* format,
                     const std::vector<de4_field>& fields) {
    out.Put('{');
    JsonKey(out, "document");
    AppendJsonText(out, path);  // the file system's name, not the database's text
    out.Put(',');
    JsonKey(out, "format");
    AppendJsonText(out, format);
    out.Put(',');
    JsonKey(out, "fields");
    out.Put('[');
    for (size_t i = 0; i < fields.size(); ++i) {
        const de4_field& f = fields[i];
        if (i > 0) {
            out.Put(',');
        }
        out.Append("\n  {");
        JsonKey(out, "number");
        out.Append(std::to_string(i + 1) + ",");
        JsonKey(out, "name");
        AppendJsonText(out, f.column);
        out.Put(',');
        JsonKey(out, "kind");
        AppendJsonText(out, KindName(f));
        // The plain numeric members come out in the order of this table. The loop puts a comma
        // before each one, which is why none follows "kind" above.
        const std::pair<const char*, uint32_t> words[] = {
            {"display_width", f.display_width}, {"value_length", f.value_length},
            {"value_form", f.value_form},       {"number_style", f.number_style},
            {"number_flags", f.number_flags},   {"display_code", f.display_code},
        };
        for (const auto& [key, value] : words) {
            out.Put(',');
            JsonKey(out, key);
            out.Append(std::to_string(value));
        }
        out.Put(',');
        JsonKey(out, "places");
        // The member is present in every field, with null where the table would leave the cell
        // empty, so readers can rely on the key.
        out.Append(f.places >= 0 ? std::to_string(f.places) : "null");
        out.Put('}');
    }
    // With no fields the brackets close on the same line as "[]}"; otherwise the closing bracket
    // goes on a line of its own below the last field.
    out.Append(fields.empty() ? "]}\n" : "\n]}\n");
}

}  // namespace

namespace {

// "de4: FILE: message\n".
std::string MessageLine(const std::string& file, const std::string& message) {
    // An empty file name drops the "FILE: " part, for messages about the whole command. The
    // newline is part of the result, so that the text can go out in a single write.
    std::string line = "de4: ";
    if (!file.empty()) {
        line += file + ": ";
    }
    line += message;
    line += '\n';
    return line;
}

}  // namespace

// Writes straight to the descriptor, past the stdio buffers, so the message appears at once. While
// an export's progress line is being drawn, use ExportRun's own Complain instead.
void Complain(const std::string& file, const std::string& message) {
    const std::string line = MessageLine(file, message);
    // One write per line, so that lines of parallel conversions stay whole.
    const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}

namespace {

// What an export tells as its documents finish: the error, or the
// warnings and the summary line; and the progress line meanwhile.
struct ExportRun {
    // Keeps a reference to the context, which must outlive the run. The progress line is only set
    // up here, with 0 documents; OnProgress starts it once the real number is known.
    explicit ExportRun(const Context& context)
        : c(context), progress(Progress::ForStderr(context.options.quiet), 0) {}

    // A static function, because the C API takes a plain function pointer; the ExportRun itself
    // comes back through `user`.
    static void OnProgress(void* user, const de4_conversion_progress* p) {
        auto& r = *static_cast<ExportRun*>(user);
        if (!r.started) {
            // The documents are known now: the line may be drawn.
            r.documents = p->documents;
            r.progress.SetDocuments(p->documents);
            r.progress.Start();
            r.started = true;
        }
        // The library reports running totals while Progress takes increments, so the last totals
        // are subtracted: reports of 100 and then 250 records add 100 and then 150. The values are
        // unsigned, so this relies on totals that do not go down.
        r.progress.Add(p->records - r.seenRecords, p->bytes - r.seenBytes);
        r.seenRecords = p->records;
        r.seenBytes = p->bytes;
    }

    static void OnOutcome(void* user, const de4_conversion_outcome* o) {
        static_cast<ExportRun*>(user)->Outcome(*o);
    }

    // While the export runs, messages go through its progress line, which
    // makes way for them.
    void Complain(const std::string& file, const std::string& message) {
        // Inside ExportRun this member hides the free function of the same name, so the calls in
        // Outcome come here. Calling the free one from there would write across the progress line.
        progress.Print(MessageLine(file, message));
    }

    // Sorts a report into one of three: an operand without a document, a failed document, or a
    // converted one. Each raises its own counter, which RunExport uses for the closing line and
    // the exit status.
    void Outcome(const de4_conversion_outcome& o) {
        // The largest size_t marks a report that belongs to no document. It counts as a problem,
        // not as a failed document, and does not move the progress line's document count.
        if (o.index == static_cast<size_t>(-1)) {
            // An operand that named no document.
            ++problems;
            Complain(o.subject, o.message);
            worst = std::max(worst, static_cast<int>(kFailed));
            return;
        }
        // Comes before the status test, because a failed document is finished too.
        progress.DocumentDone();
        if (o.status != DE4_OK) {
            ++failed;
            worst = std::max(worst, ExitStatusOf(o.status));
            Complain(o.subject, CommandWords(o.message));
            return;
        }
        ++converted;
        records += o.records;
        for (size_t i = 0; i < o.warning_count; ++i) {
            Complain(o.path, std::string("warning: ") + o.warnings[i]);
        }
        // Warnings do not touch `worst` here; RunExport weighs them at the end, under --strict.
        warned += o.warning_count;
        for (size_t i = 0; i < o.message_count; ++i) {
            Complain(o.path, o.messages[i]);
        }
        if (!c.options.quiet) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.3f", o.seconds);
            // Under --keep-going the line says what was passed over too.
            std::string line = Count(o.records, "record", "records");
            // With 5 records, 2 of them after damage, 64 bytes lost in 1 place and 3 skipped, this
            // gives "5 records converted, 2 of them after damage; 64 bytes in 1 place passed over,
            // 3 skipped". Without damage the middle part is left out, but the skipped count stays,
            // even at 0.
            if (c.options.Given("keep-going", "1")) {
                line += " converted";
                if (o.damaged_places > 0) {
                    line += ", " + std::to_string(o.records_after_damage) +
                            " of them after damage; " +
                            Count(o.damaged_bytes, "byte", "bytes") + " in " +
                            Count(o.damaged_places, "place", "places") + " passed over";
                }
                line += ", " + std::to_string(o.skipped) + " skipped";
            }
            Complain(o.path, line + ", " + FieldCount(c, o.fields) + ", " + seconds + " s");
        }
    }

    const Context& c;
    Progress progress;
    // Set by the first progress report. If it is still false after the run, no document was
    // reached.
    bool started = false;
    // The totals of the previous report, from which OnProgress works out the next increment.
    uint64_t seenRecords = 0;
    uint64_t seenBytes = 0;
    uint64_t documents = 0;
    // Operands that named no document; kept apart from `failed`, which counts documents.
    size_t problems = 0;
    size_t converted = 0;
    size_t failed = 0;
    size_t warned = 0;
    uint64_t records = 0;
    // The highest exit status so far. It is only ever raised through std::max, so a later success
    // cannot hide an earlier failure.
    int worst = kSuccess;
};

// One document through `run(doc, output)` (an export of the library's
// into the option "output"): its failure, its warnings and the summary
// line as the command tells them; the exit status.
template <typename Run>
int ExportDocument(const Context& c, const std::string& file, Clock::time_point start, Run&& run) {
    // Everything from opening to the summary runs inside Guard, so an exception from any step
    // becomes a message under this file's name.
    return Guard(file, [&] {
        LibraryDocument doc(c.options);
        const int opened = doc.Open(file);
        if (opened != DE4_OK) {
            Complain(file, doc.message());
            return ExitStatusOf(opened);
        }
        const std::string& output = c.options.output;
        const int status = run(doc.get(), output.c_str());
        if (status != DE4_OK) {
            // Puts the message under the name of what failed: the output for DE4_OUTPUT, the
            // document for the rest. An output of "-" is shown as "stdout".
            Complain(status != DE4_OUTPUT ? file : output == "-" ? "stdout" : output,
                     doc.message());
            return ExitStatusOf(status);
        }
        // Read only after `run` has succeeded, since the record count and the warnings describe
        // the export just made.
        de4_scan_end end;
        DE4_INIT_SIZE(end);
        size_t fields = 0;
        de4_scan_end_get(doc.get(), &end);
        de4_field_count(doc.get(), &fields);
        const size_t warned = Warnings(file, ExportWarnings(doc));
        Summary(c, file, end.records, fields, start);
        // Under --strict a single warning, from the document or from the options themselves, makes
        // the status kFailed. The output has been written by then and is kept.
        return static_cast<int>(
            c.options.strict && warned + c.options.warnings.size() > 0 ? kFailed : kSuccess);
    });
}

}  // namespace

// export with a library built without batch conversion: one document
// (a file, not a directory), through de4_export_file.
int ExportOne(const Context& c, Clock::time_point start) {
    if (c.options.files.size() != 1) {
        Complain("",
                 "this de4's libde4 has no batch conversion (it was built without SQLite): "
                 "export takes one document at a time");
        return kFailed;
    }
    const std::string& file = c.options.files.front();
    // Tested before the open, so that a directory gets an explanation and not a mere open error.
    if (sys::IsDirectory(file)) {
        Complain(file,
                 "a directory is a batch conversion, which this de4's libde4 does not have "
                 "(it was built without SQLite)");
        return kFailed;
    }
    return ExportDocument(c, file, start, [&](de4_document* doc, const char* output) {
        return de4_export_file(doc, c.options.format.c_str(), output);
    });
}

int RunExport(const Context& c) {
    const auto start = Clock::now();
    // Asks the library at run time what it was built with, so the same command works with either
    // build.
    if (!de4_feature_has("conversion")) {
        return ExportOne(c, start);
    }
    LibraryConversion conversion(c.options);
    ExportRun run(c);
    // Both callbacks receive `run` as their user pointer, so it must live until Run returns; its
    // counters are read only after that.
    const int status = conversion.Run(&ExportRun::OnProgress, &ExportRun::OnOutcome, &run);
    // The progress line must end before the messages below, which use the free Complain and go
    // straight to standard error.
    run.progress.Stop();
    if (status == DE4_BAD_OPTION) {
        // Where the documents cannot all go: nothing was converted.
        Complain("", conversion.message() +
                         (conversion.RefusedOption() ? "" : " (see de4 export --help)"));
        return kUsage;
    }
    // Other failures do not return here: documents finished earlier still count, and the closing
    // line below reports them.
    if (status != DE4_OK) {
        Complain(status == DE4_OUTPUT ? c.options.output : "", conversion.message());
        run.worst = std::max(run.worst, static_cast<int>(kFailed));
    }
    // No progress report came, so there are no totals to tell. `worst` still carries the status of
    // operands that named nothing.
    if (!run.started) {
        return run.worst;  // no document
    }
    int worst = run.worst;
    if (c.options.strict && run.warned + c.options.warnings.size() > 0) {
        worst = std::max(worst, static_cast<int>(kFailed));
    }
    // The closing line appears only when there was more than one thing to report on. Operands that
    // named no document count for this, so one converted document beside one bad operand gets it
    // too.
    if (run.documents + run.problems > 1 && !c.options.quiet) {
        Complain("", Count(run.documents, "document", "documents") + ": " +
                         std::to_string(run.converted) + " converted, " +
                         std::to_string(run.failed) + " failed, " +
                         Count(run.records, "record", "records") + ", " + Seconds(start) + " s");
    }
    return worst;
}

// Differs from ExportOne only in the library call, which takes the record's position. It reads the
// first operand without a test, so the options must hold at least one file.
int RunRecord(const Context& c) {
    return ExportDocument(c, c.options.files.front(), Clock::now(),
                          [&](de4_document* doc, const char* output) {
                              return de4_export_record_file(doc, c.options.format.c_str(),
                                                            c.options.position, output);
                          });
}

// The documents the operands stand for, as export takes them: a directory
// is every *.DBD in it (with -r, in its subdirectories too). An operand
// that names none is told and makes the status 1.
std::vector<std::string> Documents(const Context& c, int& worst) {
    // The callbacks below capture nothing, as they must convert to C function pointers; what they
    // gather travels in this structure through `user`.
    struct Found {
        std::vector<std::string> documents;
        int worst = kSuccess;
    } found;
    std::vector<const char*> operands;
    for (const std::string& f : c.options.files) {
        // These pointers refer to the strings in the options, which must stay unchanged until the
        // listing call returns.
        operands.push_back(f.c_str());
    }
    const int status = de4_documents_list(
        operands.data(), operands.size(), c.options.recursive ? 1 : 0,
        [](void* user, const char* path) { static_cast<Found*>(user)->documents.emplace_back(path); },
        [](void* user, const char* operand, const char* message) {
            Complain(operand, message);
            static_cast<Found*>(user)->worst = kFailed;
        },
        &found);
    if (status == DE4_UNSUPPORTED) {
        // A library without batch conversion lists no directories: each
        // operand is a document, and a directory fails at its open.
        return c.options.files;
    }
    if (status != DE4_OK) {
        // Callers use Documents outside Guard, so this exception leaves the whole command and does
        // not just skip one document.
        throw std::bad_alloc();
    }
    // Raises the caller's status and never lowers it. An operand without a document thus marks the
    // command as failed while the documents found are still handled.
    worst = std::max(worst, found.worst);
    return found.documents;
}

// Each document is written in one of three forms: the SQL statement, JSON or the table. SQL is
// tested first and so wins if JSON is asked for as well.
int RunSchema(const Context& c) {
    int worst = kSuccess;
    Listing out;
    const std::vector<std::string> files = Documents(c, worst);
    const bool several = files.size() > 1;
    for (const std::string& file : files) {
        const int status = Guard(file, [&] {
            LibraryDocument doc(c.options);
            const int opened = doc.Open(file);
            if (opened != DE4_OK) {
                Complain(file, doc.message());
                return ExitStatusOf(opened);
            }
            if (c.options.sql) {
                const char* table = nullptr;
                const int status = de4_sql_create_table(doc.get(), &table);
                if (status != DE4_OK) {
                    Complain(file, doc.message());
                    return ExitStatusOf(status);
                }
                // `file` is a reference into `files`, so comparing addresses tells the first
                // element apart, even if the same path is listed twice. Later documents are set
                // off by an empty line.
                out.Append((&file == &files.front() ? "" : "\n") + std::string(table));
                // Flushed after each document, so its text is out before a message about the next
                // one can reach standard error.
                out.Flush();
                return static_cast<int>(kSuccess);
            }
            const std::vector<de4_field> fields = FieldsOf(doc);
            // Names the encoding does not read as text.
            de4_scan_end end;
            DE4_INIT_SIZE(end);
            de4_scan_end_get(doc.get(), &end);
            if (*end.encoding_warning != '\0') {
                Complain(file, std::string("warning: ") + end.encoding_warning);
            }
            if (c.options.json) {
                const char* format = "";
                de4_info_format_name_utf8(doc.get(), &format);
                WriteSchemaJson(out, file, format, fields);
            } else {
                // The table itself does not name its document, so a heading is added when there
                // are several; the JSON form carries the path in its "document" member.
                if (several) {
                    out.Append((&file == &files.front() ? "" : "\n") + file + ":\n");
                }
                WriteSchemaTable(out, fields);
            }
            out.Flush();
            return static_cast<int>(kSuccess);
        });
        worst = std::max(worst, status);
    }
    return worst;
}

// Scans each document to its end before writing anything, because the record count, the end
// position and the damage are results of the scan.
int RunInfo(const Context& c) {
    int worst = kSuccess;
    Listing out;
    for (const std::string& file : Documents(c, worst)) {
        const int status = Guard(file, [&] {
            LibraryDocument doc(c.options);
            const int opened = doc.Open(file);
            if (opened != DE4_OK) {
                Complain(file, doc.message());
                return ExitStatusOf(opened);
            }
            uint64_t passed = 0;
            int scan;
            // Skips as many records as one call allows, and again for as long as the answer is
            // DE4_ROW. What ends the loop is either DE4_DONE or the status of a failure, which is
            // kept for the exit status.
            while ((scan = de4_skip(doc.get(), UINT64_MAX, &passed)) == DE4_ROW) {
            }
            // The message is copied at once, before the further calls on the same handle.
            const std::string failure = scan == DE4_DONE ? "" : doc.message();
            de4_info info;
            DE4_INIT_SIZE(info);
            de4_scan_end end;
            DE4_INIT_SIZE(end);
            size_t fields = 0;
            de4_info_get(doc.get(), &info);
            de4_scan_end_get(doc.get(), &end);
            de4_field_count(doc.get(), &fields);
            // Tells how the records ended: the library's note after a full scan, or the failure's
            // message.
            const std::string where = failure.empty() ? end.note : failure;
            // Under --keep-going, the stretches the scan passed over.
            struct Stretch {
                // Byte positions in the data file. `end` is the first byte after the stretch, not
                // its last.
                int64_t start = 0, end = 0;
                uint64_t slots = 0;
                int cause = 0;
                const char* text = "";
            };
            std::vector<Stretch> damage;
            size_t places = 0;
            uint64_t afterDamage = 0;
            de4_damage_count(doc.get(), &places);
            de4_damage_records_after(doc.get(), &afterDamage);
            for (size_t i = 0; i < places; ++i) {
                Stretch s;
                de4_damage_get(doc.get(), i, &s.start, &s.end, &s.slots, &s.cause, &s.text);
                damage.push_back(s);
            }
            if (c.options.json) {
                out.Put('{');
                JsonKey(out, "document");
                AppendJsonText(out, file);
                out.Put(',');
                JsonKey(out, "format");
                const char* format = "";
                de4_info_format_name_utf8(doc.get(), &format);
                AppendJsonText(out, format);
                out.Append(",");
                JsonKey(out, "fields");
                out.Append(std::to_string(fields) + ",");
                JsonKey(out, "records");
                out.Append(std::to_string(end.records) + ",");
                JsonKey(out, "data_file");
                AppendJsonText(out, info.data_path);
                out.Put(',');
                JsonKey(out, "data_file_size");
                out.Append(std::to_string(end.data_size) + ",");
                JsonKey(out, "records_end");
                AppendJsonText(out, where);
                out.Put(',');
                JsonKey(out, "records_end_at");
                out.Append(std::to_string(end.stop_position));
                // The damage members exist only under --keep-going, so their absence differs from
                // an empty list, which means nothing was passed over.
                if (c.options.Given("keep-going", "1")) {
                    out.Put(',');
                    JsonKey(out, "records_after_damage");
                    out.Append(std::to_string(afterDamage) + ",");
                    JsonKey(out, "damage");
                    out.Put('[');
                    for (size_t i = 0; i < damage.size(); ++i) {
                        const Stretch& s = damage[i];
                        out.Append(i == 0 ? "{" : ",{");
                        JsonKey(out, "start");
                        out.Append(std::to_string(s.start) + ",");
                        JsonKey(out, "end");
                        out.Append(std::to_string(s.end) + ",");
                        JsonKey(out, "slots");
                        out.Append(std::to_string(s.slots) + ",");
                        JsonKey(out, "cause");
                        // A cause without a name is written as an empty string, since the key must
                        // have a value.
                        const char* cause = de4_damage_cause_name(s.cause);
                        AppendJsonText(out, cause != nullptr ? cause : "");
                        out.Put(',');
                        JsonKey(out, "text");
                        AppendJsonText(out, s.text);
                        out.Put('}');
                    }
                    out.Put(']');
                }
                out.Append("}\n");
            } else {
                std::string text;
                text += "file:        " + file + "\n";
                text += "format:      " + std::string(info.format_name) + "\n";
                text += "fields:      " + std::to_string(fields) + "\n";
                text += "records:     " + std::to_string(end.records) + "\n";
                text += "data file:   " + std::string(info.data_path) + " (" +
                        Count(static_cast<uint64_t>(end.data_size), "byte", "bytes") + ")\n";
                text += "records end: " + where + "\n";
                if (c.options.Given("keep-going", "1")) {
                    text += "damage:      " +
                            (damage.empty()
                                 ? std::string("none passed over")
                                 : Count(damage.size(), "stretch", "stretches") +
                                       " passed over, " +
                                       Count(afterDamage, "record", "records") + " after") +
                            "\n";
                    for (const Stretch& s : damage) {
                        // The text form shows the last byte itself, hence the 1 taken off: a
                        // stretch from 512 to 1024 reads "bytes 512 to 1023", while the JSON form
                        // gives 1024. Every cause other than a blank slot is worded as an end
                        // mark.
                        text += "  bytes " + std::to_string(s.start) + " to " +
                                std::to_string(s.end - 1) + ", " +
                                Count(s.slots, "record slot", "record slots") + ": " +
                                (s.cause == DE4_DAMAGE_BLANK_SLOT ? "zero bytes" : "an end mark") +
                                "\n";
                    }
                }
                if (info.aliased) {
                    text += "filter name: " + std::string(info.filter_name) +
                            " (the real name is too long or unusable for the filter)\n";
                }
                out.Append(text);
            }
            // The listing goes out before the warnings and the failure, so that it precedes them
            // where both streams share a terminal.
            out.Flush();
            Warnings(file, WarningsOf(end));
            // A scan that failed still gets its listing, with the counts reached so far; the
            // failure then decides the exit status.
            if (!failure.empty()) {
                Complain(file, failure);
                return static_cast<int>(ExitStatusOf(scan));
            }
            return static_cast<int>(kSuccess);
        });
        worst = std::max(worst, status);
    }
    return worst;
}

int RunTrace(const Context& c) {
    const std::string& file = c.options.files.front();
    const auto start = Clock::now();
    return Guard(file, [&] {
        LibraryDocument doc(c.options);
        const int status = doc.Trace(file, c.options.output);
        // DE4_READ_FAILED passes through, because the trace was written up to that point. The
        // summary is still given, and the status at the end becomes kFailed.
        if (status != DE4_OK && status != DE4_READ_FAILED) {
            Complain(status == DE4_OUTPUT ? c.options.output : file, doc.message());
            return ExitStatusOf(status);
        }
        // A scan that failed is told by the trace's last line.
        de4_scan_end end;
        DE4_INIT_SIZE(end);
        size_t fields = 0;
        de4_scan_end_get(doc.get(), &end);
        de4_field_count(doc.get(), &fields);
        Summary(c, file, end.records, fields, start);
        return static_cast<int>(status == DE4_OK ? kSuccess : kFailed);
    });
}

}  // namespace de4cli
