// The conversion calls of a build without batch conversion (SQLite left
// out): every call is there, so that programs link, and each answers
// DE4_UNSUPPORTED with a message saying why. A handle is still made, so
// that its message can be read.
#include "api/handle.h"

struct de4_conversion : de4api::HandleBase {
    static constexpr uint64_t kLiveTag = 0x6465342d636e7631ull;  // "de4-cnv1"
    de4_conversion() : HandleBase(kLiveTag) {}
};

namespace de4api {

bool Live(const de4_conversion* batch) {
    return batch != nullptr && batch->tag == de4_conversion::kLiveTag;
}

namespace {

constexpr const char* kNoConversion =
    "batch conversion is not in this build of libde4 (it was built without SQLite)";

int Unsupported(de4_conversion* conv) {
    return Guard(conv, [](de4_conversion&) -> int {
        throw ApiError(DE4_UNSUPPORTED, kNoConversion);
    });
}

}  // namespace
}  // namespace de4api

using namespace de4api;

extern "C" {

de4_conversion* de4_conversion_new(void) { return new (std::nothrow) de4_conversion; }

void de4_conversion_free(de4_conversion* conv) {
    if (!Live(conv)) {
        return;
    }
    conv->tag = 0;
    delete conv;
}

const char* de4_conversion_errmsg(const de4_conversion* conv) {
    return MessageOf(conv, "not a de4 conversion handle");
}

int de4_conversion_errcode(const de4_conversion* conv) { return CodeOf(conv); }

int de4_conversion_set_option(de4_conversion* conv, const char*, const char*) {
    return Unsupported(conv);
}

int de4_conversion_set_columns(de4_conversion* conv, const char* const*, size_t) {
    return Unsupported(conv);
}

int de4_conversion_add(de4_conversion* conv, const char*) { return Unsupported(conv); }

int de4_conversion_run(de4_conversion* conv, de4_conversion_progress_fn, de4_conversion_outcome_fn, void*) {
    return Unsupported(conv);
}

int de4_documents_list(const char* const*, size_t, int, de4_document_fn, de4_operand_problem_fn,
                       void*) {
    return DE4_UNSUPPORTED;
}

}  // extern "C"
