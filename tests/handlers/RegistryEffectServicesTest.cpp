// Spot effects on the client's own effect services: definitions from a real definition registry
// over records written by the independent record builder, the type's model cache and the models
// archive, the entity's own model instance, the tick's overlay list and the view's render lists.

#include "handlers/RegistryEffectServices.h"

#include "EffectSceneTestSupport.h"
#include "archive/ArchiveHandle.h"
#include "core/Matrix44.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/FakeRecordSource.h"
#include "definitions/GoldenRecords.h"
#include "definitions/ModelDefinitions.h"
#include "handlers/EffectEntity.h"
#include "models/Model.h"
#include "models/ModelInstance.h"
#include "models/ModelPools.h"
#include "models/build/ModelBuildInput.h"
#include "renderer/items/ForwardView.h"
#include "renderer/items/ModelSubmission.h"
#include "renderer/items/RenderListsDrawTarget.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/passes/RenderPass.h"
#include "renderer/sceneview/RenderView.h"
#include "scene/GroundSceneFixture.h"
#include "scene/RenderSubmission.h"
#include "vars/VarType.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <set>

namespace hvn {
namespace {

// Effect ids of the records (type 13 keeps 256 records per group: group 0, file = id).
constexpr int32_t kAnimated = 7;       // model 55, animation 300, angle offset 90 degrees, repeat byte
constexpr int32_t kStill = 8;          // model 55, no animation
constexpr int32_t kNoModel = 9;        // model 56, which the archive lacks; animation 300
constexpr int32_t kNoModelId = 11;     // animation 300 and no model at all
constexpr int32_t kMainViewOnly = 10;  // model 55, animation 300, not drawn in views with flag 1
constexpr int32_t kGroup = 3;

// The models archive as the direct model road sees it: every model pending except those listed
// as missing.
class ModelFiles final : public ModelFileSource {
public:
    ArchiveStatus RequestModel(int32_t id) override { return Answer(id); }
    ArchiveStatus FetchModel(int32_t id, ByteBufferList&) override
    {
        asked.insert(id);
        return Answer(id);
    }
    std::map<int32_t, ArchiveStatus> answers;
    std::set<int32_t> asked;

private:
    ArchiveStatus Answer(int32_t id) const
    {
        auto at = answers.find(id);
        return at == answers.end() ? ArchiveStatus::Pending : at->second;
    }
};

// A finalised model of one opaque box part, 100 units wide, as the type's cache would hold it.
SharedPtr<Model> BoxModel()
{
    SharedPtr<Model> model = MakePooledModel();
    model->meshParts.PushBack(MeshPartPool::Create(model.Get(), 1));
    MeshPart& part = *model->meshParts[0];
    part.geometry->bounds.min = Vector4f {-50.0f, -50.0f, -50.0f, 0.0f};
    part.geometry->bounds.max = Vector4f {50.0f, 50.0f, 50.0f, 0.0f};
    part.geometry->indexListCount = 5;
    model->bounds.min = part.geometry->bounds.min;
    model->bounds.max = part.geometry->bounds.max;
    model->BuildPartEffectSets();
    model->state = ModelState::Finalised;
    return model;
}

class RegistryEffectServicesTest : public OneSceneFixture {
protected:
    void SetUp() override
    {
        OneSceneFixture::SetUp();
        VarTypeRegistry::Build();
        for (uint32_t a = 0; a < kRegistryArchiveSlots; ++a) {
            handles[a].archiveId = a;
            pointers[a] = &handles[a];
        }
        source.Put(0, kAnimated, test::GoldenRecord("scaled-effect-animated"));
        source.Put(0, kStill, test::GoldenRecord("scaled-effect-still"));
        source.Put(0, kNoModel, test::GoldenRecord("scaled-effect-no-model"));
        source.Put(0, kMainViewOnly, test::GoldenRecord("scaled-effect-main-view-only"));
        source.Put(0, kNoModelId, test::GoldenRecord("scaled-effect-without-model-id"));
        registry = std::make_unique<ConfigDefinitions>(
            &source, pointers, ConfigDefinitions::DefaultVariants(), ConfigDefinitions::DefaultCreators(),
            [](ConfigDefinitions&, bool, std::vector<std::unique_ptr<LoadTask>>&) {}, &language);
        files.answers[56] = ArchiveStatus::NotFound;
        services = std::make_unique<RegistryEffectServices>([this] { return registry.get(); },
                                                            ModelRequestContext {&renderer, nullptr, &files},
                                                            animations, overlay, &tickets, nullptr);
        // Animation 300: two frames of five ticks.
        animations.sequences[300] = MakeHeapShared<SequenceDefinition>(nullptr, 300);
        auto timeline = MakeHeapShared<FrameTimeline>();
        timeline->lengths = {5, 5};
        animations.timelines[300] = timeline;
        for (int32_t i = 0; i < kGroup; ++i)
            tickets.AdvanceCycle();

        LookDownZ(view);
        // The geometry and forward passes.
        for (uint32_t id : {2u, 4u}) {
            passes.push_back(std::make_unique<IdlePass>(id));
            view.AddPass(passes.back().get());
        }
        target = std::make_unique<RenderListsDrawTarget>(lists, settings, view, shaderEffects);
    }
    void TearDown() override
    {
        effects.clear();
        overlay.Clear();
        if (registry && registry->Manager(RegistryEffectServices::kEffectType) != nullptr)
            registry->Manager(RegistryEffectServices::kEffectType)->FrontEnd().ClearResources();
        OneSceneFixture::TearDown();
    }

    bool BuildToReady()
    {
        for (int i = 0; i < 50 && !registry->IsFullyLoaded(); ++i)
            registry->BuildTypes();
        return registry->IsFullyLoaded();
    }
    // Puts model 55 in the type's cache under the definition id, as a direct build leaves it.
    SharedPtr<Model> CacheModel(int32_t effectId)
    {
        DefinitionTypeManager* manager = registry->Manager(RegistryEffectServices::kEffectType);
        EXPECT_NE(manager, nullptr);
        SharedPtr<Model> model = BoxModel();
        if (manager != nullptr)
            manager->FrontEnd().resources[0].cache->Put(model, uint64_t(effectId));
        return model;
    }
    EffectEntity& Spot(int32_t effectId, bool useTicket = false)
    {
        SceneNode* node = AllocateSceneNode(0);
        scene->Root()->AddChild(*node);
        EffectParameters parameters;
        parameters.effectId = effectId;
        parameters.useTicket = useTicket;
        parameters.ticketGroup = kGroup;
        EffectSpot spot {100, 40, 4 * 512 + 100, 0.5f};
        effects.push_back(std::make_unique<EffectEntity>(services.get(), node, scene, spot, 0, parameters));
        return *effects.back();
    }
    void Frame(int32_t frame, std::initializer_list<EffectEntity*> which)
    {
        services->BeginFrame(frame, uint64_t(frame) * 20);
        overlay.Clear();
        for (EffectEntity* effect : which) {
            (void)effect->Prepare(frame);
            effect->Update(nullptr, frame, Matrix44 {});
        }
    }
    // The render items a submission files into the view's lists.
    size_t Filed(EffectEntity& effect)
    {
        lists.ReleaseAll();
        RenderSubmission submission;
        submission.flags = view.flags;
        submission.target = target.get();
        effect.SubmitForRender(submission);
        return Items();
    }
    size_t Items() const
    {
        size_t n = 0;
        for (uint32_t p = 0; p < RenderItemLists::kPassRows; ++p)
            for (uint32_t b = 0; b < RenderItemLists::kBucketsPerRow; ++b)
                n += lists.Bucket(p, b).entries.size();
        return n;
    }

    test::FakeRecordSource source;
    std::array<ArchiveHandle, kRegistryArchiveSlots> handles;
    std::array<ArchiveHandle*, kRegistryArchiveSlots> pointers {};
    uint32_t language = 0;
    std::unique_ptr<ConfigDefinitions> registry;
    ModelRenderContext renderer;
    ModelFiles files;
    test::FakeEffectServices::Source animations;
    OverlayInstanceList overlay;
    CompletionTicketRegistry tickets;
    std::unique_ptr<RegistryEffectServices> services;

    std::vector<std::unique_ptr<IdlePass>> passes;
    RenderView view;
    RenderItemLists lists;
    ModelSubmitSettings settings;
    ShaderEffectSet shaderEffects;
    std::unique_ptr<RenderListsDrawTarget> target;
    std::vector<std::unique_ptr<EffectEntity>> effects;
};

// The registry's record drives the effect: its model comes from the type's cache as an instance
// of its own, its angle offset turns the node, its repeat byte sets the mode; the posed effect
// joins the tick's overlay list and its model is filed into the view's lists at the node.
TEST_F(RegistryEffectServicesTest, AnEffectOfTheRegistryIsInstancedPosedAndFiled)
{
    EffectEntity& effect = Spot(kAnimated);
    Frame(1, {&effect});
    EXPECT_FALSE(effect.IsActive()) << "nothing is found before the registry is built";
    ASSERT_TRUE(BuildToReady());
    Frame(2, {&effect});
    EXPECT_FALSE(effect.IsActive()) << "the model file is still on its way";
    const SharedPtr<Model> cached = CacheModel(kAnimated);
    for (int32_t frame = 3; frame <= 4; ++frame)
        Frame(frame, {&effect});
    ASSERT_TRUE(effect.IsActive());
    EXPECT_EQ(effect.RepeatMode(), EffectEntity::kRepeatCounted);

    // An instance of its own that shares the cached model's geometry.
    ASSERT_TRUE(effect.ModelInstance());
    EXPECT_NE(effect.ModelInstance().Get(), cached.Get());
    ASSERT_EQ(effect.ModelInstance()->meshParts.Size(), 1u);
    EXPECT_EQ(effect.ModelInstance()->meshParts[0]->geometry.Get(), cached->meshParts[0]->geometry.Get());

    // Yaw 0.5 plus the record's 90 degrees about the up axis.
    const float turn = 0.5f + 1.5707964f;
    EXPECT_NEAR(effect.Node()->rotation.y, std::sin(turn / 2.0f), 1e-5f);
    EXPECT_NEAR(effect.Node()->rotation.w, std::cos(turn / 2.0f), 1e-5f);

    ASSERT_EQ(overlay.Size(), 1u);
    EXPECT_EQ(Filed(effect), 2u) << "the box part in both passes";
    const float* world = effect.ModelInstance()->drawParams.modelMatrix;
    EXPECT_FLOAT_EQ(world[12], 100.0f);
    EXPECT_FLOAT_EQ(world[13], 40.0f);
    EXPECT_FLOAT_EQ(world[14], 4.0f * 512 + 100);

    // Without a draw target nothing is filed.
    lists.ReleaseAll();
    RenderSubmission nowhere;
    effect.SubmitForRender(nowhere);
    EXPECT_EQ(Items(), 0u);
}

// A view with flag 1 takes only effects whose record admits such views.
TEST_F(RegistryEffectServicesTest, ViewsWithFlagOneTakeOnlyAdmittedEffects)
{
    ASSERT_TRUE(BuildToReady());
    (void)CacheModel(kAnimated);
    (void)CacheModel(kMainViewOnly);
    EffectEntity& admitted = Spot(kAnimated);
    EffectEntity& mainOnly = Spot(kMainViewOnly);
    for (int32_t frame = 1; frame <= 3; ++frame)
        Frame(frame, {&admitted, &mainOnly});
    ASSERT_TRUE(admitted.IsActive());
    ASSERT_TRUE(mainOnly.IsActive());

    view.flags = EffectServices::kViewFlagSecondary;
    EXPECT_GT(Filed(admitted), 0u);
    EXPECT_EQ(Filed(mainOnly), 0u);
    view.flags = 0;
    EXPECT_GT(Filed(mainOnly), 0u);
}

// A record whose model the archive lacks, one naming no model, one without animation and ids the
// registry does not hold: none becomes active, and a missing model frees its ticket for the next
// of the group.
TEST_F(RegistryEffectServicesTest, MissingModelsAnimationsAndRecordsNeverActivate)
{
    ASSERT_TRUE(BuildToReady());
    (void)CacheModel(kAnimated);
    (void)CacheModel(kStill);
    EffectEntity& missing = Spot(kNoModel, true);
    EffectEntity& modelless = Spot(kNoModelId, true);
    EffectEntity& next = Spot(kAnimated, true);
    EffectEntity& still = Spot(kStill);
    EffectEntity& unknown = Spot(4000);
    EffectEntity& none = Spot(-1);
    tickets.AdvanceCycle();
    for (int32_t frame = 1; frame <= 4; ++frame)
        Frame(frame, {&missing, &modelless, &next, &still, &unknown, &none});
    EXPECT_TRUE(missing.Prepare(5));
    EXPECT_FALSE(missing.IsActive());
    EXPECT_EQ(missing.Ticket().index, -1);
    EXPECT_TRUE(modelless.Prepare(5));
    EXPECT_FALSE(modelless.IsActive());
    EXPECT_EQ(modelless.Ticket().index, -1);
    EXPECT_EQ(files.asked.count(-1), 0u) << "no model -1 is asked of the archive";
    EXPECT_TRUE(next.IsStarted()) << "the group's next effect starts once the missing one let go";
    EXPECT_TRUE(still.Prepare(5));
    EXPECT_FALSE(still.IsActive());
    EXPECT_FALSE(unknown.IsActive());
    EXPECT_FALSE(none.IsActive());
    EXPECT_EQ(Filed(missing) + Filed(still) + Filed(unknown) + Filed(none), 0u);
}

} // namespace
} // namespace hvn
