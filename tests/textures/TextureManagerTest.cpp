#include "ImageFixtures.h"
#include "TextureGroupFixtures.h"
#include "gl/TextureTestSupport.h"

#include "gl/GpuTexture.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/TextureFormat.h"
#include "textures/MaterialRecord.h"
#include "textures/TextureManager.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstring>

namespace hvn::test {
namespace {

constexpr uint32_t kDxt1 = TextureSourceFlags::kSourceDxt1;
constexpr uint32_t kDxt5 = TextureSourceFlags::kSourceDxt5;
constexpr uint32_t kKtx = TextureSourceFlags::kSourceKtx;
constexpr uint32_t kRgba = TextureSourceFlags::kSourceRgba;

class TextureManagerTest : public DirectContextTest {
protected:
    FakeTextureGroups groups;
    TextureManager manager { groups };

    const SharedPtr<GpuTexture>& Get2D(int32_t id, uint32_t flags)
    {
        return manager.GetHALTexture(TextureType::Texture2D, id, flags, true, false);
    }

    static std::vector<uint8_t> CompressedLevel(uint32_t target, uint32_t name, int32_t level, uint32_t levelTarget = 0)
    {
        glBindTexture(target, name);
        int32_t size = 0;
        glGetTexLevelParameteriv(levelTarget ? levelTarget : target, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &size);
        std::vector<uint8_t> bytes(size_t(std::max(size, 0)), 0xCD);
        if (size > 0)
            glGetCompressedTexImage(levelTarget ? levelTarget : target, level, bytes.data());
        glBindTexture(target, 0);
        return bytes;
    }
};

// The group is Pending for two frames: the empty texture each time and nothing cached; once it
// arrives one texture is made, and later calls are hits that do not read the archive again.
TEST_F(TextureManagerTest, PendingGivesTheEmptyTextureThenOneTextureAndHits)
{
    groups.PutFixture(TextureArchive::Raw, 5, "raw_rgba", false);
    for (int frame = 0; frame < 2; ++frame) {
        EXPECT_FALSE(Get2D(5, kRgba));
        EXPECT_EQ(manager.CachedTextureCount(), 0u);
        manager.UpdateFrame();
    }
    groups.Arrive(TextureArchive::Raw, 5);
    SharedPtr<GpuTexture> first = Get2D(5, kRgba);
    ASSERT_TRUE(first);
    ASSERT_NE(first->Name(), 0u);
    int32_t fetches = groups.fetches;
    EXPECT_EQ(Get2D(5, kRgba).Get(), first.Get());
    EXPECT_EQ(groups.fetches, fetches);
    EXPECT_EQ(manager.CachedTextureCount(), 1u);
}

// Compressed levels as GL keeps them equal the file's level bytes; level 0 decodes to the
// builder's colours (its blocks use only the two end-point colours, which every S3TC decoder
// gives exactly). ETC2 levels are compared as bytes.
TEST_F(TextureManagerTest, CompressedLevelsKeepTheFileBytes)
{
    LeakCheckPause pause;
    struct Case {
        const char* name;
        TextureArchive archive;
        uint32_t flags;
        bool decodeCheck;
    } cases[] = {
        {"dds_dxt1", TextureArchive::Dds, kDxt1, true},
        {"dds_dxt5", TextureArchive::Dds, kDxt5, true},
        {"ktx_etc2", TextureArchive::Ktx, kKtx, false},
    };
    int32_t id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        groups.PutFixture(c.archive, id, c.name);
        const SharedPtr<GpuTexture>& texture = Get2D(id, c.flags);
        ASSERT_TRUE(texture);
        std::vector<uint8_t> levels = ReadGroupFixture(std::string(c.name) + ".levels");
        std::vector<uint8_t> read;
        for (uint32_t level = 0; level < texture->MipCount(); ++level) {
            std::vector<uint8_t> bytes = CompressedLevel(GL_TEXTURE_2D, texture->Name(), int32_t(level));
            read.insert(read.end(), bytes.begin(), bytes.end());
        }
        EXPECT_EQ(read, levels);
        if (c.decodeCheck) {
            std::vector<uint8_t> rgba = ReadGroupFixture(std::string(c.name) + ".rgba");
            EXPECT_EQ(ReadLevel(texture->Name(), 0, texture->Desc().width, texture->Desc().height), rgba);
        }
        ++id;
    }
}

TEST_F(TextureManagerTest, RawLevelsEqualTheBuilderPictures)
{
    groups.PutFixture(TextureArchive::Raw, 3, "raw_rgba");
    const SharedPtr<GpuTexture>& texture = Get2D(3, kRgba);
    ASSERT_TRUE(texture);
    ASSERT_EQ(texture->MipCount(), 3u);
    std::vector<uint8_t> levels = ReadGroupFixture("raw_rgba.levels");
    std::vector<uint8_t> read;
    for (int32_t level = 0; level < 3; ++level) {
        std::vector<uint8_t> bytes = ReadLevel(texture->Name(), level, 4u >> level, 4u >> level);
        read.insert(read.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(read, levels);
}

// The 256 x 16 strip becomes a 16 x 16 x 16 volume with texel (x, y, z) = strip (16z + x, y).
TEST_F(TextureManagerTest, LookUpStripBecomesAVolume)
{
    LeakCheckPause pause;
    groups.PutFixture(TextureArchive::Raw, 9, "raw_strip");
    const SharedPtr<GpuTexture>& volume = manager.GetHALTexture(TextureType::Texture2D, 9, kRgba, false, true);
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->Target(), uint32_t(GL_TEXTURE_3D));
    EXPECT_EQ(volume->Desc().depth, 16u);
    std::vector<uint8_t> texels(16 * 16 * 16 * 4, 0xCD);
    glBindTexture(GL_TEXTURE_3D, volume->Name());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_3D, 0);
    std::vector<uint8_t> strip = ReadGroupFixture("raw_strip.levels");
    int32_t wrong = 0;
    for (uint32_t z = 0; z < 16; ++z)
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x)
                wrong += std::memcmp(&texels[((z * 16 + y) * 16 + x) * 4], &strip[(y * 256 + 16 * z + x) * 4], 4) != 0;
    EXPECT_EQ(wrong, 0);
    // The volume and the 2D texture of the same id are separate entries.
    EXPECT_TRUE(Get2D(9, kRgba));
    EXPECT_EQ(manager.CachedTextureCount(), 2u);
}

// Strips without a volume shape (height 0, width other than height squared) and groups whose
// header promises more levels than they hold give the empty texture and cache nothing.
TEST_F(TextureManagerTest, BadShapesAndShortChainsGiveTheEmptyTexture)
{
    auto raw = [](uint32_t edge, uint32_t height) {
        std::vector<uint8_t> group { 1, uint8_t(edge >> 24), uint8_t(edge >> 16), uint8_t(edge >> 8), uint8_t(edge),
                                     uint8_t(height >> 24), uint8_t(height >> 16), uint8_t(height >> 8),
                                     uint8_t(height) };
        group.resize(group.size() + size_t(edge) * edge * 4, 0x40);
        return group;
    };
    groups.Put(TextureArchive::Raw, 1, raw(16, 0));
    groups.Put(TextureArchive::Raw, 2, raw(32, 4));
    EXPECT_FALSE(manager.GetHALTexture(TextureType::Texture2D, 1, kRgba, false, true));
    EXPECT_FALSE(manager.GetHALTexture(TextureType::Texture2D, 2, kRgba, false, true));
    groups.PutFixture(TextureArchive::Dds, 3, "dds_levels_short");
    EXPECT_FALSE(Get2D(3, kDxt1));
    // Read as a cube, a one-face chain is six times too short.
    groups.PutFixture(TextureArchive::Dds, 4, "dds_dxt1");
    EXPECT_FALSE(manager.LoadCubeMap(4, kDxt1, false));
    struct Bad {
        const char* fixture;
        TextureArchive archive;
        uint32_t flags;
    } bads[] = {
        {"dds_short_header", TextureArchive::Dds, kDxt1},
        {"dds_length_past_group", TextureArchive::Dds, kDxt5},
        {"ktx_level_past_image", TextureArchive::Ktx, kKtx},
        {"ktx_key_value_past_image", TextureArchive::Ktx, kKtx},
        {"raw_edge_65536", TextureArchive::Raw, kRgba},
        {"raw_short", TextureArchive::Raw, kRgba},
    };
    for (const Bad& bad : bads) {
        groups.PutFixture(bad.archive, 10, bad.fixture);
        EXPECT_FALSE(Get2D(10, bad.flags)) << bad.fixture;
    }
    EXPECT_EQ(manager.CachedTextureCount(), 0u);
}

// 2D, cube-source, sprite and flag variants of one id are separate entries; the 33rd texture
// evicts the first, which a later request loads anew.
TEST_F(TextureManagerTest, VariantsAreSeparateAndThe33rdTextureEvictsTheFirst)
{
    groups.PutFixture(TextureArchive::Raw, 0, "raw_rgba");
    groups.PutFixture(TextureArchive::Sprite, 0, "raw_rgba");
    ASSERT_TRUE(Get2D(0, kRgba));
    ASSERT_TRUE(Get2D(0, kRgba | TextureSourceFlags::kSourceSrgb));
    EXPECT_EQ(manager.CachedTextureCount(), 2u);
    // The sprite archive holds no sprite file under id 0 here, so the sprite read fails alone.
    EXPECT_FALSE(manager.GetHALTexture(TextureType::TextureSprite, 0, kRgba, true, false));
    EXPECT_EQ(manager.CachedTextureCount(), 2u);

    for (int32_t id = 1; id <= 31; ++id)
        groups.PutFixture(TextureArchive::Raw, id, "raw_rgba");
    for (int32_t id = 1; id <= 30; ++id)
        ASSERT_TRUE(Get2D(id, kRgba));
    uint64_t firstKey = TextureManager::DeviceTextureKey(TextureType::Texture2D, 0, kRgba, false);
    EXPECT_TRUE(manager.HasTexture(firstKey));
    ASSERT_TRUE(Get2D(31, kRgba));
    EXPECT_EQ(manager.CachedTextureCount(), 32u);
    EXPECT_FALSE(manager.HasTexture(firstKey));
    int32_t fetches = groups.fetches;
    EXPECT_TRUE(Get2D(0, kRgba));
    EXPECT_EQ(groups.fetches, fetches + 1);
}

// Ageing drops an idle entry held only by the cache after 100 frames; one held elsewhere stays
// until the frame after its last outside reference goes.
TEST_F(TextureManagerTest, AgeingKeepsTexturesHeldElsewhere)
{
    groups.PutFixture(TextureArchive::Raw, 1, "raw_rgba");
    groups.PutFixture(TextureArchive::Raw, 2, "raw_rgba");
    SharedPtr<GpuTexture> held = Get2D(1, kRgba);
    ASSERT_TRUE(held);
    ASSERT_TRUE(Get2D(2, kRgba));
    for (int frame = 0; frame < 99; ++frame)
        manager.UpdateFrame();
    EXPECT_EQ(manager.CachedTextureCount(), 2u);
    manager.UpdateFrame();
    EXPECT_EQ(manager.CachedTextureCount(), 1u);
    EXPECT_TRUE(manager.HasTexture(TextureManager::DeviceTextureKey(TextureType::Texture2D, 1, kRgba, false)));
    for (int frame = 0; frame < 10; ++frame)
        manager.UpdateFrame();
    EXPECT_EQ(manager.CachedTextureCount(), 1u);
    held = SharedPtr<GpuTexture>();
    manager.UpdateFrame();
    EXPECT_EQ(manager.CachedTextureCount(), 0u);
}

// A refresh drops at once, whatever their age, the textures and sources nobody else holds; the
// held texture stays and the next request builds the dropped one anew.
TEST_F(TextureManagerTest, ReleaseUnusedDropsOnlyWhatNobodyElseHolds)
{
    groups.PutFixture(TextureArchive::Raw, 1, "raw_rgba");
    groups.PutFixture(TextureArchive::Raw, 2, "raw_rgba");
    SharedPtr<GpuTexture> held = Get2D(1, kRgba);
    ASSERT_TRUE(held);
    SharedPtr<GpuTexture> dropped = Get2D(2, kRgba);
    ASSERT_TRUE(dropped);
    SharedPtr<TextureData> heldData = manager.GetTextureData(TextureType::Texture2D, 1, kRgba);
    ASSERT_TRUE(heldData);
    const size_t dataBefore = manager.CachedDataCount();
    ASSERT_GE(dataBefore, 1u);
    dropped = SharedPtr<GpuTexture>();

    EXPECT_EQ(manager.ReleaseUnused(), 1 + (dataBefore - 1));
    EXPECT_EQ(manager.CachedTextureCount(), 1u);
    EXPECT_TRUE(manager.HasTexture(TextureManager::DeviceTextureKey(TextureType::Texture2D, 1, kRgba, false)));
    EXPECT_FALSE(manager.HasTexture(TextureManager::DeviceTextureKey(TextureType::Texture2D, 2, kRgba, false)));
    EXPECT_EQ(manager.CachedDataCount(), 1u);
    EXPECT_TRUE(manager.HasData(TextureManager::DataKey(TextureType::Texture2D, 1, kRgba)));
    EXPECT_EQ(manager.ReleaseUnused(), 0u);

    // Dropped sources gave their bytes back to the budget.
    EXPECT_EQ(manager.DataBudgetRemaining(), TextureManager::kDataBudget - int32_t(heldData->byteSize));
    const SharedPtr<GpuTexture>& rebuilt = Get2D(2, kRgba);
    ASSERT_TRUE(rebuilt);
    EXPECT_NE(rebuilt->Name(), 0u);
    EXPECT_EQ(manager.CachedTextureCount(), 2u);
}

// One decoded source above the whole 16 MiB budget empties the data cache and is kept alone;
// the next entry evicts it instead of looping on an empty cache.
TEST_F(TextureManagerTest, DataCacheEntryAboveTheBudgetIsKeptAlone)
{
    // 2050 x 2050 RGBA: a little above the budget.
    std::vector<uint8_t> big { 1, 0, 0, 0x08, 0x02, 0, 0, 0x08, 0x02 };
    big.resize(big.size() + 2050u * 2050u * 4u, 0x22);
    groups.Put(TextureArchive::Raw, 1, big);
    groups.PutFixture(TextureArchive::Raw, 2, "raw_rgba");
    groups.PutFixture(TextureArchive::Raw, 3, "raw_rgba");
    ASSERT_TRUE(manager.GetTextureData(TextureType::Texture2D, 2, kRgba));
    ASSERT_TRUE(manager.GetTextureData(TextureType::Texture2D, 1, kRgba));
    EXPECT_EQ(manager.CachedDataCount(), 1u);
    EXPECT_LT(manager.DataBudgetRemaining(), 0);
    ASSERT_TRUE(manager.GetTextureData(TextureType::Texture2D, 3, kRgba));
    EXPECT_EQ(manager.CachedDataCount(), 1u);
    EXPECT_EQ(manager.DataBudgetRemaining(), TextureManager::kDataBudget - 84);
    // Pending caches nothing.
    groups.PutFixture(TextureArchive::Raw, 4, "raw_rgba", false);
    EXPECT_FALSE(manager.GetTextureData(TextureType::Texture2D, 4, kRgba));
    EXPECT_EQ(manager.CachedDataCount(), 1u);
}

// A sprite asked of the DDS or KTX reader is NotFound without asking the archive.
TEST_F(TextureManagerTest, SpriteFromDdsOrKtxIsNotFoundAtOnce)
{
    groups.PutFixture(TextureArchive::Dds, 1, "dds_dxt1");
    TextureData data;
    EXPECT_EQ(manager.ReadDds(data, TextureType::TextureSprite, 1), ArchiveStatus::NotFound);
    EXPECT_EQ(manager.ReadKtx(data, TextureType::TextureSprite, 1), ArchiveStatus::NotFound);
    EXPECT_EQ(groups.requests + groups.fetches, 0);
    EXPECT_EQ(manager.ReadDds(data, TextureType::Texture2D, 1), ArchiveStatus::Ready);
    EXPECT_EQ(manager.ReadKtx(data, TextureType::Texture2D, 2), ArchiveStatus::NotFound);
}

// Cube maps from DDS, KTX and raw groups have six faces, face 0 first.
TEST_F(TextureManagerTest, CubeMapsHaveSixFacesFaceZeroFirst)
{
    LeakCheckPause pause;
    MaterialTable table;
    table.Records().Resize(3);
    MaterialRecord::InitArray(table.Records().Data(), 3);
    struct Case {
        int32_t material;
        const char* fixture;
        TextureArchive archive;
        uint32_t flags;
        bool compressed;
    } cases[] = {
        {0, "dds_cube", TextureArchive::Dds, kDxt1, true},
        {1, "ktx_cube", TextureArchive::Ktx, kKtx, true},
        {2, "raw_cube", TextureArchive::Raw, kRgba, false},
    };
    for (const Case& c : cases) {
        MaterialRecord& record = table.Records()[size_t(c.material)];
        record.valid = 1;
        record.hasCubeMap = 1;
        record.primaryTextureId = 40 + c.material;
        groups.PutFixture(c.archive, 40 + c.material, c.fixture);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        SharedPtr<GpuTexture> cube = manager.LoadMaterialCubeMap(table, c.material, c.flags, false);
        ASSERT_TRUE(cube);
        EXPECT_EQ(cube->Target(), uint32_t(GL_TEXTURE_CUBE_MAP));
        std::vector<uint8_t> faces = ReadGroupFixture(std::string(c.fixture) + ".levels");
        std::vector<uint8_t> read;
        for (uint32_t face = 0; face < 6; ++face) {
            std::vector<uint8_t> bytes;
            if (c.compressed) {
                bytes = CompressedLevel(GL_TEXTURE_CUBE_MAP, cube->Name(), 0, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face);
            } else {
                uint32_t side = cube->Desc().width;
                bytes.assign(size_t(side) * side * 4, 0xCD);
                glBindTexture(GL_TEXTURE_CUBE_MAP, cube->Name());
                glPixelStorei(GL_PACK_ALIGNMENT, 1);
                glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
                glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
            }
            read.insert(read.end(), bytes.begin(), bytes.end());
        }
        EXPECT_EQ(read, faces);
    }
}

// The record choice: an invalid or out-of-range id falls back to the default record, which
// must itself be valid; the extended layout or no cube map gives nothing; so does an empty
// table.
TEST_F(TextureManagerTest, MaterialCubeMapRecordChoice)
{
    groups.PutFixture(TextureArchive::Raw, 50, "raw_cube");
    MaterialTable table;
    EXPECT_FALSE(manager.LoadMaterialCubeMap(table, -1, kRgba, false));
    table.Records().Resize(2);
    MaterialRecord::InitArray(table.Records().Data(), 2);
    table.Records()[1].valid = 1;
    table.Records()[1].hasCubeMap = 1;
    table.Records()[1].primaryTextureId = 50;
    MaterialRecord& fallback = table.MutableDefault();
    fallback.hasCubeMap = 1;
    fallback.primaryTextureId = 50;
    EXPECT_TRUE(manager.LoadMaterialCubeMap(table, 1, kRgba, false));
    EXPECT_FALSE(manager.LoadMaterialCubeMap(table, 0, kRgba, false));
    EXPECT_FALSE(manager.LoadMaterialCubeMap(table, -1, kRgba, false));
    fallback.valid = 1;
    EXPECT_TRUE(manager.LoadMaterialCubeMap(table, 7, kRgba, false));
    EXPECT_TRUE(manager.LoadMaterialCubeMap(table, -1, kRgba, false));
    table.Records()[1].altLayout = 1;
    fallback.hasCubeMap = 0;
    EXPECT_FALSE(manager.LoadMaterialCubeMap(table, 1, kRgba, false));
}

// A missing first texture makes the answer false but the other three still bind; an object
// without descriptors is ready; a texture level of 2 binds nothing and answers true.
TEST_F(TextureManagerTest, BindTexturesKeepsOldSlotsOfMissingTextures)
{
    ChangeCaps([](DeviceCapabilities& caps) {
        caps.s3tc = false;
        caps.etc2 = false;
    });
    for (int32_t id : {2, 3, 4})
        groups.PutFixture(TextureArchive::Raw, id, "raw_rgba");
    FourTextureBinding empty;
    EXPECT_TRUE(manager.BindTextures(empty, TextureBindOptions {}));

    FourTextureBinding binding;
    binding.descriptors[0] = 1;
    binding.descriptors[1] = 2;
    binding.descriptors[2] = 3;
    binding.descriptors[3] = 4;
    SharedPtr<GpuTexture> old = MakeHeapShared<Texture2D>();
    binding.slots[0] = old;
    EXPECT_TRUE(manager.BindTextures(binding, TextureBindOptions {2, 0}));
    EXPECT_FALSE(binding.slots[1]);
    EXPECT_FALSE(manager.BindTextures(binding, TextureBindOptions {3, 0}));
    EXPECT_EQ(binding.slots[0].Get(), old.Get());
    for (int32_t slot = 1; slot < 4; ++slot)
        EXPECT_TRUE(binding.slots[slot]) << slot;
    // Descriptors 3 and 4 take the sRGB flag word: a separate entry from descriptor 2's.
    EXPECT_TRUE(manager.HasTexture(TextureManager::DeviceTextureKey(TextureType::Texture2D, 3, 160, false)));
    EXPECT_TRUE(manager.HasTexture(TextureManager::DeviceTextureKey(TextureType::Texture2D, 2, 32, false)));
}

// While the main context records from this thread, textures are made on its render thread and
// this thread waits: the texture is usable as soon as GetHALTexture answers.
TEST(TextureManagerRecordingTest, TexturesAreMadeOnTheRenderThreadOfARecordingMainContext)
{
    LeakCheckPause pause;
    RenderDevice& device = RenderDevice::CreateSingleton();
    RenderContextDesc desc;
    desc.width = 16;
    desc.height = 16;
    desc.deferred = true;
    std::string failure;
    auto context = RenderContext::Create(desc, failure);
    ASSERT_TRUE(context) << failure;
    device.SetMainContext(std::move(context));
    RenderContext* main = device.MainContext();
    ASSERT_FALSE(main->RunsImmediately());
    {
        FakeTextureGroups groups;
        TextureManager manager {groups};
        groups.PutFixture(TextureArchive::Raw, 3, "raw_rgba");
        SharedPtr<GpuTexture> texture = manager.GetHALTexture(TextureType::Texture2D, 3, kRgba, true, false);
        ASSERT_TRUE(texture);
        ASSERT_NE(texture->Name(), 0u);
        std::vector<uint8_t> read(4 * 4 * 4, 0xCD);
        ASSERT_TRUE(main->RunAndWait(
            [&](RenderContext&) {
                glBindTexture(GL_TEXTURE_2D, texture->Name());
                glPixelStorei(GL_PACK_ALIGNMENT, 1);
                glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, read.data());
                glBindTexture(GL_TEXTURE_2D, 0);
            },
            true));
        std::vector<uint8_t> levels = ReadGroupFixture("raw_rgba.levels");
        ASSERT_GE(levels.size(), read.size());
        EXPECT_EQ(read, std::vector<uint8_t>(levels.begin(), levels.begin() + std::ptrdiff_t(read.size())));
        // Textures are released on the render thread, as GL objects of that context.
        ASSERT_TRUE(main->RunAndWait([&](RenderContext&) { texture.Reset(); manager.ClearCaches(); }, false));
    }
    RenderDevice::DestroySingleton();
}

} // namespace
} // namespace hvn::test

namespace hvn::test {
namespace {

// A component's PNG becomes a new RGBA texture with the picture's pixels; bytes that do not
// decode keep the component's old texture.
TEST_F(TextureManagerTest, ComponentPngReplacesTheTextureOnlyWhenItDecodes)
{
    std::vector<uint8_t> png = ReadFixture("rgba8.png");
    std::vector<ExpectedImage> expected = ReadExpected("rgba8.pam");
    ASSERT_FALSE(png.empty());
    ASSERT_EQ(expected.size(), 1u);
    SharedPtr<GpuTexture> texture = MakeHeapShared<Texture2D>();
    GpuTexture* old = texture.Get();
    std::vector<uint8_t> broken(png.begin(), png.begin() + png.size() / 2);
    EXPECT_FALSE(TextureManager::ComponentTextureFromPng(broken.data(), broken.size(), texture));
    EXPECT_EQ(texture.Get(), old);
    ASSERT_TRUE(TextureManager::ComponentTextureFromPng(png.data(), png.size(), texture));
    ASSERT_NE(texture.Get(), old);
    EXPECT_EQ(texture->Desc().format, TextureFormatId::kRgba8);
    EXPECT_EQ(ReadLevel(texture->Name(), 0, uint32_t(expected[0].width), uint32_t(expected[0].height)),
              expected[0].pixels);
}

} // namespace
} // namespace hvn::test

namespace hvn {
namespace {

TEST(CubeTextureFlags, TheFormatFollowsTheDeviceFamiliesAndTheTextureOption)
{
    struct Case {
        bool s3tc;
        bool etc2;
        bool srgb;
        int32_t option;
        uint32_t flags;
    };
    const Case cases[] = {
        {true, true, false, 0, 1},   {true, false, false, 1, 1},  {false, true, false, 0, 4},
        {false, false, false, 0, 32}, {true, true, false, 2, 32}, {false, true, false, 2, 32},
        {true, false, true, 0, 129}, {false, true, true, 1, 132}, {false, false, true, 0, 160},
        {true, true, true, 2, 160},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextureManager::CubeTextureFlags(c.s3tc, c.etc2, c.srgb, c.option), c.flags)
            << c.s3tc << c.etc2 << c.srgb << " option " << c.option;
}

}
}
