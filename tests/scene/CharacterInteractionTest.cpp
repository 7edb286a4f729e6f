// The interaction target a character is given by index and kind: only another target drops the
// reference the world update resolved.
#include "scene/NonPlayerCharacter.h"

#include "core/HeapShared.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

constexpr int32_t kNpc = 1;
constexpr int32_t kPlayer = 2;
constexpr int32_t kNone = Character::kNoTargetKind;

TEST(CharacterInteractionTest, OnlyAnotherTargetDropsTheResolvedCharacter)
{
    struct Case {
        int32_t index;
        int32_t kind;
        bool keepsResolved;
    };
    // Each starts from target (7, NPC), resolved.
    const Case cases[] = {
        {7,  kNpc,    true},
        {7,  kPlayer, false},  // the same index of the other table is another character
        {8,  kNpc,    false},
        {-1, kNone,   false},
    };
    SharedPtr<Character> target = MakeHeapShared<NonPlayerCharacter>(7);
    for (const Case& c : cases) {
        NonPlayerCharacter character(3);
        character.SetInteractionTarget(7, kNpc);
        character.interactionTarget = WeakPtr<Character>(target);
        character.SetInteractionTarget(c.index, c.kind);
        EXPECT_EQ(character.targetIndex, c.index);
        EXPECT_EQ(character.targetKind, c.kind);
        EXPECT_EQ(character.interactionTarget.Lock().Get(), c.keepsResolved ? target.Get() : nullptr)
            << c.index << " " << c.kind;
    }
}

TEST(CharacterInteractionTest, StartsWithNoTarget)
{
    NonPlayerCharacter character(1);
    EXPECT_EQ(character.targetIndex, -1);
    EXPECT_EQ(character.targetKind, kNone);
    EXPECT_TRUE(character.interactionTarget.IsEmpty());
}

} // namespace
} // namespace hvn
