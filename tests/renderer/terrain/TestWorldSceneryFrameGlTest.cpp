// The test world's placed scenery drawn on llvmpipe as the world view draws a square's batches:
// the flat 3 x 3 world's terrain files through the real terrain build into terrain entities of a
// live scene; on its centre square, the test world's placements of the objects that merge into
// batches (tools/world/test_world.py: two rocks, two crates, a wall, in four rotations), each with
// the builder's model file decoded and given its face colours and atlas materials; the square's
// placed scenery request turning them into records and variants, the placed-model job merging
// them into batch models, and Finish making the group entities under the square's node; the
// builder's environment record through Scene::UpdateEnvironment, the main view through
// SceneView::Render and PostProcessChain::Run into the window (sRGB output alone). The window is
// held against the frame tools/world_reference.py rasterises from the same placements, each copy
// placed by the independent placement model (tools/world/placed_batch.py): every pixel a copy
// decides within 2/255 and every other one within 3/255 off the reference's triangle-edge mask,
// at least 99.5 % of the frame. A crate turned one more quarter, the wall left out or the
// placements set on the square's neighbour must make the comparison fail.
#if defined(KILN_WORLD_GROUND) && defined(KILN_WORLD_GROUND_SCENERY) && defined(KILN_SERVED_SUBMISSION)

#include "TestWorldPictureSupport.h"
#include "TestWorldPng.h"

#include "archive/DataBlock.h"
#include "camera/CameraDescription.h"
#include "core/CameraMatrices.h"
#include "core/Frustum.h"
#include "core/HeapShared.h"
#include "core/Matrix33.h"
#include "core/PacketBuffer.h"
#include "core/Quaternion.h"
#include "definitions/SceneryDefinition.h"
#include "definitions/SmallDefinitions.h"
#include "definitions/SurfaceDefinition.h"
#include "gl/FrameBuffer.h"
#include "gl/MainContextFixture.h"
#include "gl/PredefinedStates.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/RecyclePools.h"
#include "gl/RenderContext.h"
#include "gl/RenderContextDesc.h"
#include "gl/RenderDevice.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "models/placed/PlacedModelBuildJob.h"
#include "models/terrain/TerrainBuildInput.h"
#include "models/terrain/TerrainBuildJob.h"
#include "renderer/Renderer.h"
#include "renderer/RendererEnvironmentHost.h"
#include "renderer/items/RenderSortKeys.h"
#include "renderer/items/ViewTransforms.h"
#include "renderer/passes/OcclusionDepth.h"
#include "renderer/postprocess/PostProcessSetUp.h"
#include "renderer/sceneview/RendererSceneViewHost.h"
#include "renderer/sceneview/SceneRenderState.h"
#include "renderer/sceneview/SceneView.h"
#include "scene/EnvironmentRecord.h"
#include "scene/MapSquare.h"
#include "scene/ObjectGroupEntity.h"
#include "scene/PlacedObject.h"
#include "scene/PlacedObjectServices.h"
#include "scene/RenderSubmission.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "scene/SquareEnvironmentRequest.h"
#include "scene/TerrainEntity.h"
#include "scene/square/PlacedSceneryRequest.h"
#include "scene/square/SceneryPlacement.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "textures/MaterialRecord.h"
#include "support/TreePaths.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <png.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

namespace hvn {
namespace {

constexpr int32_t kSceneryFrameSquareUnits = 64 * 512;
// A copy's pixels; the ground's, as the whole-frame comparison of the same world allows.
constexpr int kSceneryFrameObjectTolerance = 2;
constexpr int kSceneryFrameGroundTolerance = 3;

struct SceneryFrameAgreement {
    size_t pixels = 0;
    size_t agreeing = 0;
    size_t objectPixels = 0;
    size_t objectsAgreeing = 0;
    // Disagreeing pixels off the reference's triangle-edge mask.
    size_t offEdgeDiffering = 0;
    std::string first;

    [[nodiscard]] bool Holds() const
    {
        return pixels > 0 && offEdgeDiffering == 0 && agreeing * 1000 >= pixels * 995;
    }
};

// `drawn` and `want` RGB rows, `edges` and `objects` one byte a pixel (non-zero on the mask).
SceneryFrameAgreement SceneryFrameCompare(const std::vector<uint8_t>& drawn, const std::vector<uint8_t>& want,
                                          const std::vector<uint8_t>& edges, const std::vector<uint8_t>& objects,
                                          uint32_t width)
{
    SceneryFrameAgreement agreement;
    if (drawn.size() != want.size() || edges.size() * 3 != want.size() || objects.size() != edges.size())
        return agreement;
    agreement.pixels = edges.size();
    for (size_t p = 0; p < agreement.pixels; ++p) {
        const bool object = objects[p] != 0;
        const int tolerance = object ? kSceneryFrameObjectTolerance : kSceneryFrameGroundTolerance;
        bool near = true;
        for (size_t k = 0; k < 3; ++k)
            near = near && std::abs(int(drawn[3 * p + k]) - int(want[3 * p + k])) <= tolerance;
        agreement.objectPixels += object ? 1 : 0;
        if (near) {
            ++agreement.agreeing;
            agreement.objectsAgreeing += object ? 1 : 0;
            continue;
        }
        if (edges[p] != 0 || ++agreement.offEdgeDiffering > 5)
            continue;
        agreement.first += std::string(object ? "copy " : "ground ") + "pixel (" + std::to_string(p % width) + ", "
                           + std::to_string(p / width) + "): " + std::to_string(drawn[3 * p]) + ","
                           + std::to_string(drawn[3 * p + 1]) + "," + std::to_string(drawn[3 * p + 2]) + " against "
                           + std::to_string(want[3 * p]) + "," + std::to_string(want[3 * p + 1]) + ","
                           + std::to_string(want[3 * p + 2]) + "\n";
    }
    return agreement;
}

// The world view's side of placed objects as the running client answers it for a main view:
// the submission's flags, level and draw target; no highlights, overlays or particles.
class SceneryFrameObjectServices final : public PlacedObjectServices {
public:
    [[nodiscard]] bool HighlightSwitchesOn() const override { return false; }
    [[nodiscard]] bool ModeOneHighlighting() const override { return false; }
    [[nodiscard]] uint32_t HighlightStyleMode(int32_t) const override { return 0; }
    void AdvanceHighlight(int32_t, ObjectHighlightFade&, float) override {}
    [[nodiscard]] bool EvaluateHighlight(int32_t, const ObjectHighlightFade&, float, ObjectHighlightOutput&) override
    {
        return false;
    }
    [[nodiscard]] int32_t ClockValue() const override { return 20000; }
    [[nodiscard]] int32_t FrameCounter() const override { return 1; }
    [[nodiscard]] float FrameSeconds() const override { return 0.016f; }
    [[nodiscard]] OverlayInstanceList* Overlays() override { return nullptr; }
    [[nodiscard]] ParticleBatchFinder* ParticleBatches() override { return nullptr; }
    [[nodiscard]] bool ResolveView(RenderSubmission& submission, ObjectViewInfo& view,
                                   SceneDrawTarget*& target) override
    {
        view.flags = submission.flags;
        view.level = submission.level;
        target = submission.target;
        return target != nullptr;
    }
    [[nodiscard]] bool ResolveScreen(SceneView*, ObjectScreenView&) override { return false; }
};

// One placement of the reference's list, as the test may change it.
struct SceneryFramePlacement {
    std::string name;
    std::string model;
    int32_t tileX = 0;
    int32_t tileZ = 0;
    uint8_t rotation = 0;
    uint8_t shape = 10;
    int32_t level = 0;
    int32_t sizeX = 1;
    int32_t sizeZ = 1;
};

class TestWorldSceneryFrameGlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__)
        // Mesa's draw path keeps small records of its own that LeakSanitizer reports at exit.
        __lsan_disable();
#endif
        ground = TestWorldReadJson(Ground("ground.json"));
        reference = TestWorldReadJson(ReferenceFile("reference.json"));
        ASSERT_TRUE(ground["squares"].isArray());
        ASSERT_TRUE(reference["camera"].isObject());
        ASSERT_TRUE(reference["scenery"]["placements"].isArray());
        width = reference["camera"]["width"].asInt();
        height = reference["camera"]["height"].asInt();
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        std::string failure;
        context = TestWorldCreateContext(width, height, failure);
        ASSERT_NE(context, nullptr) << failure;
        ownsPrimitives = PrimitiveProgramSet::Instance() == nullptr;
        if (ownsPrimitives) {
            ASSERT_NE(PrimitiveProgramSet::Create(), nullptr);
        }
        renderer = TestWorldStartRenderer();
        ASSERT_NE(renderer, nullptr) << "the renderer, its passes, post-processing or frame target";

        ASSERT_TRUE(SceneNodePools::Acquire());
        ownsPools = true;
        SceneManager::Services services;
        services.renderer = renderer.get();
        manager = std::make_unique<SceneManager>(services);
        scene = TestWorldCreateScene(*manager, ground);
        ASSERT_TRUE(scene);
        for (const Json::Value& square : ground["squares"])
            ASSERT_TRUE(PlaceSquare(square)) << square["file"].asString();
        SetRecord();

        for (const Json::Value& placed : reference["scenery"]["placements"]) {
            SceneryFramePlacement p;
            p.name = placed["name"].asString();
            p.model = placed["model"].asString();
            p.tileX = placed["tile"][0].asInt();
            p.tileZ = placed["tile"][1].asInt();
            p.rotation = uint8_t(placed["rotation"].asInt());
            p.shape = uint8_t(placed["shape"].asInt());
            p.level = placed["level"].asInt();
            p.sizeX = placed["size"][0].asInt();
            p.sizeZ = placed["size"][1].asInt();
            placements.push_back(p);
        }
        ASSERT_EQ(placements.size(), 5u);

        PlacedObjectHooks::Installed().services = &objectServices;
        views = std::make_unique<RendererSceneViewHost>(*renderer);
        state = std::make_unique<SceneRenderState>(renderer.get());
        state->submitSettings.services = RendererKeyServices(*renderer);
        environment = std::make_unique<RendererEnvironmentHost>(*renderer, nullptr, [this] { return now; });
    }

    void TearDown() override
    {
        request = {};
        entries.clear();
        PlacedObjectHooks::Installed() = {};
        environment.reset();
        state.reset();
        views.reset();
        if (scene)
            scene->focusedSquare = {};
        squares.clear();
        scene = SceneRef();
        if (manager)
            manager->ResetScenes();
        manager.reset();
        for (SceneNode* node : nodes)
            SceneNode::Release(node);
        nodes.clear();
        if (ownsPools)
            SceneNodePools::Release();
        TestWorldReleaseRenderer(renderer, ownsPrimitives);
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }

    static std::string Ground(const std::string& name) { return std::string(KILN_WORLD_GROUND) + "/" + name; }
    static std::string ReferenceFile(const std::string& name)
    {
        return std::string(KILN_WORLD_GROUND_SCENERY) + "/reference-scenery/" + name;
    }

    // The builder's model file as the definition model request leaves a scenery model: decoded,
    // its faces coloured, its materials built (without a texture manager no atlas binding is
    // made), not finalised, so that the job can copy and place it.
    SharedPtr<Model> LoadModel(const std::string& name) const
    {
        const std::vector<uint8_t> bytes =
            TestWorldReadBytes(std::string(KILN_SERVED_SUBMISSION) + "/models/files/" + name + ".bin");
        if (bytes.empty())
            return {};
        SharedPtr<Model> model = MakeHeapShared<Model>();
        PacketBuffer data = PacketBuffer::View(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (model->Decode(data) != ModelDecodeStatus::Decoded)
            return {};
        for (MeshPartRef& mesh : model->meshParts)
            mesh->ApplyFaceColours(std::map<int32_t, const MaterialRecord*> {});
        model->SetPartsRenderFlag(0);
        model->ComputeBounds();
        model->BuildMaterials(materials, nullptr, false);
        return model;
    }

    SceneNode* Node()
    {
        nodes.push_back(AllocateSceneNode());
        return nodes.back();
    }

    // One square of the builder's world: its terrain file through the terrain build job, the
    // result handed to a terrain entity under the square's node at the square's corner.
    bool PlaceSquare(const Json::Value& description)
    {
        SharedPtr<MapSquare> square =
            TestWorldPlaceSquare(ground, description, TestWorldReadBytes(Ground(description["file"].asString())),
                                 scene, kSceneryFrameSquareUnits, nodes);
        if (!square)
            return false;
        squares.push_back(square);
        return true;
    }

    MapSquare* Square(int32_t x, int32_t z) const
    {
        for (const SharedPtr<MapSquare>& square : squares)
            if (square->squareX == x && square->squareZ == z)
                return square.Get();
        return nullptr;
    }

    // The square under the camera's target carries the builder's environment record.
    void SetRecord()
    {
        const std::vector<uint8_t> bytes = TestWorldReadBytes(Ground(ground["environment"].asString()));
        ASSERT_EQ(bytes.size(), EnvironmentRecord::kFileSize);
        SharedPtr<EnvironmentRecord> record = EnvironmentRecord::DecodeShared(bytes.data(), bytes.size());
        ASSERT_TRUE(record);
        const Json::Value& target = reference["camera"]["target"];
        const int32_t x = target[0].asInt() / kSceneryFrameSquareUnits;
        const int32_t z = target[2].asInt() / kSceneryFrameSquareUnits;
        MapSquare* square = Square(x, z);
        ASSERT_NE(square, nullptr);
        square->environmentRequest = SquareEnvironmentRequest::Create(x, z, {});
        square->environmentRequest->record = record;
        for (SharedPtr<MapSquare>& held : squares)
            if (held.Get() == square)
                scene->focusedSquare = held;
    }

    // The placements on square (x, z), through the square's placed scenery request, its job and
    // Finish. The request made before (and its entities) goes first.
    void PlaceScenery(const std::vector<SceneryFramePlacement>& list, int32_t x, int32_t z)
    {
        request = {};
        entries.clear();
        MapSquare* square = Square(x, z);
        ASSERT_NE(square, nullptr);
        std::map<std::string, SharedPtr<SceneryDefinition>> definitions;
        std::map<std::string, SharedPtr<Model>> models;
        for (const SceneryFramePlacement& p : list) {
            SharedPtr<SceneryDefinition>& definition = definitions[p.name];
            if (!definition) {
                definition = MakeHeapShared<SceneryDefinition>(nullptr, 512 + int32_t(definitions.size()));
                definition->sizeX = p.sizeX;
                definition->sizeY = p.sizeZ;
            }
            SharedPtr<Model>& model = models[p.model];
            if (!model)
                model = LoadModel(p.model);
            ASSERT_TRUE(model) << p.model;
            SceneryPlacementEntry& entry = entries.emplace_back();
            entry.placement = SceneryPlacement::Create(p.level, p.tileX, p.tileZ, definition->Id(),
                                                       SceneryTransform {}, false, false, false);
            entry.placement->shape = p.shape;
            entry.placement->rotation = p.rotation;
            entry.placement->definition = definition;
            entry.model.Assign(model);
            // The flat world's ground lies at height 0 under every tile.
            entry.groundHeight = 0;
        }
        request = MakeHeapShared<PlacedSceneryRequest>(square, &entries, x, z, 0);
        ASSERT_EQ(request->Process(nullptr, nullptr), ArchiveStatus::Ready);
        ASSERT_EQ(request->Input()->records.size(), list.size());
        PlacedModelBuildJob job(request->Input());
        ASSERT_EQ(job.Execute(nullptr), ArchiveStatus::Ready);
        SharedPtr<PlacedModelBatchResult> output = job.Result();
        ASSERT_TRUE(output);
        EXPECT_TRUE(output->instances.empty()) << "every copy is merged";
        (void)request->Finish(output);
        ASSERT_FALSE(request->groupEntities.empty());
        for (const SharedPtr<ObjectGroupEntity>& group : request->groupEntities)
            ASSERT_TRUE(group);
    }

    // The reference camera: the rotation whose rows are side (up x forward), up and forward of
    // looking from the eye at the target with the world's y up.
    CameraMatrices ViewCamera() const
    {
        const CameraDescription camera = TestWorldCamera(reference["camera"], float(width) / float(height));
        CameraMatrices block;
        ViewTransforms::FromCamera(block, camera);
        return block;
    }

    // One frame in the world view's order: the environment under the camera's target, the main
    // view into the frame colour target, the chain into the window with only its sRGB output.
    // The window's picture as rows from the top.
    std::vector<uint8_t> DrawFrame()
    {
        const CameraMatrices camera = ViewCamera();
        const Json::Value& target = reference["camera"]["target"];
        Frustum::FromMatrices(scene->viewFrustum, camera.view, camera.projection);
        scene->viewFrustumSet = 1;
        scene->UpdateEnvironment({0.0f, target[0].asFloat(), target[1].asFloat(), target[2].asFloat()},
                                 reference["camera"]["far"].asFloat(), *environment);
        if (!scene->currentEnvironment)
            return {};

        TestWorldRenderMainView(*renderer, *views, *state, *scene, camera, ++stamp, width, height);

        TestWorldRunSrgbChain(*renderer, *context, camera, width, height, 0.016f);
        return TestWorldReadPicture(width, height);
    }

    Json::Value ground;
    Json::Value reference;
    int32_t width = 0;
    int32_t height = 0;
    RenderContext* context = nullptr;
    bool ownsPrimitives = false;
    bool ownsPools = false;
    std::unique_ptr<Renderer> renderer;
    std::unique_ptr<SceneManager> manager;
    SceneRef scene;
    std::vector<SharedPtr<MapSquare>> squares;
    std::vector<SceneNode*> nodes;
    MaterialTable materials;
    SceneryFrameObjectServices objectServices;
    std::vector<SceneryFramePlacement> placements;
    SceneryPlacementList entries;
    SharedPtr<PlacedSceneryRequest> request;
    std::unique_ptr<RendererSceneViewHost> views;
    std::unique_ptr<SceneRenderState> state;
    std::unique_ptr<RendererEnvironmentHost> environment;
    uint64_t now = 20000;
    int32_t stamp = 0;
};

TEST_F(TestWorldSceneryFrameGlTest, TheSquaresMergedBatchesMatchTheReferencePicture)
{
    uint32_t w = 0;
    uint32_t h = 0;
    const std::vector<uint8_t> want = TestWorldReadPng(ReferenceFile("reference.png"), PNG_FORMAT_RGB, w, h);
    ASSERT_EQ(w, uint32_t(width));
    ASSERT_EQ(h, uint32_t(height));
    const std::vector<uint8_t> edges = TestWorldReadPng(ReferenceFile("edges.png"), PNG_FORMAT_GRAY, w, h);
    const std::vector<uint8_t> objects = TestWorldReadPng(ReferenceFile("objects.png"), PNG_FORMAT_GRAY, w, h);
    ASSERT_EQ(edges.size() * 3, want.size());
    ASSERT_EQ(objects.size(), edges.size());

    const Json::Value& square = reference["scenery"]["square"];
    const int32_t squareX = square[0].asInt();
    const int32_t squareZ = square[1].asInt();
    struct Case {
        const char* name;
        std::function<void(std::vector<SceneryFramePlacement>&)> edit;
        bool holds;
        int32_t squareShift = 0;
    };
    const Case cases[] = {
        {"the test world's placements", {}, true},
        {"a crate turned one more quarter",
         [](std::vector<SceneryFramePlacement>& list) {
             for (SceneryFramePlacement& p : list) {
                 if (p.name == "crate") {
                     p.rotation = uint8_t((p.rotation + 1) & 3);
                     return;
                 }
             }
         },
         false},
        {"the wall left out",
         [](std::vector<SceneryFramePlacement>& list) {
             std::erase_if(list, [](const SceneryFramePlacement& p) { return p.name == "wall"; });
         },
         false},
        {"the placements on the next square", {}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SceneryFramePlacement> list = placements;
        if (c.edit)
            c.edit(list);
        PlaceScenery(list, squareX + c.squareShift, squareZ);
        if (HasFatalFailure())
            return;
        const std::vector<uint8_t> drawn = DrawFrame();
        ASSERT_EQ(drawn.size(), want.size());
        const SceneryFrameAgreement agreement = SceneryFrameCompare(drawn, want, edges, objects, uint32_t(width));
        if (c.holds) {
            // The copies must be a real part of the frame for the match to say anything.
            ASSERT_GE(agreement.objectPixels, 400u);
        }
        EXPECT_EQ(agreement.Holds(), c.holds)
            << agreement.agreeing << " of " << agreement.pixels << " agree (copies " << agreement.objectsAgreeing
            << " of " << agreement.objectPixels << "), " << agreement.offEdgeDiffering << " off the edges differ\n"
            << agreement.first;
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace
} // namespace hvn

#endif
