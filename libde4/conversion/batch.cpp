#include "conversion/batch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "conversion/input_clash.h"
#include "reading/buffer_option.h"
#include "error.h"
#include "system/files.h"
#include "system/paths.h"
#include "writers/output_file.h"
#include "text/text_util.h"
#include "writers/sql_sqlite_batch.h"
#if DE4_WITH_XLSX
#include "writers/xlsx_batch.h"
#endif

namespace libde4 {
namespace {

using Clock = std::chrono::steady_clock;

bool IsDirectory(const std::string& path) { return sys::IsDirectory(path); }

bool EndsWithDbd(const std::string& name) {
    return name.size() > 4 && EqualsIgnoreAsciiCase(std::string_view(name).substr(name.size() - 4),
                                                     ".dbd");
}

std::string Join(const std::string& dir, const std::string& name) {
    return paths::Join(dir.empty() ? std::string_view("/") : dir, name);
}

// A file's identity: the same file under two names is one.
std::string FileIdentity(const std::string& path) {
    sys::FileId id;
    return sys::Identity(path, &id) ? id.Key() : "path:" + path;
}

// The definition files of directory operands, each directory read through
// the run's listings.
struct OperandWalk {
    FolderListings& listings;
    bool recursive;
    std::vector<OperandProblem>& problems;
    std::vector<std::string> documents;
    std::set<std::string> visited;  // directories entered, against loops of links

    // Adds the definition files of `folder` in name order, a subfolder's
    // (when recursive) where its name falls; false when it cannot be read.
    bool AddFolder(const std::string& folder) {
        if (!visited.insert(FileIdentity(folder)).second) {
            return true;
        }
        const FolderListings::Listing& listing = listings.Of(folder);
        if (listing.error != 0) {
            problems.push_back(
                {folder, "cannot read the directory: " + sys::ErrorText(listing.error)});
            return false;
        }
        for (const FolderListings::Entry& e : listing.entries) {
            const std::string path = Join(folder, e.name);
            // Links, and file systems that give no types, need a look.
            const bool directory = e.type == sys::FileType::kDirectory ||
                                   (e.type != sys::FileType::kFile && IsDirectory(path));
            if (directory) {
                if (recursive) {
                    AddFolder(path);
                }
            } else if (EndsWithDbd(e.name)) {
                documents.push_back(path);
            }
        }
        return true;
    }
};

// The parts of the path of a document's folder, as the file system
// resolves it when it can ("old/../new/X.DBD" and "new/X.DBD" are in one).
std::vector<std::string> FolderParts(const std::string& document) {
    std::string folder(paths::FolderPrefix(document));
    if (folder.empty()) {
        folder = ".";
    }
    if (std::string real = sys::RealPath(folder); !real.empty()) {
        folder = std::move(real);
    }
    return paths::Parts(folder);
}

}  // namespace

// Each name is looked up in hash tables once, so that naming costs the
// same per document however many there are.
OutputNames NameOutputs(const std::vector<std::string>& documents) {
    const size_t n = documents.size();
    OutputNames names;
    names.stems.resize(n);
    names.sameFileAs.resize(n);
    // Two outputs are one when their names are ignoring case: in a
    // database or workbook, and in a folder too, since many file systems
    // (a USB stick's, a Windows share) do not tell them apart.
    auto key = [&](const std::string& stem) { return FoldAsciiCase(stem); };
    std::unordered_map<std::string, std::vector<size_t>> byName;
    std::unordered_map<std::string, size_t> firstOfFile;
    for (size_t i = 0; i < n; ++i) {
        names.stems[i] = DocumentBaseName(documents[i]);
        const std::string k = key(names.stems[i]);
        const auto [first, isNew] = firstOfFile.emplace(k + '\n' + FileIdentity(documents[i]), i);
        names.sameFileAs[i] = first->second;
        if (isNew) {
            byName[k].push_back(i);
        }
    }
    // Documents of one name from several folders: each name gets its
    // folder's path from where the paths part.
    for (auto& [k, group] : byName) {
        if (group.size() < 2) {
            continue;
        }
        std::vector<std::vector<std::string>> parts;
        for (const size_t i : group) {
            parts.push_back(FolderParts(documents[i]));
        }
        size_t common = parts[0].size();
        for (const auto& p : parts) {
            size_t same = 0;
            while (same < common && same < p.size() && p[same] == parts[0][same]) {
                ++same;
            }
            common = same;
        }
        for (size_t g = 0; g < group.size(); ++g) {
            std::string prefix;
            for (size_t p = common; p < parts[g].size(); ++p) {
                prefix += parts[g][p] + "_";
            }
            names.stems[group[g]] = prefix + names.stems[group[g]];
        }
    }
    // A name still taken (one folder, names that differ only in case; a
    // name made above that another document has) gets a number.
    std::unordered_set<std::string> taken;
    for (size_t i = 0; i < n; ++i) {
        if (names.sameFileAs[i] != i) {
            names.stems[i] = names.stems[names.sameFileAs[i]];
            continue;
        }
        const std::string stem = names.stems[i];
        for (int number = 2; !taken.insert(key(names.stems[i])).second; ++number) {
            names.stems[i] = stem + "_" + std::to_string(number);
        }
    }
    return names;
}

namespace {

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
// Only the documents done out of turn are kept meanwhile, so that memory
// does not grow with the list.
class Reporter {
public:
    Reporter(size_t documents, BatchObserver& observer, bool waitForWrites)
        : documents_(documents), observer_(observer), waitForWrites_(waitForWrites) {}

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
        while (next_ < documents_) {
            const auto at = slots_.find(next_);
            if (at == slots_.end()) {
                return;
            }
            Slot& s = at->second;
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
            slots_.erase(at);
            ++next_;
        }
    }

    std::mutex lock_;
    size_t documents_;
    std::unordered_map<size_t, Slot> slots_;  // the documents not reported yet
    BatchObserver& observer_;
    bool waitForWrites_;
    size_t next_ = 0;
    int worst_ = 0;
};

class BatchRun {
public:
    BatchRun(const FilterLibrary& filter, const CodePage& codePage, const BatchPlan& plan,
             const BatchOptions& options, BatchObserver& observer, FolderListings& listings)
        : filter_(filter),
          codePage_(codePage),
          plan_(plan),
          exportOptions_(options.exportOptions),
          bufferKb_(options.bufferKb),
          observer_(observer),
          listings_(listings),
          reporter_(plan.documents.size(), observer, plan.mode == BatchMode::kDatabase) {
        exportOptions_.writer.rawNumbers = exportOptions_.values.rawNumbers;
    }

    int Run() {
        if (plan_.mode == BatchMode::kDirectory && !IsDirectory(plan_.output) &&
            sys::MakeFolder(plan_.output) != 0) {
            throw OutputError("cannot create the directory: " + sys::ErrorText(errno));
        }
        if (plan_.mode == BatchMode::kDatabase) {
            load_.emplace(plan_.output, plan_.documents.size(), exportOptions_.writer,
                          [this](size_t index, bool committed, const std::string& error) {
                              reporter_.Written(index, committed, error);
                          });
        }
#if DE4_WITH_XLSX
        // One document needs no spool: its own writer writes the workbook.
        if (plan_.mode == BatchMode::kWorkbook && plan_.documents.size() > 1) {
            book_.emplace(plan_.output, plan_.documents.size(), exportOptions_.writer);
        }
#endif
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
#if DE4_WITH_XLSX
        if (book_) {
            book_->Finish();
        }
#endif
        return reporter_.worst();
    }

private:
    void Work() {
        const ThreadBufferOption buffer(bufferKb_);
        for (;;) {
            const size_t i = next_.fetch_add(1);
            if (i >= plan_.documents.size()) {
                return;
            }
            reporter_.Converted(Convert(i));
        }
    }

    // A document alone gets every thread: its records are read in ranges
    // at once (a streaming format, or a database whose writer joins them).
    ExportResult Scan(DocumentExport& doc, Writer& writer, WriterTarget& target) {
        ProgressRelay relay(observer_);
        ParallelSettings inside;
        inside.workers = plan_.documents.size() == 1 ? plan_.threads : 1;
        inside.bufferKb = bufferKb_;
        return doc.ScanParallel(writer, target, inside, &relay);
    }

    // Where a document's records go: the writer, and for a streaming
    // format the file and the buffer it writes through. The writer goes
    // first when this is destroyed: unended, it keeps nothing (a database
    // rolls back), and the unfinished file goes with `file`.
    struct DocumentOutput {
        std::optional<OutputFile> file;
        std::optional<OutputBuffer> buffer;
        WriterTarget target;
        std::unique_ptr<Writer> writer;
    };

    // The steps of Convert, which an error is told by.
    enum class Step : uint8_t { kPrepare, kOpenOutput, kScan, kFinish };

    // One document, start to end: prepare it, open its output, scan it,
    // finish the output. What a step throws becomes its outcome.
    DocumentOutcome Convert(size_t index) {
        const BatchDocument& d = plan_.documents[index];
        const auto start = Clock::now();
        DocumentOutcome o;
        o.index = index;
        o.path = d.path;
        o.output = d.output;
        DocumentOutput out;
        // Taken first, so that the writing thread hears of this document
        // however it ends.
        out.writer = SharedFileWriter(index);
        auto fail = [&](int status, const std::string& subject, const std::string& message) {
            out.writer.reset();
            o.status = status;
            o.errorSubject = subject;
            o.error = message;
            o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
            return o;
        };
        if (!d.clash.empty()) {
            return fail(1, d.path, d.clash);
        }
        ExportOptions options = exportOptions_;
        options.tableName = d.table;
        DocumentExport doc(filter_, codePage_, d.path, std::move(options), &listings_);
        Step step = Step::kPrepare;
        try {
            doc.Prepare();
            step = Step::kOpenOutput;
            OpenOutput(d, out);
            step = Step::kScan;
            ExportResult result = Scan(doc, *out.writer, out.target);
            ScanReport report = DescribeExport(result, doc.reader().schema(), codePage_,
                                               exportOptions_.keepGoing);
            step = Step::kFinish;
            if (!report.error.empty()) {
                KeepWhatWasSent(out);
                return fail(1, d.path, report.error);
            }
            o.messages = FinishOutput(out);
            o.result = std::move(result);
            o.report = std::move(report);
        } catch (const std::exception& e) {
            return fail(FailureStatus(step, e), FailureSubject(step, e, d, out), e.what());
        }
        o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return o;
    }

    // The writer of the one file the documents share (a database, a
    // workbook), or null.
    std::unique_ptr<Writer> SharedFileWriter(size_t index) {
        if (load_) {
            return load_->WriterFor(index);
        }
#if DE4_WITH_XLSX
        if (book_) {
            return book_->WriterFor(index);
        }
#endif
        return nullptr;
    }

    // The document's own output, unless it shares one.
    void OpenOutput(const BatchDocument& d, DocumentOutput& out) {
        out.target.path = d.output;
        if (out.writer) {
            return;
        }
        if (plan_.format->streams) {
            out.file.emplace(d.output);
            out.buffer.emplace(out.file->fd(), out.file->name());
            out.target.stream = &*out.buffer;
        }
        out.writer = plan_.format->create(exportOptions_.writer, out.target);
    }

    // A document not converted whole leaves no output, but output that
    // cannot be taken back (stdout, a pipe) has had part of the records
    // already: it gets every record read before the failure, so that it
    // ends after a whole record, the same one however the document was
    // read, rather than wherever a buffer last filled.
    static void KeepWhatWasSent(DocumentOutput& out) {
        out.writer.reset();
        if (out.buffer && out.file && !out.file->withdrawable()) {
            out.buffer->Flush();
        }
    }

    // Ends the writer and commits the file; answers what the writer had
    // to say.
    static std::vector<std::string> FinishOutput(DocumentOutput& out) {
        out.writer->End();
        std::vector<std::string> messages = out.writer->Messages();
        out.writer.reset();
        if (out.buffer) {
            out.buffer->Flush();
        }
        if (out.file) {
            out.file->Commit();
        }
        return messages;
    }

    // A document's failure is 1; a usage error before the scan (an option
    // the format refuses, a field named twice) is 2, except a column the
    // document lacks: the others may have the field.
    static int FailureStatus(Step step, const std::exception& e) {
        if (step != Step::kPrepare && step != Step::kOpenOutput) {
            return 1;
        }
        const bool missingColumn =
            step == Step::kPrepare && dynamic_cast<const MissingColumnError*>(&e) != nullptr;
        return dynamic_cast<const UsageError*>(&e) != nullptr && !missingColumn ? 2 : 1;
    }

    // Errors of the output name the output, except in a database that
    // many documents share: its messages name the database themselves.
    std::string FailureSubject(Step step, const std::exception& e, const BatchDocument& d,
                               const DocumentOutput& out) const {
        const bool ofOutput = step == Step::kOpenOutput ||
                              (step != Step::kPrepare &&
                               dynamic_cast<const OutputError*>(&e) != nullptr);
        if (!ofOutput) {
            return d.path;
        }
        return load_ ? d.path : out.file ? out.file->name() : d.output;
    }

    const FilterLibrary& filter_;
    const CodePage& codePage_;
    const BatchPlan& plan_;
    ExportOptions exportOptions_;
    std::optional<uint32_t> bufferKb_;
    BatchObserver& observer_;
    FolderListings& listings_;
    Reporter reporter_;
    std::optional<SqliteBatchLoad> load_;
#if DE4_WITH_XLSX
    std::optional<XlsxBatch> book_;
#endif
    std::atomic<size_t> next_{0};
};

}  // namespace

std::vector<std::string> ExpandOperands(const std::vector<std::string>& operands,
                                        std::vector<OperandProblem>& problems,
                                        FolderListings* listings, bool recursive) {
    FolderListings own;
    OperandWalk walk{listings != nullptr ? *listings : own, recursive, problems, {}, {}};
    for (const std::string& operand : operands) {
        if (!IsDirectory(operand)) {
            walk.documents.push_back(operand);
            continue;
        }
        const size_t before = walk.documents.size();
        walk.visited.clear();
        if (walk.AddFolder(operand) && walk.documents.size() == before) {
            problems.push_back({operand, "no definition files (*.DBD) in the directory"});
        }
    }
    // A file named twice (or by a folder and by itself) is one document.
    std::unordered_set<std::string> seen;
    std::vector<std::string> documents;
    documents.reserve(walk.documents.size());
    for (std::string& d : walk.documents) {
        const std::string identity = FileIdentity(d);
        if (identity.rfind("path:", 0) == 0 || seen.insert(identity).second) {
            documents.push_back(std::move(d));
        }
    }
    return documents;
}

std::string DocumentBaseName(const std::string& path) {
    return std::string(paths::Stem(paths::BaseName(path)));
}

BatchPlan PlanBatch(const std::vector<std::string>& documents, const BatchOptions& options) {
    BatchPlan plan;
    plan.format = FindWriterFormat(options.exportOptions.format);
    if (plan.format == nullptr) {
        throw UsageError("unknown output format " + options.exportOptions.format);
    }
    CheckWriterOptions(*plan.format, options.exportOptions.writer);
    plan.output = options.output;
    const bool toStdout = options.output.empty() || options.output == "-";
    const bool several = documents.size() > 1;
    if (!toStdout && (IsDirectory(options.output) || paths::EndsAsFolder(options.output))) {
        plan.mode = BatchMode::kDirectory;
    } else if (!plan.format->streams) {
        const bool workbook = std::string_view(plan.format->name) == "xlsx";
        if (toStdout) {
            throw UsageError(std::string(plan.format->name) + " writes a " +
                             (workbook ? "workbook" : "database") +
                             " file: give its name with the option \"output\"");
        }
        plan.mode = workbook ? BatchMode::kWorkbook : BatchMode::kDatabase;
    } else if (several) {
        throw UsageError(toStdout
                             ? "several documents cannot all go to standard output: give the "
                               "option \"output\" a directory, for one output file each"
                             : "several documents need a directory as the option \"output\" "
                               "(existing, or named with a trailing /), for one output file each");
    }

    const unsigned cores = std::thread::hardware_concurrency();
    plan.threads = options.jobs > 0 ? options.jobs : std::max(1u, cores);

    plan.documents.reserve(documents.size());
    // Into one database or workbook, names are the tables' or sheets',
    // which differ ignoring case.
    const bool oneFile = plan.mode == BatchMode::kDatabase || plan.mode == BatchMode::kWorkbook;
    const OutputNames names = plan.mode == BatchMode::kStream
                                  ? OutputNames{}
                                  : NameOutputs(documents);
    for (size_t i = 0; i < documents.size(); ++i) {
        if (plan.mode == BatchMode::kStream) {
            plan.documents.push_back({documents[i], options.output, "", ""});
            continue;
        }
        BatchDocument d;
        d.path = documents[i];
        // A file name is the file system's (UTF-8), not the database's text.
        d.table = names.stems[i];
        d.output = oneFile ? options.output
                           : Join(options.output, names.stems[i] + "." + plan.format->extension);
        if (const size_t first = names.sameFileAs[i]; first != i) {
            const BatchDocument& earlier = plan.documents[first];
            d.clash = plan.mode == BatchMode::kDatabase
                          ? "not converted: table \"" + earlier.table + "\" of " + d.output +
                                " is written from " + earlier.path + " already"
                      : plan.mode == BatchMode::kWorkbook
                          ? "not converted: " + earlier.path + " is a sheet of " + d.output +
                                " already"
                          : "not converted: " + earlier.output + " is the output of " +
                                earlier.path + " already";
        }
        plan.documents.push_back(std::move(d));
    }
    CheckPlanAgainstInputs(plan);
    return plan;
}

int RunBatch(const FilterLibrary& filter, const CodePage& codePage, const BatchPlan& plan,
             const BatchOptions& options, BatchObserver& observer, FolderListings* listings) {
    FolderListings own;
    BatchRun run(filter, codePage, plan, options, observer,
                 listings != nullptr ? *listings : own);
    return run.Run();
}

}  // namespace libde4
