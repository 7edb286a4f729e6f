// Non-player characters and their definitions: variants chosen by client variables, turn rates,
// queue kinds, sizes, icons and ordering codes.
#include "core/HeapShared.h"
#include "definitions/TransformableDefinition.h"
#include "CharacterFixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <numbers>

namespace hvn {
namespace {

constexpr float kNpcPi = std::numbers::pi_v<float>;

class Variables final : public VariantSelector {
public:
    int32_t VariableValue(int32_t id) override { return values[id]; }
    int32_t VariableBitValue(int32_t id) override { return bits[id]; }
    std::map<int32_t, int32_t> values;
    std::map<int32_t, int32_t> bits;
};

class NpcDefinitions final : public CharacterDefinitionLookup {
public:
    SharedPtr<TransformableDefinition> FindCharacterDefinition(int32_t id) const override
    {
        auto at = byId.find(id);
        return at != byId.end() ? at->second : SharedPtr<TransformableDefinition> {};
    }
    std::map<int32_t, SharedPtr<TransformableDefinition>> byId;
};

class NonPlayerCharacterDefinitionTest : public CharacterFixture {
protected:
    TransformableDefinition& Define(int32_t id, const char* name)
    {
        auto d = MakeHeapShared<TransformableDefinition>(nullptr, id);
        d->name = name;
        byId[id] = d;
        return *d;
    }
    void Hook(NonPlayerCharacter& npc)
    {
        npc.definitions = &lookup;
        npc.variables = &variables;
    }

    NpcDefinitions lookup;
    std::map<int32_t, SharedPtr<TransformableDefinition>>& byId = lookup.byId;
    Variables variables;
};

// Three variants selected by variable 5: a value in range picks its variant; 7 and -1 pick the
// last (the default); a variant id of -1 hides the character.
TEST_F(NonPlayerCharacterDefinitionTest, VariablesSelectTheVariant)
{
    TransformableDefinition& base = Define(1, "base");
    for (int32_t id : {10, 11, 12})
        Define(id, "variant");
    for (int32_t id : {10, 11, 12})
        base.variantTable.PushBack(id);
    base.variableId = 5;
    NonPlayerCharacter& npc = Npc(1, 10496.0f, 10496.0f);
    Hook(npc);
    struct Case {
        int32_t value;
        int32_t variant;
    } cases[] = {{0, 10}, {1, 11}, {2, 12}, {7, 12}, {-1, 12}, {INT32_MIN, 12}};
    for (const Case& c : cases) {
        variables.values[5] = c.value;
        bool hidden = true;
        const SharedPtr<TransformableDefinition> got = ResolveVariantDefinition(byId[1], hidden, &variables, npc.definitions);
        ASSERT_TRUE(got) << c.value;
        EXPECT_EQ(got->Id(), c.variant) << c.value;
        EXPECT_FALSE(hidden);
    }
    base.variantTable[1] = -1;
    variables.values[5] = 1;
    bool hidden = false;
    EXPECT_FALSE(ResolveVariantDefinition(byId[1], hidden, &variables, npc.definitions));
    EXPECT_TRUE(hidden);
    npc.SetDefinitionId(1);
    EXPECT_FALSE(npc.IsVariantActive());
    EXPECT_FALSE(npc.ActiveDefinition());
}

// The variant follows a variable bit: when the bit changes, the next update swaps definitions.
TEST_F(NonPlayerCharacterDefinitionTest, AVariableChangeSwapsTheDefinitionOnTheNextUpdate)
{
    TransformableDefinition& base = Define(1, "base");
    Define(20, "asleep");
    Define(21, "awake");
    base.variantTable.PushBack(20);
    base.variantTable.PushBack(21);
    base.variantTable.PushBack(21);
    base.variableBitId = 9;
    NonPlayerCharacter& npc = Npc(1, 10496.0f, 10496.0f);
    Hook(npc);
    variables.bits[9] = 0;
    npc.SetDefinitionId(1);
    EXPECT_EQ(npc.ActiveVariantId(), 20);
    EXPECT_EQ(npc.Name(), "asleep");
    variables.bits[9] = 1;
    EXPECT_EQ(npc.ActiveVariantId(), 20) << "nothing changes before the update";
    npc.UpdateDefinition();
    EXPECT_EQ(npc.ActiveVariantId(), 21);
    EXPECT_EQ(npc.Name(), "awake");
    EXPECT_TRUE(npc.IsVariantActive());
}

// Turn values are 2048ths of a turn per tick, taken into (-1024, 1024].
TEST_F(NonPlayerCharacterDefinitionTest, TurnValuesBecomeRadiansPerTick)
{
    struct Case {
        int32_t value;
        float rate;
    } cases[] = {{256, kNpcPi / 4}, {2304, kNpcPi / 4}, {0, 0.0f}, {2048, 0.0f}, {-4096, 0.0f}, {1024, kNpcPi},
                 {1025, -1023 * kNpcPi / 1024}, {-256, -kNpcPi / 4}, {32, kNpcPi / 32}, {INT32_MIN, 0.0f}, {INT32_MAX, -kNpcPi / 1024}};
    for (const Case& c : cases)
        EXPECT_NEAR(TurnRateOfDefinition(c.value), c.rate, 1e-5) << c.value;

    TransformableDefinition& d = Define(1, "turner");
    d.number103 = 2304;
    NonPlayerCharacter& npc = Npc(1, 10496.0f, 10496.0f);
    Hook(npc);
    npc.SetDefinitionId(1);
    EXPECT_NEAR(npc.turnRate, kNpcPi / 4, 1e-5);
}

// A definition that walks directly replaces the curved queue; steps queued before put the
// character at the last one first.
TEST_F(NonPlayerCharacterDefinitionTest, SwitchingTheQueueKindPlacesTheCharacterAtItsLastStep)
{
    TransformableDefinition& d = Define(1, "direct");
    d.flag178 = false;
    NonPlayerCharacter& npc = Npc(1, 10496.0f, 10496.0f);
    Hook(npc);
    npc.QueueStep({0, 11008.0f, 0.0f, 10496.0f}, MoveType::Walk, false);
    npc.QueueStep({0, 11520.0f, 0.0f, 10496.0f}, MoveType::Walk, false);
    npc.SetDefinitionId(1);
    EXPECT_EQ(npc.Movement().ControllerKind(), MovementController::Kind::Stepping);
    EXPECT_EQ(npc.targetPosition.x, 11520.0f);
    EXPECT_TRUE(npc.Movement().IsEmpty()) << "the new queue starts empty";
    EXPECT_EQ(npc.GetPositionXZ().x, 11520.0f) << "placed there, not gliding";
}

// The size comes from the definition each update; sizes outside 1..64 are refused.
TEST_F(NonPlayerCharacterDefinitionTest, DefinitionSizesOutOfRangeAreRefused)
{
    TransformableDefinition& d = Define(1, "sized");
    NonPlayerCharacter& npc = Npc(1, 10496.0f, 10496.0f);
    Hook(npc);
    npc.SetDefinitionId(1);
    for (const auto& [size, kept] :
         {std::pair {2, 2}, std::pair {0, 2}, std::pair {65, 2}, std::pair {INT32_MAX, 2}, std::pair {64, 64}}) {
        d.size = size;
        npc.UpdateDefinition();
        EXPECT_EQ(npc.Size(), kept) << size;
    }
}

class Sprites final : public IconSpriteSource {
public:
    const SharedSprite* Sprite(int32_t id) override
    {
        auto at = files.find(id);
        return at != files.end() ? &at->second : nullptr;
    }
    std::map<int32_t, SharedSprite> files;
};

// Icon lists: entries past the eighth are never written, the shorter list's missing entries count
// as -1, and a frame outside the sprite file empties its slot.
TEST_F(NonPlayerCharacterDefinitionTest, IconListsFillAtMostEightSlots)
{
    Sprites sprites;
    sprites.files[3].frames = {{4, 4, {}}, {5, 5, {}}, {6, 6, {}}};
    TransformableDefinition& d = Define(1, "marked");
    for (int32_t i = 0; i < 9; ++i)
        d.markerIds.PushBack(3);
    for (int32_t frame : {0, 1, 2, 3, -1, 2})
        d.markerIndices.PushBack(frame);
    NonPlayerCharacter& npc = Npc(1, 10496.0f, 10496.0f);
    Hook(npc);
    npc.SetDefinitionId(1);
    npc.UpdateIconSprites(sprites);
    ASSERT_EQ(npc.IconSlots().size(), NonPlayerCharacter::kIconSlots);
    const int32_t widths[8] = {4, 5, 6, 0, 0, 6, 0, 0};
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(npc.IconSlots()[i].width, widths[i]) << i;

    NonPlayerCharacter& plain = Npc(2, 10496.0f, 10496.0f);
    Hook(plain);
    Define(2, "plain");
    plain.SetDefinitionId(2);
    plain.UpdateIconSprites(sprites);
    EXPECT_TRUE(plain.IconSlots().empty());
}

// Highlight values are bit positions of the mask; values outside 0..31 are clear bits.
TEST(HighlightBitTest, ValuesOutsideTheMaskAreClear)
{
    struct Case {
        uint32_t mask;
        int32_t value;
        bool set;
    } cases[] = {{0xFFFFFFFFu, -1, false}, {0xFFFFFFFFu, 40, false}, {0xFFFFFFFFu, 32, false},
                 {0x80000000u, 31, true}, {1u, 0, true},  {2u, 0, false}, {0xFFFFFFFFu, INT32_MIN, false}};
    for (const Case& c : cases)
        EXPECT_EQ(HighlightBit(c.mask, c.value), c.set) << c.value;
}

// The ordering code from the definition's state bytes, the size and the info bytes.
TEST_F(NonPlayerCharacterDefinitionTest, StateCodes)
{
    TransformableDefinition& d = Define(1, "coded");
    NonPlayerCharacter& npc = Npc(1, 10496.0f, 10496.0f);
    EXPECT_EQ(npc.ComputeStateCode(0, {}), 0xFFFF) << "no definition";
    Hook(npc);
    npc.SetDefinitionId(1);
    npc.culled = 1;
    struct Case {
        bool first;
        bool second;
        bool third;
        StateCodeInfo info;
        uint16_t code;
    } cases[] = {
        {true, true, true, {0, 0, 0, 0}, uint16_t(16 + 64 + 1024 + 1)},
        {false, false, false, {1, 0, 0, 0}, uint16_t(16 + 64 + 256 + 1)},
        {true, false, true, {2, 1, 1, 0}, uint16_t(2048 + 16 + 2047 + 1)},
    };
    for (const Case& c : cases) {
        d.flag107 = c.first;
        d.flag109 = c.second;
        d.flag111 = c.third;
        EXPECT_EQ(npc.ComputeStateCode(0, c.info), c.code);
    }
}

} // namespace
} // namespace hvn

namespace hvn {
namespace {

// The 201st live character comes from the heap; the pool never holds more than 200.
TEST(NonPlayerCharacterPoolTest, TheTwoHundredAndFirstCharacterIsOnTheHeap)
{
    const int32_t before = NonPlayerCharacter::PooledCount();
    std::vector<SharedPtr<NonPlayerCharacter>> live;
    for (int32_t i = 0; i < NonPlayerCharacter::kPoolBlocks + 1; ++i)
        live.push_back(NonPlayerCharacter::Create(i));
    EXPECT_EQ(NonPlayerCharacter::PooledCount(), NonPlayerCharacter::kPoolBlocks);
    EXPECT_EQ(live.back()->CharacterIndex(), NonPlayerCharacter::kPoolBlocks);
    live.clear();
    EXPECT_EQ(NonPlayerCharacter::PooledCount(), before);
}

} // namespace
} // namespace hvn

namespace hvn {
namespace {

// The world tick: the state update loads a definition that was still missing; the per-tick
// update expires the overhead text, sizes the character from its definition, and a character
// whose variant is hidden only follows its shown position.
TEST_F(NonPlayerCharacterDefinitionTest, TheWorldTickLoadsAPendingDefinitionAndMovesAHiddenOne)
{
    NonPlayerCharacter& npc = Npc(1, 10496.0f, 10496.0f);
    Hook(npc);
    npc.SetDefinitionId(30);
    EXPECT_TRUE(npc.IsDefinitionPending());
    npc.Update(1, 1, 20);
    (void)npc.UpdateState(1, 1, 20);
    EXPECT_TRUE(npc.IsDefinitionPending()) << "nothing to load yet";

    TransformableDefinition& base = Define(30, "base");
    Define(31, "shown");
    base.size = 3;
    base.variantTable.PushBack(31);
    base.variantTable.PushBack(-1);
    base.variantTable.PushBack(31);
    base.variableId = 6;
    (void)npc.UpdateState(2, 2, 40);
    EXPECT_FALSE(npc.IsDefinitionPending());
    ASSERT_TRUE(npc.ActiveDefinition());
    EXPECT_EQ(npc.ActiveVariantId(), 31);
    EXPECT_EQ(npc.Size(), 1) << "sized by the next update";

    npc.overheadText = "Hello";
    npc.overheadExpiry = 60;
    npc.Update(3, 3, 60);
    EXPECT_EQ(npc.overheadText, "Hello");
    EXPECT_EQ(npc.Size(), 3);
    npc.Update(4, 4, 61);
    EXPECT_EQ(npc.overheadText, "");

    variables.values[6] = 1;
    npc.Update(5, 5, 80);
    EXPECT_FALSE(npc.ActiveDefinition());
    EXPECT_EQ(npc.ActiveVariantId(), -1);
    npc.PlaceAt({0, 16384.0f, 0.0f, 16384.0f}, true);
    npc.Update(6, 6, 100);
    const Vector3f at = npc.Node()->localPosition;
    const Vector3f shown = npc.GetPositionXZ();
    EXPECT_FLOAT_EQ(at.x, shown.x);
    EXPECT_FLOAT_EQ(at.z, shown.z);
    EXPECT_FLOAT_EQ(at.x, 16384.0f) << "a jump, beyond the walking range";
}

} // namespace
} // namespace hvn
