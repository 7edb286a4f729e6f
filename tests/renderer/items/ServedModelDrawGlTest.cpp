// The test world's cube, served by tools/archive_server.py, fetched through the real archive store,
// decoded, finalised into GPU buffers and submitted for a main view on llvmpipe: with the
// renderer's shared model formats in the key services every part gets its programs and the cube
// covers the pixels its corners project to with its sides' own alphas (a fully shown model keeps
// them); without the formats no part gets a program and nothing draws. A two-coloured box drawn
// with the feature set the world's views use shows both of its face colours. The same box drawn as
// an item icon lands in its atlas cell where the icon camera's matrices put its corners, at the
// 1.08 distance for the second outline mode, turned half way by 1,024 and not at all by -2,048, and
// with a linked item ringed in black over it at 1.5 times the distance. Pending while its model is
// built, the box's icon then equals a plain GL draw of the builder's box, lit as the icon's light
// lights it and outlined by the python dilation.

#include "support/ArchiveTreeHarness.h"
#include "support/StandIn.h"
#include "../passes/RendererGlFixture.h"

#include "archive/ModelArchive.h"
#include "core/BoundingBox.h"
#include "core/HeapShared.h"
#include "core/Matrix44.h"
#include "definitions/ItemDefinition.h"
#include "core/HslToRgbTable.h"
#include "core/PacketBuffer.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/TextureFormat.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "renderer/SharedGeometry.h"
#include "renderer/icons/ObjectSprite.h"
#include "renderer/icons/ObjectSpriteSlot.h"
#include "renderer/icons/RendererObjectSpriteHost.h"
#include "renderer/items/ModelSubmission.h"
#include "renderer/items/RenderSortKeys.h"
#include "renderer/passes/PassSet.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/passes/SceneRenderer.h"
#include "renderer/passes/StockStates.h"
#include "renderer/sceneview/RenderView.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteAtlasPage.h"
#include "textures/sprites/SpriteRef.h"

#include "ForwardView.h"
#include "../icons/IconOutlineSupport.h"
#include "support/TreePaths.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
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


// ---- The box as an item icon.

// Items whose model is the served two-tone box, ready at once.
class ServedIconHost final : public RendererObjectSpriteHost {
public:
    using RendererObjectSpriteHost::RendererObjectSpriteHost;

    SharedRef<ItemDefinition> FindItem(int32_t id, ArchiveStatus& status) override
    {
        auto it = items.find(id);
        status = it == items.end() ? ArchiveStatus::NotFound : ArchiveStatus::Ready;
        return it == items.end() ? SharedRef<ItemDefinition>() : it->second;
    }
    ArchiveStatus RequestModel(const ItemDefinition&, AssetHandle& handle, bool) override
    {
        // While the build is under way the requester answers Pending and hands out nothing.
        if (buildingAnswers > 0) {
            --buildingAnswers;
            return ArchiveStatus::Pending;
        }
        if (!handle.HoldsAnything())
            handle.Assign(model);
        return ArchiveStatus::Ready;
    }

    std::map<int32_t, SharedRef<ItemDefinition>> items;
    SharedPtr<Model> model;
    // How many more requests find the model still being built.
    int32_t buildingAnswers = 0;
};

using ServedIconCell = test::IconCell;
using ServedIconHull = test::IconOutline;

ServedIconCell ServedIconReadCell(const SpriteRef& sprite)
{
    const SpriteAtlasPage& page = *sprite.page;
    const AtlasRect& rect = page.slots[size_t(sprite.slot)].rect;
    std::vector<uint8_t> whole(size_t(page.width) * size_t(page.height) * 4);
    glBindTexture(GL_TEXTURE_2D, page.texture->Name());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, whole.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    ServedIconCell cell;
    for (int32_t y = 0; y < ObjectSprite::kIconHeight; ++y) {
        const uint8_t* row = &whole[(size_t(rect.y + y) * page.width + size_t(rect.x)) * 4];
        cell.pixels.insert(cell.pixels.end(), row, row + size_t(ObjectSprite::kIconWidth) * 4);
    }
    return cell;
}

// Which face colour a pixel shows: the index of the expected colour whose strongest channel it
// shares, clearly ahead of the other two; -1 for anything else (the near-black first ring, the
// white further rings, the shadow, the background).
int32_t ServedIconFaceColour(const uint8_t* p, const std::array<size_t, 2>& strongest)
{
    if (p[3] != 255)
        return -1;
    const size_t channel = size_t(std::max_element(p, p + 3) - p);
    for (size_t other = 0; other < 3; ++other) {
        if (other != channel && int32_t(p[channel]) - int32_t(p[other]) < 24)
            return -1;
    }
    for (size_t c = 0; c < 2; ++c)
        if (channel == strongest[c])
            return int32_t(c);
    return -1;
}

class ServedIconGlTest : public ServedModelDrawGlTest {
protected:
    // The box covers some 23 pixels across: as large as the cell allows with two rings round it.
    static constexpr uint16_t kZoom = 740;
    // Lifts the box's centre onto the view's axis (the camera lowers it by half its height) and
    // moves it right so that the camera's own shift to the left leaves it centred.
    static constexpr int32_t kOffsetX = 2;
    static constexpr int32_t kOffsetY = -16;

    void SetUp() override
    {
        ServedModelDrawGlTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(renderer->CreateSharedGeometry());
        ASSERT_TRUE(renderer->CreatePostProcessing());
        atlas = std::make_unique<SpriteAtlas>(SpriteAtlasLimits {});
        host = std::make_unique<ServedIconHost>(*renderer, *atlas);
        host->model = twoTone;
        // The strongest channel of each of the box's two colours.
        const std::vector<uint16_t> codes = ServedDrawBuilderColours("two-tone");
        ASSERT_EQ(codes.size(), 2u);
        for (size_t c = 0; c < 2; ++c) {
            const uint32_t rgb = HslToRgbTable()[codes[c]];
            const uint8_t channels[3] {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
            strongest[c] = size_t(std::max_element(channels, channels + 3) - channels);
        }
        ASSERT_NE(strongest[0], strongest[1]);
    }

    void TearDown() override
    {
        host.reset();
        atlas.reset();
        ServedModelDrawGlTest::TearDown();
    }

    SharedRef<ItemDefinition>& AddItem(int32_t id, int16_t rotationY = 0)
    {
        SharedRef<ItemDefinition>& item = host->items[id];
        item = MakeHeapShared<ItemDefinition>(nullptr, id);
        item->spriteZoom = kZoom;
        item->spriteOffsetX = kOffsetX;
        item->spriteOffsetY = kOffsetY;
        item->spriteRotationY = uint16_t(rotationY);
        return item;
    }

    ServedIconCell Icon(int32_t id, uint8_t mode)
    {
        ObjectSpriteSlot slot;
        slot.SetOutline(mode, 0);
        bool changed = false;
        EXPECT_EQ(slot.GetSprite(*host, id, 1, changed), ArchiveStatus::Ready) << "item " << id;
        if (!slot.Sprite() || !slot.Sprite()->IsPlaced()) {
            ADD_FAILURE() << "item " << id << " has no placed icon";
            return ServedIconCell {std::vector<uint8_t>(size_t(ObjectSprite::kIconWidth) * ObjectSprite::kIconHeight * 4)};
        }
        EXPECT_TRUE(slot.RenderedNew()) << "item " << id;
        return ServedIconCell(ServedIconReadCell(*slot.Sprite()));
    }

    // Checks that the box's face colours fill the hull (one pixel in from its edges) and that
    // nothing lies farther out than `spread` pixels (rings and the shadow); answers the pixels
    // showing each face colour.
    std::array<int32_t, 2> CheckCoverage(const ServedIconCell& cell, const ServedIconHull& hull, float spread)
    {
        std::array<int32_t, 2> colours {};
        for (int32_t y = 0; y < ObjectSprite::kIconHeight; ++y) {
            for (int32_t x = 0; x < ObjectSprite::kIconWidth; ++x) {
                const float inside = hull.Inside(float(x) + 0.5f, float(y) + 0.5f);
                const uint8_t* p = cell.At(x, y);
                const int32_t face = ServedIconFaceColour(p, strongest);
                if (inside >= 1.0f) {
                    EXPECT_GE(face, 0) << "at (" << x << ", " << y << "): " << int(p[0]) << " " << int(p[1]) << " "
                                       << int(p[2]) << " " << int(p[3]);
                } else if (inside < -spread) {
                    EXPECT_EQ(p[3], 0) << "at (" << x << ", " << y << ")";
                }
                if (face >= 0)
                    ++colours[size_t(face)];
            }
        }
        return colours;
    }

    std::unique_ptr<SpriteAtlas> atlas;
    std::unique_ptr<ServedIconHost> host;
    std::array<size_t, 2> strongest {};
};

TEST_F(ServedIconGlTest, TheBoxLandsInItsCellWhereTheIconCameraPutsItsCornersAndFurtherAwayInModeTwo)
{
    const ItemDefinition& item = *AddItem(100);
    struct Case {
        uint8_t mode;
        // Rings, the shadow of the marker colour (0xFF000001, one pixel down and right) and one
        // pixel for the edges' rounding.
        float spread;
    };
    const Case cases[] = {{1, 3.0f}, {2, 4.0f}};
    std::array<int32_t, 2> covered {};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(int(c.mode));
        // Each mode has its own key, so each is drawn anew.
        const ServedIconCell cell = Icon(100, c.mode);
        const ServedIconHull hull =
            test::IconOutlineOf(item, twoTone->bounds, ObjectSprite::IconZoom(kZoom, c.mode, false));
        ASSERT_GE(hull.points.size(), 4u);
        // The box must sit inside the cell for the test to see all of it.
        for (const auto& point : hull.points) {
            ASSERT_GT(point[0], c.spread);
            ASSERT_LT(point[0], float(ObjectSprite::kIconWidth) - c.spread);
            ASSERT_GT(point[1], c.spread);
            ASSERT_LT(point[1], float(ObjectSprite::kIconHeight) - c.spread);
        }
        const std::array<int32_t, 2> colours = CheckCoverage(cell, hull, c.spread);
        covered[i] = hull.CoveredPixels();
        // The box covers the pixels whose centres its outline holds; only pixels an edge passes
        // close to may go either way.
        EXPECT_NEAR(colours[0] + colours[1], covered[i], 8) << "of " << covered[i];
    }
    // 1.08 times the distance shrinks the box by more than the rounding of its edges.
    EXPECT_GT(covered[0] - covered[1], 40);
}

TEST_F(ServedIconGlTest, TurnsOfMinusOneTurnDrawTheUnturnedIconAndHalfATurnShowsTheOtherSide)
{
    AddItem(200, 0);
    AddItem(201, -2048);
    AddItem(202, 1024);
    const ServedIconCell unturned = Icon(200, 1);
    const ServedIconCell fullTurn = Icon(201, 1);
    const ServedIconCell halfTurn = Icon(202, 1);
    for (size_t i = 0; i < unturned.pixels.size(); ++i)
        ASSERT_LE(std::abs(int32_t(unturned.pixels[i]) - int32_t(fullTurn.pixels[i])), 2) << "byte " << i;

    // Face on, the camera sees one side of the box; half a turn about y shows the opposite side,
    // which has the other colour.
    const ServedIconHull hull =
        test::IconOutlineOf(*host->items[200], twoTone->bounds, ObjectSprite::IconZoom(kZoom, 1, false));
    const std::array<int32_t, 2> front = CheckCoverage(unturned, hull, 3.0f);
    const std::array<int32_t, 2> back = CheckCoverage(halfTurn, hull, 3.0f);
    const size_t frontColour = front[0] > front[1] ? 0 : 1;
    EXPECT_GT(front[frontColour], 4 * front[1 - frontColour]);
    EXPECT_GT(back[1 - frontColour], 4 * back[frontColour]);
}

TEST_F(ServedIconGlTest, ALinkedItemOnTopIsDrawnSmallerWithABlackRingInsideTheItem)
{
    AddItem(300);
    SharedRef<ItemDefinition>& linked = AddItem(301);
    linked->templatePairs[0] = {302, 7};
    AddItem(302);
    const ServedIconCell alone = Icon(300, 0);
    const ServedIconCell withLinked = Icon(301, 0);

    const ServedIconHull outer =
        test::IconOutlineOf(*host->items[301], twoTone->bounds, ObjectSprite::IconZoom(kZoom, 0, false));
    const ServedIconHull inner =
        test::IconOutlineOf(*host->items[302], twoTone->bounds, ObjectSprite::IconZoom(kZoom, 1, true));
    ASSERT_NEAR(inner.Area() / outer.Area(), 1.0f / 2.25f, 0.1f);
    // The ring around the linked item: one pixel beyond its hull, in the first ring's near black,
    // well inside the item's own picture.
    int32_t ringPixels = 0;
    int32_t darkAlone = 0;
    for (int32_t y = 0; y < ObjectSprite::kIconHeight; ++y) {
        for (int32_t x = 0; x < ObjectSprite::kIconWidth; ++x) {
            const float px = float(x) + 0.5f;
            const float py = float(y) + 0.5f;
            if (outer.Inside(px, py) < 1.5f)
                continue;
            const uint8_t* p = withLinked.At(x, y);
            const bool dark = p[3] == 255 && std::max({p[0], p[1], p[2]}) <= 8;
            const float fromInner = inner.Inside(px, py);
            if (fromInner >= 1.0f) {
                EXPECT_GE(ServedIconFaceColour(p, strongest), 0) << "linked item at (" << x << ", " << y << ")";
            }
            if (dark) {
                EXPECT_LT(fromInner, 0.5f) << "a ring pixel inside the linked item at (" << x << ", " << y << ")";
                EXPECT_GT(fromInner, -2.0f) << "a ring pixel away from the linked item at (" << x << ", " << y << ")";
                ++ringPixels;
            }
            const uint8_t* q = alone.At(x, y);
            if (q[3] == 255 && std::max({q[0], q[1], q[2]}) <= 8)
                ++darkAlone;
        }
    }
    EXPECT_EQ(darkAlone, 0);
    // Most of the linked item's perimeter shows its ring.
    float perimeter = 0.0f;
    for (size_t i = 0; i < inner.points.size(); ++i) {
        const auto& a = inner.points[i];
        const auto& b = inner.points[(i + 1) % inner.points.size()];
        perimeter += std::hypot(b[0] - a[0], b[1] - a[1]);
    }
    EXPECT_GE(float(ringPixels), 0.6f * perimeter) << "perimeter " << perimeter;
}

// ---- The box's icon against a reference drawn here without the renderer.

// The two-tone box as the builder described it beside its files: corners, per-corner normals
// (127 for one unit), the corner indices of each triangle and each triangle's colour code.
struct ServedIconBoxShape {
    std::vector<std::array<float, 3>> positions;
    std::vector<std::array<float, 3>> normals;
    std::vector<uint32_t> indices;
    std::vector<uint16_t> faceColours;
};

ServedIconBoxShape ServedIconBuilderBox()
{
    Json::Value root;
    std::ifstream in(std::string(KILN_SERVED_SUBMISSION) + "/models/models.json");
    Json::CharReaderBuilder builder;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << errors;
    ServedIconBoxShape box;
    for (const Json::Value& model : root["models"]) {
        if (model["name"].asString() != "two-tone")
            continue;
        const Json::Value& part = model["mesh_parts"][0];
        for (const Json::Value& p : part["positions"])
            box.positions.push_back({p[0].asFloat(), p[1].asFloat(), p[2].asFloat()});
        for (const Json::Value& n : part["normals"])
            box.normals.push_back({n[0].asFloat() / 127.0f, n[1].asFloat() / 127.0f, n[2].asFloat() / 127.0f});
        for (const Json::Value& i : part["index_lists"][0])
            box.indices.push_back(i.asUInt());
        for (const Json::Value& c : part["face_colours"])
            box.faceColours.push_back(uint16_t(c.asUInt()));
    }
    return box;
}

// The icon's light worked out for one face: its colour code from the colour table, made linear
// (power 2.2), times the white ambient of 1 plus the sun of 1.25 from the icon's direction
// (50, -10, 50) on the face's normal turned by the model matrix; opaque.
std::array<float, 4> ServedIconLitFace(uint16_t code, const std::array<float, 3>& normal, const Matrix44& model)
{
    // A direction turns by the matrix's upper 3 x 3 (row-vector convention).
    std::array<double, 3> n {};
    for (int c = 0; c < 3; ++c)
        n[size_t(c)] = double(normal[0]) * model.At(0, c) + double(normal[1]) * model.At(1, c)
                       + double(normal[2]) * model.At(2, c);
    const double nLength = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    const double sunLength = std::sqrt(50.0 * 50.0 + 10.0 * 10.0 + 50.0 * 50.0);
    // Light arrives along the direction, so the surface faces the opposite way to be lit.
    const double towardsSun[3] {-50.0 / sunLength, 10.0 / sunLength, -50.0 / sunLength};
    const double facing =
        std::max(0.0, (n[0] * towardsSun[0] + n[1] * towardsSun[1] + n[2] * towardsSun[2]) / nLength);
    const double light = 1.0 + 1.25 * facing;
    const uint32_t rgb = HslToRgbTable()[code];
    std::array<float, 4> colour {};
    for (int c = 0; c < 3; ++c) {
        const double display = double((rgb >> (16 - 8 * c)) & 0xFF) / 255.0;
        colour[size_t(c)] = float(std::pow(display, 2.2) * light);
    }
    colour[3] = 1.0f;
    return colour;
}

// The box in plain GL into a 38 x 34 RGBA target cleared transparent, its view the 36 x 32 one at
// (1, 1) with a depth test, through the icon camera's model matrix and projection; read back as
// floats, rows bottom-up.
std::vector<float> ServedIconPlainDraw(const ServedIconBoxShape& box, const Matrix44& model,
                                       const Matrix44& projection)
{
    constexpr int32_t kWidth = ObjectSprite::kIconWidth + 2;
    constexpr int32_t kHeight = ObjectSprite::kIconHeight + 2;
    const char* vertexText = "#version 150\nin vec3 aPos;\nin vec4 aColour;\nout vec4 vColour;\n"
                             "uniform mat4 uModel;\nuniform mat4 uProjection;\n"
                             "void main() { gl_Position = uProjection * (uModel * vec4(aPos, 1.0)); vColour = aColour; }\n";
    const char* fragmentText =
        "#version 150\nin vec4 vColour;\nout vec4 fragColour;\nvoid main() { fragColour = vColour; }\n";
    auto compile = [](GLenum kind, const char* text) {
        const GLuint shader = glCreateShader(kind);
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        return shader;
    };
    const GLuint program = glCreateProgram();
    const GLuint stages[2] = {compile(GL_VERTEX_SHADER, vertexText), compile(GL_FRAGMENT_SHADER, fragmentText)};
    for (GLuint stage : stages)
        glAttachShader(program, stage);
    glBindAttribLocation(program, 0, "aPos");
    glBindAttribLocation(program, 1, "aColour");
    glLinkProgram(program);
    for (GLuint stage : stages)
        glDeleteShader(stage);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE);

    // Flat faces: each triangle's three corners carry its face's lit colour.
    std::vector<float> vertices;
    for (size_t t = 0; t + 2 < box.indices.size(); t += 3) {
        const uint32_t first = box.indices[t];
        const std::array<float, 4> colour = ServedIconLitFace(box.faceColours[t / 3], box.normals[first], model);
        for (size_t k = 0; k < 3; ++k) {
            const std::array<float, 3>& p = box.positions[box.indices[t + k]];
            vertices.insert(vertices.end(), p.begin(), p.end());
            vertices.insert(vertices.end(), colour.begin(), colour.end());
        }
    }
    GLuint colourTexture = 0;
    GLuint depthBuffer = 0;
    GLuint frameBuffer = 0;
    glGenTextures(1, &colourTexture);
    glBindTexture(GL_TEXTURE_2D, colourTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenRenderbuffers(1, &depthBuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, depthBuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, kWidth, kHeight);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glGenFramebuffers(1, &frameBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colourTexture, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    GLuint buffer = 0;
    GLuint vertexArray = 0;
    glGenBuffers(1, &buffer);
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(), GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 7 * 4, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 7 * 4, reinterpret_cast<const void*>(12));

    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glViewport(0, 0, kWidth, kHeight);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glViewport(1, 1, ObjectSprite::kIconWidth, ObjectSprite::kIconHeight);
    glDepthRange(0.0, 1.0);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glUseProgram(program);
    glUniformMatrix4fv(glGetUniformLocation(program, "uModel"), 1, GL_FALSE, model.m);
    glUniformMatrix4fv(glGetUniformLocation(program, "uProjection"), 1, GL_FALSE, projection.m);
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertices.size() / 7));

    std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());

    glDisable(GL_DEPTH_TEST);
    glUseProgram(0);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteVertexArrays(1, &vertexArray);
    glDeleteBuffers(1, &buffer);
    glDeleteFramebuffers(1, &frameBuffer);
    glDeleteRenderbuffers(1, &depthBuffer);
    glDeleteTextures(1, &colourTexture);
    glDeleteProgram(program);
    std::vector<float> picture(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        picture[i] = float(bytes[i]) / 255.0f;
    return picture;
}

// The outline and shadow passes of tools/glsl_reference.py over a 38 x 34 picture, the icon's
// 36 x 32 cut from (1, 1) in bytes.
std::vector<uint8_t> ServedIconReferenceOutline(const std::vector<float>& picture, const std::string& home,
                                                uint8_t mode, uint32_t shadow)
{
    static_assert(ObjectSprite::kTargetWidth == ObjectSprite::kIconWidth + 2);
    static_assert(ObjectSprite::kTargetHeight == ObjectSprite::kIconHeight + 2);
    return test::IconReferenceOutline(picture, home, mode, shadow);
}

// Pending while the box's model is being built, then Ready with a cell equal, within 2/255 in
// every channel, to the reference: the same box drawn here in plain GL through the icon camera's
// matrices with each face lit as the icon's light lights it, outlined by the python dilation.
TEST_F(ServedIconGlTest, TheIconEqualsAPlainGlDrawOfTheBoxLitAndOutlinedByTheReference)
{
    const ServedIconBoxShape box = ServedIconBuilderBox();
    ASSERT_EQ(box.positions.size(), 24u);
    ASSERT_EQ(box.normals.size(), 24u);
    ASSERT_EQ(box.indices.size(), 36u);
    ASSERT_EQ(box.faceColours.size(), 12u);
    struct Case {
        uint8_t mode;
        int32_t outlineColour;
        int16_t rotationX;
        int16_t rotationY;
        int16_t rotationZ;
    };
    // Face on, then turned so that three sides show under different light; outlined in the first
    // mode, and further away in the second with a coloured shadow.
    const Case cases[] = {
        {1, 0, 0, 0, 0},
        {1, 0x000000, 150, 300, 0},
        {2, 0x336699, -200, 700, 90},
        {0, 0x804020, 100, -350, -60},
    };
    int32_t id = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(id);
        ItemDefinition& item = *AddItem(id);
        item.spriteRotationX = uint16_t(c.rotationX);
        item.spriteRotationY = uint16_t(c.rotationY);
        item.spriteRotationZ = uint16_t(c.rotationZ);
        ObjectSpriteSlot slot;
        slot.SetOutline(c.mode, c.outlineColour);
        bool changed = false;
        // Until the model is built the icon is Pending and nothing is placed.
        host->buildingAnswers = 2;
        for (int attempt = 0; attempt < 2; ++attempt) {
            ASSERT_EQ(slot.GetSprite(*host, id, 1, changed), ArchiveStatus::Pending);
            EXPECT_FALSE(changed);
            EXPECT_FALSE(slot.Sprite());
        }
        EXPECT_FALSE(host->FindSprite(ObjectSpriteKey::Encode(id, c.mode, false, c.outlineColour)));
        ASSERT_EQ(slot.GetSprite(*host, id, 1, changed), ArchiveStatus::Ready);
        EXPECT_TRUE(changed);
        ASSERT_TRUE(slot.Sprite() && slot.Sprite()->IsPlaced());
        const ServedIconCell cell = ServedIconReadCell(*slot.Sprite());

        const Matrix44 model = ObjectSprite::ModelMatrix(item, twoTone->bounds, ObjectSprite::IconZoom(kZoom, c.mode, false));
        const Matrix44 projection = ObjectSprite::IconProjection(ObjectSprite::IconDepthRange(twoTone->bounds, model));
        const std::vector<float> plain = ServedIconPlainDraw(box, model, projection);
        const std::vector<uint8_t> expected =
            ServedIconReferenceOutline(plain, home, c.mode, uint32_t(c.outlineColour) | 0xFF000001u);
        ASSERT_EQ(expected.size(), cell.pixels.size());
        int32_t covered = 0;
        for (int32_t y = 0; y < ObjectSprite::kIconHeight; ++y) {
            for (int32_t x = 0; x < ObjectSprite::kIconWidth; ++x) {
                const uint8_t* got = cell.At(x, y);
                const uint8_t* want = &expected[(size_t(y) * ObjectSprite::kIconWidth + size_t(x)) * 4];
                covered += want[3] != 0 ? 1 : 0;
                for (int32_t k = 0; k < 4; ++k)
                    ASSERT_LE(std::abs(int32_t(got[k]) - int32_t(want[k])), 2)
                        << "at (" << x << ", " << y << ") channel " << k << ": " << int(got[k]) << " expected "
                        << int(want[k]);
            }
        }
        // The box fills a good part of the cell: the comparison is not of two empty pictures.
        EXPECT_GT(covered, ObjectSprite::kIconWidth * ObjectSprite::kIconHeight / 3);
        ++id;
    }
}

} // namespace
} // namespace hvn::test
