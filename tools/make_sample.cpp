// Writes the sample customers database, CUSTOMER.DBD and CUSTOMER.DBM, into
// the folder given on the command line. The output depends on nothing but
// this file, so regenerating it gives the committed files byte for byte.
//
//   make_sample examples/customers
//
// The table uses every kind of field the filter converts: texts (some with
// blanks around them and a few CP437 letters such as 0x81 for u-umlaut), a
// date, a time, numeric strings of formats 0, 3, 4 and 127, numbers of
// kind 0 (1, 2 and 4 bytes, with null marks), kind 1 (float32) and kind 2
// (float64), and a choice. A few records are deleted.
#include <cstdio>
#include <exception>
#include <string>

#include "de_builder.h"

using namespace de4test;

namespace {

struct Customer {
    const char* name;  // 8-bit CP437 text, as stored
    const char* city;
    int sinceMonth, sinceDay, sinceYear;
};

// Invented names and places. Some carry blanks around them, as typed.
const Customer kCustomers[] = {
    {"Harbor Supply Co", "Portsmouth", 3, 14, 1987},
    {"  Alder & Finch", "Bristol", 11, 2, 1988},
    {"Greta M\x81ller", "M\x81nchen", 6, 30, 1989},
    {"Northwind Bakery  ", "Leeds", 1, 9, 1990},
    {"Oskar Br\x84ndstr\x94m", "Malm\x94", 8, 21, 1986},
    {"Blue Heron Books", "Galway", 2, 28, 1991},
    {"Pine Ridge Hardware", "Asheville", 7, 4, 1985},
    {"Lindqvist Marine", "G\x94teborg", 12, 1, 1992},
    {"Fran\x87ois Dubois", "Lyon", 5, 17, 1988},
    {" Copper Kettle Cafe ", "York", 9, 12, 1990},
    {"Meadowbrook Farms", "Lancaster", 4, 3, 1987},
    {"J\x81rgen Sch\x84" "fer", "K\x94ln", 10, 25, 1989},
    {"Silver Birch Tools", "Aberdeen", 3, 8, 1993},
    {"Redwood Office Supply", "Eureka", 6, 6, 1991},
    {"Ren\x82" "e Lef\x8Avre", "Nantes", 1, 31, 1992},
    {"Tidewater Electric", "Norfolk", 11, 19, 1986},
    {"Kestrel Printing", "Swindon", 2, 14, 1994},
    {"Hansen & Sohn", "Aarhus", 8, 8, 1988},
    {"Old Mill Antiques", "Bath", 5, 5, 1990},
    {"Crescent Moon Imports", "Savannah", 12, 24, 1987},
    {"Ingrid \x8Engstr\x94m", "Ume\x86", 7, 15, 1993},
    {"Summit Outfitters", "Boulder", 9, 1, 1992},
    {"Bramble & Rose Florist", "Chester", 4, 22, 1989},
    {"Dr. Luis Pe\xA4" "a", "Sevilla", 10, 10, 1991},
    {"Granite State Movers", "Concord", 3, 30, 1985},
    {"Windmill Dairy", "Haarlem", 6, 18, 1994},
    {"Fox Hollow Vineyards", "Napa", 1, 2, 1990},
    {"Z\x81rcher Uhren AG", "Z\x81rich", 11, 11, 1988},
    {"Lakeside Marina", "Kendal", 2, 9, 1993},
    {"Cobblestone Shoes", "Durham", 8, 27, 1986},
    {"Prairie Wind Seeds", "Fargo", 5, 20, 1992},
    {"Thistle Weaving", "Perth", 12, 12, 1987},
    {"Orchard Lane Cider", "Hereford", 7, 7, 1991},
    {"Beacon Hill Optics", "Boston", 4, 1, 1989},
    {"S\x94ren Kj\x91r", "Odense", 9, 29, 1994},
    {"Ironbridge Forge", "Telford", 3, 3, 1990},
    {"Saltmarsh Oysters", "Whitstable", 10, 16, 1985},
    {"Highland Wool Co", "Inverness", 6, 24, 1993},
    {"Maplewood Pharmacy", "Burlington", 1, 20, 1988},
    {"Quayside Chandlery", "Falmouth", 11, 30, 1992},
};

constexpr int kCount = static_cast<int>(sizeof kCustomers / sizeof kCustomers[0]);

// Digits of a number, zero-padded on the left to `width` characters.
std::string Digits(unsigned long long value, int width) {
    std::string s = std::to_string(value);
    if (static_cast<int>(s.size()) < width) {
        s.insert(0, static_cast<size_t>(width - static_cast<int>(s.size())), '0');
    }
    return s.substr(s.size() - static_cast<size_t>(width));
}

bool IsDeleted(int i) { return i == 6 || i == 17 || i == 29; }

DatabaseBuilder Describe() {
    DatabaseBuilder db;
    db.AddField(IntField("CUSTOMER NO", 2));
    db.AddField(TextField("NAME", 24));
    db.AddField(TextField("CITY", 16));
    db.AddField(DateField("CUSTOMER SINCE"));
    db.AddField(TimeField("BEST CALL TIME"));
    db.AddField(NumStringField("ACCOUNT", kFormatPlain, 8));
    db.AddField(NumStringField("TAX ID", kFormatTaxId, 9));
    db.AddField(NumStringField("PHONE", kFormatPhone, 10));
    db.AddField(PictureField("POSTCODE", "00000-0000"));
    db.AddField(IntField("VISITS", 1));
    db.AddField(IntField("POINTS", 4));
    db.AddField(FloatField("DISCOUNT", 4, 1, kNumberFixed, 6));
    db.AddField(FloatField("BALANCE", 8, 2, kNumberMoney, 12));
    db.AddField(ChoiceField("STATUS", {"Active", "Suspended", "Closed"}));

    for (int i = 0; i < kCount; ++i) {
        const Customer& c = kCustomers[i];
        // From 1, so that the first record holds no accidental zeros.
        const auto n = static_cast<unsigned long long>(i) + 1;
        // A customer without a known call time, tax id or postcode keeps
        // the field empty (zero bytes), as the data entry screen leaves it.
        const bool noTime = i % 11 == 5;
        const bool noTaxId = i % 9 == 4;
        const bool shortPostcode = i % 4 == 1;  // five digits, no extension
        std::vector<Bytes> values = {
            EncodeInt(1001 + 7 * i, 2),
            EncodeText(c.name),
            EncodeText(c.city),
            EncodeDate(c.sinceMonth, c.sinceDay, c.sinceYear),
            noTime ? Bytes(6, 0) : EncodeTime(8 + i % 9, (i * 15) % 60, 0),
            EncodeDigits(Digits(40000000 + n * 1234567 % 9999999, 8), 8),
            noTaxId ? Bytes(9, 0) : EncodeDigits(Digits(100000000 + n * 73856093 % 899999999, 9), 9),
            EncodeDigits(Digits(2015550100 + n * 37, 10), 10),
            EncodeDigits(Digits(10000 + n * 2141 % 89999, 5) + (shortPostcode ? "" : Digits(n * 379 % 10000, 4)),
                         9),
            i % 13 == 3 ? EncodeNullInt(1) : EncodeInt(static_cast<int64_t>(n * 3 % 100), 1),
            i % 10 == 8 ? EncodeNullInt(4) : EncodeInt(static_cast<int64_t>(n * 2654435 % 250000), 4),
            EncodeFloat32(static_cast<float>(n % 6) * 2.5f),
            EncodeFloat64(static_cast<double>((static_cast<long long>(n * 48271 % 500000) - 100000)) / 100.0),
            EncodeChoice(i == 12 ? 0 : static_cast<uint8_t>(i % 7 == 2 ? 2 : i % 5 == 4 ? 3 : 1)),
        };
        if (IsDeleted(i)) {
            db.AddDeleted(std::move(values));
        } else {
            db.AddRecord(std::move(values));
        }
    }
    return db;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample OUTPUT-FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    try {
        const BuiltDatabase built = Describe().Build();
        WriteDiskFile(folder + "/CUSTOMER.DBD", built.definition);
        WriteDiskFile(folder + "/CUSTOMER.DBM", built.data);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_sample: %s\n", e.what());
        return 1;
    }
    return 0;
}
