// Fonts handed out by the font cache: keys with and without a preferred page, eviction of the
// least recently used, ids the registry does not know, bitmap fonts waiting for their sprite
// group, and an outline font's image placed in the atlas and read back from its page.
#include "FontFixtures.h"
#include "gl/TextureTestSupport.h"

#include "definitions/ConfigDefinitions.h"
#include "core/PacketBuffer.h"
#include "gl/GpuTexture.h"
#include "text/Font.h"
#include "text/FontCache.h"
#include "text/FontFace.h"
#include "text/OutlineFace.h"
#include "textures/TextureGroupSource.h"
#include "textures/images/DecodedImage.h"
#include "textures/images/SpriteFile.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteAtlasPage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

namespace hvn::test {
namespace {

// The builder's sprite archive, answering Pending until it is made ready.
class ScriptedSprites final : public TextureGroupSource {
public:
    ArchiveStatus RequestGroup(TextureArchive archive, int32_t group) override
    {
        EXPECT_EQ(archive, TextureArchive::Sprite);
        asked.push_back(group);
        return ready ? ArchiveStatus::Ready : ArchiveStatus::Pending;
    }
    ArchiveStatus FetchGroup(DataBlockRef& out, TextureArchive, int32_t group) override
    {
        if (!ready)
            return ArchiveStatus::Pending;
        out = MakeSharedBlock(ReadFontFixture("archive8/" + std::to_string(group) + ".bin"));
        return ArchiveStatus::Ready;
    }
    bool ready = false;
    std::vector<int32_t> asked;
};

struct CacheFixture {
    CacheFixture()
        : registry(nullptr, {}, ConfigDefinitions::DefaultVariants(), ConfigDefinitions::CreatorTable {}, nullptr,
                   &language)
    {
    }

    // An outline face named by its metric file only (no font file opened).
    void AddOutline(int32_t id)
    {
        SharedPtr<FontFace> face = FontFace::MakeShared();
        const uint8_t file[] = { 2, 0, 0, 0, 0, 13 };
        (void)face->Decode(file, sizeof file, id);
        *registry.Fonts().Insert(id) = face;
    }

    uint32_t language = 0;
    ConfigDefinitions registry;
    SpriteAtlas atlas { SpriteAtlasLimits { 4, 512 } };
    ScriptedSprites sprites;
    FontCache cache { atlas, sprites, registry };
};

TEST(FontCache, KeysEvictionAndUnknownIds)
{
    CacheFixture f;
    for (int32_t id = 100; id < 100 + FontCache::kCapacity + 1; ++id)
        f.AddOutline(id);
    const size_t listed = f.registry.Fonts().Size();

    // An id the registry does not know: no font, and the list does not grow.
    EXPECT_FALSE(f.cache.GetFont(7));
    EXPECT_FALSE(f.cache.GetFont(-5));
    EXPECT_EQ(f.registry.Fonts().Size(), listed);

    FontRef first = f.cache.GetFont(100);
    ASSERT_TRUE(first);
    EXPECT_EQ(f.cache.GetFont(100).Get(), first.Get());
    EXPECT_EQ(first->Face().fontId, 100);

    // With a preferred page the same id is another font under another key.
    SharedPtr<SpriteAtlasPage> page = SpriteAtlasPage::MakeShared(3, 64, false, 0);
    const FontRef& paged = f.cache.GetFont(100, page);
    ASSERT_TRUE(paged);
    EXPECT_NE(paged.Get(), first.Get());
    EXPECT_EQ(FontCache::KeyOf(100, page.Get()), 100u | 4u << 16);
    EXPECT_TRUE(f.cache.Contains(100u | 4u << 16));

    // 64 more distinct fonts: the least recently used (font 100 without a page) goes first.
    for (int32_t id = 101; id < 100 + FontCache::kCapacity; ++id)
        ASSERT_TRUE(f.cache.GetFont(id));
    EXPECT_EQ(f.cache.Size(), size_t(FontCache::kCapacity));
    EXPECT_FALSE(f.cache.Contains(100));
    EXPECT_TRUE(f.cache.Contains(100u | 4u << 16));
    // The evicted font lives on with its holder; asking again makes a new one.
    EXPECT_EQ(first->Face().fontId, 100);
    const FontRef& again = f.cache.GetFont(100);
    ASSERT_TRUE(again);
    EXPECT_NE(again.Get(), first.Get());
    EXPECT_EQ(f.cache.Size(), size_t(FontCache::kCapacity));
}

TEST(FontCache, BitmapFontsWaitForTheirSpriteGroup)
{
    CacheFixture f;
    SharedPtr<FontFace> face = FontFace::MakeShared();
    const std::vector<uint8_t> file = ReadFontFixture("archive58/1.bin");
    ASSERT_EQ(face->Decode(file.data(), file.size(), 1), FontFace::DecodeResult::Decoded);
    *f.registry.Fonts().Insert(1) = face;
    EXPECT_FALSE(f.cache.GetFont(1));
    EXPECT_FALSE(f.cache.Contains(1));
    f.sprites.ready = true;
    EXPECT_TRUE(f.cache.GetFont(1));
    EXPECT_EQ(f.sprites.asked, (std::vector<int32_t> { 100, 100 }));
    // Outline fonts ask for no sprite.
    f.AddOutline(11);
    EXPECT_TRUE(f.cache.GetFont(11));
    EXPECT_EQ(f.sprites.asked.size(), 2u);
}

class FontTextureTest : public DirectContextTest {
protected:
    void SetUp() override
    {
        DirectContextTest::SetUp();
        files = FixtureFontFiles();
        fixture.atlas.Attach(nullptr);
    }

    SharedPtr<FontFace> OpenOutline(int32_t id)
    {
        SharedPtr<FontFace> face = FontFace::MakeShared();
        const std::vector<uint8_t> file = ReadFontFixture("archive58/" + std::to_string(id) + ".bin");
        EXPECT_EQ(face->Decode(file.data(), file.size(), id), FontFace::DecodeResult::Decoded);
        EXPECT_TRUE(OpenOutlineFace(*face, files));
        *fixture.registry.Fonts().Insert(id) = face;
        return face;
    }

    std::vector<DataBlockRef> files;
    CacheFixture fixture;
};

// The outline image in its atlas page equals the builder's composite, and every glyph's texture
// rectangle covers its placement in page pixels.
TEST_F(FontTextureTest, OutlineImageReadsBackFromItsPage)
{
    LeakCheckPause pause;
    for (int32_t id : { 11, 12 }) {
        SCOPED_TRACE("font " + std::to_string(id));
        SharedPtr<FontFace> face = OpenOutline(id);
        FontRef font = fixture.cache.GetFont(id);
        ASSERT_TRUE(font);
        EXPECT_EQ(font->GlyphUvs(), nullptr);
        const SharedPtr<GpuTexture> texture = font->GetGlyphTexture();
        ASSERT_TRUE(texture);
        const SpriteRefPtr& sprite = font->Sprite();
        ASSERT_TRUE(sprite && sprite->IsPlaced());
        EXPECT_LT(sprite->key, -1);
        const SpriteAtlasPage& page = *sprite->page;
        EXPECT_EQ(texture.Get(), page.texture.Get());
        const AtlasRect& rect = page.slots[size_t(sprite->slot)].rect;
        ASSERT_EQ(rect.width, face->imageWidth);
        ASSERT_EQ(rect.height, face->imageHeight);
        const std::vector<uint8_t> pixels = ReadLevel(page.texture->Name(), 0, page.size, page.size);
        const std::vector<uint8_t> expected = ReadFontFixture("expected/" + std::to_string(id) + ".rgba");
        for (int32_t y = 0; y < rect.height; ++y)
            ASSERT_EQ(std::memcmp(&pixels[(size_t(rect.y + y) * page.size + size_t(rect.x)) * 4],
                                  &expected[size_t(y) * size_t(rect.width) * 4], size_t(rect.width) * 4),
                      0)
                << "row " << y;
        const Font::GlyphUv* uvs = font->GlyphUvs();
        ASSERT_NE(uvs, nullptr);
        const float size = float(page.size);
        for (int32_t b = 0; b < kGlyphCount; ++b) {
            const GlyphPlacement& p = face->placements[b];
            EXPECT_NEAR(uvs[b].u * size, float(rect.x + p.x), 1e-2f) << b;
            EXPECT_NEAR(uvs[b].v * size, float(rect.y + p.y), 1e-2f) << b;
            EXPECT_NEAR(uvs[b].du * size, float(p.width), 1e-2f) << b;
            EXPECT_NEAR(uvs[b].dv * size, float(p.height), 1e-2f) << b;
        }
        // The space has no pixels: a degenerate rectangle at its placement.
        ASSERT_EQ(face->placements[32].width, 0);
        EXPECT_EQ(uvs[32].du, 0.0f);
    }
}

// A device reset drops the texture; the next call takes the page texture again while the
// sprite's placement is still news, and answers empty once it no longer is.
TEST_F(FontTextureTest, DeviceResetDropsTheTextureUntilThePlacementIsNews)
{
    LeakCheckPause pause;
    OpenOutline(10);
    FontRef font = fixture.cache.GetFont(10);
    ASSERT_TRUE(font);
    ASSERT_TRUE(font->GetGlyphTexture());
    EXPECT_TRUE(font->IsRegistered());
    device->NotifyDeviceReset(0);
    EXPECT_FALSE(font->Texture());
    ASSERT_TRUE(font->GetGlyphTexture());
    EXPECT_EQ(font->Sprite()->changed, 0);
    font->OnDeviceReset(0);
    EXPECT_FALSE(font->GetGlyphTexture());
    font->Sprite()->changed = 1;  // the atlas placed the image again
    EXPECT_TRUE(font->GetGlyphTexture());
}

// A lost device resets the atlas, which never places an added image again: the outline font makes
// its image anew and adds it once the atlas is attached again, and reads back the same pixels.
TEST_F(FontTextureTest, AnOutlineImageTheAtlasLetGoIsAddedAgain)
{
    LeakCheckPause pause;
    SharedPtr<FontFace> face = OpenOutline(11);
    FontRef font = fixture.cache.GetFont(11);
    ASSERT_TRUE(font);
    ASSERT_TRUE(font->GetGlyphTexture());
    const int64_t firstKey = font->Sprite()->key;

    font->OnDeviceReset(0);
    fixture.atlas.Reset();
    EXPECT_FALSE(font->Sprite()->IsPlaced());
    // Detached, the atlas takes no image.
    EXPECT_FALSE(font->GetGlyphTexture());
    EXPECT_FALSE(font->GetGlyphTexture());
    fixture.atlas.Attach(nullptr);
    const SharedPtr<GpuTexture> texture = font->GetGlyphTexture();
    ASSERT_TRUE(texture);
    const SpriteRefPtr& sprite = font->Sprite();
    ASSERT_TRUE(sprite && sprite->IsPlaced());
    EXPECT_NE(sprite->key, firstKey);
    const SpriteAtlasPage& page = *sprite->page;
    EXPECT_EQ(texture.Get(), page.texture.Get());
    const AtlasRect& rect = page.slots[size_t(sprite->slot)].rect;
    ASSERT_EQ(rect.width, face->imageWidth);
    const std::vector<uint8_t> pixels = ReadLevel(page.texture->Name(), 0, page.size, page.size);
    const std::vector<uint8_t> expected = ReadFontFixture("expected/11.rgba");
    for (int32_t y = 0; y < rect.height; ++y)
        ASSERT_EQ(std::memcmp(&pixels[(size_t(rect.y + y) * page.size + size_t(rect.x)) * 4],
                              &expected[size_t(y) * size_t(rect.width) * 4], size_t(rect.width) * 4),
                  0)
            << "row " << y;
    ASSERT_NE(font->GlyphUvs(), nullptr);
}

// A bitmap font's sprite comes through the atlas's lookup: the sprite in its page, and each
// glyph's rectangle on its placement inside the sprite (which the atlas pads by one pixel).
TEST_F(FontTextureTest, BitmapFontSpriteReadsBackFromItsPage)
{
    LeakCheckPause pause;
    fixture.atlas.AttachSprites(fixture.sprites);
    fixture.sprites.ready = true;
    SharedPtr<FontFace> face = FontFace::MakeShared();
    const std::vector<uint8_t> file = ReadFontFixture("archive58/1.bin");
    ASSERT_EQ(face->Decode(file.data(), file.size(), 1), FontFace::DecodeResult::Decoded);
    *fixture.registry.Fonts().Insert(1) = face;
    FontRef font = fixture.cache.GetFont(1);
    ASSERT_TRUE(font);
    const SharedPtr<GpuTexture> texture = font->GetGlyphTexture();
    ASSERT_TRUE(texture);
    const SpriteRefPtr& sprite = font->Sprite();
    ASSERT_TRUE(sprite && sprite->IsPlaced());
    EXPECT_EQ(sprite->key, 100);
    const SpriteAtlasPage& page = *sprite->page;
    const SpriteAtlasSlot& slot = page.slots[size_t(sprite->slot)];

    DecodedImage image;
    const std::vector<uint8_t> spriteFile = ReadFontFixture("archive8/100.bin");
    PacketBuffer bytes = PacketBuffer::View(spriteFile.data(), spriteFile.size());
    ASSERT_TRUE(SpriteFile::DecodeFirstFrame(image, bytes));
    ASSERT_EQ(image.Width(), face->imageWidth);
    const int32_t left = slot.rect.x + slot.inset;
    const int32_t top = slot.rect.y + slot.inset;
    const std::vector<uint8_t> pixels = ReadLevel(page.texture->Name(), 0, page.size, page.size);
    for (int32_t y = 0; y < image.Height(); ++y)
        ASSERT_EQ(std::memcmp(&pixels[(size_t(top + y) * page.size + size_t(left)) * 4], image.Row(y),
                              size_t(image.Width()) * 4),
                  0)
            << "row " << y;
    const Font::GlyphUv* uvs = font->GlyphUvs();
    ASSERT_NE(uvs, nullptr);
    const float size = float(page.size);
    for (uint8_t b : { uint8_t('A'), uint8_t('g'), uint8_t(0xE9) }) {
        const GlyphPlacement& p = face->placements[b];
        EXPECT_NEAR(uvs[b].u * size, float(left + p.x), 1e-2f);
        EXPECT_NEAR(uvs[b].v * size, float(top + p.y), 1e-2f);
        EXPECT_NEAR(uvs[b].du * size, float(p.width), 1e-2f);
        EXPECT_NEAR(uvs[b].dv * size, float(p.height), 1e-2f);
    }
}

// A face whose image is empty (its font file could not be opened) gets no texture rectangles.
TEST_F(FontTextureTest, EmptyOutlineImageLeavesNoRectangles)
{
    LeakCheckPause pause;
    fixture.AddOutline(20);
    FontRef font = fixture.cache.GetFont(20);
    ASSERT_TRUE(font);
    EXPECT_FALSE(font->GetGlyphTexture());
    EXPECT_EQ(font->GlyphUvs(), nullptr);
}

} // namespace
} // namespace hvn::test
