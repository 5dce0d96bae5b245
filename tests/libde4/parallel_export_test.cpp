// One document read in ranges on several threads gives what one scan
// gives: the same bytes in every format, the same positions, counts and
// end, also where deleted records run across the ranges' edges, where the
// records end at an end mark with more behind it, and where the file is
// cut inside a record. Ranges here are a few records long, so that every
// edge case meets many edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "bench_db.h"
#include "conversion/document_export.h"
#include "conversion/table_read.h"
#include "run_de4.h"

namespace {

using libde4test::TempDir;
using namespace libde4;

struct Output {
    std::string bytes;
    ExportResult result;
};

Output Export(const std::string& path, const std::string& format, bool withPosition,
              const ParallelSettings* settings, const WriterOptions& writerOptions = {}) {
    static const FilterLibrary filter(DE4_FILTER_LIB);
    static const CodePage codePage("CP437");
    ExportOptions options;
    options.writer = writerOptions;
    // "csv-bare": csv unquoted with a blank as delimiter, so that values
    // holding blanks are counted as ambiguous.
    const bool bare = format == "csv-bare";
    options.format = bare ? "csv" : format;
    if (bare) {
        options.writer.quote = QuoteStyle::kNone;
        options.writer.delimiter = ' ';
    }
    options.withPosition = withPosition;
    options.values.dateFormat = DateFormat::kIso;
    DocumentExport doc(filter, codePage, path, options);
    doc.Prepare();
    Output o;
    {
        OutputBuffer out(&o.bytes, 4096);
        WriterTarget target{&out, "-"};
        std::unique_ptr<Writer> writer =
            FindWriterFormat(options.format)->create(options.writer, target);
        o.result = settings ? doc.ScanParallel(*writer, target, *settings)
                            : doc.Scan(*writer);
        if (!o.result.end.failed()) {
            writer->End();
        }
        out.Flush();
    }
    return o;
}

using libde4test::InstallShaped;

// Ranges of nine records of the shaped databases, on four threads that
// wait for the joiner (rangeBuffer) and for one another's output
// (outputBudget), in small pieces: every edge a small document has.
ParallelSettings Tight() {
    ParallelSettings few;
    few.workers = 4;
    few.rangeBytes = 109 * 9;
    few.minBytes = 0;
    few.probeRecords = 10;
    few.rangeBuffer = 2000;
    few.outputBudget = 1500;
    few.chunkBytes = 500;
    return few;
}

TEST(ParallelExport, SameAsOneScanInEveryFormatAndAtEveryEdge) {
    ParallelSettings few = Tight();
    // Ranges whose output is several times what a range may hold, so that
    // the thread of the range being joined waits for the joiner too.
    ParallelSettings more = few;
    more.rangeBytes = 109 * 60;
    for (const libde4test::RangeEdgeCase& c : libde4test::RangeEdgeCases()) {
        const ScanEndKind end =
            c.end == libde4test::ShapedEnd::kEndMarker   ? ScanEndKind::kEndMarker
            : c.end == libde4test::ShapedEnd::kTruncated ? ScanEndKind::kTruncated
                                                          : ScanEndKind::kEndOfData;
        TempDir dir;
        const std::string path = InstallShaped(dir, c.count, c.shape, c.cut);
        for (const char* format : {"csv", "csv-bare", "jsonl", "json", "sql", "text"}) {
            for (const bool withPosition : {false, true}) {
                const Output one = Export(path, format, withPosition, nullptr);
                for (const ParallelSettings* settings : {&few, &more}) {
                    SCOPED_TRACE(std::string(c.name) + ", " + format +
                                 (withPosition ? ", positions" : "") +
                                 (settings == &more ? ", longer ranges" : ""));
                    const Output many = Export(path, format, withPosition, settings);
                    EXPECT_EQ(one.result.end.kind, end);
                    EXPECT_EQ(many.result.end.kind, one.result.end.kind);
                    EXPECT_EQ(many.bytes, one.bytes);
                    EXPECT_EQ(many.result.records, one.result.records);
                    EXPECT_EQ(many.result.end.records, one.result.end.records);
                    EXPECT_EQ(many.result.end.stopPosition, one.result.end.stopPosition);
                    EXPECT_EQ(many.result.end.filterRecordCount, one.result.end.filterRecordCount);
                    EXPECT_EQ(many.result.end.dataSize, one.result.end.dataSize);
                    EXPECT_EQ(many.result.invalidDates, one.result.invalidDates);
                    EXPECT_GT(one.result.invalidDates, 0u);
                    EXPECT_EQ(many.result.firstInvalidDatePosition,
                              one.result.firstInvalidDatePosition);
                    EXPECT_EQ(many.result.writerNotes.ambiguousValues,
                              one.result.writerNotes.ambiguousValues);
                    EXPECT_EQ(many.result.writerNotes.firstAmbiguousPosition,
                              one.result.writerNotes.firstAmbiguousPosition);
                    if (std::string(format) == "csv-bare") {
                        EXPECT_GT(one.result.writerNotes.ambiguousValues, 0u);
                    }
                }
            }
        }
    }
}

// The progress a split scan reports adds up to about one reading of the
// data file, however many ranges each thread's reader goes through, and
// to the records converted, though ranges meet among deleted records.
// A table read in ranges (table_read.h) holds what one scan's table
// holds, column for column, at every edge: a range's first record found
// again is left out, the records after the end are not taken. Its parts,
// read where they lie, hold what it holds put together.
void ExpectPartsHold(const TableParts& parts, const ColumnTable& table) {
    size_t row = 0;
    std::vector<uint64_t> textAt(table.columns.size(), 0);
    for (size_t p = 0; p < parts.count(); ++p) {
        const size_t n = parts.Rows(p);
        ASSERT_LE(row + n, table.rows);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(parts.Positions(p)) % alignof(int64_t), 0u);
        EXPECT_EQ(
            0, std::memcmp(parts.Positions(p), table.positions.data() + row, n * sizeof(int64_t)));
        for (size_t i = 0; i < table.columns.size(); ++i) {
            const TableColumn& c = table.columns[i];
            const ColumnView v = parts.Column(p, i);
            EXPECT_EQ(0, std::memcmp(v.nulls, c.nulls.data() + row, n))
                << "part " << p << " field " << i;
            if (c.values == TableValues::kInteger) {
                EXPECT_EQ(reinterpret_cast<uintptr_t>(v.integers) % alignof(int64_t), 0u);
                EXPECT_EQ(0, std::memcmp(v.integers, c.integers.data() + row, n * sizeof(int64_t)));
                continue;
            }
            if (c.values == TableValues::kReal) {
                EXPECT_EQ(reinterpret_cast<uintptr_t>(v.reals) % alignof(double), 0u);
                EXPECT_EQ(0, std::memcmp(v.reals, c.reals.data() + row, n * sizeof(double)));
            }
            EXPECT_EQ(reinterpret_cast<uintptr_t>(v.lengths) % alignof(uint32_t), 0u);
            EXPECT_EQ(0, std::memcmp(v.lengths, c.lengths.data() + row, n * sizeof(uint32_t)));
            uint64_t bytes = 0;
            for (size_t r = 0; r < n; ++r) {
                EXPECT_EQ(c.offsets[row + r], textAt[i] + bytes);
                bytes += v.lengths[r];
            }
            EXPECT_EQ(0, std::memcmp(v.text, c.text.data() + textAt[i], bytes));
            textAt[i] += bytes;
        }
        row += n;
    }
    EXPECT_EQ(row, table.rows);
}

ColumnTable Table(const std::string& path, const ParallelSettings& settings,
                  ExportResult* result) {
    static const FilterLibrary filter(DE4_FILTER_LIB);
    static const CodePage codePage("CP437");
    ExportOptions options;
    options.values.dateFormat = DateFormat::kIso;
    DocumentExport doc(filter, codePage, path, options);
    doc.Prepare();
    std::vector<TableValues> values;
    for (const FieldInfo& f : doc.reader().schema()) {
        values.push_back(f.kind == FieldKind::kInteger || f.kind == FieldKind::kInteger64
                             ? TableValues::kInteger
                         : f.kind == FieldKind::kFloat32 || f.kind == FieldKind::kFloat64
                             ? TableValues::kReal
                             : TableValues::kText);
    }
    TableParts parts(values);
    *result = ReadTable(doc, settings, parts);
    EXPECT_EQ(parts.rows(), result->records);
    ColumnTable table;
    {
        // The parts, put together from a copy, against the same parts.
        TableParts copy = parts;
        copy.Assemble(settings.workers, table);
        EXPECT_EQ(copy.count(), 0u);
    }
    ExpectPartsHold(parts, table);
    return table;
}

template <typename V>
std::vector<typename V::value_type> Plain(const V& v) {
    return {v.begin(), v.end()};
}

TEST(ParallelExport, ATableReadInRangesHoldsWhatOneScanReads) {
    ParallelSettings one;
    ParallelSettings few = Tight();
    ParallelSettings more = few;
    more.rangeBytes = 109 * 60;
    for (const libde4test::RangeEdgeCase& c : libde4test::RangeEdgeCases()) {
        TempDir dir;
        const std::string path = InstallShaped(dir, c.count, c.shape, c.cut);
        ExportResult single;
        const ColumnTable expected = Table(path, one, &single);
        ASSERT_GT(expected.rows, 0u);
        for (const ParallelSettings* settings : {&few, &more}) {
            SCOPED_TRACE(std::string(c.name) + (settings == &more ? ", longer ranges" : ""));
            ExportResult result;
            const ColumnTable got = Table(path, *settings, &result);
            EXPECT_EQ(result.end.kind, single.end.kind);
            EXPECT_EQ(result.records, single.records);
            EXPECT_EQ(result.end.stopPosition, single.end.stopPosition);
            EXPECT_EQ(result.invalidDates, single.invalidDates);
            EXPECT_EQ(result.firstInvalidDatePosition, single.firstInvalidDatePosition);
            ASSERT_EQ(got.rows, expected.rows);
            EXPECT_EQ(got.rows, single.records);
            EXPECT_EQ(Plain(got.positions), Plain(expected.positions));
            ASSERT_EQ(got.columns.size(), expected.columns.size());
            for (size_t i = 0; i < got.columns.size(); ++i) {
                const TableColumn& a = got.columns[i];
                const TableColumn& b = expected.columns[i];
                EXPECT_EQ(Plain(a.nulls), Plain(b.nulls)) << "field " << i;
                EXPECT_EQ(Plain(a.integers), Plain(b.integers)) << "field " << i;
                EXPECT_EQ(Plain(a.reals), Plain(b.reals)) << "field " << i;
                EXPECT_EQ(Plain(a.offsets), Plain(b.offsets)) << "field " << i;
                EXPECT_EQ(Plain(a.lengths), Plain(b.lengths)) << "field " << i;
                EXPECT_EQ(Plain(a.text), Plain(b.text)) << "field " << i;
            }
        }
    }
}

TEST(ParallelExport, ProgressCountsEachByteOnce) {
    // Told from the range threads at once.
    struct Counter : ScanObserver {
        std::atomic<uint64_t> records{0};
        std::atomic<uint64_t> bytes{0};
        void Progress(uint64_t r, uint64_t b) override {
            records += r;
            bytes += b;
        }
    };
    TempDir dir;
    const std::string path = InstallShaped(dir, 3000, [](uint64_t i) -> uint8_t {
        return i % 33 == 20 || (i >= 190 && i < 230) || (i >= 1590 && i < 1610);
    });
    static const FilterLibrary filter(DE4_FILTER_LIB);
    static const CodePage codePage("CP437");
    ExportOptions options;
    DocumentExport doc(filter, codePage, path, options);
    doc.Prepare();
    ParallelSettings settings;
    settings.workers = 2;
    settings.rangeBytes = 109 * 200;
    settings.minBytes = 0;
    settings.probeRecords = 10;
    std::string bytes;
    OutputBuffer out(&bytes, 4096);
    WriterTarget target{&out, "-"};
    std::unique_ptr<Writer> writer = FindWriterFormat("csv")->create(options.writer, target);
    Counter counter;
    const ExportResult result = doc.ScanParallel(*writer, target, settings, &counter);
    const uint64_t size = static_cast<uint64_t>(result.end.dataSize);
    EXPECT_GE(counter.bytes, size / 2);
    EXPECT_LE(counter.bytes, size + size / 4);
    // Records as they are joined: exactly those converted.
    EXPECT_EQ(counter.records, result.records);
}

// Through the command, on a database large enough for the default split:
// --jobs 1, --jobs 4 and the default give the same file and summary.
TEST(ParallelExport, TheCommandsOutputDoesNotDependOnJobs) {
    TempDir dir;
    const std::string path =
        InstallShaped(dir, 60000, [](uint64_t i) -> uint8_t {
            return i % 33 == 20 || (i / 1000) % 9 == 4;
        });
    for (const char* format : {"csv", "tsv", "jsonl", "json", "sql", "text"}) {
        std::vector<std::string> outputs;
        std::vector<std::string> summaries;
        // A byte-order mark, once at the start however many ranges.
        const bool bom = std::string_view(format) == "tsv";
        for (const char* jobs : {"1", "4", ""}) {
            std::vector<std::string> args = {"export", "-f", format, "--with-position",
                                             "--date-format", "iso", "-o", dir / "out", path};
            if (bom) {
                args.push_back("--bom");
            }
            if (*jobs != 0) {
                args.insert(args.begin() + 1, {"-j", jobs});
            }
            const libde4test::RunResult r = libde4test::De4(args);
            ASSERT_EQ(r.exit, 0) << r.err;
            outputs.push_back(libde4test::ReadFile(dir / "out"));
            // The summary without its time.
            summaries.push_back(r.err.substr(0, r.err.rfind(',')));
        }
        SCOPED_TRACE(format);
        EXPECT_EQ(outputs[1], outputs[0]);
        EXPECT_EQ(outputs[2], outputs[0]);
        EXPECT_EQ(outputs[0].rfind("\xEF\xBB\xBF"), bom ? 0 : std::string::npos);
        EXPECT_EQ(summaries[1], summaries[0]);
        EXPECT_EQ(summaries[2], summaries[0]);
        EXPECT_NE(summaries[0].find("records"), std::string::npos) << summaries[0];
    }
}

// What the SQL writer decides from every record (PostgreSQL's DATE and
// TIME columns, written after the rows) is decided from every range: a
// value that keeps a column TEXT far into the table, or the first dates
// all blank, give the one scan's bytes. A record after the end mark that
// would keep the column TEXT is not the table's.
TEST(ParallelExport, PostgresColumnTypesAreDecidedFromTheWholeTable) {
    using namespace de4test;
    struct Case {
        const char* name;
        std::function<Bytes(uint64_t)> since;
        std::function<Bytes(uint64_t)> call;
        uint64_t endMark;  // the record holding one; 0: none
        bool sinceDate;    // one scan makes SINCE a DATE
        bool callTime;     // and CALL a TIME
    };
    const auto date = [](uint64_t i) { return EncodeDate(1 + i % 12, 1 + i % 28, 80 + i % 20); };
    const auto time = [](uint64_t i) { return EncodeTime(i % 24, i % 60, 7); };
    const auto blank = [](uint64_t) { return EncodeBytes("      "); };
    const Case cases[] = {
        {"one invalid date far in",
         [&](uint64_t i) { return i == 1900 ? EncodeDate(13, 31, 99) : date(i); }, time, 0, false,
         true},
        {"one invalid time in the last range", date,
         [&](uint64_t i) { return i == 2995 ? EncodeTime(25, 0, 0) : time(i); }, 0, true, false},
        {"the first dates and times blank",
         [&](uint64_t i) { return i < 700 ? blank(i) : date(i); },
         [&](uint64_t i) { return i < 2600 ? blank(i) : time(i); }, 0, true, true},
        {"every date blank but one far in",
         [&](uint64_t i) { return i == 2400 ? date(i) : blank(i); }, blank, 0, true, false},
        {"an invalid date after the end mark",
         [&](uint64_t i) { return i == 2500 ? EncodeDate(13, 31, 99) : date(i); }, time, 2000,
         true, true},
    };
    ParallelSettings few;
    few.workers = 3;
    few.rangeBytes = 2000;
    few.minBytes = 0;
    few.probeRecords = 10;
    ParallelSettings wide = few;
    wide.workers = 8;
    wide.rangeBytes = 30000;
    for (const Case& c : cases) {
        DatabaseBuilder db;
        db.AddField(IntField("ID", 4));
        db.AddField(DateField("SINCE"));
        db.AddField(TimeField("CALL"));
        db.AddField(TextField("NAME", 12));
        for (uint64_t i = 0; i < 3000; ++i) {
            std::vector<Bytes> values = {EncodeInt(static_cast<int64_t>(i + 1), 4), c.since(i),
                                         c.call(i), EncodeText("N" + std::to_string(i))};
            if (i % 29 == 3) {
                db.AddDeleted(std::move(values));
            } else {
                db.AddRecord(std::move(values), i == c.endMark && i > 0 ? 16 : 0);
            }
        }
        const BuiltDatabase built = db.Build();
        TempDir dir;
        dir.Write("PG.DBD", built.definition);
        dir.Write("PG.dbm", built.data);
        const std::string path = dir / "PG.DBD";
        for (const bool copy : {false, true}) {
            WriterOptions pg;
            pg.sqlDialect = SqlDialect::kPostgres;
            pg.postgresCopy = copy;
            const Output one = Export(path, "sql", false, nullptr, pg);
            SCOPED_TRACE(std::string(c.name) + (copy ? ", COPY" : ", INSERT"));
            EXPECT_EQ(one.bytes.find("\"SINCE\" TYPE DATE") != std::string::npos, c.sinceDate);
            EXPECT_EQ(one.bytes.find("\"CALL\" TYPE TIME") != std::string::npos, c.callTime);
            for (const ParallelSettings* settings : {&few, &wide}) {
                const Output many = Export(path, "sql", false, settings, pg);
                // The statements after the rows, then the whole.
                const auto tail = [](const std::string& s) {
                    const size_t alter = s.rfind("\nALTER TABLE");
                    return s.substr(alter != std::string::npos ? alter : s.rfind("\nCOMMIT"));
                };
                EXPECT_EQ(tail(many.bytes), tail(one.bytes));
                EXPECT_TRUE(many.bytes == one.bytes);
                EXPECT_EQ(many.result.records, one.result.records);
            }
        }
    }
}

// A document whose records all fit in the first stretch, the last of them
// the data file's last record, leaves nothing to split: it is read to its
// end as one scan reads it, not refused.
TEST(ParallelExport, RecordsThatEndWithTheFirstStretchAreReadAsOneScan) {
    ParallelSettings settings;
    settings.workers = 4;
    settings.rangeBytes = 109 * 9;
    settings.minBytes = 0;
    settings.probeRecords = 10;
    struct Case {
        const char* name;
        uint64_t count;
        std::function<uint8_t(uint64_t)> shape;
    };
    const Case cases[] = {
        {"as many as the first stretch", 10, [](uint64_t) -> uint8_t { return 0; }},
        {"one fewer", 9, [](uint64_t) -> uint8_t { return 0; }},
        {"one more", 11, [](uint64_t) -> uint8_t { return 0; }},
        {"deleted ones among them", 14, [](uint64_t i) -> uint8_t { return i % 3 == 1; }},
        {"deleted ones after them", 14, [](uint64_t i) -> uint8_t { return i >= 10; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = InstallShaped(dir, c.count, c.shape);
        const Output one = Export(path, "csv", true, nullptr);
        const Output many = Export(path, "csv", true, &settings);
        EXPECT_EQ(many.bytes, one.bytes);
        EXPECT_EQ(many.result.records, one.result.records);
        EXPECT_EQ(many.result.end.kind, ScanEndKind::kEndOfData);
        EXPECT_EQ(many.result.end.stopPosition, one.result.end.stopPosition);
    }
    // The command's own first stretch: 1,024 records.
    TempDir dir;
    const std::string path = InstallShaped(dir, 1024, [](uint64_t) -> uint8_t { return 0; });
    const libde4test::RunResult one = libde4test::De4({"export", "-q", "-j", "1", path});
    const libde4test::RunResult many = libde4test::De4({"export", "-q", "-j", "4", path});
    EXPECT_EQ(one.exit, 0) << one.err;
    EXPECT_EQ(many.exit, 0) << many.err;
    EXPECT_EQ(many.out, one.out);
}

// An export that fails part-way hands on to stdout the records before the
// failure, ending where one scan's output ends, whatever the jobs; also
// where the failure lies in the first stretch, in a later range, and on
// a range's edge.
TEST(ParallelExport, AFailedExportToStdoutEndsAtTheSameRecord) {
    for (const uint64_t broken : {700u, 40000u, 2405u * 8u}) {
        TempDir dir;
        const std::string path = InstallShaped(dir, 60000, [&](uint64_t i) -> uint8_t {
            return i == broken ? libde4test::kShapeBroken : i % 33 == 20;
        });
        for (const char* format : {"csv", "jsonl", "sql"}) {
            SCOPED_TRACE(std::string(format) + ", broken record " + std::to_string(broken));
            std::vector<libde4test::RunResult> runs;
            for (const char* jobs : {"1", "3", ""}) {
                std::vector<std::string> args = {"export", "-q", "-f", format, path};
                if (*jobs != 0) {
                    args.insert(args.begin() + 1, {"-j", jobs});
                }
                runs.push_back(libde4test::De4(args));
            }
            EXPECT_EQ(runs[0].exit, 1);
            EXPECT_NE(runs[0].err.find("could not be converted"), std::string::npos)
                << runs[0].err;
            ASSERT_FALSE(runs[0].out.empty());
            EXPECT_EQ(runs[0].out.back(), '\n');
            if (std::string(format) == "jsonl") {
                // Every live record before the broken one.
                uint64_t live = 0;
                for (uint64_t i = 0; i < broken; ++i) {
                    live += i % 33 != 20;
                }
                EXPECT_EQ(static_cast<uint64_t>(std::count(runs[0].out.begin(),
                                                           runs[0].out.end(), '\n')),
                          live);
            }
            for (size_t r = 1; r < runs.size(); ++r) {
                EXPECT_EQ(runs[r].exit, runs[0].exit);
                EXPECT_EQ(runs[r].err, runs[0].err);
                EXPECT_EQ(runs[r].out.size(), runs[0].out.size());
                EXPECT_TRUE(runs[r].out == runs[0].out);
            }
        }
    }
}

// A data file longer than the filter's positions reach (sparse: records of
// 30 KB, most of them holes, which read as live records of zeros), with
// records on both sides of 2^31: the default jobs read what one scan
// reads, up to the last record that ends by byte 2^31 - 1, and the end is
// named as the positions' limit, with the bytes and record slots beyond.
TEST(ParallelExport, ADataFileOverTwoGigabytesIsReadAsOneScanReadsIt) {
    using namespace de4test;
    DatabaseBuilder db;
    db.AddField(TextField("NAME", 12));
    db.AddField(IntField("N", 4));
    for (int i = 0; i < 118; ++i) {
        FieldSpec pad;
        pad.name = "PAD" + std::to_string(i);
        pad.fieldType = kTypeNone;
        pad.width = 1;
        pad.size = 255;
        db.AddField(pad);
    }
    const int64_t length = db.RecordLength();
    ASSERT_GT(length, 30000);
    // The last record the filter reads: it ends by byte 2^31 - 1.
    const int64_t last = (int64_t{2147483647} - length) / length;
    struct Placed {
        int64_t slot;
        bool deleted;
    };
    const std::vector<Placed> placed = {
        {0, false}, {1, true}, {2, false}, {9, true}, {10, true}, {11, false},
        {last - 3, false}, {last - 2, true}, {last - 1, true}, {last, false},
        // Complete records past the limit.
        {last + 1, false}, {last + 2, false}, {last + 3, true}, {last + 4, false},
    };
    DatabaseBuilder content = db;
    for (const Placed& p : placed) {
        std::vector<Bytes> values = {EncodeText("at " + std::to_string(p.slot)),
                                     EncodeInt(p.slot, 4)};
        values.resize(120);
        if (p.deleted) {
            content.AddDeleted(std::move(values));
        } else {
            content.AddRecord(std::move(values));
        }
    }
    const BuiltDatabase built = content.Build();
    TempDir dir;
    dir.Write("BIG.DBD", built.definition);
    const std::string data = dir / "BIG.DBM";
    const int64_t size = (last + 5) * length + 100;
    {
        const int fd = ::open(data.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        for (size_t i = 0; i < placed.size(); ++i) {
            // The record's status, flags and first fields; the rest is zeros.
            const uint8_t* bytes = built.data.data() + i * static_cast<size_t>(length);
            ASSERT_EQ(::pwrite(fd, bytes, 64, placed[i].slot * length), 64);
        }
        ::close(fd);
    }
    const std::string path = dir / "BIG.DBD";
    std::vector<libde4test::RunResult> runs;
    for (const char* jobs : {"1", "4", ""}) {
        std::vector<std::string> args = {"export", "--with-position", "--columns", "NAME,N",
                                         path};
        if (*jobs != 0) {
            args.insert(args.begin() + 1, {"-j", jobs});
        }
        libde4test::RunResult r = libde4test::De4(args);
        r.err = r.err.substr(0, r.err.rfind(','));  // without the time
        runs.push_back(std::move(r));
    }
    const int64_t stop = (last + 1) * length;
    const int64_t left = size - stop;
    EXPECT_EQ(runs[0].exit, 0) << runs[0].err;
    const std::string warning =
        "de4: " + path +
        ": warning: the records end at the 2 GiB limit of the filter's positions, which are "
        "32-bit: it reads no record that ends past byte 2147483647, so the " +
        std::to_string(left) + " bytes from byte " + std::to_string(stop) +
        " to the end of the data file (4 record slots of " + std::to_string(length) +
        " bytes and 100 bytes) were not read\n";
    EXPECT_EQ(runs[0].err.substr(0, warning.size()), warning);
    // Every slot up to the last is a record (the holes live ones).
    const uint64_t records = static_cast<uint64_t>(last + 1) - 5;
    EXPECT_EQ(static_cast<uint64_t>(std::count(runs[0].out.begin(), runs[0].out.end(), '\n')),
              records + 1);
    // Found from the first of the deleted records before it.
    EXPECT_NE(runs[0].out.find("\n" + std::to_string((last - 2) * length) + ",at " +
                               std::to_string(last) + "," + std::to_string(last) + "\r\n"),
              std::string::npos)
        << runs[0].out.substr(runs[0].out.size() - 200);
    EXPECT_EQ(runs[0].out.find("at " + std::to_string(last + 1)), std::string::npos);
    for (size_t r = 1; r < runs.size(); ++r) {
        EXPECT_EQ(runs[r].exit, runs[0].exit);
        EXPECT_EQ(runs[r].err, runs[0].err);
        EXPECT_EQ(runs[r].out.size(), runs[0].out.size());
        EXPECT_TRUE(runs[r].out == runs[0].out);
    }
    // The limit as info names it, and the last record read again by its
    // position, or refused under --strict.
    const libde4test::RunResult info = libde4test::De4({"info", path});
    EXPECT_NE(info.out.find("records end at byte " + std::to_string(stop) + " of " +
                            std::to_string(size) + " (the 2 GiB limit of the filter's "
                            "positions; " + std::to_string(left) + " bytes, 4 record slots of " +
                            std::to_string(length) + " bytes and 100 bytes after it not read)"),
              std::string::npos)
        << info.out;
    const libde4test::RunResult one = libde4test::De4(
        {"record", "--columns", "NAME", path, std::to_string((last - 2) * length)});
    EXPECT_EQ(one.exit, 0) << one.err;
    EXPECT_EQ(one.out, "NAME  at " + std::to_string(last) + "\n");
    EXPECT_EQ(libde4test::De4({"export", "--strict", "-o", "/dev/null", path}).exit, 1);
}

}  // namespace
