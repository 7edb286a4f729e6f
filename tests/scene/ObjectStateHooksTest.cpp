/*
 * Checks how the animation states of characters and of placed objects answer the hooks called on
 * them when an animation ends, continues or loads. The character tests put a real state on top of
 * a recording host: the test sets what the host answers, calls one hook, then reads what the state
 * did to the host. The placed object tests use real objects from the fixture and look at the
 * state's action layer instead. Both take their animations from the same small in-memory source,
 * so a test decides by adding an id or leaving it out whether a load can get as far as a model.
 */
#include "PlacedObjectFixture.h"

#include "core/HeapShared.h"
#include "definitions/SequenceDefinition.h"
#include "models/Model.h"
#include "scene/CharacterObjectState.h"
#include "scene/MovementController.h"
#include "scene/PlacedObjectState.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace hvn {
namespace {

// Animations by id, each with frames of one tick; ids missing from the map have no definition.
class Animations final : public AnimationSource {
public:
    // Adding an id again replaces both its definition and its timeline. Add(8, 2) gives two frames
    // of length 1, so one pass over the animation takes two ticks.
    void Add(int32_t id, size_t frames)
    {
        definitions[id] = MakeHeapShared<SequenceDefinition>(nullptr, id);
        auto timeline = MakeHeapShared<FrameTimeline>();
        timeline->lengths.assign(frames, 1);
        timelines[id] = timeline;
    }
    SharedPtr<SequenceDefinition> Definition(int32_t id) override
    {
        auto it = definitions.find(id);
        return it == definitions.end() ? SharedPtr<SequenceDefinition>() : it->second;
    }
    // The frame set argument and the model are ignored, so an animation has the same timeline
    // whatever it is shown on. The lookup by operator[] would insert an empty pointer for an
    // unknown id; definitions handed out by this source have their timeline entered in the same
    // Add call.
    SharedPtr<const FrameTimeline> Frames(const SequenceDefinition& definition, int32_t, const SharedPtr<Model>&) override
    {
        return timelines[definition.Id()];
    }

    std::map<int32_t, SharedPtr<SequenceDefinition>> definitions;
    std::map<int32_t, SharedPtr<const FrameTimeline>> timelines;
};

// The state is set by hand because the model has no data to load; the tests need it for its
// identity and for being copied.
SharedPtr<Model> FinalisedModel()
{
    SharedPtr<Model> model = MakeHeapShared<Model>();
    model->state = ModelState::Finalised;
    return model;
}

// A character as its animation state sees it, recording what the state does to it.
class RecordingCharacter final : public CharacterStateHost {
public:
    // The controller is a real one, so the queued steps and the catch-up counter that the tests
    // read follow the rules of the production class.
    RecordingCharacter()
        : movement(MovementController::Create(MovementController::Kind::Stepping))
    {
    }

    std::vector<int32_t>& ExpectedSequences() override { return expected; }
    bool TimedMovementOver() const override { return movementOver; }
    MovementController* StepController() override { return movement.get(); }
    // The three values have exact float representations, so the tests can compare them with the
    // doubles of the resting record without a tolerance.
    void CurrentPosition(float& x, float& y, float& z) const override
    {
        x = 1536.5f;
        y = -20.0f;
        z = 2048.0f;
    }
    void SetRestingRecord(const RestingRecord& record) override
    {
        resting = record;
        ++restingWrites;
    }
    bool ContinueSequence(int32_t id) override
    {
        continueAsked.push_back(id);
        return keepGoing;
    }
    void BeginModelRequest() override { ++openRequests; }
    // The handle is passed out whatever the status, so a caller that ignored Pending would get a
    // usable pointer and be noticed by the tests.
    ArchiveStatus FetchModel(AssetHandle*& out) override
    {
        ++fetches;
        out = &handle;
        return status;
    }
    void EndModelRequest() override { --openRequests; }

    std::vector<int32_t> expected;
    bool movementOver = true;
    std::unique_ptr<MovementController> movement;
    // Starts with values that differ from those a rest writes (word 0 and the fixed position), so
    // a field left unwritten shows up.
    RestingRecord resting { 7, -1.0, -1.0, -1.0 };
    int restingWrites = 0;
    std::vector<int32_t> continueAsked;
    bool keepGoing = false;
    int openRequests = 0;
    int fetches = 0;
    AssetHandle handle;
    ArchiveStatus status = ArchiveStatus::Ready;
};

TEST(CharacterObjectState, AnEndedAnimationRecordsTheRestOnlyWhenTheMovementIsOver)
{
    enum class Queue { Empty, NewestDefault, NewestWalk };
    struct Case {
        std::vector<int32_t> expected;
        int32_t ended;
        bool movementOver;
        Queue queue;
        bool listCleared;
        bool rests;
    };
    // Clearing the list and resting are decided separately. In the first row 9 is in { 4, 9 }, so
    // the whole list goes, the 4 included. In the second 9 is not in { 4 }, so the list stays, yet
    // the character rests. In the third the list is cleared although the running movement prevents
    // the rest.
    const Case cases[] = {
        { { 4, 9 }, 9, true,  Queue::Empty,         true,  true  },
        { { 4 },    9, true,  Queue::Empty,         false, true  }, // not expected: still rests
        { { 9 },    9, false, Queue::Empty,         true,  false }, // timed movement still running
        { {},       9, true,  Queue::NewestDefault, false, true  },
        { { 9 },    9, true,  Queue::NewestWalk,    true,  false }, // still walking
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ended " << c.ended << " over " << c.movementOver << " queue " << int(c.queue));
        Animations animations;
        RecordingCharacter character;
        CharacterObjectState state(character, animations, nullptr, nullptr);
        character.expected = c.expected;
        character.movementOver = c.movementOver;
        // Both queues begin with a Walk step and differ in the step pushed last, so the outcome
        // shows that the newest step decides and not the oldest.
        if (c.queue != Queue::Empty) {
            character.movement->PushStep({}, { 0, 600.0f, 0.0f, 600.0f }, MoveType::Walk);
            character.movement->PushStep({}, { 0, 700.0f, 0.0f, 600.0f },
                                         c.queue == Queue::NewestDefault ? MoveType::Default : MoveType::Walk);
        }
        // Raised twice so that a reset to 0 can be told from a counter left alone at 2, or lowered
        // by one.
        character.movement->RaiseCatchUp();
        character.movement->RaiseCatchUp();

        state.OnAnimationEnded(c.ended);

        // A list that was empty from the start stays empty, hence the second half of the
        // condition.
        EXPECT_EQ(character.expected.empty(), c.listCleared || c.expected.empty());
        EXPECT_EQ(character.restingWrites, c.rests ? 1 : 0);
        EXPECT_EQ(character.movement->CatchUpCounter(), c.rests ? 0 : 2);
        if (c.rests) {
            EXPECT_EQ(character.resting.word, 0u);
            EXPECT_EQ(character.resting.x, 1536.5);
            EXPECT_EQ(character.resting.y, -20.0);
            EXPECT_EQ(character.resting.z, 2048.0);
        }
    }
}

TEST(CharacterObjectState, ContinueAsksTheCharacter)
{
    Animations animations;
    RecordingCharacter character;
    CharacterObjectState state(character, animations, nullptr, nullptr);
    character.keepGoing = true;
    EXPECT_TRUE(state.ContinueAction(12));
    character.keepGoing = false;
    EXPECT_FALSE(state.ContinueAction(13));
    EXPECT_EQ(character.continueAsked, (std::vector<int32_t> { 12, 13 }));
}

TEST(CharacterObjectState, LoadsAnswerTheCharactersModelOnceTheAnimationHasADefinition)
{
    Animations animations;
    animations.Add(5, 2);
    animations.Add(6, 2);
    RecordingCharacter character;
    CharacterObjectState state(character, animations, nullptr, nullptr);

    // No definition: no model, and the character is not even asked.
    AnimationLoadResult load;
    EXPECT_FALSE(state.LoadBaseAnimation(load, 77));
    EXPECT_EQ(character.fetches, 0);

    // The character's request still under way.
    character.status = ArchiveStatus::Pending;
    // A pending fetch makes the load fail, but the request that was begun must still be ended; the
    // counter back at 0 shows the pair is balanced on this early way out too.
    EXPECT_FALSE(state.LoadBaseAnimation(load, 5));
    EXPECT_EQ(character.openRequests, 0);

    const SharedPtr<Model> first = FinalisedModel();
    character.handle.Assign(first);
    character.status = ArchiveStatus::Ready;
    ASSERT_TRUE(state.LoadBaseAnimation(load, 5));
    EXPECT_EQ(load.frameModel.Get(), first.Get());
    ASSERT_TRUE(load.model);
    EXPECT_NE(load.model.Get(), first.Get()); // a private copy
    const Model* copy = load.model.Get();

    // Any animation with a definition answers the same model; the copy is kept while the model is.
    AnimationLoadResult again;
    // The cached copy belongs to the source model and not to the animation id, so going from 5 to
    // 6 must not make another copy.
    ASSERT_TRUE(state.LoadBaseAnimation(again, 6));
    EXPECT_EQ(again.model.Get(), copy);
    // The second layer keeps a cache of its own.
    AnimationLoadResult overlay;
    ASSERT_TRUE(state.LoadActionAnimation(overlay, 6));
    EXPECT_EQ(overlay.frameModel.Get(), first.Get());
    EXPECT_NE(overlay.model.Get(), copy);

    // A new model of the character: a new copy.
    const SharedPtr<Model> second = FinalisedModel();
    character.handle.Assign(second);
    ASSERT_TRUE(state.LoadBaseAnimation(load, 5));
    EXPECT_EQ(load.frameModel.Get(), second.Get());
    EXPECT_NE(load.model.Get(), copy);

    // The character shows nothing: the animation shows nothing, and the cache goes.
    character.handle.Reset();
    // An empty handle with status Ready is a successful load of nothing, unlike the failures
    // above. The result still holds the second model from the previous call, so the load has to
    // clear both of its pointers.
    ASSERT_TRUE(state.LoadBaseAnimation(load, 5));
    EXPECT_FALSE(load.model);
    EXPECT_FALSE(load.frameModel);
    EXPECT_FALSE(state.PrimaryCache().instance);
    EXPECT_EQ(character.openRequests, 0);
}

TEST(CharacterObjectState, AnAnimationWithoutADefinitionShowsNoModelAndKeepsThePreviousOne)
{
    Animations animations;
    animations.Add(5, 3);
    RecordingCharacter character;
    character.handle.Assign(FinalisedModel());
    CharacterObjectState state(character, animations, nullptr, nullptr);

    state.RequestPrimary(40, 0, false); // no definition
    state.Update(1, 1, false, 0);
    EXPECT_FALSE(state.shownModel);

    state.RequestPrimary(5, 0, false);
    state.Update(2, 2, false, 0);
    ASSERT_TRUE(state.shownModel);
    const Model* shown = state.shownModel.Get();

    // Same missing definition as with 40, but now a model is on show: a failed load leaves it in
    // place instead of blanking the character.
    state.RequestPrimary(41, 0, false);
    state.Update(3, 3, false, 0);
    EXPECT_EQ(state.shownModel.Get(), shown);
}

// --- placed objects ---

class PlacedObjectStateTest : public PlacedObjectFixture {
protected:
    // An empty id list gives an object without an animation of its own; the tests then set one
    // through ApplyStateChange where they need it.
    SharedPtr<PlacedObject> Animated(std::vector<int32_t> animationIds)
    {
        SharedPtr<SceneryDefinition> definition = Definition(3);
        for (int32_t id : animationIds)
            definition->weightedIds.PushBack({ id, 100 });
        return Place(definition, 0, 10, 0, 5, 5);
    }

    Animations animations;
};

TEST_F(PlacedObjectStateTest, OnlyAnObjectWithAnAnimationGetsAState)
{
    SharedPtr<PlacedObject> still = Animated({});
    EXPECT_FALSE(PlacedObjectState::AttachIfAnimated(*still, animations, nullptr, nullptr));
    EXPECT_EQ(still->AnimationState(), nullptr);

    SharedPtr<PlacedObject> moving = Animated({ 8 });
    EXPECT_TRUE(PlacedObjectState::AttachIfAnimated(*moving, animations, nullptr, nullptr));
    SceneObjectState* state = moving->AnimationState();
    ASSERT_NE(state, nullptr);
    // Attaching twice must keep the first state, as a new one would lose the animation in
    // progress.
    EXPECT_TRUE(PlacedObjectState::AttachIfAnimated(*moving, animations, nullptr, nullptr));
    EXPECT_EQ(moving->AnimationState(), state);

    // Its loads answer the object's own model whatever the animation.
    AnimationLoadResult load;
    ASSERT_TRUE(state->LoadBaseAnimation(load, 8));
    EXPECT_EQ(load.model.Get(), moving->mainModel.GetModel().Get());
    ASSERT_TRUE(state->LoadActionAnimation(load, 1234));
    EXPECT_EQ(load.model.Get(), moving->mainModel.GetModel().Get());
    // Without a main model the load fails here, whereas a character with an empty handle gets a
    // successful, empty result.
    moving->mainModel.Reset();
    EXPECT_FALSE(state->LoadBaseAnimation(load, 8));

    EXPECT_TRUE(PlacedObjectState::ReleaseIfIdle(*moving));
    EXPECT_EQ(moving->AnimationState(), nullptr);
}

TEST_F(PlacedObjectStateTest, ContinueRestartsTheSameAnimationOrStartsTheObjectsOwn)
{
    struct Case {
        int32_t objectAnimation; // -1: none
        int32_t ended;
        bool nextBusy;
        bool answer;
        int32_t nextAfter;
    };
    // The second row restarts the ended animation itself, so nothing is queued. In the third, 6
    // ended on an object whose own animation is 8, so 8 is queued. In the fourth the slot already
    // holds 30, which is kept, and the answer is still true.
    const Case cases[] = {
        { -1, 8, false, false, -1 },
        {  8, 8, false, true,  -1 },
        {  8, 6, false, true,   8 },
        {  8, 6, true,  true,  30 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.objectAnimation << " ended " << c.ended << " busy " << c.nextBusy);
        SharedPtr<PlacedObject> object = Animated({});
        object->ApplyStateChange(c.objectAnimation, 0, 0, 0);
        PlacedObjectState state(*object, animations, nullptr, nullptr);
        if (c.nextBusy)
            state.action.next.id = 30;
        EXPECT_EQ(state.ContinueAction(c.ended), c.answer);
        EXPECT_EQ(state.action.next.id, c.nextAfter);
        // Holds for the third row alone, where the object's own animation was put into the free
        // slot.
        if (c.objectAnimation != -1 && c.nextAfter == c.objectAnimation && c.ended != c.objectAnimation) {
            EXPECT_EQ(state.action.next.newPlayerByte, 1) << "the object's own animation follows with option 1";
        }
    }
}

TEST_F(PlacedObjectStateTest, AnEndingAnimationOfTheObjectStartsAgainAtOnce)
{
    animations.Add(8, 2);
    for (bool animated : { true, false }) {
        SCOPED_TRACE(animated);
        SharedPtr<PlacedObject> object = Animated({});
        object->ApplyStateChange(animated ? 8 : -1, 0, 0, 0);
        PlacedObjectState state(*object, animations, nullptr, nullptr);
        ASSERT_TRUE(state.RequestSecondary(false, 8, 0, 0));
        int32_t restarts = 0;
        int32_t lastStart = -1;
        // With two frames of one tick, twelve ticks leave room for several passes, so asking for
        // at least two restarts does not depend on the exact tick of the first start.
        for (int32_t tick = 1; tick <= 12; ++tick) {
            state.Update(tick, tick, false, 0);
            if (state.action.current.player && state.action.current.player->cursor) {
                const int32_t start = state.action.current.player->cursor->frameStartTick;
                // A new start tick also comes with each ordinary frame change; it counts as a
                // restart when the cursor is back on frame 0.
                if (lastStart != -1 && start != lastStart && state.action.current.player->cursor->frame == 0)
                    ++restarts;
                lastStart = start;
            }
        }
        if (animated) {
            EXPECT_EQ(state.action.current.id, 8);
            EXPECT_GE(restarts, 2);
        } else {
            // Without an animation of its own the object refuses to continue, so the requested 8
            // plays out and the layer becomes empty.
            EXPECT_EQ(state.action.current.id, -1);
        }
    }
}

} // namespace
} // namespace hvn
