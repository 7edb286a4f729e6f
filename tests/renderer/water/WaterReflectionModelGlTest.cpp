// The reflection view of the client's own frame on llvmpipe: the water views set up over one
// stand-in square whose water lies at a known height, and render, through the renderer's water
// host, its reflection pass and its reflection target, a flat water surface and the test world's
// opaque two-coloured box drawn by the model programs. Against tools/water_picture_reference.py:
// the box shows where the python mirror of the camera puts its near side, cut at the water
// height, and nowhere off the water.

#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "gl/DeviceCapabilities.h"
#include "gl/FrameBuffer.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "renderer/Renderer.h"
#include "renderer/items/RenderSortKeys.h"
#include "renderer/items/ModelSubmission.h"
#include "renderer/passes/SceneRenderer.h"
#include "renderer/sceneview/RenderView.h"
#include "renderer/sceneview/RendererWaterHost.h"
#include "renderer/water/WaterSurface.h"
#include "renderer/water/WaterViews.h"
#include "models/terrain/TerrainWater.h"
#include "settings/SettingsTestSupport.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/TextureEffects.h"

#include "../passes/RendererGlFixture.h"
#include "WaterPictureReference.h"
#include "support/TreePaths.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace hvn {
namespace {

const Json::Value& ReflectionModelReference()
{
    return test::WaterPictureReference()["modelMirror"];
}

// The test world's opaque box (half size 64, +x, +y and +z sides red, the others blue) as the
// model build leaves it: decoded, coloured, finalised and placed at `centre`.
SharedPtr<Model> ReflectionModelBox(const std::array<float, 3>& centre)
{
    std::ifstream in(std::string(KILN_SERVED_SUBMISSION) + "/models/files/two-tone.bin", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(bytes.empty());
    SharedPtr<Model> model = MakeHeapShared<Model>();
    model->modelId = 16;
    PacketBuffer data = PacketBuffer::View(bytes.data(), bytes.size());
    EXPECT_EQ(model->Decode(data), ModelDecodeStatus::Decoded);
    for (MeshPartRef& mesh : model->meshParts)
        mesh->ApplyFaceColours(std::map<int32_t, const MaterialRecord*> {});
    model->SetPartsRenderFlag(0);
    model->ComputeBounds();
    model->QuantisePartPositions();
    EXPECT_TRUE(model->Finalise());
    model->drawParams.modelMatrix[12] = centre[0];
    model->drawParams.modelMatrix[13] = centre[1];
    model->drawParams.modelMatrix[14] = centre[2];
    model->UpdateAnimationFrame(1, 0);
    return model;
}

// What the reflection view files: the water surface, then the box when it is shown.
class ReflectionModelGroup final : public SubmitterGroup {
public:
    void SubmitToRenderLists(RenderItemLists& lists, Renderer* renderer, const RenderView& view,
                             const ShaderEffectSet& effects) override
    {
        if (water != nullptr)
            water->SubmitToRenderLists(lists, renderer, view, effects);
        SubmitterGroup::SubmitToRenderLists(lists, renderer, view, effects);
    }

    WaterSurface* water = nullptr;
};

// The renderer's water host for everything the views ask of the renderer (the reflection effect
// object and its target, the clip-plane block, the reflection pass), over one stand-in square
// with one flat water plane; its views are drawn by a scene renderer over the test's group, with
// the programs waited for so that the first view shows them.
class ReflectionModelHost final : public WaterViewHost {
public:
    ReflectionModelHost(Renderer& renderer, SubmitterGroup& group, float height)
        : m_renderer(renderer), m_real(renderer), m_group(group), m_height(height)
    {
    }

    bool ReflectionOn() const override { return true; }
    bool CausticsOn() const override { return false; }
    void SceneSquares(int32_t& countX, int32_t& countZ) const override { countX = countZ = 1; }
    bool SquareWater(int32_t, int32_t, const Frustum&, std::vector<WaterSurfaceCandidate>& out) override
    {
        WaterSurfaceCandidate& candidate = out.emplace_back();
        candidate.boxMin = {-5000.0f, m_height, -5000.0f};
        candidate.boxMax = {5000.0f, m_height, 5000.0f};
        candidate.height = m_height;
        return true;
    }
    bool WaterAlwaysVisible() const override { return false; }
    float FrameSeconds() const override { return 0.1f; }
    void RecordMainProjection(const Matrix44& projection) override { m_real.RecordMainProjection(projection); }
    void ResetWaterScreenBox() override { m_real.ResetWaterScreenBox(); }
    void AddSquareToWaterScreenBox(int32_t, int32_t) override {}
    void SetReflection(const CameraMatrices& camera, const Frustum& frustum, float strength) override
    {
        m_real.SetReflection(camera, frustum, strength);
    }
    void SetCaustics(const CameraMatrices&, const Frustum&, float) override {}
    bool ReflectionTarget(RenderTargetPtr& target, int32_t& width, int32_t& height) override
    {
        return m_real.ReflectionTarget(target, width, height);
    }
    std::array<float, 4> SceneBackground() const override { return {0.25f, 0.5f, 0.75f, 1.0f}; }
    void UploadClipPlane(const std::array<float, 4>& plane) override { m_real.UploadClipPlane(plane); }
    bool CausticsTargets(RenderTargetPtr&, RenderTargetPtr&, int32_t&, int32_t&) override { return false; }
    void ClearCausticsInteger(int32_t) override {}
    RenderPass* Pass(uint32_t id) override { return m_real.Pass(id); }

    void RenderView(hvn::RenderView& view, const ShaderEffectSet& effects, int32_t, bool) override
    {
        ++views;
        view.flags |= hvn::RenderView::kWaitForPrograms;
        RenderContext& context = *RenderDevice::Get()->MainContext();
        SceneRenderer scene(&m_renderer, &m_renderer.Effects(), {}, 1, 1);
        scene.AddSubmitterGroup(&m_group);
        scene.CollectRenderItems(nullptr, view, nullptr, effects);
        const uint32_t mask = view.ViewMask();
        scene.PreparePasses(view, effects, mask);
        scene.RunPasses(view, context, effects, mask);
        scene.Lists().ReleaseAll();
    }

    int32_t views = 0;

private:
    Renderer& m_renderer;
    RendererWaterHost m_real;
    SubmitterGroup& m_group;
    float m_height;
};

class WaterReflectionModelGlTest : public test::RendererGlFixture {
protected:
    void SetUp() override
    {
        (void)test::TestHome();
        RendererGlFixture::SetUp();
        if (HasFatalFailure())
            return;
        DeviceCapabilities caps = device->Caps();
        caps.shaderLevel = std::max(caps.shaderLevel, 3);
        device->SetCaps(caps);
        ASSERT_TRUE(renderer->Start(test::UniqueName("water-reflection-model")));
        renderer->CreatePasses();
        ASSERT_TRUE(renderer->CreateSharedGeometry());
        ShaderEffectRegistry& effects = renderer->Effects();
        for (int32_t id : {kEffectViewTransforms, kEffectVertexColour, kEffectSunlightDirectLighting,
                           kEffectWaterParameters, kEffectClipPlane, kEffectReflection})
            effects.Enable(id);
        ASSERT_TRUE(effects.Requested().Has(kEffectReflection));
        // The smallest reflection target: 512 x 256.
        ASSERT_TRUE(effects.Reconfigure(kEffectReflection, 0));
        const ReflectionEffect& reflection = effects.EffectAs<ReflectionEffect>(kEffectReflection);
        ASSERT_TRUE(reflection.Target());
        ASSERT_EQ(reflection.Width(), Reference()["width"].asInt());
        ASSERT_EQ(reflection.Height(), Reference()["height"].asInt());
        MakeWater();
    }

    void TearDown() override
    {
        box = SharedPtr<Model>();
        water.reset();
        RendererGlFixture::TearDown();
    }

    static const Json::Value& Reference() { return ReflectionModelReference(); }

    // A black opaque water quad at the reference's height: the reflection view draws it first
    // and only its pixels can show anything else.
    void MakeWater()
    {
        const Json::Value& quad = Reference()["water"];
        const auto y = int16_t(Reference()["waterHeight"].asInt());
        WaterDefinition definition;
        definition.colourRgba = 0x000000FFu;
        definition.specularRgb = 0;
        std::vector<WaterVertex> vertices(4);
        for (size_t i = 0; i < 4; ++i) {
            vertices[i].position[0] = int16_t(quad[i % 2 == 0 ? 0 : 2].asInt());
            vertices[i].position[1] = y;
            vertices[i].position[2] = int16_t(quad[i < 2 ? 1 : 3].asInt());
            vertices[i].depth = 40;
            std::fill(std::begin(vertices[i].colour), std::end(vertices[i].colour), uint8_t(255));
        }
        // The item adds 16383 to x and z for packed positions; the model matrix takes it off.
        waterModel.m[12] = -16383.0f;
        waterModel.m[14] = -16383.0f;
        // The world's triangles turn clockwise seen from above, as the terrain's water does; the
        // mirrored camera sees them from below.
        water = std::make_unique<WaterSurface>(
            std::array<float, 3> {quad[0].asFloat(), float(y), quad[1].asFloat()},
            std::array<float, 3> {quad[2].asFloat(), float(y) + 1.0f, quad[3].asFloat()}, true, definition,
            std::vector<WaterTextureRecord> {}, WaterTextureRecord {}, std::vector<uint16_t> {0, 2, 1, 2, 3, 1},
            std::move(vertices), waterModel.m);
        ASSERT_EQ(water->IndexCount(), 6u);
    }

    // Sets the water views up for the reference's camera, renders the reflection view with the
    // water and, with `withBox`, the box, and reads the reflection target back (RGBA, rows
    // bottom-up).
    std::vector<uint8_t> RenderReflection(bool withBox)
    {
        const Json::Value& centre = Reference()["boxCentre"];
        if (!box)
            box = ReflectionModelBox(test::WaterPictureVec3(centre));
        ModelSubmission submission(box);
        submission.state = SubmittableModel::kFinalised;
        submission.settings.services = RendererKeyServices(*renderer);
        ReflectionModelGroup group;
        group.water = water.get();
        if (withBox)
            group.models.push_back(&submission);
        ReflectionModelHost host(*renderer, group, Reference()["waterHeight"].asFloat());

        const Json::Value& eye = Reference()["eye"];
        const Json::Value& target = Reference()["target"];
        Matrix44 view;
        Matrix44::LookAt(view, Vector3f {eye[0].asFloat(), eye[1].asFloat(), eye[2].asFloat()},
                         Vector3f {target[0].asFloat(), target[1].asFloat(), target[2].asFloat()},
                         Vector3f {0.0f, 1.0f, 0.0f}, 0.1f);
        const Matrix44 projection = test::WaterPictureMatrix(Reference()["projection"]);
        CameraMatrices camera;
        CameraMatrices::Set(camera, view, projection);
        Frustum frustum;
        Frustum::FromMatrices(frustum, camera.view, camera.projection);
        WaterViewState state;
        WaterViews::SetUp(host, state, camera, frustum);
        EXPECT_EQ(state.waterFound, 1);
        WaterViews::Render(host, state, renderer->Effects().Requested());
        EXPECT_EQ(host.views, 1);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

        const int32_t width = Reference()["width"].asInt();
        const int32_t height = Reference()["height"].asInt();
        const ReflectionEffect& reflection = renderer->Effects().EffectAs<ReflectionEffect>(kEffectReflection);
        // Read through the read binding alone, put back after: the context keeps its own idea of
        // what is bound and would draw the next view wherever GL was left.
        std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
        GLint previous = 0;
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, reflection.Target()->Name());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(previous));
        return pixels;
    }

    SharedPtr<Model> box;
    std::unique_ptr<WaterSurface> water;
    Matrix44 waterModel;
};

// The pixels where two pictures differ, as a box; `count` of them.
struct ReflectionModelBoxOf {
    int32_t left = 1 << 20, bottom = 1 << 20, right = -1, top = -1;
    int32_t count = 0;
};

// Seen from the mirrored camera the box rises out of the water: it covers the box the python
// mirror gives its near side from the water height up, not the box of the whole side (the
// clip plane cuts off what lies under the water), and nothing outside the water's pixels.
TEST_F(WaterReflectionModelGlTest, TheModelProgramsDrawTheBoxMirroredAndCutAtTheWater)
{
    const std::vector<uint8_t> waterOnly = RenderReflection(false);
    const std::vector<uint8_t> withBox = RenderReflection(true);
    ASSERT_TRUE(box->AreProgramsReady());
    const int32_t width = Reference()["width"].asInt();
    const int32_t height = Reference()["height"].asInt();

    // The water alone: black and opaque where it lies, the background with alpha 0 elsewhere.
    int32_t waterPixels = 0;
    int32_t backgroundPixels = 0;
    for (size_t p = 0; p < waterOnly.size(); p += 4) {
        const uint8_t* c = &waterOnly[p];
        if (c[0] == 0 && c[1] == 0 && c[2] == 0 && c[3] == 255)
            ++waterPixels;
        else if (c[3] == 0)
            ++backgroundPixels;
    }
    EXPECT_GT(waterPixels, 0);
    EXPECT_GT(backgroundPixels, 0);
    EXPECT_EQ(waterPixels + backgroundPixels, width * height);

    ReflectionModelBoxOf changed;
    int32_t offWater = 0;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const size_t p = (size_t(y) * size_t(width) + size_t(x)) * 4;
            if (std::equal(&waterOnly[p], &waterOnly[p] + 4, &withBox[p]))
                continue;
            if (waterOnly[p + 3] == 0)
                ++offWater;
            changed.left = std::min(changed.left, x);
            changed.right = std::max(changed.right, x);
            changed.bottom = std::min(changed.bottom, y);
            changed.top = std::max(changed.top, y);
            ++changed.count;
        }
    }
    ASSERT_GT(changed.count, 0) << "the box is not in the reflection";
    EXPECT_EQ(offWater, 0);
    const Json::Value& expected = Reference()["box"];
    EXPECT_NEAR(changed.left, expected[0].asFloat(), 1.0f);
    EXPECT_NEAR(changed.bottom, expected[1].asFloat(), 1.0f);
    EXPECT_NEAR(changed.right + 1, expected[2].asFloat(), 1.0f);
    EXPECT_NEAR(changed.top + 1, expected[3].asFloat(), 1.0f);
    // The whole side would reach further: the clip plane is what stops it.
    EXPECT_GT(std::abs(Reference()["unclippedBox"][3].asFloat() - expected[3].asFloat()), 4.0f);
    // An opaque side fills its box.
    EXPECT_GE(changed.count * 10, (changed.right - changed.left + 1) * (changed.top - changed.bottom + 1) * 9);
}

} // namespace
} // namespace hvn
