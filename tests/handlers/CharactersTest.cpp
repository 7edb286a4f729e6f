#include "scene/NonPlayerCharacter.h"
#include "scene/PlayerCharacter.h"

#include "EffectSceneTestSupport.h"
#include "core/Allocator.h"
#include "handlers/EffectEntity.h"

#include "login/LocalPlayerInfo.h"

#include <gtest/gtest.h>

#include <vector>

using namespace hvn;

namespace {

class Context final : public HighlightContext {
public:
    const LocalPlayerInfo* LocalInfo() const override { return &info; }
    const PlayerHighlight* LocalPlayer() const override { return &local; }
    int32_t MarkedPlayerOption() const override { return -1; }
    const HighlightStyleTable& Styles() const override { return styles; }
    bool HasScene() const override { return true; }
    int32_t SceneHighlightMode() const override { return 1; }

    LocalPlayerInfo info;
    PlayerHighlight local {0};
    HighlightStyleTable styles;
};

class KeyEffect final : public SlotEffect {
public:
    explicit KeyEffect(int32_t id) : m_id(id) {}
    int32_t EffectId() const override { return m_id; }
    std::optional<EffectAnimationFields> Animation() const override { return std::nullopt; }
    void Restart(int32_t, int32_t) override {}

private:
    int32_t m_id;
};

class KeyHost final : public EffectSlotHost {
public:
    std::optional<EffectDefinitionFields> EffectDefinition(int32_t) override { return std::nullopt; }
    std::optional<EffectAnimationFields> AnimationDefinition(int32_t) override { return std::nullopt; }
    std::unique_ptr<SlotEffect> CreateEffect(int32_t key, const EffectPlacement&, const EffectRequest& r) override
    {
        keys.push_back(key);
        return std::make_unique<KeyEffect>(r.effectId);
    }
    std::vector<int32_t> keys;
};

// A built model owning `arrays` arrays and one counted buffer.
OwnedArrayBundle ArrayModel(int arrays)
{
    OwnedArrayBundle model = MakeArrayBundle();
    for (int i = 0; i < arrays; ++i)
        model->arrays[size_t(i)] = MemAlloc(32);
    model->countedBuffers[2] = {1, MemAlloc(8)};
    return model;
}

class NoDefinitionsHost final : public CharacterEffectHost {
public:
    using CharacterEffectHost::CharacterEffectHost;
    std::optional<EffectDefinitionFields> EffectDefinition(int32_t) override { return std::nullopt; }
    std::optional<EffectAnimationFields> AnimationDefinition(int32_t) override { return std::nullopt; }
};

} // namespace

// Effects placed on a character carry its entity key: the index with the bit of its class.
TEST(CharactersTest, EffectsCarryTheCharactersEntityKey)
{
    Context context;
    PlayerCharacter player(9, context);
    NonPlayerCharacter npc(12);
    KeyHost host;
    EffectRequest request;
    request.effectId = 3;
    ASSERT_TRUE(player.SetEffectSlot(2, {}, request, host));
    request.effectId = 4;
    ASSERT_TRUE(npc.SetEffectSlot(4, {}, request, host));
    request.effectId = 5;
    EXPECT_FALSE(npc.SetEffectSlot(5, {}, request, host));
    EXPECT_EQ(host.keys, (std::vector<int32_t> {0x20009, 0x1000C}));
    EXPECT_EQ(player.Effects().Slot(2)->EffectId(), 3);
    EXPECT_EQ(npc.Effects().Slot(4)->EffectId(), 4);
}

// The option menu's calls on its target reach the player's highlight: the default option marks
// it a candidate (the category is computed, the cycle kept), the opened menu restarts its fade
// from the present intensity.
TEST(CharactersTest, TheMenuTargetCallsFeedThePlayersHighlightFade)
{
    Context context;
    context.info.playerIndex = 1;
    PlayerCharacter player(9, context);
    player.fade.intensity = 0.25f;
    player.fade.phase = -2.0f;
    MenuTargetEntity& target = player;
    target.OnHoveredAsDefault(40);
    EXPECT_EQ(player.Category(), 2);
    EXPECT_EQ(player.fade.markTick, 40);
    EXPECT_EQ(player.fade.phase, -2.0f) << "a candidate does not restart the ramp";
    target.OnOptionPerformed(55);
    EXPECT_EQ(player.fade.markTick, 55);
    EXPECT_FLOAT_EQ(player.fade.phase, -0.75f);
}

// A non-player character's end releases both built models (their storage, then the records) and
// the effects of its slots, each exactly once; a model replaced meanwhile went at once.
TEST(CharactersTest, ANonPlayerCharactersEndReleasesBothBuiltModelsAndItsEffectsOnce)
{
    uint64_t before = SystemAllocator::FreeCount();
    MakeArrayBundle().reset();
    const uint64_t record = SystemAllocator::FreeCount() - before;
    // What the effect's own scene node costs when it goes.
    before = SystemAllocator::FreeCount();
    SceneNode::Release(AllocateSceneNode(0));
    const uint64_t effectNode = SystemAllocator::FreeCount() - before;
    // And what a bare character holds of its own (its node, its movement queue).
    before = SystemAllocator::FreeCount();
    { NonPlayerCharacter bare(1); }
    const uint64_t characterNode = SystemAllocator::FreeCount() - before;

    hvn::test::ParentNode character;
    NoDefinitionsHost host(nullptr, *character.node, SceneRef());
    {
        NonPlayerCharacter npc(12);
        npc.SetBuiltModel(NonPlayerCharacter::ModelSlot::A, ArrayModel(1));
        before = SystemAllocator::FreeCount();
        npc.SetBuiltModel(NonPlayerCharacter::ModelSlot::A, ArrayModel(4));
        EXPECT_EQ(SystemAllocator::FreeCount() - before, 2 + record) << "the replaced model goes at once";
        npc.SetBuiltModel(NonPlayerCharacter::ModelSlot::B, ArrayModel(2));
        EXPECT_EQ(npc.BuiltModel(NonPlayerCharacter::ModelSlot::A)->countedBuffers[2].count, 1u);
        EffectRequest request;
        request.effectId = 6;
        ASSERT_TRUE(npc.SetEffectSlot(1, {}, request, host));
        ASSERT_EQ(EffectEntity::Pool::Count(), 1);
        EXPECT_EQ(character.node->ChildCount(), 1u);
        before = SystemAllocator::FreeCount();
    }
    EXPECT_EQ(SystemAllocator::FreeCount() - before, (4 + 1) + (2 + 1) + 2 * record + effectNode + characterNode);
    EXPECT_EQ(EffectEntity::Pool::Count(), 0);
    EXPECT_EQ(character.node->ChildCount(), 0u);
}
