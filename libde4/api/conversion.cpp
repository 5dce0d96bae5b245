// The batch handle: many documents into a directory, a database or one
// output, over the batch conversion (libde4/conversion/batch.h).

#include <mutex>

#include "api/handle.h"
#include "conversion/batch.h"
#include "system/files.h"

// Gathers operands and options on a handle, then converts them all in one run. The setters and
// de4_conversion_add fill the handle until de4_conversion_run sets ran, after which they refuse.
// Run expands the operands, plans the batch and hands RunBatch a CallbackObserver, which turns
// outcomes into C structs. The observer's lock guards the counts and lets one callback run at a
// time. Strings and arrays in an outcome belong to C++ objects that live only around the callback,
// so a caller must copy what it wants to keep.
struct de4_conversion : de4api::HandleBase {
    static constexpr uint64_t kLiveTag = 0x6465342d636e7631ull;  // "de4-cnv1"
    de4_conversion() : HandleBase(kLiveTag) {}

    de4api::HandleOptions options;
    std::string output = "-";
    bool formatSet = false;  // else the output's name may ask for one
    unsigned jobs = 0;
    bool recursive = false;
    std::vector<std::string> operands;
    bool ran = false;
};

using namespace libde4;

namespace de4api {

// Checks null before reading the tag; the tag tells a batch handle from a handle of another kind.
bool Live(const de4_conversion* batch) {
    return batch != nullptr && batch->tag == de4_conversion::kLiveTag;
}

namespace {

// A null value puts an option back to its default. The five names handled here belong to the
// batch; any other name goes on to SetOption.
void SetBatchOption(de4_conversion& b, const std::string& name, const char* value) {
    const std::string v = value == nullptr ? "" : value;
    if (name == "format") {
        // Comes before the lookup below, so that a format left out of the build answers
        // DE4_UNSUPPORTED and not the DE4_BAD_OPTION of an unknown name.
        if (value != nullptr) {
            RequireBuiltFormat(v);
        }
        if (value != nullptr && FindWriterFormat(v) == nullptr) {
            throw ApiError(DE4_BAD_OPTION, "format: " + UnknownFormat(v));
        }
        // Null brings back the format a fresh ExportOptions has and clears formatSet, so the
        // output's name may choose again in Run.
        b.options.exportOptions.format = value == nullptr ? ExportOptions{}.format : v;
        b.formatSet = value != nullptr;
    } else if (name == "output") {
        // Null and the empty string both give "-".
        b.output = value == nullptr || v.empty() ? "-" : v;
    } else if (name == "jobs") {
        // Null gives 0; a given number is read with the bounds 0 and 1024.
        b.jobs = value == nullptr ? 0 : static_cast<unsigned>(NumberOption(name, value, 0, 1024));
    } else if (name == "recursive") {
        b.recursive = value != nullptr && FlagOption(name, value);
    } else if (name == "keep-going") {
        b.options.exportOptions.keepGoing = value != nullptr && FlagOption(name, value);
    } else {
        SetOption(b.options, name, value);
    }
}

// Any status but 0 and 2 is sorted by what the error is about. With path "a" and errorSubject "b",
// something other than the document failed and the answer is DE4_OUTPUT; with errorSubject "a" it
// is DE4_ERROR.
int OutcomeStatus(const DocumentOutcome& o) {
    if (o.status == 0) {
        return DE4_OK;
    }
    if (o.status == 2) {
        return DE4_BAD_OPTION;
    }
    return o.errorSubject != o.path ? DE4_OUTPUT : DE4_ERROR;
}

// The run's observer: counts for the progress callback, outcomes in C.
class CallbackObserver : public BatchObserver {
public:
    // Keeps a reference to the plan, which therefore has to outlive the observer. The total counts
    // planned documents only, not operands that named none.
    CallbackObserver(de4_conversion_progress_fn progress, de4_conversion_outcome_fn outcome, void* user,
                     const BatchPlan& plan)
        : progressFn_(progress), outcomeFn_(outcome), user_(user), plan_(plan) {
        counts_.size = sizeof counts_;
        counts_.documents = plan.documents.size();
    }

    // Both arguments are increments since the last call, not totals: they are added to the running
    // counts.
    void Converting(uint64_t records, uint64_t bytes) override {
        std::lock_guard<std::mutex> guard(lock_);
        counts_.records += records;
        counts_.bytes += bytes;
        TellLocked();
    }

    // Builds the whole C struct from locals before taking the lock, so that threads wait on each
    // other only for the count and the callback.
    void Finished(const DocumentOutcome& o) override {
        std::vector<Warning> warnings;
        // Warnings are worked out for converted documents only; a failed one reports a count of 0
        // and null arrays.
        if (o.status == 0) {
            warnings = ExportWarnings(o.result, o.report);
        }
        // These hold pointers into the strings of warnings, which must not change or go away until
        // the callback has returned. Both get one entry per warning, so the same index fits both.
        std::vector<const char*> texts, kinds;
        for (const Warning& w : warnings) {
            texts.push_back(w.text.c_str());
            kinds.push_back(w.kind.c_str());
        }
        de4_conversion_outcome c{};
        c.size = sizeof c;
        c.index = o.index;
        c.path = o.path.c_str();
        c.output = o.output.c_str();
        // The outcome's index is its place in the plan, so it must be below the plan's document
        // count.
        c.table = plan_.documents[o.index].table.c_str();
        c.status = OutcomeStatus(o);
        c.subject = o.status == 0 ? "" : o.errorSubject.c_str();
        c.message = o.status == 0 ? "" : o.error.c_str();
        c.records = o.result.records;
        c.skipped = o.result.end.skipped;
        c.fields = o.result.fields;
        c.seconds = o.seconds;
        // An empty list is handed over as a null pointer with a count of 0.
        c.warnings = texts.empty() ? nullptr : texts.data();
        c.warning_count = texts.size();
        c.warning_kinds = kinds.empty() ? nullptr : kinds.data();
        std::vector<const char*> messages;
        for (const std::string& m : o.messages) {
            messages.push_back(m.c_str());
        }
        c.messages = messages.empty() ? nullptr : messages.data();
        c.message_count = messages.size();
        c.records_after_damage = o.result.end.recordsAfterDamage;
        for (const DamagedStretch& d : o.result.end.damage) {
            // The end is exclusive: stretches 100 to 164 and 200 to 210 add 64 and 10, giving 74
            // bytes in 2 places.
            c.damaged_bytes += static_cast<uint64_t>(d.end - d.start);
        }
        c.damaged_places = o.result.end.damage.size();
        // Only the outcome callback is called here; the raised documents_done reaches the progress
        // callback with the next Converting call.
        std::lock_guard<std::mutex> guard(lock_);
        ++counts_.documents_done;
        TellLocked(c);
    }

    // The operands that named no document, before any document.
    void Problem(const OperandProblem& p) {
        de4_conversion_outcome c{};
        c.size = sizeof c;
        // The largest size_t marks an outcome that has no place in the plan.
        c.index = static_cast<size_t>(-1);
        c.path = p.operand.c_str();
        // Empty strings, not null, so that a callback can print these as it does for a document's
        // outcome.
        c.output = "";
        c.table = "";
        c.status = DE4_ERROR;
        c.subject = p.operand.c_str();
        c.message = p.message.c_str();
        c.warnings = nullptr;
        std::lock_guard<std::mutex> guard(lock_);
        TellLocked(c);
    }

    // Sends one progress call with the total set and nothing done yet, before RunBatch starts.
    void Begin() {
        std::lock_guard<std::mutex> guard(lock_);
        TellLocked();
    }

private:
    // The caller must hold lock_, and this must not take it again: a std::mutex cannot be locked
    // twice by one thread. A null callback is skipped.
    void TellLocked() {
        if (progressFn_ != nullptr) {
            progressFn_(user_, &counts_);
        }
    }
    void TellLocked(const de4_conversion_outcome& c) {
        if (outcomeFn_ != nullptr) {
            outcomeFn_(user_, &c);
        }
    }

    de4_conversion_progress_fn progressFn_;
    de4_conversion_outcome_fn outcomeFn_;
    void* user_;
    const BatchPlan& plan_;
    // counts_, and one callback at a time: progress and outcome calls come
    // from the run's threads and never overlap.
    std::mutex lock_;
    de4_conversion_progress counts_{};
};

// The code page and the filter come first, so a bad encoding or filter option throws before any
// callback is made.
int Run(de4_conversion& b, de4_conversion_progress_fn progress, de4_conversion_outcome_fn outcome, void* user) {
    const std::unique_ptr<CodePage> codePage = TextEncoding(b.options);
    const FilterLibrary filter(FilterLibrary::Locate(b.options.filter));
    // Every folder is read at most once in the run, by the operands'
    // expansion and the companions' lookups alike.
    FolderListings listings;
    std::vector<OperandProblem> problems;
    const std::vector<std::string> documents =
        ExpandOperands(b.operands, problems, &listings, b.recursive);
    BatchOptions options;
    options.exportOptions = b.options.exportOptions;
    // An explicit format wins. Otherwise the output's name decides, unless it is an existing
    // directory: a folder called "out.csv" does not choose a format.
    if (!b.formatSet) {
        const WriterFormat* named = FormatOfPath(b.output);
        if (named != nullptr && !sys::IsDirectory(b.output)) {
            options.exportOptions.format = named->name;
        }
    }
    options.output = b.output;
    options.jobs = b.jobs;
    options.bufferKb = b.options.bufferKb;
    BatchPlan plan;
    try {
        // Planning errors become DE4_BAD_OPTION before the observer exists, so the caller gets a
        // status and no callbacks.
        plan = PlanBatch(documents, options);
    } catch (const UsageError& e) {
        throw ApiError(DE4_BAD_OPTION, e.what());
    }
    CallbackObserver observer(progress, outcome, user, plan);
    // Reported ahead of the empty check, so a run whose operands all failed still tells about each
    // one and then answers DE4_OK.
    for (const OperandProblem& p : problems) {
        observer.Problem(p);
    }
    if (documents.empty()) {
        return DE4_OK;
    }
    observer.Begin();
    // An output that cannot be made (DE4_OUTPUT) or threads that cannot be
    // started (DE4_ERROR) end the run; a document's failure is its outcome.
    RunBatch(filter, *codePage, plan, options, observer, &listings);
    return DE4_OK;
}

}  // namespace
}  // namespace de4api

using namespace de4api;

extern "C" {

// Answers null when there is no memory, since no exception may cross into C.
de4_conversion* de4_conversion_new(void) { return new (std::nothrow) de4_conversion; }

void de4_conversion_free(de4_conversion* batch) {
    if (!Live(batch)) {
        return;
    }
    batch->tag = 0;
    delete batch;
}

const char* de4_conversion_errmsg(const de4_conversion* conv) {
    return MessageOf(conv, "not a de4 conversion handle");
}

int de4_conversion_errcode(const de4_conversion* conv) { return CodeOf(conv); }

int de4_conversion_set_option(de4_conversion* batch, const char* name, const char* value) {
    return Guard(batch, [&](de4_conversion& b) {
        RequirePointer(name, "name");
        if (b.ran) {
            throw ApiError(DE4_MISUSE, "the batch has run; its options no longer change");
        }
        SetBatchOption(b, name, value);
        return DE4_OK;
    });
}

int de4_conversion_set_columns(de4_conversion* batch, const char* const* names, size_t count) {
    return Guard(batch, [&](de4_conversion& b) {
        if (b.ran) {
            throw ApiError(DE4_MISUSE, "the batch has run; its options no longer change");
        }
        SetColumns(b.options, names, count);
        return DE4_OK;
    });
}

int de4_conversion_add(de4_conversion* batch, const char* operand) {
    return Guard(batch, [&](de4_conversion& b) {
        RequirePointer(operand, "operand");
        if (b.ran) {
            throw ApiError(DE4_MISUSE, "the batch has run; nothing more can be added");
        }
        // Stores a copy, so the caller may release its string. Nothing is looked up on disk until
        // the run expands the operands.
        b.operands.emplace_back(operand);
        return DE4_OK;
    });
}

// Works without a handle, so it catches exceptions itself and can answer only a code, with no
// message. All paths are gathered before the first callback, and problems are told before
// documents.
int de4_documents_list(const char* const* operands, size_t count, int recursive,
                       de4_document_fn document, de4_operand_problem_fn problem, void* user) {
    // A null array is accepted when count is 0; the document callback is required.
    if ((operands == nullptr && count > 0) || document == nullptr) {
        return DE4_MISUSE;
    }
    std::vector<std::string> paths;
    std::vector<libde4::OperandProblem> problems;
    try {
        std::vector<std::string> list;
        for (size_t i = 0; i < count; ++i) {
            // One null operand refuses the whole call, before any callback.
            if (operands[i] == nullptr) {
                return DE4_MISUSE;
            }
            list.emplace_back(operands[i]);
        }
        paths = libde4::ExpandOperands(list, problems, nullptr, recursive != 0);
    } catch (const std::bad_alloc&) {
        return DE4_NOMEM;
    } catch (const std::exception&) {
        return DE4_ERROR;
    }
    // The problem callback is optional; without it the problems are dropped and the answer is
    // still DE4_OK.
    if (problem != nullptr) {
        for (const libde4::OperandProblem& p : problems) {
            problem(user, p.operand.c_str(), p.message.c_str());
        }
    }
    for (const std::string& path : paths) {
        document(user, path.c_str());
    }
    return DE4_OK;
}

int de4_conversion_run(de4_conversion* batch, de4_conversion_progress_fn progress, de4_conversion_outcome_fn outcome,
                  void* user) {
    return Guard(batch, [&](de4_conversion& b) {
        if (b.ran) {
            throw ApiError(DE4_MISUSE, "a batch runs once");
        }
        // Set before the work starts, so a run that throws uses up the handle as well.
        b.ran = true;
        return Run(b, progress, outcome, user);
    });
}

}  // extern "C"
