/*
 * Sends effect requests to CharacterEffectSlots through a recording host and checks which ones
 * create, restart, keep, replace or remove what a slot holds. The host answers definition lookups
 * from two maps that a test fills, and the effects it makes write their creation, restart and
 * destruction into the host's one log. A test prepares a slot, clears the log, sends the request
 * under test and compares the whole log, so the order of events counts as well. The effects refer
 * to that log until they are destroyed, so a host is declared before the slots that own its
 * effects.
 */
#include "scene/CharacterEffectSlots.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace hvn;

namespace {

// An effect entity that writes what happens to it into the host's log.
class RecordingEffect final : public SlotEffect {
public:
    // The key is only logged, not kept; the log is held by reference and must outlive the effect.
    RecordingEffect(int32_t id, std::optional<EffectAnimationFields> animation, int32_t key, std::vector<std::string>& log)
        : m_id(id)
        , m_animation(animation)
        , m_log(log)
    {
        m_log.push_back("create " + std::to_string(id) + " key " + std::to_string(key));
    }
    ~RecordingEffect() override { m_log.push_back("destroy " + std::to_string(m_id)); }
    int32_t EffectId() const override { return m_id; }
    std::optional<EffectAnimationFields> Animation() const override { return m_animation; }
    void Restart(int32_t value, int32_t group) override
    {
        m_log.push_back("restart " + std::to_string(m_id) + " value " + std::to_string(value) + " group "
                        + std::to_string(group));
    }

private:
    int32_t m_id;
    std::optional<EffectAnimationFields> m_animation;
    std::vector<std::string>& m_log;
};

// Effect n uses animation 100 + n; the tables say which exist.
class RecordingHost final : public EffectSlotHost {
public:
    // An id without an entry gives nullopt, which is how a test stands in for a definition that
    // cannot be found.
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
    // Ownership of the new effect passes to the caller. Both created flags must already be set on
    // the request when this runs, so the slot code has to write them before it asks for the
    // entity.
    std::unique_ptr<SlotEffect> CreateEffect(int32_t key, const EffectPlacement& placement,
                                             const EffectRequest& request) override
    {
        EXPECT_EQ(request.createdFlag1, 1);
        EXPECT_EQ(request.createdFlag2, 1);
        lastPlacement = placement;
        // The effect gets the animation fields as they are now and returns that copy later.
        // Without an effect definition, or without its animation, it reports none.
        auto definition = EffectDefinition(request.effectId);
        return std::make_unique<RecordingEffect>(
            request.effectId, definition ? AnimationDefinition(definition->animationId) : std::nullopt, key, log);
    }

    // Define(1, true, 5, 2) makes effect 1 use animation 101 and gives animation 101 priority 5
    // and repeat mode 2. Defining an id again overwrites both entries.
    void Define(int32_t id, bool restartable, uint32_t priority, int32_t repeatMode)
    {
        effects[id] = {100 + id, restartable};
        animations[100 + id] = {priority, repeatMode};
    }

    std::map<int32_t, EffectDefinitionFields> effects;
    std::map<int32_t, EffectAnimationFields> animations;
    std::vector<std::string> log;
    EffectPlacement lastPlacement;
};

// The 7 and 3 are what a restart must pass on, seen in the log as "restart 1 value 7 group 3".
EffectRequest Request(int32_t id)
{
    EffectRequest request;
    request.effectId = id;
    request.restartValue = 7;
    request.ticketGroup = 3;
    return request;
}

} // namespace

// What a second request does to a slot holding effect 1, by the two effects' definitions.
TEST(CharacterEffectSlotsTest, ASecondRequestReplacesRestartsOrKeepsTheSlotsEffect)
{
    struct Case {
        const char* name;
        int32_t secondId;
        bool restartable;
        uint32_t firstPriority;
        uint32_t secondPriority;
        int32_t repeatMode;
        std::vector<std::string> log;
        // The effect id expected in the slot afterwards, with 0 for an empty slot.
        int32_t slotId;
    };
    const Case cases[] = {
        {"same effect, repeat mode 2: restarted in place", 1, true, 5, 5, 2, {"restart 1 value 7 group 3"}, 1},
        {"same effect, repeat mode 0: kept", 1, true, 5, 5, 0, {}, 1},
        {"same effect, not restartable: kept", 1, false, 5, 5, 2, {}, 1},
        {"same effect, another repeat mode: replaced", 1, true, 5, 5, 1,
         {"destroy 1", "create 1 key 131081"}, 1},
        {"lower priority: kept", 2, true, 6, 5, 1, {}, 1},
        {"equal priority: replaced", 2, true, 5, 5, 1, {"destroy 1", "create 2 key 131081"}, 2},
        {"higher priority: replaced", 2, true, 5, 9, 1, {"destroy 1", "create 2 key 131081"}, 2},
        {"removal", -1, true, 5, 5, 1, {"destroy 1"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        host.Define(1, c.restartable, c.firstPriority, c.repeatMode);
        host.Define(2, true, c.secondPriority, c.repeatMode);
        CharacterEffectSlots slots;
        // The player bit is 131072, so index 9 gives the key 131081 that the expected logs
        // contain.
        const int32_t key = 9 | CharacterEffectSlots::kPlayerKeyBit;
        EffectRequest first = Request(1);
        ASSERT_TRUE(slots.SetEffectSlot(3, key, {}, first, host));
        // Kept only to compare identity: a replacement destroys this object, so the pointer is not
        // followed.
        SlotEffect* before = slots.Slot(3);
        // Drops the line the first creation wrote, leaving the log to the second request alone.
        host.log.clear();
        EffectRequest second = Request(c.secondId);
        ASSERT_TRUE(slots.SetEffectSlot(3, key, {}, second, host));
        EXPECT_EQ(host.log, c.log);
        if (c.slotId == 0) {
            EXPECT_EQ(slots.Slot(3), nullptr);
        } else {
            ASSERT_NE(slots.Slot(3), nullptr);
            EXPECT_EQ(slots.Slot(3)->EffectId(), c.slotId);
        }
        if (c.log.empty() || c.log.front().starts_with("restart")) {
            EXPECT_EQ(slots.Slot(3), before) << "kept or restarted effects stay the same entity";
        }
        // Only a replacement writes two lines, a destroy and a create, so a log of two means that
        // an entity was made. A restart or a removal writes one and must leave the flag at 0.
        EXPECT_EQ(second.createdFlag1, c.log.size() == 2 ? 1 : 0);
    }
}

// While the registry does not serve, no definition is found: another id replaces, the same id
// keeps; a new entity gets the character's key and the placement as given.
TEST(CharacterEffectSlotsTest, WithoutDefinitionsAnotherEffectReplacesAndTheSameOneStays)
{
    RecordingHost host;
    CharacterEffectSlots slots;
    EffectPlacement placement;
    placement.position = {1, 2, 3, 4};
    placement.value = 99;
    EffectRequest request = Request(4);
    ASSERT_TRUE(slots.SetEffectSlot(0, 12 | CharacterEffectSlots::kNonPlayerKeyBit, placement, request, host));
    EXPECT_EQ(host.lastPlacement.position, placement.position);
    EXPECT_EQ(host.lastPlacement.value, 99);
    // The request is built anew because the call before it set the created flags in it.
    request = Request(4);
    // 65548 is 65536 + 12, the same key as the one composed from the non-player bit above.
    ASSERT_TRUE(slots.SetEffectSlot(0, 65548, placement, request, host));
    request = Request(5);
    ASSERT_TRUE(slots.SetEffectSlot(0, 65548, placement, request, host));
    EXPECT_EQ(host.log, (std::vector<std::string> {"create 4 key 65548", "destroy 4", "create 5 key 65548"}));
    EXPECT_EQ(slots.Slot(0)->EffectId(), 5);
}

// A slot byte from a message can name any of 256 slots; only 0..4 exist. The others are refused
// with every slot left as it was and nothing created.
TEST(CharacterEffectSlotsTest, SlotIndexesOutsideTheFiveSlotsAreRejected)
{
    RecordingHost host;
    CharacterEffectSlots slots;
    // Slots 0 to 4 get effects 10 to 14, so a slot changed by a refused request would show a wrong
    // id.
    for (int32_t index = 0; index < CharacterEffectSlots::kSlotCount; ++index) {
        EffectRequest request = Request(10 + index);
        ASSERT_TRUE(slots.SetEffectSlot(index, 1, {}, request, host));
    }
    host.log.clear();
    // -1 and 5 lie directly outside the range; 128 and 255 are values a byte can still carry.
    for (int32_t index : {-1, 5, 128, 255}) {
        SCOPED_TRACE(index);
        EffectRequest request = Request(20);
        EXPECT_FALSE(slots.SetEffectSlot(index, 1, {}, request, host));
        EXPECT_EQ(request.createdFlag1, 0);
        // A removal is tried too, since it takes the same index and could otherwise empty a slot.
        request = Request(-1);
        EXPECT_FALSE(slots.SetEffectSlot(index, 1, {}, request, host));
        EXPECT_EQ(slots.Slot(index), nullptr);
    }
    EXPECT_TRUE(host.log.empty());
    for (int32_t index = 0; index < CharacterEffectSlots::kSlotCount; ++index)
        EXPECT_EQ(slots.Slot(index)->EffectId(), 10 + index);
}

// The character's end destroys what its slots hold.
TEST(CharacterEffectSlotsTest, DestroyingTheSlotsDestroysTheirEffects)
{
    RecordingHost host;
    {
        // The inner scope ends the slots while the host and its log are still alive to record it.
        CharacterEffectSlots slots;
        EffectRequest a = Request(1);
        EffectRequest b = Request(2);
        ASSERT_TRUE(slots.SetEffectSlot(1, 1, {}, a, host));
        ASSERT_TRUE(slots.SetEffectSlot(4, 1, {}, b, host));
        host.log.clear();
    }
    // Effect 2 sits in slot 4 and goes before effect 1 in slot 1, so the higher slot is destroyed
    // first.
    EXPECT_EQ(host.log, (std::vector<std::string> {"destroy 2", "destroy 1"}));
}
