// The host's fast paths give the text the plain ones give: numbers with
// decimal places against std::to_chars in fixed notation (ties, negative
// zero, huge and tiny values, random bit patterns), and texts through the
// code page with runs of plain ASCII between other bytes, and CSV values
// and JSON strings looked through eight bytes at a time for what calls
// for quotes or escapes.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "text/code_page.h"
#include "writers/output_buffer.h"
#include "text/record_builder.h"
#include "text/value_text.h"
#include "writers/json_text.h"
#include "writers/writer.h"
#include "support/guard_page.h"

namespace {

using libde4::Cell;
using libde4::FieldInfo;
using libde4::FieldKind;

// The reference text comes straight from the standard library, which rounds the exact binary value
// and sends exact ties to the even digit: 0.125 at two places gives "0.12", 0.375 gives "0.38".
// The buffer needs no error check, since the longest double has 309 digits before the point, and a
// sign, the point and 20 places still fit well within 700.
template <typename T>
std::string Expected(T v, int places) {
    char buf[700];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, places);
    return std::string(buf, r.ptr);
}

template <typename T>
std::string Formatted(libde4::ValueFormatter& formatter, T v, int places) {
    FieldInfo field;
    field.kind = sizeof(T) == 8 ? FieldKind::kFloat64 : FieldKind::kFloat32;
    field.valueForm = sizeof(T) == 8 ? DE4_VALUE_RAW8 : DE4_VALUE_RAW4;
    field.numberStyle = 4;
    field.places = places;
    uint8_t stored[8] = {};
    std::memcpy(stored, &v, sizeof v);  // little-endian, as the files hold it
    std::string arena;
    Cell cell;
    formatter.Format(&field, stored, arena, cell);
    return arena.substr(cell.offset, cell.length);
}

template <typename T>
void ExpectSame(libde4::ValueFormatter& formatter, T v, int places) {
    ASSERT_EQ(Formatted(formatter, v, places), Expected(v, places))
        << (sizeof(T) == 8 ? "double " : "float ") << v << " places " << places;
}

TEST(FastPaths, FixedPlacesAsToChars) {
    const libde4::CodePage cp("CP437");
    libde4::ValueFormatter formatter(cp, {});
    const double cases[] = {0.0, -0.0, -0.001, 0.005, 0.125, 0.375, 1.005, 2.5, -2.5, 3.5,
                            7078.3, -7078.305, 28.7, 1e15, 4503599627370495.5, 9007199254740993.0,
                            1e300, -1e-300, 5e-324, std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
    for (const double v : cases) {
        for (int places = 0; places <= 20; ++places) {
            ExpectSame(formatter, v, places);
            ExpectSame(formatter, static_cast<float>(v), places);
        }
    }
    std::mt19937_64 random(8);
    for (int i = 0; i < 200000; ++i) {
        const uint64_t bits = random();
        const int places = static_cast<int>(random() % 17);
        double v;
        switch (i % 3) {
            case 0: std::memcpy(&v, &bits, 8); break;  // any pattern
            case 1: v = static_cast<double>(static_cast<int64_t>(bits % 20000001) - 10000000) /
                        std::pow(10.0, static_cast<double>(random() % 9));
                    break;  // money-like
            default: v = std::ldexp(static_cast<double>(bits % 4096), static_cast<int>(random() % 90) - 45);
        }
        ExpectSame(formatter, v, places);
        float f;
        const auto low = static_cast<uint32_t>(bits);
        if (i % 3 == 0) {
            std::memcpy(&f, &low, 4);
        } else {
            f = static_cast<float>(v);
        }
        ExpectSame(formatter, f, places);
    }
}

// Where the integer path's checks decide: scaled values next to a half, at
// 2^51 and 2^52 (where it hands over to the general path), with fewer
// digits than places, and the neighbours of each (one step of the last
// place either way), for every count of places it takes.
TEST(FastPaths, FixedPlacesAtTheEdgesOfTheIntegerPath) {
    const libde4::CodePage cp("CP437");
    libde4::ValueFormatter formatter(cp, {});
    std::vector<double> edges = {0.5,     1.5,     2.5,       0.05,     0.15,      0.25,
                                 0.35,    0.45,    1.005,     1.015,    1.025,     1.045,
                                 7078.305, 0.000125, 123456.785, 1e-16,  0.1,       0.7,
                                 0x1p51,  0x1p52,  0x1p51 - 0.5, 0x1p52 - 0.5, 0x1p51 + 1, 0x1p53,
                                 1e15,    9.5e14,  99999999.995, 0.0049999999999999999};
    for (int places = 0; places < 16; ++places) {
        // A half of the last place at the edge of 2^51 and 2^52, scaled back.
        edges.push_back((0x1p51 - 0.5) / std::pow(10.0, places));
        edges.push_back((0x1p52 - 0.5) / std::pow(10.0, places));
        edges.push_back(0.5 / std::pow(10.0, places));
    }
    for (const double edge : edges) {
        for (const double e : {edge, -edge}) {
            const double below = std::nextafter(e, -INFINITY);
            const double above = std::nextafter(e, INFINITY);
            for (const double v : {below, e, above}) {
                for (int places = 0; places <= 17; ++places) {
                    ExpectSame(formatter, v, places);
                    ExpectSame(formatter, static_cast<float>(v), places);
                    ExpectSame(formatter, std::nextafter(static_cast<float>(v), INFINITY), places);
                }
            }
        }
    }
}

// Scaled values whose integer has about as many digits as places (the
// point before all of them, or zeros first) and those either side of
// 2^32, where the digits are written in place or through a buffer.
TEST(FastPaths, FixedPlacesAroundTheCountOfDigitsAndTwoToThe32) {
    const libde4::CodePage cp("CP437");
    libde4::ValueFormatter formatter(cp, {});
    const double integers[] = {0,         1,          9,          10,         99,
                               100,       999999999,  1000000000, 4294967295, 4294967296,
                               4294967297, 9999999999, 10000000000};
    for (int places = 0; places < 12; ++places) {
        for (const double n : integers) {
            const double v = n / std::pow(10.0, places);
            for (const double s : {v, -v}) {
                ExpectSame(formatter, s, places);
                ExpectSame(formatter, static_cast<float>(s), places);
            }
        }
    }
}

// Machine integers as std::to_chars writes them: every count of digits, the
// powers of ten and their neighbours, both signs, and the extremes.
TEST(FastPaths, IntegersAsToChars) {
    const libde4::CodePage cp("CP437");
    libde4::ValueFormatter formatter(cp, {});
    FieldInfo field;
    field.kind = FieldKind::kInteger;
    field.valueForm = DE4_VALUE_INT32;
    std::vector<int64_t> values = {0, std::numeric_limits<int32_t>::min(),
                                   std::numeric_limits<int32_t>::max()};
    for (int64_t p = 1; p <= 1000000000; p *= 10) {
        for (const int64_t v : {p - 1, p, p + 1, 2 * p, 9 * p + 9}) {
            values.push_back(v);
            values.push_back(-v);
        }
    }
    std::mt19937 random(4);
    for (int i = 0; i < 10000; ++i) {
        values.push_back(static_cast<int32_t>(random()));
    }
    for (const int64_t wide : values) {
        if (wide < std::numeric_limits<int32_t>::min() ||
            wide > std::numeric_limits<int32_t>::max()) {
            continue;
        }
        const auto v = static_cast<int32_t>(wide);
        std::string arena;
        Cell cell;
        formatter.Format(&field, &v, arena, cell);
        char buf[16];
        const std::string expected(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
        ASSERT_EQ(arena.substr(cell.offset, cell.length), expected);
        ASSERT_EQ(cell.integer, v);
        ASSERT_EQ(cell.type, libde4::CellType::kInteger);
    }
}

TEST(FastPaths, CodePageRunsAsByteByByte) {
    const libde4::CodePage cp437("CP437");
    const libde4::CodePage cp1252("CP1252");
    std::vector<std::string> texts = {"", "plain", "M\x81nchen", "\x81", "ab\x81\x82" "cd\xff", "\x80x"};
    for (size_t at = 0; at < 24; ++at) {
        std::string t(24, 'a');
        t[at] = '\x84';
        texts.push_back(t);
    }
    // Plain texts of every length up to three words and more, each byte
    // another, so that a byte copied to the wrong place or left out shows.
    for (size_t length = 0; length <= 40; ++length) {
        std::string t;
        for (size_t i = 0; i < length; ++i) {
            t += static_cast<char>('A' + i % 58);
        }
        texts.push_back(t);
    }
    for (const libde4::CodePage* cp : {&cp437, &cp1252}) {
        for (const std::string& t : texts) {
            std::string slow;
            for (const char c : t) {
                cp->AppendUtf8(slow, std::string_view(&c, 1));
            }
            EXPECT_EQ(cp->ToUtf8(t), slow) << cp->name() << " " << t;
        }
    }
}

TEST(FastPaths, TextsAsTheirWholeLengthWhereverTheyLieInAPage) {
    // A text's zero looked for with a load of 16 bytes must find the same
    // text as strlen, and never read into the next page: texts of every
    // length, plain or with a byte above 127 at some place, placed from
    // their zero being the page's last byte to well clear of its end.
    de4test::BytesBeforeAGuardPage guard;
    ASSERT_TRUE(guard.ok());
    const libde4::CodePage cp437("CP437");
    const libde4::CodePage cp1252("CP1252");
    FieldInfo field;
    field.kind = FieldKind::kText;
    field.valueForm = DE4_VALUE_TEXT;
    for (const libde4::CodePage* cp : {&cp437, &cp1252}) {
        libde4::ValueFormatter formatter(*cp, libde4::ValueOptions{});
        for (size_t length = 0; length <= 40; ++length) {
            for (size_t high = 0; high <= length; ++high) {  // `length`: none
                std::string text;
                for (size_t i = 0; i < length; ++i) {
                    text += i == high ? '\x81' : static_cast<char>('A' + i % 58);
                }
                for (size_t after = 0; after <= 20; ++after) {
                    char* at = reinterpret_cast<char*>(guard.Last(length + 1 + after));
                    std::memcpy(at, text.c_str(), length + 1);
                    std::memset(at + length + 1, 'z', after);  // no zero after it
                    std::string arena = "x";
                    Cell cell;
                    formatter.Format(&field, at, arena, cell);
                    ASSERT_EQ(cell.type, libde4::CellType::kText);
                    ASSERT_EQ(arena.substr(cell.offset, cell.length), cp->ToUtf8(text))
                        << cp->name() << " length " << length << " high byte at " << high
                        << ", " << after << " bytes after the zero";
                }
            }
        }
    }
}

using MakeWriter = std::unique_ptr<libde4::Writer> (*)(const libde4::WriterOptions&,
                                                        libde4::WriterTarget&);

// One record of a text cell and a number cell after it, as the writer
// `make` makes writes it, through an output buffer of `capacity` bytes (one
// too small for a whole record has the writer append value by value instead
// of writing the record in place).
std::string OneRecord(MakeWriter make, const libde4::WriterOptions& options,
                      const std::string& text, libde4::CellType type, size_t capacity) {
    std::string arena = text + "12.5";
    std::vector<Cell> cells(2);
    cells[0].type = type;
    cells[0].jsonNumber = type != libde4::CellType::kText;
    cells[0].length = static_cast<uint32_t>(text.size());
    cells[1].type = libde4::CellType::kReal;
    cells[1].jsonNumber = true;
    cells[1].offset = cells[0].length;
    cells[1].length = 4;
    std::string written;
    libde4::OutputBuffer out(&written, capacity);
    libde4::WriterTarget target{&out, "-"};
    std::unique_ptr<libde4::Writer> writer = make(options, target);
    libde4::TableHeader table;
    table.columns = {{0, "A", nullptr}, {1, "B", nullptr}};
    writer->Begin(table);
    writer->Record(libde4::RecordView(arena, cells, 0));
    writer->End();
    out.Flush();
    return written;
}

std::string CsvRow(const std::string& text, char delimiter, libde4::CellType type,
                   size_t capacity = libde4::OutputBuffer::kDefaultCapacity) {
    libde4::WriterOptions options;
    options.header = false;
    options.delimiter = delimiter;
    return OneRecord(libde4::MakeCsvWriter, options, text, type, capacity);
}

TEST(FastPaths, CsvQuotesWhereverTheCharacterStands) {
    for (const char delimiter : {',', ';', '.', '\t'}) {
        for (const char special : {delimiter, '"', '\r', '\n'}) {
            for (size_t length = 1; length <= 20; ++length) {
                for (size_t at = 0; at < length; ++at) {
                    std::string text(length, 'x');
                    text[at] = special;
                    std::string quoted = "\"";
                    for (const char c : text) {
                        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
                    }
                    quoted += '"';
                    const std::string number = delimiter == '.' ? "\"12.5\"" : "12.5";
                    for (const size_t capacity :
                         {libde4::OutputBuffer::kDefaultCapacity, size_t{3}}) {
                        ASSERT_EQ(CsvRow(text, delimiter, libde4::CellType::kText, capacity),
                                  quoted + delimiter + number + "\r\n")
                            << "delimiter " << int(delimiter) << " length " << length << " at "
                            << at << " capacity " << capacity;
                    }
                }
            }
        }
        const std::string plain(19, 'y');
        EXPECT_EQ(CsvRow(plain, delimiter, libde4::CellType::kText),
                  plain + delimiter + (delimiter == '.' ? "\"12.5\"" : "12.5") + "\r\n");
    }
}

TEST(FastPaths, CsvRowsOfQuotesFitWhateverColumnsShowThem) {
    // A row is written in place after one look at the room, sized from
    // the record's texts: a text of quotes, each doubled, shown by several
    // columns at once must still fit, through a buffer that holds the row
    // only just or not at all.
    for (size_t length = 0; length <= 40; ++length) {
        const std::string quotes(length, '"');
        std::string arena = quotes + "7";
        std::vector<Cell> cells(2);
        cells[0].type = libde4::CellType::kText;
        cells[0].length = static_cast<uint32_t>(length);
        cells[1].type = libde4::CellType::kInteger;
        cells[1].jsonNumber = true;
        cells[1].offset = cells[0].length;
        cells[1].length = 1;
        // An empty text needs no quotes.
        const std::string quoted = length == 0 ? "" : "\"" + std::string(2 * length, '"') + "\"";
        const std::string row =
            quoted + "," + quoted + ",7," + quoted + "," + quoted + "\r\n";
        // Written twice: the second row meets a buffer the first has
        // partly filled, with one byte less room than it needs or more.
        for (const size_t capacity : {size_t{1}, row.size(), 2 * row.size() - 1,
                                      2 * row.size() + 16, size_t{1} << 16}) {
            std::string written;
            libde4::OutputBuffer out(&written, capacity);
            libde4::WriterTarget target{&out, "-"};
            libde4::WriterOptions options;
            options.header = false;
            std::unique_ptr<libde4::Writer> writer = libde4::MakeCsvWriter(options, target);
            libde4::TableHeader table;
            table.columns = {{0, "A", nullptr}, {0, "B", nullptr}, {1, "C", nullptr},
                             {0, "D", nullptr}, {0, "E", nullptr}};
            writer->Begin(table);
            writer->Record(libde4::RecordView(arena, cells, 0));
            writer->Record(libde4::RecordView(arena, cells, 1));
            writer->End();
            out.Flush();
            ASSERT_EQ(written, row + row) << length << " quotes, capacity " << capacity;
        }
    }
}

std::string JsonReference(const std::string& s) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char ch : s) {
        // Without the unsigned value, bytes from 0x80 on could be negative where char is signed
        // and would be taken for control characters.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    out += std::string("\\u00") + kHex[c >> 4] + kHex[c & 15];
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

TEST(FastPaths, JsonEscapesWhereverTheCharacterStands) {
    std::vector<char> specials = {'"', '\\', '\x7f', '\x80', '\xff', ' '};
    for (int c = 0; c < 0x20; ++c) {
        specials.push_back(static_cast<char>(c));
    }
    for (const char special : specials) {
        for (size_t length = 1; length <= 20; ++length) {
            for (size_t at = 0; at < length; ++at) {
                std::string text(length, 'q');
                text[at] = special;
                text[length - 1 - at] = special;
                for (const size_t capacity : {libde4::OutputBuffer::kDefaultCapacity, size_t{3}}) {
                    std::string written;
                    libde4::OutputBuffer out(&written, capacity);
                    libde4::AppendJsonString(out, text);
                    out.Flush();
                    ASSERT_EQ(written, JsonReference(text))
                        << "byte " << int(static_cast<unsigned char>(special)) << " length "
                        << length << " at " << at << " capacity " << capacity;
                }
            }
        }
    }
}

// A JSON Lines record of the same two cells as CsvRow: the record's short
// texts are looked through in one go, its long ones by the string writer.
TEST(FastPaths, JsonObjectsEscapeWhereverTheCharacterStands) {
    for (const char special : {'"', '\\', '\n', '\x01', '\x1f'}) {
        for (size_t length = 1; length <= 20; ++length) {
            for (size_t at = 0; at < length; ++at) {
                std::string text(length, 'q');
                text[at] = special;
                for (const size_t capacity : {libde4::OutputBuffer::kDefaultCapacity, size_t{3}}) {
                    const std::string written =
                        OneRecord(libde4::MakeJsonLinesWriter, libde4::WriterOptions{}, text,
                                  libde4::CellType::kText, capacity);
                    ASSERT_EQ(written, "{\"A\":" + JsonReference(text) + ",\"B\":12.5}\n")
                        << "byte " << int(static_cast<unsigned char>(special)) << " length "
                        << length << " at " << at << " capacity " << capacity;
                }
            }
        }
    }
}

}  // namespace
