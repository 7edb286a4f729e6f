// Sequences on golden records, with a flag-set manager behind them.

#include "FakeRecordSource.h"
#include "GoldenRecords.h"

#include "definitions/SequenceDefinition.h"

#include <gtest/gtest.h>

#include <vector>

using namespace hvn;
using namespace hvn::test;

namespace {

// Decodes sequence records, both golden ones and bytes written in place, and checks the frame
// tables, the per-frame data in the optional extension and the modes settled from them. A sequence
// may name a flag set, which is fetched through the flag set manager handed to the sequence
// manager. Frame indices are checked against the frame lists sent so far, so the order of opcodes
// within a record matters.
template <typename T>
std::vector<int64_t> Values(const Vector<T>& v)
{
    return std::vector<int64_t>(v.begin(), v.end());
}

struct SequenceFixture {
    SequenceFixture()
    {
        // With shift 0 the flag set's record lies under group 77, the type number, as file 3. The
        // sequence manager gets no source, since the tests decode sequences from bytes, and takes
        // a bare pointer to the flag set manager, which must be built first and destroyed last.
        flagSource.Put(77, 3, GoldenRecord("flagset-values"));
        flagSets = std::make_unique<TypedDefinitionManager<FlagSetDefinition>>(DefinitionCacheKind::Lru, &flagSource,
                                                                               &archive, &flagType, 64);
        sequences = std::make_unique<SequenceDefinitionManager>(DefinitionCacheKind::None, nullptr, &archive,
                                                                &sequenceType, 256, flagSets.get());
    }
    FakeRecordSource flagSource;
    ArchiveHandle archive;
    DefinitionTypeDescriptor flagType { 77, 0 };
    DefinitionTypeDescriptor sequenceType { 12, 7 };
    std::unique_ptr<TypedDefinitionManager<FlagSetDefinition>> flagSets;
    std::unique_ptr<SequenceDefinitionManager> sequences;
};

TEST(SequenceDefinition, FramesSplitTablesAndFrameLists)
{
    SequenceFixture f;
    SequenceDefinition sequence(f.sequences.get(), 1);
    ASSERT_EQ(DecodeBytes(sequence, GoldenRecord("sequence-frames")), ArchiveStatus::Ready);
    EXPECT_EQ(Values(sequence.frameDurations), (std::vector<int64_t> { 3, 4 }));
    // The two halves of an id come from separate tables: 1048577 is 16 * 65536 + 1 and 2097154 is
    // 32 * 65536 + 2.
    EXPECT_EQ(Values(sequence.frameIds), (std::vector<int64_t> { 1048577, 2097154 }));
    EXPECT_EQ(sequence.totalDuration, 7);
    EXPECT_EQ(Values(sequence.table12), (std::vector<int64_t> { 0x10005 }));
    ASSERT_TRUE(sequence.extension);
    const auto& lists = sequence.extension->frameLists;
    ASSERT_EQ(lists.Size(), 3u);
    EXPECT_EQ(Values(lists.Data()[0]), (std::vector<int64_t> { 0x010203, 9 }));
    EXPECT_EQ(lists.Data()[1].Size(), 0u);
    EXPECT_EQ(Values(lists.Data()[2]), (std::vector<int64_t> { 7 }));
    // There is one byte per frame list, 0xFF where the record gave none; only the last frame has a
    // value.
    EXPECT_EQ(Values(sequence.extension->frameBytes), (std::vector<int64_t> { 0xFF, 0xFF, 0x44 }));
    EXPECT_EQ(sequence.extension->number22, 6);
    EXPECT_EQ(sequence.mode9, 1);   // given by the stream
    EXPECT_EQ(sequence.mode10, 0);  // automatic, no flag set
}

TEST(SequenceDefinition, FrameValuesAndTheFlagSetSettleTheModes)
{
    SequenceFixture f;
    SequenceDefinition sequence(f.sequences.get(), 2);
    ASSERT_EQ(DecodeBytes(sequence, GoldenRecord("sequence-values")), ArchiveStatus::Ready);
    ASSERT_TRUE(sequence.extension);
    // 256 marks a frame without a value, so only frames 1 and 3 were set.
    EXPECT_EQ(Values(sequence.extension->frameValuesA), (std::vector<int64_t> { 256, 10, 256, 12 }));
    EXPECT_EQ(Values(sequence.extension->frameValuesB), (std::vector<int64_t> { 256, 11, 256, 13 }));
    ASSERT_TRUE(sequence.flagSet);
    EXPECT_EQ(sequence.flagSet->Id(), 3);
    EXPECT_EQ(sequence.mode9, 2);
    EXPECT_EQ(sequence.mode10, 2);

    SequenceDefinition plain(f.sequences.get(), 3);
    ASSERT_EQ(DecodeBytes(plain, GoldenRecord("sequence-defaults")), ArchiveStatus::Ready);
    EXPECT_EQ(plain.totalDuration, 0);
    EXPECT_EQ(plain.frameIds.Size(), 0u);
    EXPECT_EQ(plain.mode9, 0);
    EXPECT_EQ(plain.byte8, 99);
    EXPECT_FALSE(plain.extension);
}

TEST(SequenceDefinition, FrameIndexOutsideTheFrameListsRejectsTheRecord)
{
    // Each record oversteps one bound: index 0 with no lists, index 2 of two lists, index 1 of one
    // list, and nine frames with three bytes left.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } const cases[] = {
        { "bytes without frame lists",   { 19, 0, 1, 0 } },
        { "bytes beyond the lists",      { 13, 0, 2, 0, 0, 19, 2, 1, 0 } },
        { "wide values beyond",          { 13, 0, 1, 0, 120, 0, 1, 0, 1, 0, 2, 0 } },
        { "frame count beyond the bytes", { 1, 0, 9, 0, 1, 0 } },
    };
    for (const Case& c : cases) {
        SequenceDefinition sequence(nullptr, 1);
        EXPECT_EQ(DecodeBytes(sequence, c.bytes), ArchiveStatus::NotFound) << c.what;
    }
}

} // namespace

namespace {

// A record may send its frame lists twice, the second time longer, after a per-frame opcode has
// already sized its table from the first: an index valid for the new lists must land inside the
// table (it once wrote past it), and the values already set keep their frames.
TEST(SequenceDefinition, FrameListsSentAgainLongerGrowThePerFrameTables)
{
    SequenceDefinition bytes(nullptr, 1);
    // One list, frame 0 set to 5, three lists, frame 2 set to 7: frame 1 came in with the growth
    // and holds the filler 0xFF.
    ASSERT_EQ(DecodeBytes(bytes, { 13, 0, 1, 0,  19, 0, 5,  13, 0, 3, 0, 0, 0,  19, 2, 7,  0 }), ArchiveStatus::Ready);
    ASSERT_TRUE(bytes.extension);
    EXPECT_EQ(Values(bytes.extension->frameBytes), (std::vector<int64_t> { 5, 0xFF, 7 }));

    SequenceDefinition values(nullptr, 1);
    // Opcode 20 takes a one-byte frame index and 120 a two-byte one; both fill the same pair of
    // tables with 16-bit values.
    ASSERT_EQ(DecodeBytes(values, { 13, 0, 1, 0,  20, 0, 0, 10, 0, 11,  13, 0, 3, 0, 0, 0,  120, 0, 2, 0, 12, 0, 13,  0 }),
              ArchiveStatus::Ready);
    ASSERT_TRUE(values.extension);
    EXPECT_EQ(Values(values.extension->frameValuesA), (std::vector<int64_t> { 10, 256, 12 }));
    EXPECT_EQ(Values(values.extension->frameValuesB), (std::vector<int64_t> { 11, 256, 13 }));
}

} // namespace
