/*
 * Checks that setting a character's interaction target keeps the resolved character only while
 * both index and kind stay the same, and that a new character has no target.
 */
#include "handlers/Characters.h"

#include "core/HeapShared.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

constexpr int32_t kNpc = InteractionTarget::kNonPlayer;
constexpr int32_t kPlayer = InteractionTarget::kPlayer;
constexpr int32_t kNone = InteractionTarget::kNone;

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
    // The test holds this reference through every row, so a null from Lock() means that the target
    // was dropped, not that the character died.
    SharedPtr<Character> target = MakeHeapShared<NonPlayerCharacter>(7);
    for (const Case& c : cases) {
        // A fresh character for each row keeps one row's change of target from reaching the next.
        NonPlayerCharacter character(3);
        character.SetInteractionTarget(7, kNpc);
        character.ResolveInteractionTarget(target);
        character.SetInteractionTarget(c.index, c.kind);
        EXPECT_EQ(character.Interaction().index, c.index);
        EXPECT_EQ(character.Interaction().kind, c.kind);
        EXPECT_EQ(character.Interaction().resolved.Lock().Get(), c.keepsResolved ? target.Get() : nullptr)
            << c.index << " " << c.kind;
    }
}

// No target is the pair of index -1 and kind kNone, the same pair that the last row above sets.
TEST(CharacterInteractionTest, StartsWithNoTarget)
{
    NonPlayerCharacter character(1);
    EXPECT_EQ(character.Interaction().index, -1);
    EXPECT_EQ(character.Interaction().kind, kNone);
    EXPECT_TRUE(character.Interaction().resolved.IsEmpty());
}

} // namespace
} // namespace hvn
