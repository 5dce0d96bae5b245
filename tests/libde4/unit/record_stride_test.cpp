// The record length as the filter's positions show it, and the kind of a
// scan's end that it decides.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "reading/document_reader.h"
#include "reading/record_stride.h"

namespace libde4 {
namespace {

TEST(RecordStride, IsTheDivisorOfThePositionsAboveZero) {
    struct Case {
        std::vector<int64_t> positions;
        int64_t stride;
    };
    const Case cases[] = {
        {{}, 0},
        {{0}, 0},
        {{0, 112}, 112},
        {{112, 336, 560}, 112},        // deleted records between: still the length
        {{224, 336}, 112},
        {{336, 0, 224}, 112},          // in any order
        {{2147483520, 112}, 112},
    };
    for (const Case& c : cases) {
        RecordStride stride;
        for (const int64_t p : c.positions) {
            stride.Note(p);
        }
        EXPECT_EQ(stride.stride(), c.stride) << c.positions.size() << " positions";
    }
}

TEST(RecordSteps, AreTheSmallestStepIncludingTheOneToTheStop) {
    struct Case {
        const char* what;
        std::vector<int64_t> positions;
        int64_t stop;
        int64_t smallest;
    };
    const Case cases[] = {
        {"no record", {}, 500, -1},
        {"one record: the step to the stop", {0}, 112, 112},
        {"neighbours", {0, 112, 336}, 448, 112},
        {"a gap, then the stop one record on", {0, 336}, 448, 112},
        {"a stop not after the last record counts nothing", {0, 224}, 224, 224},
        {"positions going back show no step", {336, 0}, 0, -1},
    };
    for (const Case& c : cases) {
        RecordSteps steps;
        for (const int64_t p : c.positions) {
            steps.Add(p);
        }
        EXPECT_EQ(steps.SmallestTo(c.stop), c.smallest) << c.what;
    }
}

TEST(ScanEndBeforeData, TellsTruncationThePositionLimitAndAnEndMark) {
    constexpr int64_t kLast = kLastFilterPosition;
    struct Case {
        const char* what;
        int64_t stop;
        int64_t dataSize;
        bool endLoadShort;
        int64_t stride;
        ScanEndKind kind;
        int64_t recordStride;
    };
    const Case cases[] = {
        {"bytes after the records", 1000, 2000, false, 100, ScanEndKind::kEndMarker, 100},
        {"a load ran into the end, less than a record left", 1000, 1050, true, 100,
         ScanEndKind::kTruncated, 0},
        {"less than a record left, but no load ran short", 1000, 1050, false, 100,
         ScanEndKind::kEndMarker, 100},
        {"a short load, but a record's bytes are left", 1000, 1200, true, 100,
         ScanEndKind::kEndMarker, 100},
        {"a short load and no length known", 1000, 1050, true, -1, ScanEndKind::kEndMarker, 0},
        {"the next record would end past the last position", kLast - 50, kLast + 5000, false, 100,
         ScanEndKind::kPositionLimit, 100},
        {"no length known: the longest record decides", kLast - 30000, kLast + 5000, false, -1,
         ScanEndKind::kPositionLimit, 0},
        {"no length known, far enough from the limit", kLast - 40000, kLast + 5000, false, -1,
         ScanEndKind::kEndMarker, 0},
    };
    for (const Case& c : cases) {
        ScanEnd end;
        end.stopPosition = static_cast<int32_t>(c.stop);
        end.dataSize = c.dataSize;
        end.endLoadShort = c.endLoadShort;
        EndBeforeData(end, c.stride);
        EXPECT_EQ(end.kind, c.kind) << c.what;
        EXPECT_EQ(end.recordStride, c.recordStride) << c.what;
        EXPECT_TRUE(EndedBeforeData(end.kind)) << c.what;
    }
}

// Records of 100 bytes: two neighbours in the first range, one after
// deleted records in the second, then the end at byte 1000 with 150 bytes
// after it. Only the whole trail knows the records are 100 bytes long, so
// that the 150 bytes hold one; the second range alone would take them for
// a record cut off.
TEST(PositionTrail, JudgesTheEndByTheStepsOfEveryRangeJoined) {
    PositionTrail trail;
    EXPECT_EQ(trail.lastAfter(), -1);
    for (const int64_t tag : {0, 100}) {  // the first range
        trail.Add(tag, tag + 100);
    }
    RecordSteps secondRangeAlone;
    trail.Add(500, 600);
    secondRangeAlone.Add(500);
    EXPECT_EQ(trail.lastAfter(), 600);

    ScanEnd end;
    end.stopPosition = 1000;
    end.dataSize = 1150;
    end.endLoadShort = true;
    ScanEnd byRange = end;
    EndBeforeData(end, trail.steps().SmallestTo(end.stopPosition));
    EndBeforeData(byRange, secondRangeAlone.SmallestTo(end.stopPosition));
    EXPECT_EQ(end.kind, ScanEndKind::kEndMarker);
    EXPECT_EQ(end.recordStride, 100);
    EXPECT_EQ(byRange.kind, ScanEndKind::kTruncated);
}

}  // namespace
}  // namespace libde4
