// The icon host on llvmpipe: a picture put into "ObjectSprite0" by plain GL, outlined by the
// post-processing chain and copied into the interface atlas, must equal the same picture outlined
// by an independent dilation in this file and cut to its 36 x 32 icon; the linked-item overlay
// must equal the alpha blend worked out here; and an icon whose model cannot draw yet answers
// Pending with nothing placed and the world's light and switches as they were.

#include "../passes/RendererGlFixture.h"

#include "core/HeapShared.h"
#include "definitions/ItemDefinition.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "models/Model.h"
#include "models/ModelPools.h"
#include "models/build/ModelBuildInput.h"
#include "renderer/canvas/Canvas2D.h"
#include "renderer/canvas/ClipRect.h"
#include "renderer/icons/ObjectSprite.h"
#include "renderer/icons/RendererObjectSpriteHost.h"
#include "shaders/BlockEffects.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteAtlasPage.h"
#include "textures/sprites/SpriteRef.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace hvn {
namespace {

constexpr int32_t kIconHostWidth = ObjectSprite::kTargetWidth;
constexpr int32_t kIconHostHeight = ObjectSprite::kTargetHeight;
// Every channel may differ by this much after the GPU's float-to-byte conversions.
constexpr int32_t kIconHostTolerance = 2;

// RGBA bytes, rows bottom-up as glReadPixels gives them.
struct IconHostImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;

    IconHostImage(int32_t w, int32_t h) : width(w), height(h), pixels(size_t(w) * size_t(h) * 4, 0) {}
    uint8_t* At(int32_t x, int32_t y) { return &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
    const uint8_t* At(int32_t x, int32_t y) const { return &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
};

// One rectangle of the test picture, in target pixels (GL rows, bottom-up), colour RGBA.
struct IconHostBlock {
    int32_t x, y, width, height;
    std::array<uint8_t, 4> colour;
};

// An asymmetric picture well inside the target, so that the rings and the shadow stay off the
// border and a copy shifted by one pixel either way shows: a block, a bar touching it diagonally,
// a lone half-transparent texel and one too faint to count as visible (alpha 5 < 0.02 x 255).
const IconHostBlock kIconHostPicture[] = {
    {6, 5, 11, 9, {200, 40, 30, 255}},
    {17, 14, 9, 3, {20, 180, 60, 255}},
    {29, 24, 1, 1, {40, 60, 220, 128}},
    {10, 25, 2, 2, {250, 250, 250, 5}},
};

bool IconHostVisible(const uint8_t* texel)
{
    return float(texel[3]) / 255.0f > 0.02f;
}

// The outline as the effect defines it: P rings one texel wide (the first in the blue of 2/255,
// further ones white), then one shadow pass that adds the shadow colour only where the texel at
// (-1, +1) is covered, then the clamp pass that makes covered texels opaque and clears the rest.
IconHostImage IconHostOutline(const IconHostImage& input, int32_t rings, uint32_t shadowArgb)
{
    const int32_t passes = rings + (shadowArgb != 0 ? 1 : 0) + 1;
    IconHostImage current = input;
    for (int32_t pass = 0; pass < passes; ++pass) {
        IconHostImage next(input.width, input.height);
        const bool clamp = pass == passes - 1;
        const bool shadow = pass >= rings;
        std::array<uint8_t, 4> colour {};
        if (pass < rings)
            colour = pass == 0 ? std::array<uint8_t, 4> {0, 0, 2, 255} : std::array<uint8_t, 4> {255, 255, 255, 255};
        else
            colour = {uint8_t(shadowArgb >> 16), uint8_t(shadowArgb >> 8), uint8_t(shadowArgb), uint8_t(shadowArgb >> 24)};
        for (int32_t y = 1; y + 1 < input.height; ++y) {
            for (int32_t x = 1; x + 1 < input.width; ++x) {
                const uint8_t* texel = current.At(x, y);
                uint8_t* out = next.At(x, y);
                if (clamp) {
                    if (IconHostVisible(texel))
                        *out = texel[0], out[1] = texel[1], out[2] = texel[2], out[3] = 255;
                    continue;
                }
                if (IconHostVisible(texel)) {
                    std::copy(texel, texel + 4, out);
                    continue;
                }
                const int32_t alphaSum = current.At(x - 1, y)[3] + current.At(x + 1, y)[3] + current.At(x, y + 1)[3]
                                         + current.At(x, y - 1)[3];
                const bool ringCovered = float(alphaSum) / 255.0f > 0.02f;
                const bool diagonalCovered = IconHostVisible(current.At(x - 1, y + 1));
                if (!ringCovered || (shadow && !diagonalCovered))
                    continue;
                std::copy(colour.begin(), colour.end(), out);
            }
        }
        current = next;
    }
    return current;
}

class IconHostGlTestHost final : public RendererObjectSpriteHost {
public:
    using RendererObjectSpriteHost::RendererObjectSpriteHost;

    SharedRef<ItemDefinition> FindItem(int32_t id, ArchiveStatus& status) override
    {
        for (const SharedRef<ItemDefinition>* known : {&item, &linked}) {
            if (*known && (*known)->Id() == id) {
                status = ArchiveStatus::Ready;
                return *known;
            }
        }
        status = ArchiveStatus::NotFound;
        return SharedRef<ItemDefinition>();
    }
    ArchiveStatus RequestModel(const ItemDefinition& definition, AssetHandle& handle, bool) override
    {
        if (!handle.HoldsAnything())
            handle.Assign(linked && definition.Id() == linked->Id() ? linkedModel : model);
        return ArchiveStatus::Ready;
    }

    SharedRef<ItemDefinition> item;
    SharedPtr<Model> model;
    // An optional second item that `item` names in one of its template pairs.
    SharedRef<ItemDefinition> linked;
    SharedPtr<Model> linkedModel;
};

class IconHostGlTest : public test::RendererGlFixture {
protected:
    void SetUp() override
    {
        RendererGlFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(renderer->Start(""));
        renderer->CreatePasses();
        ASSERT_TRUE(renderer->CreatePostProcessing());
        atlas = std::make_unique<SpriteAtlas>(SpriteAtlasLimits {});
        host = std::make_unique<IconHostGlTestHost>(*renderer, *atlas);
        ASSERT_TRUE(host->PrepareTargets());
    }

    void TearDown() override
    {
        host.reset();
        atlas.reset();
        RendererGlFixture::TearDown();
    }

    GLuint TargetName(ObjectSpriteHost::Target target) { return host->TargetFrameBuffer(target)->Name(); }

    void Paint(ObjectSpriteHost::Target target, const IconHostBlock* blocks, size_t count)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, TargetName(target));
        glEnable(GL_SCISSOR_TEST);
        for (size_t i = 0; i < count; ++i) {
            const IconHostBlock& b = blocks[i];
            glScissor(b.x, b.y, b.width, b.height);
            glClearColor(b.colour[0] / 255.0f, b.colour[1] / 255.0f, b.colour[2] / 255.0f, b.colour[3] / 255.0f);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        glDisable(GL_SCISSOR_TEST);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    IconHostImage Read(ObjectSpriteHost::Target target)
    {
        IconHostImage image(kIconHostWidth, kIconHostHeight);
        glBindFramebuffer(GL_FRAMEBUFFER, TargetName(target));
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kIconHostWidth, kIconHostHeight, GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return image;
    }

    std::unique_ptr<SpriteAtlas> atlas;
    std::unique_ptr<IconHostGlTestHost> host;
};

::testing::AssertionResult IconHostSame(const uint8_t* actual, const uint8_t* expected, int32_t x, int32_t y)
{
    for (int c = 0; c < 4; ++c) {
        if (std::abs(int32_t(actual[c]) - int32_t(expected[c])) > kIconHostTolerance) {
            return ::testing::AssertionFailure()
                   << "at (" << x << ", " << y << ") channel " << c << ": " << int32_t(actual[c]) << " expected "
                   << int32_t(expected[c]);
        }
    }
    return ::testing::AssertionSuccess();
}

TEST_F(IconHostGlTest, TheTargetsAreTheTwoIconSizedRgbaTargetsAndClearToTransparent)
{
    for (auto target : {ObjectSpriteHost::Target::Main, ObjectSpriteHost::Target::Overlay}) {
        FrameBuffer* frameBuffer = host->TargetFrameBuffer(target);
        ASSERT_NE(frameBuffer, nullptr);
        EXPECT_EQ(frameBuffer->Width(), uint32_t(kIconHostWidth));
        EXPECT_EQ(frameBuffer->Height(), uint32_t(kIconHostHeight));
        ASSERT_FALSE(frameBuffer->GetColourTextures().IsEmpty());
        EXPECT_EQ(frameBuffer->GetColourTextures()[0]->Desc().format, ObjectSprite::kTargetFormat);
        Paint(target, kIconHostPicture, std::size(kIconHostPicture));
        host->ClearTarget(target);
        const IconHostImage cleared = Read(target);
        for (uint8_t byte : cleared.pixels)
            ASSERT_EQ(byte, 0);
    }
    // Asked again, the same targets are kept.
    FrameBuffer* before = host->TargetFrameBuffer(ObjectSpriteHost::Target::Main);
    ASSERT_TRUE(host->PrepareTargets());
    EXPECT_EQ(host->TargetFrameBuffer(ObjectSpriteHost::Target::Main), before);
}

TEST_F(IconHostGlTest, TheOutlinedPictureLandsInItsAtlasCellAsTheReferenceDilationCutsIt)
{
    struct Case {
        uint8_t mode;
        uint32_t colour;
    };
    // The slot's colours always carry an opaque alpha and bit 0 (colour | 0xFF000001).
    const Case cases[] = {
        {0, 0xFF000001u},
        {1, 0xFF102031u},
        {2, 0xFFC08041u},
    };
    int32_t itemId = 4151;
    for (const Case& c : cases) {
        SCOPED_TRACE(int32_t(c.mode));
        host->ClearTarget(ObjectSpriteHost::Target::Main);
        Paint(ObjectSpriteHost::Target::Main, kIconHostPicture, std::size(kIconHostPicture));
        const IconHostImage drawn = Read(ObjectSpriteHost::Target::Main);
        const IconHostImage expected = IconHostOutline(drawn, c.mode, c.colour);

        ASSERT_TRUE(host->OutlineTarget(ObjectSpriteHost::Target::Main, c.mode, c.colour));
        const IconHostImage outlined = Read(ObjectSpriteHost::Target::Main);
        for (int32_t y = 0; y < kIconHostHeight; ++y)
            for (int32_t x = 0; x < kIconHostWidth; ++x)
                ASSERT_TRUE(IconHostSame(outlined.At(x, y), expected.At(x, y), x, y));

        const uint64_t key = ObjectSpriteKey::Encode(itemId++, c.mode, false, int32_t(c.colour & 0xFFFFFF));
        EXPECT_FALSE(host->FindSprite(key));
        const SharedPtr<SpriteRef> placed = host->PlaceSprite(key);
        ASSERT_TRUE(placed);
        ASSERT_TRUE(placed->IsPlaced());
        EXPECT_EQ(host->FindSprite(key).Get(), placed.Get());
        const SpriteAtlasPage& page = *placed->page;
        const AtlasRect& rect = page.slots[size_t(placed->slot)].rect;
        ASSERT_EQ(rect.width, ObjectSprite::kIconWidth);
        ASSERT_EQ(rect.height, ObjectSprite::kIconHeight);
        ASSERT_TRUE(page.texture);
        std::vector<uint8_t> pixels(size_t(page.width) * size_t(page.height) * 4);
        glBindTexture(GL_TEXTURE_2D, page.texture->Name());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        // The cell holds the target's rows 1 to 32 and columns 1 to 36, in the target's row order.
        for (int32_t y = 0; y < ObjectSprite::kIconHeight; ++y) {
            for (int32_t x = 0; x < ObjectSprite::kIconWidth; ++x) {
                const uint8_t* cell = &pixels[(size_t(rect.y + y) * page.width + size_t(rect.x + x)) * 4];
                ASSERT_TRUE(IconHostSame(cell, expected.At(x + 1, y + 1), x, y));
            }
        }
    }
}

TEST_F(IconHostGlTest, TheOverlayIsAlphaBlendedOverTheMainPicture)
{
    host->ClearTarget(ObjectSpriteHost::Target::Main);
    host->ClearTarget(ObjectSpriteHost::Target::Overlay);
    Paint(ObjectSpriteHost::Target::Main, kIconHostPicture, std::size(kIconHostPicture));
    const IconHostBlock overlay[] = {
        {12, 8, 14, 10, {0, 0, 255, 255}},
        {3, 20, 8, 6, {255, 255, 0, 96}},
    };
    Paint(ObjectSpriteHost::Target::Overlay, overlay, std::size(overlay));
    const IconHostImage below = Read(ObjectSpriteHost::Target::Main);
    const IconHostImage above = Read(ObjectSpriteHost::Target::Overlay);

    host->DrawOverlay();
    const IconHostImage blended = Read(ObjectSpriteHost::Target::Main);
    for (int32_t y = 0; y < kIconHostHeight; ++y) {
        for (int32_t x = 0; x < kIconHostWidth; ++x) {
            const uint8_t* s = above.At(x, y);
            const uint8_t* d = below.At(x, y);
            const float a = s[3] / 255.0f;
            uint8_t expected[4];
            for (int c = 0; c < 3; ++c)
                expected[c] = uint8_t(std::lround(s[c] * a + d[c] * (1.0f - a)));
            expected[3] = uint8_t(std::lround(s[3] + d[3] * (1.0f - a)));
            ASSERT_TRUE(IconHostSame(blended.At(x, y), expected, x, y));
        }
    }
}

TEST_F(IconHostGlTest, AModelPartWithoutGpuBuffersAnswersPendingAndLeavesTheWorldAsItWas)
{
    host->item = MakeHeapShared<ItemDefinition>(nullptr, 995);
    host->model = MakePooledModel();
    host->model->meshParts.PushBack(MeshPartPool::Create(host->model.Get(), 1));
    ASSERT_TRUE(host->model->meshParts[0]->geometry);
    host->model->state = ModelState::Finalised;
    ShaderEffectRegistry& effects = renderer->Effects();
    effects.Enable(kEffectFogDistance);
    SunlightEffect& sun = effects.EffectAs<SunlightEffect>(kEffectSunlightDirectLighting);
    SunlightState world;
    world.SetDefaults();
    sun.SetState(world);
    const ShaderEffectSet requested = effects.Requested();

    ObjectSpriteSlot slot;
    slot.SetOutline(1, 0x203040);
    bool changed = false;
    EXPECT_EQ(slot.GetSprite(*host, 995, 1, changed), ArchiveStatus::Pending);
    EXPECT_FALSE(changed);
    EXPECT_FALSE(slot.Sprite());
    EXPECT_TRUE(slot.HoldsModels());
    EXPECT_FALSE(host->FindSprite(ObjectSpriteKey::Encode(995, 1, false, 0x203040)));
    EXPECT_TRUE(atlas->Pages().empty());

    EXPECT_TRUE(effects.Requested() == requested);
    const SunlightState& after = sun.State();
    EXPECT_EQ(after.ambientColour.to, world.ambientColour.to);
    EXPECT_EQ(after.sunColour.to, world.sunColour.to);
    EXPECT_EQ(after.sunDirection.to, world.sunDirection.to);
}

// A finalised model whose one mesh part has no GPU buffers yet: its draw reports them held back.
SharedPtr<Model> IconHostHeldBackModel()
{
    SharedPtr<Model> model = MakePooledModel();
    model->meshParts.PushBack(MeshPartPool::Create(model.Get(), 1));
    model->state = ModelState::Finalised;
    return model;
}

// A finalised model with nothing to draw: ready at once.
SharedPtr<Model> IconHostEmptyModel()
{
    SharedPtr<Model> model = MakePooledModel();
    model->state = ModelState::Finalised;
    return model;
}

// Both late Pending exits (the item behind a linked item held back, so the first of the draws
// stops; or the last draw reporting held-back buffers) while the world's sun is half way through a
// transition on a timed clock: the "Sunlight" block the world's programs read, every ramp of the
// sun and the requested effects are exactly as before the call, and nothing is placed.
TEST_F(IconHostGlTest, LatePendingExitsLeaveTheWorldsSunlightBlockAndEffectsExactlyAsTheyWere)
{
    struct Case {
        const char* name;
        size_t pair;  // the template pair naming the linked item: 0 draws it on top, 1 behind
        bool itemHeldBack;
        bool linkedHeldBack;
    };
    const Case cases[] = {
        {"behind, the linked item drawn first is held back", 1, false, true},
        {"behind, the item drawn last is held back", 1, true, false},
        {"on top, the item is held back", 0, true, false},
        {"on top, the linked item drawn last is held back", 0, false, true},
    };
    ShaderEffectRegistry& effects = renderer->Effects();
    effects.Enable(kEffectFogDistance);
    effects.Enable(kEffectSsao);
    effects.Disable(kEffectGouraudShading);
    SunlightEffect& sun = effects.EffectAs<SunlightEffect>(kEffectSunlightDirectLighting);
    sun.SetFrameTime(1500, true);
    SunlightState world;
    world.SetDefaults();
    world.sunDirection.Start({0.3f, -0.8f, 0.5f}, 1000, 1000);
    world.sunColour.Start({0.9f, 0.6f, 0.2f}, 1000, 1000);
    world.ambientColour.Start({0.1f, 0.2f, 0.35f}, 1200, 600);
    sun.SetState(world);
    const SunlightBlockData block = sun.BlockData();
    // Mid-way: the block shows neither end of the transitions.
    ASSERT_NE(block.sunColour, world.sunColour.to);
    ASSERT_NE(block.sunColour, world.sunColour.from);
    const ShaderEffectSet requested = effects.Requested();
    ASSERT_TRUE(requested.Has(kEffectSsao));

    int32_t id = 2000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host->item = MakeHeapShared<ItemDefinition>(nullptr, ++id);
        host->linked = MakeHeapShared<ItemDefinition>(nullptr, ++id);
        host->item->templatePairs[c.pair] = {uint16_t(host->linked->Id()), 3};
        host->model = c.itemHeldBack ? IconHostHeldBackModel() : IconHostEmptyModel();
        host->linkedModel = c.linkedHeldBack ? IconHostHeldBackModel() : IconHostEmptyModel();

        ObjectSpriteSlot slot;
        slot.SetOutline(1, 0x203040);
        bool changed = false;
        EXPECT_EQ(slot.GetSprite(*host, host->item->Id(), 1, changed), ArchiveStatus::Pending);
        EXPECT_FALSE(changed);
        EXPECT_FALSE(slot.Sprite());
        EXPECT_TRUE(slot.HoldsModels()) << "the models are kept for the next attempt";
        EXPECT_FALSE(host->FindSprite(ObjectSpriteKey::Encode(host->item->Id(), 1, false, 0x203040)));

        EXPECT_EQ(std::memcmp(&sun.BlockData(), &block, sizeof block), 0);
        EXPECT_TRUE(effects.Requested() == requested);
        const SunlightState& after = sun.State();
        const std::pair<const Vec3Ramp*, const Vec3Ramp*> ramps[] = {
            {&after.sunDirection, &world.sunDirection},
            {&after.sunColour, &world.sunColour},
            {&after.thirdColour, &world.thirdColour},
            {&after.ambientColour, &world.ambientColour},
        };
        for (const auto& [now, before] : ramps) {
            EXPECT_EQ(now->startMs, before->startMs);
            EXPECT_EQ(now->endMs, before->endMs);
            EXPECT_EQ(now->from, before->from);
            EXPECT_EQ(now->to, before->to);
        }
    }
    EXPECT_TRUE(atlas->Pages().empty());
}

TEST_F(IconHostGlTest, AModelWithNothingToDrawGivesATransparentIconInItsCell)
{
    host->item = MakeHeapShared<ItemDefinition>(nullptr, 1038);
    host->model = MakePooledModel();
    host->model->state = ModelState::Finalised;
    // Whatever the targets held before must not reach the icon.
    Paint(ObjectSpriteHost::Target::Main, kIconHostPicture, std::size(kIconHostPicture));

    // The interface's canvas state comes back after the icon's draw.
    Canvas2D& canvas = renderer->Canvas();
    canvas.SetTargetSize(200, 100);
    canvas.SetClipRect(5, 6, 70, 80);
    const ClipRect clip = renderer->Clip();

    ObjectSpriteSlot slot;
    bool changed = false;
    ASSERT_EQ(slot.GetSprite(*host, 1038, 1, changed), ArchiveStatus::Ready);
    EXPECT_EQ(canvas.TargetWidth(), 200);
    EXPECT_EQ(canvas.TargetHeight(), 100);
    EXPECT_EQ(renderer->Clip().left, clip.left);
    EXPECT_EQ(renderer->Clip().top, clip.top);
    EXPECT_EQ(renderer->Clip().right, clip.right);
    EXPECT_EQ(renderer->Clip().bottom, clip.bottom);
    EXPECT_EQ(clip.right, 75);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(slot.RenderedNew());
    EXPECT_FALSE(slot.HoldsModels());
    ASSERT_TRUE(slot.Sprite());
    ASSERT_TRUE(slot.Sprite()->IsPlaced());
    EXPECT_EQ(slot.Key(), ObjectSpriteKey::Encode(1038, 0, false, 0));

    const SpriteAtlasPage& page = *slot.Sprite()->page;
    const AtlasRect& rect = page.slots[size_t(slot.Sprite()->slot)].rect;
    std::vector<uint8_t> pixels(size_t(page.width) * size_t(page.height) * 4);
    glBindTexture(GL_TEXTURE_2D, page.texture->Name());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    for (int32_t y = 0; y < rect.height; ++y)
        for (int32_t x = 0; x < rect.width; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(pixels[(size_t(rect.y + y) * page.width + size_t(rect.x + x)) * 4 + size_t(c)], 0)
                    << "at (" << x << ", " << y << ")";

    // Asked again, the atlas answers without drawing.
    changed = false;
    ASSERT_EQ(slot.GetSprite(*host, 1038, 1, changed), ArchiveStatus::Ready);
    EXPECT_FALSE(changed);
    EXPECT_FALSE(slot.RenderedNew());
}

} // namespace
} // namespace hvn
