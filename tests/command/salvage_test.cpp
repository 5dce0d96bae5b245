// Reading past damage (--keep-going): copies of the sample and of
// generated databases, damaged in known places, against the intact
// export. Every record whose own slot is untouched comes back as it was;
// nothing comes from a slot that holds no record; each stretch passed
// over is told once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run_de4.h"

namespace {

using libde4test::De4;
using libde4test::ReadFile;
using libde4test::RunResult;
using libde4test::TempDir;
using testing::HasSubstr;
using testing::Not;

constexpr int64_t kLength = 112;  // the sample's records
const std::string kSample = std::string(DE4_SOURCE_DIR) + "/examples/customers/";

using Bytes = std::string;

struct Stretch {
    int64_t start, end;
    uint64_t slots;
    std::string cause;
    bool operator==(const Stretch&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Stretch& s) {
    return os << "{" << s.start << "," << s.end << "," << s.slots << "," << s.cause << "}";
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

// Rows of `export --with-position` by position; the header dropped.
std::map<int64_t, std::string> RowsByPosition(const std::string& csv) {
    std::map<int64_t, std::string> rows;
    const std::vector<std::string> lines = Lines(csv);
    for (size_t i = 1; i < lines.size(); ++i) {
        const size_t comma = lines[i].find(',');
        rows[std::stoll(lines[i].substr(0, comma))] = lines[i].substr(comma + 1);
    }
    return rows;
}

// The slot of the live record a scan reports at `tag`: the first one at
// or after it whose status byte says live.
int64_t LiveSlotAt(const Bytes& data, int64_t tag) {
    for (int64_t at = tag; at + kLength <= static_cast<int64_t>(data.size()); at += kLength) {
        const auto status = static_cast<uint8_t>(data[static_cast<size_t>(at)]);
        if (status <= 15 && status % 2 == 0) {
            return at / kLength;
        }
    }
    return -1;
}

// The damage list of `info --keep-going --json`.
std::vector<Stretch> DamageOf(const std::string& json) {
    std::vector<Stretch> list;
    size_t at = json.find("\"damage\":[");
    while ((at = json.find("{\"start\":", at)) != std::string::npos) {
        Stretch s{};
        s.start = std::stoll(json.substr(at + 9));
        s.end = std::stoll(json.substr(json.find("\"end\":", at) + 6));
        s.slots = std::stoull(json.substr(json.find("\"slots\":", at) + 8));
        const size_t cause = json.find("\"cause\":\"", at) + 9;
        s.cause = json.substr(cause, json.find('"', cause) - cause);
        list.push_back(s);
        at = cause;
    }
    return list;
}

struct Damage {
    const char* name;
    std::function<void(Bytes&)> apply;
    // Slots whose bytes the damage touched (their records may be lost).
    std::set<int64_t> touched;
    std::vector<Stretch> stretches;
    uint64_t records;  // what --keep-going recovers
    // A piece of the warnings of the plain export and of --keep-going.
    const char* plainWarning;
    const char* keptWarning;
    int plainExit = 0;
};

void SetStatus(Bytes& d, int64_t slot, uint8_t status) {
    d[static_cast<size_t>(slot * kLength)] = static_cast<char>(status);
}

// Random bytes from `from` to `to`, those on record starts above 15.
void Scramble(Bytes& d, int64_t from, int64_t to, unsigned seed) {
    std::mt19937 random(seed);
    for (int64_t at = from; at < to; ++at) {
        auto b = static_cast<uint8_t>(random());
        if (at % kLength == 0 && b <= 15) {
            b = static_cast<uint8_t>(b + 16);
        }
        d[static_cast<size_t>(at)] = static_cast<char>(b);
    }
}

const std::vector<Damage>& Cases() {
    static const std::vector<Damage> cases = {
        {"first record's status byte", [](Bytes& d) { SetStatus(d, 0, 0x80); }, {0},
         {{0, 112, 1, "end-mark"}}, 36,
         "records end at an end mark at byte 0: the 4480 bytes from there to the end of the "
         "data file were not read (40 record slots of 112 bytes: 39 look like records and 1 "
         "end mark; the option \"keep-going\" may recover them)",
         "bytes 0 to 111 (1 record slot of 112 bytes) passed over: an end mark (status byte "
         "0x80)"},
        {"the first two records", [](Bytes& d) { SetStatus(d, 0, 0x20); SetStatus(d, 1, 0xFF); },
         {0, 1}, {{0, 224, 2, "end-mark"}}, 35, "", "bytes 0 to 223 (2 record slots"},
        {"a status byte in the middle", [](Bytes& d) { SetStatus(d, 18, 0x80); }, {18},
         {{2016, 2128, 1, "end-mark"}}, 36,
         "the records end at an end mark at byte 2016: the 2464 bytes from there to the end of "
         "the data file were not read (22 record slots of 112 bytes: 21 look like records and "
         "1 end mark; the option \"keep-going\" may recover them)",
         "reading went on at byte 2128"},
        {"two in a row", [](Bytes& d) { SetStatus(d, 10, 16); SetStatus(d, 11, 17); }, {10, 11},
         {{1120, 1344, 2, "end-mark"}}, 35, "", "bytes 1120 to 1343 (2 record slots"},
        {"two apart", [](Bytes& d) { SetStatus(d, 3, 200); SetStatus(d, 30, 200); }, {3, 30},
         {{336, 448, 1, "end-mark"}, {3360, 3472, 1, "end-mark"}}, 35, "", "bytes 3360 to 3471"},
        {"the last record", [](Bytes& d) { SetStatus(d, 39, 0x80); }, {39}, {}, 36, "",
         "the records end at byte 4368: the 112 bytes from there to the end of the data file "
         "hold no record (1 record slot of 112 bytes: 1 end mark)"},
        {"random bytes across four record edges",
         [](Bytes& d) { Scramble(d, 1000, 1400, 7); }, {8, 9, 10, 11, 12},
         {{1008, 1456, 4, "end-mark"}}, 0,
         // The record before, its status byte intact, cannot be converted.
         "reading stopped inside the record at position 896",
         "bytes 1008 to 1455 (4 record slots", 1},
        {"a record of zero bytes",
         [](Bytes& d) { d.replace(20 * kLength, kLength, Bytes(kLength, '\0')); }, {20},
         {{2240, 2352, 1, "blank-slot"}}, 36, "",
         "bytes 2240 to 2351 (1 record slot of 112 bytes) passed over: the record there is all "
         "zero bytes"},
        {"an end mark, then the file cut inside a record",
         [](Bytes& d) { SetStatus(d, 5, 0x80); d.resize(d.size() - 50); }, {5, 39},
         {{560, 672, 1, "end-mark"}}, 35, "",
         "the data file ends inside a record: the last 62 bytes (from byte 4368)"},
        {"a tail of zero bytes", [](Bytes& d) { d += Bytes(10 * kLength, '\0'); }, {}, {}, 37,
         "", "the records end at byte 4480: the 1120 bytes from there to the end of the data "
             "file hold no record (10 record slots of 112 bytes: 10 of zero bytes)"},
        {"a tail of 0xFF bytes", [](Bytes& d) { d += Bytes(5 * kLength + 7, '\xFF'); }, {}, {},
         37,
         "the records end at an end mark at byte 4480: the 567 bytes from there to the end of "
         "the data file were not read; they hold no record (5 record slots of 112 bytes: 5 end "
         "marks and 7 bytes of a slot cut short)",
         "hold no record (5 record slots of 112 bytes: 5 end marks and 7 bytes of a slot cut "
         "short)"},
        {"end marks, then zero bytes",
         [](Bytes& d) { d += Bytes(2 * kLength, '\x1A') + Bytes(3 * kLength, '\0'); }, {}, {}, 37,
         "they hold no record (5 record slots of 112 bytes: 2 end marks and 3 of zero bytes)",
         "hold no record (5 record slots of 112 bytes: 2 end marks and 3 of zero bytes)"},
    };
    return cases;
}

class SampleDamage : public testing::TestWithParam<Damage> {};

TEST_P(SampleDamage, KeepGoingRecoversEveryUntouchedRecordAndInventsNone) {
    const Damage& c = GetParam();
    TempDir dir;
    Bytes data = ReadFile(kSample + "CUSTOMER.DBM");
    const RunResult intact =
        De4({"export", "-q", "--with-position", kSample + "CUSTOMER.DBD"});
    ASSERT_EQ(intact.exit, 0);
    std::map<int64_t, std::string> intactBySlot;
    for (const auto& [tag, row] : RowsByPosition(intact.out)) {
        intactBySlot[LiveSlotAt(data, tag)] = row;
    }
    c.apply(data);
    dir.Write("CUSTOMER.DBD", ReadFile(kSample + "CUSTOMER.DBD"));
    dir.Write("CUSTOMER.DBM", data);
    const std::string doc = dir / "CUSTOMER.DBD";

    const RunResult kept = De4({"export", "--keep-going", "--with-position", doc});
    ASSERT_EQ(kept.exit, 0) << kept.err;
    std::set<int64_t> seen;
    for (const auto& [tag, row] : RowsByPosition(kept.out)) {
        const int64_t slot = LiveSlotAt(data, tag);
        ASSERT_GE(slot, 0) << "a row at " << tag << " that no live slot holds";
        EXPECT_TRUE(seen.insert(slot).second) << "slot " << slot << " twice";
        if (c.touched.count(slot) == 0) {
            EXPECT_EQ(row, intactBySlot[slot]) << "slot " << slot;
        }
        EXPECT_TRUE(intactBySlot.count(slot) != 0) << "a row from slot " << slot;
    }
    // Every untouched record is back.
    for (const auto& [slot, row] : intactBySlot) {
        if (c.touched.count(slot) == 0) {
            EXPECT_EQ(seen.count(slot), 1u) << "slot " << slot << " lost";
        }
    }
    if (c.records > 0) {
        EXPECT_EQ(seen.size(), c.records);
    }
    EXPECT_THAT(kept.err, HasSubstr(c.keptWarning));
    EXPECT_EQ(DamageOf(De4({"info", "--keep-going", "--json", doc}).out), c.stretches);
    // The summary says what salvage recovered.
    if (!c.stretches.empty()) {
        uint64_t bytes = 0;
        for (const Stretch& s : c.stretches) {
            bytes += static_cast<uint64_t>(s.end - s.start);
        }
        EXPECT_THAT(kept.err, HasSubstr(" of them after damage; " + std::to_string(bytes) +
                                        " bytes in " + std::to_string(c.stretches.size()) +
                                        (c.stretches.size() == 1 ? " place" : " places") +
                                        " passed over, "));
    } else {
        EXPECT_THAT(kept.err, Not(HasSubstr("after damage")));
    }
    // The plain reading is the format's: up to the first end mark.
    const RunResult plain = De4({"export", doc});
    EXPECT_EQ(plain.exit, c.plainExit);
    EXPECT_THAT(plain.err, HasSubstr(c.plainWarning));
}

INSTANTIATE_TEST_SUITE_P(Sample, SampleDamage, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Damage>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != 0; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

// The plain reading keeps the format's records: a zero-filled tail
// without an end mark reads as records there, and only salvage leaves it
// out.
TEST(SalvageTail, ZeroSlotsAreRecordsToThePlainReadingOnly) {
    TempDir dir;
    dir.Write("CUSTOMER.DBD", ReadFile(kSample + "CUSTOMER.DBD"));
    dir.Write("CUSTOMER.DBM", ReadFile(kSample + "CUSTOMER.DBM") + Bytes(3 * kLength, '\0'));
    const std::string doc = dir / "CUSTOMER.DBD";
    EXPECT_THAT(De4({"export", doc}).err, HasSubstr(": 40 records, "));
    const RunResult kept = De4({"export", "--keep-going", doc});
    EXPECT_EQ(kept.out, De4({"export", "-q", kSample + "CUSTOMER.DBD"}).out);
}

// An end mark the database itself wrote, records after it: the plain
// reading stops there and says so; salvage reads them.
TEST(SalvageGenerated, RecordsAfterAnEndMarkAreRecovered) {
    TempDir dir;
    de4test::DatabaseBuilder db = libde4test::SmallDatabase();
    db.EndRecord(32);
    db.AddRecord({de4test::EncodeText("after the end")});
    const std::string doc = libde4test::Install(dir, db, "END.DBD", "END.DBM");
    const RunResult kept = De4({"export", "--keep-going", doc});
    EXPECT_EQ(kept.out, std::string(libde4test::kSmallCsv) + "after the en,0,,0.00\r\n");
    EXPECT_THAT(kept.err, HasSubstr("4 records converted, 1 of them after damage; " +
                                    std::to_string(db.RecordLength()) +
                                    " bytes in 1 place passed over, 0 skipped"));
}

// Damage on the edges of the parallel reader's ranges: the plain reading
// and salvage alike give the same bytes and messages whatever the jobs.
TEST(SalvageGenerated, RangesReadWhatOneScanReads) {
    TempDir dir;
    constexpr uint64_t kCount = 60000;
    // The ranges start every 256 KB after the first 1024 records; end
    // marks on both sides of a few of those starts, two in a row at one.
    std::set<uint64_t> marks;
    const std::string probe = libde4test::InstallShaped(dir, 2, [](uint64_t) { return 0; });
    const int64_t length = static_cast<int64_t>(ReadFile(dir / "PAR.dbm").size()) / 2;
    for (int64_t edge : {1, 3, 7}) {
        const int64_t at = 1024 * length + edge * (int64_t{256} << 10);
        const auto slot = static_cast<uint64_t>(at / length);
        marks.insert(slot);
        marks.insert(slot - 1);
    }
    marks.insert(40000);
    const std::string doc =
        libde4test::InstallShaped(dir, kCount, [&](uint64_t i) -> uint8_t {
            return marks.count(i) != 0 ? 0x80 : i % 11 == 5 ? 1 : 0;
        });
    for (const char* mode : {"", "--keep-going"}) {
        std::vector<RunResult> runs;
        for (const char* jobs : {"1", "4", ""}) {
            std::vector<std::string> args = {"export", "-q", doc};
            if (*mode != 0) {
                args.insert(args.begin() + 1, mode);
            }
            if (*jobs != 0) {
                args.insert(args.begin() + 1, {"-j", jobs});
            }
            runs.push_back(De4(args));
        }
        for (const RunResult& r : runs) {
            EXPECT_EQ(r.out, runs.front().out) << mode;
            EXPECT_EQ(r.err, runs.front().err) << mode;
        }
        if (*mode != 0) {
            // 4 places: three pairs on range edges and one alone.
            const std::string& err = runs.front().err;
            size_t places = 0;
            for (size_t at = err.find(") passed over: "); at != std::string::npos;
                 at = err.find(") passed over: ", at + 1)) {
                ++places;
            }
            EXPECT_EQ(places, 4u) << err;
            uint64_t live = 0;
            for (uint64_t i = 0; i < kCount; ++i) {
                live += marks.count(i) == 0 && i % 11 != 5;
            }
            EXPECT_EQ(Lines(runs.front().out).size(), 1 + live);
        } else {
            EXPECT_THAT(runs.front().err, HasSubstr("the option \"keep-going\" may recover them"));
        }
    }
}

}  // namespace
