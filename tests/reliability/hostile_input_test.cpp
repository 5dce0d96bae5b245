// Damaged and hostile definition and data files, driven through the whole
// sequence: the definition cut at every byte, every length word made
// negative or huge, every descriptor byte set to the values that change
// its meaning, the data file cut at every byte, records longer than the
// window and record lengths that wrap. No run may crash, hang, leak, leave
// a data file open, answer an undefined status or break a record call's
// contract (the sanitizer build checks the reads and writes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "documents.h"
#include "runner.h"

namespace de4rel {
namespace {

using de4test::BuiltDatabase;
using de4test::DatabaseBuilder;
using de4test::PutU16;

// The host reads again at positions a confused or hostile host may pass.
Host HostileHost() {
    Host host;
    host.readPositions = {0,
                          1,
                          -1,
                          2048,
                          std::numeric_limits<int32_t>::max(),
                          std::numeric_limits<int32_t>::min(),
                          std::numeric_limits<int32_t>::max() - 21,
                          1 << 30};
    host.keepDetail = false;
    return host;
}

struct Tally {
    size_t runs = 0;
    size_t opened = 0;  // runs whose open succeeded
    size_t failed = 0;
};

void Check(Tally& tally, const Document& doc, const std::string& what) {
    const Outcome run = RunDocument(doc, HostileHost());
    ++tally.runs;
    tally.opened += run.opened && run.status == 0 ? 1 : 0;
    const std::vector<std::string> problems = CheckGeneral(run);
    if (!problems.empty() && ++tally.failed <= 10) {
        std::string text;
        for (const std::string& p : problems) {
            text += "\n  " + p;
        }
        ADD_FAILURE() << doc.label << ", " << what << ":" << text;
    }
}

void Report(const Tally& tally, const char* what) {
    std::printf("[ hostile  ] %s: %zu runs, %zu opened\n", what, tally.runs, tally.opened);
    EXPECT_EQ(tally.failed, 0u) << "of " << tally.runs << " runs";
}

// The sample with its first six records: the same definition, less to
// read in each of thousands of runs.
Document SampleHead() {
    Document doc = SampleDocument();
    const size_t recordLength = 112;
    doc.data.resize(std::min(doc.data.size(), 6 * recordLength));
    return doc;
}

struct Source {
    std::string label;
    DatabaseBuilder db;
};

std::vector<Source> Sources() {
    return {{"DeletedRecords", DeletedRecordsDatabase()},
            {"EveryKind", EveryKindDatabase()},
            {"ChoicePicture", ChoicePictureDatabase()},
            {"LongRecords", LongRecordDatabase()}};
}

TEST(HostileDefinition, CutAtEveryByte) {
    Tally tally;
    for (const Source& s : Sources()) {
        const Document whole = FromBuilder(s.label, s.db);
        for (size_t n = 0; n < whole.definition.size(); ++n) {
            Document doc = whole;
            doc.definition.resize(n);
            Check(tally, doc, "definition cut at " + std::to_string(n));
        }
    }
    const Document sample = SampleHead();
    for (size_t n = 0; n < sample.definition.size(); ++n) {
        Document doc = sample;
        doc.definition.resize(n);
        Check(tally, doc, "definition cut at " + std::to_string(n));
    }
    Report(tally, "definition cut at every byte");
}

// Where the six length words of a built definition file lie.
std::vector<size_t> LengthWordPositions(const BuiltDatabase& built, const de4test::DefinitionLayout& layout) {
    return {0,
            static_cast<size_t>(layout.firstBlockLength + 2),
            static_cast<size_t>(built.tableLengthPos),
            static_cast<size_t>(40 + 16 * built.fieldCount),
            static_cast<size_t>(built.nameBase - 2),
            static_cast<size_t>(built.textBase - 2)};
}

TEST(HostileDefinition, LengthWordsNegativeOrHuge) {
    const uint16_t values[] = {0x8000, 0x8001, 0xFFFF, 0xFFFE, 0xFFD8, 0xFFF0, 0xFF00, 0x7FFF, 0x7FFE,
                               0x7FF0, 0x4000, 0x1000, 0x0800, 0,      1,      15,     16,     17,
                               38,     40};
    Tally tally;
    for (const Source& s : Sources()) {
        const BuiltDatabase built = s.db.Build();
        const Document whole = FromBuilder(s.label, s.db);
        for (const size_t at : LengthWordPositions(built, s.db.layout)) {
            std::set<uint16_t> tried(std::begin(values), std::end(values));
            const uint16_t original = de4test::GetU16(whole.definition, at);
            for (const int delta : {-2, -1, 1, 2}) {
                tried.insert(static_cast<uint16_t>(original + delta));
            }
            for (const uint16_t v : tried) {
                Document doc = whole;
                PutU16(doc.definition, at, v);
                Check(tally, doc, "length word at " + std::to_string(at) + " = " + std::to_string(v));
            }
        }
    }
    Report(tally, "length words");
}

TEST(HostileDefinition, DescriptorBytesThroughTheirTellingValues) {
    const uint8_t values[] = {0, 1, 4, 8, 9, 0x7F, 0x80, 0xFF};
    Tally tally;
    std::vector<Document> docs;
    for (const Source& s : Sources()) {
        docs.push_back(FromBuilder(s.label, s.db));
    }
    docs.push_back(SampleHead());
    for (const Document& whole : docs) {
        const size_t fields = (de4test::GetU16(whole.definition, 38)) / 16;
        bool unconvertedSeen = false;
        for (size_t k = 0; k < fields; ++k) {
            // Of the runs of fields that are not converted (the long
            // records' fillers) one stands for all.
            if (whole.definition[40 + 16 * k + 2] == de4test::kTypeNone) {
                if (unconvertedSeen) {
                    continue;
                }
                unconvertedSeen = true;
            }
            for (size_t b = 0; b < 16; ++b) {
                const size_t at = 40 + 16 * k + b;
                for (const uint8_t v : values) {
                    if (whole.definition[at] == v) {
                        continue;
                    }
                    Document doc = whole;
                    doc.definition[at] = v;
                    Check(tally, doc,
                          "descriptor " + std::to_string(k) + " byte " + std::to_string(b) + " = " + std::to_string(v));
                }
            }
        }
    }
    Report(tally, "descriptor bytes");
}

TEST(HostileData, CutAtEveryByte) {
    Tally tally;
    for (const Source& s : Sources()) {
        const Document whole = FromBuilder(s.label, s.db);
        const size_t size = whole.data.size();
        for (size_t n = 0; n < size; ++n) {
            // Long records: every byte around the window's edge and the
            // records' ends, a stride elsewhere.
            if (size > 4096 && n % 7 != 0 && n % 2048 > 8 && n % 2048 < 2040) {
                continue;
            }
            Document doc = whole;
            doc.data.resize(n);
            Check(tally, doc, "data cut at " + std::to_string(n));
        }
    }
    const Document sample = SampleDocument();
    for (size_t n = 0; n < sample.data.size(); n += n < 250 ? 1 : 37) {
        Document doc = sample;
        doc.data.resize(n);
        Check(tally, doc, "data cut at " + std::to_string(n));
    }
    Report(tally, "data cut");
}

// Databases whose record length comes out near the window's size, beyond
// it, at the top of 16 bits and wrapped below 1.
TEST(HostileData, RecordLengthsAroundTheWindowAndWrapped) {
    Tally tally;
    for (const int total : {2044, 2045, 2046, 2047, 2048, 2049, 4096, 32760, 32764, 32765, 32766, 32767, 32768,
                            40000, 65533, 65534, 65535, 65536}) {
        DatabaseBuilder db;
        int left = total;
        int k = 0;
        while (left > 0) {
            const int size = std::min(left, 255);
            de4test::FieldSpec f = de4test::TextField("T" + std::to_string(k++), static_cast<uint8_t>(size));
            db.AddField(f);
            left -= size;
        }
        std::vector<de4test::Bytes> values;
        for (int i = 0; i < k; ++i) {
            values.push_back(de4test::EncodeText("v" + std::to_string(i)));
        }
        db.AddRecord(values);
        db.AddDeleted(values);
        db.AddRecord(values);
        db.EndRecord(32);
        Check(tally, FromBuilder("Length" + std::to_string(total), db), "fields of " + std::to_string(total) + " bytes");
        // The same records, with the data file cut inside the second.
        db.truncateDataAt = static_cast<size_t>(std::max<int32_t>(db.RecordLength(), 1)) * 2 + 100;
        Check(tally, FromBuilder("Length" + std::to_string(total), db), "cut in the second record");
    }
    Report(tally, "record lengths");
}

// The long records again, served by handles that deliver fewer bytes than
// asked for: the window then never holds a whole record.
TEST(HostileData, LongRecordsThroughShortReads) {
    Tally tally;
    for (const uint32_t most : {1u, 7u, 255u, 256u, 1024u, 2047u, 2048u}) {
        Document doc = FromBuilder("LongRecords", LongRecordDatabase());
        de4test::HandleOptions options;
        options.maxReadCount = most;
        doc.dataOptions = options;
        Check(tally, doc, "data reads of at most " + std::to_string(most));
        doc.definitionOptions = options;
        Check(tally, doc, "both files read " + std::to_string(most) + " bytes at a time");
    }
    Report(tally, "short reads");
}

}  // namespace
}  // namespace de4rel
