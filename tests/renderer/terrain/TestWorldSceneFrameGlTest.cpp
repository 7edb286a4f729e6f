// The flat 3 x 3 test world's whole frame on llvmpipe, drawn as the world view draws it, from the
// archives tools/archive_server.py serves, fetched through the real archive store: each square's
// terrain file through the real terrain build into terrain entities of a live scene, the world's
// cube model (the builder's two-tone box) through the real model build at its scale, finalised
// into a model entity standing on its tile of the centre square, that square's environment record applied by
// Scene::UpdateEnvironment over the renderer's own effects, the main view through
// SceneView::Render into the renderer's frame colour target and PostProcessChain::Run into the
// window (tone mapping, bloom, depth of field and anti-aliasing off, sRGB output on). The window's picture is held against the frame the
// independent rasteriser (tools/world_reference.py, reading the builder's description: the ground
// lit by the sun's diffuse term, the cube by that and the model programs' sun highlight, both
// fogged) draws with the same camera without a tone curve: every pixel but those on its
// triangle-edge mask within 3/255, at least 99.5 % of the whole frame. A sun turned below the
// ground, fog pulled in close or the cube a tile away from its place must make the same
// comparison fail.
#if defined(KILN_WORLD_GROUND) && defined(KILN_WORLD_GROUND_SCENE)

#include "support/ArchiveTreeHarness.h"
#include "support/StandIn.h"

#include "TestWorldPictureSupport.h"
#include "TestWorldPng.h"

#include "archive/DataBlock.h"
#include "archive/ModelArchive.h"
#include "camera/CameraDescription.h"
#include "core/BoundingBox.h"
#include "core/CameraMatrices.h"
#include "core/Frustum.h"
#include "core/HeapShared.h"
#include "core/Matrix33.h"
#include "core/PacketBuffer.h"
#include "core/Quaternion.h"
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
#include "models/build/ModelBuildInput.h"
#include "models/build/ModelBuildJob.h"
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
#include "scene/RenderSubmission.h"
#include "scene/Scene.h"
#include "scene/SceneEntity.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "scene/SceneObjectState.h"
#include "scene/SquareEnvironmentRequest.h"
#include "scene/TerrainEntity.h"
#include "scene/square/SquareFiles.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "support/TreePaths.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <png.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

namespace hvn {
namespace {

constexpr int32_t kSceneFrameSquareUnits = 64 * 512;
constexpr int kSceneFrameTolerance = 3;

// The world's cube, the builder's two-tone box (tools/world/models.py), has half size 64; the
// builder's description says where it stands and how it is scaled (ground.json's "cube").
constexpr float kSceneFrameBoxHalf = 64.0f;

// The world's files as the stand-in serves them: every square's terrain and environment record,
// by square, and the cube's model.
struct SceneFrameServed {
    std::map<std::pair<int32_t, int32_t>, std::vector<uint8_t>> terrain;
    std::map<std::pair<int32_t, int32_t>, std::vector<uint8_t>> records;
    std::vector<uint8_t> cube;
};

class SceneFrameModelEntity final : public SceneEntity {
public:
    SceneFrameModelEntity(SceneNode& node, SharedPtr<Model> model)
        : SceneEntity(&node, SceneRef {}, int32_t(EntityKind::Model), 0), m_model(std::move(model))
    {
        node.owner = this;
    }
    void SubmitForRender(RenderSubmission& submission) override
    {
        if (submission.target != nullptr)
            submission.target->DrawModel(*m_model);
    }
    [[nodiscard]] Model& GetModel() const { return *m_model; }

private:
    SharedPtr<Model> m_model;
};

struct SceneFrameAgreement {
    size_t pixels = 0;
    size_t agreeing = 0;
    // Disagreeing pixels off the reference's triangle-edge mask.
    size_t offEdgeDiffering = 0;
    std::string first;

    [[nodiscard]] bool Holds() const
    {
        return pixels > 0 && offEdgeDiffering == 0 && agreeing * 1000 >= pixels * 995;
    }
};

SceneFrameAgreement SceneFrameCompare(const std::vector<uint8_t>& drawn, const std::vector<uint8_t>& want,
                                      const std::vector<uint8_t>& edges, uint32_t width)
{
    SceneFrameAgreement agreement;
    if (drawn.size() != want.size() || edges.size() != want.size())
        return agreement;
    agreement.pixels = want.size() / 3;
    for (size_t p = 0; p < agreement.pixels; ++p) {
        bool near = true;
        for (size_t k = 0; k < 3; ++k)
            near = near && std::abs(int(drawn[3 * p + k]) - int(want[3 * p + k])) <= kSceneFrameTolerance;
        if (near) {
            ++agreement.agreeing;
            continue;
        }
        if (edges[3 * p] != 0 || ++agreement.offEdgeDiffering > 5)
            continue;
        agreement.first += "pixel (" + std::to_string(p % width) + ", " + std::to_string(p / width) + "): "
                           + std::to_string(drawn[3 * p]) + "," + std::to_string(drawn[3 * p + 1]) + ","
                           + std::to_string(drawn[3 * p + 2]) + " against " + std::to_string(want[3 * p]) + ","
                           + std::to_string(want[3 * p + 1]) + "," + std::to_string(want[3 * p + 2]) + "\n";
    }
    return agreement;
}

class TestWorldSceneFrameGlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__)
        // Mesa's draw path keeps small records of its own that LeakSanitizer reports at exit.
        __lsan_disable();
#endif
        ground = TestWorldReadJson(Ground("ground.json"));
        reference = TestWorldReadJson(SceneFile("reference.json"));
        ASSERT_TRUE(ground["squares"].isArray());
        ASSERT_TRUE(reference["camera"].isObject());
        width = reference["camera"]["width"].asInt();
        height = reference["camera"]["height"].asInt();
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
        FetchServed();
        if (HasFatalFailure())
            return;
        for (const Json::Value& square : ground["squares"])
            ASSERT_TRUE(PlaceSquare(square)) << square["file"].asString();

        const Json::Value& placed = ground["cube"];
        ASSERT_TRUE(placed.isObject());
        boxScale = placed["scale"].asFloat();
        for (Json::ArrayIndex axis = 0; axis < 3; ++axis)
            boxCentre[axis] = placed["centre"][axis].asFloat();
        SharedPtr<Model> box = LoadBox();
        ASSERT_TRUE(box);
        SceneNode* boxNode = Node();
        scene->Root()->AddChild(*boxNode);
        BoundingBox bounds;
        for (size_t axis = 0; axis < 3; ++axis) {
            (&bounds.min.x)[axis] = boxCentre[axis] - kSceneFrameBoxHalf * boxScale;
            (&bounds.max.x)[axis] = boxCentre[axis] + kSceneFrameBoxHalf * boxScale;
        }
        boxNode->SetLocalBounds(bounds);
        boxNode->ClearFlags(SceneNode::kTestOrientedBox);
        boxEntity = std::make_unique<SceneFrameModelEntity>(*boxNode, box);

        views = std::make_unique<RendererSceneViewHost>(*renderer);
        state = std::make_unique<SceneRenderState>(renderer.get());
        state->submitSettings.services = RendererKeyServices(*renderer);
        environment = std::make_unique<RendererEnvironmentHost>(*renderer, nullptr, [this] { return now; });
    }

    void TearDown() override
    {
        environment.reset();
        state.reset();
        views.reset();
        if (scene)
            scene->focusedSquare = {};
        squares.clear();
        boxEntity.reset();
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
        std::error_code ignored;
        if (!home.empty())
            std::filesystem::remove_all(home, ignored);
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }

    static std::string Ground(const std::string& name) { return std::string(KILN_WORLD_GROUND) + "/" + name; }
    static std::string SceneFile(const std::string& name, const char* folder = "reference-scene")
    {
        return std::string(KILN_WORLD_GROUND_SCENE) + "/" + folder + "/" + name;
    }

    // The world's files from the stand-in serving the builder's tree, through the archive store:
    // the map archive's terrain and record files of every square, the model archive's cube.
    void FetchServed()
    {
        const Json::Value& tree = ground["served"];
        ASSERT_TRUE(tree.isObject());
        ASSERT_EQ(tree["mapArchive"].asUInt(), SquareFileSource::kMapArchive);
        ASSERT_EQ(tree["modelArchive"].asUInt(), kModelArchive);
        home = std::filesystem::temp_directory_path().string() + "/kiln-scene-frame-" + std::to_string(getpid());
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
        std::filesystem::create_directories(home + "/cache");
        kiln_test::StandIn server;
        ASSERT_TRUE(
            server.Start("archive_server.py", {"--root", Ground(tree["tree"].asString()), "--lifetime", "120"}));
        test::ArchiveTreeHarness h(home, server.Port(), Ground(tree["key"].asString()), "world",
                                   {SquareFileSource::kMapArchive, kModelArchive});
        ASSERT_TRUE(h.store);
        auto fetch = [&h](uint32_t archiveId, uint32_t group, uint32_t file, std::vector<uint8_t>& into) {
            ArchiveHandle& archive = *h.handles.Find(archiveId);
            DataBlockRef block;
            ArchiveStatus status = ArchiveStatus::Pending;
            ASSERT_TRUE(h.TickUntil([&] {
                status = h.store->FetchFile(block, archive, group, file, 1, FetchUrgent);
                return status != ArchiveStatus::Pending;
            }));
            ASSERT_EQ(status, ArchiveStatus::Ready)
                << "archive " << archiveId << " group " << group << " file " << file;
            ASSERT_TRUE(block);
            into.assign(reinterpret_cast<const uint8_t*>(block->Data()),
                        reinterpret_cast<const uint8_t*>(block->Data()) + block->Size());
        };
        for (const Json::Value& square : ground["squares"]) {
            const int32_t x = square["x"].asInt();
            const int32_t z = square["z"].asInt();
            const uint32_t group = uint32_t(x) | uint32_t(z) << 7;
            fetch(SquareFileSource::kMapArchive, group, tree["terrainFile"].asUInt(), served.terrain[{x, z}]);
            fetch(SquareFileSource::kMapArchive, group, tree["environmentFile"].asUInt(), served.records[{x, z}]);
            // One missing file is enough: the rest are not waited for.
            if (HasFatalFailure())
                return;
        }
        fetch(kModelArchive, ground["cube"]["model"].asUInt(), 0, served.cube);
        server.Stop();
    }

    // The served cube, built and finalised as a placed object's model is, at its place in the
    // world.
    SharedPtr<Model> LoadBox() const
    {
        const std::vector<uint8_t>& bytes = served.cube;
        if (bytes.empty())
            return {};
        // The model build job composes the served file at the placement's scale, as it builds a
        // placed object's model; the model matrix then only moves it to its place.
        ByteBufferList files;
        files.Append(bytes.data(), bytes.size());
        SharedPtr<Model> model = MakeHeapShared<Model>();
        model->InitEmpty();
        SharedPtr<ModelBuildInput> input = MakeModelBuildInput(std::move(files), 0, 2, model);
        input->componentScales.PushBack(boxScale);
        ModelBuildJob job(input);
        if (job.Execute(nullptr) != ArchiveStatus::Ready || !job.Output())
            return {};
        model->ComputeBounds();
        model->QuantisePartPositions();
        if (!model->Finalise())
            return {};
        std::fill(std::begin(model->drawParams.modelMatrix), std::end(model->drawParams.modelMatrix), 0.0f);
        for (size_t axis = 0; axis < 3; ++axis) {
            model->drawParams.modelMatrix[axis * 5] = 1.0f;
            model->drawParams.modelMatrix[12 + axis] = boxCentre[axis];
        }
        model->drawParams.modelMatrix[15] = 1.0f;
        model->UpdateAnimationFrame(1, 0);
        return model;
    }

    SceneNode* Node()
    {
        nodes.push_back(AllocateSceneNode());
        return nodes.back();
    }

    // One square of the builder's world: its terrain file through the terrain build job, the
    // result handed to a terrain entity under the square's node at the square's corner, as the
    // square's build leaves it. The centre square carries the builder's environment record.
    bool PlaceSquare(const Json::Value& description)
    {
        const int32_t x = description["x"].asInt();
        const int32_t z = description["z"].asInt();
        SharedPtr<MapSquare> square =
            TestWorldPlaceSquare(ground, description, served.terrain.at({x, z}), scene, kSceneFrameSquareUnits, nodes);
        if (!square)
            return false;
        squares.push_back(square);
        return true;
    }

    // The square under the camera's target, with its served record (changed by `edit`) as its
    // environment.
    void SetRecord(const std::function<void(EnvironmentRecord&)>& edit)
    {
        const int32_t x = int32_t(Target()[0]) / kSceneFrameSquareUnits;
        const int32_t z = int32_t(Target()[2]) / kSceneFrameSquareUnits;
        ASSERT_EQ(served.records.count({x, z}), 1u);
        const std::vector<uint8_t>& bytes = served.records.at({x, z});
        ASSERT_EQ(bytes.size(), EnvironmentRecord::kFileSize);
        SharedPtr<EnvironmentRecord> record = EnvironmentRecord::DecodeShared(bytes.data(), bytes.size());
        ASSERT_TRUE(record);
        if (edit)
            edit(*record);
        for (SharedPtr<MapSquare>& square : squares) {
            if (square->squareX != x || square->squareZ != z)
                continue;
            square->environmentRequest = SquareEnvironmentRequest::Create(x, z, {});
            square->environmentRequest->record = record;
            scene->focusedSquare = square;
        }
        ASSERT_TRUE(scene->focusedSquare);
    }

    std::array<float, 3> Target() const
    {
        const Json::Value& c = reference["camera"]["target"];
        return {c[0].asFloat(), c[1].asFloat(), c[2].asFloat()};
    }

    // The reference camera: the rotation whose rows are side (up x forward), up and forward of
    // looking from the eye at the target with the world's y up.
    CameraMatrices ViewCamera() const
    {
        const std::array<float, 3> t = Target();
        const CameraDescription camera =
            TestWorldCamera(reference["camera"], Vector3f {t[0], t[1], t[2]}, float(width) / float(height));
        CameraMatrices block;
        ViewTransforms::FromCamera(block, camera);
        return block;
    }

    // One frame in the world view's order: the environment under the camera's target, the main
    // view into the frame colour target, the chain into the window; with `tone`, through tone
    // operator 0, the eye adaptation stepped on by `dt` seconds. The window's picture as rows
    // from the top.
    std::vector<uint8_t> DrawFrame(bool tone = false, float dt = 0.016f)
    {
        const CameraMatrices camera = ViewCamera();
        const std::array<float, 3> target = Target();
        Frustum::FromMatrices(scene->viewFrustum, camera.view, camera.projection);
        scene->viewFrustumSet = 1;
        scene->UpdateEnvironment({0.0f, target[0], target[1], target[2]}, reference["camera"]["far"].asFloat(),
                                 *environment);
        if (!scene->currentEnvironment)
            return {};

        TestWorldRenderMainView(*renderer, *views, *state, *scene, camera, ++stamp, width, height);

        // The record's look with its output side reduced to the sRGB conversion.
        TestWorldRunSrgbChain(*renderer, *context, camera, width, height, dt, [tone](PostProcessSettings& look) {
            look.toneMappingEnabled = tone;
            look.toneMap.toneOperator = 0;
        });
        return TestWorldReadPicture(width, height);
    }

    Json::Value ground;
    Json::Value reference;
    std::string home;
    SceneFrameServed served;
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
    std::array<float, 3> boxCentre {};
    float boxScale = 1.0f;
    std::unique_ptr<SceneFrameModelEntity> boxEntity;
    std::unique_ptr<RendererSceneViewHost> views;
    std::unique_ptr<SceneRenderState> state;
    std::unique_ptr<RendererEnvironmentHost> environment;
    uint64_t now = 20000;
    int32_t stamp = 0;
};

TEST_F(TestWorldSceneFrameGlTest, TheWholeFrameThroughTheSceneViewAndChainMatchesTheReference)
{
    uint32_t referenceWidth = 0;
    uint32_t referenceHeight = 0;
    const std::vector<uint8_t> want =
        TestWorldReadPng(SceneFile("reference.png"), PNG_FORMAT_RGB, referenceWidth, referenceHeight);
    uint32_t edgeWidth = 0;
    uint32_t edgeHeight = 0;
    const std::vector<uint8_t> edges = TestWorldReadPng(SceneFile("edges.png"), PNG_FORMAT_RGB, edgeWidth, edgeHeight);
    ASSERT_EQ(referenceWidth, uint32_t(width));
    ASSERT_EQ(referenceHeight, uint32_t(height));
    ASSERT_EQ(edges.size(), want.size());
    // The reference draws the cube where the builder stands it: on the level ground, inside the
    // tile of the square the world's description names.
    const Json::Value& cube = ground["cube"];
    for (Json::ArrayIndex axis = 0; axis < 3; ++axis)
        ASSERT_EQ(reference["box"]["centre"][axis].asFloat(), boxCentre[axis]) << "axis " << axis;
    ASSERT_EQ(reference["box"]["scale"].asFloat(), boxScale);
    EXPECT_EQ(boxCentre[1], kSceneFrameBoxHalf * boxScale) << "standing on the ground at height 0";
    for (Json::ArrayIndex axis = 0; axis < 2; ++axis) {
        const float low =
            float(cube["square"][axis].asInt() * kSceneFrameSquareUnits + cube["tile"][axis].asInt() * 512);
        EXPECT_GE(boxCentre[2 * axis] - kSceneFrameBoxHalf * boxScale, low);
        EXPECT_LE(boxCentre[2 * axis] + kSceneFrameBoxHalf * boxScale, low + 512.0f);
    }

    struct Case {
        const char* name;
        std::function<void(EnvironmentRecord&)> edit;
        bool holds;
        // World units the cube is drawn away from its place along x.
        float boxShift = 0.0f;
    };
    const Case cases[] = {
        {"the builder's record", {}, true},
        // Lit from below, the flat ground keeps its ambient alone.
        {"the sun below the ground",
         [](EnvironmentRecord& r) {
             for (float& v : r.sunDirection)
                 v = -v;
         },
         false},
        // The fog's end inside the view: the far rows turn towards the fog colour.
        {"fog pulled in", [](EnvironmentRecord& r) { r.fogDistance = 6000.0f; }, false},
        {"the cube a tile away", {}, false, 512.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is a first environment of its own: applied at once, no transition.
        scene->currentEnvironment = {};
        scene->lastRegionEnvironment = {};
        SetRecord(c.edit);
        boxEntity->GetModel().drawParams.modelMatrix[12] = boxCentre[0] + c.boxShift;
        const std::vector<uint8_t> drawn = DrawFrame();
        ASSERT_EQ(drawn.size(), want.size());
        const SceneFrameAgreement agreement = SceneFrameCompare(drawn, want, edges, uint32_t(width));
        EXPECT_EQ(agreement.Holds(), c.holds)
            << agreement.agreeing << " of " << agreement.pixels << " agree, " << agreement.offEdgeDiffering
            << " off the edges differ\n"
            << agreement.first;
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

#ifdef KILN_WORLD_GROUND_SCENE_TONE
// The same frame through tone operator 0 with the record's tone values: the chain's adaptation,
// given a step long enough, settles on the frame's measured luminance, which the reference works
// out from its own linear frame. The first frame, one short step on from the adaptation's start
// at 1, and the frame without the tone curve disagree.
TEST_F(TestWorldSceneFrameGlTest, TheToneMappedWholeFrameMatchesTheReferenceAtItsMeasuredLuminance)
{
    const char* folder = "reference-scene-tone";
    const Json::Value toned = TestWorldReadJson(SceneFile("reference.json", folder));
    ASSERT_EQ(toned["lighting"]["toneOperator"].asInt(), 0);
    ASSERT_LT(toned["lighting"]["averageLuminance"].asDouble(), 0.3) << "the measured luminance decides the curve";
    uint32_t w = 0;
    uint32_t h = 0;
    const std::vector<uint8_t> want = TestWorldReadPng(SceneFile("reference.png", folder), PNG_FORMAT_RGB, w, h);
    const std::vector<uint8_t> edges = TestWorldReadPng(SceneFile("edges.png", folder), PNG_FORMAT_RGB, w, h);
    ASSERT_EQ(w, uint32_t(width));
    ASSERT_EQ(h, uint32_t(height));
    ASSERT_EQ(edges.size(), want.size());
    const std::vector<uint8_t> flat = TestWorldReadPng(SceneFile("reference.png"), PNG_FORMAT_RGB, w, h);
    ASSERT_EQ(flat.size(), want.size());

    SetRecord({});
    boxEntity->GetModel().drawParams.modelMatrix[12] = boxCentre[0];
    const std::vector<uint8_t> unsettled = DrawFrame(true, 0.016f);
    ASSERT_EQ(unsettled.size(), want.size());
    EXPECT_FALSE(SceneFrameCompare(unsettled, want, edges, uint32_t(width)).Holds()) << "the adaptation shows";
    const std::vector<uint8_t> drawn = DrawFrame(true, 1000.0f);
    ASSERT_EQ(drawn.size(), want.size());
    const SceneFrameAgreement agreement = SceneFrameCompare(drawn, want, edges, uint32_t(width));
    EXPECT_TRUE(agreement.Holds()) << agreement.agreeing << " of " << agreement.pixels << " agree, "
                                   << agreement.offEdgeDiffering << " off the edges differ\n"
                                   << agreement.first;
    EXPECT_FALSE(SceneFrameCompare(drawn, flat, edges, uint32_t(width)).Holds()) << "the tone curve shows";
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
#endif

} // namespace
} // namespace hvn

#endif
