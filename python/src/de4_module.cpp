// de4._de4: the extension under the de4 package, over libde4's C API
// (de4.h) alone. A Reader is one document handle; the Python layer (de4/)
// makes the public API of it.
//
// The GIL: every call into libde4 that reads files (open, the batch reads,
// export) runs without it, so that several documents are read on several
// threads at once; Python objects are made only with it held. A Reader's
// own mutex is taken only while the GIL is released, so that a thread
// waiting for it never holds the GIL that the thread inside needs.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <thread>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "de4.h"

namespace py = pybind11;

namespace {

// `n` structs of the C API, each with its size set, as the calls that
// fill them want.
template <typename Struct>
std::vector<Struct> Sized(size_t n) {
    std::vector<Struct> v(n);
    for (Struct& s : v) {
        DE4_INIT_SIZE(s);
    }
    return v;
}

// de4._errors' classes, made by the factory the package registers:
// factory(cause, message, path, errno) -> exception instance; errno is the
// system's error number behind a file that could not be opened, else 0.
py::handle g_errorFactory;

[[noreturn]] void RaisePython(const char* cause, const std::string& message, const std::string& path,
                              int systemError = 0) {
    if (!g_errorFactory) {
        throw std::runtime_error(path + ": " + message);
    }
    py::object error = g_errorFactory(cause, message, path.empty() ? py::object(py::none()) : py::str(path),
                                      systemError);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

// These words are the `cause` argument of the error factory, so a change here changes what the
// Python side receives. Running out of memory has no word of its own: Fail(rc) and RaiseStatus
// turn it into bad_alloc before they come here.
const char* CauseOf(int status) {
    switch (status) {
        case DE4_FILTER_NOT_FOUND: return "filter";
        case DE4_CANNOT_OPEN: return "cannot-open";
        case DE4_NOT_DEFINITION: return "not-a-database";
        case DE4_NO_DATA_FILE: return "no-data-file";
        case DE4_NO_FIELDS: return "no-fields";
        case DE4_NO_RECORD:
        case DE4_RANGE: return "no-record";
        case DE4_READ_FAILED: return "read";
        case DE4_OUTPUT: return "output";
        case DE4_BAD_OPTION: return "usage";
        default: return "error";
    }
}

// Raises the error of a call on `doc` that answered `status` (GIL held).
[[noreturn]] void RaiseStatus(de4_document* doc, int status, const std::string& path) {
    if (status == DE4_NOMEM) {
        throw std::bad_alloc();
    }
    const char* message = doc != nullptr ? de4_errmsg(doc) : de4_status_text(status);
    RaisePython(CauseOf(status), message != nullptr && *message ? message : de4_status_text(status), path,
                de4_errno(doc));
}

const char* EndName(int kind) {
    switch (kind) {
        case DE4_END_COMPLETE: return "end-of-data";
        case DE4_END_MARK: return "end-mark";
        case DE4_END_TRUNCATED: return "truncated";
        case DE4_END_LIMIT: return "position-limit";
        case DE4_END_FAILED: return "failed";
        default: return "none";
    }
}

// A real as the command's text shows it (the field's places), so that a
// binary32 2.4999998 written as 2.5 reads back as 2.5.
double RealOf(const char* text, size_t length, double fallback) {
    double v = fallback;
    const char* p = text;
    const char* end = text + length;
    // from_chars takes a leading minus but not a plus, so "+2.5" is parsed from the 2 on.
    if (p != end && *p == '+') {
        ++p;
    }
    const auto r = std::from_chars(p, end, v);
    // The number counts only if it uses up the whole text. An empty text, one with a trailing
    // blank such as "2.5 " or a value out of range gives the fallback instead.
    return r.ec == std::errc{} && r.ptr == end ? v : fallback;
}

// With "replace", bytes that are not valid UTF-8 become U+FFFD instead of raising, so one damaged
// value does not stop a read.
py::object Text(const char* text, size_t length) {
    PyObject* s = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(length), "replace");
    if (s == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(s);
}

// A growing array of T in malloc'd memory, handed to numpy without a copy
// (realloc of a large block moves pages, not bytes).
template <typename T>
class Growing {
public:
    Growing() = default;
    Growing(const Growing&) = delete;
    Growing& operator=(const Growing&) = delete;
    ~Growing() { std::free(data_); }

    T* Extend(size_t n) {
        if (size_ + n > capacity_) {
            size_t want = capacity_ == 0 ? 1024 : capacity_;
            while (want < size_ + n) {
                want *= 2;
            }
            void* p = std::realloc(data_, want * sizeof(T));
            if (p == nullptr) {
                throw std::bad_alloc();
            }
            data_ = static_cast<T*>(p);
            capacity_ = want;
        }
        T* out = data_ + size_;
        size_ += n;
        return out;
    }
    // Room for `n` in all, so that as many Extends take no more memory.
    void Reserve(size_t n) {
        if (n > capacity_) {
            void* p = std::realloc(data_, n * sizeof(T));
            if (p == nullptr) {
                throw std::bad_alloc();
            }
            data_ = static_cast<T*>(p);
            capacity_ = n;
        }
    }
    size_t size() const { return size_; }
    T* data() { return data_; }
    // Gives the memory away.
    T* Release() {
        T* p = data_;
        data_ = nullptr;
        size_ = capacity_ = 0;
        return p;
    }

private:
    T* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

template <typename T>
py::array ToNumpy(Growing<T>& values) {
    // The size must be read before Release, which sets it to 0.
    const size_t n = values.size();
    T* data = values.Release();
    // An array that never grew has no block, but a capsule cannot hold a null pointer. One unused
    // element stands in, and the numpy array still has length 0.
    if (data == nullptr) {
        data = static_cast<T*>(std::malloc(sizeof(T)));
        if (data == nullptr) {
            throw std::bad_alloc();
        }
    }
    // The capsule is the array's base object, so numpy uses the block in place and free runs when
    // the last array or view on it is gone.
    py::capsule owner(data, [](void* p) { std::free(p); });
    return py::array_t<T>({static_cast<py::ssize_t>(n)}, {static_cast<py::ssize_t>(sizeof(T))}, data, owner);
}

// Texts (strong references) into an object array; the array's owner drops
// the references it holds when the array goes.
struct ObjectBlock {
    PyObject** items;
    size_t count;
};

class Objects {
public:
    ~Objects() {
        PyObject** p = items_.data();
        for (size_t i = 0; i < items_.size(); ++i) {
            Py_XDECREF(p[i]);
        }
    }
    void Push(PyObject* owned) { *items_.Extend(1) = owned; }
    // Room for `n` more, to be filled by the caller.
    PyObject** Extend(size_t n) { return items_.Extend(n); }
    PyObject** data() { return items_.data(); }
    size_t size() const { return items_.size(); }

    py::array ToNumpy() {
        // The count is stored before Release on the next line sets the size to 0; the capsule's
        // cleanup relies on it to know how many references to drop.
        auto* block = new ObjectBlock{nullptr, items_.size()};
        block->items = items_.Release();
        if (block->items == nullptr) {
            block->items = static_cast<PyObject**>(std::malloc(sizeof(PyObject*)));
        }
        // numpy does not own this memory and so does not drop the references in it when the array
        // goes. The capsule does that, and then frees the pointer block and the ObjectBlock
        // itself.
        py::capsule owner(block, [](void* p) {
            auto* b = static_cast<ObjectBlock*>(p);
            for (size_t i = 0; i < b->count; ++i) {
                Py_XDECREF(b->items[i]);
            }
            std::free(b->items);
            delete b;
        });
        return py::array(py::dtype("O"), {static_cast<py::ssize_t>(block->count)},
                         {static_cast<py::ssize_t>(sizeof(PyObject*))}, block->items, owner);
    }

private:
    Growing<PyObject*> items_;
};

// A str of UTF-8 bytes: ASCII copied straight into a new compact str,
// anything else decoded (bytes that are no UTF-8 as U+FFFD).
PyObject* MakeStr(const char* text, size_t length) {
    uint64_t high = 0;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t w;
        std::memcpy(&w, text + i, 8);
        high |= w;
    }
    for (; i < length; ++i) {
        high |= static_cast<unsigned char>(text[i]);
    }
    if ((high & 0x8080808080808080ull) == 0) {
        PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(length), 127);
        if (s == nullptr) {
            throw py::error_already_set();
        }
        std::memcpy(PyUnicode_1BYTE_DATA(s), text, length);
        return s;
    }
    PyObject* s = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(length), "replace");
    if (s == nullptr) {
        throw py::error_already_set();
    }
    return s;
}

// Repeated texts (a city, a status, a blank) made into one str object each:
// a small direct-mapped table per column, so that a column of few values
// costs one object per value and one of many costs a hash per row.
class TextCache {
public:
    TextCache() : slots_(kSlots) {}
    ~TextCache() {
        for (Slot& s : slots_) {
            Py_XDECREF(s.object);
        }
    }
    // A new reference to the str of these bytes.
    PyObject* Get(const char* text, size_t length) {
        if (length > kLongest || off_) {
            return MakeStr(text, length);
        }
        const std::string_view key(text, length);
        Slot& s = slots_[std::hash<std::string_view>{}(key) & (kSlots - 1)];
        if (s.object != nullptr && s.key == key) {
            ++hits_;
            Py_INCREF(s.object);
            return s.object;
        }
        // A column of mostly distinct values (account numbers) gains
        // nothing from the table: it is left alone after a first look.
        if (++misses_ == kTrial && hits_ < kTrial / 4) {
            off_ = true;
        }
        PyObject* made = MakeStr(text, length);
        Py_XDECREF(s.object);
        s.key.assign(text, length);
        Py_INCREF(made);
        s.object = made;
        return made;
    }

private:
    static constexpr size_t kSlots = 4096;
    static constexpr size_t kLongest = 64;
    struct Slot {
        std::string key;
        PyObject* object = nullptr;
    };
    static constexpr uint64_t kTrial = 32768;
    std::vector<Slot> slots_;
    uint64_t hits_ = 0;
    uint64_t misses_ = 0;
    bool off_ = false;
};

// One field of a table as its parts hold it (de4_table_part_column_get):
// a column per part, of that part's rows, its texts end to end.
struct FieldParts {
    const std::vector<size_t>* rows = nullptr;  // per part
    std::vector<de4_column> columns;            // per part

    // Calls `each(text, length, null)` for every row in order, until it
    // answers false.
    template <typename Each>
    void ForEachText(Each&& each) const {
        for (size_t p = 0; p < columns.size(); ++p) {
            const de4_column& c = columns[p];
            const char* text = c.text;
            for (size_t r = 0; r < (*rows)[p]; ++r) {
                const uint32_t n = c.text_lengths[r];
                if (!each(text, n, c.nulls[r] != 0)) {
                    return;
                }
                text += n;
            }
        }
    }
};

// A text column's values as codes into its distinct values, found without
// the GIL, so that each distinct value becomes one str and every row a
// reference to it. A column of mostly distinct values (account numbers)
// gains nothing from it: after a first stretch of rows it is left as it
// is (`distinct`), a str per row.
class SharedTexts {
public:
    void Encode(const FieldParts& parts, size_t rows) {
        codes_.resize(rows);
        counts_.assign(1, 0);
        size_t capacity = 1024;
        std::vector<Slot> slots(capacity);
        size_t i = 0;
        parts.ForEachText([&](const char* p, uint32_t n, bool null) {
            const size_t row = i++;
            if (null) {
                codes_[row] = 0;
                ++counts_[0];
                return true;
            }
            const uint64_t h = Hash(p, n);
            size_t at = h & (capacity - 1);
            for (;;) {
                Slot& s = slots[at];
                if (s.code == 0) {
                    uniques_.push_back({p, n});
                    counts_.push_back(1);
                    s.code = static_cast<uint32_t>(uniques_.size());
                    s.hash = h;
                    codes_[row] = s.code;
                    break;
                }
                if (s.hash == h) {
                    const Unique& u = uniques_[s.code - 1];
                    if (u.length == n && std::memcmp(u.text, p, n) == 0) {
                        codes_[row] = s.code;
                        ++counts_[s.code];
                        break;
                    }
                }
                at = (at + 1) & (capacity - 1);
            }
            if (uniques_.size() * 2 > capacity) {
                capacity *= 2;
                std::vector<Slot> grown(capacity);
                for (const Slot& s : slots) {
                    if (s.code != 0) {
                        size_t to = s.hash & (capacity - 1);
                        while (grown[to].code != 0) {
                            to = (to + 1) & (capacity - 1);
                        }
                        grown[to] = s;
                    }
                }
                slots.swap(grown);
            }
            if (row + 1 == kTrial && uniques_.size() * 2 > kTrial) {
                distinct_ = true;
                codes_.clear();
                uniques_.clear();
                counts_.clear();
                return false;
            }
            return true;
        });
    }
    bool distinct() const { return distinct_; }
    ~SharedTexts() {
        for (size_t k = 1; k < made_.size(); ++k) {
            Py_XDECREF(made_[k]);
        }
    }
    // A distinct column's objects (GIL held): a new reference per row into
    // `out`.
    static void MakeEach(const FieldParts& parts, PyObject* missing, PyObject** out) {
        parts.ForEachText([&](const char* p, uint32_t n, bool null) {
            if (null) {
                Py_INCREF(missing);
                *out++ = missing;
            } else {
                *out++ = MakeStr(p, n);
            }
            return true;
        });
    }
    // A shared column's distinct objects (GIL held), each with the
    // references of the rows that hold it added at once (`missing` too),
    // so that Fill, the rows' pointers, needs no GIL.
    void Make(PyObject* missing) {
        made_.assign(uniques_.size() + 1, nullptr);
        made_[0] = missing;
        for (size_t k = 0; k < uniques_.size(); ++k) {
            made_[k + 1] = MakeStr(uniques_[k].text, uniques_[k].length);
        }
        for (size_t k = 0; k < made_.size(); ++k) {
            Py_SET_REFCNT(made_[k], Py_REFCNT(made_[k]) + static_cast<Py_ssize_t>(counts_[k]));
        }
    }
    // The rows' pointers (no GIL needed: their references are counted).
    void Fill(PyObject** out) const {
        const PyObject* const* made = made_.data();
        const uint32_t* codes = codes_.data();
        for (size_t i = 0; i < codes_.size(); ++i) {
            out[i] = const_cast<PyObject*>(made[codes[i]]);
        }
    }

private:
    static constexpr size_t kTrial = 65536;
    struct Slot {
        uint64_t hash = 0;
        uint32_t code = 0;  // 0: free
    };
    struct Unique {
        const char* text;
        uint32_t length;
    };
    static uint64_t Hash(const char* p, size_t n) {
        uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
        while (n >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            h = (h ^ w) * 0xff51afd7ed558ccdull;
            h ^= h >> 32;
            p += 8;
            n -= 8;
        }
        uint64_t w = 0;
        std::memcpy(&w, p, n);
        h = (h ^ w) * 0xc4ceb9fe1a85ec53ull;
        return h ^ (h >> 29);
    }
    std::vector<uint32_t> codes_;
    std::vector<Unique> uniques_;
    std::vector<uint64_t> counts_;  // rows per code (0: null)
    std::vector<PyObject*> made_;   // per code, a reference of ours (not 0's)
    bool distinct_ = false;
};

// The library's options as the package passes them, in order: (name,
// value) with a value of None (the option's default), a str, or for
// "columns" a list of names (which may hold commas). The library checks
// them.
using OptionPairs = std::vector<std::pair<std::string, py::object>>;

// Sets the options on `doc`; answers the status of the first refused.
int SetOptions(de4_document* doc, const OptionPairs& options) {
    for (const auto& [name, value] : options) {
        int rc;
        if (value.is_none()) {
            rc = de4_set_option(doc, name.c_str(), nullptr);
        } else if (name == "columns" && !py::isinstance<py::str>(value)) {
            const auto list = value.cast<std::vector<std::string>>();
            std::vector<const char*> names;
            for (const std::string& n : list) {
                names.push_back(n.c_str());
            }
            rc = de4_set_columns(doc, names.data(), names.size());
        } else {
            rc = de4_set_option(doc, name.c_str(), value.cast<std::string>().c_str());
        }
        if (rc != DE4_OK) {
            return rc;
        }
    }
    return DE4_OK;
}

class Reader {
public:
    Reader(const std::string& path, const OptionPairs& options) : path_(path) {
        doc_ = de4_new();
        if (doc_ == nullptr) {
            throw std::bad_alloc();
        }
        try {
            Setup(options);
        } catch (...) {
            // The exception holds the message already.
            de4_free(doc_);
            doc_ = nullptr;
            throw;
        }
    }
    ~Reader() { de4_free(doc_); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    void Setup(const OptionPairs& options) {
        int rc = SetOptions(doc_, options);
        if (rc != DE4_OK) {
            Fail(rc);
        }
        {
            py::gil_scoped_release unlocked;
            rc = de4_open(doc_, path_.c_str());
        }
        if (rc != DE4_OK) {
            Fail(rc);
        }
        size_t count = 0;
        if ((rc = de4_field_count(doc_, &count)) != DE4_OK) {
            Fail(rc);
        }
        fields_ = Sized<de4_field>(count);
        for (size_t i = 0; i < count; ++i) {
            if ((rc = de4_field_get(doc_, i, &fields_[i])) != DE4_OK) {
                Fail(rc);
            }
        }
    }

    // Lock waits until a read running on another thread has left the handle, so it is not freed
    // under that read. It also raises the "closed" error if the document was closed before.
    void Close() {
        std::unique_lock<std::mutex> lock = Lock();
        de4_free(doc_);
        doc_ = nullptr;
    }

    // A null doc_ is the one mark of a closed document: the constructor either leaves a handle in
    // it or throws.
    bool closed() const { return doc_ == nullptr; }

    py::list Fields() {
        Live();
        return FieldList(fields_);
    }

    // The fields that `names` choose, in their order, as the option
    // "columns" chooses them for an export; the library's error otherwise.
    std::vector<size_t> ChooseColumns(const std::vector<std::string>& names) {
        std::unique_lock<std::mutex> lock = Lock();
        std::vector<const char*> list;
        for (const std::string& n : names) {
            list.push_back(n.c_str());
        }
        size_t count = 0;
        std::vector<size_t> chosen;
        int rc = de4_set_columns(doc_, list.data(), list.size());
        if (rc == DE4_OK) {
            rc = de4_columns_fields(doc_, nullptr, 0, &count);
        }
        if (rc == DE4_OK) {
            chosen.resize(count);
            rc = de4_columns_fields(doc_, chosen.data(), chosen.size(), &count);
        }
        const std::string message = rc != DE4_OK ? de4_errmsg(doc_) : "";
        de4_set_columns(doc_, nullptr, 0);  // the reader's own exports: every field
        if (rc != DE4_OK) {
            Fail(rc, message);
        }
        return chosen;
    }

    static py::list FieldList(const std::vector<de4_field>& fields) {
        py::list out;
        for (const de4_field& f : fields) {
            out.append(py::make_tuple(Text(f.name, std::strlen(f.name)), de4_kind_name(f.kind), f.display_width,
                                      f.places < 0 ? py::object(py::none()) : py::int_(f.places),
                                      f.value_form, f.value_length,
                                      Text(f.column, std::strlen(f.column))));
        }
        return out;
    }

    py::str Format() {
        de4_info info = Info();
        return Text(info.format_name, std::strlen(info.format_name));
    }

    py::tuple DataFile() {
        de4_info info = Info();
        return py::make_tuple(Text(info.data_path, std::strlen(info.data_path)), info.data_size);
    }

    // The remaining records of the scan, up to `limit` (0: all of them):
    // (positions, [column, ...], ended) with a column per index: (int64
    // values, bool nulls) for integer fields, float64 (NaN for null) for
    // floating-point fields, an object array of str (`missing` for null)
    // for the others; `ended` once the scan has ended (its report is then
    // the whole scan's). A later call goes on where this one stopped.
    //
    // `modes` (one per index, or none) asks for a text column's values as
    // dates or times: kDates, a datetime64[ns] column when every value is
    // an ISO date or a date left as stored (NaT; null NaT too), kTimes a
    // timedelta64[ns] one when every value is a time of day; with kForce,
    // whatever the values (any other value NaT). Such a column comes as
    // ("datetime64[ns]" or "timedelta64[ns]", int64 array), or as the
    // other texts when its values are not all of the kind.
    py::tuple ReadColumns(const std::vector<size_t>& indexes, py::object missing, size_t batchRows,
                          size_t limit, const std::vector<int>& modes) {
        Live();
        CheckIndexes(indexes);
        if (!modes.empty() && modes.size() != indexes.size()) {
            throw py::value_error("one mode per column");
        }
        std::unique_lock<std::mutex> lock = Lock();
        std::vector<std::unique_ptr<Column>> columns = NewColumns(indexes, modes);
        for (auto& c : columns) {
            if (!IsInteger(c->kind) && !IsReal(c->kind) && c->mode == 0) {
                c->cache = std::make_unique<TextCache>();
            }
        }
        Growing<int64_t> positions;
        std::vector<de4_column> batch = Sized<de4_column>(indexes.size());
        // One batch read: the scan's answer, its rows, its plain texts
        // copied out of the library's batch.
        struct Fetched {
            int rc = DE4_DONE;
            size_t rows = 0;
            int copied = DE4_OK;
            std::string failure;
            std::vector<TextStage> stage;
        };
        // The filter's scan and the copies, on a thread of their own and
        // without the GIL: the next batch is read while the texts of the
        // one before are made into objects (GIL held), so that the two
        // costs overlap instead of adding up. Only the reading thread
        // touches the document, the positions and the numbers; only this
        // one the objects.
        auto fetch = [&](Fetched& f, size_t want) {
            f.rc = DE4_DONE;
            f.rows = 0;
            f.copied = DE4_OK;
            f.failure.clear();
            f.stage.resize(columns.size());
            try {
                f.rc = de4_batch_next(doc_, want, &f.rows);
                if (f.rc != DE4_ROW && f.rc != DE4_DONE) {
                    f.failure = de4_errmsg(doc_);
                }
                if (f.rows > 0) {
                    f.copied = CopyBatch(doc_, columns, batch, positions, f.rows, f.stage);
                }
            } catch (const std::bad_alloc&) {
                f.copied = DE4_NOMEM;
            }
        };
        auto wantAfter = [&](size_t got) { return limit == 0 ? batchRows : std::min(batchRows, limit - got); };
        Fetched fetched[2];
        {
            py::gil_scoped_release unlocked;
            fetch(fetched[0], wantAfter(0));
        }
        bool ended = false;
        size_t got = 0;
        for (size_t at = 0;; at ^= 1) {
            Fetched& f = fetched[at];
            if (f.copied != DE4_OK) {
                Fail(f.copied);
            }
            got += f.rows;
            const bool more = f.rc == DE4_ROW && (limit == 0 || got < limit);
            std::thread reading;
            if (more) {
                reading = std::thread(fetch, std::ref(fetched[at ^ 1]), wantAfter(got));
            }
            auto join = [&] {
                if (reading.joinable()) {
                    py::gil_scoped_release unlocked;
                    reading.join();
                }
            };
            try {
                MakeTexts(columns, f.stage, f.rows, missing);
            } catch (...) {
                join();
                throw;
            }
            join();
            if (f.rc == DE4_DONE) {
                ended = true;
                break;
            }
            if (f.rc != DE4_ROW) {
                Fail(f.rc, f.failure);
            }
            if (!more) {
                break;
            }
        }
        py::list arrays;
        for (auto& c : columns) {
            if (IsInteger(c->kind)) {
                py::array nulls = ToNumpy(c->nulls);
                arrays.append(py::make_tuple(ToNumpy(c->integers), nulls.attr("view")("bool")));
            } else if (IsReal(c->kind)) {
                arrays.append(ToNumpy(c->reals));
            } else if (c->mode != 0) {
                arrays.append(DatesOrTexts(*c, missing));
            } else {
                arrays.append(c->texts.ToNumpy());
            }
        }
        return py::make_tuple(ToNumpy(positions), arrays, ended);
    }

    enum { kDates = 1, kTimes = 2, kForce = 4, kStaged = 8 };

    // Every record of the document at once, read by the library on
    // `threads` threads (0: its default) whatever the scan has done: what
    // ReadColumns gives for all of them, `ended` always true (the report
    // is the whole document's). The numbers, the shared values of each
    // text column and the date and time columns' texts are made ready on
    // a thread per column without the GIL; the str objects are made with
    // it, a column at a time as each is ready.
    py::tuple ReadTable(const std::vector<size_t>& indexes, py::object missing, unsigned threads,
                        const std::vector<int>& modes) {
        Live();
        CheckIndexes(indexes);
        if (!modes.empty() && modes.size() != indexes.size()) {
            throw py::value_error("one mode per column");
        }
        std::unique_lock<std::mutex> lock = Lock();
        size_t rows = 0;
        int rc;
        std::string failure;
        {
            py::gil_scoped_release unlocked;
            rc = de4_table_read(doc_, threads, &rows);
            if (rc != DE4_OK) {
                failure = de4_errmsg(doc_);
            }
        }
        if (rc != DE4_OK) {
            Fail(rc, failure, de4_errno(doc_));
        }
        struct Clear {
            de4_document* doc;
            ~Clear() { de4_table_clear(doc); }
        } clear{doc_};
        // The table as the library read it, its parts read where they lie
        // rather than put together first.
        size_t partCount = 0;
        Check(de4_table_part_count(doc_, &partCount));
        std::vector<size_t> partRows(partCount);
        Growing<int64_t> positions;
        positions.Reserve(rows);
        std::vector<FieldParts> parts(indexes.size());
        for (FieldParts& f : parts) {
            f.rows = &partRows;
            f.columns = Sized<de4_column>(partCount);
        }
        for (size_t p = 0; p < partCount; ++p) {
            const int64_t* pos = nullptr;
            Check(de4_table_part_positions(doc_, p, &partRows[p], &pos));
            std::memcpy(positions.Extend(partRows[p]), pos, partRows[p] * sizeof(int64_t));
            for (size_t k = 0; k < indexes.size(); ++k) {
                Check(de4_table_part_column_get(doc_, p, indexes[k], &parts[k].columns[p]));
            }
        }
        std::vector<std::unique_ptr<Column>> columns = NewColumns(indexes, modes);
        std::vector<SharedTexts> shared(indexes.size());
        // A column's part without the GIL.
        auto prepare = [&](size_t k) {
            Column& c = *columns[k];
            const FieldParts& f = parts[k];
            if (rows == 0) {
                return;
            }
            if (IsInteger(c.kind) || IsReal(c.kind)) {
                if (IsInteger(c.kind)) {
                    c.integers.Reserve(rows);
                } else {
                    c.reals.Reserve(rows);
                }
                c.nulls.Reserve(rows);
                for (size_t p = 0; p < partCount; ++p) {
                    AppendNumbers(c, f.columns[p], partRows[p]);
                }
            } else if (c.mode != 0) {
                c.lengths.Reserve(rows);
                c.nulls.Reserve(rows);
                for (size_t p = 0; p < partCount; ++p) {
                    const de4_column& t = f.columns[p];
                    const size_t n = partRows[p];
                    const uint32_t* lengths = t.text_lengths;
                    size_t total = 0;
                    for (size_t r = 0; r < n; ++r) {
                        total += lengths[r];
                    }
                    if (total > 0) {
                        std::memcpy(c.bytes.Extend(total), t.text, total);
                    }
                    std::memcpy(c.lengths.Extend(n), lengths, n * sizeof(uint32_t));
                    std::memcpy(c.nulls.Extend(n), t.nulls, n);
                }
            } else {
                // The objects' array too, its pages touched here rather
                // than with the GIL held (unset entries are null, so that
                // the array's owner may drop them whatever happens).
                PyObject** out = c.texts.Extend(rows);
                std::memset(out, 0, rows * sizeof(PyObject*));
                shared[k].Encode(f, rows);
            }
        };
        std::vector<std::atomic<bool>> ready(columns.size());
        std::mutex readyLock;
        std::condition_variable readyWake;
        std::vector<std::thread> pool;
        // Memory that cannot be had on a column's thread is the read's
        // MemoryError, raised here.
        std::atomic<bool> short_{false};
        auto run = [&](size_t k) {
            try {
                prepare(k);
            } catch (...) {
                short_ = true;
            }
            std::lock_guard<std::mutex> hold(readyLock);
            ready[k] = true;
            readyWake.notify_all();
        };
        auto joinAll = [&] {
            py::gil_scoped_release unlocked;
            for (std::thread& t : pool) {
                t.join();
            }
            pool.clear();
        };
        try {
            for (size_t k = 0; k < columns.size(); ++k) {
                pool.emplace_back(run, k);
            }
        } catch (...) {
            // Fewer threads: the rest here.
            for (size_t k = pool.size(); k < columns.size(); ++k) {
                run(k);
            }
        }
        // Each column with the GIL as soon as it is ready, a column of
        // distinct values first among those ready: it is told after a
        // first stretch of rows and takes the longest, so that its objects
        // are made while the other columns' values are still being shared.
        py::list arrays(columns.size());
        std::vector<bool> done(columns.size(), false);
        std::vector<size_t> filled;  // shared text columns, their arrays made last
        auto distinctText = [&](size_t k) {
            const Column& c = *columns[k];
            return !IsInteger(c.kind) && !IsReal(c.kind) && c.mode == 0 && shared[k].distinct();
        };
        try {
            for (size_t left = columns.size(); left > 0; --left) {
                size_t k = columns.size();
                auto pick = [&] {
                    for (size_t j = 0; j < columns.size(); ++j) {
                        if (!done[j] && ready[j] && (k == columns.size() || distinctText(j))) {
                            k = j;
                            if (distinctText(j)) {
                                return true;
                            }
                        }
                    }
                    return k < columns.size();
                };
                if (!pick()) {
                    py::gil_scoped_release unlocked;
                    std::unique_lock<std::mutex> hold(readyLock);
                    readyWake.wait(hold, pick);
                }
                done[k] = true;
                if (short_) {
                    throw std::bad_alloc();
                }
                Column& c = *columns[k];
                if (IsInteger(c.kind)) {
                    py::array nulls = ToNumpy(c.nulls);
                    arrays[k] = py::make_tuple(ToNumpy(c.integers), nulls.attr("view")("bool"));
                } else if (IsReal(c.kind)) {
                    arrays[k] = ToNumpy(c.reals);
                } else if (c.mode != 0) {
                    arrays[k] = DatesOrTexts(c, missing);
                } else if (rows == 0) {
                    arrays[k] = c.texts.ToNumpy();
                } else if (shared[k].distinct()) {
                    SharedTexts::MakeEach(parts[k], missing.ptr(), c.texts.data());
                    arrays[k] = c.texts.ToNumpy();
                } else {
                    // The rows' pointers on a thread of their own; the
                    // array once they are all written.
                    shared[k].Make(missing.ptr());
                    filled.push_back(k);
                    PyObject** out = c.texts.data();
                    try {
                        pool.emplace_back([&shared, k, out] { shared[k].Fill(out); });
                    } catch (...) {
                        shared[k].Fill(out);
                    }
                }
            }
        } catch (...) {
            joinAll();
            throw;
        }
        joinAll();
        for (size_t k : filled) {
            arrays[k] = columns[k]->texts.ToNumpy();
        }
        return py::make_tuple(ToNumpy(positions), arrays, true);
    }

    // Passes over up to `count` records of the scan without reading their
    // values: the number passed, and whether the scan has ended.
    py::tuple Skip(uint64_t count) {
        Live();
        std::unique_lock<std::mutex> lock = Lock();
        uint64_t skipped = 0;
        int rc = DE4_DONE;
        std::string failure;
        if (count > 0) {
            py::gil_scoped_release unlocked;
            rc = de4_skip(doc_, count, &skipped);
            if (rc != DE4_ROW && rc != DE4_DONE) {
                failure = de4_errmsg(doc_);
            }
        }
        if (rc != DE4_ROW && rc != DE4_DONE) {
            Fail(rc, failure);
        }
        return py::make_tuple(skipped, rc == DE4_DONE && count > 0);
    }

    // Up to `max` records of the scan as tuples (empty at the end).
    py::list ReadRows(const std::vector<size_t>& indexes, bool withPosition, size_t max) {
        Live();
        CheckIndexes(indexes);
        std::unique_lock<std::mutex> lock = Lock();
        size_t rows = 0;
        int rc;
        {
            py::gil_scoped_release unlocked;
            rc = de4_batch_next(doc_, max == 0 ? 1 : max, &rows);
        }
        // After a failure the scan stays ended and answers the same again:
        // the records before it are handed out first.
        if (rows == 0 && rc != DE4_DONE) {
            Fail(rc);
        }
        std::vector<de4_column> cols = Sized<de4_column>(indexes.size());
        for (size_t k = 0; k < indexes.size(); ++k) {
            Check(de4_batch_column_get(doc_, indexes[k], &cols[k]));
        }
        const int64_t* positions = nullptr;
        Check(de4_batch_positions(doc_, &positions));
        py::list out;
        for (size_t i = 0; i < rows; ++i) {
            py::tuple row(indexes.size() + (withPosition ? 1 : 0));
            size_t at = 0;
            if (withPosition) {
                row[at++] = py::int_(positions[i]);
            }
            for (size_t k = 0; k < indexes.size(); ++k) {
                row[at++] = BatchValue(cols[k], fields_[indexes[k]].kind, i);
            }
            out.append(std::move(row));
        }
        return out;
    }

    py::tuple ReadRecord(int64_t position, const std::vector<size_t>& indexes) {
        Live();
        CheckIndexes(indexes);
        std::unique_lock<std::mutex> lock = Lock();
        int rc;
        {
            py::gil_scoped_release unlocked;
            rc = de4_read_record(doc_, position);
        }
        if (rc != DE4_OK) {
            Fail(rc);
        }
        py::tuple row(indexes.size());
        for (size_t k = 0; k < indexes.size(); ++k) {
            de4_value v;
            DE4_INIT_SIZE(v);
            Check(de4_value_get(doc_, indexes[k], &v));
            row[k] = Value(v);
        }
        return row;
    }

    // How the last scan ended: (kind, the warning or error, the note, records).
    py::tuple End() {
        Live();
        de4_scan_end end;
        DE4_INIT_SIZE(end);
        Check(de4_scan_end_get(doc_, &end));
        const bool warned = end.kind == DE4_END_TRUNCATED || end.kind == DE4_END_LIMIT;
        const char* message = end.kind == DE4_END_FAILED ? end.error : warned ? end.warning : "";
        return py::make_tuple(EndName(end.kind), Text(message, std::strlen(message)),
                              Text(end.note, std::strlen(end.note)), end.records);
    }

    // Everything the last scan's end tells, for de4.Report: how the records
    // ended and the counts, and its warnings as (kind, text).
    py::dict Report() {
        Live();
        de4_scan_end end;
        DE4_INIT_SIZE(end);
        Check(de4_scan_end_get(doc_, &end));
        return ReportOf(doc_, end, [this](int rc) { Check(rc); });
    }

    template <typename CheckFn>
    static py::dict ReportOf(de4_document* doc, const de4_scan_end& end, CheckFn check) {
        size_t count = 0;
        check(de4_warning_count(doc, &count));
        py::list warnings;
        for (size_t i = 0; i < count; ++i) {
            de4_warning w;
            DE4_INIT_SIZE(w);
            check(de4_warning_get(doc, i, &w));
            warnings.append(py::make_tuple(Text(w.kind, std::strlen(w.kind)),
                                           Text(w.text, std::strlen(w.text))));
        }
        py::dict out;
        out["end"] = EndName(end.kind);
        out["records"] = end.records;
        out["skipped"] = end.skipped;
        out["stop_position"] = end.stop_position;
        out["data_size"] = end.data_size;
        out["note"] = Text(end.note, std::strlen(end.note));
        out["error"] = Text(end.error, std::strlen(end.error));
        out["invalid_dates"] = end.invalid_dates;
        out["unreadable_values"] = end.unreadable_values;
        out["warnings"] = warnings;
        // Under keep-going: the stretches passed over, in file order.
        size_t stretches = 0;
        check(de4_damage_count(doc, &stretches));
        py::list damage;
        for (size_t i = 0; i < stretches; ++i) {
            int64_t start = 0, stop = 0;
            uint64_t slots = 0;
            int cause = 0;
            check(de4_damage_get(doc, i, &start, &stop, &slots, &cause, nullptr));
            const char* name = de4_damage_cause_name(cause);
            damage.append(py::make_tuple(start, stop, name != nullptr ? name : "", slots));
        }
        out["damage"] = damage;
        return out;
    }

    de4_document* doc() { return doc_; }
    const std::string& path() const { return path_; }

    [[noreturn]] void Fail(int rc) {
        if (rc == DE4_NOMEM) {
            throw std::bad_alloc();
        }
        Fail(rc, doc_ != nullptr ? de4_errmsg(doc_) : "", de4_errno(doc_));
    }
    // `message` (and `systemError`) as de4_errmsg (de4_errno) gave it right
    // after the failed call (every call that succeeds clears it).
    [[noreturn]] void Fail(int rc, const std::string& message, int systemError = 0) {
        RaisePython(CauseOf(rc), message.empty() ? de4_status_text(rc) : message, path_, systemError);
    }
    void Check(int rc) {
        if (rc != DE4_OK) {
            Fail(rc);
        }
    }

public:
    static bool IsInteger(int kind) { return kind == DE4_KIND_INTEGER || kind == DE4_KIND_INTEGER64; }
    static bool IsReal(int kind) { return kind == DE4_KIND_FLOAT32 || kind == DE4_KIND_FLOAT64; }

    // One column of ReadColumns.
    struct Column {
        size_t field;
        int kind;
        int mode = 0;
        Growing<int64_t> integers;
        Growing<uint8_t> nulls;
        Growing<double> reals;
        Objects texts;
        std::unique_ptr<TextCache> cache;
        // The texts of a date or time column, kept until it is settled.
        Growing<char> bytes;
        Growing<uint32_t> lengths;
    };

    // The columns of `indexes`, a text column with its mode (see
    // ReadColumns; none: 0).
    std::vector<std::unique_ptr<Column>> NewColumns(const std::vector<size_t>& indexes,
                                                    const std::vector<int>& modes) const {
        std::vector<std::unique_ptr<Column>> columns;
        for (size_t k = 0; k < indexes.size(); ++k) {
            auto c = std::make_unique<Column>();
            c->field = indexes[k];
            c->kind = fields_[indexes[k]].kind;
            if (!IsInteger(c->kind) && !IsReal(c->kind)) {
                c->mode = modes.empty() ? 0 : modes[k];
            }
            columns.push_back(std::move(c));
        }
        return columns;
    }

    // Appends `rows` values of a numeric column (a batch's or a table's) to
    // `c`; false for a text column, which is left to the caller.
    static bool AppendNumbers(Column& c, const de4_column& from, size_t rows) {
        if (IsInteger(c.kind)) {
            int64_t* out = c.integers.Extend(rows);
            if (from.integers != nullptr) {
                std::memcpy(out, from.integers, rows * sizeof(int64_t));
            } else {
                std::memset(out, 0, rows * sizeof(int64_t));
            }
            std::memcpy(c.nulls.Extend(rows), from.nulls, rows);
            return true;
        }
        if (IsReal(c.kind)) {
            double* out = c.reals.Extend(rows);
            // A batch's texts are found by their offsets; a table part's
            // lie end to end.
            const char* text = from.text;
            for (size_t i = 0; i < rows; ++i) {
                if (from.text_offsets != nullptr) {
                    text = from.text + from.text_offsets[i];
                }
                out[i] = from.nulls[i]
                             ? __builtin_nan("")
                             : RealOf(text, from.text_lengths[i],
                                      from.reals != nullptr ? from.reals[i] : __builtin_nan(""));
                text += from.text_lengths[i];
            }
            return true;
        }
        return false;
    }

    // A batch's texts of one plain text column, copied out of the library's
    // batch so that the next batch can be read while objects are made.
    struct TextStage {
        std::vector<char> bytes;
        std::vector<uint32_t> lengths;
        std::vector<uint8_t> nulls;
    };

    // Copies the batch: numbers into their columns, texts of date and time
    // columns into theirs, the other texts into `stage`. No Python here.
    static int CopyBatch(de4_document* doc, std::vector<std::unique_ptr<Column>>& columns,
                         std::vector<de4_column>& batch, Growing<int64_t>& positions, size_t rows,
                         std::vector<TextStage>& stage) {
        const int64_t* pos = nullptr;
        int status = de4_batch_positions(doc, &pos);
        if (status != DE4_OK) {
            return status;
        }
        std::memcpy(positions.Extend(rows), pos, rows * sizeof(int64_t));
        for (size_t k = 0; k < columns.size(); ++k) {
            Column& c = *columns[k];
            de4_column& b = batch[k];
            if ((status = de4_batch_column_get(doc, c.field, &b)) != DE4_OK) {
                return status;
            }
            if (AppendNumbers(c, b, rows)) {
                continue;
            }
            // The texts of a batch lie one after the other in its arena.
            const size_t first = b.text_offsets[0];
            const size_t span = b.text_offsets[rows - 1] + b.text_lengths[rows - 1] - first;
            const char* from = b.text + first;
            uint32_t* lengths;
            uint8_t* nulls;
            if (c.mode != 0) {
                lengths = c.lengths.Extend(rows);
                nulls = c.nulls.Extend(rows);
            } else {
                TextStage& t = stage[k];
                t.lengths.resize(rows);
                t.nulls.resize(rows);
                lengths = t.lengths.data();
                nulls = t.nulls.data();
            }
            std::memcpy(nulls, b.nulls, rows);
            // Only the texts themselves: whatever lies between them
            // (a zero byte each) is left behind.
            size_t total = 0;
            for (size_t i = 0; i < rows; ++i) {
                total += b.text_lengths[i];
            }
            char* out;
            if (c.mode != 0) {
                out = c.bytes.Extend(total);
            } else {
                stage[k].bytes.resize(total);
                out = stage[k].bytes.data();
            }
            if (total == 0) {
                std::memset(lengths, 0, rows * sizeof(uint32_t));
            } else if (total == span) {
                std::memcpy(out, from, span);
                std::memcpy(lengths, b.text_lengths, rows * sizeof(uint32_t));
            } else {
                for (size_t i = 0; i < rows; ++i) {
                    std::memcpy(out, b.text + b.text_offsets[i], b.text_lengths[i]);
                    out += b.text_lengths[i];
                    lengths[i] = b.text_lengths[i];
                }
            }
        }
        return DE4_OK;
    }

    // The str objects of a staged batch (GIL held).
    static void MakeTexts(std::vector<std::unique_ptr<Column>>& columns, std::vector<TextStage>& stage,
                          size_t rows, py::handle missing) {
        for (size_t k = 0; k < columns.size(); ++k) {
            Column& c = *columns[k];
            if (!c.cache) {
                continue;
            }
            const TextStage& t = stage[k];
            const char* at = t.bytes.data();
            for (size_t i = 0; i < rows; ++i) {
                if (t.nulls[i]) {
                    Py_INCREF(missing.ptr());
                    c.texts.Push(missing.ptr());
                } else {
                    c.texts.Push(c.cache->Get(at, t.lengths[i]));
                }
                at += t.lengths[i];
            }
        }
    }

    static bool Digits(const char* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            if (p[i] < '0' || p[i] > '9') {
                return false;
            }
        }
        return true;
    }
    static int Number(const char* p, size_t n) {
        int v = 0;
        for (size_t i = 0; i < n; ++i) {
            v = v * 10 + (p[i] - '0');
        }
        return v;
    }
    // Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
    static int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
        y -= m <= 2;
        const int64_t era = (y >= 0 ? y : y - 399) / 400;
        const unsigned yoe = static_cast<unsigned>(y - era * 400);
        const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + static_cast<int64_t>(doe) - 719468;
    }
    static constexpr int64_t kNaT = INT64_MIN;
    static constexpr int64_t kSecond = 1000000000;

    // What a value of a date or time column is: 1 an ISO date (`*ns` set),
    // 2 a date left as stored (MM/DD/YY, no valid date, or blank), 3 a
    // time of day (`*ns`), 4 a time left as stored, 0 anything else.
    static int Classify(const char* p, size_t n, int64_t* ns) {
        if (n == 10 && p[4] == '-' && p[7] == '-' && Digits(p, 4) && Digits(p + 5, 2) && Digits(p + 8, 2)) {
            const int m = Number(p + 5, 2), d = Number(p + 8, 2);
            if (m < 1 || m > 12 || d < 1 || d > 31) {
                return 2;
            }
            *ns = DaysFromCivil(Number(p, 4), m, d) * 86400 * kSecond;
            return 1;
        }
        if (n == 8 && p[2] == '/' && p[5] == '/') {
            return 2;
        }
        if (n == 8 && p[2] == ':' && p[5] == ':') {
            if (Digits(p, 2) && Digits(p + 3, 2) && Digits(p + 6, 2)) {
                const int h = Number(p, 2), m = Number(p + 3, 2), sec = Number(p + 6, 2);
                if (h < 24 && m < 60 && sec < 60) {
                    *ns = (h * 3600 + m * 60 + sec) * kSecond;
                    return 3;
                }
            }
            return 4;
        }
        return 0;
    }

    // A date or time column settled: its values as datetime64 or
    // timedelta64 when they all are of the kind asked for, else its texts.
    static py::object DatesOrTexts(Column& c, py::handle missing) {
        const size_t rows = c.nulls.size();
        const uint8_t* nulls = c.nulls.data();
        const uint32_t* lengths = c.lengths.data();
        const char* bytes = c.bytes.data();
        int kind = 0;  // 1 dates, 3 times
        {
            py::gil_scoped_release unlocked;
            bool dates = (c.mode & kDates) != 0, times = (c.mode & kTimes) != 0;
            const char* at = bytes;
            int64_t ns;
            for (size_t i = 0; i < rows && (dates || times); ++i) {
                if (!nulls[i]) {
                    const int what = Classify(at, lengths[i], &ns);
                    dates = dates && (what == 1 || what == 2);
                    times = times && (what == 3 || what == 4);
                }
                at += lengths[i];
            }
            if (c.mode & kForce) {
                kind = (c.mode & kDates) ? 1 : 3;
            } else if (dates) {
                kind = 1;
            } else if (times) {
                kind = 3;
            }
            if (kind != 0) {
                int64_t* out = c.integers.Extend(rows);
                at = bytes;
                for (size_t i = 0; i < rows; ++i) {
                    out[i] = !nulls[i] && Classify(at, lengths[i], &ns) == kind ? ns : kNaT;
                    at += lengths[i];
                }
            }
        }
        if (kind != 0) {
            return py::make_tuple(kind == 1 ? "datetime64[ns]" : "timedelta64[ns]", ToNumpy(c.integers));
        }
        TextCache cache;
        const char* at = bytes;
        for (size_t i = 0; i < rows; ++i) {
            if (nulls[i]) {
                Py_INCREF(missing.ptr());
                c.texts.Push(missing.ptr());
            } else {
                c.texts.Push(cache.Get(at, lengths[i]));
            }
            at += lengths[i];
        }
        return c.texts.ToNumpy();
    }

    py::object BatchValue(const de4_column& c, int kind, size_t i) {
        // The null flag comes first, so that a null is None for fields of all kinds and its text
        // is not looked at.
        if (c.nulls[i]) {
            return py::none();
        }
        const char* text = c.text + c.text_offsets[i];
        const size_t length = c.text_lengths[i];
        // An integer field whose batch has no integer array falls through to its text and comes
        // out as a str.
        if (IsInteger(kind) && c.integers != nullptr) {
            return py::int_(c.integers[i]);
        }
        if (IsReal(kind)) {
            return py::float_(RealOf(text, length, c.reals != nullptr ? c.reals[i] : __builtin_nan("")));
        }
        return Text(text, length);
    }

    static py::object Value(const de4_value& v) {
        switch (v.type) {
            case DE4_TYPE_NULL: return py::none();
            case DE4_TYPE_INTEGER: return py::int_(v.integer);
            case DE4_TYPE_REAL: return py::float_(RealOf(v.text, v.text_length, v.real));
            default: return Text(v.text, v.text_length);
        }
    }

    // Needs the GIL, because it raises a Python error.
    void Live() {
        if (doc_ == nullptr) {
            RaisePython("closed", "the document is closed", path_);
        }
    }

    // Must run before fields_ is indexed, which has no bounds check of its own: with 5 fields, 4
    // passes and 5 raises an IndexError.
    void CheckIndexes(const std::vector<size_t>& indexes) {
        for (size_t i : indexes) {
            if (i >= fields_.size()) {
                throw py::index_error("no field " + std::to_string(i));
            }
        }
    }

    de4_info Info() {
        Live();
        de4_info info;
        DE4_INIT_SIZE(info);
        Check(de4_info_get(doc_, &info));
        return info;
    }

    // The handle's mutex, taken without the GIL (see the top of the file).
    std::unique_lock<std::mutex> Lock() {
        // Deferred, so that the lock object outlives the inner block while the wait itself happens
        // inside it, without the GIL. The GIL is then taken back with the mutex held, which is why
        // no thread may wait for the mutex while it has the GIL.
        std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
        {
            py::gil_scoped_release unlocked;
            lock.lock();
        }
        // Checked again although callers have called Live already: Close may have run on another
        // thread while this one was waiting. The mutex is given back before the error is raised.
        if (doc_ == nullptr) {
            lock.unlock();
            Live();
        }
        return lock;
    }

private:
    std::string path_;
    de4_document* doc_ = nullptr;
    std::vector<de4_field> fields_;
    std::mutex mutex_;
};

// One database read whole by ReadTables: everything but the Python objects,
// made without the GIL.
struct TableRead {
    std::string path;
    de4_document* doc = nullptr;
    int status = DE4_OK;
    std::string message;
    int systemError = 0;
    std::vector<de4_field> fields;
    std::vector<std::unique_ptr<Reader::Column>> columns;
    Growing<int64_t> positions;
    TableRead() = default;
    TableRead(const TableRead&) = delete;
    TableRead& operator=(const TableRead&) = delete;
    ~TableRead() { de4_free(doc); }

    void Failed(int rc) {
        status = rc;
        message = doc != nullptr ? de4_errmsg(doc) : "";
        systemError = doc != nullptr ? de4_errno(doc) : 0;
        if (message.empty()) {
            message = de4_status_text(rc);
        }
    }

    // No Python here.
    void Run(const std::string& filter, const std::string& encoding, const std::string& dates,
             const std::string& pivot, bool keepGoing, int textModes) {
        if ((doc = de4_new()) == nullptr) {
            status = DE4_NOMEM;
            return;
        }
        const char* options[][2] = {{"filter", filter.c_str()},
                                    {"encoding", encoding.c_str()},
                                    {"date-format", dates.c_str()},
                                    {"century-pivot", pivot.c_str()},
                                    {"keep-going", keepGoing ? "1" : "0"}};
        int rc;
        for (const auto& o : options) {
            if ((rc = de4_set_option(doc, o[0], o[1])) != DE4_OK) {
                return Failed(rc);
            }
        }
        if ((rc = de4_open(doc, path.c_str())) != DE4_OK) {
            return Failed(rc);
        }
        size_t count = 0;
        if ((rc = de4_field_count(doc, &count)) != DE4_OK) {
            return Failed(rc);
        }
        fields = Sized<de4_field>(count);
        for (size_t i = 0; i < count; ++i) {
            if ((rc = de4_field_get(doc, i, &fields[i])) != DE4_OK) {
                return Failed(rc);
            }
            auto c = std::make_unique<Reader::Column>();
            c->field = i;
            c->kind = fields[i].kind;
            if (!Reader::IsInteger(c->kind) && !Reader::IsReal(c->kind)) {
                // Every text kept: the objects are made with the GIL.
                const bool dated = c->kind == DE4_KIND_TEXT && fields[i].display_width == 8 &&
                                   fields[i].value_length == 8;
                c->mode = Reader::kStaged | (dated ? textModes : 0);
            }
            columns.push_back(std::move(c));
        }
        std::vector<de4_column> batch = Sized<de4_column>(count);
        std::vector<Reader::TextStage> stage(count);
        for (;;) {
            size_t rows = 0;
            rc = de4_batch_next(doc, 65536, &rows);
            if (rc != DE4_ROW && rc != DE4_DONE) {
                return Failed(rc);
            }
            if (rows > 0) {
                const int copied = Reader::CopyBatch(doc, columns, batch, positions, rows, stage);
                if (copied != DE4_OK) {
                    return Failed(copied);
                }
            }
            if (rc == DE4_DONE) {
                return;
            }
        }
    }
};

// read_many's reads: each database opened, read whole and closed on
// `jobs` threads without the GIL, then its Python objects made with it.
// One result per path, in order: (fields, (positions, arrays, True), report)
// or the de4.Error of its failure.
py::list ReadTables(const std::vector<std::string>& paths, const std::string& filter,
                    const std::string& encoding, const std::string& dates, int centuryPivot,
                    bool keepGoing, size_t jobs, int textModes, py::object missing) {
    std::vector<std::unique_ptr<TableRead>> tables;
    for (const std::string& p : paths) {
        tables.push_back(std::make_unique<TableRead>());
        tables.back()->path = p;
    }
    const std::string pivot = std::to_string(centuryPivot);
    {
        py::gil_scoped_release unlocked;
        std::atomic<size_t> next{0};
        auto work = [&] {
            for (size_t i; (i = next.fetch_add(1)) < tables.size();) {
                try {
                    tables[i]->Run(filter, encoding, dates, pivot, keepGoing, textModes);
                } catch (const std::bad_alloc&) {
                    tables[i]->status = DE4_NOMEM;
                }
            }
        };
        std::vector<std::thread> threads;
        const size_t n = std::max<size_t>(1, std::min(jobs, tables.size()));
        for (size_t t = 1; t < n; ++t) {
            threads.emplace_back(work);
        }
        work();
        for (std::thread& t : threads) {
            t.join();
        }
    }
    py::list out;
    for (auto& t : tables) {
        if (t->status == DE4_NOMEM) {
            throw std::bad_alloc();
        }
        if (t->status != DE4_OK) {
            out.append(g_errorFactory(CauseOf(t->status), t->message, t->path, t->systemError));
            continue;
        }
        py::list arrays;
        for (auto& c : t->columns) {
            if (Reader::IsInteger(c->kind)) {
                py::array nulls = ToNumpy(c->nulls);
                arrays.append(py::make_tuple(ToNumpy(c->integers), nulls.attr("view")("bool")));
            } else if (Reader::IsReal(c->kind)) {
                arrays.append(ToNumpy(c->reals));
            } else {
                arrays.append(Reader::DatesOrTexts(*c, missing));
            }
        }
        de4_scan_end end;
        DE4_INIT_SIZE(end);
        const std::string path = t->path;
        auto check = [&](int rc) {
            if (rc != DE4_OK) {
                RaisePython(CauseOf(rc), de4_errmsg(t->doc), path);
            }
        };
        check(de4_scan_end_get(t->doc, &end));
        py::dict report = Reader::ReportOf(t->doc, end, check);
        out.append(py::make_tuple(Reader::FieldList(t->fields),
                                  py::make_tuple(ToNumpy(t->positions), arrays, true), report));
        de4_free(t->doc);
        t->doc = nullptr;
        t->columns.clear();
    }
    return out;
}

// The output of an export into a Python file object.
struct CallbackTarget {
    py::object write;
    py::object decoder;  // text streams: an incremental UTF-8 decoder
    std::optional<py::error_already_set> error;  // of the write that failed
};

// Called by libde4 in the middle of an export that runs without the GIL, so the GIL is taken for
// each piece and given up again on return.
int WriteToPython(void* user, const void* bytes, size_t length) {
    auto* target = static_cast<CallbackTarget*>(user);
    py::gil_scoped_acquire locked;
    try {
        py::bytes piece(static_cast<const char*>(bytes), length);
        // The decoder keeps state between pieces. If the two bytes of an é, C3 A9, fall into
        // different pieces, the first is held back until the second arrives.
        if (target->decoder) {
            target->write(target->decoder.attr("decode")(piece));
        } else {
            target->write(piece);
        }
        return 0;
    } catch (py::error_already_set& e) {
        // The Python exception is not thrown through the C library. It is stored, the return value
        // 1 reports the failure, and Export raises the exception once the library has returned.
        target->error.emplace(std::move(e));
        return 1;
    }
}

// The document at `path` in `format` into `output` (a path, or an object
// with a write method), with the library's options.
py::tuple Export(const std::string& path, py::object output, const std::string& format,
                 const OptionPairs& options) {
    Reader reader(path, options);
    de4_document* doc = reader.doc();
    int rc;
    std::string errorPath = path;
    if (py::isinstance<py::str>(output)) {
        const std::string file = output.cast<std::string>();
        {
            py::gil_scoped_release unlocked;
            rc = de4_export_file(doc, format.c_str(), file.c_str());
        }
        if (rc == DE4_OUTPUT) {
            errorPath = file;
        }
    } else {
        CallbackTarget target;
        target.write = output.attr("write");
        if (py::isinstance(output, py::module_::import("io").attr("TextIOBase"))) {
            target.decoder = py::module_::import("codecs").attr("getincrementaldecoder")("utf-8")();
        }
        {
            py::gil_scoped_release unlocked;
            rc = de4_export_callback(doc, format.c_str(), WriteToPython, &target);
        }
        if (target.error) {
            throw std::move(*target.error);
        }
        if (rc == DE4_OK && target.decoder) {
            target.write(target.decoder.attr("decode")(py::bytes(""), true));
        }
    }
    if (rc != DE4_OK) {
        RaiseStatus(doc, rc, errorPath);
    }
    py::dict report = reader.Report();
    return py::make_tuple(report, report["records"]);
}

}  // namespace

PYBIND11_MODULE(_de4, m) {
    m.doc() = "libde4's C API for the de4 package (use de4, not this module)";
    m.attr("library_version") = de4_version();

    m.def("set_error_factory", [](py::object factory) {
        factory.inc_ref();  // held for the life of the process
        g_errorFactory = factory;
    });

    py::class_<Reader>(m, "Reader")
        .def(py::init<const std::string&, const OptionPairs&>(), py::arg("path"),
             py::arg("options"))
        .def("close", &Reader::Close)
        .def_property_readonly("closed", &Reader::closed)
        .def("fields", &Reader::Fields)
        .def("choose_columns", &Reader::ChooseColumns, py::arg("names"))
        .def("format", &Reader::Format)
        .def("data_file", &Reader::DataFile)
        .def("read_columns", &Reader::ReadColumns, py::arg("indexes"), py::arg("missing"),
             py::arg("batch_rows") = 65536, py::arg("limit") = 0,
             py::arg("modes") = std::vector<int>())
        .def("read_table", &Reader::ReadTable, py::arg("indexes"), py::arg("missing"),
             py::arg("threads") = 0, py::arg("modes") = std::vector<int>())
        .def("skip", &Reader::Skip, py::arg("count"))
        .def("read_rows", &Reader::ReadRows, py::arg("indexes"), py::arg("with_position"), py::arg("max"))
        .def("read_record", &Reader::ReadRecord, py::arg("position"), py::arg("indexes"))
        .def("end", &Reader::End)
        .def("report", &Reader::Report);

    m.def("export", &Export, py::arg("path"), py::arg("output"), py::arg("format"),
          py::arg("options"));
    m.def("read_tables", &ReadTables);
    // Raises the library's error for the first option it refuses.
    m.def("check_options", [](const OptionPairs& options) {
        std::unique_ptr<de4_document, decltype(&de4_free)> doc(de4_new(), &de4_free);
        if (doc == nullptr) {
            throw std::bad_alloc();
        }
        if (const int rc = SetOptions(doc.get(), options); rc != DE4_OK) {
            RaisePython(CauseOf(rc), de4_errmsg(doc.get()), "");
        }
    });
    m.def("format_streams", [](const std::string& format) { return de4_format_streams(format.c_str()); });
    m.def("formats", [] {
        py::list out;
        for (size_t i = 0; const char* name = de4_format_name(i); ++i) {
            out.append(name);
        }
        return out;
    });
}
