// Writing tables into a SQLite database: the connection, and the load of
// one table in one transaction with a prepared INSERT whose values are
// bound (no SQL is ever made from a value). Used by the sqlite writer (one
// document, its own database) and by the batch load (many documents, one
// database, one thread that owns the connection).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "writers/signal_cleanup.h"
#include "writers/sql_text.h"

struct sqlite3;
struct sqlite3_stmt;

namespace libde4 {

// A row as the loads carry it between threads: per column a tag byte,
// then 8 bytes of integer or real, or a 4-byte length and the text's
// bytes. It never leaves the process, so numbers go in the machine's own
// byte order.
void EncodeSqlValue(std::string& out, const SqlValue& value);

// Encoded rows inserted into a table through prepared statements, many
// rows to a statement where there are enough of them: SQLite's work per
// statement run is shared by its rows.
class SqliteRows {
public:
    SqliteRows() = default;
    ~SqliteRows();
    SqliteRows(const SqliteRows&) = delete;
    SqliteRows& operator=(const SqliteRows&) = delete;

    // False when SQLite refused (its message says why). The statement of
    // many rows, which takes a while to prepare, is prepared once
    // `manyAfter` rows went in one by one: a small table never needs it.
    bool Prepare(sqlite3* db, const SqlTableSpec& table, uint64_t manyAfter);
    void Finalize();
    // The statement of one row, for binding values to it directly.
    sqlite3_stmt* one() const { return one_; }
    // Inserts the rows encoded in [begin, end), in their order; their
    // texts are read where they lie. Answers the rows inserted before an
    // error (SQLite's message says which); `error` is set then.
    uint64_t Insert(const char* begin, const char* end, bool& error);

private:
    bool PrepareMany();

    sqlite3* db_ = nullptr;
    sqlite3_stmt* one_ = nullptr;
    sqlite3_stmt* many_ = nullptr;
    std::string insert_;   // one_'s SQL
    size_t columns_ = 0;
    size_t manyRows_ = 0;  // rows per run of many_; 1: none
    std::vector<SqlValue> values_;  // a run's, decoded
    uint64_t before_ = 0;  // rows to go in one by one yet
};

// Runs `sql` (statements without results) on `db`; throws OutputError
// "WHAT: SQLite's words" when SQLite refused.
void SqliteExec(sqlite3* db, const std::string& sql,
                const char* what = "cannot write the database");
// The same, answering SQLite's words when it refused, nothing when it ran.
std::optional<std::string> SqliteExecError(sqlite3* db, const std::string& sql);

// The names of a database's tables as a connection last read them, kept
// by the name with the case of ASCII letters ignored (as SQLite compares
// table names), with the schema version they are of and about the bytes
// the schema table takes. A load that drops or creates a table tells the
// names here, and puts them back as they were when it is rolled back.
class SqliteTableNames {
public:
    // One name's entry as it stands, for Restore.
    struct Saved {
        std::string folded;
        std::optional<std::string> name;
        int64_t version = -1;
    };

    // Whether the names are those of schema version `version`.
    bool Of(int64_t version) const { return version_ >= 0 && version == version_; }
    // The name of the table whose name equals `name` ignoring case.
    std::optional<std::string> Find(const std::string& name) const;
    size_t schemaBytes() const { return schemaBytes_; }

    // Reading the names anew: Clear, a row of the schema table at a time
    // (`table`: a table's row, whose name counts), then Read once every row
    // is in (Clear again when reading failed).
    void Clear();
    void AddRow(const std::string& name, bool table, int64_t sqlBytes);
    void Read(int64_t version) { version_ = version; }
    // The names are to be read again.
    void Forget() { version_ = -1; }

    Saved Save(const std::string& name) const;
    void Dropped(const std::string& name);
    // A table created by a statement of `createBytes` bytes, which made
    // the schema `version`.
    void Created(const std::string& name, size_t createBytes, int64_t version);
    // Back to `saved`: that name's entry, and the version then.
    void Restore(const Saved& saved);

private:
    std::unordered_map<std::string, std::string> names_;  // by the folded name
    int64_t version_ = -1;  // the schema version names_ holds; -1: none
    // About the bytes of the schema table in the file: read with the
    // names, grown by each table created since.
    size_t schemaBytes_ = 0;
};

class SqliteDatabase {
public:
    // What a file this open creates will hold: one table, or many (a
    // batch), which decides its page size.
    enum Tables : uint8_t { kOneTable, kManyTables };
    // Opens the database at `path`, creating the file when there is none.
    // Throws OutputError naming the cause (the file cannot be made, or it
    // is not a SQLite database).
    explicit SqliteDatabase(std::string path, Tables tables = kOneTable);
    // Closes the connection. A file that this open created and that never
    // got a committed table is removed: a failed export leaves nothing.
    // Stopped by a signal (SignalCleanup), a database this open created is
    // removed whole with its journal, committed tables and all: the run
    // did not finish. An existing database keeps its journal, which SQLite
    // plays back at the next open, so that it reads as it was; a journal
    // SQLite would not play back (the load wrote nothing of the database
    // yet: its writes are held back once the signal comes) is removed.
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    sqlite3* handle() const { return db_; }
    const std::string& path() const { return path_; }
    bool created() const { return created_; }
    void NoteCommitted() { committed_ = true; }

    // A transaction that holds many tables (SqliteTableLoad::kSavepoint),
    // committed at once: BEGIN IMMEDIATE, COMMIT. Both throw OutputError;
    // a commit that fails leaves no transaction open. A commit that kept a
    // table is the caller's to note (NoteCommitted).
    void Begin();
    void Commit();
    // Whether a transaction is open: SQLite ends one of its own accord on
    // some errors (a full disk, say).
    bool inTransaction() const;
    // The transaction Begin began has ended (committed or rolled back).
    void Ended();

    // The name of the table whose name equals `name` when the case of ASCII
    // letters is ignored (as SQLite compares table names), if there is one.
    // The names are read once and kept while the schema stays as this
    // connection left it: a database of many tables is not read again for
    // every table written into it.
    std::optional<std::string> FindTable(const std::string& name);
    // The names as FindTable last read them, for a load to tell of its
    // changes.
    SqliteTableNames& tableNames() { return tables_; }
    // PRAGMA schema_version; throws OutputError.
    int64_t SchemaVersion();

    // A database of many tables (a batch) gets a page cache that holds its
    // schema table, up to a bulk load's 16 MB: SQLite reads every row of
    // the schema table again for each CREATE TABLE, so a cache smaller
    // than the schema reads it from the file for every table, and one
    // much larger keeps pages nobody reads again. Call it before a
    // transaction begins; the size follows the tables created.
    void FitCache();

    // Attaches the empty in-memory schema that SqliteTableLoad::Transfer
    // copies parts through; outside a transaction (SQLite attaches no
    // database inside one). Throws OutputError.
    void AttachParts();
    bool partsAttached() const { return parts_; }
    // The schema is of no more use (SQLite could not empty it).
    void LoseParts() { parts_ = false; }

private:
    std::string path_;
    sqlite3* db_ = nullptr;
    bool created_ = false;
    bool committed_ = false;
    SqliteTableNames tables_;
    int cacheKb_ = 0;  // the cache size last set by FitCache
    size_t pageBytes_ = 0;
    bool parts_ = false;  // AttachParts
    RemoveOnSignal removeFile_;
    RemoveOnSignal removeJournal_;
    RemoveOnSignal watchJournal_;  // an existing database's, in a transaction
};

// One table, written in one transaction: the constructor begins it, checks
// for a table of that name (SQLite compares names ignoring the case of
// ASCII letters), drops it when `replace` says so and creates the new one.
// Until Commit, nothing of it is visible; the destructor rolls back a load
// that was not committed, leaving the database as it was.
//
// kSavepoint: the load is a savepoint inside a transaction the caller
// began (SqliteDatabase::Begin), so that many tables share one commit; a
// load rolled back leaves the tables before it in the transaction, and
// Commit only releases the savepoint.
class SqliteTableLoad {
public:
    enum Scope : uint8_t { kOwnTransaction, kSavepoint };
    // Throws OutputError: a table of the name exists (and !replace), or
    // SQLite refused.
    SqliteTableLoad(SqliteDatabase& db, const SqlTableSpec& table, bool replace,
                    Scope scope = kOwnTransaction);
    ~SqliteTableLoad();
    SqliteTableLoad(const SqliteTableLoad&) = delete;
    SqliteTableLoad& operator=(const SqliteTableLoad&) = delete;

    // Value of column `column` (from 0) of the next row; valid until Insert.
    void Bind(int column, const SqlValue& value);
    // Inserts the bound row; throws OutputError.
    void Insert();
    // Inserts the rows encoded in [begin, end) (EncodeSqlValue); throws
    // OutputError.
    void InsertEncoded(const char* begin, const char* end);
    // Appends the rows of a part's table (SqlitePart::Image) after those
    // inserted so far, as they are: SQLite copies each stored row without
    // decoding it, as the two tables are alike. Needs AttachParts; throws
    // OutputError.
    void Transfer(std::string_view image);
    // Throws OutputError; the load is rolled back then.
    void Commit();

    uint64_t rows() const { return rows_; }

private:
    // The constructor's work once the transaction (or savepoint) is open:
    // the name checked, the old table dropped, the new one created.
    void Create(const SqlTableSpec& table, bool replace);
    // Rolls an open load back, leaving the names as they were.
    void RollBack();
    void Exec(const char* sql);
    [[noreturn]] void Fail(const std::string& what);

    SqliteDatabase& db_;
    Scope scope_;
    SqliteRows insert_;
    bool open_ = false;  // the transaction
    uint64_t rows_ = 0;
    std::optional<std::string> existing_;  // the table of the name there was
    // The table's name as the database's names held it before this load
    // changed them (none: not changed).
    std::optional<SqliteTableNames::Saved> before_;
    std::string transfer_;  // the INSERT that copies a part's rows
};

// Rows of a table built apart, in a private in-memory database (one per
// thread that converts records), to be copied into the table in the
// database (SqliteTableLoad::Transfer): the values' encoding and the
// table's tree are SQLite's work on the thread that made the rows.
class SqlitePart {
public:
    // Throws OutputError.
    explicit SqlitePart(const SqlTableSpec& table);
    ~SqlitePart();
    SqlitePart(const SqlitePart&) = delete;
    SqlitePart& operator=(const SqlitePart&) = delete;

    // Inserts the rows encoded in [begin, end) (EncodeSqlValue); throws
    // OutputError.
    void InsertEncoded(const char* begin, const char* end);
    uint64_t rows() const { return rows_; }
    // Ends the rows: the database as SQLite stores it, valid until Clear.
    // Throws OutputError.
    std::string_view Image();
    // Empties the table for rows anew, keeping the database and the
    // statements; false when SQLite refused (the part is of no more use).
    bool Clear();

private:
    [[noreturn]] void Fail(const std::string& what);
    // Ends the transaction the rows go in; false when SQLite refused.
    bool CommitRows();

    sqlite3* db_ = nullptr;
    SqliteRows insert_;
    uint64_t rows_ = 0;
    std::string clear_;  // the SQL that empties the table
};

}  // namespace libde4
