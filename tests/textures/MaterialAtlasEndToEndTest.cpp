// The test world's materials and textures served by the stand-in archive server: the material
// table loads through the real archive store, the texture manager reads the textures from the
// store's DXT5 and RGBA archives, and one atlas of each kind must hold every texture where the
// independent builder placed it, level by level, and every material's settings block as its
// encoder wrote it.

#include "archive/StoreHarness.h"
#include "gl/TextureTestSupport.h"

#include "archive/StaticTableSource.h"
#include "gl/GpuTexture.h"
#include "gl/StagedTexture2D.h"
#include "gl/TextureFormat.h"
#include "renderer/StaticTableLoader.h"
#include "textures/MaterialRecord.h"
#include "textures/TextureAtlas.h"
#include "textures/TextureGroupSource.h"
#include "textures/TextureManager.h"
#include "support/TreePaths.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace hvn::test {
namespace {

constexpr uint32_t kMaterialArchive = 8;
constexpr uint32_t kDxtArchive = 52;
constexpr uint32_t kRawArchive = 54;

// The block is compared with 4 rows of 3 RGBA texels, so it has to hold 48 bytes to match.
struct WorldMaterial {
    int32_t id = 0;
    int32_t slot = 0;
    std::vector<uint8_t> block;
};

// The edge is in texels, the position in grid cells; CheckAtlas multiplies the position by
// cellSize to get texels.
struct WorldTexture {
    int32_t id = 0;
    uint32_t edge = 0;
    uint32_t cellX = 0;
    uint32_t cellY = 0;
};

struct World {
    uint32_t gridWidth = 0;
    uint32_t cellSize = 0;
    uint32_t border = 0;
    std::vector<WorldMaterial> materials;
    std::vector<WorldTexture> textures;
};

// Parses the world file word by word. Each known keyword consumes its own values, and an unknown
// word is skipped on its own, so line breaks carry no meaning.
World ReadWorld()
{
    World world;
    std::istringstream lines(ReadWholeFile(std::string(KILN_WORLD_MATERIALS) + "/world-materials.txt"));
    std::string word;
    while (lines >> word) {
        if (word == "grid") {
            lines >> world.gridWidth >> world.cellSize >> world.border;
        } else if (word == "material") {
            WorldMaterial m;
            std::string hex;
            lines >> m.id >> m.slot >> hex;
            // Two hex digits make one byte: "0aff" gives 10 and 255. The bound i + 1 leaves out a
            // single digit at the end.
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                m.block.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
            world.materials.push_back(m);
        } else if (word == "texture") {
            WorldTexture t;
            lines >> t.id >> t.edge >> t.cellX >> t.cellY;
            world.textures.push_back(t);
        }
    }
    return world;
}

// Level `level` of the builder's bytes of a texture: DXT5 blocks or RGBA texels.
std::vector<uint8_t> ExpectedLevel(const char* kind, int32_t id, uint32_t edge, int32_t level, bool blocks)
{
    const std::string all = ReadWholeFile(std::string(KILN_WORLD_TEXTURES) + "/world-textures/" + kind + "-"
                                          + std::to_string(id));
    // Bytes of one level. With an edge of 64, level 0 takes 16 * 16 blocks of 16 bytes, 4096 in
    // all, and level 1 takes 1024; as RGBA, level 0 takes 16384. The minimum of one block or texel
    // keeps very small levels from counting as empty.
    auto bytesOf = [&](int32_t l) {
        const size_t side = std::max<size_t>(edge >> l, 1);
        return blocks ? std::max<size_t>(side / 4, 1) * std::max<size_t>(side / 4, 1) * 16 : side * side * 4;
    };
    // Levels lie back to back from the largest down, so a level starts at the sum of the sizes
    // before it.
    size_t at = 0;
    for (int32_t l = 0; l < level; ++l)
        at += bytesOf(l);
    // A missing or short file gives an empty vector instead of a read past its end.
    if (at + bytesOf(level) > all.size())
        return {};
    return std::vector<uint8_t>(all.begin() + at, all.begin() + at + bytesOf(level));
}

// Reads the blocks as the texture stores them, without decoding, so they can be compared byte for
// byte with the builder's.
std::vector<uint8_t> CompressedLevel(uint32_t name, int32_t level)
{
    glBindTexture(GL_TEXTURE_2D, name);
    int32_t size = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &size);
    // The fill value keeps bytes that the read-back never wrote from looking like zeroed blocks. A
    // negative size is raised to 0 before it becomes a size_t, where it would turn huge.
    std::vector<uint8_t> bytes(size_t(std::max(size, 0)), 0xCD);
    if (size > 0)
        glGetCompressedTexImage(GL_TEXTURE_2D, level, bytes.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return bytes;
}

// Rows of a square region out of a level of `levelEdge` units (texels or blocks) of `unit` bytes.
std::vector<uint8_t> Region(const std::vector<uint8_t>& level, uint32_t levelEdge, uint32_t unit, uint32_t x,
                            uint32_t y, uint32_t edge)
{
    std::vector<uint8_t> out;
    for (uint32_t row = y; row < y + edge; ++row) {
        // With levelEdge 16, unit 4, x 4 and y 2 the first row starts at byte (2 * 16 + 4) * 4 =
        // 144. Only the end of the level is checked; a region wider than the rest of its row would
        // run on into the next row.
        const size_t at = (size_t(row) * levelEdge + x) * unit;
        if (at + size_t(edge) * unit > level.size())
            return {};
        out.insert(out.end(), level.begin() + at, level.begin() + at + size_t(edge) * unit);
    }
    return out;
}

class MaterialAtlasEndToEndTest : public DirectContextTest {
protected:
    // One frame: the archive steps, the manager's step, then the device's frame notification
    // with the GPU done.
    void Frame(TextureManager& manager)
    {
        manager.UpdateFrame();
        glFinish();
        device->NotifyListeners();
    }

    // Compares two levels of the atlas and the settings texture with the world file. A failing
    // ASSERT leaves only this method, so the calling test goes on; the label tells which atlas a
    // failure belongs to.
    void CheckAtlas(TextureAtlas& atlas, const World& world, const char* label)
    {
        SCOPED_TRACE(label);
        const uint32_t size = atlas.AtlasSize();
        ASSERT_EQ(size, world.gridWidth * world.cellSize);
        const uint32_t format = atlas.AtlasTexture()->Format();
        // Each kind accepts two formats. Any other would make the byte offsets below meaningless,
        // so the check stops there.
        const bool dxt5 = format == TextureFormatId::kDxt5 || format == TextureFormatId::kDxt5 + 1;
        const bool rgba = format == TextureFormatId::kRgba8 || format == TextureFormatId::kSrgb8Alpha8;
        ASSERT_TRUE(dxt5 || rgba) << "atlas format " << format;
        const uint32_t name = atlas.AtlasTexture()->Texture()->Name();
        for (int32_t level = 0; level < 2; ++level) {
            const uint32_t levelEdge = size >> level;
            // Both branches give tightly packed rows, of blocks for DXT5 and of four-byte texels
            // for RGBA, which is the layout Region cuts from.
            const std::vector<uint8_t> texels = dxt5 ? CompressedLevel(name, level)
                                                     : ReadLevel(name, level, levelEdge, levelEdge);
            for (const WorldTexture& t : world.textures) {
                SCOPED_TRACE("texture " + std::to_string(t.id) + " level " + std::to_string(level));
                const AtlasTextureEntry* slot = atlas.FindSlot(t.id);
                ASSERT_NE(slot, nullptr);
                EXPECT_EQ(slot->cellX, t.cellX);
                EXPECT_EQ(slot->cellY, t.cellY);
                EXPECT_EQ(slot->size, t.edge);
                // Cell to texel, then halved per level: cell 4 with 16-texel cells is texel 64 at
                // level 0 and 32 at level 1.
                const uint32_t left = (t.cellX * world.cellSize) >> level;
                const uint32_t top = (t.cellY * world.cellSize) >> level;
                const uint32_t edge = t.edge >> level;
                if (dxt5) {
                    // A DXT5 block covers 4 by 4 texels in 16 bytes, so every measure is divided
                    // by 4: texel 32 is block column 8. This is exact only while positions and
                    // edges are multiples of 4 at both levels, that is multiples of 8 at level 0.
                    EXPECT_EQ(Region(texels, levelEdge / 4, 16, left / 4, top / 4, edge / 4),
                              ExpectedLevel("dds", t.id, t.edge, level, true));
                } else {
                    EXPECT_EQ(Region(texels, levelEdge, 4, left, top, edge),
                              ExpectedLevel("raw", t.id, t.edge, level, false));
                }
            }
        }

        // A slot is 3 texels wide and 4 high. 42 slots fill 126 of the 128 columns, so the last
        // two columns belong to no slot.
        const std::vector<uint8_t> settings = ReadLevel(atlas.SettingsTexture()->Texture()->Name(), 0, 128, 128);
        for (const WorldMaterial& m : world.materials) {
            SCOPED_TRACE("material " + std::to_string(m.id));
            uint16_t packed = 0;
            ASSERT_TRUE(atlas.GetSettingsSlotXY(m.id, packed));
            // The row goes in the high byte and the column in the low one: slot 45 is row 1,
            // column 3, packed as 0x0103, and its block starts at texel (9, 4).
            EXPECT_EQ(packed, uint16_t((m.slot / 42) << 8 | (m.slot % 42)));
            const uint32_t x = uint32_t(m.slot % 42) * 3;
            const uint32_t y = uint32_t(m.slot / 42) * 4;
            std::vector<uint8_t> block;
            for (uint32_t row = 0; row < 4; ++row) {
                const size_t at = (size_t(y + row) * 128 + x) * 4;
                block.insert(block.end(), settings.begin() + at, settings.begin() + at + 12);
            }
            EXPECT_EQ(block, m.block);
        }
    }
};

TEST_F(MaterialAtlasEndToEndTest, ServedMaterialsFillOneAtlasOfEachKind)
{
    LeakCheckPause pause;
    const World world = ReadWorld();
    // Without these counts an unreadable world file would leave the loops of CheckAtlas with
    // nothing to compare, and the test would pass.
    ASSERT_EQ(world.materials.size(), 5u);
    ASSERT_EQ(world.textures.size(), 5u);

    StoreHarness h("world");
    // The loader and the texture groups below look up their handles by these same numbers.
    for (uint32_t archive : {kMaterialArchive, kDxtArchive, kRawArchive})
        h.handles.Register(archive);
    ASSERT_TRUE(h.StartServer("world", 0));
    h.MakeStoreOnServer();
    ASSERT_TRUE(h.store);

    StoreTableSource tables(*h.store);
    MaterialTable materials;
    TextureDefinitionTable textureDefinitions;
    StaticTableLoader loader(&tables, h.handles.Find(kMaterialArchive), nullptr, materials, textureDefinitions);
    // The request is repeated on every tick, because the table stays empty until the served
    // archive has come in.
    ASSERT_TRUE(h.TickUntil([&] {
        loader.LoadMaterials(3);
        return materials.Count() != 0;
    }));
    ASSERT_EQ(materials.Count(), world.materials.size());

    // The two null handles are the KTX and sprite archives, which this test does not use.
    ArchiveTextureGroups groups(*h.store, h.handles.Find(kDxtArchive), nullptr, h.handles.Find(kRawArchive), nullptr);
    TextureManager manager(groups);
    // The grid comes from the world file, since CheckAtlas expects an atlas edge of gridWidth *
    // cellSize and the builder's cell positions. It is set before the first binding is made.
    AtlasConfig config;
    config.cellSize = world.cellSize;
    config.gridWidth = world.gridWidth;
    config.borderCells = world.border;
    manager.SetAtlasConfig(config);
    manager.SetMaterialTable(&materials);
    manager.SetTextureDetail(1);

    std::vector<int32_t> ids;
    for (const WorldMaterial& m : world.materials)
        ids.push_back(m.id);
    // Both bindings get the same ascending list, whatever order the world file has.
    std::sort(ids.begin(), ids.end());
    SharedPtr<AtlasBinding> compressed = MakeMaterialBinding(manager, AtlasKind::Default, ids, 0);
    SharedPtr<AtlasBinding> uncompressed = MakeMaterialBinding(manager, AtlasKind::Rgba, ids, 0);
    ASSERT_TRUE(compressed && uncompressed);
    ASSERT_NE(compressed->atlas.Get(), uncompressed->atlas.Get());
    // Nothing has arrived yet: the blocks wait for their textures.
    EXPECT_TRUE(compressed->atlas->HasPendingSettings(0));

    // Settled: no texture or block waits, and the staged copies of both textures have reached them.
    auto staged = [](AtlasSurface* surface) {
        // A surface whose texture is not a staged one counts as having no copies left, so it
        // cannot hold up the wait.
        auto* texture = dynamic_cast<StagedTexture2D*>(surface->Texture());
        return texture != nullptr ? texture->NodeCount() : 0;
    };
    auto settled = [&](const TextureAtlas& atlas) {
        return !atlas.UploadsPending()
               && std::none_of(ids.begin(), ids.end(), [&](int32_t id) { return atlas.HasPendingSettings(id); })
               && staged(atlas.AtlasTexture()) == 0 && staged(atlas.SettingsTexture()) == 0;
    };
    // The frame runs inside the condition, so each round of waiting also moves the manager and the
    // uploads forward; without it nothing would settle.
    ASSERT_TRUE(h.TickUntil([&] {
        Frame(manager);
        return settled(*compressed->atlas) && settled(*uncompressed->atlas);
    }));
    EXPECT_EQ(manager.AtlasList().size(), 2u);

    // The RGBA atlas is checked before the skip, so a device without S3TC still tests that half.
    CheckAtlas(*uncompressed->atlas, world, "RGBA kind");
    if (!device->Caps().s3tc)
        GTEST_SKIP() << "the device has no S3TC textures: the default atlas is not DXT5";
    CheckAtlas(*compressed->atlas, world, "default kind");
}

} // namespace
} // namespace hvn::test
