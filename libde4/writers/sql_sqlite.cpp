#include "libde4/writers/sql_sqlite.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "libde4/error.h"
#include "libde4/text/text_util.h"

namespace de4host {
namespace {

// Another program writing the database gets this long to finish.
constexpr int kBusyTimeoutMs = 5000;
// The page cache of a bulk load: a transaction's new pages up to this
// stay in memory until the commit.
constexpr size_t kLoadCacheKb = 16384;

// A row of the schema table as stored: its name twice (name, tbl_name),
// its SQL, the type, root page and the record's and cell's headers.
size_t SchemaRowBytes(size_t name, int64_t sql) {
    return 2 * name + static_cast<size_t>(std::max<int64_t>(sql, 0)) + 32;
}

}  // namespace

SqliteDatabase::SqliteDatabase(std::string path, Tables tables) : path_(std::move(path)) {
    struct stat st {};
    if (stat(path_.c_str(), &st) != 0) {
        created_ = errno == ENOENT;
    } else if (S_ISDIR(st.st_mode)) {
        throw OutputError("cannot write the database: " + std::string(strerror(EISDIR)));
    }
    if (created_) {
        removeFile_.Arm(path_);
        removeJournal_.Arm(path_ + "-journal");
    }
    const int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                   nullptr);
    if (rc != SQLITE_OK) {
        // The operating system's reason says more than SQLite's "unable to
        // open database file".
        const int system = db_ != nullptr ? sqlite3_system_errno(db_) : 0;
        const std::string why = system != 0    ? std::string(strerror(system))
                                : db_ != nullptr ? sqlite3_errmsg(db_)
                                                 : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        if (created_) {
            ::unlink(path_.c_str());
        }
        throw OutputError((created_ ? "cannot create the database: " : "cannot open the database: ") +
                          why);
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db_, 1);
    // The open itself reads nothing: make sure the file is a database now,
    // before any document is converted for it.
    char* error = nullptr;
    if (sqlite3_exec(db_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, &error) !=
        SQLITE_OK) {
        const std::string why = error != nullptr ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        sqlite3_close(db_);
        db_ = nullptr;
        if (created_) {
            ::unlink(path_.c_str());
        }
        throw OutputError("cannot use the file as a SQLite database: " + why);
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
    if (created_ && !committed_) {
        ::unlink(path_.c_str());
        ::unlink((path_ + "-journal").c_str());
    }
}

void SqliteDatabase::Begin() {
    char* error = nullptr;
    // IMMEDIATE: the write lock now, so that nobody creates a table
    // between the check for its name and the CREATE.
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string why = error != nullptr ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        throw OutputError("cannot write the database: " + why);
    }
}

void SqliteDatabase::Commit() {
    char* error = nullptr;
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string why = error != nullptr ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        tablesVersion_ = -1;
        throw OutputError("cannot write the database: " + why);
    }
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
    if (version != tablesVersion_) {
        tables_.clear();
        tablesVersion_ = -1;
        sqlite3_stmt* list = nullptr;
        // Every row counts for the schema's size, tables or not.
        if (sqlite3_prepare_v2(db_, "SELECT type = 'table', name, length(sql) FROM sqlite_master",
                               -1, &list, nullptr) != SQLITE_OK) {
            throw OutputError(std::string("cannot read the database: ") + sqlite3_errmsg(db_));
        }
        schemaBytes_ = 0;
        int rc;
        while ((rc = sqlite3_step(list)) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(list, 1));
            const std::string name = text != nullptr ? text : "";
            schemaBytes_ += SchemaRowBytes(name.size(), sqlite3_column_int64(list, 2));
            if (sqlite3_column_int(list, 0) != 0) {
                tables_.emplace(FoldAsciiCase(name), name);
            }
        }
        sqlite3_finalize(list);
        if (rc != SQLITE_DONE) {
            tables_.clear();
            throw OutputError(std::string("cannot read the database: ") + sqlite3_errmsg(db_));
        }
        tablesVersion_ = version;
    }
    const auto at = tables_.find(FoldAsciiCase(name));
    if (at == tables_.end()) {
        return std::nullopt;
    }
    return at->second;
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
    const size_t schema = schemaBytes_ + schemaBytes_ / 4;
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

SqliteTableLoad::SqliteTableLoad(SqliteDatabase& db, const SqlTableSpec& table, bool replace,
                                 Scope scope)
    : db_(db), scope_(scope) {
    if (scope_ == kOwnTransaction) {
        db_.Begin();
    } else {
        Exec("SAVEPOINT de4_table");
    }
    open_ = true;
    existing_ = db_.FindTable(table.name);
    if (existing_ && !replace) {
        std::string name;
        AppendSqlIdentifier(name, *existing_);
        throw OutputError("table " + name + " exists already (--replace replaces it)");
    }
    folded_ = FoldAsciiCase(table.name);
    versionBefore_ = db_.tablesVersion_;
    changed_ = true;
    if (existing_) {
        std::string drop = "DROP TABLE ";
        AppendSqlIdentifier(drop, *existing_);
        Exec(drop.c_str());
        db_.tables_.erase(folded_);
    }
    const std::string create = SqlCreateTable(table, SqlDialect::kSqlite);
    Exec(create.c_str());
    db_.tables_[folded_] = table.name;
    db_.schemaBytes_ += SchemaRowBytes(table.name.size(), static_cast<int64_t>(create.size()));
    db_.tablesVersion_ = db_.SchemaVersion();

    std::string insert = "INSERT INTO ";
    AppendSqlIdentifier(insert, table.name);
    insert += " VALUES (";
    for (size_t i = 0; i < table.columns.size(); ++i) {
        insert += i == 0 ? "?" : ", ?";
    }
    insert += ')';
    if (sqlite3_prepare_v2(db_.handle(), insert.c_str(), -1, &insert_, nullptr) != SQLITE_OK) {
        Fail("cannot create the table");
    }
}

SqliteTableLoad::~SqliteTableLoad() {
    sqlite3_finalize(insert_);
    if (!open_) {
        return;
    }
    // A savepoint rolled back leaves the transaction open; SQLite may have
    // ended the whole transaction on an error already, and then there is
    // nothing to roll back.
    const int rc =
        scope_ == kOwnTransaction
            ? sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr)
            : sqlite3_exec(db_.handle(), "ROLLBACK TO de4_table; RELEASE de4_table", nullptr,
                           nullptr, nullptr);
    if (!changed_) {
        return;
    }
    if (rc != SQLITE_OK) {
        db_.tablesVersion_ = -1;  // read the names again
        return;
    }
    if (existing_) {
        db_.tables_[folded_] = *existing_;
    } else {
        db_.tables_.erase(folded_);
    }
    db_.tablesVersion_ = versionBefore_;
}

void SqliteTableLoad::Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_.handle(), sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string why = error != nullptr ? error : sqlite3_errmsg(db_.handle());
        sqlite3_free(error);
        throw OutputError("cannot write the database: " + why);
    }
}

void SqliteTableLoad::Fail(const std::string& what) {
    throw OutputError(what + ": " + sqlite3_errmsg(db_.handle()));
}

void SqliteTableLoad::Bind(int column, const SqlValue& value) {
    const int i = column + 1;
    switch (value.type) {
        case CellType::kNull: sqlite3_bind_null(insert_, i); return;
        case CellType::kInteger: sqlite3_bind_int64(insert_, i, value.integer); return;
        case CellType::kReal:
            // SQLite has no NaN: it would store NULL anyway.
            if (std::isnan(value.real)) {
                sqlite3_bind_null(insert_, i);
            } else {
                sqlite3_bind_double(insert_, i, value.real);
            }
            return;
        case CellType::kText:
            // A null pointer would bind NULL, not the empty text.
            sqlite3_bind_text64(insert_, i, value.text.empty() ? "" : value.text.data(),
                                value.text.size(), SQLITE_STATIC, SQLITE_UTF8);
            return;
    }
}

void SqliteTableLoad::Insert() {
    const int rc = sqlite3_step(insert_);
    if (rc != SQLITE_DONE) {
        const std::string why = sqlite3_errmsg(db_.handle());
        sqlite3_reset(insert_);
        throw OutputError("cannot insert a record: " + why);
    }
    sqlite3_reset(insert_);
    ++rows_;
}

void SqliteTableLoad::Commit() {
    sqlite3_finalize(insert_);
    insert_ = nullptr;
    if (scope_ == kSavepoint) {
        Exec("RELEASE de4_table");
        open_ = false;
        return;
    }
    Exec("COMMIT");
    open_ = false;
    db_.NoteCommitted();
}

}  // namespace de4host
