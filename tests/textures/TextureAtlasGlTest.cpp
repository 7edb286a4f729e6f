#include "TextureGroupFixtures.h"
#include "gl/TextureTestSupport.h"

#include "gl/GlFunctions.h"
#include "gl/GpuTexture.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/TextureFormat.h"
#include "textures/MaterialRecord.h"
#include "textures/TextureAtlas.h"
#include "textures/TextureFillPatterns.h"
#include "textures/TextureManager.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

namespace hvn::test {
namespace {

// A raw group of one level whose texel (x, y) is (x, y, x ^ y, 255).
std::vector<uint8_t> PatternGroup(uint32_t edge)
{
    std::vector<uint8_t> bytes {1};
    for (uint32_t value : {edge, edge}) {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(uint8_t(value >> shift));
    }
    for (uint32_t y = 0; y < edge; ++y) {
        for (uint32_t x = 0; x < edge; ++x)
            bytes.insert(bytes.end(), {uint8_t(x), uint8_t(y), uint8_t(x ^ y), 255});
    }
    return bytes;
}

class TextureAtlasGlTest : public DirectContextTest {
protected:
    void SetUp() override
    {
        DirectContextTest::SetUp();
        if (HasFatalFailure())
            return;
        // A 1024-texel atlas keeps the read-backs small.
        AtlasConfig config;
        config.gridWidth = 64;
        manager.SetAtlasConfig(config);
        manager.SetMaterialTable(&table);
        manager.SetTextureDetail(1);
        MaterialRecord record;
        record.valid = 1;
        record.id = 0;
        record.hasPrimary = 1;
        record.primaryTextureId = 40;
        record.textureSize = 32;
        record.specular = 2.0f;
        record.wrapU = 1;
        table.Records().PushBack(record);
        groups.Put(TextureArchive::Raw, 40, PatternGroup(32));
    }

    // One frame: the manager's step, then the device's frame notification with the GPU done.
    void Frame()
    {
        manager.UpdateFrame();
        glFinish();
        device->NotifyListeners();
    }

    FakeTextureGroups groups;
    MaterialTable table;
    TextureManager manager {groups};
};

// Through the GL device: the image lands in its region, the reserved textures hold their
// pattern bytes, and the material's block reaches its settings slot.
TEST_F(TextureAtlasGlTest, RegionsAndSettingsReadBackOnTheDevice)
{
    SharedPtr<AtlasBinding> binding = MakeMaterialBinding(manager, AtlasKind::Rgba, std::vector<int32_t> {0}, 0);
    ASSERT_TRUE(binding);
    TextureAtlas& atlas = *binding->atlas;
    ASSERT_TRUE(atlas.HasStorage());
    for (int frame = 0; frame < 10; ++frame)
        Frame();
    ASSERT_FALSE(atlas.HasPendingSettings(0));

    const uint32_t size = atlas.AtlasSize();
    ASSERT_EQ(size, 1024u);
    const std::vector<uint8_t> texels = ReadLevel(atlas.AtlasTexture()->Texture()->Name(), 0, size, size);
    const AtlasTextureEntry* slot = atlas.FindSlot(40);
    ASSERT_NE(slot, nullptr);
    const uint32_t left = slot->cellX * 16;
    const uint32_t top = slot->cellY * 16;
    for (uint32_t y = 0; y < 32; ++y) {
        for (uint32_t x = 0; x < 32; ++x) {
            const size_t at = (size_t(top + y) * size + left + x) * 4;
            ASSERT_EQ(std::vector<uint8_t>(texels.begin() + at, texels.begin() + at + 4),
                      (std::vector<uint8_t> {uint8_t(x), uint8_t(y), uint8_t(x ^ y), 255}))
                << x << "," << y;
        }
    }
    // Reserved textures -1 to -4 side by side on the top row: patterns 0, 2, 3 and 1.
    const uint8_t patterns[4] {0, 2, 3, 1};
    for (uint32_t k = 0; k < 4; ++k) {
        const std::span<const uint8_t> pattern = TextureFillPattern(FillLayout::Bytes4, patterns[k]);
        const size_t at = (size_t(20) * size + k * 128 + 20) * 4;
        EXPECT_EQ(std::vector<uint8_t>(texels.begin() + at, texels.begin() + at + 4),
                  std::vector<uint8_t>(pattern.begin(), pattern.end()))
            << k;
    }

    const std::vector<uint8_t> settings = ReadLevel(atlas.SettingsTexture()->Texture()->Name(), 0, 128, 128);
    MaterialSettingsBlock expected;
    expected.Encode(table.Records()[0]);
    const uint32_t xs[3] {slot->cellX + 2, 8 + 2, 16 + 2};
    const uint32_t ys[3] {slot->cellY + 2, 2, 2};
    const uint32_t sizes[3] {2, 4, 4};
    expected.StoreTextureCoords(xs, ys, sizes);
    const auto bytes = expected.Bytes();
    uint16_t packed = 0;
    ASSERT_TRUE(atlas.GetSettingsSlotXY(0, packed));
    const uint32_t slotX = (packed & 0xFF) * 3;
    const uint32_t slotY = (packed >> 8) * 4;
    for (uint32_t word = 0; word < 12; ++word) {
        const size_t at = (size_t(slotY + word / 3) * 128 + slotX + word % 3) * 4;
        EXPECT_EQ(std::vector<uint8_t>(settings.begin() + at, settings.begin() + at + 4),
                  std::vector<uint8_t>(bytes.begin() + word * 4, bytes.begin() + word * 4 + 4))
            << word;
    }
    // Released and rebuilt storage comes back with the image queued again.
    manager.RebuildAtlases();
    EXPECT_TRUE(atlas.HasStorage());
    EXPECT_TRUE(atlas.IsTexturePending(40));
}

// The 12 texels of settings slot `slot`, row by row.
std::vector<uint8_t> TextureAtlasGlSlotTexels(const std::vector<uint8_t>& settings, uint32_t slot)
{
    const uint32_t x = (slot % 42) * 3;
    const uint32_t y = (slot / 42) * 4;
    std::vector<uint8_t> block;
    for (uint32_t row = 0; row < 4; ++row) {
        const size_t at = (size_t(y + row) * 128 + x) * 4;
        block.insert(block.end(), settings.begin() + at, settings.begin() + at + 12);
    }
    return block;
}

// While a material's texture has not arrived its slot shows the default block of its layout,
// whether the device resets from the default pixel-unpack buffers or, without them, copies the
// default slot, or, without texture copies either, writes the default block it kept; once the
// texture is there the material's own block replaces it.
TEST_F(TextureAtlasGlTest, SlotsWaitingForTheirTexturesShowTheDefaultBlockOfTheirLayout)
{
    MaterialRecord alt;
    alt.valid = 1;
    alt.id = 1;
    alt.altLayout = 1;
    alt.altTextureIds[0] = 41;
    alt.altTextureSizes[0] = 32;
    alt.emissiveColour = 0x204060;
    table.Records().PushBack(alt);
    table.Records()[0].primaryTextureId = 42;
    const GlFunctions functions = main->Gl();
    struct Case {
        const char* what;
        bool unpackBuffers;
        bool texelCopies;
    };
    for (const Case c : {Case {"pixel-unpack buffers", true, true}, Case {"copies", false, true},
                         Case {"kept blocks", false, false}}) {
        SCOPED_TRACE(c.what);
        ChangeCaps([&](DeviceCapabilities& caps) { caps.pixelBufferObjects = c.unpackBuffers; });
        GlFunctions edited = functions;
        if (!c.texelCopies)
            edited.CopyImageSubData = nullptr;
        main->ReplaceGlFunctions(edited);
        TextureManager local {groups};
        local.SetAtlasConfig(manager.GetAtlasConfig());
        local.SetMaterialTable(&table);
        local.SetTextureDetail(1);
        groups.Put(TextureArchive::Raw, 41, PatternGroup(32), false);
        groups.Put(TextureArchive::Raw, 42, PatternGroup(32), false);
        SharedPtr<AtlasBinding> binding = MakeMaterialBinding(local, AtlasKind::Rgba, std::vector<int32_t> {0, 1}, 0);
        ASSERT_TRUE(binding);
        TextureAtlas& atlas = *binding->atlas;
        ASSERT_TRUE(atlas.HasStorage());
        glFinish();
        std::vector<uint8_t> settings = ReadLevel(atlas.SettingsTexture()->Texture()->Name(), 0, 128, 128);
        const std::vector<uint8_t> normalDefault = TextureAtlasGlSlotTexels(settings, 1);
        const std::vector<uint8_t> altDefault = TextureAtlasGlSlotTexels(settings, 3);
        // The two defaults differ (their layouts place the sizes apart), so a wrong source shows.
        ASSERT_NE(normalDefault, altDefault);
        ASSERT_NE(normalDefault, std::vector<uint8_t>(48, 0));
        const AtlasMaterialEntry* normal = atlas.FindMaterial(0);
        const AtlasMaterialEntry* alternative = atlas.FindMaterial(1);
        ASSERT_TRUE(normal && alternative);
        EXPECT_EQ(TextureAtlasGlSlotTexels(settings, uint32_t(normal->settingsSlot)), normalDefault);
        EXPECT_EQ(TextureAtlasGlSlotTexels(settings, uint32_t(alternative->settingsSlot)), altDefault);

        groups.Arrive(TextureArchive::Raw, 41);
        groups.Arrive(TextureArchive::Raw, 42);
        for (int frame = 0; frame < 10; ++frame) {
            local.UpdateFrame();
            glFinish();
            device->NotifyListeners();
        }
        ASSERT_FALSE(atlas.HasPendingSettings(1));
        settings = ReadLevel(atlas.SettingsTexture()->Texture()->Name(), 0, 128, 128);
        MaterialSettingsBlock expected;
        expected.Encode(table.Records()[1]);
        const auto coords = atlas.GetMaterialTextureCoords(1, atlas.Border());
        const uint32_t xs[3] {coords[0][0], coords[1][0], coords[2][0]};
        const uint32_t ys[3] {coords[0][1], coords[1][1], coords[2][1]};
        const uint32_t sizes[3] {coords[0][2], coords[1][2], coords[2][2]};
        expected.StoreTextureCoords(xs, ys, sizes);
        const auto bytes = expected.Bytes();
        EXPECT_EQ(TextureAtlasGlSlotTexels(settings, uint32_t(alternative->settingsSlot)),
                  std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    main->ReplaceGlFunctions(functions);
}

// A DXT5 atlas keeps the reserved blocks as given: pattern 2's block, not its RGBA row.
TEST_F(TextureAtlasGlTest, CompressedReservedTexturesHoldThePatternBytes)
{
    if (!device->Caps().s3tc)
        GTEST_SKIP() << "the device has no S3TC textures";
    manager.SetTextureDetail(1);
    SharedPtr<AtlasBinding> binding = manager.AcquireAtlasBinding(AtlasKind::Default, std::vector {AtlasMaterialRequest {}});
    ASSERT_TRUE(binding);
    TextureAtlas& atlas = *binding->atlas;
    const uint32_t format = atlas.AtlasTexture()->Format();
    ASSERT_TRUE(format == TextureFormatId::kDxt5 || format == TextureFormatId::kDxt5 + 1) << format;
    const uint32_t size = atlas.AtlasSize();
    glBindTexture(GL_TEXTURE_2D, atlas.AtlasTexture()->Texture()->Name());
    std::vector<uint8_t> blocks(size_t(size) * size, 0xCD);
    glGetCompressedTexImage(GL_TEXTURE_2D, 0, blocks.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // Texture -2 starts at texel 128 of the top row: block column 32 of block row 0.
    const std::span<const uint8_t> pattern = TextureFillPattern(FillLayout::Block16, 2);
    const size_t at = size_t(128 / 4) * 16;
    EXPECT_EQ(std::vector<uint8_t>(blocks.begin() + at, blocks.begin() + at + 16),
              std::vector<uint8_t>(pattern.begin(), pattern.end()));
}

} // namespace
} // namespace hvn::test
