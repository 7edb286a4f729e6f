// Scenery on golden records: the opcodes, PostDecode's derived fields, the options kept only in
// the world, the weights and the transform.

#include "VectorInts.h"
#include "FakeRecordSource.h"
#include "GoldenRecords.h"

#include "archive/ArchiveHandle.h"
#include "definitions/DefinitionFactory.h"
#include "definitions/SceneryDefinition.h"
#include "definitions/VariableReader.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

using namespace hvn;
using namespace hvn::test;

namespace {

// Decodes golden scenery records through a manager whose language and option setting the fixture
// chooses, then compares the decoded fields with fixed values. The fixture's Decode gives a
// definition tied to that fixture's manager. The transform test uses the manager again: the
// definition picks an id from its table, by a variable's value or without one, and the manager
// answers from twelve small records in memory. A variable with no value set reads as 0.
struct SceneryVariables final : VariableReader {
    std::map<int32_t, int32_t> values;
    int32_t VariableValue(int32_t id) override { return values.contains(id) ? values[id] : 0; }
    int32_t VariableBitValue(int32_t) override { return 0; }
};

// A scenery manager (type 6, group shift 8) over an in-memory source; id i has value 196 = i.
struct SceneryFixture {
    explicit SceneryFixture(bool keepOptions = false, uint32_t languageId = 0) : language(languageId)
    {
        // Opcode 196 with the id as its value, then the closing 0. With a group shift of 8, ids 0
        // to 11 all fall in group 0.
        for (uint32_t id = 0; id < 12; ++id)
            source.Put(0, id, { 196, uint8_t(id), 0 });
        manager = std::make_unique<SceneryDefinitionManager>(DefinitionCacheKind::Lru, &source, &archive, &descriptor,
                                                             0, &language);
        manager->SetKeepOptions(keepOptions);
    }
    // The definition is built directly with id 100, outside the twelve source ids, and is tied to
    // the fixture's manager, so it must not be used after the fixture is gone. The check is EXPECT
    // because gtest's ASSERT macros cannot stand in a function that returns a value.
    std::unique_ptr<SceneryDefinition> Decode(const char* name)
    {
        auto scenery = std::make_unique<SceneryDefinition>(manager.get(), 100);
        EXPECT_EQ(DecodeBytes(*scenery, GoldenRecord(name)), ArchiveStatus::Ready) << name;
        return scenery;
    }
    // The manager is given the addresses of the language, source, archive and descriptor, so those
    // members are declared ahead of it: members are destroyed in reverse order and the manager
    // goes first.
    uint32_t language;
    FakeRecordSource source;
    ArchiveHandle archive;
    DefinitionTypeDescriptor descriptor { 6, 8 };
    std::unique_ptr<SceneryDefinitionManager> manager;
};

TEST(SceneryDefinition, Defaults)
{
    SceneryFixture f;
    auto s = f.Decode("scenery-defaults");
    EXPECT_STREQ(s->optionTexts[5].CStr(), "Examine");
    EXPECT_EQ(s->onlySixthOption, 1);
    EXPECT_EQ(s->interactionMode, 0);
    EXPECT_EQ(s->flag188, 0);
    EXPECT_EQ(s->value75, 1);  // mode P 2
    EXPECT_EQ(s->sizeX, 1);
    EXPECT_EQ(s->value29, 64);
    EXPECT_EQ(s->value196, 5);
    EXPECT_EQ(s->value202, 9);
    EXPECT_EQ(s->value186, 1);
    EXPECT_FALSE(s->sound);
    EXPECT_FALSE(s->boundingBox);
    SceneryFixture german(false, 1);
    EXPECT_STREQ(german.Decode("scenery-defaults")->optionTexts[5].CStr(), "Untersuchen");
    SceneryFixture unnamed(false, 4);
    EXPECT_TRUE(unnamed.Decode("scenery-defaults")->optionTexts[5].IsEmpty());
}

TEST(SceneryDefinition, FullRecord)
{
    SceneryFixture f;
    auto s = f.Decode("scenery-full");
    EXPECT_EQ(Ints(s->shapeCodes), (std::vector<int32_t> { 10, 22 }));
    ASSERT_EQ(s->modelIdLists.Size(), 2u);
    EXPECT_EQ(Ints(s->modelIdLists[0]), (std::vector<int32_t> { 100, 40000 }));
    EXPECT_TRUE(s->modelIdLists[1].IsEmpty());
    EXPECT_STREQ(s->name.CStr(), "Tree");
    EXPECT_EQ(s->sizeX, 3);
    EXPECT_EQ(s->sizeY, 2);
    EXPECT_EQ(s->interactionMode, 2);
    EXPECT_EQ(s->modeK, 3);  // 21 then 93
    EXPECT_EQ(s->modeKParameter, 500);
    EXPECT_EQ(s->flag22, 1);
    ASSERT_EQ(s->weightedIds.Size(), 1u);
    EXPECT_EQ(s->weightedIds[0].id, 9);
    EXPECT_EQ(s->weightedIds[0].weight, 100);
    EXPECT_EQ(s->decorationOffset, 20);
    EXPECT_EQ(s->value29, 60);
    EXPECT_STREQ(s->optionTexts[0].CStr(), "Chop");
    EXPECT_EQ(s->value39, -10);
    EXPECT_EQ(Ints(s->replaceFromA), (std::vector<int32_t> { 10 }));
    EXPECT_EQ(Ints(s->replaceToB), (std::vector<int32_t> { 40 }));
    EXPECT_EQ(Ints(s->bytes42), (std::vector<int32_t> { 7, 8 }));
    // Each position is a bit of a mask: a set bit holds the number of set bits below it, a clear
    // one -1. Bits 0, 1 and 3 (mask 11) give 0, 1, -1, 2.
    EXPECT_EQ(Ints(s->bitRankMap44), (std::vector<int32_t> { 0, 1, -1, 2 }));
    std::vector<int32_t> high(16, -1);
    high[15] = 0;
    EXPECT_EQ(Ints(s->bitRankMap45), high);
    EXPECT_EQ(s->flag62, 1);
    EXPECT_EQ(s->scale, (std::array<float, 3> { 2.0f, 0.5f, 1.0f }));
    EXPECT_EQ(s->flag69, 1);
    EXPECT_EQ(s->offset, (std::array<float, 3> { -12.0f, -20.0f, 8.0f }));
    EXPECT_EQ(s->flag73, 1);
    EXPECT_EQ(s->value75, 7);
    EXPECT_EQ(Ints(s->transformTable), (std::vector<int32_t> { 5, 40000, -1 }));
    EXPECT_EQ(s->transformVariableId, 12);
    EXPECT_EQ(s->transformVariableBitId, -1);
    EXPECT_EQ(s->flag82, 1);
    EXPECT_EQ(s->flag88, 0);
    EXPECT_EQ(s->flag89, 0);
    EXPECT_EQ(s->flag97, 1);
    EXPECT_EQ(s->flag98, 1);
    EXPECT_EQ(s->value101, 3);
    EXPECT_EQ(s->value102, 65535);
    EXPECT_EQ(s->flag105, 1);
    EXPECT_EQ(s->value107, 9);
    EXPECT_EQ(Ints(s->list160), (std::vector<int32_t> { 1, 2 }));
    EXPECT_EQ(s->bytes163, (std::array<uint8_t, 4> { 1, 2, 3, 4 }));
    EXPECT_EQ(s->values164, (std::array<float, 3> { -7.0f, 0.0f, 8.0f }));
    EXPECT_EQ(s->value167, 77);
    EXPECT_EQ(s->value186, 0);
    EXPECT_EQ(s->flag188, 1);
    EXPECT_EQ(s->flag189, 1);
    // Of the six slots only the third is set; its 65535 must stay positive and not turn into the
    // -1 of an unset slot.
    EXPECT_EQ(Ints(s->list190), (std::vector<int32_t> { -1, -1, 65535, -1, -1, -1 }));
    EXPECT_EQ(s->value196, 6);
    EXPECT_EQ(s->value197, 7);
    EXPECT_EQ(s->flag198, 1);
    EXPECT_EQ(s->flag199, 0);
    EXPECT_EQ(s->flag200, 1);
    // Negating the Y values 2 and 5 gives -2 and -5, which swaps their order, so the minimum has
    // to come from the 5 to stay below the maximum.
    ASSERT_TRUE(s->boundingBox);  // (1, 2, 3, 4, 5, 6): minimum (1, -5, 3), maximum (4, -2, 6)
    EXPECT_EQ(*s->boundingBox, (SceneryDefinition::Box { 1.0f, -5.0f, 3.0f, 4.0f, -2.0f, 6.0f }));
    EXPECT_EQ(s->value202, 4);
    EXPECT_STREQ(s->Parameters()->Find(8)->text.CStr(), "eight");
    EXPECT_EQ(s->onlySixthOption, 0);
}

TEST(SceneryDefinition, InteractionModeAndFlag188)
{
    // Rows two and three both end with mode 0, so the flag of the third cannot come from the mode,
    // only from value 186; in the first row it comes along with mode 1.
    struct Case {
        const char* record;
        int32_t interactionMode;
        uint8_t flag188;
    } const cases[] = {
        { "scenery-shape10",              1, 1 },  // one shape of code 10, no options
        { "scenery-option-kept-mode",     0, 0 },  // an option, but the mode was given
        { "scenery-option-kept-mode-186", 0, 1 },  // value 186 of 0 sets the flag
        { "scenery-defaults",             0, 0 },
    };
    for (const Case& c : cases) {
        SceneryFixture f;
        auto s = f.Decode(c.record);
        EXPECT_EQ(s->interactionMode, c.interactionMode) << c.record;
        EXPECT_EQ(s->flag188, c.flag188) << c.record;
    }
}

TEST(SceneryDefinition, WorldOnlyOptionsDependOnTheManager)
{
    SceneryFixture outside(false);
    auto s = outside.Decode("scenery-world-options");
    for (const String& option : s->optionTexts)
        EXPECT_TRUE(option.IsEmpty());  // flag 91: the sixth is emptied too
    EXPECT_TRUE(s->list160.IsEmpty());
    EXPECT_EQ(s->onlySixthOption, 0);

    SceneryFixture world(true);
    auto kept = world.Decode("scenery-world-options");
    EXPECT_STREQ(kept->optionTexts[0].CStr(), "Take");
    EXPECT_STREQ(kept->optionTexts[5].CStr(), "Examine");
    EXPECT_EQ(Ints(kept->list160), (std::vector<int32_t> { 3 }));
}

TEST(SceneryDefinition, WeightsAreScaledUnlessTheySumToZero)
{
    SceneryFixture f;
    auto s = f.Decode("scenery-weights");
    ASSERT_EQ(s->weightedIds.Size(), 2u);
    // The results fit raw weights in the ratio 1 to 3, scaled to a total of 65535 and cut to whole
    // numbers: 16383.75 becomes 16383 and 49151.25 becomes 49151. The shares can therefore add up
    // to slightly less than 65535, here 65534.
    EXPECT_EQ(s->weightedIds[0].weight, 16383);
    EXPECT_EQ(s->weightedIds[1].weight, 49151);
    EXPECT_EQ(s->weightedIds[1].id, 2);
    auto zero = f.Decode("scenery-weights-zero");
    ASSERT_EQ(zero->weightedIds.Size(), 2u);
    // A zero total cannot be divided by, so the entries stay in the list with weight 0.
    EXPECT_EQ(zero->weightedIds[0].weight, 0);
    EXPECT_EQ(zero->weightedIds[1].weight, 0);
}

TEST(SceneryDefinition, ModesAndSound)
{
    SceneryFixture f;
    auto s = f.Decode("scenery-mode-k");
    EXPECT_EQ(s->modeK, 5);
    EXPECT_EQ(s->modeKParameter, -5);
    EXPECT_EQ(s->modeP, 0);  // flag 74 wins over opcode 27
    EXPECT_EQ(s->flag17, 1);
    EXPECT_EQ(s->value75, 1);  // derived before flag 74 clears mode P
    auto large = f.Decode("scenery-large-mode");
    EXPECT_EQ(large->modeK, 3);
    EXPECT_EQ(large->modeKParameter, 0x01020304);

    auto sound = f.Decode("scenery-sound");
    ASSERT_TRUE(sound->sound);
    const SceneryDefinition::SoundRecord& r = *sound->sound;
    EXPECT_EQ(r.soundId, 12);
    EXPECT_EQ(r.valueS1, 4);  // opcode 79 after 78
    EXPECT_EQ(r.valueS12, 1);
    EXPECT_EQ(r.valueS13, 2);
    EXPECT_EQ(Ints(r.listS14), (std::vector<int32_t> { 5, 6 }));
    EXPECT_EQ(r.valueS3, 9);
    EXPECT_EQ(r.valueS5, 300);
    EXPECT_EQ(r.valueS6, 2);
    EXPECT_EQ(r.valueS2, 11);
    EXPECT_EQ(r.flagS4, 1);
    EXPECT_EQ(r.valueS7, 13);
    EXPECT_EQ(r.flagS8, 1);
    EXPECT_FLOAT_EQ(r.floatS9, 100.0f);
    EXPECT_FLOAT_EQ(r.floatS10, 200.0f);
    EXPECT_FLOAT_EQ(r.floatS11, 0.5f);
    EXPECT_EQ(r.valueS15, 14);
    EXPECT_EQ(r.flagS16, 1);
    EXPECT_FLOAT_EQ(r.floatS19, 3.0f);
}

TEST(SceneryDefinition, TransformTruthTable)
{
    SceneryFixture f;
    auto s = f.Decode("scenery-transform");
    ASSERT_EQ(Ints(s->transformTable), (std::vector<int32_t> { -1, 8 }));
    // The variable's value is an index into the table, and the last entry is the default for an
    // index outside it: 5 in a table of two gives 8, -2 in a table of three gives 11. A -1 found
    // at a valid index means no definition, with no further look at the default, so value 0 on {
    // -1, 8 } is NotFound. Without variables the leading -1 is passed over and the same table
    // gives 8.
    struct Case {
        std::vector<int32_t> table;
        bool withVariables;
        int32_t value;
        ArchiveStatus status;
        int32_t expected;  // value 196 of the answer (its id); -1 for none
    } const cases[] = {
        { { -1, 8 },     true,  0, ArchiveStatus::NotFound, -1 },
        { { -1, 8 },     true,  1, ArchiveStatus::Ready,    8 },
        { { -1, 8 },     true,  5, ArchiveStatus::Ready,    8 },
        { { -1, 8 },     false, 0, ArchiveStatus::Ready,    8 },
        { { 4, -1, -1 }, true,  9, ArchiveStatus::NotFound, -1 },
        { { 4, -1, -1 }, false, 0, ArchiveStatus::Ready,    4 },
        { { -1, -1 },    false, 0, ArchiveStatus::NotFound, -1 },
        { { 3, 7, 11 },  true,  -2, ArchiveStatus::Ready,   11 },
    };
    for (const Case& c : cases) {
        s->transformTable.Clear();
        for (int32_t v : c.table)
            s->transformTable.PushBack(v);
        SceneryVariables variables;
        // The record's transform is driven by variable 3, which stays in place while the rows swap
        // the table. Under another id the lookup would read 0.
        variables.values = { { 3, c.value } };
        // A new reference for each row keeps an answer from the row before out of the check for an
        // empty one.
        SharedRef<SceneryDefinition> out;
        EXPECT_EQ(s->ResolveTransform(out, c.withVariables ? &variables : nullptr), c.status) << c.value;
        if (c.expected == -1) {
            EXPECT_FALSE(out);
        } else {
            ASSERT_TRUE(out);
            // None of the expected ids is 5, the default of value 196, so a definition whose
            // record was not decoded would fail here.
            EXPECT_EQ(out->value196, c.expected);
        }
    }
    s->transformTable.Clear();
    // An empty table resolves to the definition itself, and no variables are needed for that. Id
    // 50 has no record in the source, so the answer cannot have been loaded from there.
    SharedRef<SceneryDefinition> self = MakeDefinition<SceneryDefinition>(f.manager.get(), 50);
    SharedRef<SceneryDefinition> out;
    EXPECT_EQ(self->ResolveTransform(out, nullptr), ArchiveStatus::Ready);
    EXPECT_EQ(out.Get(), self.Get());
}

} // namespace
