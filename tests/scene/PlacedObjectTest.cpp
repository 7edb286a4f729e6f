// Placed objects: the range draws of their sounds, the looping and random ambient sounds, the
// definition variant the client variables pick, and the shadow, main-view and level tests of the
// views that collect them.

#include "PlacedObjectFixture.h"

#include "core/Lcg30.h"
#include "scene/TerrainEntity.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>

namespace hvn {
namespace {

// Drives placed objects through Update and reads back what each call left in the fixture's voices,
// client variables, hooks and the object's own fields. A test builds a definition, places an
// object from it and updates it once, because an object has no current definition, and so shows
// nothing, until then. The definition stays shared after placement, so tests edit it between
// updates to steer the next one. View tests ask AdmitToView afterwards, with a terrain's tile
// flags and the scene's hidden-tile mask set up for each case.
class PlacedObjectTest : public PlacedObjectFixture {};

// Hands out a reference, not a copy, so a change made after placing the object, such as clearing
// the looping sound's id, is seen by its next update.
SceneryDefinition::SoundRecord& Sound(SceneryDefinition& definition)
{
    return definition.GetSoundRecord();
}

// The cases cover an empty span, a reversed one, a negative low bound, the widest span of 32-bit
// bounds and a span of one.
TEST(PlacedObjectDraw, RangeDrawsUseTheSharedGeneratorWithout32BitOverflow)
{
    struct Case {
        int32_t low;
        int32_t high;
    } const cases[] = {
        {10, 10}, {256, 1}, {0, 65535}, {-5, 5}, {INT_MIN, INT_MAX}, {100, 101},
    };
    for (const Case& c : cases) {
        // The copy must be taken before the draw. Stepping it predicts the number that DrawInRange
        // will use and leaves the shared generator untouched.
        Lcg30 copy = Lcg30::Shared();
        const uint32_t s = copy.Step();
        // INT_MAX minus INT_MIN is 4294967295, which does not fit in 32 bits, so one bound is
        // widened before the subtraction.
        const int64_t span = int64_t(c.high) - c.low;
        // The bits of the state above the low 15 act as a fraction of 32768 that scales the span.
        // For -5..5 the span is 10, and a fraction of 16384 gives 10 * 16384 >> 15 = 5, so 0 is
        // drawn. For 100..101 the product stays below 32768, so the result is 100. A span of zero
        // or less gives the low bound.
        const int64_t expected = span <= 0 ? c.low : c.low + ((span * int64_t(s >> 15)) >> 15);
        const int32_t drawn = PlacedObject::DrawInRange(c.low, c.high);
        EXPECT_EQ(drawn, expected) << c.low << ".." << c.high;
        // This holds for {10, 10} and {256, 1} too, where the result needs no random number.
        // Skipping the step there would shift every later draw from the shared generator.
        EXPECT_EQ(Lcg30::Shared().State(), copy.State()) << "every draw advances the generator once";
        // The high bound is excluded only when the span is positive: {10, 10} yields 10, which
        // equals its high bound and would fail the second check.
        if (span > 0) {
            EXPECT_GE(drawn, c.low);
            EXPECT_LT(int64_t(drawn), int64_t(c.high));
        }
    }
}

TEST_F(PlacedObjectTest, LoopingSoundStartsOnceAndRestartsOnlyAfterItsVoiceEnded)
{
    SharedPtr<SceneryDefinition> definition = Definition(3);
    SceneryDefinition::SoundRecord& sound = Sound(*definition);
    sound.soundId = 55;
    sound.valueS1 = 4; // outer, tiles
    sound.valueS2 = 2; // inner, tiles
    sound.valueS3 = 180;
    // The defaults 256 and 1 give a reversed rate span: the low bound is played.
    SharedPtr<PlacedObject> object = Place(definition, 1, 10, 0, 5, 5);

    object->Update(nullptr, 100, Matrix44 {});
    ASSERT_EQ(audio.voices.size(), 1u);
    const EmitterSound& played = audio.voices[0].sound;
    EXPECT_EQ(played.id, 55);
    EXPECT_EQ(played.volume, 180);
    EXPECT_EQ(played.flags, 1);
    // Record distances count tiles and the played sound uses world units of 512 to a tile, so an
    // inner range of 2 becomes 1024.
    EXPECT_EQ(played.innerDistance, 2 * 512);
    EXPECT_EQ(played.outerDistance, 4 * 512) << "the looping sound does not add the inner range";
    EXPECT_EQ(played.loops, -1);
    EXPECT_EQ(played.group, PlacedObject::kLoopingSoundValue);
    EXPECT_EQ(played.kind, PlacedObject::kLoopingSoundKind);
    EXPECT_EQ(played.level, 1);
    EXPECT_EQ(played.finalValue, 256);

    object->Update(nullptr, 120, Matrix44 {});
    EXPECT_EQ(audio.voices.size(), 1u) << "a playing looping sound is left alone";

    // Replacing a silent voice takes two updates. The one at 140 only stops it, so the count stays
    // at 1, and the one at 160 starts the second voice.
    audio.voices[0].gain = 0.0f;
    object->Update(nullptr, 140, Matrix44 {});
    EXPECT_EQ(audio.voices[0].state, 6) << "a silent looping voice is stopped";
    EXPECT_EQ(audio.voices.size(), 1u);
    object->Update(nullptr, 160, Matrix44 {});
    EXPECT_EQ(audio.voices.size(), 2u) << "restarted once its voice has gone";

    // The first voice has already been stopped, so the fade is checked on the second, which is the
    // one still playing.
    sound.soundId = -1;
    object->Update(nullptr, 180, Matrix44 {});
    EXPECT_TRUE(audio.voices[1].faded) << "without a looping sound the kind-1 voices fade out";
}

TEST_F(PlacedObjectTest, RandomSoundsSkipTheLastEntryAndWaitForThePreviousOne)
{
    SharedPtr<SceneryDefinition> definition = Definition(3);
    SceneryDefinition::SoundRecord& sound = Sound(*definition);
    // A list of one entry still plays that entry, although longer lists leave out their last. This
    // agrees with a DrawInRange from 0 to the last index: one entry gives an empty span and index
    // 0, three entries give index 0 or 1.
    sound.listS14.PushBack(101);
    sound.valueS1 = 3;
    sound.valueS2 = 2;
    sound.valueS3 = 200;
    sound.flagS4 = 1;
    sound.valueS5 = 0;
    sound.valueS6 = 65535;
    // Equal bounds leave nothing to chance, so the countdown checked below must be exactly 50.
    sound.valueS12 = 50;
    sound.valueS13 = 50;
    SharedPtr<PlacedObject> object = Place(definition, 0, 10, 0, 5, 5);

    object->Update(nullptr, 1000, Matrix44 {});
    ASSERT_EQ(audio.voices.size(), 1u);
    const EmitterSound& played = audio.voices[0].sound;
    EXPECT_EQ(played.id, 101);
    EXPECT_EQ(played.volume, 200);
    EXPECT_EQ(played.flags, 1) << "the record's mode";
    EXPECT_EQ(played.innerDistance, 2 * 512);
    // Here the outer distance is added to the inner one, (3 + 2) * 512 = 2560, unlike the looping
    // sound, which uses its outer distance alone.
    EXPECT_EQ(played.outerDistance, (3 + 2) * 512);
    EXPECT_EQ(played.loops, 0);
    EXPECT_EQ(played.group, PlacedObject::kRandomSoundValue);
    EXPECT_EQ(played.kind, PlacedObject::kRandomSoundKind);
    EXPECT_GE(played.finalValue, 0);
    EXPECT_LT(played.finalValue, 65535);
    EXPECT_EQ(object->randomSoundCountdown, 50);

    // The time has moved on by 100, more than the countdown of 50, so it is the voice still
    // playing that holds back the next sound.
    object->Update(nullptr, 1100, Matrix44 {});
    EXPECT_EQ(audio.voices.size(), 1u) << "the previous random sound still plays";
    audio.FinishAll();
    object->Update(nullptr, 1120, Matrix44 {});
    EXPECT_EQ(audio.voices.size(), 2u);

    // Three sounds: only the first two are ever picked.
    sound.listS14.PushBack(102);
    sound.listS14.PushBack(103);
    // With no wait between sounds, each round of the loop can play one.
    sound.valueS12 = 0;
    sound.valueS13 = 0;
    std::set<int32_t> picked;
    for (int32_t i = 0; i < 300; ++i) {
        // Voices must be finished before each update. Otherwise the earlier sound would block the
        // new one and the last voice would be counted again.
        audio.FinishAll();
        object->Update(nullptr, 2000 + i * 20, Matrix44 {});
        picked.insert(audio.voices.back().sound.id);
    }
    // With 300 rounds both ids are all but certain to turn up, and comparing the whole set also
    // shows that 103 is never picked.
    EXPECT_EQ(picked, (std::set<int32_t> {101, 102}));
}

TEST_F(PlacedObjectTest, ClientVariableSwapsTheShownVariantWithoutFadeAndNothingDisposes)
{
    SharedPtr<SceneryDefinition> base = Definition(100);
    base->transformTable.PushBack(8);
    base->transformTable.PushBack(-1);
    base->transformTable.PushBack(9);
    base->transformTable.PushBack(9);
    // The value of client variable 3 is the index into the table {8, -1, 9, 9}: 0 shows 8, 1 shows
    // nothing and 2 shows 9.
    base->transformVariableId = 3;
    int32_t withdrawn = 0;
    PlacedObjectHooks::Installed().readyToShow = [](SceneEntity&, int32_t action) {
        EXPECT_EQ(action, 2);
        return true;
    };
    SharedPtr<PlacedObject> object = Place(base, 0, 10, 0, 5, 5);
    // Equal bands mean a settled object, so the difference checked at the end can only come from
    // the variant changes.
    object->detailBand = 0;
    object->targetDetailBand = 0;

    struct Step {
        int32_t value;
        int32_t shown;
    } const steps[] = {{0, 8}, {2, 9}, {1, -1}, {1, -1}, {0, 8}};
    for (const Step& step : steps) {
        variables.values[3] = step.value;
        // Cleared in each round so that a 1 found afterwards was set by this round's update and
        // not left from an earlier one.
        object->fadeSkip = 0;
        // This has to be read before the update, which lets the model go. Two steps in a row ask
        // for -1 and only the first finds a model to give up, so the count ends at 1.
        const bool hadModel = object->mainModel.HoldsAnything();
        object->Update(nullptr, 20, Matrix44 {});
        EXPECT_EQ(object->shownId, step.shown) << step.value;
        if (step.shown == -1) {
            EXPECT_FALSE(object->CurrentDefinition());
            EXPECT_FALSE(object->mainModel.HoldsAnything()) << "a variant of nothing disposes the object";
            EXPECT_FALSE(object->IsVisibleOnLevel());
            if (hadModel)
                ++withdrawn;
        } else {
            ASSERT_TRUE(object->CurrentDefinition());
            EXPECT_EQ(object->CurrentDefinition()->value196, step.shown);
            EXPECT_EQ(object->fadeSkip, 1) << "a new variant shows without fading in";
        }
    }
    EXPECT_EQ(withdrawn, 1);
    EXPECT_NE(object->detailBand, object->targetDetailBand) << "a new variant asks the square to rebuild";
}

TEST_F(PlacedObjectTest, ATransformTableOfOneEntryShowsThatVariant)
{
    SharedPtr<SceneryDefinition> base = Definition(100);
    Definition(8);
    // Index 0 is both the first and the last entry here, so a bounds check that left out the last
    // entry would miss the variant.
    base->transformTable.PushBack(8);
    base->transformVariableId = 3;
    variables.values[3] = 0;
    SharedPtr<PlacedObject> object = Place(base, 0, 10, 0, 5, 5);
    object->Update(nullptr, 20, Matrix44 {});
    EXPECT_EQ(object->shownId, 8);
    ASSERT_TRUE(object->CurrentDefinition());
    EXPECT_EQ(object->CurrentDefinition()->Id(), 8);
}

// The shown variant of a transform table is taken again, to load its model, when nothing is held
// for it any more (a model and its request both let go) while it has models to show; otherwise
// only a new variant is taken.
TEST_F(PlacedObjectTest, AVariantWithModelsIsTakenAgainOnceNothingIsHeldForIt)
{
    for (const bool withModels : {true, false}) {
        SCOPED_TRACE(withModels ? "one model list" : "no model lists");
        SharedPtr<SceneryDefinition> base = Definition(100);
        base->transformTable.PushBack(6);
        base->transformVariableId = 3;
        variables.values[3] = 0;
        SharedPtr<PlacedObject> object = Place(base, 0, 10, 0, 5, 5);
        object->Update(nullptr, 20, Matrix44 {});
        ASSERT_EQ(object->shownId, 6);
        // The variant the object shows is the definition manager's record of id 6.
        ASSERT_TRUE(object->CurrentDefinition());
        // Both passes start from an empty list, so the single model list added below is the only
        // difference between them.
        object->CurrentDefinition()->modelIdLists.Clear();
        if (withModels) {
            Vector<int32_t> ids;
            ids.PushBack(40);
            object->CurrentDefinition()->modelIdLists.PushBack(std::move(ids));
        }
        // Serves as a marker: it is cleared here, and a 1 later on means the variant was taken
        // again.
        object->modelChanged = 0;
        object->Update(nullptr, 21, Matrix44 {});
        EXPECT_EQ(object->modelChanged, 0) << "its model is held";

        // The holders are emptied one at a time. With the model gone and a request still held, the
        // variant must not be taken again; that may happen only after the request goes too.
        object->mainModel.Reset();
        SharedPtr<Model> target = FinalisedModel();
        ByteBufferList files;
        object->modelRequest.Hold(target, ModelRequestPool::MakeShared(0, 3, 0, nullptr, files, target));
        object->Update(nullptr, 22, Matrix44 {});
        EXPECT_EQ(object->modelChanged, 0) << "its model request is held";

        object->modelRequest.Reset();
        object->Update(nullptr, 23, Matrix44 {});
        EXPECT_EQ(object->modelChanged, withModels ? 1 : 0) << "nothing is held";
        objects.clear();
    }
}

TEST_F(PlacedObjectTest, DisposeLetsGoOfTheModelAndAPendingModelRequest)
{
    SharedPtr<PlacedObject> object = Place(Definition(6), 0, 10, 0, 5, 5);
    object->Update(nullptr, 20, Matrix44 {});
    SharedPtr<Model> target = FinalisedModel();
    ByteBufferList files;
    // The object now holds a finished model and a request at the same time, so Dispose has to
    // release each of them and cannot stop at the first.
    object->modelRequest.Hold(target, ModelRequestPool::MakeShared(0, 3, 0, nullptr, files, target));
    ASSERT_TRUE(object->mainModel.HoldsAnything());
    object->Dispose();
    EXPECT_FALSE(object->mainModel.HoldsAnything());
    EXPECT_FALSE(object->modelRequest.HoldsAnything());
}

TEST_F(PlacedObjectTest, StateChangeIsKeptAndUnsettlesTheObject)
{
    SharedPtr<PlacedObject> object = Place(Definition(4), 0, 10, 0, 1, 1);
    // The object starts out settled, with both bands at 0. The state change moves detailBand to 1
    // and leaves the target, which is what unsettles it.
    object->detailBand = 0;
    object->targetDetailBand = 0;
    object->ApplyStateChange(77, 5, 6, 7);
    EXPECT_EQ(object->GetAnimationId(), 77);
    EXPECT_EQ(object->StateValue(1), 5);
    EXPECT_EQ(object->detailBand, 1);
}

// Level culling over a square whose terrain carries tile flags, with and without the hidden-tile
// mask.
class PlacedObjectCullingTest : public PlacedObjectTest {
protected:
    void SetUp() override
    {
        // The base set-up must come first, because the square is placed in the scene it provides.
        PlacedObjectTest::SetUp();
        MapSquare& square = PlaceSquare(scene, 0, 0);
        square.terrain = MakeTerrainEntity(Node(), SceneRef(), {});
        square.terrain->detailBand = 0;
        square.terrain->targetDetailBand = 0;
        // Each level gets a grid 66 tiles wide: the 64 tiles of a square and one border tile on
        // either side.
        for (int32_t level = 0; level < 4; ++level)
            square.terrain->tileFlagGrids.push_back(
                MakeHeapShared<TerrainByteGrid>(66, std::vector<uint8_t>(66, 0)));
        terrain = square.terrain.Get();
    }
    // Replaces the tile's whole flag byte. The border shifts indices by one, so tile (5, 5) is
    // stored at [6][6].
    void SetFlags(int32_t level, int32_t x, int32_t z, uint8_t flags)
    {
        (*terrain->tileFlagGrids[size_t(level)])[size_t(x + 1)][size_t(z + 1)] = flags;
    }
    // Marks one tile with the mask's current stamp, 1, which makes it count as hidden, while tiles
    // left at 0 stay shown. The window spans the full mask, so no tile used here falls outside it.
    // Repeated calls add tiles.
    void Hide(int32_t level, int32_t x, int32_t z)
    {
        Scene::HiddenTileMask& mask = scene->hiddenTiles;
        mask.stamp = 1;
        mask.count = 1;
        mask.tileWindow[0] = 0;
        mask.tileWindow[1] = 0;
        mask.tileWindow[2] = Scene::kHiddenTileSide;
        mask.tileWindow[3] = Scene::kHiddenTileSide;
        mask.stamps[level][x * Scene::kHiddenTileSide + z] = 1;
    }

    TerrainEntity* terrain { nullptr };
};

TEST_F(PlacedObjectCullingTest, ViewsTakeObjectsByTypeFlagsAndTheHiddenTileMask)
{
    // A marked light is near every object here: the shadow word stays 1.
    PlacedObjectHooks::Installed().shadowTest = [](Scene&, SceneEntity&) { return true; };
    constexpr uint32_t kMain = ObjectViewInfo::kFlagMain;
    constexpr uint32_t kShadow = ObjectViewInfo::kFlagShadow;
    constexpr uint32_t kCull = ObjectViewInfo::kFlagLevelCulling;
    constexpr uint32_t kOwn = ObjectViewInfo::kFlagOwnLevel;
    struct Tile {
        int32_t level;
        int32_t x;
        int32_t z;
    };
    // An upperLevel of -1 means no maximum level. With the own-level flag, an object on level 1
    // with maximum 2 is left out of a view at level 0 unless every tile of its footprint has bit
    // 8. A maximum of 0 under a view at level 1 does not hide it.
    struct Case {
        const char* name;
        uint8_t type;
        uint8_t rotation;
        int32_t level;
        int32_t upperLevel;
        uint32_t flags;
        int32_t viewLevel;
        std::vector<Tile> hidden;
        std::vector<Tile> showAbove; // tiles whose flags get bit 8
        bool mainViewByte;
        bool drawn;
    } const cases[] = {
        {"plain main view", 10, 0, 0, -1, kMain, 0, {}, {}, true, true},
        {"main-view byte clear", 10, 0, 0, -1, kMain, 0, {}, {}, false, false},
        {"type 22 in a main view", 22, 0, 0, -1, kMain, 0, {}, {}, true, false},
        {"type 22 in a shadow view", 22, 0, 0, -1, kShadow, 0, {}, {}, true, false},
        {"type 10 in a shadow view", 10, 0, 0, -1, kShadow, 0, {}, {}, true, true},
        {"origin hidden without bit 8", 10, 0, 0, -1, kCull, 0, {{0, 5, 5}}, {}, true, false},
        {"origin hidden with bit 8", 10, 0, 0, -1, kCull, 0, {{0, 5, 5}}, {{0, 5, 5}}, true, true},
        // The mask is read on the object's own level.
        {"level 1: origin hidden on level 1", 10, 0, 1, -1, kCull, 0, {{1, 5, 5}}, {}, true, false},
        {"level 1: origin hidden on level 0 only", 10, 0, 1, -1, kCull, 0, {{0, 5, 5}}, {}, true, true},
        {"quarter turn: (x, z + 1) hidden", 10, 1, 0, -1, kCull, 0, {{0, 5, 6}}, {}, true, false},
        {"quarter turn: (x + 1, z) hidden", 10, 1, 0, -1, kCull, 0, {{0, 6, 5}}, {}, true, true},
        {"no turn: (x + 1, z) hidden", 10, 0, 0, -1, kCull, 0, {{0, 6, 5}}, {}, true, false},
        {"type 9 ignores its footprint", 9, 0, 0, -1, kCull, 0, {{0, 6, 5}}, {}, true, true},
        {"mask without culling flag", 10, 0, 0, -1, kMain, 0, {{0, 5, 5}}, {}, true, true},
        {"below the object on its own level", 10, 0, 1, 2, kCull | kOwn, 0, {}, {}, true, false},
        {"own level, footprint all bit 8", 10, 0, 1, 2, kCull | kOwn, 0, {}, {{1, 5, 5}, {1, 6, 5}}, true, true},
        {"own level, half the footprint", 10, 0, 1, 2, kCull | kOwn, 0, {}, {{1, 5, 5}}, true, false},
        {"no maximum level", 10, 0, 1, -1, kCull | kOwn, 0, {}, {}, true, true},
        {"maximum level below the view", 10, 0, 1, 0, kCull | kOwn, 1, {}, {}, true, true},
        {"scene shows every level", 10, 0, 1, 2, kCull, 0, {}, {}, true, true},
        {"shadow view refers to level 4", 10, 0, 1, 2, kCull | kShadow, 0, {}, {}, true, true},
    };
    for (const Case& c : cases) {
        // Marks and tile flags build up in the shared scene, so both are cleared before each case
        // sets its own.
        scene->hiddenTiles = {};
        for (int32_t level = 0; level < 4; ++level)
            for (int32_t x = 0; x < 10; ++x)
                for (int32_t z = 0; z < 10; ++z)
                    SetFlags(level, x, z, 0);
        for (const Tile& t : c.hidden)
            Hide(t.level, t.x, t.z);
        for (const Tile& t : c.showAbove)
            SetFlags(t.level, t.x, t.z, 0x08);
        // The footprint is 2 by 1 tiles. Unturned at (5, 5) it covers (5, 5) and (6, 5); a quarter
        // turn makes it (5, 5) and (5, 6). This is why hiding (6, 5) matters only without the
        // turn.
        SharedPtr<SceneryDefinition> definition = Definition(6, 2, 1);
        definition->flag199 = c.mainViewByte ? 1 : 0;
        SharedPtr<PlacedObject> object = Place(definition, c.level, c.type, c.rotation, 5, 5);
        object->upperLevel = c.upperLevel;
        object->Update(nullptr, 20, Matrix44 {});
        EXPECT_EQ(object->AdmitToView({c.flags, c.viewLevel}), c.drawn) << c.name;
    }
}

TEST_F(PlacedObjectCullingTest, ShadowTestRunsUntilDecidedAndItsWordHidesTheObject)
{
    // The hook clears the word for every object but reports a decided result only for definition
    // 6, so the other objects stay undecided.
    PlacedObjectHooks::Installed().shadowTest = [](Scene&, SceneEntity& entity) {
        auto& object = static_cast<PlacedObject&>(entity);
        object.shadowWord = 0;
        return object.GetDefinitionId() == 6;
    };
    SharedPtr<PlacedObject> decided = Place(Definition(6), 0, 10, 0, 5, 5);
    SharedPtr<PlacedObject> pending = Place(Definition(7), 0, 10, 0, 6, 6);
    SharedPtr<PlacedObject> noShadow = Place(Definition(8), 0, 10, 0, 7, 7);
    for (PlacedObject* object : {decided.Get(), pending.Get(), noShadow.Get()})
        object->Update(nullptr, 20, Matrix44 {});
    // The words are set after the updates, so a 0 seen by AdmitToView must come from the hook
    // running inside that call.
    decided->shadowWord = 1;
    pending->shadowWord = 1;
    EXPECT_FALSE(decided->AdmitToView({ObjectViewInfo::kFlagShadow, 0}));
    EXPECT_EQ(decided->shadowTestDone, 1);
    // Setting the word back to 1 shows whether the hook runs again: if it did, it would clear the
    // word and the view would refuse the object.
    decided->shadowWord = 1;
    EXPECT_TRUE(decided->AdmitToView({ObjectViewInfo::kFlagShadow, 0})) << "a decided test does not run again";
    EXPECT_FALSE(pending->AdmitToView({ObjectViewInfo::kFlagShadow, 0}));
    EXPECT_EQ(pending->shadowTestDone, 0);
    EXPECT_TRUE(pending->AdmitToView({ObjectViewInfo::kFlagMain, 0})) << "main views ignore the shadow word";
}

TEST_F(PlacedObjectTest, VisibilityNeedsAFinalisedModelAndNoRemovalOrAnimationWait)
{
    SharedPtr<PlacedObject> object = Place(Definition(6), 0, 10, 0, 5, 5);
    EXPECT_FALSE(object->IsVisibleOnLevel()) << "no current definition before the first update";
    object->Update(nullptr, 20, Matrix44 {});
    EXPECT_TRUE(object->IsVisibleOnLevel());
    object->mainModel.GetModel()->state = ModelState::AtlasMaterialBuilt;
    EXPECT_FALSE(object->IsVisibleOnLevel());
    // Each condition is put back before the next is tried, so every refusal has a single cause.
    object->mainModel.GetModel()->state = ModelState::Finalised;
    object->removed = 1;
    EXPECT_FALSE(object->IsVisibleOnLevel());
    object->removed = 0;

    // An object made by a record with a chosen animation waits for its animation state.
    SharedPtr<PlacementRecord> record = PlacementRecord::CreatePooled(2, 6, -1, {0, 5, 5}, {}, 0);
    SharedPtr<PlacedObject> animated = Place(Definition(6), 0, 10, 0, 5, 5, record);
    animated->Update(nullptr, 20, Matrix44 {});
    EXPECT_TRUE(animated->IsVisibleOnLevel());
    // The object was visible just before this call and no update follows it, so the refusal comes
    // from the newly chosen animation, whose state is not there yet.
    animated->ApplyStateChange(12, 0, 0, 0);
    EXPECT_FALSE(animated->IsVisibleOnLevel());
}

} // namespace
} // namespace hvn
