// The primary model of a slot-assembled set built on the asset queue: which part builds each slot
// asks for, the merge, NotFound ending a call, the four recent appearances, a single definition
// standing for the whole set, and releasing everything built. The merged model is finalised, so a
// GL context is current.

#include "MemoryModelFiles.h"
#include "WorldModels.h"
#include "assets/AssetRequestQueue.h"
#include "core/FrameClock.h"
#include "core/HeapShared.h"
#include "definitions/ItemDefinition.h"
#include "definitions/ModelDefinitions.h"
#include "gl/MainContextFixture.h"
#include "models/Model.h"
#include "models/requests/ModelResourceSet.h"
#include "textures/MaterialRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace hvn::test {
namespace {

// Model file ids. The cube and the arm are served in full, kArriving answers Pending for good, and
// kMissing is never added to the files.
constexpr int32_t kCube = 10;
constexpr int32_t kArm = 11;
constexpr int32_t kArriving = 12;
constexpr int32_t kMissing = 99;
constexpr uint32_t kNone = ModelResourceSet::kNone;

// Serves body parts, items, palettes and the override model from memory. Tests fill the maps and
// set the public fields before they call BuildModel, and change them between calls to play a
// definition that arrives later.
class PartDefinitions final : public AppearancePartDefinitions {
public:
    // An unknown id gives a null pointer, which the set has to treat as a definition still on its
    // way: the call stays Pending.
    SharedPtr<ModelSetDefinition> FindBodyPart(int32_t id) override
    {
        auto found = bodyParts.find(id);
        return found == bodyParts.end() ? SharedPtr<ModelSetDefinition>() : found->second;
    }
    SharedPtr<ItemDefinition> FindItem(int32_t id) override
    {
        auto found = items.find(id);
        return found == items.end() ? SharedPtr<ItemDefinition>() : found->second;
    }
    // Notes each id asked for and gives the answer the test has set, Pending until then.
    ArchiveStatus RequestOverrideModel(int32_t id, AssetHandle& out) override
    {
        overrideAsked.push_back(id);
        out = overrideHandle;
        return overrideAnswer;
    }

    void AddBodyPart(int32_t id, std::vector<int32_t> models, uint16_t recolourFrom = 0, uint16_t recolourTo = 0)
    {
        auto definition = MakeHeapShared<ModelSetDefinition>(nullptr, id);
        for (int32_t model : models)
            definition->models.PushBack(model);
        // Equal colours, as with the default arguments, mean no recolour at all, so the
        // definition's lists stay empty.
        if (recolourFrom != recolourTo) {
            definition->recolourSources.PushBack(recolourFrom);
            definition->recolourReplacements.PushBack(recolourTo);
        }
        bodyParts[id] = definition;
    }
    // The two model sets get different offsets, so a test can tell which set was used. Each item
    // recolours 30 to 31 and retextures 40 to 41.
    void AddItem(int32_t id, std::array<int32_t, 5> first, std::array<int32_t, 5> second)
    {
        auto item = MakeHeapShared<ItemDefinition>(nullptr, id);
        item->firstModelSet = first;
        item->secondModelSet = second;
        item->firstSetOffset = {1.0f, 2.0f, 3.0f};
        item->secondSetOffset = {4.0f, 5.0f, 6.0f};
        item->recolourSources.PushBack(30);
        item->recolourReplacements.PushBack(31);
        item->retextureSources.PushBack(40);
        item->retextureReplacements.PushBack(41);
        items[id] = item;
    }

    // List 1 is the colour palette and list 2 the material palette; any other list answers null,
    // as do these two until a test sets them.
    const GlobalRecord3::ListTable* Palette(int32_t list) override
    {
        return list == 1 ? colourPalette : list == 2 ? materialPalette : nullptr;
    }

    std::map<int32_t, SharedPtr<ModelSetDefinition>> bodyParts;
    std::map<int32_t, SharedPtr<ItemDefinition>> items;
    const GlobalRecord3::ListTable* colourPalette = nullptr;
    const GlobalRecord3::ListTable* materialPalette = nullptr;
    AppearancePartCache* SharedParts() override { return sharedParts; }

    // Null unless a test lends a cache, so that sets share no parts by default. The pointer is not
    // owned: a test that sets it to a local cache clears it before that cache goes.
    AppearancePartCache* sharedParts = nullptr;
    std::vector<int32_t> overrideAsked;
    AssetHandle overrideHandle;
    ArchiveStatus overrideAnswer = ArchiveStatus::Pending;
};

// Sets up an asset queue, model files held in memory and a small wardrobe of body parts and items.
// A test dresses a set from these, calls BuildModel and runs the queue in between, as a frame loop
// would.
class AppearanceModelGl : public MainContextFixture {
protected:
    void SetUp() override
    {
        MainContextFixture::SetUp();
        SetModelRenderingEnabled(true);
        queue = AssetRequestQueue::Create(nullptr, nullptr, 0);
        ASSERT_TRUE(queue);
        queue->SetMainThreadSteps(1);
        renderer.materials = &materials;
        // The context holds the addresses of the fixture's own renderer, queue and files, so it is
        // filled in only after the queue exists.
        models = {&renderer, queue.get(), &files};
        files.Add(kCube, ReadModelFile("cube.bin"));
        files.Add(kArm, ReadModelFile("arm.bin"));
        files.Add(kArriving, {}, ArchiveStatus::Pending);
        definitions.AddBodyPart(1, {kCube});
        definitions.AddBodyPart(2, {});
        // The -1 in the middle is deliberate: it must survive into the build's source ids without
        // asking for a file.
        definitions.AddBodyPart(3, {kArm, -1, kCube});
        definitions.AddBodyPart(4, {kMissing});
        definitions.AddBodyPart(5, {kArriving});
        // Items hold five model ids per set. Item 20 has an arm in its fourth entry that no build
        // may pick up, item 21 lacks a first entry although its second is set, and item 22 fills
        // the first two.
        definitions.AddItem(20, {kCube, -1, -1, kArm, -1}, {kArm, -1, -1, -1, -1});
        definitions.AddItem(21, {-1, kArm, -1, -1, -1}, {-1, kArm, -1, -1, -1});
        definitions.AddItem(22, {kCube, kArm, -1, -1, -1}, {-1, -1, -1, -1, -1});
        // The global frame clock lives on between tests, so the times start one second after its
        // last tick to keep it moving forward.
        clock = FrameClock::Global().LastTick() + 1000000000ull;
    }
    void TearDown() override
    {
        // The queue goes while the fixture's context still stands; the base class is torn down
        // last.
        queue.reset();
        MainContextFixture::TearDown();
    }

    void RunQueue()
    {
        // The limit keeps a request that cannot finish from hanging the test. The assertion below
        // ends only this helper, so the caller goes on with the failure recorded.
        for (int i = 0; i < 1000 && queue->Count() != 0; ++i)
            queue->Update();
        queue->Update();
        ASSERT_EQ(queue->Count(), 0u);
    }
    // Gives each dressing in the recency test a later frame time than the one before.
    void Tick()
    {
        clock += 10000000ull; // 10 ms
        FrameClock::Global().TickAt(clock);
    }

    // A set dressed in (body part or -1, item or -1) per slot, as an appearance apply leaves it.
    std::unique_ptr<ModelResourceSet> Dressed(const std::vector<std::pair<int32_t, int32_t>>& slots,
                                              uint32_t variant = 0)
    {
        auto set = std::make_unique<ModelResourceSet>(slots.size());
        Dress(*set, slots, variant);
        return set;
    }
    // Sets the look and clears the part and merged handles, but leaves the set's record of recent
    // appearances alone. The recency test depends on this: after a new dressing, only that record
    // can bring a model back.
    void Dress(ModelResourceSet& set, const std::vector<std::pair<int32_t, int32_t>>& slots, uint32_t variant = 0)
    {
        set.appearance.slots.Resize(slots.size());
        set.appearance.customisations.Resize(slots.size());
        set.partHandles.Resize(slots.size());
        for (size_t i = 0; i < slots.size(); ++i) {
            // A missing part is given as -1 and stored as 0xFFFFFFFF.
            set.appearance.slots[i] = {uint32_t(slots[i].first), uint32_t(slots[i].second)};
            set.appearance.customisations[i].Reset();
            set.partHandles[i][0].Reset();
            set.partHandles[i][1].Reset();
        }
        set.appearance.variant = variant;
        set.modelHandles[0].Reset();
        set.modelHandles[1].Reset();
        // The set points at the fixture's definitions, so it must not be used after the fixture is
        // gone.
        set.partDefinitions = &definitions;
    }

    // Polls until the set answers something other than Pending, running the queue in between.
    ArchiveStatus BuildToEnd(ModelResourceSet& set, AssetHandle& out)
    {
        // Bounded to 20 polls: a set that never finishes comes back as Pending and fails the
        // caller's check instead of looping. NotFound ends the loop at once.
        ArchiveStatus status = ArchiveStatus::Pending;
        for (int i = 0; i < 20 && status == ArchiveStatus::Pending; ++i) {
            status = set.BuildModel(models, out);
            if (status == ArchiveStatus::Pending)
                RunQueue();
        }
        return status;
    }

    MaterialTable materials;
    ModelRenderContext renderer;
    MemoryModelFiles files;
    std::unique_ptr<AssetRequestQueue> queue;
    ModelRequestContext models;
    PartDefinitions definitions;
    uint64_t clock = 0;
};

// Counts both kinds of part, so a part counts whichever list the merge puts it in.
size_t PartCount(const Model& model)
{
    return model.meshParts.Size() + model.quadParts.Size();
}

// What the world builder says the files hold, by model id.
size_t ExpectedParts(int32_t id)
{
    // Any id other than the cube's reads the arm, so this and ExpectedVertices serve those two
    // models only.
    return WorldModel(id == kCube ? "cube" : "arm")["mesh_parts"].size();
}
int64_t ExpectedVertices(int32_t id)
{
    int64_t n = 0;
    for (const Json::Value& part : WorldModel(id == kCube ? "cube" : "arm")["mesh_parts"])
        n += int64_t(part["positions"].size());
    return n;
}

TEST_F(AppearanceModelGl, EachSlotAsksForItsPartsAndTheMergeHoldsThemAll)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int32_t, int32_t>> slots;
        uint32_t variant;
        // The source ids of each slot's part build on the first call; empty: no build.
        std::vector<std::vector<uint32_t>> builds;
        // The model files the merged model is made of.
        std::vector<int32_t> files;
        // The merged model's parts when one slot's files fold their parts together (a slot's
        // build merges compatible parts, and the cube's and the arm's share their material);
        // -1: every file's parts.
        int32_t parts = -1;
    };
    // For body part 3 the source ids are arm, 0xFFFFFFFF, cube, while only two files go into the
    // model. The part count is 1 where one slot holds both files; the last case has them in
    // separate slots, so nothing is folded and the two files' parts add up.
    const std::vector<Case> cases = {
        {"no slots",                      {},                     0, {},                 {}},
        {"empty slot",                    {{-1, -1}},             0, {{}},               {}},
        {"body part",                     {{1, -1}},              0, {{10}},             {kCube}},
        {"body part without models",      {{2, -1}},              0, {{}},               {}},
        {"body part list keeps its -1",   {{3, -1}},              0, {{11, 0xFFFFFFFFu, 10}}, {kArm, kCube}, 1},
        {"body part wins over item",      {{1, 20}},              0, {{10}},             {kCube}},
        {"item, first model set",         {{-1, 20}},             0, {{10}},             {kCube}},
        {"item, body type 1: second set", {{-1, 20}},             1, {{11}},             {kArm}},
        {"item, body type 2: first set",  {{-1, 20}},             2, {{10}},             {kCube}},
        {"item without a first model",    {{-1, 21}},             0, {{}},               {}},
        {"item with two models",          {{-1, 22}},             0, {{10, 11}},         {kCube, kArm}, 1},
        {"three slots",                   {{1, -1}, {-1, -1}, {-1, 20}}, 1, {{10}, {}, {11}}, {kCube, kArm}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ModelResourceSet> set = Dressed(c.slots, c.variant);
        AssetHandle out;
        // The first call only starts the builds. The checks up to the queue count look at the
        // requests it left behind, before the queue has run.
        const ArchiveStatus first = set->BuildModel(models, out);
        bool anyBuild = false;
        for (size_t i = 0; i < c.builds.size(); ++i) {
            // The second handle of a slot holds the part build used for the primary model.
            const AssetHandle& part = set->partHandles[i][1];
            if (c.builds[i].empty()) {
                EXPECT_FALSE(part.HoldsAnything()) << "slot " << i;
                continue;
            }
            anyBuild = true;
            ASSERT_TRUE(part.Request()) << "slot " << i;
            const Vector<uint32_t>& ids = part.GetModel()->sourceIds;
            EXPECT_EQ(std::vector<uint32_t>(ids.begin(), ids.end()), c.builds[i]) << "slot " << i;
            EXPECT_EQ(part.Request()->Priority(), ModelResourceSet::kPartPriority);
            EXPECT_EQ(part.Request()->Level(), ModelResourceSet::kPartLevel);
        }
        // Every slot starts its build in the same call.
        EXPECT_EQ(queue->Count(), size_t(std::count_if(c.builds.begin(), c.builds.end(),
                                                       [](const auto& b) { return !b.empty(); })));
        // With nothing to build there is nothing to wait for, so the first call already answers
        // Ready.
        EXPECT_EQ(first, anyBuild ? ArchiveStatus::Pending : ArchiveStatus::Ready);
        ASSERT_EQ(BuildToEnd(*set, out), ArchiveStatus::Ready);
        // Holds for the empty sets as well: they still give a model, one without parts.
        ASSERT_TRUE(out.GetModel());
        const Model& merged = *out.GetModel();
        size_t parts = 0;
        int64_t vertices = 0;
        for (int32_t id : c.files) {
            parts += ExpectedParts(id);
            vertices += ExpectedVertices(id);
        }
        EXPECT_EQ(PartCount(merged), c.parts >= 0 ? size_t(c.parts) : parts);
        int64_t compiled = 0;
        for (const CompiledPartEntry& entry : merged.compiledGeometry)
            compiled += entry.vertexCount;
        // Vertices have to add up even where parts were folded together, so this catches geometry
        // lost in the merge that the part count would miss.
        EXPECT_EQ(compiled, vertices);
        EXPECT_EQ(merged.state, ModelState::Finalised);
        // Asked again: the same model at once, nothing new queued.
        AssetHandle again;
        EXPECT_EQ(set->BuildModel(models, again), ArchiveStatus::Ready);
        EXPECT_EQ(again.GetModel().Get(), &merged);
        EXPECT_EQ(queue->Count(), 0u);
    }
}

TEST_F(AppearanceModelGl, AnItemPartTakesTheCustomisationsModelsAndTargets)
{
    // Variant 1 selects the item's second model set, so it is the customisation's second half that
    // must apply.
    std::unique_ptr<ModelResourceSet> set = Dressed({{-1, 20}}, 1);
    auto custom = MakeHeapShared<SlotCustomisation>();
    // These ids replace the item's own. Two of the five name a model, so the build gets two
    // components; the -1 entries give none.
    custom->halves[1].modelIds = {kCube, -1, kArm, -1, -1};
    custom->halves[1].translation = {7.0f, 8.0f, 9.0f};
    custom->recolours.PushBack(77);
    set->appearance.customisations[0] = custom;
    // The set's offset of 10 and the item's own 5 add up to the lightness factor of 15 checked at
    // the end.
    set->value16 = 10;
    definitions.items[20]->adjustA = 5;
    AssetHandle out;
    ASSERT_EQ(set->BuildModel(models, out), ArchiveStatus::Pending);
    // Read before the queue runs, so this is the input exactly as BuildModel put it together.
    const ModelBuildInput* input = set->partHandles[0][1].Request()->BuildInput();
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->components.Size(), 2u);
    ASSERT_EQ(input->componentTranslations.Size(), 2u);
    // 7 and 9 come from the customisation's translation; the item's second set would have given 4
    // and 6.
    EXPECT_EQ(input->componentTranslations[1][0], 7.0f);
    EXPECT_EQ(input->componentTranslations[1][2], 9.0f);
    // Recolours: the item's sources to the customisation's targets; retextures: the item's own
    // targets, since the customisation gives none.
    EXPECT_EQ(input->coloursOverridden, 1);
    EXPECT_EQ(input->recolourFrom[0], 30);
    EXPECT_EQ(input->recolourTo[0], 77);
    EXPECT_EQ(input->retextureFrom[0], 40);
    EXPECT_EQ(input->retextureTo[0], 41);
    EXPECT_EQ(input->lightnessFactor, 15);
}

// The cube's faces 0-1 are 0x0F80, faces 4-5 0x2F80 (tools/world/models.py).
TEST_F(AppearanceModelGl, ThePartsWearTheColoursTheRowsChooseFromThePalettes)
{
    GlobalRecord3::ListTable colours;
    // Row entry 2 offers three source colours. The first has two choices, the second has one, and
    // the third, 0x5555, has none and so must not reach the build.
    colours.values[2] = {0x0F80, 0x2F80, 0x5555, 0};
    colours.lists[2][0].PushBack(0x1111);
    colours.lists[2][0].PushBack(0x2222);
    colours.lists[2][1].PushBack(0x3333); // no second choice: keeps its colour
    GlobalRecord3::ListTable materials;
    // One material, 40, with the single choice 41, picked by the zero in the second row.
    materials.values[0] = {40, 0, 0, 0};
    materials.lists[0][0].PushBack(41);
    definitions.colourPalette = &colours;
    definitions.materialPalette = &materials;
    std::unique_ptr<ModelResourceSet> set = Dressed({{1, -1}, {-1, 20}});
    // The 1 at index 2 picks the second choice of entry 2. So 0x0F80 becomes 0x2222, while 0x2F80
    // has no second choice and keeps its value.
    for (uint8_t b : {0, 0, 1, 0, 0, 0, 0, 0, 0, 0})
        set->appearance.bytes1.PushBack(b);
    for (uint8_t b : {0, 0, 0, 0, 0, 0, 0, 0, 0, 0})
        set->appearance.bytes2.PushBack(b);
    AssetHandle out;
    ASSERT_EQ(set->BuildModel(models, out), ArchiveStatus::Pending);
    // Slot 0 wears a body part and slot 1 an item; both must carry the same replacement sets.
    for (size_t slot = 0; slot < 2; ++slot) {
        SCOPED_TRACE(slot);
        const ModelBuildInput* input = set->partHandles[slot][1].Request()->BuildInput();
        ASSERT_NE(input, nullptr);
        // Body parts and items alike: ten entries; the values without choices are left out.
        const SlotReplacementSet& c = input->colourSlots;
        ASSERT_EQ(c.choices.Size(), 10u);
        EXPECT_EQ(c.choices[2], 1);
        ASSERT_EQ(c.base.Size(), 10u);
        ASSERT_EQ(c.variants.Size(), 10u);
        EXPECT_EQ(std::vector<uint16_t>(c.base[2].begin(), c.base[2].end()), (std::vector<uint16_t> {0x0F80, 0x2F80}));
        // Entry 0 has no colour choices, but it keeps its place, so that the choices and the bases
        // stay aligned by index.
        EXPECT_TRUE(c.base[0].IsEmpty());
        const SlotReplacementSet& m = input->materialSlots;
        ASSERT_EQ(m.base.Size(), 10u);
        EXPECT_EQ(std::vector<uint16_t>(m.base[0].begin(), m.base[0].end()), std::vector<uint16_t> {40});
    }
    // Finishes the part builds without another BuildModel call, so the colours are read from the
    // slot's own model and not from the merged one.
    RunQueue();
    const SharedPtr<Model>& slotModel = set->partHandles[0][1].GetModel();
    ASSERT_TRUE(slotModel);
    ASSERT_FALSE(slotModel->meshParts.IsEmpty());
    const Vector<uint16_t>& faces = slotModel->meshParts[0]->geometry->faceColours;
    ASSERT_EQ(faces.Size(), 12u);
    EXPECT_EQ(faces[0], 0x2222);
    EXPECT_EQ(faces[1], 0x2222);
    EXPECT_EQ(faces[4], 0x2F80);
    // A face colour that the palette does not name must come through unchanged.
    EXPECT_EQ(faces[2], 0x1F80);
}

// Recolouring needs both a palette and a row to choose from it. With either one absent the build
// must get an empty set, not a list of empty entries.
TEST_F(AppearanceModelGl, WithoutAPaletteOrAColourRowNoPartIsRecoloured)
{
    GlobalRecord3::ListTable colours;
    colours.values[0] = {0x0F80, 0, 0, 0};
    colours.lists[0][0].PushBack(0x1111);
    struct Case {
        const char* name;
        const GlobalRecord3::ListTable* palette;
        bool row;
    };
    const Case cases[] = {
        {"no palette", nullptr,  true},
        {"no row",     &colours, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        definitions.colourPalette = c.palette;
        std::unique_ptr<ModelResourceSet> set = Dressed({{1, -1}});
        if (c.row)
            set->appearance.bytes1.Resize(10);
        AssetHandle out;
        ASSERT_EQ(set->BuildModel(models, out), ArchiveStatus::Pending);
        EXPECT_TRUE(set->partHandles[0][1].Request()->BuildInput()->colourSlots.IsEmpty());
        // Empties the queue before the next case, so that one case's build does not run into
        // another.
        RunQueue();
    }
}

TEST_F(AppearanceModelGl, AMissingPartFileEndsTheCallAndEarlierBuildsGoOn)
{
    // A good slot, one whose file does not exist, and another good one, so the test can tell what
    // happens before the failure from what happens after it.
    std::unique_ptr<ModelResourceSet> set = Dressed({{1, -1}, {4, -1}, {3, -1}});
    const int32_t asked = files.requests;
    AssetHandle out;
    EXPECT_EQ(set->BuildModel(models, out), ArchiveStatus::NotFound);
    EXPECT_FALSE(out.HoldsAnything());
    EXPECT_TRUE(set->partHandles[0][1].Request());
    EXPECT_FALSE(set->partHandles[2][1].HoldsAnything());
    // One request for the cube of the first slot and one for the missing file; the call stops
    // there.
    EXPECT_EQ(files.requests - asked, 2); // slot 3's files were never asked for
    // The first slot's build stays queued although the call as a whole has failed.
    EXPECT_EQ(queue->Count(), 1u);
}

TEST_F(AppearanceModelGl, WaitingPartsKeepTheCallPending)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int32_t, int32_t>> slots;
        bool renderingOn;
        bool roomInQueue;
    };
    // Body part 7 and item 70 are not among the definitions, and the file of body part 5 stays
    // Pending. In these three cases the first slot can be built, so only the waiting slot holds
    // the call back.
    const std::vector<Case> cases = {
        {"unknown body part",     {{1, -1}, {7, -1}},  true,  true},
        {"unknown item",          {{1, -1}, {-1, 70}}, true,  true},
        {"file still arriving",   {{1, -1}, {5, -1}},  true,  true},
        {"model rendering off",   {{1, -1}},           false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ModelResourceSet> set = Dressed(c.slots);
        SetModelRenderingEnabled(c.renderingOn);
        AssetHandle out;
        // Polled three times with the queue moving in between, so that the first slot's finished
        // build cannot make a later call answer Ready.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(set->BuildModel(models, out), ArchiveStatus::Pending);
            queue->Update();
        }
        EXPECT_FALSE(out.HoldsAnything());
        EXPECT_FALSE(set->modelHandles[1].HoldsAnything());
        // The switch is not part of the set, so it goes back on for the later cases; the queue
        // then works off what the case has started.
        SetModelRenderingEnabled(true);
        RunQueue();
    }
}

TEST_F(AppearanceModelGl, FourRecentAppearancesComeBackWithoutABuild)
{
    // Even ids wear the cube and odd ones the arm. Several looks thus use the same file but still
    // count as separate appearances, because their body part ids differ.
    for (int32_t id = 30; id < 35; ++id)
        definitions.AddBodyPart(id, {id % 2 == 0 ? kCube : kArm});
    // One set for the whole test, because the recent appearances are kept inside the set.
    ModelResourceSet set(1);
    // Held, so that a model built anew cannot reuse the memory of an old one.
    std::vector<SharedPtr<Model>> built;
    // Five builds for four places: 30, the oldest, has to make way for 34.
    for (int32_t id = 30; id < 35; ++id) {
        Tick();
        Dress(set, {{id, -1}});
        AssetHandle out;
        ASSERT_EQ(BuildToEnd(set, out), ArchiveStatus::Ready);
        built.push_back(out.GetModel());
    }
    // The first went with the fifth; the other four come from the cache.
    for (int32_t id = 31; id < 35; ++id) {
        SCOPED_TRACE(id);
        Tick();
        Dress(set, {{id, -1}});
        AssetHandle out;
        // Ready on the first call with an empty queue: the merged model comes back without part
        // builds or a new merge.
        EXPECT_EQ(set.BuildModel(models, out), ArchiveStatus::Ready);
        EXPECT_EQ(out.GetModel().Get(), built[size_t(id - 30)].Get());
        EXPECT_EQ(queue->Count(), 0u);
    }
    Tick();
    Dress(set, {{30, -1}});
    AssetHandle out;
    // 30 was pushed out, so it starts a part build again and ends with a new model object.
    EXPECT_EQ(set.BuildModel(models, out), ArchiveStatus::Pending);
    EXPECT_EQ(queue->Count(), 1u);
    ASSERT_EQ(BuildToEnd(set, out), ArchiveStatus::Ready);
    EXPECT_NE(out.GetModel().Get(), built[0].Get());
    // Two looks worn in turn keep their entries.
    for (int round = 0; round < 3; ++round) {
        // Both looks are among the four held at this point, so changing between them must not
        // queue anything.
        for (int32_t id : {30, 34}) {
            Tick();
            Dress(set, {{id, -1}});
            AssetHandle again;
            EXPECT_EQ(set.BuildModel(models, again), ArchiveStatus::Ready);
            EXPECT_EQ(queue->Count(), 0u);
        }
    }
}

TEST_F(AppearanceModelGl, ASingleDefinitionStandsForTheWholeSet)
{
    std::unique_ptr<ModelResourceSet> set = Dressed({{1, -1}});
    // With this id set the slots are ignored, although slot 0 holds a body part that could be
    // built.
    set->singleDefinitionId = 77;
    AssetHandle out;
    EXPECT_EQ(set->BuildModel(models, out), ArchiveStatus::Pending);
    // The override arrives between the two calls. Its model is passed on as it is, without a
    // merge, so the pointers must match.
    definitions.overrideHandle.Assign(MakePooledModel());
    definitions.overrideAnswer = ArchiveStatus::Ready;
    EXPECT_EQ(set->BuildModel(models, out), ArchiveStatus::Ready);
    EXPECT_EQ(out.GetModel().Get(), definitions.overrideHandle.GetModel().Get());
    // Asked once in each call: the Pending answer is not remembered.
    EXPECT_EQ(definitions.overrideAsked, (std::vector<int32_t> {77, 77}));
    EXPECT_FALSE(set->partHandles[0][1].HoldsAnything());
    EXPECT_EQ(queue->Count(), 0u);
}

TEST_F(AppearanceModelGl, ACancelledPartBuildIsRequestedAgain)
{
    std::unique_ptr<ModelResourceSet> set = Dressed({{1, -1}});
    AssetHandle out;
    ASSERT_EQ(set->BuildModel(models, out), ArchiveStatus::Pending);
    // Holding the refused request keeps its memory in use, so the new request cannot get the same
    // address and the comparison below means something.
    const SharedPtr<ModelRequest> refused = set->partHandles[0][1].Request();
    refused->Cancel();
    // Lets the queue drop the cancelled request, so that the next call finds a slot whose build is
    // over but has no model.
    RunQueue();
    EXPECT_EQ(set->BuildModel(models, out), ArchiveStatus::Pending);
    ASSERT_TRUE(set->partHandles[0][1].Request());
    EXPECT_NE(set->partHandles[0][1].Request().Get(), refused.Get());
    EXPECT_EQ(BuildToEnd(*set, out), ArchiveStatus::Ready);
}

TEST_F(AppearanceModelGl, ReleaseAllDropsEveryModelAndEntry)
{
    std::unique_ptr<ModelResourceSet> set = Dressed({{1, -1}, {-1, 20}});
    AssetHandle out;
    ASSERT_EQ(BuildToEnd(*set, out), ArchiveStatus::Ready);
    const SharedPtr<Model> merged = out.GetModel();
    // Leaves `merged` as the test's only reference, so the use count of 1 further down proves that
    // the set and its record of recent appearances have let go too.
    out.Reset();
    // Called with true the set keeps what it built; with false it drops everything. Both are
    // checked in turn on the same set.
    set->OnDeviceReset(true);
    EXPECT_TRUE(set->modelHandles[1].HoldsAnything());
    set->OnDeviceReset(false);
    for (const auto& handles : set->partHandles)
        EXPECT_FALSE(handles[1].HoldsAnything());
    EXPECT_FALSE(set->modelHandles[1].HoldsAnything());
    EXPECT_EQ(set->FindBuiltModel(ModelResourceSet::CacheGroup::Primary), nullptr);
    EXPECT_EQ(merged.UseCount(), 1);
    // The appearance stays: it is built again.
    EXPECT_EQ(set->BuildModel(models, out), ArchiveStatus::Pending);
}

// Another player's set with the look of the first, changed as the case says: the parts the first
// built are taken when nothing that shapes them differs, and built anew (in the second set's own
// colours) when something does.
TEST_F(AppearanceModelGl, SetsDressedAlikeShareThePartsTheFirstBuilt)
{
    GlobalRecord3::ListTable colours;
    // Row value 1 gives 0x2222 and row value 0 gives 0x1111, so a changed row byte really changes
    // the look.
    colours.values[0] = {0x0F80, 0, 0, 0};
    colours.lists[0][0].PushBack(0x1111);
    colours.lists[0][0].PushBack(0x2222);
    definitions.colourPalette = &colours;
    struct Case {
        const char* name;
        void (*change)(ModelResourceSet&);
        size_t newBuilds; // of the two slots: body part 1, item 20
    };
    // Makes a new object at each call, so two sets dressed this way hold equal customisations at
    // different addresses. Sharing must go by content. It captures nothing, so it also fits the
    // table's plain function pointer.
    const auto sameCustom = [](ModelResourceSet& set) {
        auto custom = MakeHeapShared<SlotCustomisation>();
        custom->halves[0].modelIds = {kCube, -1, -1, -1, -1};
        custom->halves[1].modelIds = {kArm, -1, -1, -1, -1};
        custom->recolours.PushBack(77);
        set.appearance.customisations[1] = custom;
    };
    // Rows and the lighting offset shape both slots, so a change costs two builds. The body kind
    // and the customisation touch only the item, which costs one. The material row counts as
    // different even though no material palette is set.
    const std::vector<Case> cases = {
        {"the same look", [](ModelResourceSet&) {}, 0},
        {"another colour row", [](ModelResourceSet& set) { set.appearance.bytes1[0] = 0; }, 2},
        {"another material row", [](ModelResourceSet& set) { set.appearance.bytes2.PushBack(3); }, 2},
        {"another body kind: the item only", [](ModelResourceSet& set) { set.appearance.variant = 1; }, 1},
        {"another lighting offset", [](ModelResourceSet& set) { set.value16 = 9; }, 2},
        {"the item customised otherwise", [](ModelResourceSet& set) {
             auto custom = MakeHeapShared<SlotCustomisation>(*set.appearance.customisations[1]);
             custom->recolours[0] = 78;
             set.appearance.customisations[1] = custom;
         }, 1},
        {"an equal customisation of its own", sameCustom, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new cache for each case, so that parts from an earlier case cannot be found.
        AppearancePartCache shared;
        definitions.sharedParts = &shared;
        std::unique_ptr<ModelResourceSet> first = Dressed({{1, -1}, {-1, 20}});
        first->appearance.bytes1.PushBack(1);
        sameCustom(*first);
        std::unique_ptr<ModelResourceSet> second = Dressed({{1, -1}, {-1, 20}});
        second->appearance.bytes1.PushBack(1);
        sameCustom(*second);
        // Applied after the common look, so the second set differs from the first in this one
        // respect.
        c.change(*second);
        AssetHandle out;
        ASSERT_EQ(first->BuildModel(models, out), ArchiveStatus::Pending);
        ASSERT_EQ(queue->Count(), 2u);
        EXPECT_EQ(shared.Size(), 2u);
        AssetHandle secondOut;
        // Nothing has run yet, so the second set must take over the first one's builds while they
        // are still waiting in the queue.
        ASSERT_EQ(second->BuildModel(models, secondOut), ArchiveStatus::Pending);
        // With another body kind, for example, the body part is shared and the item is not: 2 + 1
        // = 3 requests.
        EXPECT_EQ(queue->Count(), 2u + c.newBuilds);
        size_t sharedSlots = 0;
        for (size_t slot = 0; slot < 2; ++slot) {
            const SharedPtr<ModelRequest>& request = second->partHandles[slot][1].Request();
            ASSERT_TRUE(request) << "slot " << slot;
            // The same request object in both sets means a shared part; a build of the second
            // set's own has another one.
            if (request.Get() == first->partHandles[slot][1].Request().Get()) {
                ++sharedSlots;
                continue;
            }
            // A part of its own wears the second set's own colour choice.
            const SlotReplacementSet& own = request->BuildInput()->colourSlots;
            ASSERT_EQ(own.choices.Size(), second->appearance.bytes1.Size()) << "slot " << slot;
            EXPECT_EQ(own.choices[0], second->appearance.bytes1[0]) << "slot " << slot;
        }
        EXPECT_EQ(sharedSlots, 2u - c.newBuilds);
        ASSERT_EQ(BuildToEnd(*first, out), ArchiveStatus::Ready);
        ASSERT_EQ(BuildToEnd(*second, secondOut), ArchiveStatus::Ready);
        EXPECT_EQ(PartCount(*secondOut.GetModel()),
                  ExpectedParts(kCube) + ExpectedParts(second->appearance.variant == 1 ? kArm : kCube));
        // A third player dressed as the first once the parts are built: merged with no build.
        std::unique_ptr<ModelResourceSet> third = Dressed({{1, -1}, {-1, 20}});
        third->appearance.bytes1.PushBack(1);
        sameCustom(*third);
        AssetHandle thirdOut;
        // The finished parts come from the cache, so the first call can merge them without waiting
        // for the queue.
        EXPECT_EQ(third->BuildModel(models, thirdOut), ArchiveStatus::Ready);
        EXPECT_EQ(queue->Count(), 0u);
        // Cleared before the cache goes out of scope, as the definitions keep only a pointer to
        // it.
        definitions.sharedParts = nullptr;
    }
}

TEST_F(AppearanceModelGl, ASharedPartWhoseBuildFailedIsBuiltAgainForTheNextSet)
{
    AppearancePartCache shared;
    definitions.sharedParts = &shared;
    std::unique_ptr<ModelResourceSet> first = Dressed({{1, -1}});
    AssetHandle out;
    ASSERT_EQ(first->BuildModel(models, out), ArchiveStatus::Pending);
    // Held for the same reason as in the cancelled-build test: the replacement must not be able to
    // take over its address.
    const SharedPtr<ModelRequest> refused = first->partHandles[0][1].Request();
    refused->Cancel();
    RunQueue();
    std::unique_ptr<ModelResourceSet> second = Dressed({{1, -1}});
    // The entry is still in the cache, but its build has ended without a model. The second set has
    // to start a build of its own and not wait on the dead one.
    EXPECT_EQ(second->BuildModel(models, out), ArchiveStatus::Pending);
    ASSERT_TRUE(second->partHandles[0][1].Request());
    EXPECT_NE(second->partHandles[0][1].Request().Get(), refused.Get());
    // The new build takes the place of the failed entry and is not added beside it.
    EXPECT_EQ(shared.Size(), 1u);
    EXPECT_EQ(BuildToEnd(*second, out), ArchiveStatus::Ready);
    // The first set, asked again, takes the second's build.
    EXPECT_EQ(BuildToEnd(*first, out), ArchiveStatus::Ready);
    EXPECT_EQ(queue->Count(), 0u);
    definitions.sharedParts = nullptr;
}

TEST(AppearancePartCacheTest, BeyondTheBudgetTheLeastRecentlyUsedPartGoes)
{
    // Room for two parts, so the third Put must push one out.
    AppearancePartCache cache(2);
    const auto key = [](uint32_t id) {
        AppearancePartKey k;
        k.kind = AppearancePartKey::Kind::Item;
        k.id = id;
        return k;
    };
    // All entries share this one handle, so what is found or missing depends on the keys alone.
    AssetHandle built;
    built.Assign(MakePooledModel());
    cache.Put(key(1), built);
    cache.Put(key(2), built);
    // Finding a part counts as using it. Without this call key 1 would be the oldest and would go
    // in place of key 2.
    ASSERT_NE(cache.Find(key(1)), nullptr); // now the most recent
    cache.Put(key(3), built);
    EXPECT_EQ(cache.Size(), 2u);
    EXPECT_NE(cache.Find(key(1)), nullptr);
    EXPECT_EQ(cache.Find(key(2)), nullptr);
    EXPECT_NE(cache.Find(key(3)), nullptr);
    // A body part and an item of one id are different parts.
    AppearancePartKey body = key(3);
    // Only the kind differs from the stored key 3, so the kind has to take part in the comparison.
    body.kind = AppearancePartKey::Kind::BodyPart;
    EXPECT_EQ(cache.Find(body), nullptr);
    // Putting a kept key again replaces it without evicting.
    cache.Put(key(3), built);
    // The cache is full here; counting the repeated key as a new entry would have pushed out key
    // 1.
    EXPECT_EQ(cache.Size(), 2u);
    EXPECT_NE(cache.Find(key(1)), nullptr);
}

} // namespace
} // namespace hvn::test
