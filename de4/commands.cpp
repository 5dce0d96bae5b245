#include "de4/commands.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "libde4/conversion/batch.h"
#include "libde4/conversion/document_export.h"
#include "libde4/error.h"
#include "libde4/writers/output_file.h"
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

void Warnings(const std::string& file, const ExportResult& r, const ScanReport& report) {
    for (const std::string& w : report.warnings) {
        Complain(file, "warning: " + w);
    }
    if (r.invalidDates > 0) {
        Complain(file, "warning: " + Count(r.invalidDates, "value", "values") +
                           " of date fields " + (r.invalidDates == 1 ? "is" : "are") +
                           " not a valid date and " + (r.invalidDates == 1 ? "was" : "were") +
                           " left as stored");
    }
    if (r.unreadableValues > 0) {
        Complain(file, "warning: " + Count(r.unreadableValues, "value", "values") +
                           " of an unknown form written as null");
    }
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

// A writing command: export, or record when `position` is set.
int Convert(const Context& c, std::optional<int32_t> position) {
    const std::string& file = c.options.files.front();
    const auto start = Clock::now();
    DocumentExport doc(c.filter, c.codePage, file, c.options.exportOptions);
    const int status = Guard(file, [&] {
        doc.Prepare();
        return static_cast<int>(kSuccess);
    });
    if (status != kSuccess) {
        return status;
    }
    std::optional<OutputFile> out;
    try {
        out.emplace(c.options.output);
    } catch (const OutputError& e) {
        Complain(c.options.output, e.what());
        return kFailed;
    }
    ExportResult result;
    try {
        OutputBuffer buffer(out->fd(), out->name());
        WriterTarget target{&buffer, c.options.output};
        result = doc.Run(target, position);
        buffer.Flush();
    } catch (const OutputError& e) {
        out->Discard();
        Complain(out->name(), e.what());
        return kFailed;
    } catch (const std::exception& e) {
        out->Discard();
        Complain(file, e.what());
        return kFailed;
    }
    const ScanReport report = DescribeScanEnd(result.end, doc.reader().schema(), c.codePage);
    if (position && result.end.kind == ScanEndKind::kNoRecord) {
        out->Discard();
        Complain(file, "no record at position " + std::to_string(*position));
        return kFailed;
    }
    if (!report.error.empty()) {
        out->Discard();
        Complain(file, report.error);
        return kFailed;
    }
    try {
        out->Commit();
    } catch (const OutputError& e) {
        Complain(out->name(), e.what());
        return kFailed;
    }
    Warnings(file, result, report);
    Summary(c, file, result.records, result.fields, start);
    return kSuccess;
}

class CountingSink : public DocumentSink {};

void WriteSchemaTable(OutputBuffer& out, const Schema& schema, const CodePage& codePage) {
    const std::vector<std::string> names = ColumnNames(schema, codePage);
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"#", "NAME", "KIND", "WIDTH", "VALUE LENGTH", "FORM", "PLACES"});
    for (const FieldInfo& f : schema) {
        rows.push_back({std::to_string(f.index + 1), names[f.index], FieldKindName(f.kind),
                        std::to_string(f.displayWidth), std::to_string(f.valueLength),
                        FieldFormName(f.valueForm), f.places ? std::to_string(*f.places) : ""});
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

void WriteSchemaJson(OutputBuffer& out, const DocumentReader& doc, const CodePage& codePage) {
    const Schema& schema = doc.schema();
    const std::vector<std::string> names = ColumnNames(schema, codePage);
    out.Put('{');
    JsonKey(out, "document");
    AppendJsonString(out, codePage.ToUtf8(doc.path()));
    out.Put(',');
    JsonKey(out, "format");
    AppendJsonString(out, codePage.ToUtf8(doc.FormatName()));
    out.Put(',');
    JsonKey(out, "fields");
    out.Put('[');
    for (const FieldInfo& f : schema) {
        if (f.index > 0) {
            out.Put(',');
        }
        out.Append("\n  {");
        JsonKey(out, "number");
        out.Append(std::to_string(f.index + 1) + ",");
        JsonKey(out, "name");
        AppendJsonString(out, names[f.index]);
        out.Put(',');
        JsonKey(out, "kind");
        AppendJsonString(out, FieldKindName(f.kind));
        const std::pair<const char*, uint32_t> words[] = {
            {"display_width", f.displayWidth}, {"value_length", f.valueLength},
            {"value_form", f.valueForm},       {"number_style", f.numberStyle},
            {"number_flags", f.numberFlags},   {"display_code", f.displayCode},
        };
        for (const auto& [key, value] : words) {
            out.Put(',');
            JsonKey(out, key);
            out.Append(std::to_string(value));
        }
        out.Put(',');
        JsonKey(out, "places");
        out.Append(f.places ? std::to_string(*f.places) : "null");
        out.Put('}');
    }
    out.Append(schema.empty() ? "]}\n" : "\n]}\n");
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
        Warnings(o.path, o.result, o.report);
        for (const std::string& m : o.messages) {
            Complain(o.path, m);
        }
        if (!c_.options.quiet) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.3f", o.seconds);
            Complain(o.path, Count(o.result.records, "record", "records") + ", " +
                                 Count(o.result.fields, "field", "fields") + ", " + seconds +
                                 " s");
        }
    }

    size_t converted = 0;
    size_t failed = 0;
    uint64_t records = 0;

private:
    const Context& c_;
    Progress& progress_;
};

}  // namespace

int RunExport(const Context& c) {
    const auto start = Clock::now();
    std::vector<OperandProblem> problems;
    const std::vector<std::string> documents = ExpandOperands(c.options.files, problems);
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
        worst = std::max(worst, RunBatch(c.filter, c.codePage, plan, options, observer));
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
    if (documents.size() + problems.size() > 1 && !c.options.quiet) {
        Complain("", Count(documents.size(), "document", "documents") + ": " +
                         std::to_string(observer.converted) + " converted, " +
                         std::to_string(observer.failed) + " failed, " +
                         Count(observer.records, "record", "records") + ", " + Seconds(start) +
                         " s");
    }
    return worst;
}

int RunRecord(const Context& c) { return Convert(c, c.options.position); }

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
            DocumentReader doc(c.filter, file);
            doc.Open();
            CountingSink none;
            doc.ReadSchema(none);
            if (c.options.json) {
                WriteSchemaJson(out, doc, c.codePage);
            } else {
                if (several) {
                    out.Append((&file == &c.options.files.front() ? "" : "\n") + file + ":\n");
                }
                WriteSchemaTable(out, doc.schema(), c.codePage);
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
            DocumentReader doc(c.filter, file);
            doc.Open();
            CountingSink sink;
            doc.ReadSchema(sink);
            const ScanEnd end = doc.ReadAll(sink);
            const ScanReport report = DescribeScanEnd(end, doc.schema(), c.codePage);
            const DocumentFiles& files = doc.files();
            const std::string where = report.error.empty() ? report.note : report.error;
            if (c.options.json) {
                out.Put('{');
                JsonKey(out, "document");
                AppendJsonString(out, c.codePage.ToUtf8(file));
                out.Put(',');
                JsonKey(out, "format");
                AppendJsonString(out, c.codePage.ToUtf8(doc.FormatName()));
                out.Append(",");
                JsonKey(out, "fields");
                out.Append(std::to_string(doc.schema().size()) + ",");
                JsonKey(out, "records");
                out.Append(std::to_string(end.records) + ",");
                JsonKey(out, "data_file");
                AppendJsonString(out, c.codePage.ToUtf8(files.dataPath()));
                out.Put(',');
                JsonKey(out, "data_file_size");
                out.Append(std::to_string(files.dataSize()) + ",");
                JsonKey(out, "records_end");
                AppendJsonString(out, where);
                out.Append("}\n");
            } else {
                std::string text;
                text += "file:        " + file + "\n";
                text += "format:      " + doc.FormatName() + "\n";
                text += "fields:      " + std::to_string(doc.schema().size()) + "\n";
                text += "records:     " + std::to_string(end.records) + "\n";
                text += "data file:   " + files.dataPath() + " (" +
                        Count(static_cast<uint64_t>(files.dataSize()), "byte", "bytes") + ")\n";
                text += "records end: " + where + "\n";
                if (files.aliased()) {
                    text += "filter name: " + files.filterName() +
                            " (the real name is too long or unusable for the filter)\n";
                }
                out.Append(text);
            }
            out.Flush();
            for (const std::string& w : report.warnings) {
                Complain(file, "warning: " + w);
            }
            if (!report.error.empty()) {
                Complain(file, report.error);
                return static_cast<int>(kFailed);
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
