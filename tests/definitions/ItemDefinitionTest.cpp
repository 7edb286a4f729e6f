// Items on golden records: defaults, every field of one full record, and the finish step that
// builds items from their templates and strips world-only items.

#include "VectorInts.h"
#include "FakeRecordSource.h"
#include "support/CountingReportHook.h"
#include "GoldenRecords.h"

#include "core/ReportHook.h"
#include "definitions/ItemDefinitionManager.h"
#include "definitions/ParamDefinition.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace hvn;
using namespace hvn::test;

namespace {

using QuietHook = kiln_test::CountingReportHook;

// Item ids 0 to 10 of the template cases in group 0 of a shift-8 archive, and parameter
// definitions 20 (world-only) and 21 (not) in the shared archive.
struct ItemFixture {
    explicit ItemFixture(uint32_t languageId = 0) : language(languageId)
    {
        const char* names[] = { "item-0-template", "item-1-base", "item-2-noted", "item-3-combined",
                                "item-4-discarded", "item-5-divisor-ffff", "item-6-combined-neg", "item-7-cycle",
                                "item-8-worldonly", "item-9-divisor-zero", "item-10-combined-zero",
                                "item-11-no-base" };
        // The position in the list is the item id, and the tests below fetch by that number, so
        // the order matters. With shift 8 these small ids all lie in group 0.
        for (uint32_t id = 0; id < std::size(names); ++id)
            itemSource.Put(0, id, GoldenRecord(names[id]));
        // With shift 0 the type number 11 is itself the group and the definition id is the file. A
        // bare end marker leaves definition 20 world-only, while opcode 4 in 21 clears that.
        paramSource.Put(11, 20, { 0 });
        paramSource.Put(11, 21, { 4, 0 });
        // The parameter manager comes first because the item manager is given a pointer to it.
        // Both also receive addresses of the fixture's own members, so a fixture must not be moved
        // once it is built.
        params = std::make_unique<TypedDefinitionManager<ParamDefinition>>(DefinitionCacheKind::Lru, &paramSource,
                                                                           &archive, &paramType, 640);
        items = std::make_unique<ItemDefinitionManager>(DefinitionCacheKind::Lru, &itemSource, &archive, &itemType,
                                                        368, &language, params.get());
    }
    const ItemDefinition* Get(int32_t id, ArchiveStatus* status = nullptr)
    {
        // The manager returns a pointer to a shared ref that may be empty, as for the cycle below.
        // The raw pointer taken out of it does not keep the item alive.
        return items->Get(id, status)->Get();
    }

    // Members are destroyed in reverse order: the item manager goes before the parameter manager,
    // and both before the sources, archive and types whose addresses they were given.
    uint32_t language;
    FakeRecordSource itemSource;
    FakeRecordSource paramSource;
    ArchiveHandle archive;
    DefinitionTypeDescriptor itemType { 10, 8 };
    DefinitionTypeDescriptor paramType { 11, 0 };
    std::unique_ptr<TypedDefinitionManager<ParamDefinition>> params;
    std::unique_ptr<ItemDefinitionManager> items;
    QuietHook hook;
};

TEST(ItemDefinition, DefaultsCarryTheManagersOptionTexts)
{
    // Language 4 has empty option texts, which the item must take as they are and not replace with
    // those of language 0.
    struct Case {
        uint32_t language;
        const char* take;
        const char* examine;
        const char* drop;
    } const cases[] = {
        { 0, "Take", "Examine", "Drop" },
        { 1, "Nehmen", "Untersuchen", "Fallen lassen" },
        { 2, "Prendre", "Examiner", "Poser" },
        { 3, "Pegar", "Examinar", "Largar" },
        { 4, "", "", "" },
        { 6, "Agarrar", "Examinar", "Dejar" },
    };
    for (const Case& c : cases) {
        ItemFixture f(c.language);
        ItemDefinition item(f.items.get(), 3);
        ASSERT_EQ(DecodeBytes(item, GoldenRecord("item-defaults")), ArchiveStatus::Ready);
        EXPECT_STREQ(item.groundOptions[2].CStr(), c.take) << c.language;
        EXPECT_STREQ(item.groundOptions[5].CStr(), c.examine) << c.language;
        EXPECT_STREQ(item.inventoryOptions[4].CStr(), c.drop) << c.language;
        EXPECT_STREQ(item.groundOptions[0].CStr(), "");
        EXPECT_EQ(item.modelId, -1);
        EXPECT_EQ(item.spriteZoom, 2000);
        EXPECT_EQ(item.value, 1);
        EXPECT_EQ(item.numberH, 100);
        EXPECT_EQ(item.numberL, 0xFFFF);
        EXPECT_EQ(item.byteP, 255);
        EXPECT_TRUE(item.flagD);
        EXPECT_TRUE(item.flagM);
        EXPECT_EQ(item.firstModelSet[0], -1);
        EXPECT_TRUE(item.flagS);  // the loop ran; PostDecode keeps it with byte I 0
    }
    // A record built without an item manager keeps the texts empty.
    ItemDefinition bare(nullptr, 1);
    // This item is never decoded, so flag S still has its starting value false; in the cases above
    // it was the decode that turned it on.
    EXPECT_STREQ(bare.groundOptions[2].CStr(), "");
    EXPECT_FALSE(bare.flagS);
}

TEST(ItemDefinition, FullRecordDecodesEveryField)
{
    ItemFixture f;
    ItemDefinition item(f.items.get(), 1);
    ASSERT_EQ(DecodeBytes(item, GoldenRecord("item-full")), ArchiveStatus::Ready);
    EXPECT_EQ(item.modelId, 40000);
    EXPECT_STREQ(item.name.CStr(), "Bronze sword");
    EXPECT_STREQ(item.secondText.CStr(), "second");
    EXPECT_STREQ(item.thirdText.CStr(), "third");
    EXPECT_EQ(item.spriteZoom, 1500);
    EXPECT_EQ(item.spriteRotationX, 11);
    EXPECT_EQ(item.spriteRotationY, 12);
    EXPECT_EQ(item.spriteRotationZ, 13);
    EXPECT_EQ(item.spriteOffsetX, -1);
    // The sprite offsets are signed 16-bit values: -32768 is the lowest they can hold, and read as
    // unsigned it would be 32768.
    EXPECT_EQ(item.spriteOffsetY, -32768);
    // Both opcodes set the same field, so the later one in the record wins.
    EXPECT_EQ(item.stackMode, 2);  // 11 then 165
    EXPECT_EQ(item.value, 50);
    EXPECT_EQ(item.byteP, 3);
    EXPECT_EQ(item.byteQ, 4);
    EXPECT_EQ(item.byteR, 5);
    EXPECT_TRUE(item.worldOnly);
    EXPECT_EQ(item.firstModelSet[0], 900);
    EXPECT_EQ(item.secondModelSet[1], -1);
    EXPECT_STREQ(item.groundOptions[0].CStr(), "Wield");
    EXPECT_STREQ(item.inventoryOptions[4].CStr(), "Sell");
    EXPECT_EQ(Ints(item.recolourSources), (std::vector<int32_t> { 10, 30 }));
    EXPECT_EQ(Ints(item.recolourReplacements), (std::vector<int32_t> { 20, 40 }));
    EXPECT_EQ(Ints(item.retextureSources), (std::vector<int32_t> { 7 }));
    EXPECT_EQ(Ints(item.bytesN), (std::vector<int32_t> { 1, 2, 3 }));
    EXPECT_TRUE(item.hasNumberK);
    EXPECT_EQ(item.numberK, 77);
    // In an index map the used slots are numbered 0, 1, 2 in order and an unused slot holds 0xFF.
    // Map A skips slot 2, and map B has its number 0 only at slot 15.
    EXPECT_EQ(Ints(item.indexMapA), (std::vector<int32_t> { 0, 1, 0xFF, 2 }));
    EXPECT_EQ(item.indexMapB.Size(), 16u);
    EXPECT_EQ(item.indexMapB.Data()[15], 0);
    EXPECT_EQ(item.indexMapB.Data()[0], 0xFF);
    EXPECT_TRUE(item.flagG);
    EXPECT_EQ(item.numberH, 5);
    EXPECT_EQ(item.numberL, 9);
    // Opcode 100 + i fills slot i of both arrays and the unused slots stay 0, so ids and amounts
    // pair up by index: slot 0 is item 10 from 5, slot 5 is item 11 from 6.
    EXPECT_EQ(Ints(item.stackVariantIds), (std::vector<int32_t> { 10, 0, 0, 0, 0, 11, 0, 0, 0, 0 }));
    EXPECT_EQ(Ints(item.stackVariantAmounts), (std::vector<int32_t> { 5, 0, 0, 0, 0, 6, 0, 0, 0, 0 }));
    EXPECT_TRUE(item.scaleSet);
    EXPECT_FLOAT_EQ(item.scale[0], 1.0f);
    EXPECT_FLOAT_EQ(item.scale[1], 2.0f);
    EXPECT_FLOAT_EQ(item.scale[2], 1.0f);
    EXPECT_EQ(item.adjustA, -2);
    EXPECT_EQ(item.adjustB, -15);
    EXPECT_EQ(item.byteF, 6);
    EXPECT_FLOAT_EQ(item.firstSetOffset[1], -8.0f);
    EXPECT_FLOAT_EQ(item.firstSetOffset[2], 12.0f);
    EXPECT_EQ(Ints(item.listC), (std::vector<int32_t> { 300, 301 }));
    EXPECT_EQ(item.byteO, 8);
    // Lists A and B have set lengths of six and five; entries the record does not give are -1.
    EXPECT_EQ(Ints(item.listA), (std::vector<int32_t> { 7, -1, -1, -1, -1, -1 }));
    EXPECT_EQ(Ints(item.listB), (std::vector<int32_t> { 8, -1, -1, -1, -1 }));
    // Flags D and M start true, as the defaults test shows, so only a record that turns them off
    // proves that their opcodes are read.
    EXPECT_FALSE(item.flagD);
    EXPECT_TRUE(item.flagE);
    EXPECT_EQ(item.divisor, 10);
    EXPECT_STREQ(item.ownName.CStr(), "Own");
    EXPECT_TRUE(item.flagJ);
    EXPECT_FALSE(item.flagM);
    ASSERT_TRUE(item.Parameters());
    ASSERT_EQ(item.Parameters()->Size(), 2u);
    EXPECT_EQ(item.Parameters()->At(0).number, 5);
    EXPECT_STREQ(item.Parameters()->At(1).text.CStr(), "two");
}

TEST(ItemDefinition, FlagSEndsFalseAfterOpcode15OrANonZeroByteI)
{
    for (const char* name : { "item-flag15", "item-byte96" }) {
        ItemDefinition item(nullptr, 1);
        ASSERT_EQ(DecodeBytes(item, GoldenRecord(name)), ArchiveStatus::Ready) << name;
        EXPECT_FALSE(item.flagS) << name;
    }
}

TEST(ItemDefinition, TemplatePairsBuildItemsFromTemplateAndBase)
{
    ItemFixture f;
    ArchiveStatus status = ArchiveStatus::NotFound;
    const ItemDefinition* noted = f.Get(2, &status);
    ASSERT_EQ(status, ArchiveStatus::Ready);
    ASSERT_NE(noted, nullptr);
    // Mode 0: the template's model and looks, the base's name and value, stack mode 1; the base's
    // flag J clears flag S.
    EXPECT_EQ(noted->modelId, 77);
    EXPECT_EQ(noted->spriteZoom, 900);
    EXPECT_EQ(Ints(noted->recolourSources), (std::vector<int32_t> { 1 }));
    EXPECT_STREQ(noted->name.CStr(), "Base");
    EXPECT_EQ(noted->value, 1000);
    EXPECT_EQ(noted->stackMode, 1);
    EXPECT_FALSE(noted->flagS);

    // Mode 3: own name, value / divisor, the template's lists, "Combine" and "Drop".
    const ItemDefinition* combined = f.Get(3, &status);
    ASSERT_EQ(status, ArchiveStatus::Ready);
    EXPECT_STREQ(combined->name.CStr(), "Set");
    EXPECT_EQ(combined->value, 100);
    EXPECT_EQ(combined->numberL, 44);
    EXPECT_EQ(Ints(combined->listA), (std::vector<int32_t> { 3, -1, -1, -1, -1, -1 }));
    EXPECT_STREQ(combined->inventoryOptions[0].CStr(), "Combine");
    EXPECT_STREQ(combined->inventoryOptions[4].CStr(), "Drop");
    EXPECT_STREQ(combined->inventoryOptions[1].CStr(), "");

    // Mode 1: value 0, the base's options and model sets, "Discard", the base's parameters shared.
    const ItemDefinition* discarded = f.Get(4, &status);
    ASSERT_EQ(status, ArchiveStatus::Ready);
    // Fetched to compare the parameters by address at the end: the discarded item must share the
    // base's parameter object, not hold an equal copy.
    const ItemDefinition* base = f.Get(1);
    EXPECT_EQ(discarded->value, 0);
    EXPECT_FALSE(discarded->flagS);
    EXPECT_EQ(discarded->byteP, 21);
    EXPECT_EQ(discarded->firstModelSet[0], 600);
    EXPECT_STREQ(discarded->groundOptions[0].CStr(), "Pick");
    EXPECT_STREQ(discarded->inventoryOptions[4].CStr(), "Discard");
    EXPECT_FALSE(discarded->flagM);
    EXPECT_EQ(discarded->Parameters().Get(), base->Parameters().Get());
}

TEST(ItemDefinition, CombinedValueDividesByTheBasesDivisor)
{
    // Read as unsigned, 0xFFFF would give 1000 / 65535 = 0 for item 6, and the division by 0 for
    // item 10 is undefined in C++, so both divisors need handling of their own.
    struct Case {
        int32_t id;
        int32_t value;
    } const cases[] = {
        { 3, 100 },    // 1000 / 10
        { 6, -1000 },  // divisor 0xFFFF counts as -1
        { 10, 1000 },  // divisor 0: no division
    };
    for (const Case& c : cases) {
        ItemFixture f;
        ArchiveStatus status = ArchiveStatus::NotFound;
        const ItemDefinition* item = f.Get(c.id, &status);
        ASSERT_EQ(status, ArchiveStatus::Ready) << c.id;
        EXPECT_EQ(item->value, c.value) << c.id;
    }
}

TEST(ItemDefinition, TemplateWithoutBaseTakesABaseOfClassDefaults)
{
    ItemFixture f;
    ArchiveStatus status = ArchiveStatus::NotFound;
    const ItemDefinition* item = f.Get(11, &status);
    ASSERT_EQ(status, ArchiveStatus::Ready);
    ASSERT_NE(item, nullptr);
    // The model still comes from the template; value 1 and the empty name are what an item holds
    // when no record has set them.
    EXPECT_EQ(item->modelId, 77);
    EXPECT_EQ(item->value, 1);
    EXPECT_STREQ(item->name.CStr(), "");
}

TEST(ItemDefinition, DiscardTextFollowsTheLanguage)
{
    ItemFixture f(1);
    const ItemDefinition* discarded = f.Get(4);
    ASSERT_NE(discarded, nullptr);
    // Slot 4 is the one that defaults to "Fallen lassen" in language 1, so the discard text has to
    // replace that default when the item is built.
    EXPECT_STREQ(discarded->inventoryOptions[4].CStr(), "Ablegen");
}

TEST(ItemDefinition, TemplateCycleIsRejectedInsteadOfRecursingForever)
{
    ItemFixture f;
    // Starts as Ready so that the NotFound below must have been written by the call.
    ArchiveStatus status = ArchiveStatus::Ready;
    EXPECT_EQ(f.Get(7, &status), nullptr);
    EXPECT_EQ(status, ArchiveStatus::NotFound);
    // The whole cycle gives a single report, not one for each item it passes through.
    EXPECT_EQ(f.hook.reports, 1);
    // The cycle leaves nothing behind: other items still build.
    EXPECT_NE(f.Get(2, &status), nullptr);
    EXPECT_EQ(status, ArchiveStatus::Ready);
}

TEST(ItemDefinition, MissingTemplateWaitsWhileItIsOnItsWay)
{
    ItemFixture f;
    // Item 2's template is item 0. Its file answers Pending twice, once per Get, so the third Get
    // succeeds. A Pending result must therefore not be remembered as a failure, and one Get must
    // ask for the file only once.
    f.itemSource.files[{ 0, 0 }].pendingLeft = 2;
    ArchiveStatus status = ArchiveStatus::Ready;
    EXPECT_EQ(f.Get(2, &status), nullptr);
    EXPECT_EQ(status, ArchiveStatus::Pending);
    EXPECT_EQ(f.Get(2, &status), nullptr);
    EXPECT_EQ(status, ArchiveStatus::Pending);
    EXPECT_NE(f.Get(2, &status), nullptr);
    EXPECT_EQ(status, ArchiveStatus::Ready);
}

TEST(ItemDefinition, WorldFlagOffStripsWorldOnlyItems)
{
    for (bool world : { false, true }) {
        ItemFixture f;
        // Set before the first Get, because the stripping is part of building the item.
        f.items->SetWorldFlag(world);
        const ItemDefinition* item = f.Get(8);
        ASSERT_NE(item, nullptr);
        if (world) {
            EXPECT_STREQ(item->groundOptions[0].CStr(), "Wield");
            EXPECT_TRUE(item->flagG);
            EXPECT_EQ(item->byteF, 4);
            EXPECT_EQ(item->listC.Size(), 1u);
            EXPECT_EQ(item->Parameters()->Size(), 2u);
            continue;
        }
        EXPECT_STREQ(item->groundOptions[0].CStr(), "");
        // The options go back to their defaults: the record's "Wield" is gone from slot 0, while
        // slot 2 has the default "Take".
        EXPECT_STREQ(item->groundOptions[2].CStr(), "Take");
        EXPECT_FALSE(item->flagG);
        EXPECT_FALSE(item->flagS);
        EXPECT_EQ(item->byteF, 0);
        EXPECT_EQ(item->listC.Size(), 0u);
        // Parameter 20's definition is world-only (the default), 21's is not.
        ASSERT_TRUE(item->Parameters());
        // Two parameters have become one: a parameter stays only if the definition found under its
        // key is not world-only.
        ASSERT_EQ(item->Parameters()->Size(), 1u);
        EXPECT_EQ(item->Parameters()->At(0).key, 21);
    }
}

} // namespace

namespace {

// An item record of stack variants only: opcode 100 + i, then the variant id and its threshold.
std::vector<uint8_t> StackVariantRecord(std::initializer_list<std::pair<uint16_t, uint16_t>> variants)
{
    std::vector<uint8_t> bytes;
    // The opcode goes up with each variant, so the place in the list decides the slot: {21, 5} in
    // first place becomes 100, 0, 21, 0, 5, high byte first. An item has ten slots, so a list can
    // hold up to ten variants.
    uint8_t opcode = 100;
    for (const auto& [id, threshold] : variants) {
        bytes.insert(bytes.end(), {opcode++, uint8_t(id >> 8), uint8_t(id), uint8_t(threshold >> 8), uint8_t(threshold)});
    }
    bytes.push_back(0);
    return bytes;
}

} // namespace

TEST(ItemDefinition, StackVariantIsTheLastThresholdTheAmountReaches)
{
    ItemFixture f;
    // Item 20: variants 21 from 5, 22 from 10, 23 with a zero threshold (never chosen). Item 30
    // names a variant the index does not list, item 40 one still loading.
    f.itemSource.Put(0, 20, StackVariantRecord({{21, 5}, {22, 10}, {23, 0}}));
    f.itemSource.Put(0, 21, {0});
    f.itemSource.Put(0, 22, {0});
    f.itemSource.Put(0, 23, {0});
    // Item 500 is never put into the source, yet this only matters once the amount reaches 2; with
    // amount 1 the item itself is the answer.
    f.itemSource.Put(0, 30, StackVariantRecord({{500, 2}}));
    f.itemSource.Put(0, 40, StackVariantRecord({{41, 2}}));
    f.itemSource.Put(0, 41, {0}, 1);
    // Item 50: variants from 2, 5 and 20, as an item shown by count in an interface.
    f.itemSource.Put(0, 50, StackVariantRecord({{51, 2}, {52, 5}, {53, 20}}));
    for (uint32_t id : {51u, 52u, 53u})
        f.itemSource.Put(0, id, {0});
    // The manager counts its ids from the index when it is made.
    f.items = std::make_unique<ItemDefinitionManager>(DefinitionCacheKind::Lru, &f.itemSource, &f.archive, &f.itemType,
                                                      368, &f.language, f.params.get());
    struct Case {
        int32_t item;
        int32_t amount;
        int32_t id;
        ArchiveStatus status;
    };
    // The cases share one manager and must run in order: the first one for item 40 uses up the
    // Pending answer that the second relies on being gone. For item 20, amount 9 reaches 5 but not
    // 10 and gives 21; 1000 reaches both and gives 22, the later one. Variant 23 is passed over
    // although a positive amount is above its threshold of 0.
    const Case cases[] = {
        {20, -5,   20, ArchiveStatus::Ready},
        {20, 1,    20, ArchiveStatus::Ready},
        {20, 4,    20, ArchiveStatus::Ready},
        {20, 5,    21, ArchiveStatus::Ready},
        {20, 9,    21, ArchiveStatus::Ready},
        {20, 10,   22, ArchiveStatus::Ready},
        {20, 1000, 22, ArchiveStatus::Ready},
        {21, 1000, 21, ArchiveStatus::Ready},    // no variants
        {30, 1,    30, ArchiveStatus::Ready},
        {30, 2,    -1, ArchiveStatus::NotFound},
        {40, 2,    -1, ArchiveStatus::Pending},
        {40, 2,    41, ArchiveStatus::Ready},    // the same request once it has loaded
        {50, 7,    52, ArchiveStatus::Ready},
        {50, 20,   53, ArchiveStatus::Ready},
        {50, 1,    50, ArchiveStatus::Ready},
    };
    for (const Case& c : cases) {
        ArchiveStatus found = ArchiveStatus::NotFound;
        // Copies the shared ref, which keeps the item alive while its variant is fetched through
        // the same manager.
        const SharedRef<ItemDefinition> item = *f.items->Get(c.item, &found);
        ASSERT_EQ(found, ArchiveStatus::Ready) << c.item;
        // Preset to NotFound, so the Ready cases need the call to write the status even when it
        // returns the item itself.
        ArchiveStatus status = ArchiveStatus::NotFound;
        const SharedRef<ItemDefinition> variant = ItemDefinition::GetStackVariant(item, c.amount, &status);
        EXPECT_EQ(status, c.status) << c.item << " x" << c.amount;
        // An empty ref counts as the -1 of the table: when a chosen variant is not listed or still
        // loading, the plain item is not handed out in its place.
        EXPECT_EQ(variant ? variant->Id() : -1, c.id) << c.item << " x" << c.amount;
        if (c.id == c.item) {
            EXPECT_EQ(variant.Get(), item.Get()) << "the item itself, not a copy";
        }
    }
}
