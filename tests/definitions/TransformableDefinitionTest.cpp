// Transformables on golden records: defaults, the full record, the option indexes and the
// options kept only in the world.

#include "VectorInts.h"
#include "GoldenRecords.h"

#include "definitions/TransformableDefinition.h"

#include <gtest/gtest.h>

#include <vector>

using namespace hvn;
using namespace hvn::test;

namespace {

// Holds what a manager is built from and passes the archive, type and language by address, so they
// have to outlive it. With no arguments it uses language 0 and game 0.
struct TransformableFixture {
    explicit TransformableFixture(uint32_t languageId = 0, int32_t game = 0) : language(languageId)
    {
        manager = std::make_unique<TransformableDefinitionManager>(DefinitionCacheKind::None, nullptr, &archive,
                                                                   &type, 128, &language, game);
    }
    uint32_t language;
    ArchiveHandle archive;
    DefinitionTypeDescriptor type { 9, 7 };
    // Declared last, so it is destroyed first, while the archive, type and language it was given
    // by address still exist.
    std::unique_ptr<TransformableDefinitionManager> manager;
};

TEST(TransformableDefinition, DefaultsAndTheGameSettleTheTriState)
{
    // The same bytes are decoded with a fresh manager for each game, so a difference between the
    // two passes can come only from the game number.
    for (int32_t game : { 0, 1 }) {
        TransformableFixture f(0, game);
        TransformableDefinition t(f.manager.get(), 1);
        ASSERT_EQ(DecodeBytes(t, GoldenRecord("transformable-defaults")), ArchiveStatus::Ready);
        EXPECT_FLOAT_EQ(t.scaleX, 1.0f);
        EXPECT_FLOAT_EQ(t.scaleY, 1.0f);
        EXPECT_EQ(t.adjustA, 64);
        EXPECT_EQ(t.size, 1);
        EXPECT_EQ(t.number103, 32);
        EXPECT_FLOAT_EQ(t.value125, 3.1415927f);
        EXPECT_EQ(t.byte184, 9);
        EXPECT_EQ(t.byte140, 255);
        EXPECT_EQ(t.values164, (std::array<int32_t, 2> { 256, 256 }));
        EXPECT_STREQ(t.options[5].CStr(), "Examine");
        EXPECT_EQ(t.examineOption, 5);
        EXPECT_EQ(t.attackOption, TransformableDefinition::kNoOption);
        EXPECT_EQ(t.firstOtherOption, TransformableDefinition::kNoOption);
        // Game 0 gives 1 and game 1 gives 0 from the same record.
        EXPECT_EQ(t.triState, game == 0 ? 1 : 0);
        EXPECT_EQ(t.setting128, 1);
    }
    // Language 1 changes the built-in text of option 5, where language 0 gave "Examine".
    TransformableFixture german(1);
    TransformableDefinition t(german.manager.get(), 1);
    EXPECT_STREQ(t.options[5].CStr(), "Untersuchen");
}

TEST(TransformableDefinition, FullRecordDecodesEveryField)
{
    TransformableFixture f;
    TransformableDefinition t(f.manager.get(), 1);
    ASSERT_EQ(DecodeBytes(t, GoldenRecord("transformable-full")), ArchiveStatus::Ready);
    EXPECT_EQ(Ints(t.modelList1), (std::vector<int32_t> { 100, 200 }));
    EXPECT_STREQ(t.name.CStr(), "Door");
    EXPECT_EQ(t.size, 2);
    // Option 0 "Open", 1 and 2 "Attack": attack 1, first other 0; option 2 changes nothing.
    EXPECT_EQ(t.attackOption, 1);
    EXPECT_EQ(t.firstOtherOption, 0);
    EXPECT_EQ(t.examineOption, 5);
    EXPECT_FLOAT_EQ(t.scaleX, 0.5f);
    EXPECT_FLOAT_EQ(t.scaleZ, 0.5f);
    EXPECT_FLOAT_EQ(t.scaleY, 2.0f);
    EXPECT_EQ(t.adjustA, 60);
    EXPECT_EQ(t.adjustB, 15);
    // The list keeps its gaps: slot 1 holds -1 instead of closing up, so a slot number still
    // identifies the same marker here and in markerIndices.
    EXPECT_EQ(Ints(t.markerIds), (std::vector<int32_t> { 300, -1, 301 }));
    EXPECT_EQ(Ints(t.markerIndices), (std::vector<int32_t> { -1, -1, 2 }));
    EXPECT_EQ(t.variableBitId, 2);
    EXPECT_EQ(t.variableId, -1);
    EXPECT_EQ(Ints(t.variantTable), (std::vector<int32_t> { 44, -1 }));
    // Stops the test on a wrong count, because the next lines read element 1 directly.
    ASSERT_EQ(t.modelOffsets.Size(), 2u);
    EXPECT_FLOAT_EQ(t.modelOffsets.Data()[1].x, -1.0f);
    EXPECT_FLOAT_EQ(t.modelOffsets.Data()[1].z, 3.0f);
    EXPECT_EQ(t.setting128, 1);  // 9 is not one of its four values
    EXPECT_FALSE(t.has134Values);
    EXPECT_EQ(t.byte134, 4);
    // A six-slot list in which just slot 1 is set; the other slots read -1.
    EXPECT_EQ(Ints(t.listA), (std::vector<int32_t> { -1, 77, -1, -1, -1, -1 }));
    EXPECT_EQ(t.number137, 77);
    EXPECT_STREQ(t.options[0].CStr(), "Open");
    EXPECT_EQ(t.triState, 0);
    // The bounds are optional, so their presence is asserted before they are dereferenced.
    ASSERT_TRUE(t.bounds);
    EXPECT_EQ(*t.bounds, (std::array<float, 8> { 1, -5, 3, 0, 4, -2, -6, -1 }));
    EXPECT_EQ(t.number180, 5100);
    EXPECT_EQ(t.byte184, 1);
}

TEST(TransformableDefinition, VariantTablesAndMarkers)
{
    // Decoding works with a null manager too, so these records need no fixture.
    TransformableDefinition shortForm(nullptr, 1);
    ASSERT_EQ(DecodeBytes(shortForm, GoldenRecord("transformable-variant-short")), ArchiveStatus::Ready);
    EXPECT_EQ(shortForm.variableBitId, 5);
    EXPECT_EQ(shortForm.variableId, 6);
    EXPECT_EQ(Ints(shortForm.variantTable), (std::vector<int32_t> { 10, 11, -1 }));

    TransformableDefinition high(nullptr, 2);
    ASSERT_EQ(DecodeBytes(high, GoldenRecord("transformable-marker-high")), ArchiveStatus::Ready);
    // The marker sits in slot 7, so the list is eight long and the seven slots below it are filled
    // with -1.
    EXPECT_EQ(Ints(high.markerIds), (std::vector<int32_t> { -1, -1, -1, -1, -1, -1, -1, 9 }));
    EXPECT_EQ(high.markerIndices.Data()[7], -1);
}

TEST(TransformableDefinition, WorldOptionsAreKeptOnlyInTheWorld)
{
    // Byte 150 introduces the zero-terminated text for option 0, and the last 0 ends the record.
    const std::vector<uint8_t> bytes = { 150, 'T', 'a', 'l', 'k', 0, 0 };
    for (bool world : { false, true }) {
        TransformableFixture f;
        f.manager->SetWorldFlag(world);
        TransformableDefinition t(f.manager.get(), 1);
        // The record is Ready in both passes: outside the world the option is dropped without an
        // error and its text stays empty.
        ASSERT_EQ(DecodeBytes(t, bytes), ArchiveStatus::Ready);
        EXPECT_STREQ(t.options[0].CStr(), world ? "Talk" : "");
    }
}

TEST(TransformableDefinition, OffsetIndexOutsideModelListRejectsTheRecord)
{
    // The model list has one entry (1, 1, 0, 5), so its only valid index is 0. The offset that
    // follows (121) names index 1, one past the end.
    const std::vector<uint8_t> bytes = { 1, 1, 0, 5, 121, 1, 1, 0, 0, 0, 0 };
    TransformableDefinition t(nullptr, 1);
    EXPECT_EQ(DecodeBytes(t, bytes), ArchiveStatus::NotFound);
}

} // namespace
