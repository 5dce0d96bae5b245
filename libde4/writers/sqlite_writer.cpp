// A SQLite database file of one table: the writer for one document and a
// database of its own (the target's path). Begin opens the database and
// starts the table's transaction, End commits it; a writer destroyed
// before End rolls the table back, and removes the file when this writer
// created it. So End is the caller's "keep it": call it only once the scan
// has read the document whole.
//
// Many documents into one database go through SqliteBatchLoad instead,
// which keeps the one connection on one thread.
#include <optional>

#include "error.h"
#include "writers/sql_sqlite.h"

namespace libde4 {
namespace {

class SqliteWriter : public Writer {
public:
    SqliteWriter(const WriterOptions& options, std::string path)
        : options_(options), path_(std::move(path)) {}

    ~SqliteWriter() override {
        // The load before its database: the rollback needs the connection.
        load_.reset();
        db_.reset();
    }

    void Begin(const TableHeader& table) override {
        columns_ = table.columns;
        db_.emplace(path_);
        load_.emplace(*db_, SqlTableSpecOf(table, options_.rawNumbers), options_.replaceTables);
    }

    void Record(const RecordView& record) override {
        for (size_t i = 0; i < columns_.size(); ++i) {
            load_->Bind(static_cast<int>(i), SqlValueOf(record, record.cell(columns_[i].cell)));
        }
        load_->Insert();
    }

    void End() override {
        load_->Commit();
        load_.reset();
        db_.reset();
    }

private:
    WriterOptions options_;
    std::string path_;
    std::vector<Column> columns_;
    std::optional<SqliteDatabase> db_;
    std::optional<SqliteTableLoad> load_;
};

}  // namespace

std::unique_ptr<Writer> MakeSqliteWriter(const WriterOptions& options, WriterTarget& target) {
    if (target.path.empty() || target.path == "-") {
        throw UsageError("sqlite writes a database file, not a stream: give its path");
    }
    return std::make_unique<SqliteWriter>(options, target.path);
}

}  // namespace libde4
