/*
 * Assembles databases in memory, each a definition and a data file with the names and handle
 * options they are to be opened with. The builder functions lay out fields and records,
 * FromBuilder turns the result into a Document, and the sample functions take their bytes from
 * disk instead. SweepDocuments gathers them and limits what some handles offer or deliver, so that
 * the same kind of reading takes different routes. Nothing is shared between calls: each one
 * builds its documents anew.
 */
#include "documents.h"

#include <string>

namespace de4rel {

using namespace de4test;

// The document is opened by its definition's name, and the names are the same whatever the label,
// so the label is what tells built documents apart. The handle options keep their defaults until
// the caller sets them.
Document FromBuilder(const std::string& label, const DatabaseBuilder& db) {
    const BuiltDatabase built = db.Build();
    Document doc;
    doc.label = label;
    doc.openName = "SALES.DBD";
    doc.definitionName = "SALES.DBD";
    doc.dataName = "SALES.dbm";
    doc.definition = built.definition;
    doc.data = built.data;
    return doc;
}

// Reads the example from the source tree at run time, so that folder must still be present when
// the tests run.
Document SampleDocument() {
    const std::string folder = std::string(DE4_SOURCE_DIR) + "/examples/customers/";
    Document doc;
    doc.label = "Sample";
    doc.openName = "CUSTOMER.DBD";
    doc.definitionName = "CUSTOMER.DBD";
    doc.dataName = "CUSTOMER.DBM";
    doc.definition = ReadDiskFile(folder + "CUSTOMER.DBD");
    doc.data = ReadDiskFile(folder + "CUSTOMER.DBM");
    return doc;
}

// The same bytes as the sample, opened through a name with a folder part. The data file keeps its
// bare name, and only the definition's handle gets the changed options.
Document SampleRelativeDocument() {
    Document doc = SampleDocument();
    doc.label = "SampleRelative";
    doc.openName = "data/CUSTOMER.DBD";
    doc.definitionName = "data/CUSTOMER.DBD";
    HandleOptions options;
    options.nameWidthAnswer = IO_INFO_NAME_WIDE;
    options.has64Status = 1;
    doc.definitionOptions = options;
    return doc;
}

// Four live records among seven deleted ones, placed so that a scan meets deletions in each
// position: two before the first live record, one between the first and second, none before the
// third, three in a row before the fourth, and one at the very end, where skipping it must lead to
// the end of the data. The texts say which records are gone, so one that slips into the output is
// easy to recognise.
DatabaseBuilder DeletedRecordsDatabase() {
    DatabaseBuilder db;
    db.AddField(TextField("NAME", 12));
    db.AddField(IntField("QTY", 2));
    auto row = [](const char* name, int qty) { return std::vector<Bytes>{EncodeText(name), EncodeInt(qty, 2)}; };
    db.AddDeleted(row("gone 1", 1), 1);
    db.AddDeleted(row("gone 2", 2), 3);
    db.AddRecord(row("first", 10), 0);
    db.AddDeleted(row("gone 3", 3), 15);
    db.AddRecord(row("second", 20), 2);
    db.AddRecord(row("third", 30), 14);
    db.AddDeleted(row("gone 4", 4), 5);
    db.AddDeleted(row("gone 5", 5), 7);
    db.AddDeleted(row("gone 6", 6), 9);
    db.AddRecord(row("fourth", 40), 6);
    db.AddDeleted(row("gone 7", 7), 11);
    db.EndRecord(17);
    return db;
}

// One field for each kind of value, filled by four records: the second has padded text, the third
// holds the nulls and the fourth has digit strings too short for their format. The values in
// AddRecord are matched to the fields by position, so a field added here needs its value at the
// same place there.
DatabaseBuilder EveryKindDatabase() {
    DatabaseBuilder db;
    db.AddField(TextField("TEXT", 10));
    db.AddField(NumStringField("PLAIN", kFormatPlain, 5));
    db.AddField(NumStringField("TAXID", kFormatTaxId, 9));
    db.AddField(NumStringField("PHONE", kFormatPhone, 10));
    db.AddField(PictureField("ZIP", "00000-0000"));
    db.AddField(NumStringField("ODD FORMAT", 9, 4, 4));
    db.AddField(IntField("I1", 1));
    db.AddField(IntField("I2", 2));
    db.AddField(IntField("I4", 4));
    db.AddField(IntField("I8", 8));
    db.AddField(FloatField("F4", 4, 2));
    db.AddField(FloatField("F8", 8, 3));
    db.AddField(FloatField("M4", 4, 2, kNumberMoney));
    db.AddField(FloatField("M8", 8, 2, kNumberMoney));
    FieldSpec kind5 = IntField("K5", 2);
    kind5.subKind = 5;
    db.AddField(kind5);
    db.AddField(DateField("DATE"));
    db.AddField(TimeField("TIME"));
    db.AddField(ChoiceField("CHOICE", {"Red", "Green", "Blue"}));
    // Three-byte text fields whose type is then overwritten, so these types meet ordinary bytes.
    // Their values are the last three of each record.
    for (const int kind : {0, 6, 7}) {
        FieldSpec raw = TextField("RAW" + std::to_string(kind), 3);
        raw.fieldType = static_cast<uint8_t>(kind);
        db.AddField(raw);
    }
    // Some values lie at edges: I2 starts at -32767, one above the 16-bit minimum, and F8 starts
    // as negative zero, since -1.25 * 0 keeps the sign. The stored choice runs 0, 1, 2, 3 over a
    // list of three texts. The null time is given with its length because its zero bytes would
    // otherwise end the string after "12".
    for (int i = 0; i < 4; ++i) {
        const bool nulls = i == 2;
        db.AddRecord({
            EncodeText(i == 1 ? "  padded  " : "text " + std::to_string(i)),
            EncodeDigits(nulls ? "12" : "12345", 5),
            EncodeDigits(nulls ? "" : "123456789", 9),
            EncodeDigits(i == 3 ? "12345" : "5551234567", 10),
            EncodeDigits(i == 3 ? "12345" : "123456789", 9),
            EncodeDigits("1234"),
            nulls ? EncodeNullInt(1) : EncodeInt(-i - 1, 1),
            nulls ? EncodeNullInt(2) : EncodeInt(1000 * i - 32767, 2),
            nulls ? EncodeNullInt(4) : EncodeInt(305419896 + i, 4),
            EncodeInt(-5 - i, 8),
            EncodeFloat32(2.5f * static_cast<float>(i)),
            EncodeFloat64(-1.25 * i),
            EncodeFloat32(100.0f + static_cast<float>(i)),
            EncodeFloat64(1e6 + i),
            EncodeInt(7, 2),
            nulls ? Bytes(6, 0) : EncodeDate(12, 31, 99 - i),
            nulls ? EncodeBytes(std::string_view("12\0\0\0\0", 6)) : EncodeTime(23, 59, i),
            EncodeChoice(static_cast<uint8_t>(i % 4)),
            EncodeBytes("abc"),
            EncodeBytes("def"),
            EncodeBytes("ghi"),
        });
        // Puts a deleted record without values between the second and third live ones, so the
        // record with the nulls is reached by skipping.
        if (i == 1) {
            db.AddDeleted();
        }
    }
    db.EndRecord(32);
    return db;
}

DatabaseBuilder ChoicePictureDatabase() {
    // Long choice texts, so that the lists reach beyond the first 2 KB of
    // the definition file and every lookup moves the stream's buffer.
    auto list = [](const std::string& stem, int count) {
        // The first colour is "colour 1" and 40 times 'b', 48 characters. The 20 colours come to
        // 971 characters and the 25 sizes to 1166, which together already pass 2048; the 12 grades
        // add 567 more.
        std::vector<std::string> texts;
        for (int i = 1; i <= count; ++i) {
            texts.push_back(stem + " " + std::to_string(i) + std::string(40, static_cast<char>('a' + i % 26)));
        }
        return texts;
    };
    DatabaseBuilder db;
    FieldSpec colour = ChoiceField("COLOUR", list("colour", 20));
    colour.choiceEntry = 0;
    db.AddField(colour);
    db.AddField(PictureField("PHONE", "(000) 000-0000"));
    db.AddField(ChoiceField("SIZE", list("size", 25), 2));
    // Names entry 0 like the first colour field and brings no texts of its own. Its stored values
    // run from 20 down to 15, within the 20 colours.
    FieldSpec again = ChoiceField("COLOUR AGAIN", {});
    again.choiceEntry = 0;
    db.AddField(again);
    db.AddField(PictureField("CODE", "AB-00/00"));
    db.AddField(ChoiceField("GRADE", list("grade", 12)));
    // The colours stored are 1, 4, 7, 10, 0 and 16, the sizes run down from 25 and the grades up
    // from 1, so lookups within a record land in different places of the lists. The third record
    // has only five digits for a ten-digit phone picture.
    for (int i = 0; i < 6; ++i) {
        db.AddRecord({
            EncodeChoice(static_cast<uint8_t>(i == 4 ? 0 : 1 + i * 3 % 20)),
            EncodeDigits(i == 2 ? "55512" : "5551234567"),
            EncodeChoice(static_cast<uint8_t>(25 - i), 2),
            EncodeChoice(static_cast<uint8_t>(20 - i)),
            EncodeDigits("1234"),
            EncodeChoice(static_cast<uint8_t>(1 + i)),
        });
    }
    db.EndRecord(16);
    return db;
}

// Nine fillers of 250 bytes give 2250, more than a 2048-byte window, and the placed fields use
// both ends of that length.
DatabaseBuilder LongRecordDatabase() {
    DatabaseBuilder db;
    // Fields without conversion give the record its length and are never
    // fetched; the fields that are converted lie alternately near the
    // record's start and beyond the first 2048 bytes, so that every one of
    // them reloads the window.
    for (int k = 0; k < 9; ++k) {
        FieldSpec filler = TextField("FILLER " + std::to_string(k), 250);
        filler.fieldType = kTypeNone;
        db.AddField(filler);
    }
    struct Placed {
        FieldSpec field;
        uint16_t offset;
    };
    // The order alternates far and near: TAIL at 2260, COUNT back at 10, RATE at 2282. Sorting the
    // list by offset would lose the reloads. Offsets must leave room for the widths, as with TAIL,
    // whose 20 bytes end at 2280, before RATE.
    const Placed placed[] = {
        {TextField("TAIL", 20), 2260},
        {IntField("COUNT", 4), 10},
        {FloatField("RATE", 4, 2), 2282},
        {FloatField("TOTAL", 8, 2, kNumberMoney), 20},
        {IntField("BIG", 8), 2288},
        {DateField("DATE"), 30},
        {NumStringField("TAXID", kFormatTaxId, 9), 2296},
        {PictureField("ZIP", "00000"), 40},
        {ChoiceField("STATE", {"open", "closed"}), 2306},
        {TextField("HEAD", 8), 50},
    };
    for (const Placed& p : placed) {
        FieldSpec f = p.field;
        f.recordOffset = p.offset;
        db.AddField(f);
    }
    for (int i = 0; i < 3; ++i) {
        // Nine empty values stand for the fillers, which come first among the fields; the ten
        // pushed after them must follow the order of the placed list.
        std::vector<Bytes> values(9);
        values.push_back(EncodeText("tail " + std::to_string(i)));
        values.push_back(EncodeInt(100000 + i, 4));
        values.push_back(EncodeFloat32(1.5f + static_cast<float>(i)));
        values.push_back(EncodeFloat64(1234.5 * (i + 1)));
        values.push_back(EncodeInt(-1 - i, 8));
        values.push_back(EncodeDate(1 + i, 2, 93));
        values.push_back(EncodeDigits("987654321"));
        values.push_back(EncodeDigits("0210" + std::to_string(i)));
        values.push_back(EncodeChoice(static_cast<uint8_t>(1 + i % 2)));
        values.push_back(EncodeText("head " + std::to_string(i)));
        db.AddRecord(values);
        // A deleted copy of the first record follows it with identical values, so printing it by
        // mistake shows up as a repeated row.
        if (i == 0) {
            db.AddDeleted(values);
        }
    }
    db.EndRecord(32);
    return db;
}

std::vector<Document> SweepDocuments() {
    std::vector<Document> docs = {SampleDocument(), SampleRelativeDocument()};

    Document deleted = FromBuilder("DeletedRecords", DeletedRecordsDatabase());
    HandleOptions noWide;  // the 32-bit route: the handle has no seek64/tell64
    noWide.offer64 = false;
    deleted.definitionOptions = noWide;
    HandleOptions shortData;  // a window load delivers two records at most
    // Name and quantity alone take 14 bytes, so three records would need at least 42.
    shortData.maxReadCount = 40;
    deleted.dataOptions = shortData;
    docs.push_back(deleted);

    Document everyKind = FromBuilder("EveryKind", EveryKindDatabase());
    // Reusing the variable leaves the earlier document at 40, since it holds its own copy of the
    // options. The fields of this record take about 110 bytes, so one fits into 150 and two do
    // not.
    shortData.maxReadCount = 150;  // a window load for every record
    everyKind.dataOptions = shortData;
    docs.push_back(everyKind);

    Document choices = FromBuilder("ChoicePicture", ChoicePictureDatabase());
    HandleOptions shortReads;  // many refills, each a chance to fail
    shortReads.maxReadCount = 300;
    choices.definitionOptions = shortReads;
    docs.push_back(choices);

    // Keeps the default options: here the record's own length, not a short read, forces the
    // reloads.
    docs.push_back(FromBuilder("LongRecords", LongRecordDatabase()));
    return docs;
}

}  // namespace de4rel
