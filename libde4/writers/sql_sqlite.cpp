#include "writers/sql_sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "error.h"
#include "system/files.h"
#include "text/text_util.h"

namespace libde4 {
namespace {

// Another program writing the database gets this long to finish.
constexpr int kBusyTimeoutMs = 5000;
// The page cache of a bulk load: a transaction's new pages up to this
// stay in memory until the commit.
constexpr size_t kLoadCacheKb = 16384;

// A new database goes through the layer below too on Windows, where the
// stop handler closes its files (CloseOnStop) before removing them.
#ifdef _WIN32
constexpr bool kHoldNewDatabases = true;
#else
constexpr bool kHoldNewDatabases = false;
#endif

// The schema the parts of a table are copied through.
constexpr const char* kPartSchema = "de4_part";

// A row of the schema table as stored: its name twice (name, tbl_name),
// its SQL, the type, root page and the record's and cell's headers.
size_t SchemaRowBytes(size_t name, int64_t sql) {
    return 2 * name + static_cast<size_t>(std::max<int64_t>(sql, 0)) + 32;
}

// "INSERT INTO name VALUES (?, ...)"
std::string InsertStatement(const SqlTableSpec& table) {
    std::string insert = "INSERT INTO ";
    AppendSqlIdentifier(insert, table.name);
    insert += " VALUES (";
    for (size_t i = 0; i < table.columns.size(); ++i) {
        insert += i == 0 ? "?" : ", ?";
    }
    insert += ')';
    return insert;
}

// Binds `value` as parameter `i` (from 1); a text stays the caller's
// until the statement has run.
void BindValue(sqlite3_stmt* stmt, int i, const SqlValue& value) {
    switch (value.type) {
        case CellType::kNull: sqlite3_bind_null(stmt, i); return;
        case CellType::kInteger: sqlite3_bind_int64(stmt, i, value.integer); return;
        case CellType::kReal:
            // SQLite has no NaN: it would store NULL anyway.
            if (std::isnan(value.real)) {
                sqlite3_bind_null(stmt, i);
            } else {
                sqlite3_bind_double(stmt, i, value.real);
            }
            return;
        case CellType::kText:
            // A null pointer would bind NULL, not the empty text.
            sqlite3_bind_text64(stmt, i, value.text.empty() ? "" : value.text.data(),
                                value.text.size(), SQLITE_STATIC, SQLITE_UTF8);
            return;
    }
}

enum : char { kNullTag = 0, kIntegerTag = 1, kRealTag = 2, kTextTag = 3 };

// Decodes one value at `p`; answers the position after it.
const char* DecodeSqlValue(const char* p, SqlValue& v) {
    v = SqlValue{};
    switch (*p++) {
        case kIntegerTag:
            v.type = CellType::kInteger;
            std::memcpy(&v.integer, p, 8);
            return p + 8;
        case kRealTag:
            v.type = CellType::kReal;
            std::memcpy(&v.real, p, 8);
            return p + 8;
        case kTextTag: {
            uint32_t n;
            std::memcpy(&n, p, 4);
            v.type = CellType::kText;
            v.text = std::string_view(p + 4, n);
            return p + 4 + n;
        }
        default: return p;
    }
}

// Rows per INSERT where a load has that many: enough that SQLite's work
// per statement run hardly counts, few enough that the statement's
// parameters stay within SQLite's limit for wide tables too.
constexpr size_t kRowsPerInsert = 32;
// A table's rows that go in one by one before the statement of many rows
// is prepared (which takes longer than some small tables take whole).
constexpr uint64_t kRowsBeforeMany = 256;

// The files of a database that is kept (not one this open created) go
// through a thin layer over SQLite's own VFS that holds back every write to
// the database file once a stop signal is being handled (HoldIfStopping).
// SQLite makes its rollback journal hot (its first byte no longer zero)
// before it writes the first page of the database under it; with writes
// held back, a journal the signal handler finds not hot belongs to a
// database that nothing of the load has reached, and is removed.
struct HeldFile {
    sqlite3_file base;  // base.pMethods: &methods, or null when not open
    sqlite3_io_methods methods;
    sqlite3_file* real;  // SQLite's own file, in the room after this one
    bool database;       // the main database file
    int closeOnStop;     // its handle's registration (CloseOnStop), or -1
};

sqlite3_vfs* RealVfs(sqlite3_vfs* held) { return static_cast<sqlite3_vfs*>(held->pAppData); }
sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<HeldFile*>(f)->real; }

int HeldClose(sqlite3_file* f) {
    ForgetCloseOnStop(reinterpret_cast<HeldFile*>(f)->closeOnStop);
    sqlite3_file* real = Real(f);
    const int rc = real->pMethods->xClose(real);
    f->pMethods = nullptr;
    return rc;
}
int HeldRead(sqlite3_file* f, void* to, int n, sqlite3_int64 at) {
    return Real(f)->pMethods->xRead(Real(f), to, n, at);
}
int HeldWrite(sqlite3_file* f, const void* from, int n, sqlite3_int64 at) {
    if (reinterpret_cast<HeldFile*>(f)->database) {
        HoldIfStopping();
    }
    return Real(f)->pMethods->xWrite(Real(f), from, n, at);
}
int HeldTruncate(sqlite3_file* f, sqlite3_int64 size) {
    if (reinterpret_cast<HeldFile*>(f)->database) {
        HoldIfStopping();
    }
    return Real(f)->pMethods->xTruncate(Real(f), size);
}
int HeldSync(sqlite3_file* f, int flags) { return Real(f)->pMethods->xSync(Real(f), flags); }
int HeldFileSize(sqlite3_file* f, sqlite3_int64* size) {
    return Real(f)->pMethods->xFileSize(Real(f), size);
}
int HeldLock(sqlite3_file* f, int lock) { return Real(f)->pMethods->xLock(Real(f), lock); }
int HeldUnlock(sqlite3_file* f, int lock) { return Real(f)->pMethods->xUnlock(Real(f), lock); }
int HeldCheckReservedLock(sqlite3_file* f, int* out) {
    return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}
int HeldFileControl(sqlite3_file* f, int op, void* arg) {
    return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int HeldSectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int HeldDeviceCharacteristics(sqlite3_file* f) {
    return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}
int HeldShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return Real(f)->pMethods->xShmMap(Real(f), region, size, extend, out);
}
int HeldShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}
void HeldShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int HeldShmUnmap(sqlite3_file* f, int remove) {
    return Real(f)->pMethods->xShmUnmap(Real(f), remove);
}
// No memory-mapped pages: a write through a map would pass by HeldWrite.
int HeldFetch(sqlite3_file*, sqlite3_int64, int, void** out) {
    *out = nullptr;
    return SQLITE_OK;
}
int HeldUnfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

int HeldOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* outFlags) {
    HeldFile* held = reinterpret_cast<HeldFile*>(f);
    held->base.pMethods = nullptr;
    held->real = reinterpret_cast<sqlite3_file*>(held + 1);
    held->database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    held->closeOnStop = -1;
    sqlite3_vfs* real = RealVfs(vfs);
    const int rc = real->xOpen(real, name, held->real, flags, outFlags);
    const sqlite3_io_methods* m = held->real->pMethods;
    if (m == nullptr) {
        return rc;
    }
#ifdef _WIN32
    // Windows: SQLite's files cannot be removed while open; the stop
    // handler closes them first.
    void* handle = nullptr;
    if (rc == SQLITE_OK &&
        m->xFileControl(held->real, SQLITE_FCNTL_WIN32_GET_HANDLE, &handle) == SQLITE_OK) {
        held->closeOnStop = CloseOnStop(handle);
    }
#endif
    held->methods = sqlite3_io_methods{std::min(m->iVersion, 3),
                                       HeldClose,
                                       HeldRead,
                                       HeldWrite,
                                       HeldTruncate,
                                       HeldSync,
                                       HeldFileSize,
                                       HeldLock,
                                       HeldUnlock,
                                       HeldCheckReservedLock,
                                       HeldFileControl,
                                       HeldSectorSize,
                                       HeldDeviceCharacteristics,
                                       HeldShmMap,
                                       HeldShmLock,
                                       HeldShmBarrier,
                                       HeldShmUnmap,
                                       HeldFetch,
                                       HeldUnfetch};
    held->base.pMethods = &held->methods;
    return rc;
}

// The layer's VFS, registered once (not as the default) by the first
// database that is kept; null when SQLite has no VFS to put it over.
const char* HeldVfsName() {
    static const char* const name = []() -> const char* {
        sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
        if (real == nullptr) {
            return nullptr;
        }
        static sqlite3_vfs held;
        held = *real;
        held.szOsFile = static_cast<int>(sizeof(HeldFile)) + real->szOsFile;
        held.zName = "de4-held";
        held.pAppData = real;
        held.pNext = nullptr;
        held.xOpen = HeldOpen;
        held.xDelete = [](sqlite3_vfs* v, const char* n, int sync) {
            return RealVfs(v)->xDelete(RealVfs(v), n, sync);
        };
        held.xAccess = [](sqlite3_vfs* v, const char* n, int flags, int* out) {
            return RealVfs(v)->xAccess(RealVfs(v), n, flags, out);
        };
        held.xFullPathname = [](sqlite3_vfs* v, const char* n, int size, char* out) {
            return RealVfs(v)->xFullPathname(RealVfs(v), n, size, out);
        };
        held.xDlOpen = [](sqlite3_vfs* v, const char* n) { return RealVfs(v)->xDlOpen(RealVfs(v), n); };
        held.xDlError = [](sqlite3_vfs* v, int n, char* out) {
            RealVfs(v)->xDlError(RealVfs(v), n, out);
        };
        held.xDlSym = [](sqlite3_vfs* v, void* h, const char* n) {
            return RealVfs(v)->xDlSym(RealVfs(v), h, n);
        };
        held.xDlClose = [](sqlite3_vfs* v, void* h) { RealVfs(v)->xDlClose(RealVfs(v), h); };
        held.xRandomness = [](sqlite3_vfs* v, int n, char* out) {
            return RealVfs(v)->xRandomness(RealVfs(v), n, out);
        };
        held.xSleep = [](sqlite3_vfs* v, int us) { return RealVfs(v)->xSleep(RealVfs(v), us); };
        held.xCurrentTime = [](sqlite3_vfs* v, double* out) {
            return RealVfs(v)->xCurrentTime(RealVfs(v), out);
        };
        held.xGetLastError = [](sqlite3_vfs* v, int n, char* out) {
            return RealVfs(v)->xGetLastError(RealVfs(v), n, out);
        };
        if (held.iVersion >= 2 && real->xCurrentTimeInt64 != nullptr) {
            held.xCurrentTimeInt64 = [](sqlite3_vfs* v, sqlite3_int64* out) {
                return RealVfs(v)->xCurrentTimeInt64(RealVfs(v), out);
            };
        }
        // The system calls are the real VFS's to swap (tests do): not
        // through this layer.
        held.iVersion = std::min(held.iVersion, 2);
        return sqlite3_vfs_register(&held, 0) == SQLITE_OK ? held.zName : nullptr;
    }();
    return name;
}

}  // namespace

void EncodeSqlValue(std::string& out, const SqlValue& v) {
    char word[8];
    switch (v.type) {
        case CellType::kNull: out += kNullTag; return;
        case CellType::kInteger:
            out += kIntegerTag;
            std::memcpy(word, &v.integer, 8);
            out.append(word, 8);
            return;
        case CellType::kReal:
            // SQLite has no NaN: it would store NULL anyway.
            if (std::isnan(v.real)) {
                out += kNullTag;
                return;
            }
            out += kRealTag;
            std::memcpy(word, &v.real, 8);
            out.append(word, 8);
            return;
        case CellType::kText: {
            out += kTextTag;
            const auto n = static_cast<uint32_t>(v.text.size());
            std::memcpy(word, &n, 4);
            out.append(word, 4);
            out.append(v.text);
            return;
        }
    }
}

SqliteRows::~SqliteRows() { Finalize(); }

void SqliteRows::Finalize() {
    sqlite3_finalize(one_);
    sqlite3_finalize(many_);
    one_ = nullptr;
    many_ = nullptr;
}

bool SqliteRows::Prepare(sqlite3* db, const SqlTableSpec& table, uint64_t manyAfter) {
    Finalize();
    db_ = db;
    columns_ = table.columns.size();
    insert_ = InsertStatement(table);
    const auto limit =
        static_cast<size_t>(std::max(sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1), 1));
    const size_t columns = std::max<size_t>(columns_, 1);
    manyRows_ = std::max<size_t>(1, std::min(kRowsPerInsert, limit / columns));
    values_.assign(manyRows_ * columns_, SqlValue{});
    before_ = manyAfter;
    return sqlite3_prepare_v2(db, insert_.c_str(), -1, &one_, nullptr) == SQLITE_OK &&
           (before_ > 0 || PrepareMany());
}

bool SqliteRows::PrepareMany() {
    if (manyRows_ <= 1) {
        return true;
    }
    std::string insert = insert_;
    const std::string row = insert.substr(insert.rfind(" ("));
    for (size_t i = 1; i < manyRows_; ++i) {
        insert += ',';
        insert += row;
    }
    return sqlite3_prepare_v2(db_, insert.c_str(), -1, &many_, nullptr) == SQLITE_OK;
}

uint64_t SqliteRows::Insert(const char* begin, const char* end, bool& error) {
    error = false;
    if (columns_ == 0) {
        return 0;
    }
    uint64_t inserted = 0;
    const char* p = begin;
    while (p < end) {
        if (before_ > 0 && --before_ == 0 && !PrepareMany()) {
            error = true;
            return inserted;
        }
        // The next run's values, decoded once: a whole run goes through
        // the statement of many rows, a shorter one at the end row by row.
        const size_t most = many_ != nullptr ? manyRows_ : 1;
        size_t rows = 0;
        for (SqlValue* v = values_.data(); rows < most && p < end; ++rows) {
            for (size_t c = 0; c < columns_; ++c) {
                p = DecodeSqlValue(p, *v++);
            }
        }
        const bool whole = many_ != nullptr && rows == manyRows_;
        for (size_t r = 0; r < rows; r += whole ? rows : 1) {
            sqlite3_stmt* stmt = whole ? many_ : one_;
            const size_t count = (whole ? rows : 1) * columns_;
            const SqlValue* v = values_.data() + r * columns_;
            for (size_t i = 0; i < count; ++i) {
                BindValue(stmt, static_cast<int>(i + 1), v[i]);
            }
            const int rc = sqlite3_step(stmt);
            sqlite3_reset(stmt);
            if (rc != SQLITE_DONE) {
                error = true;
                return inserted;
            }
            inserted += whole ? rows : 1;
        }
    }
    return inserted;
}

std::optional<std::string> SqliteExecError(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) {
        return std::nullopt;
    }
    std::string why = error != nullptr ? error : sqlite3_errmsg(db);
    sqlite3_free(error);
    return why;
}

void SqliteExec(sqlite3* db, const std::string& sql, const char* what) {
    if (std::optional<std::string> why = SqliteExecError(db, sql)) {
        throw OutputError(what + (": " + *why));
    }
}

std::optional<std::string> SqliteTableNames::Find(const std::string& name) const {
    const auto at = names_.find(FoldAsciiCase(name));
    if (at == names_.end()) {
        return std::nullopt;
    }
    return at->second;
}

void SqliteTableNames::Clear() {
    names_.clear();
    version_ = -1;
    schemaBytes_ = 0;
}

void SqliteTableNames::AddRow(const std::string& name, bool table, int64_t sqlBytes) {
    // Every row counts for the schema's size, tables or not.
    schemaBytes_ += SchemaRowBytes(name.size(), sqlBytes);
    if (table) {
        names_.emplace(FoldAsciiCase(name), name);
    }
}

SqliteTableNames::Saved SqliteTableNames::Save(const std::string& name) const {
    Saved saved;
    saved.folded = FoldAsciiCase(name);
    if (const auto at = names_.find(saved.folded); at != names_.end()) {
        saved.name = at->second;
    }
    saved.version = version_;
    return saved;
}

void SqliteTableNames::Dropped(const std::string& name) { names_.erase(FoldAsciiCase(name)); }

void SqliteTableNames::Created(const std::string& name, size_t createBytes, int64_t version) {
    names_[FoldAsciiCase(name)] = name;
    schemaBytes_ += SchemaRowBytes(name.size(), static_cast<int64_t>(createBytes));
    version_ = version;
}

void SqliteTableNames::Restore(const Saved& saved) {
    if (saved.name) {
        names_[saved.folded] = *saved.name;
    } else {
        names_.erase(saved.folded);
    }
    version_ = saved.version;
}

SqliteDatabase::SqliteDatabase(std::string path, Tables tables) : path_(std::move(path)) {
    sys::FileStatus st;
    if (!sys::Status(path_, &st)) {
        created_ = errno == ENOENT;
    } else if (st.type == sys::FileType::kDirectory) {
        throw OutputError("cannot write the database: " + sys::ErrorText(EISDIR));
    }
    if (created_) {
        removeFile_.Arm(path_);
        removeJournal_.Arm(path_ + "-journal");
    }
    // One thread at a time uses the connection: SQLite need not lock it
    // for every call. A database that is kept has its writes held back
    // while a stop signal is handled (HeldVfsName).
    const int rc = sqlite3_open_v2(path_.c_str(), &db_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   created_ && !kHoldNewDatabases ? nullptr : HeldVfsName());
    if (rc != SQLITE_OK) {
        // The operating system's reason says more than SQLite's "unable to
        // open database file".
        int system = db_ != nullptr ? sqlite3_system_errno(db_) : 0;
        std::string systemWhy = system != 0 ? sys::SystemErrorText(system) : std::string();
        if (created_) {
            // SQLite's last system error may be of another call than the
            // file's creation (a lookup that found nothing): ask for it.
            const int fd = sys::CreateNew(path_, 0600);
            if (fd >= 0) {
                sys::Close(fd);
                sys::RemoveFile(path_);
            } else if (errno != EEXIST) {
                systemWhy = sys::ErrorText(errno);
            }
        }
        const std::string why = !systemWhy.empty() ? systemWhy
                                : db_ != nullptr   ? sqlite3_errmsg(db_)
                                                   : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        if (created_) {
            sys::RemoveFile(path_);
        }
        throw OutputError((created_ ? "cannot create the database: " : "cannot open the database: ") +
                          why);
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db_, 1);
    // The open itself reads nothing: make sure the file is a database now,
    // before any document is converted for it.
    if (const std::optional<std::string> why =
            SqliteExecError(db_, "SELECT count(*) FROM sqlite_master")) {
        sqlite3_close(db_);
        db_ = nullptr;
        if (created_) {
            sys::RemoveFile(path_);
        }
        throw OutputError("cannot use the file as a SQLite database: " + *why);
    }
    if (created_ && tables == kOneTable) {
        // A bulk load into a file of our own, which is removed again when
        // the load fails or is stopped: large pages and a large cache. The
        // journal and the syncs stay as they are, so that a failed table
        // rolls back and a finished file is on the disk as in any database.
        // An existing database keeps its settings. Every table takes a page
        // at least: for many (small) tables, the pages stay small, or a
        // folder of 1,000 small databases would give a file five times
        // the size; their cache follows the schema (FitCache).
        const std::string pragmas =
            "PRAGMA page_size = 65536; PRAGMA cache_size = -" + std::to_string(kLoadCacheKb);
        sqlite3_exec(db_, pragmas.c_str(), nullptr, nullptr, nullptr);
    }
}

SqliteDatabase::~SqliteDatabase() {
    sqlite3_close_v2(db_);
    watchJournal_.Release();
    if (created_ && !committed_) {
        sys::RemoveFile(path_);
        sys::RemoveFile(path_ + "-journal");
    }
}

void SqliteDatabase::Begin() {
    // IMMEDIATE: the write lock now, so that nobody creates a table
    // between the check for its name and the CREATE.
    SqliteExec(db_, "BEGIN IMMEDIATE");
    // The write lock is this connection's: a journal from now on is this
    // transaction's, and a stop signal removes it unless SQLite needs it.
    if (!created_) {
        watchJournal_.ArmJournal(path_ + "-journal");
    }
}

void SqliteDatabase::Ended() { watchJournal_.Release(); }

void SqliteDatabase::Commit() {
    if (const std::optional<std::string> why = SqliteExecError(db_, "COMMIT")) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        Ended();
        tables_.Forget();
        throw OutputError("cannot write the database: " + *why);
    }
    Ended();
}

bool SqliteDatabase::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

int64_t SqliteDatabase::SchemaVersion() {
    sqlite3_stmt* stmt = nullptr;
    int64_t version = -1;
    if (sqlite3_prepare_v2(db_, "PRAGMA schema_version", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
        version = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
    if (version < 0) {
        throw OutputError(std::string("cannot read the database: ") + sqlite3_errmsg(db_));
    }
    return version;
}

std::optional<std::string> SqliteDatabase::FindTable(const std::string& name) {
    // Another connection may have changed the schema since: its version
    // says so.
    const int64_t version = SchemaVersion();
    if (!tables_.Of(version)) {
        tables_.Clear();
        sqlite3_stmt* list = nullptr;
        // Every row counts for the schema's size, tables or not.
        if (sqlite3_prepare_v2(db_, "SELECT type = 'table', name, length(sql) FROM sqlite_master",
                               -1, &list, nullptr) != SQLITE_OK) {
            throw OutputError(std::string("cannot read the database: ") + sqlite3_errmsg(db_));
        }
        int rc;
        while ((rc = sqlite3_step(list)) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(list, 1));
            tables_.AddRow(text != nullptr ? text : "", sqlite3_column_int(list, 0) != 0,
                           sqlite3_column_int64(list, 2));
        }
        sqlite3_finalize(list);
        if (rc != SQLITE_DONE) {
            tables_.Clear();
            throw OutputError(std::string("cannot read the database: ") + sqlite3_errmsg(db_));
        }
        tables_.Read(version);
    }
    return tables_.Find(name);
}

void SqliteDatabase::FitCache() {
    // A quarter more than the rows' bytes: the pages' free room and the
    // tree's inner pages. 2 MB (SQLite's default) beside them for pages
    // read again, and no more than a bulk load's cache: past some 45,000
    // tables SQLite's walk over its tables costs far more than reading
    // schema pages again. A transaction's new pages may grow past that as
    // far as a bulk load's cache before they are written out ahead of the
    // commit (the spill), but the memory is taken only when a transaction
    // needs it, not kept for pages read once.
    const size_t schema = tables_.schemaBytes() + tables_.schemaBytes() / 4;
    const int kb = static_cast<int>(std::min(schema / 1024 + 2048, kLoadCacheKb));
    if (kb == cacheKb_) {
        return;
    }
    if (pageBytes_ == 0) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, "PRAGMA page_size", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            pageBytes_ = static_cast<size_t>(std::max<int64_t>(sqlite3_column_int64(stmt, 0), 512));
        }
        sqlite3_finalize(stmt);
        if (pageBytes_ == 0) {
            return;
        }
    }
    const std::string pragma = "PRAGMA cache_size = -" + std::to_string(kb) +
                               "; PRAGMA cache_spill = " +
                               std::to_string((schema + kLoadCacheKb * 1024) / pageBytes_ + 1);
    if (sqlite3_exec(db_, pragma.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) {
        cacheKb_ = kb;
    }
}

void SqliteDatabase::AttachParts() {
    if (parts_) {
        return;
    }
    SqliteExec(db_, std::string("ATTACH ':memory:' AS ") + kPartSchema);
    parts_ = true;
}

SqliteTableLoad::SqliteTableLoad(SqliteDatabase& db, const SqlTableSpec& table, bool replace,
                                 Scope scope)
    : db_(db), scope_(scope) {
    if (scope_ == kOwnTransaction) {
        db_.Begin();
    } else {
        Exec("SAVEPOINT de4_table");
    }
    open_ = true;
    // A load that fails here is not made, so no destructor rolls it back.
    try {
        Create(table, replace);
    } catch (...) {
        RollBack();
        throw;
    }
}

void SqliteTableLoad::Create(const SqlTableSpec& table, bool replace) {
    existing_ = db_.FindTable(table.name);
    if (existing_ && !replace) {
        std::string name;
        AppendSqlIdentifier(name, *existing_);
        throw OutputError("table " + name + " exists already (the option \"replace\" replaces it)");
    }
    SqliteTableNames& names = db_.tableNames();
    before_ = names.Save(table.name);
    if (existing_) {
        std::string drop = "DROP TABLE ";
        AppendSqlIdentifier(drop, *existing_);
        Exec(drop.c_str());
        names.Dropped(*existing_);
    }
    const std::string create = SqlCreateTable(table, SqlDialect::kSqlite);
    Exec(create.c_str());
    names.Created(table.name, create.size(), db_.SchemaVersion());

    if (!insert_.Prepare(db_.handle(), table, kRowsBeforeMany)) {
        Fail("cannot create the table");
    }
    transfer_ = "INSERT INTO main.";
    AppendSqlIdentifier(transfer_, table.name);
    transfer_ += std::string(" SELECT * FROM ") + kPartSchema + '.';
    AppendSqlIdentifier(transfer_, table.name);
}

SqliteTableLoad::~SqliteTableLoad() { RollBack(); }

void SqliteTableLoad::RollBack() {
    insert_.Finalize();
    if (!open_) {
        return;
    }
    open_ = false;
    // A savepoint rolled back leaves the transaction open; SQLite may have
    // ended the whole transaction on an error already, and then there is
    // nothing to roll back.
    const int rc =
        scope_ == kOwnTransaction
            ? sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr)
            : sqlite3_exec(db_.handle(), "ROLLBACK TO de4_table; RELEASE de4_table", nullptr,
                           nullptr, nullptr);
    if (scope_ == kOwnTransaction) {
        db_.Ended();
    }
    if (!before_) {
        return;
    }
    if (rc != SQLITE_OK) {
        db_.tableNames().Forget();  // read the names again
        return;
    }
    db_.tableNames().Restore(*before_);
}

void SqliteTableLoad::Exec(const char* sql) { SqliteExec(db_.handle(), sql); }

void SqliteTableLoad::Fail(const std::string& what) {
    throw OutputError(what + ": " + sqlite3_errmsg(db_.handle()));
}

void SqliteTableLoad::Bind(int column, const SqlValue& value) {
    BindValue(insert_.one(), column + 1, value);
}

void SqliteTableLoad::Insert() {
    const int rc = sqlite3_step(insert_.one());
    if (rc != SQLITE_DONE) {
        const std::string why = sqlite3_errmsg(db_.handle());
        sqlite3_reset(insert_.one());
        throw OutputError("cannot insert a record: " + why);
    }
    sqlite3_reset(insert_.one());
    ++rows_;
}

void SqliteTableLoad::InsertEncoded(const char* begin, const char* end) {
    bool error = false;
    rows_ += insert_.Insert(begin, end, error);
    if (error) {
        throw OutputError(std::string("cannot insert a record: ") + sqlite3_errmsg(db_.handle()));
    }
}

void SqliteTableLoad::Transfer(std::string_view image) {
    if (!db_.partsAttached()) {
        throw OutputError("cannot insert records: no schema to copy them through");
    }
    sqlite3* db = db_.handle();
    // SQLite reads the image where it lies, and only for this copy: the
    // schema is left empty again before the image goes.
    auto* data = reinterpret_cast<unsigned char*>(const_cast<char*>(image.data()));
    const auto size = static_cast<sqlite3_int64>(image.size());
    if (sqlite3_deserialize(db, kPartSchema, data, size, size, SQLITE_DESERIALIZE_READONLY) !=
        SQLITE_OK) {
        Fail("cannot insert records");
    }
    sqlite3_stmt* copy = nullptr;
    int rc = sqlite3_prepare_v2(db, transfer_.c_str(), -1, &copy, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(copy);
    }
    const std::string why = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db);
    sqlite3_finalize(copy);
    const int64_t copied = sqlite3_changes64(db);
    if (sqlite3_deserialize(db, kPartSchema, nullptr, 0, 0, 0) != SQLITE_OK) {
        // The load goes no further (it is rolled back), and nothing reads
        // the schema again.
        db_.LoseParts();
        Fail("cannot insert records");
    }
    if (rc != SQLITE_DONE) {
        throw OutputError("cannot insert records: " + why);
    }
    rows_ += static_cast<uint64_t>(copied);
}

void SqliteTableLoad::Commit() {
    insert_.Finalize();
    if (scope_ == kSavepoint) {
        Exec("RELEASE de4_table");
        open_ = false;
        return;
    }
    Exec("COMMIT");
    open_ = false;
    db_.Ended();
    db_.NoteCommitted();
}

SqlitePart::SqlitePart(const SqlTableSpec& table) {
    if (sqlite3_open_v2(":memory:", &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        Fail("cannot make a table apart");
    }
    // The database held as one piece of memory, which Image hands out as
    // it is.
    if (sqlite3_deserialize(db_, "main", nullptr, 0, 0,
                            SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) !=
        SQLITE_OK) {
        Fail("cannot make a table apart");
    }
    // Its pages are in memory already: a small cache, spilt into them.
    const std::string setup = "PRAGMA journal_mode = OFF; PRAGMA cache_size = -256; " +
                              SqlCreateTable(table, SqlDialect::kSqlite) + "BEGIN";
    if (sqlite3_exec(db_, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        Fail("cannot make a table apart");
    }
    if (!insert_.Prepare(db_, table, 0)) {
        Fail("cannot make a table apart");
    }
    clear_ = "DELETE FROM ";
    AppendSqlIdentifier(clear_, table.name);
    clear_ += "; BEGIN";
}

bool SqlitePart::CommitRows() {
    return sqlite3_get_autocommit(db_) != 0 ||
           sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool SqlitePart::Clear() {
    if (!CommitRows()) {
        return false;
    }
    rows_ = 0;
    return sqlite3_exec(db_, clear_.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

SqlitePart::~SqlitePart() {
    insert_.Finalize();
    sqlite3_close_v2(db_);
}

void SqlitePart::Fail(const std::string& what) {
    throw OutputError(what + ": " +
                      (db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(SQLITE_NOMEM)));
}

void SqlitePart::InsertEncoded(const char* begin, const char* end) {
    bool error = false;
    rows_ += insert_.Insert(begin, end, error);
    if (error) {
        Fail("cannot insert a record");
    }
}

std::string_view SqlitePart::Image() {
    if (!CommitRows()) {
        Fail("cannot make a table apart");
    }
    sqlite3_int64 size = 0;
    const unsigned char* data = sqlite3_serialize(db_, "main", &size, SQLITE_SERIALIZE_NOCOPY);
    if (data == nullptr) {
        Fail("cannot make a table apart");
    }
    return {reinterpret_cast<const char*>(data), static_cast<size_t>(size)};
}

}  // namespace libde4
