#include "libde4/conversion/batch.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "libde4/conversion/input_clash.h"
#include "libde4/error.h"
#include "libde4/writers/output_file.h"
#include "libde4/text/text_util.h"
#include "libde4/writers/sql_sqlite_batch.h"
#include "libde4/writers/xlsx_batch.h"

namespace de4host {
namespace {

using Clock = std::chrono::steady_clock;

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool EndsWithDbd(const std::string& name) {
    return name.size() > 4 && EqualsIgnoreAsciiCase(std::string_view(name).substr(name.size() - 4),
                                                     ".dbd");
}

std::string Join(const std::string& dir, const std::string& name) {
    return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Passes a scan's progress on to the batch's observer.
class ProgressRelay : public ScanObserver {
public:
    explicit ProgressRelay(BatchObserver& observer) : observer_(observer) {}
    void Progress(uint64_t records, uint64_t dataBytes) override {
        observer_.Converting(records, dataBytes);
    }

private:
    BatchObserver& observer_;
};

// Hands the outcomes to the observer in list order: a document is done
// once it is converted and, for a database, once its table is written.
class Reporter {
public:
    Reporter(size_t documents, BatchObserver& observer, bool waitForWrites)
        : slots_(documents), observer_(observer), waitForWrites_(waitForWrites) {}

    void Converted(DocumentOutcome outcome) {
        std::lock_guard<std::mutex> guard(lock_);
        Slot& s = slots_[outcome.index];
        s.outcome = std::move(outcome);
        s.converted = true;
        FlushLocked();
    }

    void Written(size_t index, bool committed, const std::string& error) {
        std::lock_guard<std::mutex> guard(lock_);
        Slot& s = slots_[index];
        s.written = true;
        s.committed = committed;
        s.writeError = error;
        FlushLocked();
    }

    int worst() const { return worst_; }

private:
    struct Slot {
        bool converted = false;
        bool written = false;
        bool committed = false;
        std::string writeError;
        DocumentOutcome outcome;
    };

    void FlushLocked() {
        while (next_ < slots_.size()) {
            Slot& s = slots_[next_];
            if (!s.converted || (waitForWrites_ && !s.written)) {
                return;
            }
            DocumentOutcome& o = s.outcome;
            if (waitForWrites_) {
                // The database's refusal says more than its echo in the
                // conversion that it stopped.
                if (!s.writeError.empty()) {
                    o.status = 1;
                    o.errorSubject = o.path;
                    o.error = s.writeError;
                } else if (o.status == 0 && !s.committed) {
                    o.status = 1;
                    o.errorSubject = o.path;
                    o.error = "the table was not written";
                }
            }
            worst_ = std::max(worst_, o.status);
            observer_.Finished(o);
            s = Slot{};  // the outcome is not needed any more
            s.converted = true;
            s.written = true;
            ++next_;
        }
    }

    std::mutex lock_;
    std::vector<Slot> slots_;
    BatchObserver& observer_;
    bool waitForWrites_;
    size_t next_ = 0;
    int worst_ = 0;
};

class BatchRun {
public:
    BatchRun(const FilterLibrary& filter, const CodePage& codePage, const BatchPlan& plan,
             const BatchOptions& options, BatchObserver& observer)
        : filter_(filter),
          codePage_(codePage),
          plan_(plan),
          exportOptions_(options.exportOptions),
          observer_(observer),
          reporter_(plan.documents.size(), observer, plan.mode == BatchMode::kDatabase) {
        exportOptions_.writer.rawNumbers = exportOptions_.values.rawNumbers;
    }

    int Run() {
        if (plan_.mode == BatchMode::kDirectory && !IsDirectory(plan_.output) &&
            ::mkdir(plan_.output.c_str(), 0777) != 0) {
            throw OutputError(std::string("cannot create the directory: ") + strerror(errno));
        }
        if (plan_.mode == BatchMode::kDatabase) {
            load_.emplace(plan_.output, plan_.documents.size(), exportOptions_.writer,
                          [this](size_t index, bool committed, const std::string& error) {
                              reporter_.Written(index, committed, error);
                          });
        }
        // One document needs no spool: its own writer writes the workbook.
        if (plan_.mode == BatchMode::kWorkbook && plan_.documents.size() > 1) {
            book_.emplace(plan_.output, plan_.documents.size());
        }
        const unsigned threads =
            std::max(1u, std::min<unsigned>(plan_.threads,
                                            static_cast<unsigned>(plan_.documents.size())));
        if (threads == 1) {
            Work();
        } else {
            std::vector<std::thread> pool;
            try {
                for (unsigned t = 0; t < threads; ++t) {
                    pool.emplace_back([this] { Work(); });
                }
            } catch (...) {
                // No more documents for the threads there are; they end
                // with the ones they have.
                next_.store(plan_.documents.size());
                for (std::thread& t : pool) {
                    t.join();
                }
                throw;
            }
            for (std::thread& t : pool) {
                t.join();
            }
        }
        if (load_) {
            load_->Finish();
        }
        if (book_) {
            book_->Finish();
        }
        return reporter_.worst();
    }

private:
    void Work() {
        for (;;) {
            const size_t i = next_.fetch_add(1);
            if (i >= plan_.documents.size()) {
                return;
            }
            reporter_.Converted(Convert(i));
        }
    }

    // A document alone gets every thread: its records are read in ranges
    // at once (a streaming format; into a database it is read as one).
    ExportResult Scan(DocumentExport& doc, Writer& writer, WriterTarget& target) {
        ProgressRelay relay(observer_);
        ParallelSettings inside;
        inside.workers = plan_.documents.size() == 1 ? plan_.threads : 1;
        return doc.ScanParallel(writer, target, inside, &relay);
    }

    // One document, start to end; what it throws becomes its outcome.
    DocumentOutcome Convert(size_t index) {
        const BatchDocument& d = plan_.documents[index];
        const auto start = Clock::now();
        DocumentOutcome o;
        o.index = index;
        o.path = d.path;
        o.output = d.output;
        auto fail = [&](int status, const std::string& subject, const std::string& message) {
            o.status = status;
            o.errorSubject = subject;
            o.error = message;
            o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
            return o;
        };
        // Taken first, so that the writing thread hears of this document
        // however it ends.
        std::unique_ptr<Writer> writer;
        if (load_) {
            writer = load_->WriterFor(index);
        } else if (book_) {
            writer = book_->WriterFor(index);
        }
        if (!d.clash.empty()) {
            return fail(1, d.path, d.clash);
        }

        DocumentExport doc(filter_, codePage_, d.path, exportOptions_);
        try {
            doc.Prepare();
        } catch (const UsageError& e) {
            return fail(2, d.path, e.what());
        } catch (const std::exception& e) {
            return fail(1, d.path, e.what());
        }

        std::optional<OutputFile> file;
        std::optional<OutputBuffer> buffer;
        WriterTarget target;
        target.path = d.output;
        // Errors of the output name the output, except in a database that
        // many documents share: its messages name the database themselves.
        auto outputName = [&] {
            return load_ ? d.path : file ? file->name() : d.output;
        };
        try {
            if (!load_ && !book_) {
                if (plan_.format->streams) {
                    file.emplace(d.output);
                    buffer.emplace(file->fd(), file->name());
                    target.stream = &*buffer;
                }
                writer = plan_.format->create(exportOptions_.writer, target);
            }
        } catch (const UsageError& e) {
            return fail(2, outputName(), e.what());
        } catch (const std::exception& e) {
            return fail(1, outputName(), e.what());
        }

        // The writer goes unended: it keeps nothing (a database rolls back).
        auto abandon = [&](const std::string& subject, const std::exception& e) {
            writer.reset();
            return fail(1, subject, e.what());
        };
        ExportResult result;
        try {
            result = Scan(doc, *writer, target);
        } catch (const OutputError& e) {
            return abandon(outputName(), e);
        } catch (const std::exception& e) {
            return abandon(d.path, e);
        }
        const ScanReport report = DescribeExport(result, doc.reader().schema(), codePage_,
                                                 exportOptions_.keepGoing);
        if (!report.error.empty()) {
            // Unended, the writer keeps nothing (a database rolls back);
            // the unfinished file goes with `file`.
            writer.reset();
            return fail(1, d.path, report.error);
        }
        try {
            writer->End();
            o.messages = writer->Messages();
            writer.reset();
            if (buffer) {
                buffer->Flush();
            }
            if (file) {
                file->Commit();
            }
        } catch (const OutputError& e) {
            return abandon(outputName(), e);
        } catch (const std::exception& e) {
            return abandon(d.path, e);
        }
        o.result = result;
        o.report = report;
        o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return o;
    }

    const FilterLibrary& filter_;
    const CodePage& codePage_;
    const BatchPlan& plan_;
    ExportOptions exportOptions_;
    BatchObserver& observer_;
    Reporter reporter_;
    std::optional<SqliteBatchLoad> load_;
    std::optional<XlsxBatch> book_;
    std::atomic<size_t> next_{0};
};

}  // namespace

std::vector<std::string> ExpandOperands(const std::vector<std::string>& operands,
                                        std::vector<OperandProblem>& problems) {
    std::vector<std::string> documents;
    for (const std::string& operand : operands) {
        if (!IsDirectory(operand)) {
            documents.push_back(operand);
            continue;
        }
        DIR* dir = opendir(operand.c_str());
        if (dir == nullptr) {
            problems.push_back({operand, std::string("cannot read the directory: ") +
                                             strerror(errno)});
            continue;
        }
        std::vector<std::string> names;
        while (const dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (EndsWithDbd(name) && !IsDirectory(Join(operand, name))) {
                names.push_back(name);
            }
        }
        closedir(dir);
        if (names.empty()) {
            problems.push_back({operand, "no definition files (*.DBD) in the directory"});
            continue;
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            documents.push_back(Join(operand, name));
        }
    }
    return documents;
}

std::string DocumentBaseName(const std::string& path) {
    std::string base = path.substr(path.rfind('/') + 1);
    if (const size_t dot = base.rfind('.'); dot != std::string::npos && dot > 0) {
        base.resize(dot);
    }
    return base;
}

BatchPlan PlanBatch(const std::vector<std::string>& documents, const BatchOptions& options,
                    const CodePage& /*codePage*/) {
    BatchPlan plan;
    plan.format = FindWriterFormat(options.exportOptions.format);
    if (plan.format == nullptr) {
        throw UsageError("unknown output format " + options.exportOptions.format);
    }
    plan.output = options.output;
    const bool toStdout = options.output.empty() || options.output == "-";
    const bool several = documents.size() > 1;
    if (!toStdout && (IsDirectory(options.output) || options.output.back() == '/')) {
        plan.mode = BatchMode::kDirectory;
    } else if (!plan.format->streams) {
        const bool workbook = plan.format->create == MakeXlsxWriter;
        if (toStdout) {
            throw UsageError(std::string("-f ") + plan.format->name + " writes a " +
                             (workbook ? "workbook" : "database") +
                             " file: give its name with -o FILE");
        }
        plan.mode = workbook ? BatchMode::kWorkbook : BatchMode::kDatabase;
    } else if (several) {
        throw UsageError(toStdout
                             ? "several documents cannot all go to stdout: give -o DIR, a "
                               "directory for one output file each"
                             : "several documents need -o DIR, a directory (existing, or "
                               "named with a trailing /), for one output file each");
    }

    const unsigned cores = std::thread::hardware_concurrency();
    plan.threads = options.jobs > 0 ? options.jobs : std::max(1u, cores);

    for (size_t i = 0; i < documents.size(); ++i) {
        BatchDocument d;
        d.path = documents[i];
        const std::string base = DocumentBaseName(d.path);
        switch (plan.mode) {
            case BatchMode::kStream: d.output = options.output; break;
            case BatchMode::kDirectory:
                d.output = Join(options.output, base + "." + plan.format->extension);
                for (size_t j = 0; j < i; ++j) {
                    if (plan.documents[j].output == d.output) {
                        d.clash = "not converted: " + d.output + " is the output of " +
                                  plan.documents[j].path + " already";
                        break;
                    }
                }
                break;
            case BatchMode::kDatabase:
                d.output = options.output;
                // A file name is the file system's (UTF-8), not the database's text.
                d.table = base;
                for (size_t j = 0; j < i; ++j) {
                    if (EqualsIgnoreAsciiCase(plan.documents[j].table, d.table)) {
                        d.clash = "not converted: table \"" + d.table + "\" of " + d.output +
                                  " is written from " + plan.documents[j].path + " already";
                        break;
                    }
                }
                break;
            case BatchMode::kWorkbook:
                // Sheet names are made unique as the sheets are added.
                d.output = options.output;
                d.table = base;
                break;
        }
        plan.documents.push_back(std::move(d));
    }
    CheckPlanAgainstInputs(plan);
    return plan;
}

int RunBatch(const FilterLibrary& filter, const CodePage& codePage, const BatchPlan& plan,
             const BatchOptions& options, BatchObserver& observer) {
    BatchRun run(filter, codePage, plan, options, observer);
    return run.Run();
}

}  // namespace de4host
