// The benchmark database: ten fields of the usual kinds (texts, a date,
// numeric strings, numbers of three kinds, a choice), 109-byte records,
// about 3% of them deleted. The generator of `make bench` and the whole-
// scan benchmark build the same records from here.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "de_builder.h"

namespace de4bench {

using de4test::Bytes;
using de4test::DatabaseBuilder;

inline DatabaseBuilder BenchFields() {
    using namespace de4test;
    DatabaseBuilder db;
    db.AddField(IntField("ID", 4));
    db.AddField(TextField("NAME", 36));
    db.AddField(TextField("CITY", 26));
    db.AddField(DateField("SINCE"));
    db.AddField(NumStringField("ACCOUNT", kFormatPlain, 8));
    db.AddField(NumStringField("PHONE", kFormatPhone, 10));
    db.AddField(IntField("QTY", 2));
    db.AddField(FloatField("PRICE", 8, 2, kNumberMoney, 12));
    db.AddField(FloatField("DISCOUNT", 4, 1, kNumberFixed, 6));
    db.AddField(ChoiceField("STATUS", {"Active", "Suspended", "Closed", "Pending"}));
    return db;
}

// A small deterministic generator, so that every run makes the same files.
struct Mix {
    uint64_t state = 42;
    uint64_t Next() {
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

inline bool BenchDeleted(uint64_t i) { return i % 33 == 20; }

inline std::string BenchDigits(uint64_t value, int width) {
    std::string s(static_cast<size_t>(width), '0');
    for (int i = width - 1; i >= 0 && value != 0; --i, value /= 10) {
        s[static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
    }
    return s;
}

// The values of record i (counted from 0).
inline std::vector<Bytes> BenchValues(uint64_t i, Mix& mix) {
    using namespace de4test;
    static const char* const kFirst[] = {"Anna", "Bernd", "Carla", "Dmitri", "Elif",
                                         "Frank", "Greta", "Hiro", "Ines", "Jonas",
                                         "Kai", "Lena", "Mats", "Nora"};
    static const char* const kLast[] = {"Adler", "Becker", "Castro", "Dubois",
                                        "Eriksen", "Fischer", "Garcia", "Hansen",
                                        "Ivanova", "Jensen", "Kowalski", "Larsen"};
    static const char* const kCities[] = {"Aberdeen", "Bristol", "Cork", "Dortmund",
                                          "Eindhoven", "Florence", "Goteborg",
                                          "Hamburg", "Innsbruck", "Lyon"};
    const uint64_t r = mix.Next();
    std::string name = std::string(kFirst[r % 14]) + " " + kLast[(r >> 8) % 12];
    if (r % 17 == 0) {
        name = "  " + name;  // blanks before, as typed
    }
    const bool noPhone = (r >> 20) % 23 == 0;
    const uint64_t qty = (r >> 40) % 500;
    return {
        EncodeInt(static_cast<int64_t>(i + 1), 4),
        EncodeText(name),
        EncodeText(kCities[(r >> 16) % 10]),
        EncodeDate(static_cast<int>(1 + (r >> 24) % 12), static_cast<int>(1 + (r >> 28) % 28),
                   static_cast<int>(1980 + (r >> 32) % 20)),
        EncodeDigits(BenchDigits(r % 100000000, 8), 8),
        noPhone ? Bytes(10, 0) : EncodeDigits(BenchDigits(2015550000 + (r >> 36) % 10000, 10), 10),
        qty % 29 == 0 ? EncodeNullInt(2) : EncodeInt(static_cast<int64_t>(qty), 2),
        EncodeFloat64(static_cast<double>((r >> 12) % 1000000) / 100.0),
        EncodeFloat32(static_cast<float>((r >> 44) % 300) / 10.0f),
        EncodeChoice(static_cast<uint8_t>((r >> 52) % 5)),  // 0: no choice made
    };
}

// Adds records first .. first + count - 1 to `db`.
inline void AddBenchRecords(DatabaseBuilder& db, uint64_t first, uint64_t count, Mix& mix,
                            uint64_t* deleted = nullptr) {
    for (uint64_t i = first; i < first + count; ++i) {
        std::vector<Bytes> values = BenchValues(i, mix);
        if (BenchDeleted(i)) {
            db.AddDeleted(std::move(values));
            if (deleted != nullptr) {
                ++*deleted;
            }
        } else {
            db.AddRecord(std::move(values));
        }
    }
}

}  // namespace de4bench
