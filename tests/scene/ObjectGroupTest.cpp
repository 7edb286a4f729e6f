// Object groups and their item objects: pools, footprints moved by the item flag maps, the
// one-shot and looping sounds, the item highlight walk and the item flags a view draws with.
#include "core/Allocator.h"
#include "core/FrameClock.h"
#include "core/Lcg30.h"
#include "core/PooledShared.h"
#include "models/Model.h"
#include "models/ModelPointRecord.h"
#include "models/ParticleBatch.h"
#include "scene/ObjectGroupEntity.h"
#include "scene/SceneObjectState.h"
#include "scene/TerrainEntity.h"
#include "core/HeapShared.h"

#include "PlacedObjectFixture.h"

#include <gtest/gtest.h>

#include <random>

namespace hvn {
namespace {

// Drives ObjectGroupEntity and its items through the calls a frame makes: create a group, apply
// footprints, set or clear item flags, run Update with a tick, then ask for a view's filter.
// Results are read from shared state: tile sums in the square's terrain, entries in the group's
// numbered flag maps, voices recorded by the fixture and the model's draw parameters. Footprints
// must be applied before flags can withdraw them. A null filter from PrepareItemFlags means every
// item is drawn. Two derived fixtures add highlight settings and per-level tile flags.
class ObjectGroupTest : public PlacedObjectFixture {
protected:
    // The groups go before the fixture takes down the scene and nodes they were built on. The two
    // highlight tables are process-wide, so they are put back to their defaults here; otherwise
    // one test's styles or distances would carry into the next.
    void TearDown() override
    {
        groups.clear();
        HighlightSettings::Process() = HighlightSettings {};
        HighlightStyleTable::Process() = HighlightStyleTable {};
        PlacedObjectFixture::TearDown();
    }

    // An item of a shape-22 definition of sizeX x sizeZ at tile (x, z) that raises by `first`.
    GroupItem Item(int32_t id, int32_t x, int32_t z, int32_t sizeX, int32_t sizeZ, int16_t first, int16_t second)
    {
        GroupItem item;
        item.itemId = id;
        item.tileX = x;
        item.tileZ = z;
        item.sizeX = sizeX;
        item.sizeZ = sizeZ;
        item.shape = 22;
        item.firstOffset = first;
        item.secondOffset = second;
        item.hasTransform = 1;
        // One tile is 512 units, so an item at tile (5, 5) gets the pivot (2560, 0, 2560).
        item.pivot = Vector3f {float(x * 512), 0.0f, float(z * 512)};
        item.definition = Definition(id, sizeX, sizeZ);
        return item;
    }

    // The default argument is evaluated on each call, so groups made without a model get one from
    // a fresh FinalisedModel call. The returned reference stays valid when more groups are made:
    // the vector may move its pointers, but the groups themselves stay where they are until
    // TearDown.
    ObjectGroupEntity& Group(std::vector<GroupItem> items, SharedPtr<Model> model = FinalisedModel())
    {
        SceneNode* node = Node();
        scene->Root()->AddChild(*node);
        SharedPtr<ObjectGroupEntity> group = ObjectGroupEntity::Create(node, scene, 1, 0, model, std::move(items));
        // The node gets a plain pointer to its owner, so the group's lifetime rests on the entry
        // in groups.
        node->owner = group.Get();
        groups.push_back(group);
        return *group;
    }

    MapSquare& SquareWithTerrain(int32_t x, int32_t z)
    {
        MapSquare& square = PlaceSquare(scene, x, z);
        square.terrain = MakeTerrainEntity(Node(), SceneRef(), {});
        return square;
    }

    // Reads the summed first offset of one tile from the terrain's offset grid 0. The indices go
    // straight into that grid, so item tile coordinates can be passed only because these tests put
    // their square at (0, 0).
    static int32_t FirstSum(MapSquare& square, int32_t x, int32_t z)
    {
        return (*square.terrain->GetTileOffsets(0))[size_t(x)][size_t(z)].first;
    }

    std::vector<SharedPtr<ObjectGroupEntity>> groups;
};

// Each block makes one object more than its pool holds, since the loops run up to and including
// the capacity. The last object is the one on the heap, so popping it must add one system free and
// leave the pool count alone. Leaving the scope then has to bring the count back to zero, which
// also needs that no other object of that pool is alive.
TEST_F(ObjectGroupTest, PoolsFallBackToHeapBlocksFreedByTheirOwnControlBlocks)
{
    using GroupPool = PoolControlBlock<ObjectGroupEntity, ObjectGroupEntity::kPoolCapacity,
                                       ObjectGroupEntity::PoolTag>::Pool;
    using ItemPool = PoolControlBlock<ItemObjectEntity, ItemObjectEntity::kPoolCapacity,
                                      ItemObjectEntity::PoolTag>::Pool;
    using PlacedPool = PoolControlBlock<PlacedObject, PoolCapacity::kPlacedObjectEntity, void>::Pool;
    {
        std::vector<SharedPtr<ObjectGroupEntity>> made;
        for (int32_t i = 0; i <= ObjectGroupEntity::kPoolCapacity; ++i)
            made.push_back(ObjectGroupEntity::Create(nullptr, {}, 0, 0, {}, {}));
        EXPECT_EQ(GroupPool::Count(), ObjectGroupEntity::kPoolCapacity);
        // The free count is process-wide and only its change matters, so it is read right before
        // the release with nothing in between that could free memory.
        const uint64_t frees = SystemAllocator::FreeCount();
        made.pop_back();
        EXPECT_EQ(SystemAllocator::FreeCount(), frees + 1) << "the 401st group is a heap block";
        EXPECT_EQ(GroupPool::Count(), ObjectGroupEntity::kPoolCapacity);
    }
    EXPECT_EQ(GroupPool::Count(), 0);
    {
        GroupItem item;
        std::vector<SharedPtr<ItemObjectEntity>> made;
        for (int32_t i = 0; i <= ItemObjectEntity::kPoolCapacity; ++i)
            made.push_back(ItemObjectEntity::Create(nullptr, {}, item));
        EXPECT_EQ(ItemPool::Count(), ItemObjectEntity::kPoolCapacity);
        EXPECT_EQ(item.itemObject.Get(), made.back().Get()) << "the item refers to its object";
        // Each Create call points the item at the newest object. The item must let go of the last
        // one first, so that the pop below gives up the last reference and the free is counted
        // there.
        item.itemObject = {};
        const uint64_t frees = SystemAllocator::FreeCount();
        made.pop_back();
        EXPECT_EQ(SystemAllocator::FreeCount(), frees + 1) << "the 2,049th item object is a heap block";
    }
    EXPECT_EQ(ItemPool::Count(), 0);
    {
        std::vector<SharedPtr<PlacedObject>> made;
        for (int32_t i = 0; i <= PoolCapacity::kPlacedObjectEntity; ++i)
            made.push_back(PlacedObject::Create(nullptr, {}, 0, i, {}, {}, {}, false, 3));
        EXPECT_EQ(PlacedPool::Count(), PoolCapacity::kPlacedObjectEntity);
        EXPECT_EQ(made.back()->upperLevel, 3);
        // The object must be able to find itself through its weak self reference even when it
        // lives in a heap block and not in the pool.
        EXPECT_EQ(made.back()->WeakSelfRef().Lock().Get(), made.back().Get());
        const uint64_t frees = SystemAllocator::FreeCount();
        made.pop_back();
        EXPECT_EQ(SystemAllocator::FreeCount(), frees + 1) << "the 1,025th placed object is a heap block";
    }
    EXPECT_EQ(PlacedPool::Count(), 0);
}

TEST_F(ObjectGroupTest, NewGroupModelsFadeInOnlyWhileTheSceneFadesScenery)
{
    // The clock is ticked before it is read, so that the fade's start and the test's own time are
    // taken from the same current value.
    FrameClock::Global().Tick();
    const uint64_t now = FrameClock::Global().NowMilliseconds();
    scene->fadeNewScenery = 1;
    const Model& fading = *Group({Item(1, 5, 5, 1, 1, 0, 0)}).GetModel();
    EXPECT_EQ(fading.drawParams.fade, -1.0f) << "the value at the start is stored";
    // The fade runs from -1 to 0 in 300 ms, so half way, at 150 ms, it stands at -1 + 0.5 = -0.5.
    EXPECT_FLOAT_EQ(fading.fade.ValueAt(now + 150), -0.5f);
    EXPECT_EQ(fading.fade.ValueAt(now + 300), 0.0f) << "shown after 300 ms";
    // Every mesh part has to carry bit 0x800 while the model fades; setting it on some parts only
    // would fail here.
    for (const MeshPartRef& meshPart : fading.meshParts)
        EXPECT_NE(meshPart->renderFlags & 0x800u, 0u);

    scene->fadeNewScenery = 0;
    // This model arrives with a stored fade of -1 and a transition to 0.5 already running. A fresh
    // model could show zero by default, so only a model in this state proves that creating the
    // group resets the stored value, the start and the target.
    SharedPtr<Model> built = FinalisedModel();
    built->SetSmoothedValue(-1.0f);
    built->fade.SetTarget(0.5f, 300, now);
    const Model& steady = *Group({Item(2, 6, 6, 1, 1, 0, 0)}, built).GetModel();
    EXPECT_EQ(steady.drawParams.fade, 0.0f);
    EXPECT_EQ(steady.fade.startValue, 0.0f);
    EXPECT_EQ(steady.fade.target, 0.0f);
    EXPECT_EQ(steady.fade.ValueAt(now + 150), 0.0f) << "no transition runs";
}

// Runs 300 random set and clear calls against a simple model of the expected bits, and after every
// step checks all items, not just the changed one. A footprint withdrawn or restored once too
// often would show at once as a wrong tile sum.
TEST_F(ObjectGroupTest, ItemFlagsWithdrawAndRestoreFootprintsByCount)
{
    MapSquare& square = SquareWithTerrain(0, 0);
    std::vector<GroupItem> items;
    // Items sit at x 62 or 52 and at z 10, 15 up to 35, each 2 x 2 tiles, so no footprints
    // overlap. Every tile sum therefore comes from a single item, and the offsets 10 to 15 differ,
    // so a mix-up between items is visible.
    for (int32_t i = 0; i < 6; ++i)
        items.push_back(Item(i + 1, 62 + (i % 2) * -10, 10 + i * 5, 2, 2, int16_t(10 + i), 3));
    ObjectGroupEntity& group = Group(std::move(items));
    for (GroupItem& item : group.items) {
        ASSERT_TRUE(item.itemObject);
        item.itemObject->ApplyFootprintOffset(1);
    }
    const uint8_t bitsChoice[] = {0x02, 0x04, 0x06};
    // The fixed seed gives the same sequence on each run, so a failing step number can be
    // reproduced.
    std::mt19937 random(150);
    std::vector<int32_t> setBits(group.items.size(), 0);
    for (int step = 0; step < 300; ++step) {
        const size_t index = random() % group.items.size();
        GroupItem& item = group.items[index];
        const uint8_t bits = bitsChoice[random() % 3];
        const bool set = random() % 2 == 0;
        // The mark is cleared before each call, so that afterwards it tells whether this one call
        // changed the map.
        group.Map(1).dirty = 0;
        const uint8_t before = uint8_t(setBits[index]);
        if (set) {
            group.SetItemFlags(1, item, bits);
            // Setting counts as a change when at least one of the bits is new: 0x06 on an item
            // that has 0x02 gives 0x06.
            if ((before & bits) != bits)
                setBits[index] = before | bits;
        } else {
            group.ClearItemFlags(1, item, bits);
            // Clearing works only when all the given bits are set: clearing 0x06 on an item that
            // has only 0x02 changes nothing, while clearing 0x02 on 0x06 leaves 0x04.
            if ((before & bits) == bits)
                setBits[index] = before & ~bits;
        }
        EXPECT_EQ(group.Map(1).dirty, setBits[index] != before ? 1 : 0) << step;
        // An item raises its tiles exactly while none of its flags is set, however the bits came
        // and went (0x02 and 0x04 set one by one, cleared together, and the other way round).
        for (size_t i = 0; i < group.items.size(); ++i) {
            const GroupItem& other = group.items[i];
            const ItemFlagMap::Entry* entry = group.Map(1).Find(other.itemId);
            // An item without an entry counts as having no flags, which is how the map shows an
            // item whose last bit was cleared.
            ASSERT_EQ(entry != nullptr ? entry->flags : 0, setBits[i]) << step;
            ASSERT_EQ(FirstSum(square, other.tileX, other.tileZ), setBits[i] == 0 ? other.firstOffset : 0) << step;
            // Only bit 0x02 drives this field. An item with 0x04 alone has its footprint
            // withdrawn, yet the field stays 0.
            EXPECT_EQ(other.itemObject->hiddenByBit2, (setBits[i] & 0x02) != 0 ? 1 : 0) << step;
        }
    }
    // Clears what the random steps left over. Items with both bits lose them one at a time, so the
    // footprint must stay withdrawn after the first call and return only with the second.
    for (size_t i = 0; i < group.items.size(); ++i) {
        GroupItem& item = group.items[i];
        if ((setBits[i] & 0x06) == 0x06) {
            group.ClearItemFlags(1, item, 0x02);
            group.ClearItemFlags(1, item, 0x04);
        } else if (setBits[i] != 0) {
            group.ClearItemFlags(1, item, uint8_t(setBits[i]));
        }
    }
    for (const GroupItem& item : group.items) {
        // The entry itself has to go once its flags are empty, not stay behind with a zero.
        EXPECT_EQ(group.Map(1).Find(item.itemId), nullptr);
        EXPECT_EQ(FirstSum(square, item.tileX, item.tileZ), item.firstOffset) << "restored as often as withdrawn";
    }
}

TEST_F(ObjectGroupTest, SettingSetFlagsNeitherWithdrawsNorMarksAndPartlySetFlagsDoNotClear)
{
    MapSquare& square = SquareWithTerrain(0, 0);
    ObjectGroupEntity& group = Group({Item(7, 5, 5, 1, 1, 12, 0)});
    GroupItem& item = group.items[0];
    item.itemObject->ApplyFootprintOffset(1);
    group.SetItemFlags(1, item, 0x02);
    EXPECT_EQ(FirstSum(square, 5, 5), 0);
    EXPECT_EQ(item.itemObject->hiddenByBit2, 1);
    // The first call marked the map as changed. Without this reset the check after the second,
    // repeated call could not show that it leaves the mark alone.
    group.Map(1).dirty = 0;
    group.SetItemFlags(1, item, 0x02);
    EXPECT_EQ(FirstSum(square, 5, 5), 0) << "not withdrawn twice";
    EXPECT_EQ(group.Map(1).dirty, 0);
    // This goes to the map directly, because its return value tells whether the clear took place.
    // Asking for 0x06 while only 0x02 is set must fail as a whole and not remove the 0x02.
    EXPECT_FALSE(group.Map(1).ClearFlags(7, 0x06)) << "0x04 is not set";
    EXPECT_EQ(group.Map(1).Find(7)->flags, 0x02);
    group.ClearItemFlags(1, item, 0x02);
    EXPECT_EQ(FirstSum(square, 5, 5), 12);
    EXPECT_EQ(item.itemObject->hiddenByBit2, 0);
}

TEST_F(ObjectGroupTest, DisposeWithdrawsOnlyWhatIsStillApplied)
{
    MapSquare& square = SquareWithTerrain(0, 0);
    ObjectGroupEntity& group = Group({Item(1, 5, 5, 1, 1, 12, 0), Item(2, 9, 9, 1, 1, 4, 0)});
    for (GroupItem& item : group.items)
        item.itemObject->ApplyFootprintOffset(1);
    // Hiding the second item takes its 4 off tile (9, 9) before the group is disposed. If Dispose
    // withdrew it again, the sum would be -4 and not 0.
    group.SetItemFlags(1, group.items[1], 0x02);
    group.Dispose();
    EXPECT_EQ(FirstSum(square, 5, 5), 0);
    EXPECT_EQ(FirstSum(square, 9, 9), 0) << "the hidden item was withdrawn already";
    EXPECT_TRUE(group.items.empty());
}

// Walks one random-delay sound and one looping sound through start, waiting, replay, silence and
// restart. Ticks are passed in by hand, so each check stands exactly on or one tick beside a
// limit.
TEST_F(ObjectGroupTest, OneShotsAtTheDrawnDelaysAndTheLoopStartedOnce)
{
    GroupSoundEntry oneShot;
    oneShot.candidates = {501};
    oneShot.delayLow = 10;
    oneShot.delayHigh = 20;
    oneShot.volume = 200;
    oneShot.innerDistance = 1;
    oneShot.outerDistance = 3;
    GroupSoundEntry loop;
    loop.loopingSoundId = 77;
    loop.outerDistance = 6;
    ObjectGroupEntity& group = Group({});
    // The loop is listed second but its voice comes first in the recorded list, so voices[0] is
    // the loop and voices[1] the one-shot.
    group.sounds = {oneShot, loop};

    // The generator after the draws of the first update: the pick, the final value and the delay.
    Lcg30 copy = Lcg30::Shared();
    group.Update(nullptr, 1000, Matrix44 {});
    ASSERT_EQ(audio.voices.size(), 2u) << "the loop and the first one-shot";
    EXPECT_EQ(audio.voices[0].sound.id, 77);
    EXPECT_EQ(audio.voices[0].sound.loops, -1);
    // Distances are given in tiles and reach the voice in units of 512: the outer distance of 6
    // becomes 3072.
    EXPECT_EQ(audio.voices[0].sound.outerDistance, 6 * 512);
    EXPECT_EQ(audio.voices[0].sound.kind, 1);
    EXPECT_EQ(audio.voices[0].sound.group, 15);
    EXPECT_EQ(audio.voices[1].sound.id, 501);
    // The one-shot has an inner distance of 1 and an outer distance of 3, so its voice reaches 1 +
    // 3 = 4 tiles, or 2048 units, while the inner distance stays at 512.
    EXPECT_EQ(audio.voices[1].sound.outerDistance, 4 * 512) << "inner added to outer";
    EXPECT_EQ(audio.voices[1].sound.innerDistance, 512);
    EXPECT_EQ(audio.voices[1].sound.group, 14);
    // Loop final value, pick, one-shot final value, delay.
    (void)copy.Step();
    (void)copy.Step();
    (void)copy.Step();
    // The fourth draw is scaled to the span 20 - 10 = 10. If the draw shifted down by 15 is 16384,
    // the delay is 10 + (163840 >> 15) = 15; while that part stays below 32768 the result is at
    // most 19, so the high limit itself is not reached.
    const int32_t delay = 10 + int32_t((uint64_t(10) * (copy.Step() >> 15)) >> 15);
    EXPECT_EQ(group.soundTimers[0], delay);

    audio.voices[1].state = 7; // the one-shot played out
    // Only delay - 1 ticks have passed since the sound was timed, so one is left and nothing may
    // start. The next update, one tick later, uses it up and plays.
    group.Update(nullptr, 1000 + delay - 1, Matrix44 {});
    EXPECT_EQ(audio.voices.size(), 2u) << "one tick early; the loop still plays";
    group.Update(nullptr, 1000 + delay, Matrix44 {});
    ASSERT_EQ(audio.voices.size(), 3u);
    EXPECT_EQ(audio.voices[2].sound.id, 501);

    // A gain of zero on a loop that is still playing asks for a stop. The stop and the restart
    // take separate updates: the first sets state 6, and the loop starts anew only in the one
    // after, when its old voice is gone.
    audio.voices[0].gain = 0.0f;
    audio.voices[2].state = 7;
    group.Update(nullptr, 1000 + delay + 1, Matrix44 {});
    EXPECT_EQ(audio.voices[0].state, 6) << "a silent loop is stopped";
    EXPECT_EQ(audio.voices.size(), 3u) << "and not started while its voice is there";
    group.Update(nullptr, 1000 + delay + 2, Matrix44 {});
    ASSERT_EQ(audio.voices.size(), 4u);
    EXPECT_EQ(audio.voices[3].sound.id, 77) << "restarted once the voice went";
}

// The first update has no earlier tick to measure from, so the timer of 5 must survive it even
// though the tick is 400. The second passes 100 ticks, far more than the timer holds, and with an
// empty candidate list there is still nothing to play.
TEST_F(ObjectGroupTest, FirstUpdateCountsNothingDownAndNoCandidateNeverPlays)
{
    GroupSoundEntry silent;
    silent.delayLow = 1;
    silent.delayHigh = 2;
    ObjectGroupEntity& group = Group({});
    group.sounds = {silent};
    group.soundTimers = {5};
    group.Update(nullptr, 400, Matrix44 {});
    EXPECT_EQ(group.soundTimers[0], 5);
    group.Update(nullptr, 500, Matrix44 {});
    EXPECT_TRUE(audio.voices.empty());
}

class ObjectGroupHighlightTest : public ObjectGroupTest {
protected:
    // Switches on all three settings and gives style 5 the plain mode 0, the starting point for
    // the tests below. They then change only the mode or the distances they are about; the base
    // TearDown restores the defaults.
    void SetUp() override
    {
        ObjectGroupTest::SetUp();
        HighlightSettings& settings = HighlightSettings::Process();
        settings.enabled[0] = settings.enabled[1] = settings.enabled[2] = 1;
        HighlightStyleTable::Process().styles[5].mode = 0;
    }
};

// Items 1 and 2 compete for the single pulsing place, while item 3 holds a steady highlight beside
// them. The steady strength goes to the model's first highlight colour and the pulse to the
// second.
TEST_F(ObjectGroupHighlightTest, NearestPulsingItemAndSteadyItems)
{
    ObjectGroupEntity& group = Group({Item(1, 1, 1, 1, 1, 0, 0), Item(2, 2, 2, 1, 1, 0, 0), Item(3, 3, 3, 1, 1, 0, 0)});
    HighlightFade& a = group.items[0].itemObject->fade;
    HighlightFade& b = group.items[1].itemObject->fade;
    HighlightFade& c = group.items[2].itemObject->fade;
    a.phase = 1.6f; // s = 0.8 after a zero-time advance
    a.intensity = 0.5f;
    b.phase = 1.2f; // s = 0.6: the nearest; its intensity rises to 2 - phase
    b.intensity = 0.25f;
    c.intensity = 0.75f; // settled and marked
    c.markTick = 50;
    // The tick equals item 3's mark, so that item counts as marked in this update.
    group.Update(nullptr, 50, Matrix44 {});
    ItemFlagMap& map = group.Map(1);
    EXPECT_EQ(map.Find(1), nullptr) << "lost the nearest place to item 2";
    ASSERT_NE(map.Find(2), nullptr);
    EXPECT_EQ(map.Find(2)->extraFlags, ObjectGroupEntity::kExtraPulsing);
    ASSERT_NE(map.Find(3), nullptr);
    EXPECT_EQ(map.Find(3)->extraFlags, ObjectGroupEntity::kExtraSteady);
    const ModelDrawParams& params = group.GetModel()->drawParams;
    const HighlightStyle& style = HighlightStyleTable::Process().styles[5];
    EXPECT_FLOAT_EQ(params.highlightColour[3], 0.83f * 0.75f);
    EXPECT_FLOAT_EQ(params.highlightScale, style.width);
    // Item 2 starts at intensity 0.25 but its phase of 1.2 calls for 2 - 1.2 = 0.8, and that
    // raised value is what reaches the colour.
    EXPECT_FLOAT_EQ(params.secondHighlightColour[3], 0.83f * 0.8f) << "the pulse keeps the intensity at 2 - phase";
    // The pulse also widens the outline: with a phase of 1.2 the factor is 2 - 1.2 + 1 = 1.8 times
    // the style's width.
    EXPECT_FLOAT_EQ(params.secondHighlightScale, (2.0f - 1.2f + 1.0f) * style.width);

    // Style mode 3: every item's highlight flags go and the model's highlight is cleared.
    HighlightStyleTable::Process().styles[5].mode = 3;
    group.Update(nullptr, 51, Matrix44 {});
    EXPECT_TRUE(map.Entries().empty());
    EXPECT_EQ(params.highlightColour[3], 0.0f);
}

// Both items have the same phase and intensity, so neither is nearer. The later one must not
// replace the first on a tie, or the highlight would depend on which came last.
TEST_F(ObjectGroupHighlightTest, EqualPulsesKeepTheFirstItem)
{
    ObjectGroupEntity& group = Group({Item(1, 1, 1, 1, 1, 0, 0), Item(2, 2, 2, 1, 1, 0, 0)});
    for (GroupItem& item : group.items) {
        item.itemObject->fade.phase = 1.5f;
        item.itemObject->fade.intensity = 0.5f;
    }
    group.Update(nullptr, 10, Matrix44 {});
    ASSERT_NE(group.Map(1).Find(1), nullptr);
    EXPECT_EQ(group.Map(1).Find(2), nullptr);
}

TEST_F(ObjectGroupHighlightTest, DistanceStyleFadesASteadyItemByItsSquaredDistance)
{
    // Nothing at a squared distance of 0 or at or past 1000^2; up to and including 500^2 the near
    // formula d / 400 * 0.4 + 0.6, past it 1 - (d - 400) * 0.001. The fade's own intensity does not count.
    HighlightSettings& settings = HighlightSettings::Process();
    settings.maxSquaredDistance = 1000.0f * 1000.0f;
    settings.nearSquaredDistance = 500.0f * 500.0f;
    settings.distanceRadius = 400.0f;
    HighlightStyle& style = HighlightStyleTable::Process().styles[5];
    style.mode = HighlightStyle::kModeByDistance;
    style.width = 2.0f;
    struct Row {
        float squaredDistance;
        float strength; // 0: not highlighted
    };
    // Worked through with the radius 400: distance 200 gives 200 / 400 * 0.4 + 0.6 = 0.8 and 500
    // gives 1.1, above one and not clamped. Distance 700 gives 1 - 300 * 0.001 = 0.7. The row at
    // exactly 500 matters, because the far formula would give 0.9 there.
    const Row rows[] = {
        {0.0f, 0.0f},
        {1000.0f * 1000.0f, 0.0f},
        {200.0f * 200.0f, 0.8f},
        {500.0f * 500.0f, 1.1f},
        {700.0f * 700.0f, 0.7f},
    };
    int32_t id = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.squaredDistance);
        // Each row gets a new group and a new item id, so no flag or colour from the row before
        // can make a check pass.
        ObjectGroupEntity& group = Group({Item(id, 1, 1, 1, 1, 0, 0)});
        HighlightFade& fade = group.items[0].itemObject->fade;
        fade.distance = row.squaredDistance;
        // This value differs from every expected strength, so using it in place of the distance
        // formula would fail the colour check.
        fade.intensity = 0.3f;
        fade.markTick = 60;
        group.Update(nullptr, 60, Matrix44 {});
        const ItemFlagMap::Entry* entry = group.Map(1).Find(id);
        const ModelDrawParams& params = group.GetModel()->drawParams;
        if (row.strength == 0.0f) {
            EXPECT_EQ(entry, nullptr);
            EXPECT_EQ(params.highlightColour[3], 0.0f);
        } else {
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->extraFlags, ObjectGroupEntity::kExtraSteady);
            EXPECT_NEAR(params.highlightColour[3], 0.83f * row.strength, 1e-5f);
        }
        ++id;
    }

    // A steady item moved out to the maximum loses its flag and the model its highlight.
    ObjectGroupEntity& leaving = *groups.back();
    ASSERT_NE(leaving.Map(1).Find(id - 1), nullptr);
    leaving.items[0].itemObject->fade.distance = settings.maxSquaredDistance;
    leaving.Update(nullptr, 61, Matrix44 {});
    EXPECT_EQ(leaving.Map(1).Find(id - 1), nullptr);
    EXPECT_EQ(leaving.GetModel()->drawParams.highlightColour[3], 0.0f);
}

TEST_F(ObjectGroupHighlightTest, OnlyTheStampedStyleMarksItemsAtEveryUpdate)
{
    ObjectGroupEntity& group = Group({Item(1, 1, 1, 1, 1, 0, 0)});
    HighlightFade& fade = group.items[0].itemObject->fade;
    // The mark differs from both ticks used below, so a write to it cannot go unnoticed.
    fade.markTick = 3;
    group.Update(nullptr, 30, Matrix44 {});
    EXPECT_EQ(fade.markTick, 3) << "style mode 0 leaves the mark alone";
    HighlightStyleTable::Process().styles[5].mode = HighlightStyle::kModeStamped;
    group.Update(nullptr, 31, Matrix44 {});
    EXPECT_EQ(fade.markTick, 31);
}

TEST_F(ObjectGroupHighlightTest, ANoPulseDefinitionHidesOnlyItsSettledHighlight)
{
    // Item 1 is settled, item 2 is pulsing; both definitions ask for no pulse.
    std::vector<GroupItem> items {Item(1, 1, 1, 1, 1, 0, 0), Item(2, 2, 2, 1, 1, 0, 0)};
    // The switch is set before the items move into the group, so the definitions already carry it
    // at the first update.
    for (GroupItem& item : items)
        item.definition->noHighlight = 1;
    ObjectGroupEntity& group = Group(std::move(items));
    HighlightFade& settled = group.items[0].itemObject->fade;
    settled.intensity = 0.75f;
    settled.markTick = 20;
    HighlightFade& pulsing = group.items[1].itemObject->fade;
    pulsing.phase = 1.5f;
    pulsing.intensity = 0.5f;
    group.Update(nullptr, 20, Matrix44 {});
    ItemFlagMap& map = group.Map(1);
    EXPECT_EQ(map.Find(1), nullptr) << "a settled item of a no-pulse definition has no strength";
    ASSERT_NE(map.Find(2), nullptr);
    EXPECT_EQ(map.Find(2)->extraFlags, ObjectGroupEntity::kExtraPulsing);
    const ModelDrawParams& params = group.GetModel()->drawParams;
    // With no steady item the pulse takes the model's first colour, not the second as it does
    // beside a steady one. Its strength is 2 - 1.5 = 0.5.
    EXPECT_FLOAT_EQ(params.highlightColour[3], 0.83f * 0.5f) << "only the pulsing item's carried strength shows";
}

// Both items begin settled at 0.75. The pulse sets the phase to 0.75 - 1 = -0.25, so the ramp goes
// on from the present brightness and does not jump to dark first.
TEST_F(ObjectGroupHighlightTest, APulseMarksTheItemAndRestartsItsRampFromItsIntensity)
{
    ObjectGroupEntity& group = Group({Item(1, 1, 1, 1, 1, 0, 0), Item(2, 2, 2, 1, 1, 0, 0)});
    HighlightFade& pulsed = group.items[0].itemObject->fade;
    HighlightFade& other = group.items[1].itemObject->fade;
    pulsed.intensity = 0.75f;
    other.intensity = 0.75f;
    group.items[0].itemObject->StartHighlightPulse(40);
    EXPECT_EQ(pulsed.markTick, 40);
    EXPECT_FLOAT_EQ(pulsed.phase, -0.25f) << "the appearing ramp starts one below the present intensity";
    EXPECT_FALSE(pulsed.IsSettled());
    EXPECT_EQ(other.markTick, 0);
    EXPECT_TRUE(other.IsSettled()) << "only the pulsed item restarts";
}

TEST_F(ObjectGroupTest, AttachmentItemFlagsCopyMapOneAndMarkItemsNotDrawnInMainViews)
{
    // Without attachment sources the first map's changes are left for later.
    ObjectGroupEntity& plain = Group({Item(1, 1, 1, 1, 1, 0, 0), Item(2, 2, 2, 1, 1, 0, 0)});
    plain.SetItemFlags(1, plain.items[1], ObjectGroupEntity::kEntryHidden);
    ASSERT_EQ(plain.Map(1).dirty, 1);
    plain.Update(nullptr, 5, Matrix44 {});
    EXPECT_EQ(plain.Map(1).dirty, 1);
    EXPECT_TRUE(plain.drawnItemFlags.empty());

    SharedPtr<Model> model = FinalisedModel();
    auto record = MakeHeapShared<ModelPointRecord>();
    record->hasThreePoints = 1;
    // One three-point attachment on the model is enough to make Update copy the first map into
    // drawnItemFlags; the plain group above has none, so its change mark stayed set.
    model->triangleAttachments.PushBack(record);
    ObjectGroupEntity& group =
        Group({Item(1, 1, 1, 1, 1, 0, 0), Item(2, 2, 2, 1, 1, 0, 0), Item(3, 3, 3, 1, 1, 0, 0),
               Item(4, 4, 4, 1, 1, 0, 0)},
              model);
    // Items 1, 3 and 4 are not drawn in the main views; items 2 and 4 have entries in the first map.
    group.items[0].definitionFlag = 0;
    group.items[1].definitionFlag = 1;
    group.items[2].definitionFlag = 0;
    group.items[3].definitionFlag = 0;
    group.SetItemFlags(1, group.items[1], ObjectGroupEntity::kEntryHidden);
    group.SetItemFlags(1, group.items[3], ObjectGroupEntity::kEntryHidden);
    group.Update(nullptr, 5, Matrix44 {});
    EXPECT_EQ(group.Map(1).dirty, 0);
    ASSERT_EQ(group.drawnItemFlags.size(), 4u);
    // Item 4 has a map entry and is also not drawn in the main views. It must appear once, with
    // the value 1 and not its map flag.
    const std::pair<int32_t, uint8_t> expected[] = {{1, 1}, {2, ObjectGroupEntity::kEntryHidden}, {3, 1}, {4, 1}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(group.drawnItemFlags[i].key, expected[i].first) << i;
        EXPECT_EQ(group.drawnItemFlags[i].flag, expected[i].second) << i;
    }

    // A later change is copied again; an unchanged map is not.
    group.ClearItemFlags(1, group.items[1], ObjectGroupEntity::kEntryHidden);
    // Item 1 is now drawn and item 2 has lost its entry, so only items 3 and 4 are left. It is the
    // cleared flag that marks the map; this assignment alone would not start a new copy.
    group.items[0].definitionFlag = 1;
    group.Update(nullptr, 6, Matrix44 {});
    ASSERT_EQ(group.drawnItemFlags.size(), 2u);
    EXPECT_EQ(group.drawnItemFlags[0].key, 3);
    EXPECT_EQ(group.drawnItemFlags[1].key, 4);
    // Only the item's own field changes here and the map does not, so item 3 stays in the list
    // until the map next changes.
    group.items[2].definitionFlag = 1;
    group.Update(nullptr, 7, Matrix44 {});
    EXPECT_EQ(group.drawnItemFlags.size(), 2u) << "copied only when the map changed";
}

// Stands in for a renderer and records which draw path a view took. It keeps the filter pointers
// and not copies of the maps, so a recorded filter shows the map's present content, not that at
// the time of drawing.
class RecordingTarget final : public SceneDrawTarget {
public:
    void DrawModel(Model&) override { ++plain; }
    void DrawModelItems(Model&, const ItemFlagMap* filter) override { filters.push_back(filter); }
    int32_t DrawAttached(ParticleBatch&) override { return 0; }
    int plain = 0;
    std::vector<const ItemFlagMap*> filters;
};

TEST_F(ObjectGroupTest, ViewClassesChooseTheirMapAndLevel)
{
    ObjectGroupEntity& group = Group({});
    // The rows that expect 2 pass a view level of 0, so their reference level has to come from
    // this scene value.
    scene->visibleLevel = 2;
    struct Row {
        uint32_t flags;
        int32_t level;
        size_t map;
        int32_t reference;
    } const rows[] = {
        {0x20, 1, 3, 1}, {0x21, 1, 2, 1}, {0xa0, 3, 2, 3}, {0x01, 0, 2, 4}, {0x04, 0, 2, 4},
        {0x80, 0, 2, 4}, {0x10, 0, 1, 2}, {0x100, 0, 1, 2}, {0x02, 0, 0, 0}, {0x08, 0, 0, 0},
    };
    // Bit 0x20 makes the view's own level the reference, whatever else is set. Without it, bits
    // 0x01, 0x04 and 0x80 give 4, bits 0x10 and 0x100 give the scene's visible level, and bits
    // 0x02 and 0x08 use map 0 with level 0.
    for (const Row& row : rows) {
        const ObjectGroupEntity::ViewChoice choice = group.ChooseView({row.flags, row.level});
        EXPECT_EQ(choice.map, row.map) << std::hex << row.flags;
        EXPECT_EQ(choice.referenceLevel, row.reference) << std::hex << row.flags;
    }
}

// Which views take the group at all: flag-1 views only a shown group of band 2 or nearer,
// flag-4 views only a group that is not hidden from them and stands near a marked light; other
// views take it whatever its bytes say.
TEST_F(ObjectGroupTest, ViewsAdmitTheGroupByItsBytesItsBandAndItsLight)
{
    ObjectGroupEntity& group = Group({});
    struct Row {
        const char* what;
        uint32_t flags;
        uint8_t show, hide;
        uint8_t band;
        uint8_t nearLight;
        bool admitted;
    } const rows[] = {
        {"flag 1, band 2",                0x01, 1, 0, 2, 1, true},
        {"flag 1, band 3 is too far",     0x01, 1, 0, 3, 1, false},
        {"flag 1, not shown there",       0x01, 0, 0, 0, 1, false},
        {"flag 1 ignores the light",      0x01, 1, 1, 0, 0, true},
        {"flag 4, near a light",          0x04, 0, 0, 5, 1, true},
        {"flag 4, hidden there",          0x04, 1, 1, 0, 1, false},
        {"flag 4, no light near",         0x04, 1, 0, 0, 0, false},
        {"flags 1 and 4, no light near",  0x05, 1, 0, 0, 0, false},
        {"flags 1 and 4, band 3",         0x05, 1, 0, 3, 1, false},
        {"other views take any group",    0x12, 0, 1, 5, 0, true},
    };
    // One group serves all rows, so every row writes each byte the decision reads. When a view has
    // both flags, both tests must pass: 0x05 is refused for a missing light as well as for band 3.
    for (const Row& row : rows) {
        group.showInFlag1Views = row.show;
        group.hideInFlag4Views = row.hide;
        group.detailBand = row.band;
        // Decided already: the test reads the flag as it stands.
        group.nearLightDecided = 1;
        group.nearLightFlag = row.nearLight;
        EXPECT_EQ(group.AdmitToView({row.flags, 0}), row.admitted) << row.what;
    }
}

// Nothing hidden and no roof state: a view draws every item until one is highlighted.
TEST_F(ObjectGroupTest, AHighlightedItemMakesTheViewDrawThroughItsMap)
{
    ObjectGroupEntity& group = Group({Item(1, 1, 1, 1, 1, 0, 0)});
    const ObjectViewInfo view {0x10, 0};
    EXPECT_EQ(group.PrepareItemFlags(view), nullptr);
    // The returned bytes refer to the entry inside the map, so writing through them highlights the
    // item. No ordinary flag is set, which shows that an extra flag alone is enough for the view
    // to need its map.
    ItemFlagMap::FlagBytes bytes = group.Map(1).FindOrInsert(1);
    bytes.extraFlags = ObjectGroupEntity::kExtraSteady;
    EXPECT_EQ(group.PrepareItemFlags(view), &group.Map(1));
}

TEST_F(ObjectGroupTest, RoofChangesSetAndClearTheRoofFlagOnce)
{
    ObjectGroupEntity& group = Group({Item(1, 1, 1, 1, 1, 0, 0), Item(2, 2, 2, 1, 1, 0, 0)});
    group.items[0].roof = 1;
    group.detailBand = 0;
    RecordingTarget target;
    // Flag 0x02 chooses map 0, which gives no filter, while flag 0x01 below chooses map 2, where
    // the roof entries are kept.
    const ObjectViewInfo view {0x02, 0};
    EXPECT_EQ(group.PrepareItemFlags(view), nullptr) << "a view of no map draws every item";
    const ObjectViewInfo mainView {0x01, 0};
    EXPECT_EQ(group.PrepareItemFlags(mainView), nullptr) << "nothing marked, roofs shown";
    scene->roofsHidden = 1;
    const ItemFlagMap* filter = group.PrepareItemFlags(mainView);
    ASSERT_EQ(filter, &group.Map(2));
    ASSERT_NE(filter->Find(1), nullptr);
    EXPECT_EQ(filter->Find(1)->flags, ObjectGroupEntity::kEntryRoof);
    EXPECT_EQ(filter->Find(2), nullptr);
    // The map remembers that the roof flags are applied. Later passes compare this with the scene
    // and touch the entries only when the two differ.
    EXPECT_EQ(group.Map(2).groupState, 1);
    (void)group.PrepareItemFlags(mainView);
    EXPECT_EQ(filter->Entries().size(), 1u) << "set once";
    scene->roofsHidden = 0;
    EXPECT_EQ(group.PrepareItemFlags(mainView), nullptr);
    EXPECT_EQ(group.Map(2).Find(1), nullptr) << "cleared again";
    // Nothing is filtered any more, yet the draw still goes through DrawModelItems, so the target
    // records one call.
    group.SubmitToView(mainView, target);
    EXPECT_EQ(target.filters.size(), 1u);
}

// Items over a square whose terrain carries tile flags: the level test of own-level views and the
// hidden-region test of culling views.
class ObjectGroupLevelTest : public ObjectGroupTest {
protected:
    // Puts one square at (0, 0) with an empty flag grid for each of four levels, so a tile has
    // only the flags a test gives it. The terrain pointer is borrowed: the square owns the
    // terrain, and it must not be used once the scene is gone.
    void SetUp() override
    {
        ObjectGroupTest::SetUp();
        MapSquare& square = SquareWithTerrain(0, 0);
        square.terrain->detailBand = 0;
        square.terrain->targetDetailBand = 0;
        for (int32_t level = 0; level < 4; ++level)
            square.terrain->tileFlagGrids.push_back(MakeHeapShared<TerrainByteGrid>(66, std::vector<uint8_t>(66, 0)));
        terrain = square.terrain.Get();
    }
    // The grids are 66 on a side because they carry a border of one tile, so indices are shifted
    // by one: tile (14, 2) is stored at [15][3].
    void SetFlags(int32_t level, int32_t x, int32_t z, uint8_t flags)
    {
        (*terrain->tileFlagGrids[size_t(level)])[size_t(x + 1)][size_t(z + 1)] = flags;
    }
    TerrainEntity* terrain { nullptr };
};

TEST_F(ObjectGroupLevelTest, OwnLevelViewsHideItemsAboveUnlessTheirTilesAreGroundLinked)
{
    std::vector<GroupItem> items;
    // The first four items stand at x 2, 5, 8 and 11 and are two tiles wide, so none shares a tile
    // with another. All begin on level 2, above the view's level 1; the lines below then give some
    // of them a reason to be treated differently.
    for (int32_t i = 0; i < 4; ++i) {
        GroupItem item = Item(i + 1, 2 + i * 3, 2, 2, 1, 0, 0);
        item.level = 2;
        item.topLevel = 3;
        items.push_back(item);
    }
    items[2].topLevel = -1; // not tested
    items[3].level = 1;     // not above the view's level
    items[1].shape = 10;    // two tiles wide: both must be ground-linked
    GroupItem unlinked = Item(5, 14, 2, 1, 1, 0, 0);
    unlinked.level = 2;
    unlinked.topLevel = 3;
    items.push_back(unlinked);
    ObjectGroupEntity& group = Group(std::move(items));
    SetFlags(2, 14, 2, 0x06); // flags, but not the ground-linked one
    // The flags go into grid 2, the items' own level, not the view's. Item 1 covers tiles 2 and 3
    // and has 0x08 on both; item 2 covers 5 and 6 and has it only on 5.
    SetFlags(2, 2, 2, 0x08);
    SetFlags(2, 3, 2, 0x08);
    SetFlags(2, 5, 2, 0x08); // only one of item 2's tiles
    // Flag 0x20 with level 1 chooses map 3 and compares items with level 1.
    const ItemFlagMap* filter = group.PrepareItemFlags({0x20, 1});
    ASSERT_EQ(filter, &group.Map(3));
    EXPECT_EQ(filter->Find(1), nullptr) << "ground-linked: shown";
    ASSERT_NE(filter->Find(2), nullptr);
    EXPECT_EQ(filter->Find(2)->flags, ObjectGroupEntity::kEntryHidden);
    EXPECT_EQ(filter->Find(3), nullptr);
    EXPECT_EQ(filter->Find(4), nullptr);
    ASSERT_NE(filter->Find(5), nullptr);
    EXPECT_EQ(filter->Find(5)->flags, ObjectGroupEntity::kEntryHidden);
    EXPECT_EQ(group.Map(3).active, 1);
    // Tile 6 was the one item 2 still lacked. The second pass has to take back an entry set by the
    // first, not only add new ones.
    SetFlags(2, 6, 2, 0x08);
    (void)group.PrepareItemFlags({0x20, 1});
    EXPECT_EQ(group.Map(3).Find(2), nullptr) << "shown once both tiles are";
}

TEST_F(ObjectGroupLevelTest, HiddenRegionHidesItemsAndWithdrawsTheirFootprints)
{
    ObjectGroupEntity& group = Group({Item(1, 4, 4, 1, 1, 9, 0), Item(2, 8, 8, 1, 1, 5, 0)});
    // The square was placed by SetUp, so it is looked up here and not made a second time.
    MapSquare* square = MapSquare::FromCell(*scene, 0, 0);
    ASSERT_NE(square, nullptr);
    for (GroupItem& item : group.items)
        item.itemObject->ApplyFootprintOffset(1);
    scene->upperLevelsHidden = 1;
    Scene::HiddenTileMask& mask = scene->hiddenTiles;
    // A tile is hidden where its stored stamp equals the mask's current stamp, here 1. The index
    // is x times the side plus z, and the window is opened to the full side in both directions so
    // that tile (4, 4) falls inside it.
    mask.stamp = 1;
    mask.count = 1;
    mask.tileWindow[2] = Scene::kHiddenTileSide;
    mask.tileWindow[3] = Scene::kHiddenTileSide;
    mask.stamps[0][4 * Scene::kHiddenTileSide + 4] = 1;
    const ItemFlagMap* filter = group.PrepareItemFlags({0x10, 0});
    ASSERT_EQ(filter, &group.Map(1));
    ASSERT_NE(filter->Find(1), nullptr);
    EXPECT_EQ(filter->Find(1)->flags, ObjectGroupEntity::kEntryHidden);
    EXPECT_EQ(group.items[0].itemObject->hiddenByBit2, 1);
    EXPECT_EQ(FirstSum(*square, 4, 4), 0) << "withdrawn while hidden";
    // The second item stands on an unmarked tile, so its footprint must stay applied while the
    // first one's is withdrawn.
    EXPECT_EQ(FirstSum(*square, 8, 8), 5);
    // A stamp of 0 no longer equals the current 1, so the tile counts as shown and the next pass
    // clears the entry and puts the 9 back.
    mask.stamps[0][4 * Scene::kHiddenTileSide + 4] = 0;
    (void)group.PrepareItemFlags({0x10, 0});
    EXPECT_EQ(group.Map(1).Find(1), nullptr);
    EXPECT_EQ(FirstSum(*square, 4, 4), 9) << "restored when shown";
}

// A wall wider than a tile hides when any of its tiles is hidden, a decoration only by its first
// tile; and the marks are read only while the scene hides upper levels.
TEST_F(ObjectGroupLevelTest, HiddenRegionReadsEveryTileOfAWideWallOnlyWhileUpperLevelsAreHidden)
{
    std::vector<GroupItem> items {Item(1, 10, 10, 2, 1, 0, 0), Item(2, 12, 12, 2, 1, 0, 0),
                                  Item(3, 14, 14, 1, 2, 0, 0)};
    // Shapes 10 and 11 make items 1 and 3 walls; item 2 keeps shape 22 from the helper and is the
    // decoration. In each case only the second tile is marked, so the answer depends on whether
    // the shape reads past its first tile.
    items[0].shape = 10;
    items[2].shape = 11;
    ObjectGroupEntity& group = Group(std::move(items));
    Scene::HiddenTileMask& mask = scene->hiddenTiles;
    mask.stamp = 1;
    mask.count = 2;
    mask.tileWindow[2] = Scene::kHiddenTileSide;
    mask.tileWindow[3] = Scene::kHiddenTileSide;
    mask.stamps[0][11 * Scene::kHiddenTileSide + 10] = 1; // the wall's second tile
    mask.stamps[0][13 * Scene::kHiddenTileSide + 12] = 1; // the decoration's second tile
    // This wall is two tiles deep, not wide, so its second tile is (14, 15): x stays and z goes up
    // by one. It shows that both directions are read.
    mask.stamps[0][14 * Scene::kHiddenTileSide + 15] = 1; // the deep wall's second tile
    const ObjectViewInfo view {0x10, 0};

    // The marks are in place already, so a null filter here can only come from the scene not
    // hiding its upper levels.
    scene->upperLevelsHidden = 0;
    EXPECT_EQ(group.PrepareItemFlags(view), nullptr);
    EXPECT_EQ(group.Map(1).Find(1), nullptr);

    scene->upperLevelsHidden = 1;
    const ItemFlagMap* filter = group.PrepareItemFlags(view);
    ASSERT_EQ(filter, &group.Map(1));
    ASSERT_NE(filter->Find(1), nullptr);
    EXPECT_EQ(filter->Find(1)->flags, ObjectGroupEntity::kEntryHidden);
    EXPECT_EQ(group.items[0].itemObject->hiddenByBit2, 1);
    EXPECT_EQ(filter->Find(2), nullptr);
    ASSERT_NE(filter->Find(3), nullptr);
    EXPECT_EQ(filter->Find(3)->flags, ObjectGroupEntity::kEntryHidden);

    // The marks go: the map is still active, so the next pass shows the walls again.
    mask.count = 0;
    EXPECT_EQ(group.PrepareItemFlags(view), nullptr);
    EXPECT_EQ(group.Map(1).Find(1), nullptr);
    EXPECT_EQ(group.Map(1).Find(3), nullptr);
    EXPECT_EQ(group.items[0].itemObject->hiddenByBit2, 0);
}

} // namespace
} // namespace hvn
