// Containers and scalar settings on golden records.

#include "GoldenRecords.h"

#include "definitions/ContainerDefinition.h"
#include "definitions/ScalarSettingsDefinition.h"

#include <gtest/gtest.h>

using namespace hvn;
using namespace hvn::test;

namespace {

// Decodes byte records into fresh definitions and checks the fields they leave behind. Two tests
// read stored golden records and assert the decode status first, so a failed decode ends the test
// before misleading field mismatches pile up. The last one feeds in handwritten bytes to reach a
// failure.
TEST(ContainerDefinition, PairsAddUpAndALaterPairReplaces)
{
    ContainerDefinition container(nullptr, 1);
    ASSERT_EQ(DecodeBytes(container, GoldenRecord("container-full")), ArchiveStatus::Ready);
    EXPECT_EQ(container.capacity, 28);
    EXPECT_EQ(container.pairCount, 1);  // the second list's count
    // Two keys are stored although pairCount is 1: the count follows the latest list, so it can't
    // stand in for the table's size.
    EXPECT_EQ(container.valueTable.Size(), 2u);
    EXPECT_EQ(container.ValueOf(3), 12);
    EXPECT_EQ(container.ValueOf(4), 7);
    EXPECT_EQ(container.ValueOf(5), 0);  // absent

    ContainerDefinition empty(nullptr, 1);
    ASSERT_EQ(DecodeBytes(empty, GoldenRecord("container-no-pairs")), ArchiveStatus::Ready);
    EXPECT_EQ(empty.pairCount, 0);
    EXPECT_EQ(empty.ValueOf(1), 2);  // an empty list leaves the table as it was
}

TEST(ScalarSettingsDefinition, FullRecordAndDefaults)
{
    ScalarSettingsDefinition settings(nullptr, 1);
    ASSERT_EQ(DecodeBytes(settings, GoldenRecord("scalar-full")), ArchiveStatus::Ready);
    EXPECT_EQ(settings.byteValue, 5);
    // 65534 is 0xFFFE, which a signed 16-bit read would turn into -2, so a field decoded with the
    // wrong sign shows up here.
    EXPECT_EQ(settings.unsignedB, 65534);
    EXPECT_EQ(settings.unsignedA, 65534);
    EXPECT_EQ(settings.signedValue, -2);
    EXPECT_FLOAT_EQ(settings.floatA, 1.0f);
    EXPECT_FLOAT_EQ(settings.floatB, -2.5f);
    EXPECT_FLOAT_EQ(settings.floatC, 0.25f);

    ScalarSettingsDefinition defaults(nullptr, 1);
    ASSERT_EQ(DecodeBytes(defaults, GoldenRecord("scalar-defaults")), ArchiveStatus::Ready);
    EXPECT_EQ(defaults.unsignedA, 2048);
    EXPECT_EQ(defaults.unsignedB, 2048);
    EXPECT_FLOAT_EQ(defaults.floatA, 15.0f);
    EXPECT_FLOAT_EQ(defaults.floatB, 3.5f);
    EXPECT_FLOAT_EQ(defaults.floatC, 0.0f);
}

TEST(ScalarSettingsDefinition, ForeignOpcodeRejectsTheRecordAfterEarlierFields)
{
    const uint8_t bytes[] = { 1, 5, 8, 0 };
    ScalarSettingsDefinition settings(nullptr, 1);
    PacketBuffer record = PacketBuffer::View(bytes, sizeof(bytes));
    EXPECT_EQ(settings.DecodeRecord(record), ArchiveStatus::NotFound);
    // The 5 was stored before the 8 was refused and is not rolled back, so a failed decode can
    // leave a partly filled object.
    EXPECT_EQ(settings.byteValue, 5);
}

} // namespace
