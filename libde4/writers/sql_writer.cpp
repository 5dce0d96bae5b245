// SQL text: the table's CREATE TABLE and one INSERT per record (for
// PostgreSQL with --copy, one COPY ... FROM STDIN), all in one transaction,
// so that a load either adds the whole table or nothing. Quoting is
// described in sql_text.h.
#include <optional>

#include "writers/sql_text.h"

namespace libde4 {
namespace {

class SqlWriter : public Writer {
public:
    SqlWriter(const WriterOptions& options, OutputBuffer& out) : options_(options), out_(out) {}

    void Begin(const TableHeader& table) override {
        sqlTable_ = SqlTableSpecOf(table, options_.rawNumbers);
        const SqlTableSpec& sqlTable = sqlTable_;
        columns_ = table.columns;
        const bool pg = options_.sqlDialect == SqlDialect::kPostgres;
        if (pg) {
            temporal_.emplace(columns_);
        }
        if (pg) {
            // The texts are UTF-8 whatever the loading client's locale.
            out_.Append("SET client_encoding = 'UTF8';\n");
        }
        out_.Append("BEGIN;\n");
        if (options_.replaceTables) {
            out_.Append(SqlDropTable(sqlTable.name));
        }
        out_.Append(SqlCreateTable(sqlTable, options_.sqlDialect));
        // COPY is PostgreSQL's: SQLite's text keeps its INSERTs.
        copy_ = pg && options_.postgresCopy;
        if (copy_) {
            std::string copy = "COPY ";
            AppendSqlIdentifier(copy, sqlTable.name);
            out_.Append(copy + " FROM STDIN;\n");
            return;
        }
        insert_ = "INSERT INTO ";
        AppendSqlIdentifier(insert_, sqlTable.name);
        insert_ += " VALUES (";
    }

    void Record(const RecordView& record) override {
        if (temporal_) {
            temporal_->Note(record);
        }
        if (copy_) {
            line_.clear();
            for (size_t i = 0; i < columns_.size(); ++i) {
                if (i > 0) {
                    line_ += '\t';
                }
                AppendCopyValue(line_, SqlValueOf(record, record.cell(columns_[i].cell)));
            }
            line_ += '\n';
            out_.Append(line_);
            return;
        }
        line_ = insert_;
        for (size_t i = 0; i < columns_.size(); ++i) {
            if (i > 0) {
                line_ += ", ";
            }
            AppendSqlValue(line_, SqlValueOf(record, record.cell(columns_[i].cell)),
                           options_.sqlDialect);
        }
        line_ += ");\n";
        out_.Append(line_);
    }

    void End() override {
        if (copy_) {
            out_.Append("\\.\n");
        }
        if (temporal_) {
            out_.Append(temporal_->AlterTable(sqlTable_));
        }
        out_.Append("COMMIT;\n");
    }

    TableFacts facts() const override { return temporal_ ? temporal_->Facts() : TableFacts{}; }
    void AddFacts(const TableFacts& facts) override {
        if (temporal_) {
            temporal_->Add(facts);
        }
    }

private:
    WriterOptions options_;
    OutputBuffer& out_;
    std::vector<Column> columns_;
    SqlTableSpec sqlTable_;
    std::optional<TemporalColumns> temporal_;
    bool copy_ = false;
    std::string insert_;
    std::string line_;  // reused, so that a record costs no allocation
};

}  // namespace

std::unique_ptr<Writer> MakeSqlWriter(const WriterOptions& options, WriterTarget& target) {
    return std::make_unique<SqlWriter>(options, *target.stream);
}

}  // namespace libde4
