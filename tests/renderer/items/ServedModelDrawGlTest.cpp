// The test world's cube, served by tools/archive_server.py, fetched through the real archive store,
// decoded, finalised into GPU buffers and submitted for a main view on llvmpipe: with the
// renderer's shared model formats in the key services every part gets its programs and the cube
// covers the pixels its corners project to with its sides' own alphas (a fully shown model keeps
// them); without the formats no part gets a program and nothing draws. A two-coloured box drawn
// with the feature set the world's views use shows both of its face colours.

#include "support/ArchiveTreeHarness.h"
#include "support/StandIn.h"
#include "../passes/RendererGlFixture.h"

#include "archive/ModelArchive.h"
#include "core/HeapShared.h"
#include "core/HslToRgbTable.h"
#include "core/PacketBuffer.h"
#include "gl/FrameBuffer.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/TextureFormat.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "renderer/SharedGeometry.h"
#include "renderer/items/ModelSubmission.h"
#include "renderer/items/RenderSortKeys.h"
#include "renderer/passes/PassSet.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/passes/SceneRenderer.h"
#include "renderer/passes/StockStates.h"
#include "renderer/sceneview/RenderView.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"

#include "ForwardView.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace hvn::test {
namespace {

constexpr int32_t kServedDrawSize = 64;
// The cube model of the test world (tools/world/models.py): one part, a box of half size 64.
constexpr uint32_t kServedDrawCubeId = 1;
constexpr float kServedDrawHalfSize = 64.0f;
// The rock (tools/world/models.py): a jittered sphere of radius 40 whose faces carry alphas but no
// colours, so they decode to colour 0xFFFF, a very light grey.
constexpr uint32_t kServedDrawRockId = 12;
// The two-tone box (tools/world/models.py): the cube's size, opaque, its +x, +y and +z sides in the
// first colour and the others in the second, a saturated red and blue dark enough not to clip when
// lit.
constexpr uint32_t kServedDrawTwoToneId = 16;
// Nearer, so that the small rock covers a good share of the view.
constexpr std::array<float, 3> kServedDrawRockCentre {0.0f, 0.0f, 120.0f};
// Off the view's axis, so that the camera sees three sides and not only the cube's -z side, whose
// faces are fully transparent.
constexpr std::array<float, 3> kServedDrawCentre {-150.0f, -150.0f, 400.0f};
// The background: the cube's faces are black (lightness 0) with alphas from 255 down to 0, so every
// pixel it draws differs from this.
constexpr std::array<uint8_t, 4> kServedDrawClear {51, 102, 153, 255};

bool ServedDrawIsBackground(const uint8_t* pixel)
{
    return std::equal(kServedDrawClear.begin(), kServedDrawClear.end(), pixel);
}

class ServedModelDrawGlTest : public RendererGlFixture {
protected:
    void SetUp() override
    {
        RendererGlFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(renderer->Start(""));
        renderer->CreatePasses();
        // What every main view runs with: the view's matrices from its block, vertex colours and
        // the sun.
        ShaderEffectRegistry& effects = renderer->Effects();
        effects.Enable(kEffectViewTransforms);
        effects.Enable(kEffectVertexColour);
        effects.Enable(kEffectSunlightDirectLighting);
        target = renderer->AcquireRenderTarget("ServedModelDrawView", GL_TEXTURE_2D, kServedDrawSize, kServedDrawSize,
                                               TextureFormatId::kRgba8, TextureFormatId::kDepth24);
        ASSERT_TRUE(target);
        FetchModels();
    }

    void TearDown() override
    {
        cube = SharedPtr<Model>();
        rock = SharedPtr<Model>();
        twoTone = SharedPtr<Model>();
        target = RenderTargetPtr();
        RendererGlFixture::TearDown();
        std::error_code ignored;
        if (!home.empty())
            std::filesystem::remove_all(home, ignored);
    }

    // The cube's and the rock's files as the archive stand-in serves them, decoded and finalised.
    void FetchModels()
    {
        const std::string dir(KILN_SERVED_SUBMISSION);
        home = std::filesystem::temp_directory_path().string() + "/kiln-served-draw-" + std::to_string(getpid());
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
        std::filesystem::create_directories(home + "/cache");
        kiln_test::StandIn server;
        ASSERT_TRUE(server.Start("archive_server.py", {"--root", dir + "/models/models", "--lifetime", "120"}));
        DataBlockRef cubeBlock;
        DataBlockRef rockBlock;
        DataBlockRef twoToneBlock;
        {
            ArchiveTreeHarness h(home, server.Port(), dir + "/models/key.txt", "models", {kModelArchive});
            ASSERT_TRUE(h.store);
            ArchiveHandle& archive = *h.handles.Find(kModelArchive);
            for (const std::pair<uint32_t, DataBlockRef*>& wanted :
                 {std::pair {kServedDrawCubeId, &cubeBlock}, std::pair {kServedDrawRockId, &rockBlock},
                  std::pair {kServedDrawTwoToneId, &twoToneBlock}}) {
                ArchiveStatus status = ArchiveStatus::Pending;
                ASSERT_TRUE(h.TickUntil([&] {
                    status = h.store->FetchFile(*wanted.second, archive, wanted.first, 0, 1, FetchUrgent);
                    return status != ArchiveStatus::Pending;
                }));
                ASSERT_EQ(status, ArchiveStatus::Ready) << "model " << wanted.first;
                ASSERT_TRUE(*wanted.second) << "model " << wanted.first;
            }
        }
        server.Stop();
        cube = Finished(kServedDrawCubeId, cubeBlock, kServedDrawCentre);
        rock = Finished(kServedDrawRockId, rockBlock, kServedDrawRockCentre);
        twoTone = Finished(kServedDrawTwoToneId, twoToneBlock, kServedDrawCentre);
    }

    // A served model's file decoded, coloured and finalised, placed at `centre`.
    static SharedPtr<Model> Finished(uint32_t id, const DataBlockRef& block, const std::array<float, 3>& centre)
    {
        SharedPtr<Model> model = MakeHeapShared<Model>();
        model->modelId = int32_t(id);
        PacketBuffer data = PacketBuffer::View(block->Data(), block->Size());
        EXPECT_EQ(model->Decode(data), ModelDecodeStatus::Decoded) << "model " << id;
        // The build job's colour step: the faces' colours and alphas into the vertex records (the
        // models' materials are no records of the test, so no tint).
        for (MeshPartRef& mesh : model->meshParts)
            mesh->ApplyFaceColours(std::map<int32_t, const MaterialRecord*> {});
        model->SetPartsRenderFlag(0);
        model->ComputeBounds();
        model->QuantisePartPositions();
        EXPECT_TRUE(model->Finalise()) << "model " << id;
        EXPECT_EQ(model->meshParts.Size(), 1u) << "model " << id;
        model->drawParams.modelMatrix[12] = centre[0];
        model->drawParams.modelMatrix[13] = centre[1];
        model->drawParams.modelMatrix[14] = centre[2];
        model->UpdateAnimationFrame(1, 0);
        return model;
    }

    // Clears the view's target, submits `model` (the cube when none is given) with `services` for
    // a main view of the forward pass, draws it and reads the target back (RGBA, rows bottom-up).
    // The view draws with `viewEffects`, else with every requested feature.
    std::vector<uint8_t> Draw(const SortKeyServices& services, SharedPtr<Model> model = SharedPtr<Model>(),
                              const ShaderEffectSet* viewEffects = nullptr)
    {
        if (!model)
            model = cube;
        RenderContext& context = *RenderDevice::Get()->MainContext();
        FrameBuffer* frameBuffer = target.Get();
        if (const DepthStencilState* depthLess = StockStates::DepthLess())
            context.SetDepthStencilState(*depthLess);
        context.ClearColour(frameBuffer, kServedDrawClear[0] / 255.0f, kServedDrawClear[1] / 255.0f,
                            kServedDrawClear[2] / 255.0f, kServedDrawClear[3] / 255.0f);
        context.ClearDepthStencil(frameBuffer, 0, RenderView::kClearDepth, 1.0f);

        RenderView view;
        LookDownZ(view);
        view.target = target;
        view.clearFlags = 0;
        view.AddViewport(ViewportRect {0, 0, kServedDrawSize, kServedDrawSize, 0.0f, 1.0f});
        view.AddPass(&renderer->Passes()->forward);
        // Programs still compiling are waited for: one frame must show the cube.
        view.flags = RenderView::kWaitForPrograms;
        view.effects = viewEffects != nullptr ? *viewEffects : renderer->Effects().Requested();

        ModelSubmission submission(model);
        submission.state = SubmittableModel::kFinalised;
        submission.settings.services = services;
        SubmitterGroup group;
        group.models.push_back(&submission);
        SceneRenderer scene(renderer.get(), &renderer->Effects(), {}, 1, 1);
        scene.AddSubmitterGroup(&group);
        scene.CollectRenderItems(nullptr, view, nullptr, view.effects);
        const uint32_t mask = view.ViewMask();
        scene.PreparePasses(view, view.effects, mask);
        scene.RunPasses(view, context, view.effects, mask);
        scene.Lists().ReleaseAll();

        std::vector<uint8_t> pixels(size_t(kServedDrawSize) * kServedDrawSize * 4);
        glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer->Name());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kServedDrawSize, kServedDrawSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return pixels;
    }

    std::string home;
    SharedPtr<Model> cube;
    SharedPtr<Model> rock;
    SharedPtr<Model> twoTone;
    RenderTargetPtr target;
};

// The pixel box the cube's eight corners project to, by the view's matrices: the camera looks
// along +z with x and y scale 1, so a point lands at ndc (x / z, y / z).
struct ServedDrawBox {
    int32_t left = kServedDrawSize, bottom = kServedDrawSize, right = -1, top = -1;
};

ServedDrawBox ServedDrawCornerBox()
{
    ServedDrawBox box;
    for (int corner = 0; corner < 8; ++corner) {
        const float x = kServedDrawCentre[0] + ((corner & 1) ? kServedDrawHalfSize : -kServedDrawHalfSize);
        const float y = kServedDrawCentre[1] + ((corner & 2) ? kServedDrawHalfSize : -kServedDrawHalfSize);
        const float z = kServedDrawCentre[2] + ((corner & 4) ? kServedDrawHalfSize : -kServedDrawHalfSize);
        const auto px = int32_t(std::floor((x / z * 0.5f + 0.5f) * kServedDrawSize));
        const auto py = int32_t(std::floor((y / z * 0.5f + 0.5f) * kServedDrawSize));
        box.left = std::min(box.left, px);
        box.right = std::max(box.right, px);
        box.bottom = std::min(box.bottom, py);
        box.top = std::max(box.top, py);
    }
    return box;
}

TEST_F(ServedModelDrawGlTest, AServedModelGetsItsProgramsAndCoversWhereItsCornersProject)
{
    ASSERT_TRUE(renderer->CreateSharedGeometry());
    const SortKeyServices services = RendererKeyServices(*renderer);
    ASSERT_NE(services.modelLayout, nullptr);
    ASSERT_NE(services.quadLayout, nullptr);
    // Parts upload in the format their programs are built with.
    const MeshGeometry& geometry = *cube->meshParts[0]->geometry;
    EXPECT_TRUE(VertexAttributeSet::Equal(geometry.layouts[0].format, services.modelLayout));

    const std::vector<uint8_t> pixels = Draw(services);
    EXPECT_TRUE(cube->AreProgramsReady());
    const ServedDrawBox box = ServedDrawCornerBox();
    ASSERT_LT(box.left, box.right);
    ASSERT_LT(box.bottom, box.top);
    int32_t inside = 0;
    int32_t outside = 0;
    int32_t seenThrough = 0;
    for (int32_t y = 0; y < kServedDrawSize; ++y) {
        for (int32_t x = 0; x < kServedDrawSize; ++x) {
            const uint8_t* p = &pixels[(size_t(y) * kServedDrawSize + size_t(x)) * 4];
            if (ServedDrawIsBackground(p))
                continue;
            // A side of alpha 64 or more: the model is fully shown (fade 0), so its vertex alphas
            // reach the target unchanged.
            if (p[3] >= 64)
                ++seenThrough;
            if (x >= box.left - 1 && x <= box.right + 1 && y >= box.bottom - 1 && y <= box.top + 1)
                ++inside;
            else
                ++outside;
        }
    }
    // Three sides seen at an angle fill most of the corners' box; a misread position (a format
    // the program does not bind as the buffer holds it) lands elsewhere or nowhere.
    const int32_t boxArea = (box.right - box.left + 1) * (box.top - box.bottom + 1);
    EXPECT_EQ(outside, 0);
    EXPECT_GE(inside, boxArea / 2) << "box area " << boxArea;
    EXPECT_GE(seenThrough, boxArea / 8);
}

TEST_F(ServedModelDrawGlTest, AServedModelWithoutFaceColoursDrawsLitNearWhiteThroughTheUnsetFog)
{
    ASSERT_TRUE(renderer->CreateSharedGeometry());
    const SortKeyServices services = RendererKeyServices(*renderer);
    // Distance fog and the air's scattering, as the world's views run them before any environment
    // gives the fog a range: the fog effect's own far range leaves a model near the eye clear of
    // the fog's colour (black here).
    renderer->Effects().Enable(kEffectFogDistance);
    renderer->Effects().Enable(kEffectLightScattering);
    const std::vector<uint8_t> pixels = Draw(services, rock);
    EXPECT_TRUE(rock->AreProgramsReady());
    // Colour 0xFFFF is a near-white grey (above 240 in every channel). Lit by the sun effect's
    // default ambient of 0.5 alone it keeps at least half of that; the sun (1.5, from above and
    // behind the camera) brightens the faces turned to it to white. Blending with the background
    // at the faces' alphas (253 to 255) moves a channel by at most 2.
    int32_t drawn = 0;
    int32_t bright = 0;
    for (size_t i = 0; i < pixels.size(); i += 4) {
        const uint8_t* p = &pixels[i];
        if (ServedDrawIsBackground(p))
            continue;
        ++drawn;
        for (int k = 0; k < 3; ++k)
            ASSERT_GE(p[k], 115) << "pixel " << i / 4 << " channel " << k << ": " << int(p[0]) << " " << int(p[1])
                                 << " " << int(p[2]);
        ASSERT_LE(std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}), 12) << "pixel " << i / 4;
        if (std::min({p[0], p[1], p[2]}) >= 240)
            ++bright;
    }
    // The sphere of radius about 40 at depth 120 covers some 350 of the view's pixels.
    EXPECT_GE(drawn, kServedDrawSize * kServedDrawSize / 16);
    // Some faces turn to the sun.
    EXPECT_GT(bright, 0);
}

// The distinct face colours of the builder's model `name` (its first mesh part), in the order
// they first appear, from the description tools/world/models.py wrote beside the files.
std::vector<uint16_t> ServedDrawBuilderColours(const std::string& name)
{
    Json::Value root;
    std::ifstream in(std::string(KILN_SERVED_SUBMISSION) + "/models/models.json");
    Json::CharReaderBuilder builder;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << errors;
    std::vector<uint16_t> codes;
    for (const Json::Value& model : root["models"]) {
        if (model["name"].asString() != name)
            continue;
        for (const Json::Value& colour : model["mesh_parts"][0]["face_colours"]) {
            const auto code = uint16_t(colour.asUInt());
            if (std::find(codes.begin(), codes.end(), code) == codes.end())
                codes.push_back(code);
        }
    }
    return codes;
}

// The share of each channel in a colour's sum: what white light of any strength leaves alone.
std::array<float, 3> ServedDrawChromaticity(const uint8_t* rgb)
{
    const float sum = float(rgb[0]) + float(rgb[1]) + float(rgb[2]);
    if (sum <= 0.0f)
        return {0.0f, 0.0f, 0.0f};
    return {float(rgb[0]) / sum, float(rgb[1]) / sum, float(rgb[2]) / sum};
}

float ServedDrawChromaticityDistance(const std::array<float, 3>& a, const std::array<float, 3>& b)
{
    return std::max({std::fabs(a[0] - b[0]), std::fabs(a[1] - b[1]), std::fabs(a[2] - b[2])});
}

TEST_F(ServedModelDrawGlTest, TheViewsFeatureSetCarriesAServedModelsFaceColoursToItsSides)
{
    ASSERT_TRUE(renderer->CreateSharedGeometry());
    const SortKeyServices services = RendererKeyServices(*renderer);
    // The colours the test expects: the box's face colours as the builder wrote them (the first
    // face's, then the other one), through the process's table (its power is drawn once per build;
    // the faces took their colours from the same table).
    const std::vector<uint16_t> codes = ServedDrawBuilderColours("two-tone");
    ASSERT_EQ(codes.size(), 2u);
    const uint32_t* table = HslToRgbTable();
    ASSERT_NE(table, nullptr);
    std::array<std::array<float, 3>, 2> expected {};
    for (size_t c = 0; c < 2; ++c) {
        const uint32_t rgb = table[codes[c]];
        const uint8_t channels[3] {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
        expected[c] = ServedDrawChromaticity(channels);
    }
    ASSERT_GT(ServedDrawChromaticityDistance(expected[0], expected[1]), 0.3f);

    // What the world's main views draw with: vertex colours have no effect object, so they are
    // requested but never active.
    ShaderEffectRegistry& effects = renderer->Effects();
    ASSERT_TRUE(effects.Requested().Has(kEffectVertexColour));
    ASSERT_FALSE(effects.Active().Has(kEffectVertexColour));
    const ShaderEffectSet viewEffects = effects.ViewEffects();
    const std::vector<uint8_t> pixels = Draw(services, twoTone, &viewEffects);
    EXPECT_TRUE(twoTone->AreProgramsReady());

    // The sun and the ambient light are white, so every pixel of a side keeps its colour's
    // chromaticity whatever its brightness; the sides without light but the ambient's are dim,
    // not black. A white surface (colours lost) or channels in the wrong order match neither.
    std::array<int32_t, 2> seen {};
    int32_t drawn = 0;
    for (size_t i = 0; i < pixels.size(); i += 4) {
        const uint8_t* p = &pixels[i];
        if (ServedDrawIsBackground(p))
            continue;
        ++drawn;
        const std::array<float, 3> chroma = ServedDrawChromaticity(p);
        const float toFirst = ServedDrawChromaticityDistance(chroma, expected[0]);
        const float toSecond = ServedDrawChromaticityDistance(chroma, expected[1]);
        const size_t nearest = toFirst <= toSecond ? 0 : 1;
        ASSERT_LE(std::min(toFirst, toSecond), 0.04f)
            << "pixel " << i / 4 << ": " << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
        ASSERT_GE(std::max({p[0], p[1], p[2]}), 24) << "pixel " << i / 4;
        ++seen[nearest];
    }
    // The camera looks at the -z side (second colour) and, from below and to the left, at the +x
    // and +y sides (first colour).
    const ServedDrawBox box = ServedDrawCornerBox();
    const int32_t boxArea = (box.right - box.left + 1) * (box.top - box.bottom + 1);
    EXPECT_GE(drawn, boxArea / 2);
    EXPECT_GE(seen[0], boxArea / 8);
    EXPECT_GE(seen[1], boxArea / 4);
}

TEST_F(ServedModelDrawGlTest, WithoutTheSharedModelFormatsNoPartGetsAProgramAndNothingDraws)
{
    // What the world's views handed the submission before the renderer's formats reached them.
    SortKeyServices services;
    services.cache = &renderer->Programs();
    services.effectObjects = &renderer->Effects();
    EXPECT_EQ(RendererKeyServices(*renderer).modelLayout, nullptr);

    const std::vector<uint8_t> pixels = Draw(services);
    EXPECT_FALSE(cube->AreProgramsReady());
    for (size_t i = 0; i < pixels.size(); i += 4)
        ASSERT_TRUE(ServedDrawIsBackground(&pixels[i])) << "pixel " << i / 4;
}

} // namespace
} // namespace hvn::test
