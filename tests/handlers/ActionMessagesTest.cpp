// The server's one-off actions on the world: action animations played on a character by index
// (35) and projectiles launched between two points of the world (53), each played as an
// encoded body through the bound handler over a scene.

#include "HandlerFixture.h"
#include "../scene/GroundSceneFixture.h"

#include "core/HeapShared.h"
#include "definitions/SequenceDefinition.h"
#include "handlers/CharacterUpdateMessage.h"
#include "handlers/EntityTables.h"
#include "handlers/PathEffectList.h"
#include "models/AnimationPlayer.h"
#include "scene/CharacterObjectState.h"
#include "scene/NonPlayerCharacter.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

using namespace hvn;
using kiln_test::HandlerFixture;

namespace {

class ActionMessagesSequences final : public AnimationSource {
public:
    SharedPtr<SequenceDefinition> Definition(int32_t id) override
    {
        auto at = byId.find(id);
        return at != byId.end() ? at->second : SharedPtr<SequenceDefinition> {};
    }
    SharedPtr<const FrameTimeline> Frames(const SequenceDefinition&, int32_t, const SharedPtr<Model>&) override
    {
        return {};
    }
    void Add(int32_t id, int32_t priority)
    {
        auto d = MakeHeapShared<SequenceDefinition>(nullptr, id);
        d->byte5 = priority;
        d->mode9 = 2;
        d->mode10 = 2;
        byId[id] = d;
    }
    std::map<int32_t, SharedPtr<SequenceDefinition>> byId;
};

class ActionMessagesTest : public OneSceneFixture {
protected:
    void SetUp() override
    {
        OneSceneFixture::SetUp();
        f = std::make_unique<HandlerFixture>();
        services.npcs = &npcs;
        services.ticketGroup = 9;
        f->context.characters = &services;
        f->context.scenes = &manager;
    }
    void TearDown() override
    {
        f.reset();
        (void)npcs.Remove(7);
        npc = SharedPtr<Character>();
        OneSceneFixture::TearDown();
    }

    // An animated character of the scene on level 0, held by the test.
    NonPlayerCharacter& MakeNpc(int32_t index)
    {
        npc = MakeHeapShared<NonPlayerCharacter>(index, nullptr, scene);
        auto& made = static_cast<NonPlayerCharacter&>(*npc);
        made.SetLevel(0);
        made.AttachToScene(scene);
        made.EnableAnimation(sequences, nullptr, nullptr);
        return made;
    }

    std::unique_ptr<HandlerFixture> f;
    EntityHashTable npcs {64};
    CharacterUpdateServices services;
    ActionMessagesSequences sequences;
    SharedPtr<Character> npc;
};

// The 25 bytes of message 53 with the id, the flag byte s (sent 128 minus) and the angle byte
// (sent plus 128) chosen; every other field as the first table row reads it.
std::vector<uint8_t> ProjectileBody(uint8_t idLow, uint8_t idHigh, uint8_t sent128Minus, uint8_t angle)
{
    return {0x01, 0x85, 0x02, idLow, idHigh, sent128Minus, 0x01, 0x02, 0x03, 0x20, 0x01, 0xFF, 0xFB,
            0xFD, 0x06, 0x05, 0x04, angle, 0x86, 0x00, 0x09, 0x10, 0x00, 0x40, 0x01};
}

} // namespace

TEST_F(ActionMessagesTest, SequencesPlayOnTheIndexedCharacterWithTheNegatedDelay)
{
    NonPlayerCharacter& character = MakeNpc(7);
    for (int32_t id : {1, 2, 3, 4})
        sequences.Add(id, 5);
    npcs.Insert(7, npc);
    // Index 7, ids 1..4, delay 3 sent negated.
    ASSERT_EQ(f->Send(35, {0x00, 0x07, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0xFD}), HandlerStatus::Handled);
    ASSERT_TRUE(character.MovementOverrides());
    EXPECT_EQ(*character.MovementOverrides(), (std::array<int32_t, 4> {1, 2, 3, 4}));
    EXPECT_EQ(character.Animation()->action.next.startDelay, 3);
    EXPECT_EQ(character.Animation()->action.next.ticketGroup, 9);
    EXPECT_EQ(character.Animation()->action.next.priority, 5);

    // An index without a character, and no character tables at all, change nothing.
    ASSERT_EQ(f->Send(35, {0x00, 0x08, 0, 0, 0, 9, 0, 0, 0, 9, 0, 0, 0, 9, 0, 0, 0, 9, 0x00}), HandlerStatus::Handled);
    f->context.characters = nullptr;
    ASSERT_EQ(f->Send(35, {0x00, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                           0xFF, 0xFF, 0xFF, 0x00}),
              HandlerStatus::Handled);
    EXPECT_EQ(*character.MovementOverrides(), (std::array<int32_t, 4> {1, 2, 3, 4}));
}

TEST_F(ActionMessagesTest, ProjectileValuesComeFromTheirWireForms)
{
    PathEffectList list(nullptr);
    f->context.pathEffects = &list;
    struct Case {
        const char* name;
        std::vector<uint8_t> body;
        uint8_t followsGround;
        int32_t startHeight;
        int32_t angleByte;
    };
    // s = 3: the flag and heights in quarters (x 4); s = 1: the flag only (x 16); s = 2: no flag.
    const Case cases[] = {
        {"flag, quarter heights", ProjectileBody(0x83, 0x00, 0x7D, 0xC0), 1, 20, 64},
        {"flag, whole heights",   ProjectileBody(0x83, 0x00, 0x7F, 0x7F), 1, 80, -1},
        {"no flag",               ProjectileBody(0x83, 0x00, 0x7E, 0x80), 0, 20, 0},
    };
    for (const Case& c : cases)
        ASSERT_EQ(f->Send(53, c.body), HandlerStatus::Handled) << c.name;
    ASSERT_EQ(f->Send(53, ProjectileBody(0x7F, 0xFF, 0x7D, 0xC0)), HandlerStatus::Handled);
    const std::vector<PathEffect*> launched = list.Effects();
    ASSERT_EQ(launched.size(), 3u) << "id 65,535 launches nothing";
    for (size_t i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        const PathEffectArguments& a = launched[i]->Values();
        EXPECT_EQ(a.effectId, 3) << c.name;
        EXPECT_EQ(a.startTick, 16) << c.name;
        EXPECT_EQ(a.endTick, 261) << c.name;
        EXPECT_EQ(a.source, 0x010203) << c.name;
        EXPECT_EQ(a.target, 0x040506) << c.name;
        EXPECT_EQ(a.followsGround, c.followsGround) << c.name;
        EXPECT_EQ(a.startHeight, c.startHeight) << c.name;
        EXPECT_EQ(a.endHeight, 96) << c.name;
        // x 0x0120, z 0x0140; dx -2 and dz 3 sent negated.
        EXPECT_EQ(a.sourceX, 288 * 256) << c.name;
        EXPECT_EQ(a.sourceZ, 320 * 256) << c.name;
        EXPECT_EQ(a.targetX, 286 * 256) << c.name;
        EXPECT_EQ(a.targetZ, 323 * 256) << c.name;
        EXPECT_EQ(a.startOffset, 36) << c.name;
        EXPECT_EQ(a.angleByte, c.angleByte) << c.name;
        EXPECT_EQ(a.level, 1) << c.name;
    }
    list.Clear();

    // Without a current scene the list takes nothing.
    manager.ResetScenes();
    ASSERT_EQ(f->Send(53, ProjectileBody(0x83, 0x00, 0x7D, 0xC0)), HandlerStatus::Handled);
    EXPECT_EQ(list.Size(), 0u);
}
