// Marking a scene object's reference to a key of the scene's reference sets as used.
#include "scene/SceneReferenceSets.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

// Sets 4 (keys -7, 3, 9) and 12 (key 3), every key unused.
SceneReferenceSets SceneReferenceSetsFixture()
{
    SceneReferenceSets sets;
    // The reference is last used before set 12 is added, so the fixture does not depend on whether
    // adding a set moves the others.
    SceneReferenceSets::KeySet& four = sets.FindOrAdd(4);
    four[-7] = 0;
    four[3] = 0;
    four[9] = 0;
    sets.FindOrAdd(12)[3] = 0;
    return sets;
}

// A set that is not listed counts as having no used key, so callers need no null check.
bool SceneReferenceSetsAnyUsed(const SceneReferenceSets& sets, int32_t id)
{
    const SceneReferenceSets::KeySet* keys = sets.Find(id);
    if (keys == nullptr)
        return false;
    for (const auto& [key, used] : *keys)
        if (used != 0)
            return true;
    return false;
}

TEST(SceneReferenceSetsTest, AReferenceMarksItselfAndOnlyItsKeyInItsOwnSet)
{
    SceneReferenceSets sets = SceneReferenceSetsFixture();
    // The fields are the key, the id of its set and the used mark, in that order.
    SceneKeyReference negative { -7, 4, 0 };
    negative.MarkInUse(sets);
    EXPECT_EQ(negative.used, 1);
    EXPECT_EQ(sets.Find(4)->at(-7), 1) << "keys compare as signed numbers";
    EXPECT_EQ(sets.Find(4)->at(3), 0);
    EXPECT_EQ(sets.Find(4)->at(9), 0);
    EXPECT_FALSE(SceneReferenceSetsAnyUsed(sets, 12)) << "the same key in another set stays";

    SceneKeyReference three { 3, 12, 0 };
    three.MarkInUse(sets);
    EXPECT_EQ(sets.Find(12)->at(3), 1);
    EXPECT_EQ(sets.Find(4)->at(3), 0);
}

TEST(SceneReferenceSetsTest, EdgeCasesMarkOnceOrNothing)
{
    struct Case {
        const char* what;
        SceneKeyReference reference;
        uint8_t usedAfter;
    };
    const Case cases[] = {
        {"key -1 marks nothing, not even itself", {-1, 4, 0}, 0},
        {"id 0 marks only itself", {3, 0, 0}, 1},
        {"a key absent from its set", {5, 4, 0}, 1},
        {"an already used reference", {9, 4, 1}, 1},
        {"a set not listed yet", {3, 30, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from fresh sets, so a mark left by one cannot hide a failure in the
        // next.
        SceneReferenceSets sets = SceneReferenceSetsFixture();
        SceneKeyReference reference = c.reference;
        reference.MarkInUse(sets);
        EXPECT_EQ(reference.used, c.usedAfter);
        // Holds for the already used reference too: key 9 exists in set 4, yet it stays unmarked
        // because the reference returns early.
        EXPECT_FALSE(SceneReferenceSetsAnyUsed(sets, 4));
        EXPECT_FALSE(SceneReferenceSetsAnyUsed(sets, 12));
    }
    // A set asked for is listed from then on, empty.
    SceneReferenceSets sets = SceneReferenceSetsFixture();
    SceneKeyReference unlisted { 3, 30, 0 };
    unlisted.MarkInUse(sets);
    ASSERT_NE(sets.Find(30), nullptr);
    EXPECT_TRUE(sets.Find(30)->empty());
    // Sets 4 and 12 from the fixture plus the newly listed 30.
    EXPECT_EQ(sets.Size(), 3u);

    // A second mark of a used reference leaves a key that was cleared in between alone.
    SceneKeyReference once { 9, 4, 0 };
    once.MarkInUse(sets);
    ASSERT_EQ(sets.Find(4)->at(9), 1);
    // Cleared by hand while the reference still says used, so a second write to the set would
    // show.
    sets.FindOrAdd(4)[9] = 0;
    once.MarkInUse(sets);
    EXPECT_EQ(sets.Find(4)->at(9), 0);
}

TEST(SceneReferenceSetsTest, SetsStayInIdOrderAndAreFoundAgain)
{
    SceneReferenceSets sets;
    // Five calls but four sets, because the second 9 finds the existing one.
    for (int32_t id : {9, -2, 5, 9, 0})
        sets.FindOrAdd(id);
    EXPECT_EQ(sets.Size(), 4u);
    sets.FindOrAdd(5)[1] = 0;
    ASSERT_NE(sets.Find(5), nullptr);
    EXPECT_EQ(sets.Find(5)->size(), 1u);
    // Find only looks, unlike FindOrAdd, so asking for 7 does not list it.
    EXPECT_EQ(sets.Find(7), nullptr);
    EXPECT_TRUE(sets.Find(-2)->empty());
}

} // namespace
} // namespace hvn
