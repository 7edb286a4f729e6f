// Point-light shadows in a whole scene view on llvmpipe: the renderer's own point-light atlas,
// the scene view over the renderer's host with the point-light shadow effect switched on by the
// view, a light chosen for the view and a box beside it. The views allocate the light's squares,
// walk and draw its cube faces through the real face passes and programs, and fill its block.
#ifdef KILN_SERVED_SUBMISSION

#include "../passes/RendererGlFixture.h"

#include "core/BoundingBox.h"
#include "core/CameraMatrices.h"
#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/TextureFormat.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "models/RenderObject.h"
#include "renderer/items/RenderSortKeys.h"
#include "renderer/sceneview/RendererSceneViewHost.h"
#include "renderer/sceneview/RenderView.h"
#include "renderer/sceneview/SceneRenderState.h"
#include "renderer/sceneview/SceneView.h"
#include "renderer/shadows/PointLightShadowAtlas.h"
#include "renderer/shadows/PointLightShadows.h"
#include "scene/RenderSubmission.h"
#include "scene/SceneEntity.h"
#include "scene/SceneNode.h"
#include "scene/SceneObjectState.h"
#include "shaders/BlockEffects.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "support/TreePaths.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>


namespace hvn {
namespace {

constexpr int32_t kPointFrameSize = 128;
// The two-tone box of the test world (tools/world/models.py): half size 64.
constexpr float kPointFrameBoxHalf = 64.0f;
constexpr float kPointFrameRange = 1000.0f;
// The light at the origin, the box 300 units along +x: only the +x face sees it.
constexpr std::array<float, 3> kPointFrameBoxCentre {300.0f, 0.0f, 0.0f};
constexpr uint32_t kPointFrameFacingFace = 0;

// Draws one model from the entity's node in every view that collects it.
class PointFrameModelEntity final : public SceneEntity {
public:
    PointFrameModelEntity(SceneNode& node, SharedPtr<Model> model)
        : SceneEntity(&node, SceneRef {}, int32_t(EntityKind::Model), 0), m_model(std::move(model))
    {
        node.owner = this;
    }
    void SubmitForRender(RenderSubmission& submission) override
    {
        seenFlags.push_back(submission.flags);
        if (submission.target != nullptr)
            submission.target->DrawModel(*m_model);
    }

    std::vector<uint32_t> seenFlags;

private:
    SharedPtr<Model> m_model;
};

class PointFrameLight final : public PointLightShadowCaster {
public:
    [[nodiscard]] Vector3f Position() const override { return {0.0f, 0.0f, 0.0f}; }
    [[nodiscard]] float Radius() const override { return kPointFrameRange; }
};

class PointLightShadowFrameGlTest : public test::RendererGlFixture {
protected:
    void SetUp() override
    {
        RendererGlFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(renderer->Start(""));
        renderer->CreatePasses();
        ASSERT_TRUE(renderer->CreateSharedGeometry());
        ShaderEffectRegistry& effects = renderer->Effects();
        // The face pass's light block is fed by its effect object, which only feeds draws while
        // the effect is on in the registry; the views switch it in their own sets for the faces.
        for (size_t id : {kEffectViewTransforms, kEffectVertexColour, kEffectSunlightDirectLighting,
                          kEffectPointLightShadowsPass})
            effects.Enable(int32_t(id));
        // The first point-light level: 256- and 128-texel faces in an atlas of 1024.
        ASSERT_TRUE(renderer->ApplyPointLightShadowLevel(0));
        ASSERT_NE(renderer->PointLightAtlas(), nullptr);
        PointLightShadows::RequestReset();

        target = renderer->AcquireRenderTarget("PointLightShadowFrameView", GL_TEXTURE_2D, kPointFrameSize,
                                               kPointFrameSize, TextureFormatId::kRgba8, TextureFormatId::kDepth24);
        ASSERT_TRUE(target);
        box = TwoToneBox(kPointFrameBoxCentre);
        ASSERT_TRUE(box);
        root = AllocateSceneNode();
        node = AllocateSceneNode();
        root->AddChild(*node);
        node->SetLocalBounds(WorldBox());
        entity = std::make_unique<PointFrameModelEntity>(*node, box);
        host = std::make_unique<RendererSceneViewHost>(*renderer);
        state = std::make_unique<SceneRenderState>(renderer.get());
    }

    void TearDown() override
    {
        if (light && light->allocation)
            light->allocation->Release();
        light.reset();
        state.reset();
        host.reset();
        entity.reset();
        if (node != nullptr)
            SceneNode::Release(node);
        if (root != nullptr)
            SceneNode::Release(root);
        box = SharedPtr<Model>();
        target = RenderTargetPtr();
        RendererGlFixture::TearDown();
    }

    // The two-tone box's file as the builder wrote it, decoded and finalised, placed at `centre`.
    static SharedPtr<Model> TwoToneBox(const std::array<float, 3>& centre)
    {
        std::ifstream file(std::string(KILN_SERVED_SUBMISSION) + "/models/files/two-tone.bin", std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_FALSE(bytes.empty());
        if (bytes.empty())
            return {};
        SharedPtr<Model> model = MakeHeapShared<Model>();
        PacketBuffer data = PacketBuffer::View(bytes.data(), bytes.size());
        EXPECT_EQ(model->Decode(data), ModelDecodeStatus::Decoded);
        for (MeshPartRef& mesh : model->meshParts)
            mesh->ApplyFaceColours(std::map<int32_t, const MaterialRecord*> {});
        model->SetPartsRenderFlag(0);
        model->ComputeBounds();
        model->QuantisePartPositions();
        EXPECT_TRUE(model->Finalise());
        float* m = model->drawParams.modelMatrix;
        std::fill(m, m + 16, 0.0f);
        m[0] = m[5] = m[10] = m[15] = 1.0f;
        m[12] = centre[0];
        m[13] = centre[1];
        m[14] = centre[2];
        model->UpdateAnimationFrame(1, 0);
        return model;
    }

    static BoundingBox WorldBox()
    {
        BoundingBox bounds;
        bounds.min = {kPointFrameBoxCentre[0] - kPointFrameBoxHalf, kPointFrameBoxCentre[1] - kPointFrameBoxHalf,
                      kPointFrameBoxCentre[2] - kPointFrameBoxHalf};
        bounds.max = {kPointFrameBoxCentre[0] + kPointFrameBoxHalf, kPointFrameBoxCentre[1] + kPointFrameBoxHalf,
                      kPointFrameBoxCentre[2] + kPointFrameBoxHalf};
        return bounds;
    }

    // A camera 1500 units behind the light along -z looking down +z: the light and its whole
    // range lie in the view.
    static CameraMatrices Camera()
    {
        Matrix44 view;
        Matrix44::LookAt(view, Vector3f {0.0f, 0.0f, -1500.0f}, Vector3f {0.0f, 0.0f, 0.0f}, Vector3f {0.0f, 1.0f, 0.0f},
                         1.0f);
        Matrix44 projection;
        std::fill(std::begin(projection.m), std::end(projection.m), 0.0f);
        const float n = 10.0f;
        const float f = 20000.0f;
        projection.m[0] = 1.0f;
        projection.m[5] = 1.0f;
        projection.m[10] = (f + n) / (f - n);
        projection.m[11] = 1.0f;
        projection.m[14] = -2.0f * f * n / (f - n);
        CameraMatrices camera;
        CameraMatrices::Set(camera, view, projection);
        camera.eye = {0.0f, 0.0f, -1500.0f, 1.0f};
        return camera;
    }

    // One scene view with the point-light shadow effect switched on by the view itself and the
    // light chosen for it.
    void Frame(bool pointLightShadows = true)
    {
        ShaderEffectSet effects = renderer->Effects().ViewEffects();
        effects.Clear(kEffectPointLightShadowsPass);
        if (pointLightShadows)
            effects.Set(kEffectPointLightShadows);
        state->pointLightShadowList.clear();
        state->pointLightShadowList.push_back({light, 1});
        SceneViewInput input;
        input.context = state.get();
        input.target = target;
        input.sceneRoot = root;
        input.frameStamp = ++frameStamp;
        input.effects = &effects;
        input.camera = Camera();
        input.viewport = {0, 0, kPointFrameSize, kPointFrameSize, 0.0f, 1.0f};
        input.flags =
            SceneViewInput::kWaitForPrograms | SceneViewInput::kNoQueryOcclusion | SceneViewInput::kNoHighlight;
        state->submitSettings.services = RendererKeyServices(*renderer);
        SceneView::Render(*host, input);
        lastEffects = effects;
    }

    // The atlas's depths (rows bottom-up).
    std::vector<float> AtlasDepths()
    {
        GpuTexture* depth = renderer->PointLightAtlas()->Target()->GetDepthTexture();
        const uint32_t side = depth->Desc().width;
        std::vector<float> depths(size_t(side) * side, -1.0f);
        glGetTextureImage(depth->Name(), 0, GL_DEPTH_COMPONENT, GL_FLOAT, GLsizei(depths.size() * sizeof(float)),
                          depths.data());
        return depths;
    }

    // The smallest and largest depth of one face's square.
    std::array<float, 2> FaceRange(const std::vector<float>& depths, uint32_t face)
    {
        const PointLightShadowAtlas& atlas = *renderer->PointLightAtlas();
        const uint32_t side = uint32_t(atlas.Grid()->TextureSize());
        const ViewportRect r = PointLightShadows::FaceRectangles(*light->allocation, light->allocation->currentLevel,
                                                                 atlas.Grid()->Descriptor().cellSize)[face];
        std::array<float, 2> range {2.0f, -1.0f};
        for (int32_t y = r.y; y < r.y + r.height; ++y) {
            for (int32_t x = r.x; x < r.x + r.width; ++x) {
                const float d = depths[size_t(y) * side + size_t(x)];
                range[0] = std::min(range[0], d);
                range[1] = std::max(range[1], d);
            }
        }
        return range;
    }

    RenderTargetPtr target;
    SharedPtr<Model> box;
    SceneNode* root = nullptr;
    SceneNode* node = nullptr;
    std::unique_ptr<PointFrameModelEntity> entity;
    std::shared_ptr<PointFrameLight> light = std::make_shared<PointFrameLight>();
    std::unique_ptr<RendererSceneViewHost> host;
    std::unique_ptr<SceneRenderState> state;
    ShaderEffectSet lastEffects;
    int32_t frameStamp = 0;
};

// The scene view runs the point-light views of its chosen light: the light gets an atlas
// allocation, its faces are walked and drawn by the real face passes into the renderer's atlas
// with the face-pass programs, and the one face looking at the box holds its distances: the
// squared distance over the squared range, nearest where the box's near side faces the light.
// The other faces see nothing and keep the far depth; the box was collected as a shadow caster.
TEST_F(PointLightShadowFrameGlTest, TheFaceLookingAtTheBoxHoldsItsDistancesAndTheOthersStayFar)
{
    Frame();
    ASSERT_NE(light->allocation, nullptr) << "the light got no room in the atlas";
    EXPECT_FALSE(lastEffects.Has(kEffectPointLightShadowsPass)) << "the face-pass switch stays on after the views";
    EXPECT_NE(std::find(entity->seenFlags.begin(), entity->seenFlags.end(), RenderSubmission::kFlagShadow),
              entity->seenFlags.end())
        << "no face view collected the box as a shadow view";
    const std::vector<float> depths = AtlasDepths();
    for (uint32_t face = 0; face < 6; ++face) {
        const std::array<float, 2> range = FaceRange(depths, face);
        SCOPED_TRACE("face " + std::to_string(face));
        if (face == kPointFrameFacingFace) {
            // The box's near side is 236 units out: 236² / 1000².
            const float nearest = (kPointFrameBoxCentre[0] - kPointFrameBoxHalf) / kPointFrameRange;
            EXPECT_NEAR(range[0], nearest * nearest, 0.005f);
            EXPECT_EQ(range[1], 1.0f) << "the square around the box should keep the far depth";
        } else {
            EXPECT_EQ(range[0], 1.0f);
            EXPECT_EQ(range[1], 1.0f);
        }
    }
}

} // namespace
} // namespace hvn

#endif
