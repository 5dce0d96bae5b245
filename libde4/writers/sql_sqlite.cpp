#include "libde4/writers/sql_sqlite.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "libde4/error.h"

namespace de4host {
namespace {

// Another program writing the database gets this long to finish.
constexpr int kBusyTimeoutMs = 5000;

}  // namespace

SqliteDatabase::SqliteDatabase(std::string path) : path_(std::move(path)) {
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
    if (created_) {
        // A bulk load into a file of our own, which is removed again when
        // the load fails or is stopped: large pages and a large cache. The
        // journal and the syncs stay as they are, so that a failed table
        // rolls back and a finished file is on the disk as in any database.
        // An existing database keeps its settings.
        sqlite3_exec(db_, "PRAGMA page_size = 65536; PRAGMA cache_size = -16384", nullptr,
                     nullptr, nullptr);
    }
}

SqliteDatabase::~SqliteDatabase() {
    sqlite3_close_v2(db_);
    if (created_ && !committed_) {
        ::unlink(path_.c_str());
        ::unlink((path_ + "-journal").c_str());
    }
}

SqliteTableLoad::SqliteTableLoad(SqliteDatabase& db, const SqlTableSpec& table, bool replace)
    : db_(db) {
    // IMMEDIATE: the write lock now, so that nobody creates the table
    // between the check and the CREATE.
    Exec("BEGIN IMMEDIATE");
    open_ = true;
    sqlite3_stmt* find = nullptr;
    if (sqlite3_prepare_v2(db_.handle(),
                           "SELECT name FROM sqlite_master WHERE type = 'table' AND "
                           "name = ?1 COLLATE NOCASE",
                           -1, &find, nullptr) != SQLITE_OK) {
        Fail("cannot read the database");
    }
    sqlite3_bind_text(find, 1, table.name.data(), static_cast<int>(table.name.size()),
                      SQLITE_STATIC);
    std::string existing;
    bool exists = false;
    const int rc = sqlite3_step(find);
    if (rc == SQLITE_ROW) {
        exists = true;
        existing = reinterpret_cast<const char*>(sqlite3_column_text(find, 0));
    }
    sqlite3_finalize(find);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        Fail("cannot read the database");
    }
    if (exists && !replace) {
        std::string name;
        AppendSqlIdentifier(name, existing);
        throw OutputError("table " + name + " exists already (--replace replaces it)");
    }
    if (exists) {
        std::string drop = "DROP TABLE ";
        AppendSqlIdentifier(drop, existing);
        Exec(drop.c_str());
    }
    Exec(SqlCreateTable(table, SqlDialect::kSqlite).c_str());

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
    if (open_) {
        sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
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
    Exec("COMMIT");
    open_ = false;
    db_.NoteCommitted();
}

}  // namespace de4host
