#include "archive/StoreHarness.h"
#include "gl/TextureTestSupport.h"

#include "archive/QuillMessages.h"
#include "gl/GpuTexture.h"
#include "textures/TextureGroupSource.h"
#include "textures/TextureManager.h"
#include "support/TreePaths.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

namespace hvn::test {
namespace {

constexpr uint32_t kDdsArchive = 0;
constexpr uint32_t kKtxArchive = 1;
constexpr uint32_t kRawTextureArchive = 2;

// Archive 2 and group 6 read the file expect-2-6, which holds the group's levels one after
// another, largest first.
std::vector<uint8_t> ExpectedLevels(uint32_t archive, uint32_t group)
{
    std::string bytes = ReadWholeFile(std::string(KILN_STORE_TREES) + "/expect-" + std::to_string(archive) + "-"
                                      + std::to_string(group));
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Returns the stored blocks undecoded, or an empty vector when GL reports no size for the level.
std::vector<uint8_t> Compressed(uint32_t name, int32_t level)
{
    glBindTexture(GL_TEXTURE_2D, name);
    int32_t size = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &size);
    std::vector<uint8_t> bytes(size_t(std::max(size, 0)));
    if (size > 0)
        glGetCompressedTexImage(GL_TEXTURE_2D, level, bytes.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return bytes;
}

class TextureArchiveTest : public DirectContextTest {};

// Textures served by the stand-in archive server: the empty texture while the index and group
// are on their way, then one texture whose levels are the group's. Raw groups travel as PNG
// texture sets that the transport turns into the raw layout.
TEST_F(TextureArchiveTest, TexturesArriveThroughTheArchiveStore)
{
    LeakCheckPause pause;
    StoreHarness h("textures");
    h.handles.Find(kRawTextureArchive)->contentKind = QuillTextureSetKind;
    ASSERT_TRUE(h.StartServer("textures", 0));
    h.MakeStoreOnServer();
    ASSERT_TRUE(h.store);
    ArchiveTextureGroups groups(*h.store, h.handles.Find(kDdsArchive), h.handles.Find(kKtxArchive),
                                h.handles.Find(kRawTextureArchive), nullptr);
    TextureManager manager(groups);

    constexpr uint32_t kRgba = TextureSourceFlags::kSourceRgba;
    // The first request only starts the loading. Its empty result must not be cached, or the
    // repeated requests below would keep getting it.
    EXPECT_FALSE(manager.GetHALTexture(TextureType::Texture2D, 6, kRgba, true, false));
    EXPECT_EQ(manager.CachedTextureCount(), 0u);
    SharedPtr<GpuTexture> raw;
    ASSERT_TRUE(h.TickUntil([&] {
        raw = manager.GetHALTexture(TextureType::Texture2D, 6, kRgba, true, false);
        return bool(raw);
    }));
    std::vector<uint8_t> read;
    // Edges 8, 4 and 2 give 256 + 64 + 16 = 336 bytes of RGBA.
    for (int32_t level = 0; level < 3; ++level) {
        std::vector<uint8_t> bytes = ReadLevel(raw->Name(), level, 8u >> level, 8u >> level);
        read.insert(read.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(read, ExpectedLevels(kRawTextureArchive, 6));

    SharedPtr<GpuTexture> dds;
    SharedPtr<GpuTexture> ktx;
    SharedPtr<GpuTexture> cube;
    // The three loads run side by side and may finish in any order. The checks keep a texture that
    // has arrived from being requested again.
    ASSERT_TRUE(h.TickUntil([&] {
        if (!dds)
            dds = manager.GetHALTexture(TextureType::Texture2D, 3, TextureSourceFlags::kSourceDxt1, true, false);
        if (!ktx)
            ktx = manager.GetHALTexture(TextureType::Texture2D, 4, TextureSourceFlags::kSourceKtx, true, false);
        if (!cube)
            cube = manager.LoadCubeMap(7, kRgba, false);
        return dds && ktx && cube;
    }));
    // The expected file holds both levels in one run, so level 1 is appended to level 0 before
    // comparing.
    std::vector<uint8_t> ddsLevels = Compressed(dds->Name(), 0);
    std::vector<uint8_t> level1 = Compressed(dds->Name(), 1);
    ddsLevels.insert(ddsLevels.end(), level1.begin(), level1.end());
    EXPECT_EQ(ddsLevels, ExpectedLevels(kDdsArchive, 3));
    std::vector<uint8_t> ktxLevels = Compressed(ktx->Name(), 0);
    level1 = Compressed(ktx->Name(), 1);
    ktxLevels.insert(ktxLevels.end(), level1.begin(), level1.end());
    EXPECT_EQ(ktxLevels, ExpectedLevels(kKtxArchive, 4));
    // For the cube map only the target is checked, not its texels.
    EXPECT_EQ(cube->Target(), uint32_t(GL_TEXTURE_CUBE_MAP));

    // A group the index does not list, and the sprite archive that has no handle here.
    EXPECT_FALSE(manager.GetHALTexture(TextureType::Texture2D, 99, kRgba, true, false));
    TextureData data;
    // The status tells a group that does not exist from one still on its way, which an empty
    // texture cannot. Group 6 does exist in the raw archive, so the second result shows that a
    // sprite request does not fall back to it.
    EXPECT_EQ(manager.ReadRaw(data, TextureType::Texture2D, 99), ArchiveStatus::NotFound);
    EXPECT_EQ(manager.ReadRaw(data, TextureType::TextureSprite, 6), ArchiveStatus::NotFound);
    // Four textures are held at this point but three are counted, so not every successful load
    // adds to the count.
    EXPECT_EQ(manager.CachedTextureCount(), 3u);
}

} // namespace
} // namespace hvn::test
