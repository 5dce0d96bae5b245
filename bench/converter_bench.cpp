// Each value converter on a field whose bytes the record window holds:
// texts, dates and times, every numeric-string format, every number kind,
// and choices near the front and the back of their list (the choice list
// and the picture are read through the definition stream each time).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_doc.h"
#include "definition/field_desc.h"
#include "input/data_file.h"
#include "records/converters.h"

namespace {

using namespace de4test;
using de4bench::MemoryDocument;

// One benchmark: the label shown after "BM_Convert/", the field's definition, and the raw bytes
// its record holds for that field.
struct Case {
    const char* name;
    FieldSpec field;
    Bytes value;
};

// The position in this list ties everything together: Document adds field i from case i, and
// BM_Convert finds descriptor i by the same index. A new case can go anywhere, since nothing else
// names a position.
const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"text", TextField("NAME", 36), EncodeText("  Frank Castro")},
        {"date", DateField("SINCE"), EncodeDate(12, 23, 1982)},
        {"time", TimeField("AT"), EncodeTime(14, 30, 5)},
        {"numstring_plain", NumStringField("ACCOUNT", kFormatPlain, 8), EncodeDigits("55275413")},
        {"numstring_dashed", NumStringField("TAX ID", kFormatTaxId, 9), EncodeDigits("123456789")},
        {"numstring_phone", NumStringField("PHONE", kFormatPhone, 10), EncodeDigits("2015552306")},
        {"numstring_picture", PictureField("POSTCODE", "00000-0000"), EncodeDigits("123456789")},
        {"number_int1", IntField("VISITS", 1), EncodeInt(42, 1)},
        {"number_int2", IntField("QTY", 2), EncodeInt(394, 2)},
        {"number_int4", IntField("ID", 4), EncodeInt(123456, 4)},
        {"number_int8", IntField("BIG", 8), EncodeInt(1234567890123, 8)},
        {"number_fixed_float32", FloatField("DISCOUNT", 4, 1), EncodeFloat32(28.7f)},
        {"number_money_float64", FloatField("PRICE", 8, 2, kNumberMoney), EncodeFloat64(7078.3)},
        {"number_kind3", [] {
             FieldSpec f = FloatField("OTHER", 4, 0);
             f.subKind = 3;
             return f;
         }(), EncodeInt(7, 4)},
        {"choice_first", ChoiceField("STATUS", {"Active", "Suspended", "Closed", "Pending"}),
         EncodeChoice(1)},
        {"choice_fourth", ChoiceField("STATE", {"Active", "Suspended", "Closed", "Pending"}),
         EncodeChoice(4)},
        {"choice_none", ChoiceField("KIND", {"A", "B"}), EncodeChoice(0)},
    };
    return cases;
}

// One document with every case as a field of its one record.
MemoryDocument& Document() {
    // Built at the first call and held by a pointer that is never deleted, so the document stays
    // usable for every benchmark and no destructor runs for it at exit.
    static MemoryDocument* doc = [] {
        DatabaseBuilder db;
        std::vector<Bytes> values;
        for (const Case& c : Cases()) {
            db.AddField(c.field);
            values.push_back(c.value);
        }
        db.AddRecord(values);
        auto* d = new MemoryDocument(db.Build());
        d->Open();
        return d;
    }();
    return *doc;
}

void BM_Convert(benchmark::State& state, size_t index) {
    MemoryDocument& doc = Document();
    FilterProc* proc = doc.proc();
    FieldDesc desc{};
    int32_t lastPos = -1;
    // Descriptors lie one after another from fieldTablePos, each kDescriptorSize long, so case 3
    // is read at fieldTablePos + 3 * kDescriptorSize. It is read once, outside the timed loop.
    if (FieldDescRead(doc.stream(), proc->fieldTablePos + kDescriptorSize * static_cast<int>(index),
                      &lastPos, &desc) != 0) {
        state.SkipWithError("no descriptor");
        return;
    }
    // The only record starts at position 0 of the data file. Fetching its whole length first puts
    // the field's bytes in the window before timing starts, so the loop measures conversion and
    // not loading.
    proc->recordPos = 0;
    if (RecordWindowFetch(0, static_cast<int16_t>(doc.built().recordLength), proc) != 0) {
        state.SkipWithError("window does not load");
        return;
    }
    int32_t failures = 0;
    // Failures are only counted here and judged after the loop, which keeps error handling out of
    // the timed part.
    for (auto _ : state) {
        failures += FieldConvert(desc, proc) != 0;
    }
    if (failures != 0) {
        state.SkipWithError("the converter failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The initializer of this constant registers the benchmarks before main runs. Cases() is a
// function with a local static, so the list exists when it is needed here whatever the order in
// which other globals are initialized.
const bool kRegistered = [] {
    for (size_t i = 0; i < Cases().size(); ++i) {
        benchmark::RegisterBenchmark((std::string("BM_Convert/") + Cases()[i].name).c_str(),
                                     BM_Convert, i);
    }
    return true;
}();

}  // namespace
