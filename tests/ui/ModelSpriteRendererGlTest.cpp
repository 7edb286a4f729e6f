// A model component's picture on llvmpipe: the test world's two-tone box file, built the way the
// client builds a component's model file, drawn by a 64 x 64 component at a fixed pose into the
// interface canvas, must show its two face colours where tools/model_sprite_reference.py's
// rasterisation of the builder's own faces puts them. Two components of one size share the pooled
// targets, a device without the render passes draws nothing, and the world's light and shader
// switches are as they were after each picture.

#include "renderer/passes/RendererGlFixture.h"

#include "core/HslToRgbTable.h"
#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/RenderContext.h"
#include "gl/RenderTargetSet.h"
#include "gl/TextureFormat.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "renderer/canvas/Canvas2D.h"
#include "renderer/canvas/ClipRect.h"
#include "renderer/postprocess/PostProcessChain.h"
#include "renderer/postprocess/PostProcessSetUp.h"
#include "renderer/postprocess/PostProcessSettingsStack.h"
#include "renderer/sceneview/RenderView.h"
#include "renderer/shadows/ShadowMapAtlas.h"
#include "shaders/ShadowEffects.h"
#include "shaders/TextureEffects.h"
#include "gl/DeviceCapabilities.h"
#include "gl/RenderDevice.h"
#include "renderer/passes/PassSet.h"
#include "renderer/passes/RendererPasses.h"
#include "shaders/BlockEffects.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "ui/BasicComponents.h"
#include "ui/ComponentDraw.h"
#include "ui/DrawServices.h"
#include "ui/InterfaceStore.h"
#include "ui/ModelSourceHost.h"
#include "ui/ModelSpriteRenderer.h"
#include "support/TreePaths.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

constexpr int32_t kModelPictureSize = 64;
// The two-tone box of the test world (tools/world/models.py).
constexpr int32_t kModelPictureBox = 16;

// The reference's pose and picture.
struct ModelPictureReference {
    bool fine = false;
    bool ortho = false;
    std::array<int32_t, 3> angles {};
    std::array<int32_t, 3> offsets {};
    std::array<int32_t, 2> view {};
    int32_t zoom = 0;
    std::array<uint32_t, 2> colours {};
    std::vector<std::string> rows;

    [[nodiscard]] char At(int32_t x, int32_t y) const { return rows[size_t(y)][size_t(x)]; }
    // A pixel whose eight neighbours all show what it shows: an edge's pixel may go either way.
    [[nodiscard]] bool Interior(int32_t x, int32_t y) const
    {
        if (x <= 0 || y <= 0 || x + 1 >= kModelPictureSize || y + 1 >= kModelPictureSize)
            return false;
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx)
                if (At(x + dx, y + dy) != At(x, y))
                    return false;
        return true;
    }
};

bool ReadModelPictureReference(ModelPictureReference& out)
{
    std::ifstream in(std::string(KILN_MODEL_PICTURE) + "/picture.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "fine")
            words >> out.fine;
        else if (key == "ortho")
            words >> out.ortho;
        else if (key == "angles")
            words >> out.angles[0] >> out.angles[1] >> out.angles[2];
        else if (key == "offsets")
            words >> out.offsets[0] >> out.offsets[1] >> out.offsets[2];
        else if (key == "view")
            words >> out.view[0] >> out.view[1];
        else if (key == "zoom")
            words >> out.zoom;
        else if (key == "colours")
            words >> out.colours[0] >> out.colours[1];
        else if (key == "picture") {
            for (int32_t y = 0; y < kModelPictureSize && std::getline(in, line); ++y)
                out.rows.push_back(line);
        }
    }
    return out.rows.size() == size_t(kModelPictureSize)
           && std::all_of(out.rows.begin(), out.rows.end(),
                          [](const std::string& row) { return row.size() == size_t(kModelPictureSize); });
}

// A source that answers the component's model file from the builder's file on disk, built by
// the client's own component path.
class ModelPictureSource final : public ModelSourceHost {
public:
    explicit ModelPictureSource(Renderer& renderer) : m_renderer(renderer)
    {
        std::ifstream in(std::string(KILN_MODEL_PICTURE) + "/models/files/two-tone.bin", std::ios::binary);
        m_file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool IsModelRenderingEnabled() override { return true; }
    ArchiveStatus RequestItemModel(int32_t, int32_t, bool, AssetHandle&, int32_t&) override
    {
        return ArchiveStatus::NotFound;
    }
    ArchiveStatus BuildModelFile(const ModelComponent& component, SharedPtr<Model>& out) override
    {
        if (component.modelId != kModelPictureBox || m_file.empty())
            return ArchiveStatus::NotFound;
        return ModelSource::BuildComponentModel(component, m_file.data(), m_file.size(), m_renderer.Materials(),
                                                nullptr, out);
    }
    ArchiveStatus RequestDefinitionModel(int32_t, bool, const ModelCustomisation*, AssetHandle&) override
    {
        return ArchiveStatus::NotFound;
    }
    bool HasKeyedRecord(int32_t) override { return false; }
    bool FindCharacter(int32_t, std::string&, bool&) override { return false; }
    ArchiveStatus RequestCharacterModel(int32_t, AssetHandle&) override { return ArchiveStatus::NotFound; }

private:
    Renderer& m_renderer;
    std::vector<uint8_t> m_file;
};

class ModelSpriteRendererGl : public test::RendererGlFixture {
protected:
    void SetUp() override
    {
        RendererGlFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(renderer->Start(""));
        renderer->CreatePasses();
        // The shared model formats the parts' programs are built for, as the client makes them.
        ASSERT_TRUE(renderer->CreateSharedGeometry());
        ASSERT_TRUE(renderer->CreatePostProcessing());
        // What the client's views run with: the view's matrices from its block, vertex colours.
        renderer->Effects().Enable(kEffectViewTransforms);
        renderer->Effects().Enable(kEffectVertexColour);
        renderer->Effects().Enable(kEffectVertexTransforms2d);
        // The picture's target stands for a window of its size.
        (void)renderer->GetDisplayScale().UpdateFactors(kModelPictureSize, kModelPictureSize);
        ASSERT_TRUE(ReadModelPictureReference(reference)) << "the reference picture did not read";
        canvasTarget = FrameBuffer::CreateShared();
        FrameBuffer::Options options;
        options.flags = FrameBuffer::kPersistent;
        ASSERT_TRUE(canvasTarget
                    && canvasTarget->Create2D(kModelPictureSize, kModelPictureSize, TextureFormatId::kRgba8, 0, 0,
                                              options));
        canvasState.MutableTargetState().SetFrameBuffer(*device->MainContext(), canvasTarget.Get());
    }
    void TearDown() override
    {
        canvasState.Release();
        canvasTarget = SharedPtr<FrameBuffer>();
        RendererGlFixture::TearDown();
    }

    ModelComponent& MakeBox()
    {
        made.push_back(MakeRecordComponent(nullptr, 6, 0));
        auto& c = *static_cast<ModelComponent*>(made.back().Get());
        c.computedWidth = kModelPictureSize;
        c.computedHeight = kModelPictureSize;
        c.SetModelKind(1);
        c.SetModelId(kModelPictureBox);
        c.finePose = reference.fine;
        c.orthographic = reference.ortho;
        c.angle1 = reference.angles[0];
        c.angle2 = reference.angles[1];
        c.angle3 = reference.angles[2];
        c.offsetX = reference.offsets[0];
        c.offsetY = reference.offsets[1];
        c.offsetZ = reference.offsets[2];
        c.offset2dX = reference.view[0];
        c.offset2dY = reference.view[1];
        c.zoom = reference.zoom;
        return c;
    }

    // Draws the components into the canvas's 64 x 64 target, cleared first, with the clip at the
    // whole target, and reads it back with rows top-down.
    std::vector<uint8_t> DrawPicture(ModelSpriteRenderer& sprites, const std::vector<ModelComponent*>& components,
                                     std::vector<bool>& drawn)
    {
        RenderContext& context = *device->MainContext();
        context.ClearColour(canvasTarget.Get(), 0.0f, 0.0f, 0.0f, 0.0f);
        Canvas2D& canvas = renderer->Canvas();
        canvas.SetTargetSize(kModelPictureSize, kModelPictureSize);
        canvas.SetClipRect(0, 0, kModelPictureSize, kModelPictureSize);
        drawn.clear();
        for (ModelComponent* component : components) {
            canvas.PushState(canvasState);
            drawn.push_back(sprites.Draw(*component, 0, 0));
            canvas.PopState();
        }
        std::vector<uint8_t> rows(size_t(kModelPictureSize) * kModelPictureSize * 4);
        context.BindFrameBuffer(canvasTarget.Get());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kModelPictureSize, kModelPictureSize, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
        std::vector<uint8_t> picture(rows.size());
        const size_t stride = size_t(kModelPictureSize) * 4;
        for (int32_t y = 0; y < kModelPictureSize; ++y)
            std::copy_n(&rows[size_t(kModelPictureSize - 1 - y) * stride], stride, &picture[size_t(y) * stride]);
        return picture;
    }

    // "." for an empty pixel, "0" or "1" for a pixel whose strongest channel is the strongest of
    // the first or the second face colour (clear of the other two), "?" for anything else. The
    // side away from the sun is dark: it has no environment light here.
    [[nodiscard]] char Classify(const uint8_t* p) const
    {
        if (p[3] == 0)
            return '.';
        const auto strongest = [](const uint8_t* c) { return size_t(std::max_element(c, c + 3) - c); };
        const size_t channel = strongest(p);
        for (size_t other = 0; other < 3; ++other)
            if (other != channel && int32_t(p[channel]) - int32_t(p[other]) < 2)
                return '?';
        for (size_t k = 0; k < 2; ++k) {
            const uint32_t rgb = HslToRgbTable()[reference.colours[k]];
            const uint8_t c[3] {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
            if (strongest(c) == channel)
                return char('0' + k);
        }
        return '?';
    }

    [[nodiscard]] int32_t CoveredPixels()
    {
        RenderContext& context = *device->MainContext();
        std::vector<uint8_t> rows(size_t(kModelPictureSize) * kModelPictureSize * 4);
        context.BindFrameBuffer(canvasTarget.Get());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kModelPictureSize, kModelPictureSize, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
        int32_t covered = 0;
        for (size_t i = 3; i < rows.size(); i += 4)
            covered += rows[i] != 0 ? 1 : 0;
        return covered;
    }

    ModelPictureReference reference;
    SharedPtr<FrameBuffer> canvasTarget;
    DrawState canvasState;
    std::vector<ComponentPtr> made;
};

TEST_F(ModelSpriteRendererGl, TheBoxShowsItsFaceColoursWhereTheReferenceRasterisesThem)
{
    ASSERT_NE(HslToRgbTable(), nullptr);
    ModelPictureSource source(*renderer);
    ModelComponent& box = MakeBox();
    ASSERT_TRUE(box.ResolveModel(source));
    ASSERT_TRUE(box.shownModel);
    SunlightEffect& sun = renderer->Effects().EffectAs<SunlightEffect>(kEffectSunlightDirectLighting);
    const SunlightState before = sun.State();
    const bool fogBefore = renderer->Effects().Requested().Has(kEffectFogDistance);

    ModelSpriteRenderer sprites(*renderer);
    std::vector<bool> drawn;
    const std::vector<uint8_t> picture = DrawPicture(sprites, {&box}, drawn);
    ASSERT_EQ(drawn, std::vector<bool>({true}));
    EXPECT_EQ(sprites.LastTargetSize().width, 512u) << "a 64 x 64 clip area takes the 512 targets";
    EXPECT_EQ(sprites.LastTargetSize().height, 512u);

    std::string got;
    std::array<int32_t, 2> matched {};
    int32_t wrong = 0;
    for (int32_t y = 0; y < kModelPictureSize; ++y) {
        std::string row;
        for (int32_t x = 0; x < kModelPictureSize; ++x) {
            const char c = Classify(&picture[(size_t(y) * kModelPictureSize + size_t(x)) * 4]);
            row += c;
            if (!reference.Interior(x, y))
                continue;
            if (c != reference.At(x, y))
                ++wrong;
            else if (c != '.')
                ++matched[size_t(c - '0')];
        }
        got += row + "\n";
    }
    // Away from the faces' edges (one pixel) every pixel is the reference's.
    EXPECT_EQ(wrong, 0) << "drawn:\n" << got;
    EXPECT_GT(matched[0], 600) << got;
    EXPECT_GT(matched[1], 300) << got;

    // The world's light and switches are its own again.
    EXPECT_EQ(sun.State().sunColour.to, before.sunColour.to);
    EXPECT_EQ(sun.State().ambientColour.to, before.ambientColour.to);
    EXPECT_EQ(sun.State().sunDirection.to, before.sunDirection.to);
    EXPECT_EQ(renderer->Effects().Requested().Has(kEffectFogDistance), fogBefore);
}

// The services an interface walk draws with: the picture source and the sprite renderer.
class ModelPictureServices final : public DrawServices {
public:
    ModelPictureServices(ModelSourceHost* sources, ModelSpriteRenderer* sprites) : m_sources(sources), m_sprites(sprites)
    {
    }
    ModelSourceHost* ModelSources() override { return m_sources; }
    ModelSpriteRenderer* ModelSprites() override { return m_sprites; }

private:
    ModelSourceHost* m_sources;
    ModelSpriteRenderer* m_sprites;
};

class ModelPictureNoChildren final : public ChildDrawer {
public:
    void DrawChildren(const Vector<ChildEntry>&, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, float) override {}
    void DrawOpenInterface(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, float) override {}
};

TEST_F(ModelSpriteRendererGl, TheComponentsOwnDrawResolvesAndDrawsThroughThePassServices)
{
    ModelPictureSource source(*renderer);
    ModelSpriteRenderer sprites(*renderer);
    ModelComponent& box = MakeBox();
    ModelPictureNoChildren children;
    Canvas2D& canvas = renderer->Canvas();
    struct Case {
        const char* name;
        ModelSourceHost* sources;
        ModelSpriteRenderer* sprites;
        bool covered;
    };
    // Without sources nothing is resolved (and so nothing drawn, sprites or not); without sprites
    // the model is resolved but not drawn.
    const Case cases[] = {{"no services", nullptr, &sprites, false},
                          {"sources without sprites", &source, nullptr, false},
                          {"both", &source, &sprites, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device->MainContext()->ClearColour(canvasTarget.Get(), 0.0f, 0.0f, 0.0f, 0.0f);
        ModelPictureServices services(c.sources, c.sprites);
        canvas.SetTargetSize(kModelPictureSize, kModelPictureSize);
        canvas.SetClipRect(0, 0, kModelPictureSize, kModelPictureSize);
        canvas.PushState(canvasState);
        const DrawPass pass(canvas, children, &services);
        box.Draw(pass, 0, 0, 1.0f);
        canvas.PopState();
        EXPECT_EQ(bool(box.shownModel), c.sources != nullptr);
        const int32_t covered = CoveredPixels();
        if (c.covered) {
            EXPECT_GT(covered, 1500) << "the box covers about 1,840 of the 4,096 pixels";
        } else {
            EXPECT_EQ(covered, 0);
        }
    }
}

TEST_F(ModelSpriteRendererGl, TwoComponentsOfOneSizeShareThePooledTargets)
{
    ModelPictureSource source(*renderer);
    ModelComponent& first = MakeBox();
    ModelComponent& second = MakeBox();
    ASSERT_TRUE(first.ResolveModel(source));
    ASSERT_TRUE(second.ResolveModel(source));
    ModelSpriteRenderer sprites(*renderer);
    const DeviceCapabilities caps = device->Caps();
    ASSERT_TRUE(renderer->Effects().EffectAs<SsaoEffect>(kEffectSsao).IsSupported())
        << "this device draws ambient occlusion";
    // Without 16-bit float textures the device draws no ambient occlusion: first, so that no
    // occlusion targets are in the pool yet.
    DeviceCapabilities without = caps;
    without.floatTextures16 = false;
    for (const bool occlusion : {false, true}) {
        SCOPED_TRACE(occlusion ? "with ambient occlusion" : "without ambient occlusion");
        device->SetCaps(occlusion ? caps : without);
        std::vector<bool> drawn;
        (void)DrawPicture(sprites, {&first, &second}, drawn);
        device->SetCaps(caps);
        ASSERT_EQ(drawn, std::vector<bool>({true, true}));
        int32_t resolve = 0;
        int32_t scene = 0;
        int32_t gBuffer = 0;
        int32_t ssao = 0;
        for (const RenderTargetSet::Entry& entry : renderer->SharedTargets().Entries()) {
            const std::string name = entry.name.CStr();
            resolve += name == "ModelSpriteResolve_512512" ? 1 : 0;
            scene += name == "ModelSprite_512512" ? 1 : 0;
            gBuffer += name == "ModelSpriteGBuffer_512512" ? 1 : 0;
            ssao += name == "ModelSpriteSSAO_512512" ? 1 : 0;
            if (name == "ModelSpriteSSAO_512512") {
                EXPECT_EQ(entry.colourDesc.format, caps.renderableR8 ? TextureFormatId::kR8 : TextureFormatId::kRgb565);
            }
            if (name.rfind("ModelSprite", 0) == 0) {
                EXPECT_TRUE(entry.IsFree()) << name << " is given back after the draw";
            }
        }
        EXPECT_EQ(resolve, 1) << "the second component takes the first one's resolve target";
        EXPECT_EQ(scene, 1);
        EXPECT_EQ(gBuffer, occlusion ? 1 : 0);
        EXPECT_EQ(ssao, occlusion ? 1 : 0);
    }
}

// With ambient occlusion the geometry pass draws the picture's normals into its own G-buffer and
// the occlusion pass writes the picture's occlusion target (cleared to black before the draw),
// and the passes and the effect point at what they had before once the picture is drawn.
TEST_F(ModelSpriteRendererGl, WithAmbientOcclusionThePictureDrawsItsNormalsAndOcclusionAndThePassesGoBack)
{
    ModelPictureSource source(*renderer);
    ModelComponent& box = MakeBox();
    ASSERT_TRUE(box.ResolveModel(source));
    ASSERT_TRUE(box.shownModel);
    // Opaque, as under a loaded material table (here no material record is valid, which draws
    // see-through, and see-through parts have no place in the G-buffer).
    for (const MeshPartRef& mesh : box.shownModel->meshParts)
        mesh->renderData.alphaMode = AlphaMode::Opaque;
    ModelSpriteRenderer sprites(*renderer);
    PassSet& passes = *renderer->Passes();
    SsaoEffect& effect = renderer->Effects().EffectAs<SsaoEffect>(kEffectSsao);
    ASSERT_TRUE(effect.IsSupported());
    const FrameBuffer* geometryBefore = passes.geometry.TargetFrameBuffer();
    const FrameBuffer* inputBefore = passes.ssaoBlur.InputFrameBuffer();
    const FrameBuffer* occlusionBefore = passes.ssaoBlur.OcclusionTargetRef().Get();
    const FrameBuffer* effectBefore = effect.target.Get();

    std::vector<bool> drawn;
    const std::vector<uint8_t> plain = DrawPicture(sprites, {&box}, drawn);
    ASSERT_EQ(drawn, std::vector<bool>({true}));
    FrameBuffer* gBuffer = nullptr;
    FrameBuffer* occlusion = nullptr;
    FrameBuffer* colour = nullptr;
    for (const RenderTargetSet::Entry& entry : renderer->SharedTargets().Entries()) {
        const std::string name = entry.name.CStr();
        if (name == "ModelSpriteGBuffer_512512")
            gBuffer = entry.frameBuffer.Get();
        if (name == "ModelSpriteSSAO_512512")
            occlusion = entry.frameBuffer.Get();
        if (name == "ModelSprite_512512")
            colour = entry.frameBuffer.Get();
    }
    ASSERT_NE(gBuffer, nullptr);
    ASSERT_NE(occlusion, nullptr);
    ASSERT_NE(colour, nullptr);
    // The forward pass drew against the geometry pass's depth; the pooled colour target goes back
    // with its own.
    ASSERT_NE(colour->GetDepthTexture(), nullptr);
    EXPECT_NE(colour->GetDepthTexture(), gBuffer->GetDepthTexture());
    RenderContext& context = *device->MainContext();
    context.ClearColour(occlusion, 0.0f, 0.0f, 0.0f, 0.0f);
    const std::vector<uint8_t> again = DrawPicture(sprites, {&box}, drawn);
    ASSERT_EQ(drawn, std::vector<bool>({true}));
    EXPECT_TRUE(again == plain) << "the same picture from the same pooled targets";

    const auto readCorner = [&context](FrameBuffer* target) {
        std::vector<uint8_t> pixels(size_t(kModelPictureSize) * kModelPictureSize * 4);
        context.BindFrameBuffer(target);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kModelPictureSize, kModelPictureSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    };
    const std::vector<uint8_t> normals = readCorner(gBuffer);
    const std::vector<uint8_t> occluded = readCorner(occlusion);
    int32_t normalPixels = 0;
    int32_t written = 0;
    for (size_t i = 0; i < normals.size(); i += 4) {
        normalPixels += (normals[i] | normals[i + 1] | normals[i + 2]) != 0 ? 1 : 0;
        written += occluded[i] != 0 ? 1 : 0;
    }
    EXPECT_GT(normalPixels, 1500) << "the box covers about 1,840 of the 4,096 pixels";
    EXPECT_LT(normalPixels, kModelPictureSize * kModelPictureSize) << "the background holds no normal";
    EXPECT_GT(written, 1500) << "the occlusion pass drew over the picture";

    EXPECT_EQ(passes.geometry.TargetFrameBuffer(), geometryBefore);
    EXPECT_EQ(passes.ssaoBlur.InputFrameBuffer(), inputBefore);
    EXPECT_EQ(passes.ssaoBlur.OcclusionTargetRef().Get(), occlusionBefore);
    EXPECT_FALSE(passes.ssaoBlur.HasOwnMode()) << "the occlusion pass follows the option again";
    EXPECT_EQ(effect.target.Get(), effectBefore);
}

// With the world's sun shadows set up, a picture draws while the sun's atlas holds a single
// cascade record and the world's record is back after it. The picture samples the sun's shadows
// from its own cascade, which its render draws from the picture's model: with the atlas holding
// "everything in shadow" before, the box's cascade tile holds the box afterwards and the lit
// faces stay as lit as without shadows (the box is convex: it shadows only its own far side).
TEST_F(ModelSpriteRendererGl, APictureDrawsUnderASingleCascadeShadowRecordAndTheWorldsComesBackAfter)
{
    ModelPictureSource source(*renderer);
    ModelComponent& box = MakeBox();
    ASSERT_TRUE(box.ResolveModel(source));
    ModelSpriteRenderer sprites(*renderer);
    std::vector<bool> drawn;
    const std::vector<uint8_t> plain = DrawPicture(sprites, {&box}, drawn);
    ASSERT_EQ(drawn, std::vector<bool>({true}));
    EXPECT_EQ(sprites.LastShadowCascades(), 0) << "no sun shadows to set up yet";

    ASSERT_TRUE(renderer->Effects().Reconfigure(int32_t(kEffectSunlightShadows), 2));
    ShadowMapAtlas* atlas = renderer->ShadowAtlas();
    ASSERT_NE(atlas, nullptr);
    const SunlightShadowSettings world = atlas->Settings();
    ASSERT_GT(world.cascadeCount, 1);
    ASSERT_TRUE(atlas->Target());
    RenderContext& context = *device->MainContext();
    FrameBuffer* atlasTarget = atlas->Target().Get();
    context.ClearDepthStencil(atlasTarget, 0, RenderView::kClearDepth, 0.0f);
    const std::vector<uint8_t> shadowed = DrawPicture(sprites, {&box}, drawn);
    ASSERT_EQ(drawn, std::vector<bool>({true}));
    EXPECT_EQ(sprites.LastShadowCascades(), 1);
    EXPECT_TRUE(sprites.LastShadowTerm());
    const int32_t side = int32_t(atlas->AtlasSize());
    std::vector<float> depths(size_t(side) * size_t(side));
    context.BindFrameBuffer(atlasTarget);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, side, side, GL_DEPTH_COMPONENT, GL_FLOAT, depths.data());
    int32_t casters = 0;
    for (float depth : depths)
        casters += depth > 0.0f && depth < 1.0f ? 1 : 0;
    EXPECT_GT(casters, 100) << "the picture's cascade holds the box";
    EXPECT_EQ(atlas->PushedSettings(), 0u);
    EXPECT_EQ(atlas->Settings().cascadeCount, world.cascadeCount);
    EXPECT_FLOAT_EQ(atlas->Settings().cascadeDepthOffsets[0], world.cascadeDepthOffsets[0]);
    EXPECT_TRUE(shadowed == plain) << "the lit faces are not in the box's shadow, nor in the world's";
}

// The sRGB curve as the chain's output conversion applies it, to a byte.
int32_t ModelPictureSrgbByte(uint8_t linear)
{
    const double c = double(linear) / 255.0;
    const double encoded = c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
    return int32_t(std::lround(encoded * 255.0));
}

// The picture is finished by the post-processing chain under its own look, whatever look the
// world has pushed: each face pixel is the sRGB curve of what the scene drew (the scene as drawn
// is read by drawing again with the chain holding no effect, which copies its source as it is),
// the background around the model stays transparent, and the world's look is on top again after.
TEST_F(ModelSpriteRendererGl, ThePictureIsTheScenesColourThroughTheSrgbCurveUnderItsOwnLook)
{
    ModelPictureSource source(*renderer);
    ModelComponent& box = MakeBox();
    ASSERT_TRUE(box.ResolveModel(source));
    PostProcessStage* stage = renderer->PostProcessing();
    ASSERT_NE(stage, nullptr);
    PostProcessSettingsStack& looks = stage->Settings();
    PostProcessSettings world = looks.Top();
    world.toneMap.srgbOutput = false;
    world.toneMap.colourCorrection = true;
    world.bloomEnabled = true;
    world.toneMappingEnabled = true;
    looks.Push(world);
    const size_t stacked = looks.Size();

    ModelSpriteRenderer sprites(*renderer);
    std::vector<bool> drawn;
    const std::vector<uint8_t> finished = DrawPicture(sprites, {&box}, drawn);
    ASSERT_EQ(drawn, std::vector<bool>({true}));
    EXPECT_EQ(looks.Size(), stacked) << "the picture's look is popped again";
    EXPECT_FALSE(looks.Top().toneMap.srgbOutput) << "the world's look is on top again";
    EXPECT_TRUE(looks.Top().toneMappingEnabled);

    PostProcessEffectSet* effects = renderer->PostProcessEffects();
    ASSERT_NE(effects, nullptr);
    const SharedPtr<PostProcessEffect> toneMap = effects->toneMap;
    stage->Chain().RemoveEffect(toneMap.Get());
    const std::vector<uint8_t> asDrawn = DrawPicture(sprites, {&box}, drawn);
    stage->Chain().AddEffect(toneMap);
    ASSERT_EQ(drawn, std::vector<bool>({true}));

    int32_t faces = 0;
    int32_t lifted = 0;
    int32_t background = 0;
    for (int32_t y = 0; y < kModelPictureSize; ++y) {
        for (int32_t x = 0; x < kModelPictureSize; ++x) {
            if (!reference.Interior(x, y))
                continue;
            const size_t at = (size_t(y) * kModelPictureSize + size_t(x)) * 4;
            if (reference.At(x, y) == '.') {
                ++background;
                EXPECT_EQ(finished[at + 3], 0) << "background at " << x << ", " << y;
                continue;
            }
            ++faces;
            for (size_t k = 0; k < 3; ++k) {
                const int32_t expected = ModelPictureSrgbByte(asDrawn[at + k]);
                EXPECT_NEAR(int32_t(finished[at + k]), expected, 2) << "channel " << k << " at " << x << ", " << y;
                lifted += int32_t(finished[at + k]) > int32_t(asDrawn[at + k]) + 8 ? 1 : 0;
            }
            EXPECT_EQ(finished[at + 3], asDrawn[at + 3]);
        }
    }
    EXPECT_GT(faces, 900);
    EXPECT_GT(background, 1000);
    EXPECT_GT(lifted, faces) << "the curve brightens the faces' channels";
}

TEST_F(ModelSpriteRendererGl, NothingIsDrawnForAComponentWithoutAModelOrAClipArea)
{
    ModelPictureSource source(*renderer);
    ModelComponent& missing = MakeBox();
    missing.SetModelId(4000);
    EXPECT_FALSE(missing.ResolveModel(source));
    ModelComponent& box = MakeBox();
    ASSERT_TRUE(box.ResolveModel(source));
    ModelSpriteRenderer sprites(*renderer);
    std::vector<bool> drawn;
    std::vector<uint8_t> picture = DrawPicture(sprites, {&missing}, drawn);
    EXPECT_EQ(drawn, std::vector<bool>({false}));
    EXPECT_TRUE(std::all_of(picture.begin(), picture.end(), [](uint8_t b) { return b == 0; }));

    // A clip area without width draws nothing and leaves the clip as it was.
    Canvas2D& canvas = renderer->Canvas();
    canvas.SetClipRect(10, 10, 0, 20);
    EXPECT_FALSE(sprites.Draw(box, 0, 0));
    EXPECT_EQ(renderer->Clip().left, 10);
    EXPECT_EQ(renderer->Clip().right, 10);
}

} // namespace
} // namespace hvn
