// The C API tests' databases, from the test builder.
#include "fixtures.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "de_builder.h"

namespace {

using namespace de4test;

// Binary mode keeps newline translation from altering the bytes. A failed open leaves the stream
// in a failed state, so the one test at the end covers both the open and the write.
bool WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Both files come from a single Build, so definition and data match. With withData false only the
// .DBD is written, as for NODATA; a .DBM already there is not removed.
bool Install(const std::string& dir, const std::string& base, const DatabaseBuilder& db,
             bool withData = true) {
    const BuiltDatabase built = db.Build();
    return WriteFile(dir + "/" + base + ".DBD", built.definition) &&
           (!withData || WriteFile(dir + "/" + base + ".DBM", built.data));
}

// Tests the error code, not the return value: create_directory returns false without an error when
// the folder already exists, so a repeated run still succeeds.
bool MakeFolder(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directory(path, error);
    return !error;
}

DatabaseBuilder Kinds() {
    DatabaseBuilder db;
    db.AddField(TextField("NAME", 12));
    db.AddField(IntField("SMALL", 2));
    db.AddField(IntField("BIG", 8));
    db.AddField(FloatField("RATE", 4, 1));
    db.AddField(FloatField("PRICE", 8, 2, kNumberMoney));
    db.AddField(DateField("SOLD"));
    db.AddField(TimeField("AT"));
    db.AddField(NumStringField("TAX ID", kFormatTaxId, 9));
    db.AddField(ChoiceField("SIZE", {"small", "large"}));
    // 5000000000 does not fit in 32 bits, so BIG needs its full eight bytes.
    db.AddRecord({EncodeText("Gr\x81n"), EncodeInt(-7, 2), EncodeInt(5000000000LL, 8),
                  EncodeFloat32(2.5f), EncodeFloat64(-517.29), EncodeDate(3, 14, 87),
                  EncodeTime(8, 15, 0), EncodeDigits("173856093"), EncodeChoice(2)});
    // Sits between the two live records, so a reader has to step over it to reach the second.
    db.AddDeleted({EncodeText("gone")});
    db.AddRecord({EncodeText(""), EncodeNullInt(2), EncodeInt(0, 8), EncodeFloat32(0.0f),
                  EncodeFloat64(1234.567), Bytes(6, 0), Bytes(6, 0), Bytes(9, 0),
                  EncodeChoice(0)});
    return db;
}

DatabaseBuilder Many() {
    DatabaseBuilder db;
    db.AddField(IntField("ID", 4));
    db.AddField(TextField("NAME", 10));
    db.AddField(IntField("QTY", 2));
    db.AddField(FloatField("PRICE", 8, 2));
    // many_position repeats this layout as arithmetic, so change both together. A deleted record
    // goes in before live records 0, 5, 10 and so on.
    for (int i = 0; i < MANY_RECORDS; ++i) {
        if (i % 5 == 0) {
            db.AddDeleted({EncodeInt(-1, 4), EncodeText("deleted")});
        }
        // The modulo keeps QTY within two bytes, and multiples of 0.25 are exact in binary, so
        // prices can be compared for equality.
        db.AddRecord({EncodeInt(i, 4), EncodeText("n" + std::to_string(i)),
                      i % 3 == 0 ? EncodeNullInt(2) : EncodeInt(i % 1000, 2),
                      EncodeFloat64(i * 0.25)});
    }
    return db;
}

DatabaseBuilder Small() {
    DatabaseBuilder db;
    db.AddField(TextField("NAME", 12));
    db.AddField(IntField("QTY", 2));
    db.AddRecord({EncodeText("Anvil"), EncodeInt(3, 2)});
    db.AddRecord({EncodeText("Rope"), EncodeInt(4, 2)});
    db.AddRecord({EncodeText("Nails"), EncodeInt(5, 2)});
    return db;
}

// Names a list has to quote.
DatabaseBuilder Odd() {
    DatabaseBuilder db;
    db.AddField(IntField("CUSTOMER, NO", 4));
    db.AddField(TextField("NAME", 10));
    db.AddField(TextField("SAY \"HI\"", 6));
    db.AddRecord({EncodeInt(1001, 4), EncodeText("Alder"), EncodeText("hello")});
    return db;
}

}  // namespace

// Up to live record i there are i / 5 + 1 deleted ones. Record 1 is at (1 + 0) * length + length,
// two lengths in; record 5 gives (5 + 1) * length, where its deleted neighbour starts.
extern "C" long long many_position(int i) {
    static const long long length = Many().RecordLength();
    // Every fifth live record follows a deleted one and is reported at the
    // deleted record's position.
    return (i + i / 5) * length + (i % 5 == 0 ? 0 : length);
}

extern "C" int capi_write_fixtures(const char* dir) {
    const std::string d(dir);
    DatabaseBuilder end = Small();
    // Must precede the next AddRecord, so that "after" lies beyond the end record.
    end.EndRecord(32);
    end.AddRecord({EncodeText("after")});
    DatabaseBuilder cut = Small();
    // Two whole records remain, plus the first five bytes of the third.
    cut.truncateDataAt = static_cast<size_t>(2 * cut.RecordLength() + 5);
    DatabaseBuilder bad;
    bad.AddField(TextField("NAME", 6));
    FieldSpec when = DateField("WHEN");
    // Kinds fills a date with six bytes, so ten contradicts the type.
    when.width = 10;
    bad.AddField(when);
    bad.AddRecord({EncodeText("a"), EncodeDate(1, 2, 3)});
    // The chain stops at the first failure, leaving earlier files in place; the names folder must
    // come before ODD.
    const bool ok =
        Install(d, "KINDS", Kinds()) && Install(d, "MANY", Many()) && Install(d, "END", end) &&
        Install(d, "CUT", cut) && Install(d, "BAD", bad) && MakeFolder(d + "/names") &&
        Install(d + "/names", "ODD", Odd()) && Install(d, "NODATA", Small(), false) &&
        WriteFile(d + "/EMPTY.DBD", {}) && WriteFile(d + "/EMPTY.DBM", {}) &&
        WriteFile(d + "/JUNK.DBD", Bytes(256, 'x')) && WriteFile(d + "/JUNK.DBM", Bytes(64, 0));
    return ok ? 0 : -1;
}
