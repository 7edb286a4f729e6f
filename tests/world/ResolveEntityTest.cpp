// Interaction targets and the cameras' entity lookups by kind and index.

#include "core/HeapShared.h"
#include "scene/NonPlayerCharacter.h"
#include "world/CharacterStep.h"
#include "world/WorldState.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace hvn {
namespace {

// Two small tables behind packed references, answering only what they hold.
class Tables final : public CharacterTargetResolver {
public:
    SharedPtr<Character> ResolveCharacter(int32_t reference) override
    {
        asked.push_back(reference);
        const auto found = byReference.find(reference);
        return found == byReference.end() ? SharedPtr<Character>() : found->second;
    }
    std::map<int32_t, SharedPtr<Character>> byReference;
    std::vector<int32_t> asked;
};

TEST(ResolveEntityTest, CameraLookupsByKindAndIndex)
{
    Tables tables;
    const SharedPtr<Character> npc = MakeHeapShared<NonPlayerCharacter>(9);
    const SharedPtr<Character> player = MakeHeapShared<NonPlayerCharacter>(10);
    tables.byReference[0x10009] = npc;
    tables.byReference[0x20004] = player;
    const struct {
        int32_t isNpc;
        int32_t index;
        const Character* found;
    } cases[] = {
        { 1, 9, npc.Get() },       { 7, 9, npc.Get() },  { 0, 4, player.Get() }, { 0, -1, nullptr },
        { 1, 8, nullptr },         { 0, 5, nullptr },
        // Indexes a 16-bit reference cannot carry name nobody, not the player of their low bits.
        { 0, 0x10004, nullptr },   { 0, -65532, nullptr },
    };
    for (const auto& c : cases) {
        const SharedPtr<SceneEntity> found = WorldState::ResolveEntity(tables, c.isNpc, c.index);
        EXPECT_EQ(found.Get(), static_cast<const SceneEntity*>(c.found)) << c.isNpc << " " << c.index;
    }
    // The table's reference and ours: the answers handed out are gone again.
    EXPECT_EQ(npc.UseCount(), 2);
}

TEST(ResolveEntityTest, InteractionTargetTakesTheNewWeakCountBeforeReleasingTheOld)
{
    const SharedPtr<Character> first = MakeHeapShared<NonPlayerCharacter>(1);
    const SharedPtr<Character> second = MakeHeapShared<NonPlayerCharacter>(2);
    const int32_t firstWeak = first.Block()->WeakCount();
    const int32_t secondWeak = second.Block()->WeakCount();
    NonPlayerCharacter holder(3);
    holder.SetInteractionTarget(1, 1);
    holder.ResolveInteractionTarget([&](int32_t kind, int32_t index) {
        EXPECT_EQ(kind, 1);
        EXPECT_EQ(index, 1);
        return first;
    });
    EXPECT_EQ(first.Block()->WeakCount(), firstWeak + 1);

    // The lookup sees the old weak reference still held; afterwards exactly that one is gone.
    holder.SetInteractionTarget(2, 1);
    holder.interactionTarget = WeakPtr<Character>(first);
    holder.ResolveInteractionTarget([&](int32_t, int32_t) {
        EXPECT_EQ(first.Block()->WeakCount(), firstWeak + 1);
        return second;
    });
    EXPECT_EQ(first.Block()->WeakCount(), firstWeak);
    EXPECT_EQ(second.Block()->WeakCount(), secondWeak + 1);
    EXPECT_EQ(holder.interactionTarget.Lock().Get(), second.Get());

    // Nobody found: emptied, and the weak count released once.
    holder.ResolveInteractionTarget([](int32_t, int32_t) { return SharedPtr<Character>(); });
    EXPECT_EQ(second.Block()->WeakCount(), secondWeak);
    EXPECT_FALSE(holder.interactionTarget.Lock());
}

TEST(ResolveEntityTest, KindsThatNameNobodyAreNotLookedUp)
{
    const SharedPtr<Character> kept = MakeHeapShared<NonPlayerCharacter>(1);
    NonPlayerCharacter holder(3);
    int32_t calls = 0;
    const auto find = [&](int32_t, int32_t) {
        ++calls;
        return SharedPtr<Character>();
    };
    // Kind 255: nothing changes.
    holder.interactionTarget = WeakPtr<Character>(kept);
    holder.ResolveInteractionTarget(find);
    EXPECT_EQ(holder.interactionTarget.Lock().Get(), kept.Get());
    // A player target of index -1 is empty without a lookup.
    holder.SetInteractionTarget(-1, 2);
    holder.interactionTarget = WeakPtr<Character>(kept);
    holder.ResolveInteractionTarget(find);
    EXPECT_FALSE(holder.interactionTarget.Lock());
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace hvn
