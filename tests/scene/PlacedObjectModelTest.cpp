// Placed objects and their models: the highlight style they take and the selection fade, the
// animation requests and their end on dispose, the overlay list, the draw into a view, the screen
// bounds and the pick.

#include "PlacedObjectFixture.h"

#include "definitions/SequenceDefinition.h"
#include "models/MeshPart.h"
#include "models/ModelGeometry.h"
#include "models/ModelInstance.h"
#include "models/ModelPick.h"
#include "scene/RenderSubmission.h"
#include "scene/SceneObjectState.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace hvn {
namespace {

// Evaluate answers a colour whose red is the style entry it was given.
class PlacedObjectModelFakeServices final : public PlacedObjectServices {
public:
    bool HighlightSwitchesOn() const override { return switchesOn; }
    bool ModeOneHighlighting() const override { return modeOne; }
    // The cast turns a negative entry into a huge index, so at() throws for anything outside 0 to
    // 7 and a wrong entry fails the test instead of reading stray memory.
    uint32_t HighlightStyleMode(int32_t entry) const override { return modes.at(size_t(entry)); }
    // Copies the mark at the moment of the call, which lets a test tell whether the object stamped
    // it before or after asking for the advance. The fade itself is left as it was, so a phase set
    // by a test survives the update.
    void AdvanceHighlight(int32_t entry, ObjectHighlightFade& fade, float seconds) override
    {
        advanced.push_back(entry);
        stampAtAdvance = fade.markTick;
        lastSeconds = seconds;
    }
    // The factor is noted before the failure branch, so it is known even for a refused evaluation,
    // and a refusal leaves the output unwritten. The fourth colour component of 1 is what the
    // tests read as "a highlight is shown".
    bool EvaluateHighlight(int32_t entry, const ObjectHighlightFade&, float factor, ObjectHighlightOutput& out) override
    {
        evaluatedFactor = factor;
        if (!evaluateSucceeds)
            return false;
        out.width = 2.0f;
        out.colour[0] = float(entry);
        out.colour[3] = 1.0f;
        return true;
    }
    // Far from the marks the tests set by hand, such as 9 and 40, so a stamp taken from this clock
    // can't be mistaken for an old one.
    int32_t ClockValue() const override { return 4321; }
    int32_t FrameCounter() const override { return 77; }
    float FrameSeconds() const override { return 0.02f; }
    OverlayInstanceList* Overlays() override { return &overlays; }
    ParticleBatchFinder* ParticleBatches() override { return finder; }
    // Ignores the submission and hands out whatever the test has put in the fields below. A null
    // target is how a test says that the view can't be resolved.
    bool ResolveView(RenderSubmission&, ObjectViewInfo& view, SceneDrawTarget*& target) override
    {
        view = viewInfo;
        target = drawTarget;
        return drawTarget != nullptr;
    }
    bool ResolveScreen(SceneView*, ObjectScreenView& out) override
    {
        out = screen;
        return true;
    }

    // All zero until a test writes to it, so a style is in mode 0 unless its entry was set.
    std::array<uint32_t, 8> modes {};
    bool switchesOn { true };
    bool modeOne { false };
    bool evaluateSucceeds { true };
    std::vector<int32_t> advanced;
    int32_t stampAtAdvance { 0 };
    float lastSeconds { 0.0f };
    // Starts at a value that no test expects, which keeps "never evaluated" apart from the factors
    // 0 and 1.
    float evaluatedFactor { -1.0f };
    OverlayInstanceList overlays;
    ObjectViewInfo viewInfo;
    // Not owned; a test points it at a target on its own stack.
    SceneDrawTarget* drawTarget { nullptr };
    ObjectScreenView screen;
    ParticleBatchFinder* finder { nullptr };
};

// The models of these tests carry no attachment records, so no batch is ever asked for.
class NoBatches final : public ParticleBatchFinder {
public:
    // ADD_FAILURE marks the test as failed but doesn't leave the function, so a value still has to
    // be returned.
    size_t FindParticleBatch(ParticleBatchList&, const ModelPointRecord&) override
    {
        ADD_FAILURE() << "no emitter to place";
        return 0;
    }
};

// Keeps the drawn models in call order as plain pointers. They are compared by identity and own
// nothing, so the models must be held elsewhere while a test looks at them.
class PlacedObjectModelRecordingTarget final : public SceneDrawTarget {
public:
    void DrawModel(Model& model) override { drawn.push_back(&model); }
    int32_t DrawAttached(ParticleBatch&) override { return 0; }
    std::vector<Model*> drawn;
};

// Animations never load, so whatever is requested stays waiting where the test can see it.
class NoAnimations final : public AnimationSource {
public:
    SharedPtr<SequenceDefinition> Definition(int32_t) override { return {}; }
    SharedPtr<const FrameTimeline> Frames(const SequenceDefinition&, int32_t, const SharedPtr<Model>&) override
    {
        return {};
    }
};

// Both loads refuse, so a request is never promoted out of the layer's next slot, and the tests
// can read its id and delay there after an update.
class WaitingState final : public SceneObjectState {
public:
    explicit WaitingState(AnimationSource& source) : SceneObjectState(source, nullptr, nullptr) {}
    bool LoadBaseAnimation(AnimationLoadResult&, int32_t) override { return false; }
    bool LoadActionAnimation(AnimationLoadResult&, int32_t) override { return false; }
};

// Ten units to each side of the origin, so twenty along an edge. Half the diagonal is sqrt(100 +
// 100 + 100), about 17.3, and the screen circle test depends on that radius.
BoundingBox TenUnitBox()
{
    BoundingBox box;
    box.min = Vector4f {-10.0f, -10.0f, -10.0f, 0.0f};
    box.max = Vector4f {10.0f, 10.0f, 10.0f, 0.0f};
    return box;
}

class PlacedObjectModelTest : public PlacedObjectFixture {
protected:
    // GoogleTest builds a new fixture for each test, so the switches and recorded calls start from
    // their defaults, and the hook has to be pointed at the new services each time. Objects are
    // placed after this has run.
    void SetUp() override
    {
        PlacedObjectFixture::SetUp();
        PlacedObjectHooks::Installed().services = &services;
    }

    PlacedObjectModelFakeServices services;
};

// The rows pin down how an entry is chosen. The alternative style gives 7 whatever the definition
// says; style 9 gives 5; style 8, or a definition without colours, gives 5 once the fade has
// started and nothing before that. The plain styles 0 and 6 stand for themselves, while 12 and -3
// fall back to 0.
TEST_F(PlacedObjectModelTest, HighlightStyleFollowsTheDefinitionAndTheFade)
{
    constexpr int32_t kNone = -1;
    struct Row {
        bool colours;
        bool alternative;
        int32_t style;
        bool fadeStarted;
        int32_t expected;
        const char* what;
    } const rows[] = {
        {false, false, 3, false, kNone, "no colours, fade not started"},
        {false, false, 3, true, 5, "no colours, fade started"},
        {true, true, 3, false, 7, "alternative style"},
        {true, false, 9, false, 5, "automatic"},
        {true, false, 8, false, kNone, "on selection, fade not started"},
        {true, false, 8, true, 5, "on selection, fade started"},
        {true, false, 0, false, 0, "entry 0"},
        {true, false, 6, false, 6, "entry 6"},
        {true, false, 12, false, 0, "out of range"},
        {true, false, -3, false, 0, "negative"},
    };
    // Each row gets its own definition and object, so no colour, phase or model state carries over
    // from the row before.
    for (const Row& row : rows) {
        SharedPtr<SceneryDefinition> definition = Definition(2);
        if (row.colours)
            definition->highlightColours.PushBack(0x00ff00);
        definition->highlightStyle = row.style;
        SharedPtr<PlacedObject> object = Place(definition, 0, 10, 0, 5, 5);
        object->alternativeStyle = row.alternative ? 1 : 0;
        // A phase of -2 counts as a fade that hasn't started, 0.5 as one under way.
        object->highlight.phase = row.fadeStarted ? 0.5f : -2.0f;
        ModelDrawParams& params = object->mainModel.GetModel()->drawParams;
        params.highlightColour[3] = 1.0f; // shown from an earlier frame
        // The services are shared by all rows; without this the entries of earlier rows would
        // break the count of one below.
        services.advanced.clear();

        object->Update(nullptr, 10, Matrix44 {});
        if (row.expected == kNone) {
            EXPECT_TRUE(services.advanced.empty()) << row.what;
            EXPECT_EQ(params.highlightColour[3], 0.0f) << row.what << ": an earlier highlight is cleared";
        } else {
            // Must hold before element 0 is read. The red check then proves that the entry which
            // was advanced is also the one evaluated, since the fake writes the entry into red,
            // and the width of 2 has to arrive as the scale.
            ASSERT_EQ(services.advanced.size(), 1u) << row.what;
            EXPECT_EQ(services.advanced[0], row.expected) << row.what;
            EXPECT_EQ(params.highlightColour[0], float(row.expected)) << row.what;
            EXPECT_EQ(params.highlightScale, 2.0f) << row.what;
        }
    }
}

// One object goes through five updates, and each step starts from what the last one left in the
// draw parameters, so the steps can't be reordered freely.
TEST_F(PlacedObjectModelTest, HighlightStampsModeTwoDimsWithoutHighlightAndClearsWhenOff)
{
    SharedPtr<SceneryDefinition> definition = Definition(2);
    definition->highlightColours.PushBack(1);
    definition->highlightStyle = 4;
    SharedPtr<PlacedObject> object = Place(definition, 0, 10, 0, 5, 5);
    ModelDrawParams& params = object->mainModel.GetModel()->drawParams;

    services.modes[4] = 2;
    // A mark that differs from the clock: it must turn into 4321 in mode 2, and must still read 9
    // in mode 0 further down.
    object->highlight.markTick = 9;
    object->Update(nullptr, 10, Matrix44 {});
    EXPECT_EQ(services.stampAtAdvance, 4321) << "a mode-2 style takes the clock before the fade moves";
    EXPECT_FLOAT_EQ(services.lastSeconds, 0.02f);
    EXPECT_EQ(services.evaluatedFactor, 1.0f);
    EXPECT_EQ(params.highlightColour[3], 1.0f);

    services.modes[4] = 0;
    // Set again because the mode 2 update has just replaced it with the clock value.
    object->highlight.markTick = 9;
    definition->noHighlight = 1;
    object->Update(nullptr, 11, Matrix44 {});
    EXPECT_EQ(services.stampAtAdvance, 9);
    EXPECT_EQ(services.evaluatedFactor, 0.0f) << "the no-highlight byte evaluates with factor 0";

    // The previous update left the highlight shown with alpha 1, so the zeros below come from the
    // failed evaluation.
    services.evaluateSucceeds = false;
    object->Update(nullptr, 12, Matrix44 {});
    EXPECT_EQ(params.highlightColour[3], 0.0f) << "a failed evaluation clears the highlight";
    EXPECT_EQ(params.highlightScale, 0.0f);

    // Brings the highlight back first, as otherwise the zero after the switches go off would prove
    // nothing.
    services.evaluateSucceeds = true;
    object->Update(nullptr, 13, Matrix44 {});
    ASSERT_EQ(params.highlightColour[3], 1.0f);
    services.switchesOn = false;
    services.advanced.clear();
    object->Update(nullptr, 14, Matrix44 {});
    EXPECT_TRUE(services.advanced.empty());
    EXPECT_EQ(params.highlightColour[3], 0.0f) << "switches off clear the highlight";
}

// Here a selection stamp is offered through UpdateHighlight. A refused stamp must leave both the
// mark at 40 and the distance at 0.
TEST_F(PlacedObjectModelTest, SelectionFadeIsTakenOnlyWhenTheObjectHighlights)
{
    struct Row {
        bool colours;
        int32_t style;
        bool alternative;
        uint32_t mode;
        bool modeOne;
        bool noHighlight;
        bool taken;
        const char* what;
    } const rows[] = {
        {true, 3, false, 2, false, false, true, "mode 2"},
        {true, 3, false, 1, true, false, true, "mode 1 with the setting"},
        {true, 3, false, 1, false, false, false, "mode 1 without the setting"},
        {true, 3, false, 0, true, false, false, "mode 0"},
        {false, 3, false, 2, false, false, false, "no colours"},
        {true, 8, false, 2, false, false, false, "style 8"},
        {true, 8, true, 2, false, false, true, "style 8 with the alternative style"},
        {true, 3, false, 2, false, true, false, "no-highlight byte"},
    };
    for (const Row& row : rows) {
        SharedPtr<SceneryDefinition> definition = Definition(2);
        if (row.colours)
            definition->highlightColours.PushBack(1);
        definition->highlightStyle = row.style;
        definition->noHighlight = row.noHighlight ? 1 : 0;
        SharedPtr<PlacedObject> object = Place(definition, 0, 10, 0, 5, 5);
        // The object has no current definition until its first update. It runs before the mark is
        // set, because an update may stamp the mark itself.
        object->Update(nullptr, 1, Matrix44 {});
        object->alternativeStyle = row.alternative ? 1 : 0;
        // The mode goes into entry 5 although the rows use styles 3 and 8. Entries 3 and 7 stay at
        // mode 0 in this test, so it is entry 5 that decides whether a selection is taken.
        services.modes[5] = row.mode;
        services.modeOne = row.modeOne;
        object->highlight.markTick = 40;
        // Forced, so the jump from 40 to 60 is accepted where the remaining conditions allow it.
        object->UpdateHighlight(60, true, 0.25f);
        EXPECT_EQ(object->highlight.markTick, row.taken ? 60 : 40) << row.what;
        EXPECT_EQ(object->highlight.distance, row.taken ? 0.25f : 0.0f) << row.what;
    }
    services.modes[5] = 2;
    SharedPtr<SceneryDefinition> definition = Definition(2);
    definition->highlightColours.PushBack(1);
    SharedPtr<PlacedObject> object = Place(definition, 0, 10, 0, 5, 5);
    object->Update(nullptr, 1, Matrix44 {});
    object->highlight.markTick = 40;
    // Without force the stamp has to be exactly one more than the mark: from 40, 45 is refused and
    // 41 is taken.
    object->UpdateHighlight(45, false, -1.0f);
    EXPECT_EQ(object->highlight.markTick, 40) << "unforced, only the next stamp is taken";
    object->UpdateHighlight(41, false, -1.0f);
    EXPECT_EQ(object->highlight.markTick, 41);
    EXPECT_EQ(object->highlight.distance, 0.0f) << "a negative intensity is not stored";
}

// Update turns the definition's list and the pending state change into requests on two layers,
// base and action. Ending the object's action, by either route, must touch the second layer alone.
TEST_F(PlacedObjectModelTest, AnimationsAreRequestedAndTheActionEndsOnDisposeAndHide)
{
    NoAnimations source;
    SharedPtr<SceneryDefinition> definition = Definition(2);
    // A list with a single entry gives a fixed animation, which goes to the base layer.
    definition->weightedIds.PushBack({31, 100});
    for (bool hide : {false, true}) {
        SharedPtr<PlacedObject> object = Place(definition, 0, 10, 0, 5, 5);
        // The state is handed to the object, and the test keeps a plain pointer just to look
        // inside. It may be read only while this round's object is alive.
        auto* state = new WaitingState(source);
        object->AdoptAnimationState(state);
        // The first argument is the animation and the second its start delay, as the checks on the
        // action layer show. It has to come before the update that issues the request.
        object->ApplyStateChange(44, 6, 0, 0);

        object->Update(nullptr, 10, Matrix44 {});
        EXPECT_EQ(state->base.next.id, 31) << "the single animation of the list plays on the base layer";
        EXPECT_EQ(state->action.next.id, 44) << "the state change's animation plays over it";
        EXPECT_EQ(state->action.next.startDelay, 6);

        if (hide)
            object->Hide();
        else
            object->Dispose();
        // An id of -1 means that the layer waits for nothing.
        EXPECT_EQ(state->action.next.id, -1) << (hide ? "hide" : "dispose");
        EXPECT_EQ(state->base.next.id, 31) << "the base animation is left alone";
    }

    // An object whose layers hold and wait for nothing lets its parts go from any animator; one
    // that waits keeps them bound.
    alignas(64) unsigned char animatorStorage[64] {};
    auto* animator = reinterpret_cast<Animator*>(animatorStorage); // never run: only compared
    for (bool animated : {true, false}) {
        // The animated case uses the one-entry list from above and so has a base request waiting.
        // The other definition has no list, which leaves both layers empty.
        SharedPtr<PlacedObject> object = Place(animated ? definition : Definition(3), 0, 10, 0, 5, 5);
        object->AdoptAnimationState(new WaitingState(source));
        object->mainModel.GetModel()->meshParts[0]->animator = animator;
        object->Update(nullptr, 10, Matrix44 {});
        EXPECT_EQ(object->mainModel.GetModel()->meshParts[0]->animator, animated ? animator : nullptr) << animated;
        // Takes the made-up pointer out before the model goes away, so nothing can follow it into
        // storage that holds no Animator.
        object->mainModel.GetModel()->meshParts[0]->animator = nullptr;
    }

    // The state change's animation equal to the fixed one is not requested twice.
    SharedPtr<PlacedObject> object = Place(definition, 0, 10, 0, 5, 5);
    auto* state = new WaitingState(source);
    object->AdoptAnimationState(state);
    // The same id as the fixed animation, so the base request stands and the action layer must
    // stay at -1.
    object->ApplyStateChange(31, 0, 0, 0);
    object->Update(nullptr, 10, Matrix44 {});
    EXPECT_EQ(state->base.next.id, 31);
    EXPECT_EQ(state->action.next.id, -1);
}

// The state's world matrix shows whether the emitters were placed and with which matrix. The
// finder is null at first and is set halfway through.
TEST_F(PlacedObjectModelTest, AttachedEffectsFollowTheCombinedMatrix)
{
    NoBatches batches;
    NoAnimations source;
    SharedPtr<PlacedObject> object = Place(Definition(2), 0, 10, 0, 5, 5);
    auto* state = new WaitingState(source);
    object->AdoptAnimationState(state);
    Matrix44 parent;
    // The parent moves along x and the local matrix along z, so if either were left out of the
    // product, its own element would read 0.
    parent.m[12] = 100.0f;
    object->localMatrix.m[14] = 30.0f;
    object->hasLocalMatrix = 1;

    object->Update(nullptr, 10, parent);
    EXPECT_EQ(state->worldMatrix.m[12], 0.0f) << "without a batch finder the emitters are not moved";

    services.finder = &batches;
    object->Update(nullptr, 11, parent);
    EXPECT_EQ(state->worldMatrix.m[12], 100.0f);
    EXPECT_EQ(state->worldMatrix.m[14], 30.0f) << "the parent matrix times the local one";
    // The local matrix still holds its 30; clearing the flag alone must take it out of the result.
    object->hasLocalMatrix = 0;
    object->Update(nullptr, 12, parent);
    EXPECT_EQ(state->worldMatrix.m[14], 0.0f) << "without a local matrix the parent matrix";
}

TEST_F(PlacedObjectModelTest, MainModelJoinsTheOverlayListEachUpdate)
{
    SharedPtr<PlacedObject> object = Place(Definition(2), 0, 10, 0, 5, 5);
    object->Update(nullptr, 10, Matrix44 {});
    EXPECT_EQ(services.overlays.Size(), 1u);
    // The count of 1 shows that the entry still reaches a living model, which is why this runs
    // before the main model is reset.
    EXPECT_EQ(services.overlays.UpdateFrames(1, 0), 1u) << "the entry is the live main model";
    object->mainModel.Reset();
    object->Update(nullptr, 11, Matrix44 {});
    EXPECT_EQ(services.overlays.Size(), 1u) << "nothing added without a model";
}

// Four submissions of one object: plain, culled, posed and without a view. The length of the drawn
// list tells which of them reached the target.
TEST_F(PlacedObjectModelTest, SubmissionDrawsTheFinalisedModelAtTheNodeOrThePosedModel)
{
    PlacedObjectModelRecordingTarget target;
    services.drawTarget = &target;
    SharedPtr<PlacedObject> object = Place(Definition(2), 0, 10, 0, 5, 5);
    // The model's world matrix is expected to take over this position, x in element 12 and z in
    // element 14.
    object->Node()->SetLocalPosition(Vector3f {300.0f, 20.0f, 700.0f});
    object->Update(nullptr, 10, Matrix44 {});
    // The services resolve the view; the submission itself is never read here.
    RenderSubmission submission;
    object->SubmitForRender(submission);
    Model& model = *object->mainModel.GetModel();
    ASSERT_EQ(target.drawn.size(), 1u);
    EXPECT_EQ(target.drawn[0], &model);
    EXPECT_FLOAT_EQ(model.worldMatrix.m[12], 300.0f);
    EXPECT_FLOAT_EQ(model.worldMatrix.m[14], 700.0f);

    // Culled by the view: nothing drawn.
    services.viewInfo.flags = ObjectViewInfo::kFlagMain;
    // With the main flag set on the view, a zero here keeps the object out of the draw. Both
    // values are put back afterwards, or the posed draw below would be culled as well.
    object->CurrentDefinition()->flag199 = 0;
    object->SubmitForRender(submission);
    EXPECT_EQ(target.drawn.size(), 1u);
    object->CurrentDefinition()->flag199 = 1;
    services.viewInfo.flags = 0;

    // An animated object draws its posed model instead.
    NoAnimations source;
    auto* state = new WaitingState(source);
    // The posed model is a separate one, so the pointer check can tell it from the main model. It
    // must be placed at the node in the same way.
    state->shownModel = FinalisedModel();
    object->AdoptAnimationState(state);
    object->SubmitForRender(submission);
    ASSERT_EQ(target.drawn.size(), 2u);
    EXPECT_EQ(target.drawn[1], state->shownModel.Get());
    EXPECT_FLOAT_EQ(state->shownModel->worldMatrix.m[12], 300.0f);

    // Without a view the services resolve, nothing is drawn.
    services.drawTarget = nullptr;
    object->SubmitForRender(submission);
    EXPECT_EQ(target.drawn.size(), 2u);
}

TEST_F(PlacedObjectModelTest, ScreenTargetsAreListedWithinCapacityOnTheCurrentLevel)
{
    std::vector<SharedPtr<ObjectEntity>> targets;
    // A camera at the origin looking along +z, 90 degrees wide, on a 200 x 100 screen.
    ObjectScreenView& view = services.screen;
    // Clears the matrix so that just the five elements below count. Element 11 copies the view
    // depth into w, and depth becomes (z - 1) / z: 0.998 at z = 500. A point behind the eye gets a
    // negative w.
    std::fill(std::begin(view.projection.m), std::end(view.projection.m), 0.0f);
    view.projection.m[0] = 1.0f;
    view.projection.m[5] = 1.0f;
    view.projection.m[10] = 1.0f;
    view.projection.m[11] = 1.0f;
    view.projection.m[14] = -1.0f;
    view.width = 200;
    view.height = 100;
    view.currentLevel = 1;
    view.targets = &targets;
    // The rows offer one object at a time and never reach this limit; the three objects at the end
    // do.
    view.capacity = 2;

    struct Row {
        uint8_t screenTarget;
        int32_t level;
        float z;
        bool listed;
        const char* what;
    } const rows[] = {
        {1, 1, 500.0f, true, "target on the current level"},
        {0, 1, 500.0f, false, "not a screen target"},
        {2, 1, 500.0f, false, "flag value other than 1"},
        {1, 0, 500.0f, false, "other level"},
        {1, 1, -500.0f, false, "behind the camera"},
        // The box's centre is behind the eye, so its centre line has no projection, but the eye
        // stands inside its sphere: the circle covers the screen.
        {1, 1, -5.0f, true, "camera inside the sphere"},
    };
    for (const Row& row : rows) {
        // The list holds shared pointers, so clearing it also releases the object listed by the
        // previous row.
        targets.clear();
        SharedPtr<SceneryDefinition> definition = Definition(2);
        definition->screenTarget = row.screenTarget;
        SharedPtr<PlacedObject> object = Place(definition, row.level, 10, 0, 5, 5);
        object->Node()->SetLocalBounds(TenUnitBox());
        object->Node()->SetLocalPosition(Vector3f {0.0f, 0.0f, row.z});
        object->Update(nullptr, 1, Matrix44 {});
        // The view argument can be null because the fake ResolveScreen never looks at it.
        object->SubmitScreenBounds(nullptr, *object->Node());
        ASSERT_EQ(targets.size(), row.listed ? 1u : 0u) << row.what;
        if (!row.listed)
            continue;
        EXPECT_EQ(targets[0].Get(), static_cast<ObjectEntity*>(object.Get()));
        EXPECT_EQ(object->screenCircle.visible, 1) << row.what;
        EXPECT_EQ(object->screenCircle.x, 100) << row.what;
        EXPECT_EQ(object->screenCircle.y, 50) << row.what;
        if (row.z > 0.0f) {
            EXPECT_EQ(object->screenBounds.valid, 1) << row.what;
            // On the view axis x / w is 0, which lands in the middle of the width: 200 / 2 = 100.
            // The pixel radius is 17.32 / 500 * 100 = 3.46, kept as 3.
            EXPECT_EQ(object->screenBounds.x1, 100) << "the centre line is the middle of the screen";
            // Half the box diagonal, sqrt(300), at depth 500 on half a width of 100 pixels.
            EXPECT_EQ(object->screenCircle.radius, 3) << row.what;
        } else {
            EXPECT_EQ(object->screenBounds.valid, 0) << row.what;
            // The eye is 5 units from the centre, well within the radius of 17.3, so the circle
            // gets 200 + 100 instead of a projected size. At z = -500 the eye is outside the
            // sphere, and that row isn't listed.
            EXPECT_EQ(object->screenCircle.radius, 300) << "width + height: the whole screen";
        }
    }

    // A full list does not grow.
    targets.clear();
    SharedPtr<SceneryDefinition> definition = Definition(2);
    definition->screenTarget = 1;
    // Three objects that would each be listed alone are offered to a list of two. The list keeps
    // the first two alive after their round ends.
    for (int i = 0; i < 3; ++i) {
        SharedPtr<PlacedObject> object = Place(definition, 1, 10, 0, 5, 5);
        object->Node()->SetLocalBounds(TenUnitBox());
        object->Node()->SetLocalPosition(Vector3f {0.0f, 0.0f, 500.0f});
        object->Update(nullptr, 1, Matrix44 {});
        object->SubmitScreenBounds(nullptr, *object->Node());
    }
    EXPECT_EQ(targets.size(), 2u);
}

// Picking takes two calls: PreparePick after the node or model has changed, then TestPick for as
// many points as needed.
TEST_F(PlacedObjectModelTest, PickTestsTheShownModelTrianglesAndPickingFlag)
{
    // One triangle covering the screen centre of a 100 x 100 viewport through the identity
    // view-projection: corners (25, 25), (75, 25), (50, 75).
    SharedPtr<Model> model = FinalisedModel();
    MeshGeometry& geometry = *model->meshParts[0]->geometry;
    geometry.positions.PushBack(VertexPosition {-0.5f, -0.5f, 0.0f, 0, 0, {0, 0}});
    geometry.positions.PushBack(VertexPosition {0.5f, -0.5f, 0.0f, 0, 0, {0, 0}});
    geometry.positions.PushBack(VertexPosition {0.0f, 0.5f, 0.0f, 0, 0, {0, 0}});
    // The indices name the three corners just added, in order, as one triangle.
    for (uint16_t index : {0, 1, 2})
        geometry.indexLists[0].PushBack(index);

    SharedPtr<SceneryDefinition> definition = Definition(2);
    SharedPtr<PlacedObject> object = Place(definition, 0, 10, 0, 5, 5);
    EXPECT_FALSE(object->IsPickable()) << "no current definition before the first update";
    object->mainModel.Assign(model);
    object->Update(nullptr, 1, Matrix44 {});
    EXPECT_TRUE(object->IsPickable());
    // Changed on the definition without another update, so IsPickable reads it afresh. It stays at
    // 1 for the rest of the test, and the hit below still succeeds: TestPick doesn't consult this
    // flag, so asking IsPickable is up to the caller.
    definition->pickingFlag = 1;
    EXPECT_FALSE(object->IsPickable());

    PickQuery query;
    query.viewportWidth = 100;
    query.viewportHeight = 100;
    // At height 45 the triangle reaches from x = 35 to x = 65, so 50 is inside it.
    query.point = {50, 45};
    object->PreparePick();
    EXPECT_EQ(object->TestPick(query), 1);
    query.point = {90, 90};
    EXPECT_EQ(object->TestPick(query), 0);

    // Moved off the point by its node.
    query.point = {50, 45};
    // A shift of 1.5 is 75 pixels on this viewport, which moves the left corner from 25 to 100 and
    // the whole triangle clear of x = 50.
    object->Node()->SetLocalPosition(Vector3f {1.5f, 0.0f, 0.0f});
    object->PreparePick();
    EXPECT_EQ(object->TestPick(query), 0);

    object->mainModel.Reset();
    object->PreparePick();
    EXPECT_EQ(object->TestPick(query), 0) << "no model, no hit";
}

} // namespace
} // namespace hvn
