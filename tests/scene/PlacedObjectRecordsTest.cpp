// Placed objects on the object records written by tools/definition_fixtures.py: the transform
// table on a client variable, the weighted animation list and the sound record, decoded as the
// client decodes them.

#include "PlacedObjectFixture.h"

#include "definitions/GoldenRecords.h"
#include "definitions/SequenceDefinition.h"
#include "scene/SceneObjectState.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace hvn {
namespace {

class PlacedObjectRecordsNoAnimations final : public AnimationSource {
public:
    SharedPtr<SequenceDefinition> Definition(int32_t) override { return {}; }
    SharedPtr<const FrameTimeline> Frames(const SequenceDefinition&, int32_t, const SharedPtr<Model>&) override
    {
        return {};
    }
};

// Refuses both loads, so the requested ids remain in the next slots for the test to read.
class PlacedObjectRecordsWaitingState final : public SceneObjectState {
public:
    explicit PlacedObjectRecordsWaitingState(AnimationSource& source) : SceneObjectState(source, nullptr, nullptr) {}
    bool LoadBaseAnimation(AnimationLoadResult&, int32_t) override { return false; }
    bool LoadActionAnimation(AnimationLoadResult&, int32_t) override { return false; }
};

class PlacedObjectRecordsTest : public PlacedObjectFixture {
protected:
    // Decodes a named record over a fixture definition with the given id. The function returns a
    // value, so GoogleTest's ASSERT macros can't be used in it: a missing or undecodable record is
    // reported, but the definition is returned anyway and the test runs on.
    SharedPtr<SceneryDefinition> Decoded(const char* name, int32_t id)
    {
        SharedPtr<SceneryDefinition> definition = Definition(id);
        const std::vector<uint8_t> bytes = test::GoldenRecord(name);
        EXPECT_FALSE(bytes.empty()) << name;
        EXPECT_EQ(test::DecodeBytes(*definition, bytes), ArchiveStatus::Ready) << name;
        return definition;
    }
};

TEST_F(PlacedObjectRecordsTest, TransformRecordShowsNothingThenItsVariantWithoutFade)
{
    // Entry 0 of the table is no object, anything past it the default, record 8.
    SharedPtr<PlacedObject> object = Place(Decoded("scenery-transform", 100), 0, 10, 0, 5, 5);
    // Selects entry 0 of the table, so the update must end with nothing shown, which is an id of
    // -1.
    variables.values[3] = 0;
    object->Update(nullptr, 10, Matrix44 {});
    EXPECT_EQ(object->shownId, -1);
    EXPECT_FALSE(object->IsVisibleOnLevel());

    // Now past entry 0, so the default applies. The value 8 read from the current definition below
    // identifies the record that was chosen.
    variables.values[3] = 1;
    // Cleared by hand so that the 1 checked below can only come from the second update.
    object->fadeSkip = 0;
    object->mainModel.Assign(FinalisedModel());
    object->Update(nullptr, 11, Matrix44 {});
    ASSERT_TRUE(object->CurrentDefinition());
    EXPECT_EQ(object->CurrentDefinition()->value196, 8);
    EXPECT_EQ(object->fadeSkip, 1);
    EXPECT_TRUE(object->IsVisibleOnLevel());
}

TEST_F(PlacedObjectRecordsTest, WeightedRecordPlaysAPickedActionAndNoFixedAnimation)
{
    // A fixed seed repeats the same pick with a given C library. Libraries may produce different
    // sequences, which is why either id is accepted below.
    std::srand(7); // the weighted pick draws from the C generator
    PlacedObjectRecordsNoAnimations source;
    SharedPtr<PlacedObject> object = Place(Decoded("scenery-weights", 100), 0, 10, 0, 5, 5);
    auto* state = new PlacedObjectRecordsWaitingState(source);
    object->AdoptAnimationState(state);
    object->Update(nullptr, 10, Matrix44 {});
    EXPECT_EQ(state->base.next.id, -1) << "two entries: no fixed animation";
    EXPECT_TRUE(state->action.next.id == 1 || state->action.next.id == 2) << state->action.next.id;
}

TEST_F(PlacedObjectRecordsTest, SoundRecordPlaysItsLoopAndOnlyTheFirstOfTwoRandomSounds)
{
    SharedPtr<PlacedObject> object = Place(Decoded("scenery-sound", 100), 0, 10, 0, 5, 5);
    object->Update(nullptr, 10, Matrix44 {});
    ASSERT_EQ(audio.voices.size(), 2u);
    // The loop is started before the random sound, so the order of the voices matters here. Both
    // references point into the voice list and are used up before another object is updated.
    const EmitterSound& loop = audio.voices[0].sound;
    EXPECT_EQ(loop.id, 12);
    EXPECT_EQ(loop.kind, PlacedObject::kLoopingSoundKind);
    EXPECT_EQ(loop.loops, -1);
    EXPECT_EQ(loop.volume, 9);
    // Distances in the record are scaled by 512: 11 becomes 5632 and 4 becomes 2048. The random
    // sound's outer distance adds the two first, giving 15 * 512 = 7680.
    EXPECT_EQ(loop.innerDistance, 11 * 512);
    EXPECT_EQ(loop.outerDistance, 4 * 512);
    const EmitterSound& random = audio.voices[1].sound;
    EXPECT_EQ(random.id, 5) << "NextRandom(count - 1) with two sounds always picks the first";
    EXPECT_EQ(random.kind, PlacedObject::kRandomSoundKind);
    EXPECT_EQ(random.outerDistance, (4 + 11) * 512);

    // Placed while the first object still has its two voices, so an unchanged count means that
    // this one added none.
    SharedPtr<PlacedObject> silent = Place(Decoded("scenery-defaults", 101), 0, 10, 0, 6, 6);
    silent->Update(nullptr, 10, Matrix44 {});
    EXPECT_EQ(audio.voices.size(), 2u) << "a record without sound plays nothing";
}

} // namespace
} // namespace hvn
