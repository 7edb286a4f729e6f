// The sun's shadow in a whole scene view on llvmpipe: the renderer with its sun-shadow effect
// configured (so its own atlas exists), the scene view over the renderer's host, and a scene of
// two of the test world's models, a flat slab of ground and a box hanging above it. The frame
// runs everything a world frame runs for the sun: the cascade set-up, the atlas clear, the
// cascade walks and draws of the box into the atlas, the block uploads and the main view whose
// ground program looks the shadow up. The ground pixels the box darkens must be exactly those
// whose ray towards the sun meets the box, as an independent ray-box test here works out; the
// rest of the ground stays lit.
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
#include "renderer/sceneview/RendererWaterHost.h"
#include "renderer/sceneview/RenderView.h"
#include "renderer/sceneview/SceneRenderState.h"
#include "renderer/sceneview/SceneView.h"
#include "renderer/shadows/ShadowCascadePass.h"
#include "renderer/shadows/ShadowMapAtlas.h"
#include "renderer/water/WaterViews.h"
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

constexpr int32_t kSunFrameSize = 128;
// The two-tone box of the test world (tools/world/models.py): half size 64, opaque, its +y side
// in a saturated red.
constexpr float kSunFrameBoxHalf = 64.0f;
// The ground: the box flattened to 2048 x 12.8 x 2048 with its top face at height 0.
constexpr float kSunFrameGroundScale = 16.0f;
constexpr float kSunFrameGroundThin = 0.1f;
// The caster: the box itself, centred 300 above the ground.
constexpr std::array<float, 3> kSunFrameCasterCentre {0.0f, 300.0f, 0.0f};
// Where the camera looks straight down from, over the shadow, and the x and y scale of its
// projection.
struct SunFrameViewpoint {
    std::array<float, 3> eye;
    float zoom;
};
// 1000 above the ground, 250 units of ground either side of the view's centre: the first cascade.
constexpr SunFrameViewpoint kSunFrameNear {{-120.0f, 1000.0f, -80.0f}, 4.0f};
constexpr float kSunFrameNearPlane = 10.0f;
constexpr float kSunFrameFar = 20000.0f;

using SunFrameVec = std::array<float, 3>;

SunFrameVec SunFrameNormalised(SunFrameVec v)
{
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / length, v[1] / length, v[2] / length};
}

// Towards the sun: low enough that the shadow falls beside the box's foot.
const SunFrameVec kSunFrameToSun = SunFrameNormalised({0.5f, 1.0f, 0.35f});

// Whether the ray from `origin` along `direction` meets the caster box (slab test), at t > 0.
bool SunFrameRayHitsCaster(const SunFrameVec& origin, const SunFrameVec& direction)
{
    float nearT = 0.0f;
    float farT = 1e9f;
    for (size_t axis = 0; axis < 3; ++axis) {
        const float lo = kSunFrameCasterCentre[axis] - kSunFrameBoxHalf;
        const float hi = kSunFrameCasterCentre[axis] + kSunFrameBoxHalf;
        const float d = direction[axis];
        if (std::fabs(d) < 1e-9f) {
            if (origin[axis] < lo || origin[axis] > hi)
                return false;
            continue;
        }
        float t0 = (lo - origin[axis]) / d;
        float t1 = (hi - origin[axis]) / d;
        if (t0 > t1)
            std::swap(t0, t1);
        nearT = std::max(nearT, t0);
        farT = std::min(farT, t1);
    }
    return nearT <= farT;
}

// The camera: view x = world x, view y = world z, view depth = eye height - world y.
CameraMatrices SunFrameCamera(const SunFrameViewpoint& at)
{
    Matrix44 view;
    std::fill(std::begin(view.m), std::end(view.m), 0.0f);
    view.m[0] = 1.0f;
    view.m[9] = 1.0f;
    view.m[6] = -1.0f;
    view.m[12] = -at.eye[0];
    view.m[13] = -at.eye[2];
    view.m[14] = at.eye[1];
    view.m[15] = 1.0f;
    Matrix44 projection;
    std::fill(std::begin(projection.m), std::end(projection.m), 0.0f);
    const float n = kSunFrameNearPlane;
    const float f = kSunFrameFar;
    projection.m[0] = at.zoom;
    projection.m[5] = at.zoom;
    projection.m[10] = (f + n) / (f - n);
    projection.m[11] = 1.0f;
    projection.m[14] = -2.0f * f * n / (f - n);
    CameraMatrices camera;
    CameraMatrices::Set(camera, view, projection);
    return camera;
}

// The ground point a pixel centre shows (x, 0, z): pixel (px, py) of the bottom-up read-back.
SunFrameVec SunFrameGroundPoint(const SunFrameViewpoint& at, int32_t px, int32_t py)
{
    const float ndcX = (float(px) + 0.5f) / float(kSunFrameSize) * 2.0f - 1.0f;
    const float ndcY = (float(py) + 0.5f) / float(kSunFrameSize) * 2.0f - 1.0f;
    const float depth = at.eye[1];
    return {at.eye[0] + ndcX * depth / at.zoom, 0.0f, at.eye[2] + ndcY * depth / at.zoom};
}

// Draws one model from the entity's node in every view that collects it, unless it is kept out
// of shadow views as a character that casts no shadow is; writes down the flag words it was
// handed.
class SunFrameModelEntity final : public SceneEntity {
public:
    SunFrameModelEntity(SceneNode& node, SharedPtr<Model> model)
        : SceneEntity(&node, SceneRef {}, int32_t(EntityKind::Model), 0), m_model(std::move(model))
    {
        node.owner = this;
    }
    void SubmitForRender(RenderSubmission& submission) override
    {
        seenFlags.push_back(submission.flags);
        if ((submission.flags & RenderSubmission::kFlagShadow) != 0 && !castsShadows)
            return;
        if (submission.target != nullptr)
            submission.target->DrawModel(*m_model);
    }

    bool castsShadows = true;
    std::vector<uint32_t> seenFlags;

private:
    SharedPtr<Model> m_model;
};

class SunShadowFrameGlTest : public test::RendererGlFixture {
protected:
    void SetUp() override
    {
        RendererGlFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(renderer->Start(""));
        renderer->CreatePasses();
        // The model formats the parts' programs are built with.
        ASSERT_TRUE(renderer->CreateSharedGeometry());
        ShaderEffectRegistry& effects = renderer->Effects();
        for (size_t id : {kEffectViewTransforms, kEffectVertexColour, kEffectSunlightDirectLighting,
                          kEffectSunlightShadows, kEffectShadowsQualityLow})
            effects.Enable(int32_t(id));
        // The lowest shadow quality: two cascades, 1024-texel tiles.
        ASSERT_TRUE(effects.Reconfigure(int32_t(kEffectSunlightShadows), 0));
        ASSERT_NE(renderer->ShadowAtlas(), nullptr);
        ASSERT_NE(renderer->ShadowAtlasTexture(), nullptr);
        // A white sun and no ambient light: a shadowed pixel is black, a lit one its Lambert term.
        SunlightState sun;
        sun.SetDefaults();
        const SunFrameVec down {-kSunFrameToSun[0], -kSunFrameToSun[1], -kSunFrameToSun[2]};
        sun.sunDirection = Vec3Ramp {0, down, 0, down};
        sun.sunColour = Vec3Ramp {0, {1.0f, 1.0f, 1.0f}, 0, {1.0f, 1.0f, 1.0f}};
        sun.ambientColour = Vec3Ramp {0, {0.0f, 0.0f, 0.0f}, 0, {0.0f, 0.0f, 0.0f}};
        effects.EffectAs<SunlightEffect>(kEffectSunlightDirectLighting).SetState(sun);

        target = renderer->AcquireRenderTarget("SunShadowFrameView", GL_TEXTURE_2D, kSunFrameSize, kSunFrameSize,
                                               TextureFormatId::kRgba8, TextureFormatId::kDepth24);
        ASSERT_TRUE(target);
        ground = TwoToneBox({0.0f, -kSunFrameBoxHalf * kSunFrameGroundThin, 0.0f},
                            {kSunFrameGroundScale, kSunFrameGroundThin, kSunFrameGroundScale});
        caster = TwoToneBox(kSunFrameCasterCentre, {1.0f, 1.0f, 1.0f});
        ASSERT_TRUE(ground && caster);
        // The ground's part receives the sun's shadow (its material's shadow bit).
        for (MeshPartRef& groundMesh : ground->meshParts)
            groundMesh->renderData.flags |= RenderDataFlag::kMaterialSource;

        root = AllocateSceneNode();
        for (const SharedPtr<Model>& model : {ground, caster}) {
            SceneNode* node = AllocateSceneNode();
            root->AddChild(*node);
            node->SetLocalBounds(WorldBox(*model));
            nodes.push_back(node);
            entities.push_back(std::make_unique<SunFrameModelEntity>(*node, model));
        }
        host = std::make_unique<RendererSceneViewHost>(*renderer);
        state = std::make_unique<SceneRenderState>(renderer.get());
    }

    void TearDown() override
    {
        state.reset();
        host.reset();
        entities.clear();
        for (SceneNode* node : nodes)
            SceneNode::Release(node);
        if (root != nullptr)
            SceneNode::Release(root);
        ground = SharedPtr<Model>();
        caster = SharedPtr<Model>();
        target = RenderTargetPtr();
        RendererGlFixture::TearDown();
    }

    // The two-tone box's file as the builder wrote it, decoded and finalised, scaled about its
    // centre and placed at `centre`.
    static SharedPtr<Model> TwoToneBox(const SunFrameVec& centre, const SunFrameVec& scale)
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
        m[0] = scale[0];
        m[5] = scale[1];
        m[10] = scale[2];
        m[12] = centre[0];
        m[13] = centre[1];
        m[14] = centre[2];
        m[15] = 1.0f;
        model->UpdateAnimationFrame(1, 0);
        return model;
    }

    // The model's box in the world, where its node stands.
    static BoundingBox WorldBox(const Model& model)
    {
        const float* m = model.drawParams.modelMatrix;
        BoundingBox box;
        for (size_t axis = 0; axis < 3; ++axis) {
            const float half = kSunFrameBoxHalf * m[axis * 5];
            (&box.min.x)[axis] = m[12 + axis] - half;
            (&box.max.x)[axis] = m[12 + axis] + half;
        }
        return box;
    }

    // The high shadow quality: four cascades, the atlas made again for it; null when it is not.
    ShadowMapAtlas* UseHighQuality()
    {
        ShaderEffectRegistry& effects = renderer->Effects();
        effects.Disable(int32_t(kEffectShadowsQualityLow));
        effects.Enable(int32_t(kEffectShadowsQualityHigh));
        return effects.Reconfigure(int32_t(kEffectSunlightShadows), 2) ? renderer->ShadowAtlas() : nullptr;
    }

    // One world frame of the scene view; the target read back (RGBA, rows bottom-up).
    std::vector<uint8_t> Frame(const SunFrameViewpoint& at = kSunFrameNear)
    {
        ShaderEffectSet effects = renderer->Effects().ViewEffects();
        SceneViewInput input;
        input.context = state.get();
        input.target = target;
        input.sceneRoot = root;
        input.frameStamp = ++frameStamp;
        input.effects = &effects;
        input.camera = SunFrameCamera(at);
        input.viewport = {0, 0, kSunFrameSize, kSunFrameSize, 0.0f, 1.0f};
        input.flags =
            SceneViewInput::kWaitForPrograms | SceneViewInput::kNoQueryOcclusion | SceneViewInput::kNoHighlight;
        state->submitSettings.services = RendererKeyServices(*renderer);
        SceneView::Render(*host, input);
        lastEffects = effects;


        std::vector<uint8_t> pixels(size_t(kSunFrameSize) * kSunFrameSize * 4);
        glBindFramebuffer(GL_FRAMEBUFFER, target->Name());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kSunFrameSize, kSunFrameSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return pixels;
    }

    RenderTargetPtr target;
    SharedPtr<Model> ground;
    SharedPtr<Model> caster;
    SceneNode* root = nullptr;
    std::vector<SceneNode*> nodes;
    std::vector<std::unique_ptr<SunFrameModelEntity>> entities;
    std::unique_ptr<RendererSceneViewHost> host;
    std::unique_ptr<SceneRenderState> state;
    ShaderEffectSet lastEffects;
    int32_t frameStamp = 0;
};

// Pixels whose every neighbour within the margin agrees with the ray test are in full shadow
// (black: no ambient light) or lit (the Lambert term of about 0.85 with its highlight, so well
// above a quarter of full red); the border between them, and the pixels where the box itself
// stands in the way of the camera, are not judged.
void SunFrameExpectShadowWhereTheRaysMeetTheBox(const std::vector<uint8_t>& pixels, int minimumShadowed,
                                                 const SunFrameViewpoint& at = kSunFrameNear)
{
    // Two ground pixels apart, wider than the filter's reach (a texel is about 3 units in the
    // first cascade's view).
    const float margin = 2.0f * 2.0f * at.eye[1] / at.zoom / float(kSunFrameSize);
    const SunFrameVec eye = at.eye;
    int lit = 0;
    int shadowed = 0;
    int darkWhereLit = 0;
    int litWhereShadowed = 0;
    for (int32_t y = 0; y < kSunFrameSize; ++y) {
        for (int32_t x = 0; x < kSunFrameSize; ++x) {
            const SunFrameVec point = SunFrameGroundPoint(at, x, y);
            const SunFrameVec toEye = SunFrameNormalised({eye[0] - point[0], eye[1], eye[2] - point[2]});
            int hits = 0;
            bool hidden = false;
            for (float dx : {-margin, 0.0f, margin}) {
                for (float dz : {-margin, 0.0f, margin}) {
                    const SunFrameVec p {point[0] + dx, 0.0f, point[2] + dz};
                    hits += SunFrameRayHitsCaster(p, kSunFrameToSun) ? 1 : 0;
                    hidden = hidden || SunFrameRayHitsCaster(p, toEye);
                }
            }
            if (hidden || (hits != 0 && hits != 9))
                continue;
            const int red = pixels[size_t(y * kSunFrameSize + x) * 4];
            if (hits == 9) {
                ++shadowed;
                litWhereShadowed += red > 2 ? 1 : 0;
            } else {
                ++lit;
                darkWhereLit += red < 60 ? 1 : 0;
            }
        }
    }
    ASSERT_GT(shadowed, minimumShadowed) << "the shadow should cover a good patch of the view";
    ASSERT_GT(lit, 5000);
    EXPECT_EQ(litWhereShadowed, 0) << "of " << shadowed << " pixels behind the box";
    EXPECT_EQ(darkWhereLit, 0) << "of " << lit << " pixels the sun reaches";
}

// A lookup that reads the atlas's depth in another range than the casters wrote it (the whole
// ground goes dark), cascades walked but never drawn, or shadow blocks never uploaded each fail
// this.
TEST_F(SunShadowFrameGlTest, TheGroundIsDarkExactlyWhereTheBoxBlocksTheSun)
{
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame + 1));
        const std::vector<uint8_t> pixels = Frame();
        ASSERT_TRUE(lastEffects.Has(kEffectSunlightShadows)) << "the view dropped the sun's shadow";
        SunFrameExpectShadowWhereTheRaysMeetTheBox(pixels, 300);
    }
}

// The cascades tell the entities they collect that they are shadow views, the main view does
// not: a caster kept out of shadow views is still seen from the camera but darkens no ground.
// Without the shadow bit on the cascades' collections the box is drawn into the atlas and the
// ground behind it goes dark.
TEST_F(SunShadowFrameGlTest, ACasterKeptOutOfShadowViewsIsSeenButCastsNoShadow)
{
    SunFrameModelEntity& box = *entities[1];
    box.castsShadows = false;
    const std::vector<uint8_t> pixels = Frame();
    ASSERT_TRUE(lastEffects.Has(kEffectSunlightShadows));
    const size_t shadowViews = size_t(std::count(box.seenFlags.begin(), box.seenFlags.end(),
                                                 RenderSubmission::kFlagShadow));
    const size_t plainViews = size_t(std::count(box.seenFlags.begin(), box.seenFlags.end(), 0u));
    EXPECT_GE(shadowViews, 1u) << "no cascade collected the box as a shadow view";
    EXPECT_GE(plainViews, 1u) << "the main view did not collect the box";
    EXPECT_EQ(shadowViews + plainViews, box.seenFlags.size());
    // The ground collected by the same cascades carries the bit too.
    EXPECT_GE(size_t(std::count(entities[0]->seenFlags.begin(), entities[0]->seenFlags.end(),
                                RenderSubmission::kFlagShadow)),
              shadowViews);

    const SunFrameViewpoint at = kSunFrameNear;
    int judged = 0;
    int dark = 0;
    int boxPixels = 0;
    for (int32_t y = 0; y < kSunFrameSize; ++y) {
        for (int32_t x = 0; x < kSunFrameSize; ++x) {
            const SunFrameVec point = SunFrameGroundPoint(at, x, y);
            const SunFrameVec toEye =
                SunFrameNormalised({at.eye[0] - point[0], at.eye[1], at.eye[2] - point[2]});
            const size_t i = size_t(y * kSunFrameSize + x) * 4;
            if (SunFrameRayHitsCaster(point, toEye)) {
                // The box's top, seen from above: its red side, lit.
                boxPixels += pixels[i] > 60 ? 1 : 0;
                continue;
            }
            ++judged;
            dark += pixels[i] < 60 ? 1 : 0;
        }
    }
    EXPECT_GT(boxPixels, 100) << "the box should still show in the main view";
    ASSERT_GT(judged, 10000);
    EXPECT_EQ(dark, 0) << "of " << judged << " ground pixels";
}

// The water's side views (reflection, caustics) walk and collect the scene through the same
// secondary renderer as the cascades, but tell their entities they are secondary views, not
// shadow views: what is kept to the main view stays out of the reflection.
TEST_F(SunShadowFrameGlTest, TheWaterViewsTellTheirEntitiesTheyAreSecondaryViews)
{
    ShaderEffectSet effects = renderer->Effects().ViewEffects();
    RendererWaterHost water(*renderer);
    water.Bind(*state, root, effects, ++frameStamp, {0.0f, 0.0f, 0.0f, 1.0f});
    hvn::RenderView view;
    view.camera = SunFrameCamera(kSunFrameNear);
    Frustum::FromMatrices(view.frustum, view.camera.view, view.camera.projection);
    view.AddViewport({0, 0, kSunFrameSize, kSunFrameSize, 0.0f, 1.0f});
    water.RenderView(view, effects, WaterViews::kReflectionViewIndex, true);
    for (const std::unique_ptr<SunFrameModelEntity>& entity : entities)
        EXPECT_EQ(entity->seenFlags, (std::vector<uint32_t> {RenderSubmission::kFlagSecondary}));
}

// The atlas's depths as the view left them.
std::vector<float> SunFrameAtlasDepths(GpuTexture& atlas)
{
    const uint32_t side = atlas.Desc().width;
    std::vector<float> depths(size_t(side) * side);
    glGetTextureImage(atlas.Name(), 0, GL_DEPTH_COMPONENT, GL_FLOAT, GLsizei(depths.size() * sizeof(float)),
                      depths.data());
    return depths;
}

// The depths of one cascade's quarter of the atlas.
std::vector<float> SunFrameTile(const std::vector<float>& depths, uint32_t side, int32_t cascade)
{
    const uint32_t half = side / 2;
    const uint32_t x0 = uint32_t(cascade % 2) * half;
    const uint32_t y0 = uint32_t(cascade / 2) * half;
    std::vector<float> tile;
    tile.reserve(size_t(half) * half);
    for (uint32_t y = y0; y < y0 + half; ++y)
        tile.insert(tile.end(), depths.begin() + std::ptrdiff_t(size_t(y) * side + x0),
                    depths.begin() + std::ptrdiff_t(size_t(y) * side + x0 + half));
    return tile;
}

// At the high quality the four cascades redraw every 1, 1, 2 and 3 frames while the camera stays:
// frame by frame only the due ones are drawn, the others keep the depths of their last drawing
// (the atlas is not cleared under a valid cache), and the ground's shadow holds in every frame.
TEST_F(SunShadowFrameGlTest, AStillCameraRedrawsOnlyTheDueCascadesAndKeepsTheOthersTiles)
{
    ShadowMapAtlas* atlas = UseHighQuality();
    ASSERT_NE(atlas, nullptr);
    ASSERT_EQ(atlas->Settings().cascadeCount, 4);
    ASSERT_EQ(atlas->Settings().cascadeUpdateIntervals, (std::array<int32_t, 4> {1, 1, 2, 3}));
    GpuTexture* texture = renderer->ShadowAtlasTexture();
    ASSERT_NE(texture, nullptr);
    const uint32_t side = texture->Desc().width;

    const std::array<uint32_t, 5> expectedDrawn {0xF, 0x3, 0x7, 0xB, 0x7};
    std::array<std::vector<float>, 4> lastDrawn;
    for (size_t frame = 0; frame < expectedDrawn.size(); ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame + 1));
        const std::vector<uint8_t> pixels = Frame();
        ASSERT_TRUE(lastEffects.Has(kEffectSunlightShadows));
        uint32_t drawn = 0;
        for (int32_t cascade = 0; cascade < 4; ++cascade)
            drawn |= atlas->CascadePass(cascade).needsRender ? 1u << cascade : 0u;
        EXPECT_EQ(drawn, expectedDrawn[frame]);
        const std::vector<float> depths = SunFrameAtlasDepths(*texture);
        for (int32_t cascade = 0; cascade < 4; ++cascade) {
            std::vector<float> tile = SunFrameTile(depths, side, cascade);
            if ((drawn & (1u << cascade)) == 0) {
                // Not drawn this frame: the tile is exactly what its last drawing left.
                EXPECT_TRUE(tile == lastDrawn[size_t(cascade)]) << "cascade " << cascade;
            } else {
                // Something was cast into it (the ground reaches every cascade).
                EXPECT_LT(*std::min_element(tile.begin(), tile.end()), 1.0f) << "cascade " << cascade;
                lastDrawn[size_t(cascade)] = std::move(tile);
            }
        }
        SunFrameExpectShadowWhereTheRaysMeetTheBox(pixels, 300);
    }
}

// High above the ground at the high quality the ground lies in the last cascade, fitted to its
// slice's light box rather than a sphere (and narrowed to the filed items when they carry their
// caster and receiver bits): the shadow lands where the rays say there too.
TEST_F(SunShadowFrameGlTest, TheLastCascadeShadowsTheGroundWhereTheBoxBlocksTheSun)
{
    ShadowMapAtlas* atlas = UseHighQuality();
    ASSERT_NE(atlas, nullptr);
    ASSERT_EQ(atlas->Settings().cascadeSettings[3], 1);
    // 8000 above the ground, 800 units either side: beyond the third split (about 7150).
    const SunFrameViewpoint high {{-120.0f, 8000.0f, -80.0f}, 10.0f};
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame + 1));
        const std::vector<uint8_t> pixels = Frame(high);
        ASSERT_TRUE(lastEffects.Has(kEffectSunlightShadows));
        SunFrameExpectShadowWhereTheRaysMeetTheBox(pixels, 30, high);
    }
}

} // namespace
} // namespace hvn

#endif
