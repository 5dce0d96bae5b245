// Builds DataEase 4.x definition and data files from a description, for
// tests, fuzz seeds and the sample database.
//
//   de4test::DatabaseBuilder db;
//   db.AddField(de4test::TextField("NAME", 10));
//   db.AddField(de4test::IntField("QTY", 2));
//   db.AddRecord({de4test::EncodeText("Hello"), de4test::EncodeInt(5, 2)});
//   db.AddDeleted();
//   db.EndRecord(32);
//   de4test::BuiltDatabase built = db.Build();
//   db.Install(files);                 // "SALES.DBD" and "SALES.dbm"
//
// Definition file, as built:
//   0   i16 firstBlockLength (default 18), then that many filler bytes
//       i16 secondBlockLength (default 16), then that many filler bytes
//   38  i16 tableLength (default 16 x fields)
//   40  the 16-byte descriptors, then `tablePadding` bytes
//       i16 choiceLength, the 6-byte choice entries
//       i16 nameLength, the field names, each ending with a zero byte
//       i16 textLength, the text pool: pictures first (so that each lies
//           within the first 256 bytes, as subKind must address it), then
//           the choice lists (a count byte, then zero-terminated texts)
// The chain is written as the lengths say; a negative block length writes
// no content, so the words that follow are where a reader of the chain
// would not look for them (which is what such a test wants).
//
// Data file: records of recordLength = (fields - 1) / 8 + dataLength + 3
// bytes. Byte 0 is the status byte, then one flag byte per 8 fields
// ((fields - 1) / 8 + 1 bytes, written 0), then the fields' bytes in field
// order, then one spare byte (0). So by default field k lies at
// 1 + flagBytes + the sizes of the fields before it, and the record length
// agrees with the formula. A field with an explicit recordOffset is placed
// there and takes no room in the consecutive layout.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disk_file.h"

namespace de4test {
// The tests' in-memory file table (tests/support/memory_handle.h).
class MemoryFiles;

// fieldType values.
enum : uint8_t {
    kTypeNone = 0,
    kTypeText = 1,
    kTypeNumString = 2,
    kTypeNumber = 3,
    kTypeDate = 4,
    kTypeTime = 5,
    kTypeChoice = 8,
};

// Numeric-string formats.
enum : uint8_t {
    kFormatPlain = 0,
    kFormatTaxId = 3,    // 123-45-6789
    kFormatPhone = 4,    // (123)-456-7890
    kFormatPicture = 127,
};

// Number kinds (subKind of a number field).
enum : uint8_t {
    kNumberInteger = 0,
    kNumberFixed = 1,    // float32 / float64 with places
    kNumberMoney = 2,    // float32 / float64 with places
};

struct FieldSpec {
    std::string name{};
    uint8_t fieldType = kTypeText;
    uint8_t width = 0;
    uint8_t size = 0;
    uint8_t subKind = 0;   // written as given unless `picture` is set
    uint8_t places = 0;
    uint8_t format = 0;    // written as given unless `choices` is set and `choiceEntry` is not
    uint8_t attr8 = 0;
    uint8_t attr11 = 0;
    uint8_t attr12 = 0;
    uint8_t attr13 = 0;
    uint16_t attr14 = 0;
    std::optional<uint16_t> recordOffset{};  // default: the consecutive layout
    std::optional<uint16_t> nameOffset{};    // default: where the builder put the name

    // Choice fields: the texts of the list (choice 1 first). The builder
    // writes a list in the text pool and a choice entry pointing at it;
    // `format` becomes the entry's index (entries numbered in field order)
    // unless `choiceEntry` says which entry to use.
    std::vector<std::string> choices{};
    std::optional<uint8_t> choiceEntry{};

    // Format 127: the picture; the builder puts it in the text pool and
    // sets subKind to its offset (it must end within the first 256 bytes).
    std::optional<std::string> picture{};

    // Written instead of the descriptor the fields above describe.
    std::optional<std::array<uint8_t, 16>> rawDescriptor{};
};

// Field makers with realistic widths and sizes.
FieldSpec TextField(std::string name, uint8_t size, std::optional<uint8_t> width = {});
FieldSpec DateField(std::string name);   // width 8, size 6
FieldSpec TimeField(std::string name);   // width 8, size 6
// Numeric string of format 0, 3 or 4: width is the display width
// (11 for 3, 14 for 4 by default), size the stored characters.
FieldSpec NumStringField(std::string name, uint8_t format, uint8_t size,
                         std::optional<uint8_t> width = {});
// Numeric string of format 127 with its picture; width defaults to the
// picture's length, size to the count of '0' places.
FieldSpec PictureField(std::string name, std::string picture,
                       std::optional<uint8_t> size = {}, std::optional<uint8_t> width = {});
// Number kind 0 of size 1, 2, 4 or 8.
FieldSpec IntField(std::string name, uint8_t size, std::optional<uint8_t> width = {});
// Number kind 1 or 2 of size 4 (float32) or 8 (float64), with places.
FieldSpec FloatField(std::string name, uint8_t size, uint8_t places,
                     uint8_t subKind = kNumberFixed, std::optional<uint8_t> width = {});
FieldSpec ChoiceField(std::string name, std::vector<std::string> choices,
                      uint8_t size = 1, std::optional<uint8_t> width = {});

// ---- value encoders (the stored bytes of one field) ----

// The characters of `text` (8-bit, as they are), padded with blanks to
// `size` when size is given and cut at it.
Bytes EncodeText(std::string_view text, std::optional<size_t> size = {});
// "MMDDYY" and "HHMMSS" as characters.
Bytes EncodeDate(int month, int day, int year);
Bytes EncodeTime(int hour, int minute, int second);
// Number kind 0: a little-endian signed integer of 1, 2, 4 or 8 bytes
// (the value cut to that width).
Bytes EncodeInt(int64_t value, size_t size);
// Number kind 0: the null mark of a 1-, 2- or 4-byte field
// (80 / 00 80 / 00 00 00 80).
Bytes EncodeNullInt(size_t size);
// Number kinds 1 and 2: IEEE-754 little-endian.
Bytes EncodeFloat32(float value);
Bytes EncodeFloat64(double value);
// Numeric strings: the digit characters, padded with zero bytes to
// `size` when given (a zero byte ends the stored characters).
Bytes EncodeDigits(std::string_view digits, std::optional<size_t> size = {});
// Choice: the choice number in the first byte, zeros after it.
Bytes EncodeChoice(uint8_t choice, size_t size = 1);
// The bytes of a text literal, unchanged (embedded zeros need a length:
// EncodeBytes({'a', 0, 'b'}) or std::string_view("a\0b", 3)).
Bytes EncodeBytes(std::string_view bytes);

// Little-endian patching of built files, for hand-made damage.
void PutU8(Bytes& bytes, size_t offset, uint8_t value);
void PutU16(Bytes& bytes, size_t offset, uint16_t value);
void PutU32(Bytes& bytes, size_t offset, uint32_t value);
uint16_t GetU16(const Bytes& bytes, size_t offset);

// Where the definition file departs from a well-formed one.
struct DefinitionLayout {
    int16_t firstBlockLength = 18;
    int16_t secondBlockLength = 16;
    uint8_t blockFiller = 0;               // content of the two blocks
    std::optional<int16_t> tableLength{};    // word only; default 16 x fields
    Bytes tablePadding{};                    // bytes after the descriptors
    std::optional<int16_t> choiceLength{};   // words only; the content stays as built
    std::optional<int16_t> nameLength{};
    std::optional<int16_t> textLength{};
    Bytes choicePrefix{};     // raw 6-byte choice entries before the built ones (entry indices shift)
    Bytes textPoolPrefix{};   // bytes at the start of the text pool (offsets shift)
    Bytes trailer{};          // bytes after the text pool
    // Cut the built file to this many bytes.
    size_t truncateAt = std::numeric_limits<size_t>::max();
};

struct RecordSpec {
    uint8_t status = 0;
    // Stored bytes per field, in field order; each padded to the field's
    // size (blanks for text fields, zero bytes for the others) or cut to
    // it. Missing fields get the padding alone.
    std::vector<Bytes> values{};
    // Written instead of the record the fields describe (any length).
    std::optional<Bytes> raw{};
};

// The built files and the facts a test compares against. Positions are
// where the builder wrote things; when a length word is overridden they
// differ from where a reader of the words would look.
struct BuiltDatabase {
    Bytes definition{};
    Bytes data{};
    int32_t tableLengthPos = 0;   // where the tableLength word lies
    int32_t fieldTablePos = 40;
    int32_t choiceBase = 0;       // first byte after each section's length word
    int32_t nameBase = 0;
    int32_t textBase = 0;
    int16_t fieldCount = 0;
    int16_t dataLength = 0;       // sum of the sizes
    int32_t recordLength = 0;
    std::vector<std::array<uint8_t, 16>> descriptors{};  // as written
    std::vector<uint16_t> recordOffsets{};               // per field
    std::vector<int32_t> recordPositions{};              // per record added, end record included
};

class DatabaseBuilder {
public:
    DatabaseBuilder& AddField(FieldSpec field);
    // A record with status 0 (live) unless given.
    DatabaseBuilder& AddRecord(std::vector<Bytes> values, uint8_t status = 0);
    // A deleted record (status 1 unless given; keep it odd and below 16).
    DatabaseBuilder& AddDeleted(std::vector<Bytes> values = {}, uint8_t status = 1);
    DatabaseBuilder& AddRawRecord(Bytes raw);
    // A record whose status byte ends the records (above 15). With
    // wholeRecord, a whole record follows the status byte (as one without
    // values), so that the status byte, not a short fetch, ends the scan;
    // without it, the status byte alone.
    DatabaseBuilder& EndRecord(uint8_t status = 32, bool wholeRecord = true);

    DefinitionLayout layout;
    // Cut the data file to this many bytes.
    size_t truncateDataAt = std::numeric_limits<size_t>::max();

    const std::vector<FieldSpec>& fields() const { return fields_; }
    int16_t DataLength() const;
    int32_t RecordLength() const;
    // The record offset of field k in the built layout.
    uint16_t RecordOffset(size_t k) const;

    BuiltDatabase Build() const;
    Bytes Definition() const { return Build().definition; }
    Bytes Data() const { return Build().data; }

    // Adds the two files to `files` (replacing what was there). Defined
    // with the table, in the tests' support library.
    BuiltDatabase Install(MemoryFiles& files, const std::string& definitionName = "SALES.DBD",
                          const std::string& dataName = "SALES.dbm") const;

private:
    std::vector<FieldSpec> fields_{};
    std::vector<RecordSpec> records_{};
};

}  // namespace de4test
