// Writes the seed corpus of document_fuzz into the folder given: the
// sample database, one database per field kind, deleted records, records
// longer than the window, and damaged variants, each in the fuzz input
// format (16 settings bytes, the definition file's length as 16 bits, the
// definition file, the data file). A few seeds vary the host settings.
//
//   make_seeds <source folder> <output folder>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "de_builder.h"

using namespace de4test;

namespace {

using Settings = std::vector<uint8_t>;

// End breaks answered 1, three record reads at reported tags and near them.
Settings Plain() { return Settings{0, 0, 1, 0, 3, 0x00, 0x41, 0x81, 0, 0, 0, 0, 0, 0, 0, 0}; }

// Joins the three parts into one seed. The length is stored low byte first, so a definition of 300
// bytes (0x012C) gives 2C 01. Two bytes hold at most 65535; the size limit in Writer::Write, which
// the result goes through next, rejects a longer definition before it reaches the disk.
Bytes Seed(const Settings& settings, const Bytes& definition, const Bytes& data) {
    Bytes out = settings;
    // Makes the settings exactly 16 bytes whatever the caller passed, since the length word must
    // start at offset 16. A list of 7 gains nine zeros; a list of more than 16 would be cut.
    out.resize(16, 0);
    out.push_back(static_cast<uint8_t>(definition.size() & 0xFF));
    out.push_back(static_cast<uint8_t>(definition.size() >> 8));
    out.insert(out.end(), definition.begin(), definition.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

struct Writer {
    std::string folder;
    int count = 0;

    // An oversized seed is refused by throwing, which ends the whole run through the handler in
    // main; seeds already written stay in the folder. The count goes up only after the write has
    // returned, so it covers finished seeds.
    void Write(const std::string& name, const Bytes& seed) {
        if (seed.size() > 16384) {
            throw std::length_error("seed " + name + " is longer than 16 KB");
        }
        WriteDiskFile(folder + "/" + name, seed);
        ++count;
    }
    // Builds the database, then hands the joined bytes to the overload above, so the size limit
    // and the count apply here too. Layout overrides must be set on db before this call, because
    // Build runs here.
    void Write(const std::string& name, const DatabaseBuilder& db, const Settings& settings = Plain()) {
        const BuiltDatabase built = db.Build();
        Write(name, Seed(settings, built.definition, built.data));
    }
};

// One field of the kind and two records of it, one deleted record between.
DatabaseBuilder OneField(const FieldSpec& field, const Bytes& first, const Bytes& second) {
    // The ID field in front keeps the field under test from being the first in the record. Both
    // values must already be encoded for that field; the deleted record repeats the first one.
    DatabaseBuilder db;
    db.AddField(TextField("ID", 4));
    db.AddField(field);
    db.AddRecord({EncodeText("one"), first});
    db.AddDeleted({EncodeText("del"), first});
    db.AddRecord({EncodeText("two"), second});
    db.EndRecord(32);
    return db;
}

// Most pairs set an ordinary value against an awkward one: zero bytes, a null mark, or fewer
// digits than the field has room for.
void KindSeeds(Writer& w) {
    w.Write("kind-text", OneField(TextField("NAME", 12), EncodeText("  Hello  "), EncodeText("World")));
    w.Write("kind-date", OneField(DateField("DAY"), EncodeDate(12, 31, 99), Bytes(6, 0)));
    // The second value is two plain characters instead of an encoded time.
    w.Write("kind-time", OneField(TimeField("AT"), EncodeTime(23, 59, 59), EncodeBytes("12")));
    w.Write("kind-numstring-plain",
            OneField(NumStringField("ACCT", kFormatPlain, 6), EncodeDigits("123456"), EncodeDigits("12")));
    w.Write("kind-numstring-taxid",
            OneField(NumStringField("TAX", kFormatTaxId, 9), EncodeDigits("123456789"), EncodeDigits("1234")));
    w.Write("kind-numstring-phone",
            OneField(NumStringField("TEL", kFormatPhone, 10), EncodeDigits("5551234567"), EncodeDigits("")));
    w.Write("kind-numstring-picture", OneField(PictureField("ZIP", "(000) 000-0000"), EncodeDigits("5551234567"),
                                               EncodeDigits("12345")));
    w.Write("kind-int1", OneField(IntField("N", 1), EncodeInt(-5, 1), EncodeNullInt(1)));
    // 4660 is 0x1234, so its two bytes differ and a swapped byte order would show, as 13330.
    w.Write("kind-int2", OneField(IntField("N", 2), EncodeInt(4660, 2), EncodeNullInt(2)));
    w.Write("kind-int4", OneField(IntField("N", 4), EncodeInt(-2, 4), EncodeNullInt(4)));
    w.Write("kind-int8", OneField(IntField("N", 8), EncodeInt(-1, 8), EncodeInt(1, 8)));
    w.Write("kind-float4", OneField(FloatField("F", 4, 2), EncodeFloat32(1.5f), EncodeFloat32(-0.25f)));
    w.Write("kind-money8",
            OneField(FloatField("M", 8, 2, kNumberMoney), EncodeFloat64(1234.5), EncodeFloat64(-1e9)));
    // Starts as a normal 2-byte integer field and changes only the subkind, so the values can
    // still come from EncodeInt.
    FieldSpec kind5 = IntField("K", 2);
    kind5.subKind = 5;
    w.Write("kind-number-subkind5", OneField(kind5, EncodeInt(1, 2), EncodeInt(2, 2)));
    w.Write("kind-choice",
            OneField(ChoiceField("C", {"Red", "Green", "Blue"}), EncodeChoice(2), EncodeChoice(0)));
    // Each type number is put on a 3-byte text field, so the seeds differ in the field type and
    // not in width or values. The second value, "de", is one byte short of the width.
    for (const int kind : {0, 6, 7}) {
        FieldSpec raw = TextField("R", 3);
        raw.fieldType = static_cast<uint8_t>(kind);
        w.Write("kind-unconverted-" + std::to_string(kind), OneField(raw, EncodeBytes("abc"), EncodeBytes("de")));
    }
}

// The four records run A through 0, 1, 2, 3 while B runs 3, 2, 1, 0 and C alternates 1 and 2. B
// has no options of its own, yet gets nonzero values in three records.
DatabaseBuilder Choices() {
    DatabaseBuilder db;
    FieldSpec a = ChoiceField("A", {"one", "two", "three"});
    a.choiceEntry = 0;
    db.AddField(a);
    FieldSpec b = ChoiceField("B", {});
    b.choiceEntry = 0;
    db.AddField(b);
    // The 300-character option is longer than a single length byte could express. The width of 2
    // has to agree with the 2 passed to EncodeChoice for this field below.
    db.AddField(ChoiceField("C", {std::string(300, 'x'), "short"}, 2));
    db.AddField(PictureField("P", "AB-00/00"));
    for (int i = 0; i < 4; ++i) {
        db.AddRecord({EncodeChoice(static_cast<uint8_t>(i)), EncodeChoice(static_cast<uint8_t>(3 - i)),
                      EncodeChoice(static_cast<uint8_t>(1 + i % 2), 2), EncodeDigits("1234")});
    }
    db.EndRecord(16);
    return db;
}

DatabaseBuilder Deleted() {
    DatabaseBuilder db;
    db.AddField(TextField("NAME", 6));
    db.AddField(IntField("QTY", 2));
    // Each status is also written into the record's NAME and QTY (status 15 gives "r15" and 15),
    // so a record that turns up in the output tells which status it had.
    const uint8_t statuses[] = {1, 0, 3, 15, 2, 14, 5, 7, 6, 9};
    for (const uint8_t status : statuses) {
        db.AddRecord({EncodeText("r" + std::to_string(status)), EncodeInt(status, 2)}, status);
    }
    db.EndRecord(17);
    return db;
}

// Eight texts of 255 bytes take 2040 bytes and RATE another 4, so the 8 bytes of BIG run past a 2
// KB window. Narrowing or dropping a FILL field would move BIG back inside it, and the reload seed
// in main would lose its point.
DatabaseBuilder LongRecords() {
    DatabaseBuilder db;
    for (int k = 0; k < 8; ++k) {
        db.AddField(TextField("FILL" + std::to_string(k), 255));
    }
    db.AddField(FloatField("RATE", 4, 2));
    db.AddField(IntField("BIG", 8));
    db.AddField(DateField("DAY"));
    db.AddField(ChoiceField("STATE", {"open", "closed"}));
    for (int i = 0; i < 3; ++i) {
        std::vector<Bytes> values;
        for (int k = 0; k < 8; ++k) {
            // Lengths go 5, 35, 65 up to 215, all under the width of 255, and each field has its
            // own letter from a to h, so a value read from the wrong field can be recognised.
            values.push_back(EncodeText(std::string(static_cast<size_t>(5 + 30 * k), static_cast<char>('a' + k))));
        }
        values.push_back(EncodeFloat32(0.5f * static_cast<float>(i)));
        values.push_back(EncodeInt(i, 8));
        values.push_back(EncodeDate(1, 2, 3));
        values.push_back(EncodeChoice(static_cast<uint8_t>(1 + i % 2)));
        db.AddRecord(values);
    }
    db.EndRecord(32);
    return db;
}

void DamagedSeeds(Writer& w) {
    const DatabaseBuilder base = OneField(TextField("NAME", 12), EncodeText("Hello"), EncodeText("World"));
    // The lambdas in the table capture nothing, which lets them convert to this plain function
    // pointer.
    struct Damage {
        const char* name;
        void (*apply)(DatabaseBuilder&);
    };
    const Damage damages[] = {
        {"bad-first-block-negative", [](DatabaseBuilder& db) { db.layout.firstBlockLength = -2; }},
        {"bad-table-length-zero", [](DatabaseBuilder& db) { db.layout.tableLength = 0; }},
        {"bad-table-length-40", [](DatabaseBuilder& db) { db.layout.tableLength = 40; }},
        {"bad-table-length-negative", [](DatabaseBuilder& db) { db.layout.tableLength = -32768; }},
        {"bad-choice-length-negative", [](DatabaseBuilder& db) { db.layout.choiceLength = -100; }},
        {"bad-name-length-huge", [](DatabaseBuilder& db) { db.layout.nameLength = 0x7FF0; }},
        {"bad-text-length-negative", [](DatabaseBuilder& db) { db.layout.textLength = -1; }},
        {"bad-definition-truncated", [](DatabaseBuilder& db) { db.layout.truncateAt = 60; }},
        {"bad-data-truncated", [](DatabaseBuilder& db) { db.truncateDataAt = 30; }},
    };
    for (const Damage& d : damages) {
        // A fresh copy for each entry keeps one damage from carrying over into the next seed.
        DatabaseBuilder db = base;
        d.apply(db);
        w.Write(d.name, db);
    }

    // A length word far beyond the file (the builder would write the block).
    BuiltDatabase huge = base.Build();
    // The offset skips the first block's 2-byte length word and the block itself, landing on the
    // second block's length word. It is patched after Build, and base must still have the layout
    // that huge was built with.
    PutU16(huge.definition, static_cast<size_t>(base.layout.firstBlockLength + 2), 0x7FFF);
    w.Write("bad-second-block-huge", Seed(Plain(), huge.definition, huge.data));

    // The copy already holds its records, so none of them supplies a value for the field added
    // here. The same goes for AFTER and FAR below.
    DatabaseBuilder type9 = base;
    FieldSpec bad = TextField("BAD", 2);
    bad.fieldType = 9;
    type9.AddField(bad);
    w.Write("bad-fieldtype-9", type9);

    // A date of width 7 fails and the scan takes up after it.
    FieldSpec date7 = DateField("DAY");
    date7.width = 7;
    DatabaseBuilder narrow = OneField(date7, EncodeDate(1, 2, 3), EncodeDate(4, 5, 6));
    narrow.AddField(TextField("AFTER", 4));
    w.Write("bad-date-width-7", narrow, Settings{0, 0, 0, 0, 2, 0x00, 0x01});

    // Sizes that add up past 16 bits: the record length wraps below 1.
    DatabaseBuilder wrapped;
    // 129 fields of 255 bytes make 32895, which as a signed 16-bit number is -32641. 128 fields
    // would make 32640 and still fit, so 129 is the smallest count that wraps.
    for (int k = 0; k < 129; ++k) {
        wrapped.AddField(TextField("W" + std::to_string(k), 255));
    }
    // A raw record spares encoding 129 values; its 64 bytes are far fewer than the fields
    // describe.
    wrapped.AddRawRecord(Bytes(64, 0));
    w.Write("bad-record-length-wrapped", wrapped);

    // A field whose bytes lie far beyond its record.
    DatabaseBuilder far = base;
    FieldSpec beyond = FloatField("FAR", 4, 1);
    // The fields of base take only 4 + 12 bytes, so offset 60000 is well outside any of its
    // records.
    beyond.recordOffset = 60000;
    far.AddField(beyond);
    w.Write("bad-field-beyond-record", far);
}

// Every variant carries the same definition and data, so differences in behaviour come from the
// settings bytes alone. Lists shorter than 16 are filled with zeros by Seed.
void SettingSeeds(Writer& w, const Bytes& definition, const Bytes& data) {
    struct Variant {
        const char* name;
        Settings settings;
    };
    const Variant variants[] = {
        // 16-bit names, found only relative to the definition file.
        {"sample-relative-wide", {0, 0x05, 1, 5, 3, 0x00, 0x01, 0x02}},
        // 32-bit route (no 64-bit routines), tell failing, 8 KB buffers.
        {"sample-32bit-route", {8, 0x02, 1, 0, 2, 0x03, 0x41, 0, 0x07, 0, 0, 0, 0, 0, 0, 0}},
        // Short reads of both files.
        {"sample-short-reads", {1, 0, 1, 0, 3, 0x00, 0x01, 0x02, 0, 7, 3, 0, 0, 0, 0, 0}},
        // The data file's reads fail from the 3rd on.
        {"sample-data-read-fails", {0, 0, 1, 0, 1, 0x00, 0, 0, 0, 0, 0, 2, 2, 0, 0x03, 0}},
        // The 5th allocation fails.
        {"sample-heap-fails", {0, 0, 1, 0, 1, 0x00, 0, 0, 0, 0, 0, 9, 4, 0, 0, 0}},
        // Hosts answering 0 to end breaks, or without routine 5.
        {"sample-end-break-0", {0, 0, 0, 0, 2, 0xC0, 0xC2, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"sample-no-break-routine", {0, 0, 0x80, 0, 0, 0, 0, 0}},
        // Reading again from positions near the top of 32 bits.
        {"sample-far-positions", {0, 0, 1, 0, 5, 0xC0, 0xC3, 0xC1, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Variant& v : variants) {
        w.Write(v.name, Seed(v.settings, definition, data));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_seeds SOURCE-FOLDER OUTPUT-FOLDER\n");
        return 2;
    }
    try {
        // Only the folder is given; count starts at its default of 0.
        Writer w{argv[2]};
        const std::string sample = std::string(argv[1]) + "/examples/customers/";
        // The sample pair is read before the first seed is written, and serves both the plain seed
        // and all the setting variants. Each of those must stay within 16 KB, so a much larger
        // sample would stop the tool.
        const Bytes definition = ReadDiskFile(sample + "CUSTOMER.DBD");
        const Bytes data = ReadDiskFile(sample + "CUSTOMER.DBM");
        w.Write("sample", Seed(Plain(), definition, data));
        SettingSeeds(w, definition, data);
        KindSeeds(w);
        w.Write("choices-and-pictures", Choices());
        w.Write("deleted-records", Deleted());
        w.Write("long-records", LongRecords());
        // The reload for the 8-byte number past the window fails.
        w.Write("long-records-reload-fails", LongRecords(),
                Settings{0, 0, 1, 0, 1, 0x00, 0, 0, 0, 0, 0, 2, 1, 0, 0x02, 0});
        DamagedSeeds(w);
        std::printf("make_seeds: %d seeds in %s\n", w.count, argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
