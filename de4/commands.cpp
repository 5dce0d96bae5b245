#include "de4/commands.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "libde4/conversion/batch.h"
#include "libde4/conversion/document_export.h"
#include "libde4/conversion/input_clash.h"
#include "libde4/error.h"
#include "libde4/writers/output_file.h"
#include "de4/library.h"
#include "de4/progress.h"
#include "libde4/text/text_util.h"
#include "libde4/reading/trace_sink.h"
#include "libde4/writers/json_text.h"
#include "libde4/writers/sql_text.h"

namespace de4cli {

using namespace de4host;

namespace {

using Clock = std::chrono::steady_clock;

// While an export runs, messages go through its progress line, which
// makes way for them.
Progress* messageLine = nullptr;

size_t Utf8Width(const std::string& s) {
    size_t n = 0;
    for (const char c : s) {
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
    return n;
}

void Pad(std::string& line, const std::string& cell, size_t width) {
    line += cell;
    for (size_t n = Utf8Width(cell); n < width + 2; ++n) {
        line += ' ';
    }
}

std::string Seconds(Clock::time_point start) {
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", s);
    return buf;
}

std::string Count(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

void Summary(const Context& c, const std::string& file, uint64_t records, size_t fields,
             Clock::time_point start) {
    if (!c.options.quiet) {
        Complain(file, Count(records, "record", "records") + ", " +
                           Count(fields, "field", "fields") + ", " + Seconds(start) + " s");
    }
}

// The warnings of a document read through the C API (record, info);
// answers how many were given (--strict).
size_t Warnings(const std::string& file, const std::vector<std::string>& warnings,
                uint64_t invalidDates, uint64_t unreadableValues) {
    for (const std::string& w : warnings) {
        Complain(file, "warning: " + w);
    }
    if (invalidDates > 0) {
        Complain(file, "warning: " + Count(invalidDates, "value", "values") +
                           " of date fields " + (invalidDates == 1 ? "is" : "are") +
                           " not a valid date and " + (invalidDates == 1 ? "was" : "were") +
                           " left as stored");
    }
    if (unreadableValues > 0) {
        Complain(file, "warning: " + Count(unreadableValues, "value", "values") +
                           " of an unknown form written as null");
    }
    return warnings.size() + (invalidDates > 0) + (unreadableValues > 0);
}

// Everything worth knowing about a converted document, where data may be
// lost or doubtful; answers how many warnings were given (--strict).
size_t Warnings(const std::string& file, const ExportResult& r, const ScanReport& report) {
    std::vector<std::string> lines = report.warnings;
    const ScanEnd& end = r.end;
    const int64_t left = end.dataSize - end.stopPosition;
    const std::string firstIn = " (the first in the record at byte ";
    if (end.kind == ScanEndKind::kEndMarker && left > 0) {
        if (end.records == 0 && end.stopPosition == 0 && end.endLoadShort) {
            lines.push_back("the data file holds no record: its " +
                            Count(static_cast<uint64_t>(end.dataSize), "byte", "bytes") +
                            " are fewer than a record takes, or begin with an end mark; the "
                            "file may be cut short");
        } else {
            lines.push_back("the records end at an end mark at byte " +
                            std::to_string(end.stopPosition) + ": the " +
                            Count(static_cast<uint64_t>(left), "byte", "bytes") +
                            " from there to the end of the data file were not read");
        }
    }
    if (r.invalidDates > 0) {
        lines.push_back(Count(r.invalidDates, "value", "values") + " of date fields " +
                        (r.invalidDates == 1 ? "is" : "are") + " not a valid date and " +
                        (r.invalidDates == 1 ? "was" : "were") + " left as stored" + firstIn +
                        std::to_string(r.firstInvalidDatePosition) + ")");
    }
    if (r.writerNotes.ambiguousValues > 0) {
        const uint64_t n = r.writerNotes.ambiguousValues;
        lines.push_back("--quote none: " + Count(n, "value holds", "values hold") +
                        " the delimiter, a quote or a line break and cannot be told apart "
                        "from " + (n == 1 ? "its" : "their") + " neighbours" + firstIn +
                        std::to_string(r.writerNotes.firstAmbiguousPosition) + ")");
    }
    if (r.unreadableValues > 0) {
        lines.push_back(Count(r.unreadableValues, "value", "values") +
                        " of an unknown form written as null");
    }
    for (const std::string& w : lines) {
        Complain(file, "warning: " + w);
    }
    return lines.size();
}


// The warning of a scan end as the library gives it: none, or one.
std::vector<std::string> WarningsOf(const de4_scan_end& end) {
    if (*end.warning == '\0') {
        return {};
    }
    return {end.warning};
}

// Runs `body` for one document, turning what it throws into a message
// and an exit status.
template <typename Body>
int Guard(const std::string& file, Body body) {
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


std::vector<de4_field> FieldsOf(const LibraryDocument& doc) {
    size_t count = 0;
    de4_field_count(doc.get(), &count);
    std::vector<de4_field> fields(count);
    for (size_t i = 0; i < count; ++i) {
        de4_get_field(doc.get(), i, &fields[i]);
    }
    return fields;
}

const char* KindName(const de4_field& f) { return de4_kind_name(f.kind); }

void WriteSchemaTable(OutputBuffer& out, const std::vector<de4_field>& fields) {
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"#", "NAME", "KIND", "WIDTH", "VALUE LENGTH", "FORM", "PLACES"});
    for (size_t i = 0; i < fields.size(); ++i) {
        const de4_field& f = fields[i];
        rows.push_back({std::to_string(i + 1), f.column, KindName(f),
                        std::to_string(f.display_width), std::to_string(f.value_length),
                        FieldFormName(f.value_form),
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
            if (i + 1 == row.size()) {
                line += row[i];
            } else {
                Pad(line, row[i], widths[i]);
            }
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        out.Append(line);
        out.Put('\n');
    }
}

void JsonKey(OutputBuffer& out, const char* key) {
    AppendJsonString(out, key);
    out.Put(':');
}

void WriteSchemaJson(OutputBuffer& out, const std::string& path, const std::string& format,
                     const std::vector<de4_field>& fields, const CodePage& codePage) {
    out.Put('{');
    JsonKey(out, "document");
    AppendJsonString(out, path);  // the file system's name, not the database's text
    out.Put(',');
    JsonKey(out, "format");
    AppendJsonString(out, codePage.ToUtf8(format));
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
        AppendJsonString(out, f.column);
        out.Put(',');
        JsonKey(out, "kind");
        AppendJsonString(out, KindName(f));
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
        out.Append(f.places >= 0 ? std::to_string(f.places) : "null");
        out.Put('}');
    }
    out.Append(fields.empty() ? "]}\n" : "\n]}\n");
}

}  // namespace

void Complain(const std::string& file, const std::string& message) {
    std::string line = "de4: ";
    if (!file.empty()) {
        line += file + ": ";
    }
    line += message;
    line += '\n';
    if (messageLine != nullptr) {
        messageLine->Print(line);
        return;
    }
    // One write per line, so that lines of parallel conversions stay whole.
    const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}

namespace {

// What an export tells as its documents finish: the error, or the
// warnings and the summary line; and the progress line meanwhile.
class ExportObserver : public BatchObserver {
public:
    ExportObserver(const Context& c, Progress& progress) : c_(c), progress_(progress) {}

    void Converting(uint64_t records, uint64_t bytes) override { progress_.Add(records, bytes); }

    void Finished(const DocumentOutcome& o) override {
        progress_.DocumentDone();
        if (o.status != kSuccess) {
            ++failed;
            Complain(o.errorSubject, o.error);
            return;
        }
        ++converted;
        records += o.result.records;
        warned += Warnings(o.path, o.result, o.report);
        for (const std::string& m : o.messages) {
            Complain(o.path, m);
        }
        if (!c_.options.quiet) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.3f", o.seconds);
            // Under --keep-going the line says what was passed over too.
            const std::string records =
                c_.options.exportOptions.keepGoing
                    ? Count(o.result.records, "record", "records") + " converted, " +
                          std::to_string(o.result.end.skipped) + " skipped"
                    : Count(o.result.records, "record", "records");
            Complain(o.path, records + ", " + Count(o.result.fields, "field", "fields") + ", " +
                                 seconds + " s");
        }
    }

    size_t converted = 0;
    size_t failed = 0;
    size_t warned = 0;
    uint64_t records = 0;

private:
    const Context& c_;
    Progress& progress_;
};

}  // namespace

int RunExport(const Context& c) {
    const auto start = Clock::now();
    // Every folder is read at most once in the run, by the operands' expansion
    // and the companions' lookups alike.
    FolderListings listings;
    std::vector<OperandProblem> problems;
    const std::vector<std::string> documents =
        ExpandOperands(c.options.files, problems, &listings, c.options.recursive);
    BatchOptions options;
    options.exportOptions = c.options.exportOptions;
    options.output = c.options.output;
    options.jobs = c.options.jobs;
    BatchPlan plan;
    try {
        plan = PlanBatch(documents, options, c.codePage);
    } catch (const UsageError& e) {
        Complain("", std::string(e.what()) + " (see de4 export --help)");
        return kUsage;
    }
    for (const OperandProblem& p : problems) {
        Complain(p.operand, p.message);
    }
    int worst = problems.empty() ? kSuccess : kFailed;
    if (documents.empty()) {
        return worst;
    }
    Progress progress(Progress::ForStderr(c.options.quiet), documents.size());
    ExportObserver observer(c, progress);
    messageLine = &progress;
    progress.Start();
    try {
        worst = std::max(worst, RunBatch(c.filter, c.codePage, plan, options, observer, &listings));
    } catch (const OutputError& e) {
        Complain(plan.output, e.what());
        worst = std::max(worst, static_cast<int>(kFailed));
    } catch (const std::exception& e) {
        // Threads that cannot be started, memory that runs out.
        Complain("", e.what());
        worst = std::max(worst, static_cast<int>(kFailed));
    }
    progress.Stop();
    messageLine = nullptr;
    if (c.options.strict && observer.warned + c.options.warnings.size() > 0) {
        worst = std::max(worst, static_cast<int>(kFailed));
    }
    if (documents.size() + problems.size() > 1 && !c.options.quiet) {
        Complain("", Count(documents.size(), "document", "documents") + ": " +
                         std::to_string(observer.converted) + " converted, " +
                         std::to_string(observer.failed) + " failed, " +
                         Count(observer.records, "record", "records") + ", " + Seconds(start) +
                         " s");
    }
    return worst;
}

int RunRecord(const Context& c) {
    const std::string& file = c.options.files.front();
    const auto start = Clock::now();
    return Guard(file, [&] {
        CheckOutputsAgainstInputs({c.options.output}, {file});
        LibraryDocument doc(c.options);
        const int opened = doc.Open(file);
        if (opened != DE4_OK) {
            Complain(file, doc.message());
            return ExitStatusOf(opened);
        }
        const std::string& output = c.options.output;
        const int status = de4_export_record_file(
            doc.get(), c.options.exportOptions.format.c_str(), c.options.position, output.c_str());
        if (status != DE4_OK) {
            Complain(status != DE4_OUTPUT ? file : output == "-" ? "stdout" : output,
                     doc.message());
            return ExitStatusOf(status);
        }
        de4_scan_end end;
        size_t fields = 0;
        de4_get_scan_end(doc.get(), &end);
        de4_field_count(doc.get(), &fields);
        const size_t warned =
            Warnings(file, WarningsOf(end), end.invalid_dates, end.unreadable_values);
        Summary(c, file, end.records, fields, start);
        return static_cast<int>(c.options.strict && warned + c.options.warnings.size() > 0
                                    ? kFailed
                                    : kSuccess);
    });
}

int RunSchema(const Context& c) {
    int worst = kSuccess;
    OutputBuffer out(STDOUT_FILENO, "stdout");
    const bool several = c.options.files.size() > 1;
    for (const std::string& file : c.options.files) {
        const int status = Guard(file, [&] {
            if (c.options.sql) {
                DocumentExport table(c.filter, c.codePage, file, ExportOptions{});
                table.Prepare();
                out.Append((&file == &c.options.files.front() ? "" : "\n") +
                           SqlCreateTable(SqlTableSpecOf(table.table(), false),
                                          c.options.exportOptions.writer.sqlDialect));
                out.Flush();
                return static_cast<int>(kSuccess);
            }
            LibraryDocument doc(c.options);
            const int opened = doc.Open(file);
            if (opened != DE4_OK) {
                Complain(file, doc.message());
                return ExitStatusOf(opened);
            }
            const std::vector<de4_field> fields = FieldsOf(doc);
            if (c.options.json) {
                de4_info info;
                de4_get_info(doc.get(), &info);
                WriteSchemaJson(out, file, info.format_name, fields, c.codePage);
            } else {
                if (several) {
                    out.Append((&file == &c.options.files.front() ? "" : "\n") + file + ":\n");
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

int RunInfo(const Context& c) {
    int worst = kSuccess;
    OutputBuffer out(STDOUT_FILENO, "stdout");
    for (const std::string& file : c.options.files) {
        const int status = Guard(file, [&] {
            LibraryDocument doc(c.options);
            const int opened = doc.Open(file);
            if (opened != DE4_OK) {
                Complain(file, doc.message());
                return ExitStatusOf(opened);
            }
            uint64_t passed = 0;
            int scan;
            while ((scan = de4_skip(doc.get(), UINT64_MAX, &passed)) == DE4_ROW) {
            }
            const std::string failure = scan == DE4_DONE ? "" : doc.message();
            de4_info info;
            de4_scan_end end;
            size_t fields = 0;
            de4_get_info(doc.get(), &info);
            de4_get_scan_end(doc.get(), &end);
            de4_field_count(doc.get(), &fields);
            const std::string where = failure.empty() ? end.note : failure;
            if (c.options.json) {
                out.Put('{');
                JsonKey(out, "document");
                AppendJsonString(out, file);
                out.Put(',');
                JsonKey(out, "format");
                AppendJsonString(out, c.codePage.ToUtf8(info.format_name));
                out.Append(",");
                JsonKey(out, "fields");
                out.Append(std::to_string(fields) + ",");
                JsonKey(out, "records");
                out.Append(std::to_string(end.records) + ",");
                JsonKey(out, "data_file");
                AppendJsonString(out, info.data_path);
                out.Put(',');
                JsonKey(out, "data_file_size");
                out.Append(std::to_string(end.data_size) + ",");
                JsonKey(out, "records_end");
                AppendJsonString(out, where);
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
                if (info.aliased) {
                    text += "filter name: " + std::string(info.filter_name) +
                            " (the real name is too long or unusable for the filter)\n";
                }
                out.Append(text);
            }
            out.Flush();
            Warnings(file, WarningsOf(end), 0, 0);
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
        CheckOutputsAgainstInputs({c.options.output}, {file});
        std::optional<OutputFile> outFile;
        try {
            outFile.emplace(c.options.output);
        } catch (const OutputError& e) {
            Complain(c.options.output, e.what());
            return static_cast<int>(kFailed);
        }
        OutputBuffer out(outFile->fd(), outFile->name());
        DocumentReader doc(c.filter, file);
        try {
            doc.Open();
        } catch (const DocumentError&) {
            out.Append("open " + QuoteBytes(doc.files().filterName()) + " status " +
                       std::to_string(doc.openStatus()) + "\n");
            out.Flush();
            outFile->Commit();
            throw;
        }
        out.Append("open " + QuoteBytes(doc.files().filterName()) + " status " +
                   std::to_string(doc.openStatus()) + " format " +
                   QuoteBytes(doc.FormatName()) + "\n");
        TraceSink sink(out);
        doc.ReadSchema(sink);
        doc.SetScanMode(DocumentReader::ScanMode::kPlain);  // the filter as it is
        const ScanEnd end = doc.ReadAll(sink);
        const ScanReport report = DescribeScanEnd(end, doc.schema(), c.codePage);
        out.Append("end " + Count(end.records, "record", "records") + ", at byte " +
                   std::to_string(end.stopPosition) + " of " + std::to_string(end.dataSize) +
                   ": " + (report.error.empty() ? report.note : report.error) + "\n");
        out.Flush();
        outFile->Commit();
        Summary(c, file, end.records, doc.schema().size(), start);
        return static_cast<int>(report.error.empty() ? kSuccess : kFailed);
    });
}

}  // namespace de4cli
