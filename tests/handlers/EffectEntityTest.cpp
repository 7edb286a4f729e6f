#include "handlers/EffectEntity.h"
#include "handlers/EntityTables.h"

#include "EffectSceneTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

using namespace hvn;
using hvn::test::FakeEffectServices;
using hvn::test::ParentNode;

namespace {

constexpr int32_t kOwnerKey = 5 | CharacterEffectSlots::kNonPlayerKeyBit;

// Effect n uses animation 100 + n.
class TestHost final : public CharacterEffectHost {
public:
    TestHost(EffectServices* services, SceneNode& characterNode)
        : CharacterEffectHost(services, characterNode, SceneRef())
    {
    }
    std::optional<EffectDefinitionFields> EffectDefinition(int32_t id) override
    {
        auto at = effects.find(id);
        return at != effects.end() ? std::optional(at->second) : std::nullopt;
    }
    std::optional<EffectAnimationFields> AnimationDefinition(int32_t id) override
    {
        auto at = animations.find(id);
        return at != animations.end() ? std::optional(at->second) : std::nullopt;
    }
    void Define(int32_t id, uint32_t priority, int32_t repeatMode)
    {
        effects[id] = {100 + id, true};
        animations[100 + id] = {priority, repeatMode};
    }

    std::map<int32_t, EffectDefinitionFields> effects;
    std::map<int32_t, EffectAnimationFields> animations;
};

EffectRequest Request(int32_t id, int32_t restartValue = 0, int32_t ticketGroup = 0)
{
    EffectRequest request;
    request.effectId = id;
    request.restartValue = restartValue;
    request.ticketGroup = ticketGroup;
    return request;
}

const EffectEntity& EntityIn(const CharacterEffectSlots& slots, int32_t index)
{
    return static_cast<const EffectEntity&>(*slots.Slot(index));
}

} // namespace

// A new effect stands on a new node under the character's node, owns it, carries the character's
// key, the placement and its own animation; replacing and removing effects give their nodes back.
TEST(EffectEntityTest, EachEffectOwnsANewNodeUnderTheCharactersNodeUntilItGoes)
{
    ParentNode character;
    TestHost host(nullptr, *character.node);
    host.Define(1, 5, 1);
    host.Define(2, 5, 1);
    {
        CharacterEffectSlots slots;
        EffectPlacement placement;
        placement.position = {3, 0, -2, 1};
        placement.value = 17;
        EffectRequest request = Request(1);
        ASSERT_TRUE(slots.SetEffectSlot(2, kOwnerKey, placement, request, host));
        const EffectEntity& first = EntityIn(slots, 2);
        EXPECT_EQ(first.OwnerKey(), kOwnerKey);
        EXPECT_EQ(first.Placement().position, placement.position);
        EXPECT_EQ(first.Placement().value, 17);
        ASSERT_TRUE(first.Animation());
        EXPECT_EQ(first.Animation()->priority, 5u);
        EXPECT_EQ(first.GetEntityRef(), kOwnerKey);
        SceneNode* firstNode = first.Node();
        ASSERT_NE(firstNode, nullptr);
        EXPECT_EQ(firstNode->parent, character.node);
        EXPECT_EQ(firstNode->owner, &first);
        // The placement's x, z and height stand the node; its fourth value is the level.
        EXPECT_EQ(firstNode->localPosition.x, 3.0f);
        EXPECT_EQ(firstNode->localPosition.z, 0.0f);
        EXPECT_EQ(firstNode->localPosition.y, -2.0f);
        EXPECT_EQ(first.Level(), 1);
        EXPECT_EQ(character.node->ChildCount(), 1u);

        // An equal priority replaces: the old node goes, a new one comes.
        request = Request(2);
        ASSERT_TRUE(slots.SetEffectSlot(2, kOwnerKey, placement, request, host));
        EXPECT_EQ(character.node->ChildCount(), 1u);
        const EffectEntity& second = EntityIn(slots, 2);
        EXPECT_EQ(second.Node()->owner, &second);
        EXPECT_EQ(second.Node()->parent, character.node);

        request = Request(1);
        ASSERT_TRUE(slots.SetEffectSlot(0, kOwnerKey, placement, request, host));
        request = Request(-1);
        ASSERT_TRUE(slots.SetEffectSlot(2, kOwnerKey, placement, request, host));
        EXPECT_EQ(character.node->ChildCount(), 1u);
        EXPECT_EQ(EntityIn(slots, 0).Node()->parent, character.node);
    }
    EXPECT_EQ(character.node->ChildCount(), 0u) << "every effect's node left the character with it";
    EXPECT_EQ(EffectEntity::Pool::Count(), 0);
}

// A restart exchanges the entity's ticket for a new one of the request's group; the entity's end
// gives its ticket back. Without a registry the restart still takes the value.
TEST(EffectEntityTest, ARestartTakesTheNextTicketOfItsGroupAndTheEndReleasesIt)
{
    for (bool withRegistry : {true, false}) {
        SCOPED_TRACE(withRegistry ? "with a registry" : "without a registry");
        ParentNode character;
        CompletionTicketRegistry tickets;
        FakeEffectServices services;
        services.tickets = withRegistry ? &tickets : nullptr;
        // Another effect of group 3 keeps the group alive, so the restart's new ticket is its next.
        CompletionTicket other;
        tickets.Acquire(other, 3);
        TestHost host(&services, *character.node);
        host.Define(1, 5, 2);
        {
            CharacterEffectSlots slots;
            EffectRequest request = Request(1, 0, 3);
            ASSERT_TRUE(slots.SetEffectSlot(4, kOwnerKey, {}, request, host));
            const EffectEntity* entity = &EntityIn(slots, 4);
            EXPECT_FALSE(entity->IsRestarted());
            EXPECT_EQ(entity->Ticket().index, -1) << "a new entity waits on no ticket";
            for (int32_t value : {11, 12}) {
                request = Request(1, value, 3);
                ASSERT_TRUE(slots.SetEffectSlot(4, kOwnerKey, {}, request, host));
                EXPECT_EQ(&EntityIn(slots, 4), entity) << "restarted in place";
                EXPECT_TRUE(entity->IsRestarted());
                EXPECT_EQ(entity->StartValue(), value);
                // The old ticket is gone and the new one is the group's only other entry.
                ASSERT_EQ(tickets.Groups().size(), 1u);
                EXPECT_EQ(tickets.Groups()[0].entries, withRegistry ? 2 : 1);
            }
            EXPECT_EQ(entity->Ticket().group, withRegistry ? 3 : 0);
            EXPECT_EQ(entity->Ticket().index, withRegistry ? 3 : -1);
            EXPECT_EQ(tickets.Groups()[0].nextTicket, withRegistry ? 4 : 2);
        }
        ASSERT_EQ(tickets.Groups().size(), 1u);
        EXPECT_EQ(tickets.Groups()[0].entries, 1) << "the entity's end released its ticket";
        tickets.Release(other);
        EXPECT_TRUE(tickets.Groups().empty());
        EXPECT_EQ(character.node->ChildCount(), 0u);
    }
}

// An effect spawned on a tile belongs to no character: index 0, kind 255.
TEST(EffectEntityTest, ATileEffectAnswersTheDefaultEntityReference)
{
    EffectEntity entity(nullptr, AllocateSceneNode(0), SceneRef(), EffectSpot {}, 0, EffectParameters {});
    EXPECT_EQ(entity.GetEntityRef(), 0xFF0000);
    EXPECT_EQ(EntityRef::Kind(entity.GetEntityRef()), 255);
    EXPECT_EQ(EntityRef::Index(entity.GetEntityRef()), 0);
    EXPECT_EQ(entity.Kind(), int32_t(EntityKind::Effect));
}
