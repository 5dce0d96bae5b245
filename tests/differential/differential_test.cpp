// The differential: whatever the number of threads, de4 gives the same
// result. Databases of several shapes, big enough to be read in many
// ranges, are damaged in many ways (flipped bytes, status bytes changed,
// the data file cut at and around the ranges' edges, runs of deleted
// records across edges, end marks) and exported in every format at one job
// and at several, with and without --with-position and --keep-going. Every
// run's exit status, messages (the timing aside), standard output and the
// files left in its directory (a SQLite database by its dump, a workbook by
// its parts' checksums) must be those of the run at one job. Positions the
// export reports are read again with `de4 record`, which must give the
// same line.
//
// The damage is drawn from a fixed seed, so that a run is repeatable; the
// environment can change the seed and add copies (CMakeLists.txt).
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_db.h"
#include "run_de4.h"
#include "de_builder.h"

namespace {

namespace fs = std::filesystem;
using de4test::Bytes;
using de4test::DatabaseBuilder;
using libde4test::RunResult;
using libde4test::RunSpec;

// Differences between one job and several that are known and not yet
// mended. A run whose name (SHAPE/DAMAGE/FORMAT/FLAGS/jJOBS, or
// SHAPE/DAMAGE/record/POSITION for a record read again) matches a
// pattern (fnmatch), and whose difference is of the kind given, is
// reported but does not fail the test; an entry that no run matched is
// reported too, so that the list only ever shrinks. Empty it as the
// differences are mended.
enum class Differs {
    kAnyhow,
    kOnlyOutput,          // exit status, messages and files the same
    kOnlyOutputOfFailure, // the same, and the run failed
};
struct KnownDifference {
    const char* pattern;
    Differs kind;
    const char* why;
};
const KnownDifference kKnownDifferences[] = {
    // -------- known differences: begin --------
    // -------- known differences: end --------
    {nullptr, Differs::kAnyhow, nullptr},  // keeps the array valid when it is empty
};

// What the reader in ranges does, as far as the damage aims at it: the
// first records are read on one thread, the rest is cut into ranges of
// about this many bytes (a multiple of the record length), and a
// document is split only when at least kSplitBytes are left after the
// first records.
constexpr uint64_t kProbeRecords = 1024;
constexpr int64_t kRangeBytes = 256 << 10;
constexpr int64_t kSplitBytes = 4 << 20;

// ---- a small deterministic generator ----

// The benchmark database's generator, seeded, with the choices the
// damage takes.
struct Rng : de4bench::Mix {
    explicit Rng(uint64_t seed) { state = seed; }
    // A number in [lo, hi].
    int64_t In(int64_t lo, int64_t hi) {
        return lo + static_cast<int64_t>(Next() % static_cast<uint64_t>(hi - lo + 1));
    }
    bool OneIn(uint64_t n) { return Next() % n == 0; }
    template <typename T>
    const T& Pick(const std::vector<T>& from) {
        return from[Next() % from.size()];
    }
};

uint64_t EnvNumber(const char* name, uint64_t fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != 0 ? std::strtoull(v, nullptr, 0) : fallback;
}

// ---- the shapes ----

struct Shape {
    std::string name;  // also the table's name, in upper case
    std::function<DatabaseBuilder()> fields;
    uint64_t records;
    std::function<std::vector<Bytes>(uint64_t, Rng&)> values;
    std::function<bool(uint64_t)> deleted;
};

std::string Letters(Rng& rng, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += static_cast<char>('a' + rng.Next() % 26);
    }
    return s;
}

std::string Digits(uint64_t value, int width) { return de4bench::BenchDigits(value, width); }

std::vector<Shape> Shapes() {
    using namespace de4test;
    std::vector<Shape> shapes;
    // The benchmark's table: 109-byte records, every 33rd deleted, a date
    // no calendar has in every 97th.
    shapes.push_back({"bench", [] { return de4bench::BenchFields(); }, 48000,
                      [](uint64_t i, Rng& rng) {
                          de4bench::Mix mix{rng.Next()};
                          std::vector<Bytes> v = de4bench::BenchValues(i, mix);
                          if (i % 97 == 5) {
                              v[3] = EncodeDate(13, 40, 1990);
                          }
                          return v;
                      },
                      [](uint64_t i) { return de4bench::BenchDeleted(i); }});
    // Narrow records of 13 bytes: many records to a range, a stride that
    // is no divisor of the range size.
    shapes.push_back({"narrow",
                      [] {
                          DatabaseBuilder db;
                          db.AddField(IntField("N", 4));
                          db.AddField(TextField("T", 6));
                          return db;
                      },
                      350000,
                      [](uint64_t i, Rng& rng) {
                          return std::vector<Bytes>{
                              EncodeInt(static_cast<int64_t>(i), 4),
                              EncodeText(rng.OneIn(7) ? "" : Letters(rng, rng.Next() % 7))};
                      },
                      [](uint64_t i) { return i % 101 == 7 || (i / 5000) % 31 == 4; }});
    // Records longer than the filter's window (2,904 bytes): few records
    // to a range.
    shapes.push_back({"wide",
                      [] {
                          DatabaseBuilder db;
                          db.AddField(IntField("ID", 4));
                          for (int k = 0; k < 12; ++k) {
                              db.AddField(TextField("NOTE " + std::to_string(k + 1), 240));
                          }
                          db.AddField(DateField("DUE"));
                          db.AddField(FloatField("AMOUNT", 8, 2, kNumberMoney, 12));
                          db.AddField(ChoiceField("STATE", {"Open", "Done"}));
                          return db;
                      },
                      2800,
                      [](uint64_t i, Rng& rng) {
                          std::vector<Bytes> v{EncodeInt(static_cast<int64_t>(i + 1), 4)};
                          for (int k = 0; k < 12; ++k) {
                              v.push_back(EncodeText(Letters(rng, rng.Next() % 40)));
                          }
                          v.push_back(EncodeDate(static_cast<int>(1 + rng.Next() % 12),
                                                 static_cast<int>(1 + rng.Next() % 28),
                                                 static_cast<int>(1970 + rng.Next() % 40)));
                          v.push_back(EncodeFloat64(static_cast<double>(rng.Next() % 100000) / 100.0));
                          v.push_back(EncodeChoice(static_cast<uint8_t>(rng.Next() % 3)));
                          return v;
                      },
                      [](uint64_t i) { return i % 17 == 3; }});
    // Mostly deleted: live records in clusters, the first ones alternating
    // with deleted ones (a deleted one first, so that the first positions
    // reported are two records apart), and runs of deleted records longer than a range.
    shapes.push_back({"sparse", [] { return de4bench::BenchFields(); }, 70000,
                      [](uint64_t i, Rng& rng) {
                          de4bench::Mix mix{rng.Next()};
                          return de4bench::BenchValues(i, mix);
                      },
                      [](uint64_t i) {
                          if (i < 64) {
                              return i % 2 == 0;
                          }
                          if ((i >= 30000 && i < 33500) || (i >= 52000 && i < 58000)) {
                              return true;
                          }
                          return i % 40 >= 4;
                      }});
    // Every kind of field (the sample's table), valid dates and times
    // throughout, so that a database dialect can type them.
    shapes.push_back({"kinds",
                      [] {
                          DatabaseBuilder db;
                          db.AddField(IntField("CUSTOMER NO", 2));
                          db.AddField(TextField("NAME", 24));
                          db.AddField(DateField("SINCE"));
                          db.AddField(TimeField("CALL TIME"));
                          db.AddField(NumStringField("TAX ID", kFormatTaxId, 9));
                          db.AddField(NumStringField("PHONE", kFormatPhone, 10));
                          db.AddField(PictureField("POSTCODE", "00000-0000"));
                          db.AddField(IntField("VISITS", 1));
                          db.AddField(IntField("POINTS", 4));
                          db.AddField(IntField("TOTAL", 8));
                          db.AddField(FloatField("DISCOUNT", 4, 1, kNumberFixed, 6));
                          db.AddField(FloatField("BALANCE", 8, 2, kNumberMoney, 12));
                          db.AddField(ChoiceField("STATUS", {"Active", "Suspended", "Closed"}));
                          return db;
                      },
                      50000,
                      [](uint64_t i, Rng& rng) {
                          const uint64_t r = rng.Next();
                          return std::vector<Bytes>{
                              EncodeInt(static_cast<int64_t>(i % 30000), 2),
                              EncodeText(r % 13 == 0 ? "  M\x81ller, \"Kai\"" : Letters(rng, 3 + r % 20)),
                              EncodeDate(static_cast<int>(1 + (r >> 8) % 12),
                                         static_cast<int>(1 + (r >> 12) % 28),
                                         static_cast<int>(1950 + (r >> 16) % 60)),
                              r % 11 == 5 ? Bytes(6, 0)
                                          : EncodeTime(static_cast<int>((r >> 20) % 24),
                                                       static_cast<int>((r >> 25) % 60),
                                                       static_cast<int>((r >> 31) % 60)),
                              EncodeDigits(Digits(r % 1000000000, 9), 9),
                              EncodeDigits(Digits(2015550000 + (r >> 5) % 10000, 10), 10),
                              EncodeDigits(Digits((r >> 9) % 1000000000, 9), 9),
                              r % 13 == 3 ? EncodeNullInt(1)
                                          : EncodeInt(static_cast<int64_t>((r >> 40) % 100), 1),
                              EncodeInt(static_cast<int64_t>((r >> 3) % 250000) - 1000, 4),
                              EncodeInt(static_cast<int64_t>(r >> 2) - (1ll << 61), 8),
                              EncodeFloat32(static_cast<float>((r >> 44) % 60) / 4.0f),
                              EncodeFloat64(static_cast<double>(static_cast<int64_t>((r >> 20) % 500000) - 100000) / 100.0),
                              EncodeChoice(static_cast<uint8_t>((r >> 50) % 4))};
                      },
                      [](uint64_t i) { return i % 29 == 11; }});
    return shapes;
}

// ---- databases and their damage ----

struct Database {
    std::string shape;
    std::string table;
    std::string damage;  // the case's name
    std::string detail;  // where the damage went
    Bytes definition;
    Bytes data;
    int64_t recordLength = 0;
    uint64_t slots = 0;           // records of the intact file
    std::vector<uint8_t> live;    // per slot of the intact file
    int64_t probeEnd = -1;        // after the first records, where the ranges begin
    std::vector<int64_t> edges;   // the ranges' starts, probeEnd the first
};

Database Generate(const Shape& shape, uint64_t seed) {
    Database db;
    db.shape = shape.name;
    db.table = shape.name;
    std::transform(db.table.begin(), db.table.end(), db.table.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const DatabaseBuilder fields = shape.fields();
    db.definition = fields.Definition();
    db.recordLength = fields.RecordLength();
    db.slots = shape.records;
    Rng rng{seed};
    constexpr uint64_t kBatch = 4096;
    for (uint64_t first = 0; first < shape.records; first += kBatch) {
        DatabaseBuilder batch = shape.fields();
        for (uint64_t i = first; i < std::min(shape.records, first + kBatch); ++i) {
            std::vector<Bytes> values = shape.values(i, rng);
            const bool gone = shape.deleted(i);
            db.live.push_back(gone ? 0 : 1);
            if (gone) {
                batch.AddDeleted(std::move(values));
            } else {
                batch.AddRecord(std::move(values));
            }
        }
        const Bytes part = batch.Data();
        db.data.insert(db.data.end(), part.begin(), part.end());
    }
    uint64_t seen = 0;
    for (uint64_t i = 0; i < db.slots; ++i) {
        if (db.live[i] != 0 && ++seen == kProbeRecords) {
            db.probeEnd = static_cast<int64_t>(i + 1) * db.recordLength;
            break;
        }
    }
    const int64_t size = static_cast<int64_t>(db.data.size());
    if (db.probeEnd < 0 || size - db.probeEnd < kSplitBytes) {
        throw std::runtime_error(shape.name + ": too small to be read in ranges");
    }
    const int64_t step = std::max(db.recordLength, kRangeBytes - kRangeBytes % db.recordLength);
    for (int64_t e = db.probeEnd; e < size; e += step) {
        db.edges.push_back(e);
    }
    return db;
}

// One way of damaging a database: changes its copy, answers where.
struct Damage {
    const char* name;
    std::function<std::string(Database&, Rng&)> apply;
};

std::string At(int64_t at) { return std::to_string(at); }

int64_t Size(const Database& db) { return static_cast<int64_t>(db.data.size()); }

// The start of the record slot `delta` slots from `at` (a slot start).
int64_t SlotFrom(const Database& db, int64_t at, int64_t delta) {
    return at + delta * db.recordLength;
}

void SetStatus(Database& db, int64_t slotStart, uint8_t status) {
    if (slotStart >= 0 && slotStart < Size(db)) {
        db.data[static_cast<size_t>(slotStart)] = status;
    }
}

void Cut(Database& db, int64_t at) {
    at = std::clamp<int64_t>(at, 0, Size(db));
    db.data.resize(static_cast<size_t>(at));
}

void Flip(Bytes& bytes, int64_t at, Rng& rng) {
    if (at >= 0 && at < static_cast<int64_t>(bytes.size())) {
        bytes[static_cast<size_t>(at)] ^= static_cast<uint8_t>(1 + rng.Next() % 255);
    }
}

// A range's start other than the first, or the first when there is one.
int64_t SomeEdge(const Database& db, Rng& rng) {
    if (db.edges.size() < 2) {
        return db.edges.front();
    }
    return db.edges[static_cast<size_t>(rng.In(1, static_cast<int64_t>(db.edges.size()) - 1))];
}

// A status byte of each kind the filter tells apart: live (even), deleted
// (odd), an end mark (above 15).
uint8_t SomeStatus(Rng& rng) {
    static const std::vector<uint8_t> kinds = {0, 1, 2, 3, 7, 14, 15, 16, 32, 0x7F, 0xFF};
    return rng.Pick(kinds);
}

int64_t SlotAfterProbe(const Database& db, Rng& rng) {
    const int64_t first = db.probeEnd / db.recordLength;
    const int64_t last = Size(db) / db.recordLength - 1;
    return rng.In(first, std::max(first, last)) * db.recordLength;
}

std::vector<Damage> Damages() {
    std::vector<Damage> d;
    d.push_back({"intact", [](Database&, Rng&) { return std::string("none"); }});
    d.push_back({"flips", [](Database& db, Rng& rng) {
                     std::string where;
                     for (int64_t n = rng.In(1, 40); n > 0; --n) {
                         const int64_t at = rng.In(0, Size(db) - 1);
                         Flip(db.data, at, rng);
                         where += " " + At(at);
                     }
                     return "flipped at" + where;
                 }});
    d.push_back({"edge-flips", [](Database& db, Rng& rng) {
                     std::string where;
                     for (int64_t n = rng.In(1, 4); n > 0; --n) {
                         const int64_t edge = SomeEdge(db, rng);
                         const int64_t at = edge + rng.In(-2 * db.recordLength, 2 * db.recordLength);
                         Flip(db.data, at, rng);
                         where += " " + At(at) + " (edge " + At(edge) + ")";
                     }
                     return "flipped at" + where;
                 }});
    d.push_back({"status", [](Database& db, Rng& rng) {
                     std::string where;
                     for (int64_t n = rng.In(1, 20); n > 0; --n) {
                         const int64_t at = rng.In(0, static_cast<int64_t>(db.slots) - 1) *
                                            db.recordLength;
                         const uint8_t s = SomeStatus(rng);
                         SetStatus(db, at, s);
                         where += " " + At(at) + "=" + std::to_string(s);
                     }
                     return "status bytes" + where;
                 }});
    d.push_back({"edge-status", [](Database& db, Rng& rng) {
                     std::string where;
                     for (int64_t n = rng.In(1, 3); n > 0; --n) {
                         const int64_t at = SlotFrom(db, SomeEdge(db, rng), rng.In(-1, 1));
                         const uint8_t s = SomeStatus(rng);
                         SetStatus(db, at, s);
                         where += " " + At(at) + "=" + std::to_string(s);
                     }
                     return "status bytes" + where;
                 }});
    d.push_back({"cut", [](Database& db, Rng& rng) {
                     const int64_t at = rng.In(db.probeEnd, Size(db) - 1);
                     Cut(db, at);
                     return "cut at " + At(at);
                 }});
    d.push_back({"edge-cut", [](Database& db, Rng& rng) {
                     const int64_t r = db.recordLength;
                     const std::vector<int64_t> offsets = {-r - 1, -r, -r / 2, -1, 0, 1, r / 2, r - 1, r, r + 1};
                     const int64_t edge = SomeEdge(db, rng);
                     const int64_t at = edge + rng.Pick(offsets);
                     Cut(db, at);
                     return "cut at " + At(at) + " (edge " + At(edge) + ")";
                 }});
    // The first records' end, where the first range begins: the data file
    // cut there, a record before and a record after.
    for (int64_t delta : {-1, 0, 1}) {
        static const char* const kNames[] = {"probe-cut-before", "probe-cut-at", "probe-cut-after"};
        d.push_back({kNames[delta + 1], [delta](Database& db, Rng&) {
                         const int64_t at = SlotFrom(db, db.probeEnd, delta);
                         Cut(db, at);
                         return "cut at " + At(at);
                     }});
    }
    d.push_back({"edge-deleted-run", [](Database& db, Rng& rng) {
                     std::string where;
                     for (int64_t n = rng.In(1, 3); n > 0; --n) {
                         const int64_t edge = SomeEdge(db, rng);
                         const int64_t from = SlotFrom(db, edge, -rng.In(0, 200));
                         const int64_t to = SlotFrom(db, edge, rng.In(1, 200));
                         for (int64_t at = from; at < to; at += db.recordLength) {
                             SetStatus(db, at, 1);
                         }
                         where += " " + At(from) + ".." + At(to);
                     }
                     return "deleted" + where;
                 }});
    d.push_back({"long-deleted-run", [](Database& db, Rng& rng) {
                     const int64_t from = SlotAfterProbe(db, rng);
                     const int64_t length = kRangeBytes + rng.In(0, 2 * kRangeBytes);
                     const int64_t to = std::min(Size(db), from + length);
                     for (int64_t at = from; at < to; at += db.recordLength) {
                         SetStatus(db, at, rng.OneIn(2) ? 1 : 3);
                     }
                     return "deleted " + At(from) + ".." + At(to);
                 }});
    d.push_back({"edge-end-mark", [](Database& db, Rng& rng) {
                     const int64_t at = SlotFrom(db, SomeEdge(db, rng), rng.In(-1, 1));
                     const uint8_t s = static_cast<uint8_t>(rng.In(16, 255));
                     SetStatus(db, at, s);
                     const bool bare = rng.OneIn(3);  // the mark's byte alone at the end
                     if (bare) {
                         Cut(db, at + 1);
                     }
                     return "end mark " + std::to_string(s) + " at " + At(at) + (bare ? ", file cut after it" : "");
                 }});
    d.push_back({"end-mark", [](Database& db, Rng& rng) {
                     const int64_t at = SlotAfterProbe(db, rng);
                     const uint8_t s = static_cast<uint8_t>(rng.In(16, 255));
                     SetStatus(db, at, s);
                     return "end mark " + std::to_string(s) + " at " + At(at);
                 }});
    d.push_back({"tail", [](Database& db, Rng& rng) {
                     const int64_t n = rng.In(1, db.recordLength - 1);
                     for (int64_t i = 0; i < n; ++i) {
                         db.data.push_back(static_cast<uint8_t>(i == 0 ? rng.In(0, 15) : rng.Next()));
                     }
                     return At(n) + " bytes added at the end";
                 }});
    d.push_back({"definition-flip", [](Database& db, Rng& rng) {
                     std::string where;
                     for (int64_t n = rng.In(1, 2); n > 0; --n) {
                         const int64_t at = rng.In(0, static_cast<int64_t>(db.definition.size()) - 1);
                         Flip(db.definition, at, rng);
                         where += " " + At(at);
                     }
                     return "definition flipped at" + where;
                 }});
    return d;
}

// Several damages at once, drawn from those that touch the data file
// (the cuts at the first records' end, which are named cases of their
// own, left out).
std::string Mixed(Database& db, Rng& rng, const std::vector<Damage>& damages) {
    std::string detail;
    for (int64_t n = rng.In(2, 4); n > 0; --n) {
        const Damage* pick = nullptr;
        do {
            pick = &damages[rng.Next() % damages.size()];
        } while (std::string(pick->name) == "intact" || std::string(pick->name) == "definition-flip" ||
                 std::string(pick->name).rfind("probe-cut", 0) == 0);
        detail += std::string(detail.empty() ? "" : "; ") + pick->name + ": " + pick->apply(db, rng);
    }
    return detail;
}

// ---- runs ----

// How much is run: kUsual in the suite, kQuick under the sanitizers (whose
// de4 is many times slower), kFull when asked for (DE4_DIFFERENTIAL_FULL).
enum class Extent { kQuick, kUsual, kFull };

bool InQuickRun(const std::string& name) {
    static const std::set<std::string> kept = {
        // shapes, damages, formats, flags
        "bench", "sparse", "intact", "flips", "edge-cut", "edge-deleted-run", "edge-end-mark",
        "csv", "jsonl", "sql-postgres", "sqlite", "plain", "pos"};
    return kept.count(name) != 0;
}

struct Format {
    const char* name;
    std::vector<std::string> args;
    const char* file;  // the output file, or null: standard output
};

const std::vector<Format>& Formats() {
    static const std::vector<Format> formats = {
        {"csv", {"-f", "csv"}, nullptr},
        {"tsv", {"-f", "tsv"}, nullptr},
        {"jsonl", {"-f", "jsonl", "--date-format", "iso"}, nullptr},
        {"json", {"-f", "json"}, nullptr},
        {"text", {"-f", "text"}, nullptr},
        {"sql", {"-f", "sql"}, nullptr},
        {"sql-postgres", {"-f", "sql", "--dialect", "postgres", "--date-format", "iso"}, nullptr},
        {"sql-postgres-copy",
         {"-f", "sql", "--dialect", "postgres", "--copy", "--date-format", "iso"}, nullptr},
        {"sqlite", {"-f", "sqlite", "--date-format", "iso", "-o", "out.db"}, "out.db"},
        // A workbook is written on one thread at any job count, and slowly:
        // it is compared for the intact databases only, with two sets of
        // flags.
        {"xlsx", {"-f", "xlsx", "-o", "out.xlsx"}, "out.xlsx"},
    };
    return formats;
}

struct Flags {
    const char* name;
    std::vector<std::string> args;
};

const std::vector<Flags>& AllFlags() {
    static const std::vector<Flags> flags = {
        {"plain", {}},
        {"pos", {"--with-position"}},
        {"kg", {"--keep-going"}},
        {"pos+kg", {"--with-position", "--keep-going"}},
    };
    return flags;
}

// Job counts compared with one: "" is the default (one per core).
const std::vector<std::string>& Jobs() {
    static const std::vector<std::string> jobs = {"2", "3", ""};
    return jobs;
}

// What a run leaves that the comparison looks at.
struct Outcome {
    int exit = -1;
    std::string out;
    std::string err;
    std::string files;  // the run directory's files, each by name and content
};

uint64_t Fnv(const std::string& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) {
        h = (h ^ c) * 1099511628211ull;
    }
    return h;
}

// The timing of the summary line ("..., 0.013 s") is no part of the result.
std::string WithoutTimes(const std::string& err) {
    std::string out;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        if (end == std::string::npos) {
            end = err.size();
        }
        std::string line = err.substr(start, end - start);
        const size_t comma = line.rfind(", ");
        if (comma != std::string::npos && line.size() > comma + 4 &&
            line.compare(line.size() - 2, 2, " s") == 0 &&
            line.find_first_not_of("0123456789.", comma + 2) == line.size() - 2) {
            line = line.substr(0, comma) + ", T s";
        }
        out += line;
        if (end < err.size()) {
            out += '\n';
        }
        start = end + 1;
    }
    return out;
}

// A SQLite database as text: its schema, then every table's rows in rowid
// order, each value by its type.
std::string SqliteDump(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        const std::string why = db ? sqlite3_errmsg(db) : "no memory";
        sqlite3_close(db);
        return "cannot open: " + why;
    }
    std::string dump;
    std::vector<std::string> tables;
    auto each = [&](const std::string& sql, const std::function<void(sqlite3_stmt*)>& row) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            dump += "error: " + std::string(sqlite3_errmsg(db)) + "\n";
            return;
        }
        int rc = 0;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            row(st);
        }
        if (rc != SQLITE_DONE) {
            dump += "error: " + std::string(sqlite3_errmsg(db)) + "\n";
        }
        sqlite3_finalize(st);
    };
    auto text = [](sqlite3_stmt* st, int i) {
        const unsigned char* t = sqlite3_column_text(st, i);
        return t ? std::string(reinterpret_cast<const char*>(t),
                               static_cast<size_t>(sqlite3_column_bytes(st, i)))
                 : std::string("NULL");
    };
    each("SELECT type, name, sql FROM sqlite_master ORDER BY type, name", [&](sqlite3_stmt* st) {
        dump += text(st, 0) + " " + text(st, 1) + ": " + text(st, 2) + "\n";
        if (text(st, 0) == "table") {
            tables.push_back(text(st, 1));
        }
    });
    for (const std::string& t : tables) {
        std::string quoted = "\"";
        for (char c : t) {
            quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        }
        quoted += "\"";
        dump += "rows of " + t + ":\n";
        each("SELECT * FROM " + quoted + " ORDER BY rowid", [&](sqlite3_stmt* st) {
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                static const char kTypes[] = "?IRTBN";
                const int type = sqlite3_column_type(st, i);
                dump += kTypes[type >= 1 && type <= 5 ? type : 0];
                if (type == SQLITE_BLOB) {
                    const auto* b = static_cast<const unsigned char*>(sqlite3_column_blob(st, i));
                    for (int k = 0; k < sqlite3_column_bytes(st, i); ++k) {
                        char hex[3];
                        std::snprintf(hex, sizeof hex, "%02x", b[k]);
                        dump += hex;
                    }
                } else if (type != SQLITE_NULL) {
                    dump += text(st, i);
                }
                dump += '|';
            }
            dump += '\n';
        });
    }
    sqlite3_close(db);
    return dump;
}

uint32_t Le(const std::string& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = v << 8 | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
    }
    return v;
}

// A workbook by its zip directory: each part's name, CRC and size; the
// document properties (which hold the time of writing) by name alone.
std::string ZipParts(const std::string& zip) {
    const size_t eocd = zip.size() >= 22 ? zip.rfind(std::string("PK\x05\x06", 4)) : std::string::npos;
    if (eocd == std::string::npos || eocd + 22 > zip.size()) {
        return "no zip directory, " + std::to_string(zip.size()) + " bytes";
    }
    const uint32_t entries = Le(zip, eocd + 10, 2);
    size_t at = Le(zip, eocd + 16, 4);
    std::string parts;
    for (uint32_t i = 0; i < entries && at + 46 <= zip.size(); ++i) {
        const uint32_t nameLength = Le(zip, at + 28, 2);
        const std::string name = zip.substr(at + 46, nameLength);
        parts += name;
        if (name != "docProps/core.xml") {
            parts += " crc " + std::to_string(Le(zip, at + 16, 4)) + " size " +
                     std::to_string(Le(zip, at + 24, 4));
        }
        parts += "\n";
        at += 46 + nameLength + Le(zip, at + 30, 2) + Le(zip, at + 32, 2);
    }
    return parts;
}

std::string DirectoryFiles(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::string files;
    for (const std::string& n : names) {
        const std::string path = dir + "/" + n;
        const std::string bytes = libde4test::ReadFile(path);
        std::string content;
        if (n.size() > 3 && n.compare(n.size() - 3, 3, ".db") == 0) {
            content = SqliteDump(path);
        } else if (n.size() > 5 && n.compare(n.size() - 5, 5, ".xlsx") == 0) {
            content = ZipParts(bytes);
        } else {
            content = std::to_string(bytes.size()) + " bytes, hash " + std::to_string(Fnv(bytes));
        }
        files += "== " + n + "\n" + content;
    }
    return files;
}

// Where two texts first differ, with a little of each around it.
std::string FirstDifference(const std::string& a, const std::string& b) {
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) {
        ++at;
    }
    auto around = [&](const std::string& s) {
        const size_t from = at > 60 ? at - 60 : 0;
        std::string piece = s.substr(from, std::min<size_t>(140, s.size() - std::min(s.size(), from)));
        for (char& c : piece) {
            if (c == '\n') {
                c = '|';
            } else if (static_cast<unsigned char>(c) < 0x20) {
                c = '.';
            }
        }
        return "\"" + piece + "\"";
    };
    return "byte " + std::to_string(at) + " (sizes " + std::to_string(a.size()) + ", " +
           std::to_string(b.size()) + "):\n      -j 1: " + around(a) + "\n      this: " + around(b);
}

struct Mismatch {
    std::string run;
    std::string detail;  // the database's damage
    std::string what;
    Differs kind = Differs::kAnyhow;
    const KnownDifference* known = nullptr;
};

bool Covers(Differs known, Differs seen) {
    return known == Differs::kAnyhow || known == seen ||
           (known == Differs::kOnlyOutput && seen == Differs::kOnlyOutputOfFailure);
}

class Differential {
public:
    Differential(std::string root, uint64_t processes, Extent extent)
        : root_(std::move(root)), processes_(processes), extent_(extent) {}

    // Every run of one database, several processes at once.
    void Compare(const Database& db) {
        const std::string dir = root_ + "/" + db.shape + "-" + db.damage;
        fs::create_directories(dir + "/db");
        const std::string definition = dir + "/db/" + db.table + ".DBD";
        const std::string data = dir + "/db/" + db.table + ".dbm";
        WriteBytes(definition, db.definition);
        WriteBytes(data, db.data);
        ++databases_;

        std::vector<std::function<void()>> tasks;
        for (size_t f = 0; f < Formats().size(); ++f) {
            const Format& format = Formats()[f];
            if ((format.file != nullptr && std::string(format.name) == "xlsx" && db.damage != "intact") ||
                (extent_ == Extent::kQuick && !InQuickRun(format.name))) {
                continue;
            }
            for (size_t k = 0; k < AllFlags().size(); ++k) {
                const Flags& flags = AllFlags()[k];
                if (extent_ == Extent::kQuick && !InQuickRun(flags.name)) {
                    continue;
                }
                // --keep-going reads on one thread at any job count: unless
                // told to run every set of flags, a format takes it either
                // with positions or without, the formats in turn.
                if (extent_ != Extent::kFull && k >= 2 && k % 2 != f % 2) {
                    continue;
                }
                if (format.file != nullptr && std::string(format.name) == "xlsx" &&
                    std::string(flags.name) != "plain" && std::string(flags.name) != "pos+kg") {
                    continue;
                }
                tasks.push_back([&, fmt = &format, fl = &flags] { Group(db, dir, *fmt, *fl); });
            }
        }
        tasks.push_back([&] { Rereads(db, dir); });
        RunAll(tasks);

        // Nothing may write to an input.
        if (libde4test::ReadFile(definition) != std::string(db.definition.begin(), db.definition.end()) ||
            libde4test::ReadFile(data) != std::string(db.data.begin(), db.data.end())) {
            Note({db.shape + "/" + db.damage, db.detail, "an input file changed"});
        }
        if (!keep_.empty() && differed_.count(db.shape + "/" + db.damage) != 0) {
            fs::create_directories(keep_);
            fs::copy(dir + "/db", keep_ + "/" + db.shape + "-" + db.damage,
                     fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        }
        fs::remove_all(dir);
    }

    void KeepIn(std::string dir) { keep_ = std::move(dir); }

    uint64_t databases() const { return databases_; }
    uint64_t runs() const { return runs_; }
    uint64_t comparisons() const { return comparisons_; }
    uint64_t rereads() const { return rereads_; }
    const std::vector<Mismatch>& mismatches() const { return mismatches_; }

private:
    static void WriteBytes(const std::string& path, const Bytes& bytes) {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        if (!bytes.empty()) {
            ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        }
        ASSERT_EQ(std::fclose(f), 0);
    }

    void RunAll(const std::vector<std::function<void()>>& tasks) {
        std::atomic<size_t> next{0};
        std::vector<std::thread> pool;
        for (uint64_t t = 0; t < std::min<uint64_t>(processes_, tasks.size()); ++t) {
            pool.emplace_back([&] {
                for (size_t i; (i = next.fetch_add(1)) < tasks.size();) {
                    tasks[i]();
                }
            });
        }
        for (std::thread& t : pool) {
            t.join();
        }
    }

    // One run of de4 in a directory of its own. A run that ends by a
    // signal, or that a sanitizer reports on, fails whatever the others do.
    Outcome Run(const Database& db, const std::string& dir, const std::string& name,
                const std::vector<std::string>& args) {
        const std::string cwd = dir + "/" + name;
        fs::create_directories(cwd);
        const RunResult r = libde4test::De4(args, RunSpec::InDir(cwd));
        if (r.exit >= 128 || r.err.find("Sanitizer") != std::string::npos ||
            r.err.find("runtime error:") != std::string::npos) {
            Note({db.shape + "/" + db.damage + "/" + name, db.detail,
                  "\n    de4 exit " + std::to_string(r.exit) + ":\n" + r.err.substr(0, 4000)});
        }
        Outcome o;
        o.exit = r.exit;
        o.out = r.out;
        o.err = WithoutTimes(r.err);
        o.files = DirectoryFiles(cwd);
        fs::remove_all(cwd);
        ++runs_;
        return o;
    }

    // One format with one set of flags: the run at one job, then one at
    // each other job count, each compared with the first.
    void Group(const Database& db, const std::string& dir, const Format& format, const Flags& flags) {
        const std::string base = db.shape + "/" + db.damage + "/" + format.name + "/" + flags.name;
        auto args = [&](const std::string& jobs) {
            std::vector<std::string> a = {"export"};
            a.insert(a.end(), format.args.begin(), format.args.end());
            a.insert(a.end(), flags.args.begin(), flags.args.end());
            if (!jobs.empty()) {
                a.push_back("-j");
                a.push_back(jobs);
            }
            a.push_back("../db/" + db.table + ".DBD");
            return a;
        };
        const std::string tag = std::string(format.name) + "-" + flags.name;
        const Outcome one = Run(db, dir, tag + "-j1", args("1"));
        // --keep-going reads on one thread at any job count: one more
        // job count is enough to hold it to that.
        const bool oneScan = std::find(flags.args.begin(), flags.args.end(), "--keep-going") != flags.args.end();
        for (const std::string& jobs : Jobs()) {
            if ((oneScan || extent_ == Extent::kQuick) && !jobs.empty()) {
                continue;
            }
            const Outcome other = Run(db, dir, tag + "-j" + (jobs.empty() ? "default" : jobs), args(jobs));
            ++comparisons_;
            std::string what;
            if (one.exit != other.exit) {
                what += "\n    exit status " + std::to_string(other.exit) + ", at -j 1 " +
                        std::to_string(one.exit);
            }
            if (one.err != other.err) {
                what += "\n    stderr differs at " + FirstDifference(one.err, other.err);
            }
            if (one.out != other.out) {
                what += "\n    stdout differs at " + FirstDifference(one.out, other.out);
            }
            if (one.files != other.files) {
                what += "\n    files differ at " + FirstDifference(one.files, other.files);
            }
            if (!what.empty()) {
                Differs kind = Differs::kAnyhow;
                if (one.exit == other.exit && one.err == other.err && one.files == other.files) {
                    kind = one.exit != 0 ? Differs::kOnlyOutputOfFailure : Differs::kOnlyOutput;
                }
                Note({base + "/j" + (jobs.empty() ? "default" : jobs), db.detail, what, kind});
            }
        }
    }

    // Positions the export reports, read again one by one: the first and
    // last records, those around each range's edge and a few at random.
    void Rereads(const Database& db, const std::string& dir) {
        const std::string definition = "../db/" + db.table + ".DBD";
        const std::vector<std::string> common = {"-f", "jsonl", "--date-format", "iso",
                                                 "--with-position"};
        std::vector<std::string> exportArgs = {"export"};
        exportArgs.insert(exportArgs.end(), common.begin(), common.end());
        exportArgs.push_back(definition);
        const Outcome all = Run(db, dir, "reread-export", exportArgs);
        std::vector<std::pair<int64_t, std::string>> lines;  // position, line
        for (size_t start = 0; start < all.out.size();) {
            const size_t end = all.out.find('\n', start);
            if (end == std::string::npos) {
                break;  // a line cut short by a failure
            }
            const std::string line = all.out.substr(start, end - start);
            const std::string key = "{\"_position\":";
            if (line.compare(0, key.size(), key) == 0) {
                lines.emplace_back(std::strtoll(line.c_str() + key.size(), nullptr, 10), line);
            }
            start = end + 1;
        }
        if (lines.empty()) {
            return;
        }
        std::set<size_t> picks = {0, lines.size() - 1};
        for (int64_t edge : db.edges) {
            const auto at = std::lower_bound(lines.begin(), lines.end(), std::make_pair(edge, std::string()));
            const size_t i = static_cast<size_t>(at - lines.begin());
            for (size_t k = i > 2 ? i - 2 : 0; k < std::min(lines.size(), i + 2); ++k) {
                picks.insert(k);
            }
        }
        Rng rng{Fnv(db.detail)};
        for (int n = 0; n < 8; ++n) {
            picks.insert(static_cast<size_t>(rng.Next() % lines.size()));
        }
        // A sample of the picks: every run starts a process.
        std::vector<size_t> chosen(picks.begin(), picks.end());
        const size_t most = extent_ == Extent::kFull ? 48 : extent_ == Extent::kUsual ? 12 : 4;
        while (chosen.size() > most) {
            chosen.erase(chosen.begin() + static_cast<std::ptrdiff_t>(1 + rng.Next() % (chosen.size() - 2)));
        }
        for (size_t i : chosen) {
            std::vector<std::string> args = {"record"};
            args.insert(args.end(), common.begin(), common.end());
            args.push_back(definition);
            args.push_back(std::to_string(lines[i].first));
            const Outcome one = Run(db, dir, "reread-" + std::to_string(i), args);
            ++rereads_;
            if (one.exit != 0 || one.out != lines[i].second + "\n") {
                Note({db.shape + "/" + db.damage + "/record/" + std::to_string(lines[i].first),
                      db.detail,
                      "\n    de4 record exit " + std::to_string(one.exit) + ": " + one.err +
                          "    stdout differs at " + FirstDifference(lines[i].second + "\n", one.out)});
            }
        }
    }

    void Note(Mismatch m) {
        for (const KnownDifference& k : kKnownDifferences) {
            if (k.pattern != nullptr && Covers(k.kind, m.kind) &&
                fnmatch(k.pattern, m.run.c_str(), 0) == 0) {
                m.known = &k;
                break;
            }
        }
        std::lock_guard<std::mutex> hold(lock_);
        const size_t slash = m.run.find('/', m.run.find('/') + 1);
        differed_.insert(m.run.substr(0, slash));
        mismatches_.push_back(std::move(m));
    }

    std::string root_;
    uint64_t processes_;
    Extent extent_;
    std::string keep_;
    std::atomic<uint64_t> databases_{0};
    std::atomic<uint64_t> runs_{0};
    std::atomic<uint64_t> comparisons_{0};
    std::atomic<uint64_t> rereads_{0};
    std::mutex lock_;
    std::vector<Mismatch> mismatches_;
    std::set<std::string> differed_;
};

TEST(Differential, EveryJobCountGivesTheResultOfOne) {
    const auto started = std::chrono::steady_clock::now();
    const uint64_t seed = EnvNumber("DE4_DIFFERENTIAL_SEED", 20240611);
#ifdef DE4_DIFFERENTIAL_QUICK
    Extent extent = Extent::kQuick;
#else
    Extent extent = Extent::kUsual;
#endif
    if (EnvNumber("DE4_DIFFERENTIAL_FULL", 0) != 0) {
        extent = Extent::kFull;
    }
    const uint64_t copies = EnvNumber("DE4_DIFFERENTIAL_COPIES", extent == Extent::kQuick ? 1 : 2);
    const uint64_t cores = std::max(1u, std::thread::hardware_concurrency());
    const uint64_t processes =
        std::max<uint64_t>(1, EnvNumber("DE4_DIFFERENTIAL_PROCESSES", std::min<uint64_t>(8, cores)));

    libde4test::TempDir work;
    Differential diff(work.path(), processes, extent);
    if (const char* keep = std::getenv("DE4_DIFFERENTIAL_KEEP"); keep != nullptr && keep[0] != 0) {
        diff.KeepIn(keep);
    }
    const std::vector<Damage> damages = Damages();
    uint64_t shapeIndex = 0;
    double generating = 0;
    std::string perShape;
    for (const Shape& shape : Shapes()) {
        if (extent == Extent::kQuick && !InQuickRun(shape.name)) {
            continue;
        }
        const auto before = std::chrono::steady_clock::now();
        const Database intact = Generate(shape, seed + shapeIndex++);
        generating += std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
        Rng rng{seed ^ Fnv(shape.name)};
        for (const Damage& damage : damages) {
            if (extent == Extent::kQuick && !InQuickRun(damage.name)) {
                continue;
            }
            Database db = intact;
            db.damage = damage.name;
            db.detail = damage.apply(db, rng);
            diff.Compare(db);
        }
        for (uint64_t c = 0; c < copies; ++c) {
            Database db = intact;
            db.damage = "mixed-" + std::to_string(c + 1);
            db.detail = Mixed(db, rng, damages);
            diff.Compare(db);
        }
        char took[64];
        std::snprintf(took, sizeof took, "%s%s %.1f s", perShape.empty() ? "" : ", ",
                      shape.name.c_str(),
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count());
        perShape += took;
    }

    std::map<const KnownDifference*, std::vector<std::string>> knownSeen;
    uint64_t unknown = 0;
    for (const Mismatch& m : diff.mismatches()) {
        if (m.known != nullptr) {
            knownSeen[m.known].push_back(m.run);
            continue;
        }
        // One line each: the run and the first line of what differs.
        const size_t first = m.what.find_first_not_of('\n');
        const std::string line = m.what.substr(first, m.what.find('\n', first) - first);
        std::printf("differs: %s:%s\n", m.run.c_str(), line.c_str() + 3);
        if (++unknown <= 40) {
            const std::string detail = m.detail.size() > 300 ? m.detail.substr(0, 300) + " ..." : m.detail;
            ADD_FAILURE() << m.run << " (" << detail << "):" << m.what;
        }
    }
    if (unknown > 40) {
        ADD_FAILURE() << unknown - 40 << " more runs differ";
    }
    for (const KnownDifference& k : kKnownDifferences) {
        if (k.pattern == nullptr) {
            continue;
        }
        if (knownSeen.count(&k) != 0) {
            const std::vector<std::string>& runs = knownSeen[&k];
            std::printf("known difference, %zu runs: %s (%s); %s%s%s\n", runs.size(), k.pattern,
                        k.why, runs[0].c_str(), runs.size() > 1 ? ", " : "",
                        runs.size() > 1 ? (runs.size() > 2 ? runs[1] + ", ..." : runs[1]).c_str() : "");
        } else {
            std::printf("known difference no longer seen, to be removed from the list: %s\n", k.pattern);
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("differential: seed %llu, %llu databases, %llu runs, %llu comparisons with -j 1, "
                "%llu positions read again; %llu differ (%llu known); %.1f s (%s; %.1f s generating)\n",
                static_cast<unsigned long long>(seed),
                static_cast<unsigned long long>(diff.databases()),
                static_cast<unsigned long long>(diff.runs()),
                static_cast<unsigned long long>(diff.comparisons()),
                static_cast<unsigned long long>(diff.rereads()),
                static_cast<unsigned long long>(diff.mismatches().size()),
                static_cast<unsigned long long>(diff.mismatches().size() - unknown), seconds, perShape.c_str(),
                generating);
}

}  // namespace
