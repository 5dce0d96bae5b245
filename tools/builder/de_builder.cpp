/*
 * Turns a list of field descriptions and records into the bytes of a definition file and a data
 * file. The field makers and value encoders at the top are conveniences that fill in a field's
 * numbers or produce its stored bytes. The builder methods only collect fields and records, and
 * Build does the work from them without changing the builder. It lays out names, text pool and
 * choice entries first, because the descriptors hold offsets and indices into them, then writes
 * the sections behind their length words. The record offsets computed for the descriptors also
 * place the values in the data file, which keeps the two files in step.
 */
#include "de_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

namespace de4test {

namespace {

void AppendU16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void AppendI16(Bytes& out, int16_t v) { AppendU16(out, static_cast<uint16_t>(v)); }

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

void AppendText(Bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

// Length words are signed 16-bit: 32767 passes, while 32768 throws instead of turning into a
// negative length.
int16_t LengthWord(size_t size, const char* what) {
    if (size > 0x7FFF) {
        throw std::length_error(std::string("DatabaseBuilder: ") + what + " longer than 32767 bytes");
    }
    return static_cast<int16_t>(size);
}

// Saturates instead of wrapping, so a computed width of 300 becomes 255 and not 44.
uint8_t Narrow(size_t v) { return static_cast<uint8_t>(std::min<size_t>(v, 255)); }

}  // namespace

// ---- field makers ----

FieldSpec TextField(std::string name, uint8_t size, std::optional<uint8_t> width) {
    FieldSpec f;
    f.name = std::move(name);
    f.fieldType = kTypeText;
    f.size = size;
    f.width = width.value_or(size);
    return f;
}

FieldSpec DateField(std::string name) {
    FieldSpec f;
    f.name = std::move(name);
    f.fieldType = kTypeDate;
    f.width = 8;
    f.size = 6;
    return f;
}

// Times share the date's sizes: six stored digits, shown in eight places with two separators.
FieldSpec TimeField(std::string name) {
    FieldSpec f = DateField(std::move(name));
    f.fieldType = kTypeTime;
    return f;
}

FieldSpec NumStringField(std::string name, uint8_t format, uint8_t size, std::optional<uint8_t> width) {
    FieldSpec f;
    f.name = std::move(name);
    f.fieldType = kTypeNumString;
    f.format = format;
    f.size = size;
    // The default width leaves room for punctuation that is not stored: 9 digits of format 3 give
    // 9 + 2 = 11, and 10 digits of format 4 give 10 + 4 = 14.
    const size_t separators = format == kFormatTaxId ? 2 : format == kFormatPhone ? 4 : 0;
    f.width = width.value_or(Narrow(size + separators));
    return f;
}

FieldSpec PictureField(std::string name, std::string picture, std::optional<uint8_t> size,
                       std::optional<uint8_t> width) {
    FieldSpec f;
    f.name = std::move(name);
    f.fieldType = kTypeNumString;
    f.format = kFormatPicture;
    // Size and width are measured before the picture is moved into the field below. The picture
    // "000-00" gives size 5 and width 6.
    f.size = size.value_or(Narrow(static_cast<size_t>(std::count(picture.begin(), picture.end(), '0'))));
    f.width = width.value_or(Narrow(picture.size()));
    f.picture = std::move(picture);
    return f;
}

FieldSpec IntField(std::string name, uint8_t size, std::optional<uint8_t> width) {
    FieldSpec f;
    f.name = std::move(name);
    f.fieldType = kTypeNumber;
    f.subKind = kNumberInteger;
    f.size = size;
    // The defaults fit the longest negative value of the size: "-128" takes 4 places, "-32768" 6,
    // "-2147483648" 11, and the 8-byte minimum 20.
    f.width = width.value_or(size == 1 ? 4 : size == 2 ? 6 : size == 4 ? 11 : 20);
    return f;
}

FieldSpec FloatField(std::string name, uint8_t size, uint8_t places, uint8_t subKind,
                     std::optional<uint8_t> width) {
    FieldSpec f;
    f.name = std::move(name);
    f.fieldType = kTypeNumber;
    f.subKind = subKind;
    f.size = size;
    f.places = places;
    f.width = width.value_or(12);
    return f;
}

FieldSpec ChoiceField(std::string name, std::vector<std::string> choices, uint8_t size,
                      std::optional<uint8_t> width) {
    FieldSpec f;
    f.name = std::move(name);
    f.fieldType = kTypeChoice;
    f.size = size;
    // Starting at 1 keeps the width from being zero when the list is empty or holds only empty
    // texts.
    size_t longest = 1;
    for (const std::string& c : choices) {
        longest = std::max(longest, c.size());
    }
    f.width = width.value_or(Narrow(longest));
    f.choices = std::move(choices);
    return f;
}

// ---- value encoders ----

Bytes EncodeText(std::string_view text, std::optional<size_t> size) {
    Bytes out(text.begin(), text.end());
    if (size) {
        out.resize(*size, ' ');
    }
    return out;
}

Bytes EncodeDate(int month, int day, int year) {
    char buf[16];
    // The remainders drop the century and keep the parts to two digits: 3, 7, 1994 becomes
    // "030794". No range check is made, so month 13 is written as 13.
    std::snprintf(buf, sizeof buf, "%02d%02d%02d", month % 100, day % 100, year % 100);
    return EncodeBytes(std::string_view(buf, 6));
}

Bytes EncodeTime(int hour, int minute, int second) { return EncodeDate(hour, minute, second); }

Bytes EncodeInt(int64_t value, size_t size) {
    if (size != 1 && size != 2 && size != 4 && size != 8) {
        throw std::invalid_argument("EncodeInt: size must be 1, 2, 4 or 8");
    }
    Bytes out(size);
    // The unsigned conversion makes the shifts well defined for negative values. With size 2, -2
    // gives FE FF, and higher bytes are simply dropped.
    const auto u = static_cast<uint64_t>(value);
    for (size_t i = 0; i < size; ++i) {
        out[i] = static_cast<uint8_t>(u >> (8 * i));
    }
    return out;
}

Bytes EncodeNullInt(size_t size) {
    if (size != 1 && size != 2 && size != 4) {
        throw std::invalid_argument("EncodeNullInt: size must be 1, 2 or 4");
    }
    Bytes out(size, 0);
    // The last byte is the most significant one, so this sets the sign bit alone. The null mark is
    // therefore the smallest value of the size, for instance -32768 for two bytes.
    out[size - 1] = 0x80;
    return out;
}

Bytes EncodeFloat32(float value) {
    static_assert(sizeof(float) == 4);
    // Copying the bits and writing them through EncodeInt gives little-endian output whatever the
    // host's byte order: 1.0f becomes 00 00 80 3F.
    uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    return EncodeInt(static_cast<int64_t>(bits), 4);
}

Bytes EncodeFloat64(double value) {
    static_assert(sizeof(double) == 8);
    uint64_t bits = 0;
    std::memcpy(&bits, &value, 8);
    return EncodeInt(static_cast<int64_t>(bits), 8);
}

Bytes EncodeDigits(std::string_view digits, std::optional<size_t> size) {
    Bytes out(digits.begin(), digits.end());
    if (size) {
        out.resize(*size, 0);
    }
    return out;
}

Bytes EncodeChoice(uint8_t choice, size_t size) {
    // At least one byte is made even for size 0, so that the choice number has a place.
    Bytes out(std::max<size_t>(size, 1), 0);
    out[0] = choice;
    return out;
}

Bytes EncodeBytes(std::string_view bytes) { return Bytes(bytes.begin(), bytes.end()); }

void PutU8(Bytes& bytes, size_t offset, uint8_t value) { bytes.at(offset) = value; }

void PutU16(Bytes& bytes, size_t offset, uint16_t value) {
    // The higher offset goes first: if it lies past the end, at() throws before the low byte has
    // been changed.
    bytes.at(offset + 1) = static_cast<uint8_t>(value >> 8);
    bytes.at(offset) = static_cast<uint8_t>(value & 0xFF);
}

void PutU32(Bytes& bytes, size_t offset, uint32_t value) {
    PutU16(bytes, offset, static_cast<uint16_t>(value & 0xFFFF));
    PutU16(bytes, offset + 2, static_cast<uint16_t>(value >> 16));
}

uint16_t GetU16(const Bytes& bytes, size_t offset) {
    return static_cast<uint16_t>(bytes.at(offset) | (bytes.at(offset + 1) << 8));
}

// ---- the builder ----

DatabaseBuilder& DatabaseBuilder::AddField(FieldSpec field) {
    fields_.push_back(std::move(field));
    return *this;
}

DatabaseBuilder& DatabaseBuilder::AddRecord(std::vector<Bytes> values, uint8_t status) {
    records_.push_back(RecordSpec{status, std::move(values), std::nullopt});
    return *this;
}

DatabaseBuilder& DatabaseBuilder::AddDeleted(std::vector<Bytes> values, uint8_t status) {
    return AddRecord(std::move(values), status);
}

DatabaseBuilder& DatabaseBuilder::AddRawRecord(Bytes raw) {
    // The status given here is not written, since Build copies the raw bytes and skips the rest of
    // the record's assembly.
    records_.push_back(RecordSpec{0, {}, std::move(raw)});
    return *this;
}

DatabaseBuilder& DatabaseBuilder::EndRecord(uint8_t status, bool wholeRecord) {
    if (wholeRecord) {
        // With no values given, Build fills the fields with their padding, which makes a record of
        // full length.
        return AddRecord({}, status);
    }
    return AddRawRecord(Bytes{status});
}

// Fields with an explicit recordOffset count here too, although they take no room in the
// consecutive layout. The sum is narrowed to 16 bits at the end, so 157 fields of 255 bytes
// (40035) give -25501.
int16_t DatabaseBuilder::DataLength() const {
    int sum = 0;
    for (const FieldSpec& f : fields_) {
        sum += f.size;
    }
    return static_cast<int16_t>(sum);
}

int32_t DatabaseBuilder::RecordLength() const {
    // A signed count makes (n - 1) / 8 come out as 0 when there are no fields; an unsigned one
    // would wrap to a huge number.
    const int n = static_cast<int>(fields_.size());
    // The flag bytes and the stored sizes add up in 16 bits, as the reader
    // computes them.
    const auto head = static_cast<int16_t>((n - 1) / 8 + DataLength());
    // The 3 stands for the status byte, the first flag byte and the spare byte. Two fields of 10
    // and 2 bytes give 0 + 12 + 3 = 15. It is added after the narrowing, so the result can be
    // negative.
    return head + 3;
}

uint16_t DatabaseBuilder::RecordOffset(size_t k) const {
    const size_t n = fields_.size();
    // Skips the status byte and the flag bytes. With fields of 10 and 2 bytes the first lies at 1
    // + 1 = 2 and the second at 12; a ninth field adds a flag byte and moves them on by one.
    size_t cursor = 1 + (n == 0 ? 0 : (n - 1) / 8 + 1);
    for (size_t i = 0; i < n; ++i) {
        const FieldSpec& f = fields_[i];
        if (f.recordOffset) {
            if (i == k) {
                return *f.recordOffset;
            }
            continue;
        }
        if (i == k) {
            return static_cast<uint16_t>(cursor);
        }
        cursor += f.size;
    }
    throw std::out_of_range("DatabaseBuilder::RecordOffset: no such field");
}

BuiltDatabase DatabaseBuilder::Build() const {
    BuiltDatabase built;
    const size_t n = fields_.size();
    const DefinitionLayout& L = layout;

    // Names.
    Bytes names;
    std::vector<uint16_t> nameOffsets;
    for (const FieldSpec& f : fields_) {
        // The offset is taken before the name is appended, so "NAME" and "QTY" get 0 and 5, the
        // zero byte included.
        nameOffsets.push_back(static_cast<uint16_t>(names.size()));
        AppendText(names, f.name);
    }

    // Text pool: pictures first, then the choice lists.
    Bytes pool = L.textPoolPrefix;
    std::vector<std::optional<uint8_t>> pictureOffsets(n);
    for (size_t k = 0; k < n; ++k) {
        if (!fields_[k].picture) {
            continue;
        }
        // The offset is stored in a single descriptor byte, so a picture may start at 255 but not
        // at 256.
        if (pool.size() > 255) {
            throw std::length_error("DatabaseBuilder: picture of field " + fields_[k].name +
                                    " would start beyond the first 256 bytes of the text pool");
        }
        pictureOffsets[k] = static_cast<uint8_t>(pool.size());
        AppendText(pool, *fields_[k].picture);
    }

    // Choice entries: explicit indices first, then the others in field order.
    const size_t prefixEntries = L.choicePrefix.size() / 6;
    // Claimed indices are gathered before numbering starts, so that a field without one also skips
    // an index claimed by a later field. If the second field claims entry 0, the first gets entry
    // 1.
    std::set<size_t> taken;
    for (const FieldSpec& f : fields_) {
        if (f.choiceEntry) {
            taken.insert(*f.choiceEntry);
        }
    }
    std::map<size_t, std::pair<int16_t, uint8_t>> entries;  // index -> (list offset, count)
    std::vector<std::optional<uint8_t>> formats(n);
    size_t next = prefixEntries;
    for (size_t k = 0; k < n; ++k) {
        const FieldSpec& f = fields_[k];
        // The index is set even when the field has no choices of its own, which lets several
        // fields point at one list.
        if (f.choiceEntry) {
            formats[k] = *f.choiceEntry;
        }
        if (f.choices.empty()) {
            continue;
        }
        size_t index = 0;
        if (f.choiceEntry) {
            index = *f.choiceEntry;
        } else {
            while (taken.count(next) != 0) {
                ++next;
            }
            index = next++;
            taken.insert(index);
            formats[k] = static_cast<uint8_t>(index);
        }
        // The index has to fit the descriptor's format byte, so 255 is the last one usable.
        if (index > 255) {
            throw std::length_error("DatabaseBuilder: more than 256 choice entries");
        }
        const size_t listOffset = pool.size();
        if (f.choices.size() > 255) {
            throw std::length_error("DatabaseBuilder: more than 255 choices in field " + f.name);
        }
        pool.push_back(static_cast<uint8_t>(f.choices.size()));
        for (const std::string& c : f.choices) {
            AppendText(pool, c);
        }
        // The count is kept both here and in front of the list. If two fields name the same entry
        // and both have choices, the later list takes the entry, though both stay in the pool.
        entries[index] = {LengthWord(listOffset, "text pool"), static_cast<uint8_t>(f.choices.size())};
    }
    Bytes choice = L.choicePrefix;
    if (!entries.empty()) {
        const size_t last = entries.rbegin()->first;
        // Entries are found by position, so unused indices are filled with zero entries: lists at
        // 0 and 2 give three entries. Indices inside the prefix are not written here; the prefix's
        // own bytes stand.
        for (size_t index = prefixEntries; index <= last; ++index) {
            auto it = entries.find(index);
            const int16_t offset = it != entries.end() ? it->second.first : 0;
            const uint8_t count = it != entries.end() ? it->second.second : 0;
            // Six bytes per entry: the count, three zeros and the list's offset. Three choices at
            // offset 20 give 03 00 00 00 14 00.
            choice.push_back(count);
            choice.push_back(0);
            choice.push_back(0);
            choice.push_back(0);
            AppendI16(choice, offset);
        }
    }

    // Record offsets.
    for (size_t k = 0; k < n; ++k) {
        built.recordOffsets.push_back(RecordOffset(k));
    }

    // Descriptors.
    for (size_t k = 0; k < n; ++k) {
        const FieldSpec& f = fields_[k];
        std::array<uint8_t, 16> d{};
        // Only the 16 descriptor bytes are replaced. The field's name, picture and choices stay in
        // their sections, and its size and offset still shape the records.
        if (f.rawDescriptor) {
            d = *f.rawDescriptor;
        } else {
            const uint16_t nameOffset = f.nameOffset.value_or(nameOffsets[k]);
            const uint16_t recordOffset = built.recordOffsets[k];
            // Two bytes serve double duty: a picture's offset takes the place of subKind, and a
            // choice entry's index that of format.
            d = {static_cast<uint8_t>(nameOffset & 0xFF), static_cast<uint8_t>(nameOffset >> 8),
                 f.fieldType, f.width, pictureOffsets[k].value_or(f.subKind), f.places,
                 formats[k].value_or(f.format), f.size, f.attr8,
                 static_cast<uint8_t>(recordOffset & 0xFF), static_cast<uint8_t>(recordOffset >> 8),
                 f.attr11, f.attr12, f.attr13,
                 static_cast<uint8_t>(f.attr14 & 0xFF), static_cast<uint8_t>(f.attr14 >> 8)};
        }
        built.descriptors.push_back(d);
    }

    // The definition file.
    Bytes& def = built.definition;
    AppendI16(def, L.firstBlockLength);
    // The length word is written as given, but a negative one adds no filler. With the default
    // lengths this puts the table's length word at 2 + 18 + 2 + 16 = 38.
    def.resize(def.size() + static_cast<size_t>(std::max<int>(0, L.firstBlockLength)), L.blockFiller);
    AppendI16(def, L.secondBlockLength);
    def.resize(def.size() + static_cast<size_t>(std::max<int>(0, L.secondBlockLength)), L.blockFiller);
    built.tableLengthPos = static_cast<int32_t>(def.size());
    // The argument of value_or is evaluated even when an override is set, so 2048 fields (32768
    // bytes) throw in either case. The same holds for the three sections below.
    AppendI16(def, L.tableLength.value_or(LengthWord(16 * n, "descriptor table")));
    built.fieldTablePos = static_cast<int32_t>(def.size());
    for (const auto& d : built.descriptors) {
        def.insert(def.end(), d.begin(), d.end());
    }
    // The padding is not counted in the table's length word, so a reader following that word meets
    // it where the choice length would be.
    Append(def, L.tablePadding);
    AppendI16(def, L.choiceLength.value_or(LengthWord(choice.size(), "choice section")));
    built.choiceBase = static_cast<int32_t>(def.size());
    Append(def, choice);
    AppendI16(def, L.nameLength.value_or(LengthWord(names.size(), "name section")));
    built.nameBase = static_cast<int32_t>(def.size());
    Append(def, names);
    AppendI16(def, L.textLength.value_or(LengthWord(pool.size(), "text pool")));
    built.textBase = static_cast<int32_t>(def.size());
    Append(def, pool);
    Append(def, L.trailer);
    // The cut comes last, so the positions recorded above may lie beyond the end of the shortened
    // file.
    if (def.size() > L.truncateAt) {
        def.resize(L.truncateAt);
    }

    built.fieldCount = static_cast<int16_t>(n);
    built.dataLength = DataLength();
    built.recordLength = RecordLength();

    // The data file.
    const size_t recordLength = static_cast<size_t>(std::max<int32_t>(0, built.recordLength));
    for (const RecordSpec& r : records_) {
        built.recordPositions.push_back(static_cast<int32_t>(built.data.size()));
        if (r.raw) {
            Append(built.data, *r.raw);
            continue;
        }
        // Zero filling also supplies the flag bytes and the spare byte, which nothing below sets
        // in the consecutive layout.
        Bytes record(recordLength, 0);
        if (!record.empty()) {
            record[0] = r.status;
        }
        for (size_t k = 0; k < n; ++k) {
            const FieldSpec& f = fields_[k];
            Bytes value = k < r.values.size() ? r.values[k] : Bytes{};
            // Pads short or missing values and cuts long ones: "Hello" in a 10-byte text field
            // gets five blanks. Values beyond the last field are ignored.
            value.resize(f.size, f.fieldType == kTypeText ? ' ' : 0);
            const size_t at = built.recordOffsets[k];
            // An explicit recordOffset can reach past the record, and the bytes that do not fit
            // are dropped. Where fields overlap, the later one wins, even over the status byte at
            // 0.
            for (size_t i = 0; i < value.size() && at + i < record.size(); ++i) {
                record[at + i] = value[i];
            }
        }
        Append(built.data, record);
    }
    if (built.data.size() > truncateDataAt) {
        built.data.resize(truncateDataAt);
    }
    return built;
}

}  // namespace de4test
