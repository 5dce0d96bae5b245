// The output formats. Each format is one Writer in a file of its own,
// listed once in writer_registry.cpp; the export drives every writer the
// same way: Begin with the table's columns, Record per live record, End.
//
// A writer that produces a byte stream writes into the OutputBuffer of its
// WriterTarget; one that writes a file of its own kind (a database, say)
// takes the target's path instead and declares `streams = false`.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reading/field_info.h"
#include "writers/output_buffer.h"
#include "text/record_builder.h"

namespace libde4 {

enum class QuoteStyle : uint8_t { kMinimal, kAll, kNone };

// The SQL the sql format writes: SQLite's, or PostgreSQL's.
enum class SqlDialect : uint8_t { kSqlite, kPostgres };

struct WriterOptions {
    bool header = true;              // csv, tsv: a header row
    // csv, tsv: a UTF-8 byte-order mark first, by which spreadsheets
    // (Excel, LibreOffice) tell UTF-8 from their ANSI code page.
    bool bom = false;
    char delimiter = ',';            // csv
    QuoteStyle quote = QuoteStyle::kMinimal;  // csv
    // The text of a value without content; unset: empty in csv/tsv/text,
    // null in JSON.
    bool nullTextSet = false;
    std::string nullText;
    SqlDialect sqlDialect = SqlDialect::kSqlite;  // sql
    // sql, postgres: the rows through COPY ... FROM STDIN, not INSERTs.
    bool postgresCopy = false;
    // sql: DROP TABLE IF EXISTS before CREATE TABLE; sqlite: an existing
    // table of the name is replaced instead of refused.
    bool replaceTables = false;
    // sql, sqlite: the stored numbers come as the hex of their bytes
    // (ValueOptions::rawNumbers), so their columns are TEXT.
    bool rawNumbers = false;
    // xlsx: the values' date format and century pivot (ValueOptions). Under
    // raw dates a workbook still makes the stored MM/DD/YY texts dates,
    // shown as stored through the cell's number format.
    DateFormat dateFormat = DateFormat::kRaw;
    int centuryPivot = 50;
};

// One output column: a field of the document, or the record position.
struct Column {
    size_t cell = 0;          // index into RecordView
    std::string name;         // UTF-8, unique within the table
    const FieldInfo* field = nullptr;  // null for the position column
};

struct TableHeader {
    std::string documentPath;
    std::string tableName;    // the document's base name without extension, UTF-8
    const Schema* schema = nullptr;
    std::vector<Column> columns;
};

struct WriterTarget {
    OutputBuffer* stream = nullptr;  // for writers that stream bytes
    std::string path;                // the output file; empty or "-" for stdout
};

// What a writer noticed about the values it wrote, for warnings.
struct WriterNotes {
    // csv under --quote none: values holding the delimiter, a quote or a
    // line break, which a reader cannot tell from their neighbours.
    uint64_t ambiguousValues = 0;
    int32_t firstAmbiguousPosition = -1;  // the record of the first
};

// What a writer has seen of the table's values where what it writes at
// End depends on every record (the SQL writer's PostgreSQL DATE and TIME
// columns): for each value it watches, the kinds of values seen, as bits
// that only add up. A document read in ranges hands each range writer's
// facts to the document's writer (Writer::AddFacts), so that End decides
// from the whole table as one scan does. A record that two range writers
// both saw adds its bits twice, which changes nothing.
struct TableFacts {
    std::vector<uint8_t> seen;
};

class Writer;

// How a writer whose output is no byte stream (a database) takes a
// document read in ranges on several threads (parallel_export.h): a range
// writer per range encodes its records into the stream it is given, in
// pieces it writes whole between records, and the document's writer takes
// those pieces in record order.
class RangeJoin {
public:
    virtual ~RangeJoin() = default;
    // A writer for one range, writing into `out`; called on the range's
    // thread, several at once. It gets Begin, FollowOthers, Record per
    // record of the range, and EndRange; never End.
    virtual std::unique_ptr<Writer> RangeWriter(OutputBuffer& out) = 0;
    // The ranges' output, in record order, on the joining thread; the
    // chunk may be taken (moved from).
    virtual void Joined(std::string& chunk) = 0;
};

class Writer {
public:
    virtual ~Writer() = default;
    virtual void Begin(const TableHeader& table) = 0;
    virtual void Record(const RecordView& record) = 0;
    virtual void End() = 0;
    // The records this writer writes from here on follow records that
    // another writer of the table wrote (their outputs are joined in
    // record order): write them as later records, not as the first.
    virtual void FollowOthers() {}
    // A range writer's range has ended: write out what it holds back.
    virtual void EndRange() {}
    // Non-null: this writer takes a document read in ranges as RangeJoin
    // says, without a target stream.
    virtual RangeJoin* rangeJoin() { return nullptr; }
    virtual WriterNotes notes() const { return {}; }
    // A range writer's facts once its range has ended, and the document
    // writer's taking of them, before its End.
    virtual TableFacts facts() const { return {}; }
    virtual void AddFacts(const TableFacts& facts) { (void)facts; }
    // What the user should hear about the output once End has run (a table
    // spread over several worksheets, say); most writers have nothing.
    virtual std::vector<std::string> Messages() const { return {}; }
};

struct WriterFormat {
    const char* name;       // as the option "format" takes it
    const char* extension;  // of output files named after the document
    const char* summary;    // in one line
    bool streams;           // writes into WriterTarget::stream
    std::unique_ptr<Writer> (*create)(const WriterOptions& options, WriterTarget& target);
};

// Every format, in the order --help lists them.
std::span<const WriterFormat> WriterFormats();
// The format of that name, or null.
const WriterFormat* FindWriterFormat(std::string_view name);
// Throws UsageError when an option asks the format for what it does not
// write (COPY rows outside PostgreSQL's SQL).
void CheckWriterOptions(const WriterFormat& format, const WriterOptions& options);
// The format an output's name asks for by its extension (in any case:
// .xlsx; .db, .sqlite, .sqlite3; .json; .jsonl, .ndjson; .tsv; .sql;
// .txt; .csv), or null when the name has no such extension.
const WriterFormat* FormatOfPath(std::string_view path);
// The extension of the last part of `path` after its last dot, without
// the dot ("" when the part has none, or starts with its only dot).
std::string_view PathExtension(std::string_view path);

// The factories, one per writer file.
std::unique_ptr<Writer> MakeCsvWriter(const WriterOptions& options, WriterTarget& target);
std::unique_ptr<Writer> MakeTsvWriter(const WriterOptions& options, WriterTarget& target);
std::unique_ptr<Writer> MakeJsonLinesWriter(const WriterOptions& options, WriterTarget& target);
std::unique_ptr<Writer> MakeJsonWriter(const WriterOptions& options, WriterTarget& target);
std::unique_ptr<Writer> MakeTextWriter(const WriterOptions& options, WriterTarget& target);
std::unique_ptr<Writer> MakeSqlWriter(const WriterOptions& options, WriterTarget& target);
std::unique_ptr<Writer> MakeSqliteWriter(const WriterOptions& options, WriterTarget& target);
std::unique_ptr<Writer> MakeXlsxWriter(const WriterOptions& options, WriterTarget& target);

}  // namespace libde4
