// The console's first font: taken from the font cache by the draw pass, the preferred font when
// it is loaded, else the base font, and nothing while the base font is missing.
#include "ConsoleTestSupport.h"

#include "console/TextConsoleFont.h"
#include "definitions/ConfigDefinitions.h"
#include "text/FontCache.h"
#include "text/FontFace.h"
#include "textures/TextureGroupSource.h"
#include "textures/sprites/SpriteAtlas.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

using test::ConsoleFixture;

// Outline faces need no sprite group: the archive is never asked.
class NoSprites final : public TextureGroupSource {
public:
    ArchiveStatus RequestGroup(TextureArchive, int32_t) override { return ArchiveStatus::Pending; }
    ArchiveStatus FetchGroup(DataBlockRef&, TextureArchive, int32_t) override { return ArchiveStatus::Pending; }
};

struct FontSetUpFixture : ConsoleFixture {
    FontSetUpFixture()
        : registry(nullptr, {}, ConfigDefinitions::DefaultVariants(), ConfigDefinitions::CreatorTable {}, nullptr,
                   &language)
    {
    }

    // An outline face known by its metric file alone, with the given extents.
    void AddFace(int32_t id, uint8_t top, uint8_t bottom)
    {
        SharedPtr<FontFace> face = FontFace::MakeShared();
        const uint8_t file[] = {2, 0, 0, 0, 0, 13};
        (void)face->Decode(file, sizeof file, id);
        face->topExtent = top;
        face->bottomExtent = bottom;
        *registry.Fonts().Insert(id) = face;
    }

    // The font id the console took, -1 without a font.
    int32_t ChosenFontId() const
    {
        const auto* font = dynamic_cast<const TextConsoleFont*>(console->CurrentFont().get());
        return font ? font->Font()->Face().fontId : -1;
    }

    uint32_t language = 0;
    ConfigDefinitions registry;
    SpriteAtlas atlas {SpriteAtlasLimits {4, 512}};
    NoSprites sprites;
    FontCache cache {atlas, sprites, registry};
};

TEST(ConsoleFontSetUp, PreferredFontWhenLoadedElseTheBaseFont)
{
    struct Case {
        const char* name;
        int32_t preferred;
        int32_t base;
        bool set;
        int32_t chosen;
        int32_t lineHeight;
    };
    // Known faces: 20 (extents 11 + 3) and 21 (extents 9 + 2).
    const Case cases[] = {
        {"no preferred font", -1, 20, true, 20, 14},
        {"preferred font loaded", 21, 20, true, 21, 11},
        {"preferred font unknown", 99, 20, true, 20, 14},
        {"base font missing", 21, 99, false, -1, 0},
        {"neither", -1, 98, false, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FontSetUpFixture f;
        f.AddFace(20, 11, 3);
        f.AddFace(21, 9, 2);
        EXPECT_EQ(f.console->PrepareFont(f.cache, c.preferred, c.base), c.set);
        EXPECT_EQ(f.console->HasFont(), c.set);
        EXPECT_EQ(f.ChosenFontId(), c.chosen);
        EXPECT_EQ(f.console->LineHeight(), c.lineHeight);
    }
}

TEST(ConsoleFontSetUp, TheFontIsDroppedWithTheDeviceAndSetUpAgain)
{
    FontSetUpFixture f;
    f.AddFace(20, 11, 3);
    ASSERT_TRUE(f.console->PrepareFont(f.cache, -1, 20));
    f.console->OnDeviceReset(1);
    EXPECT_TRUE(f.console->HasFont()) << "only phase 0 drops the font";
    f.console->OnDeviceReset(0);
    EXPECT_FALSE(f.console->HasFont());
    ASSERT_TRUE(f.console->PrepareFont(f.cache, -1, 20));
    f.console->ReleaseGLObjects();
    EXPECT_FALSE(f.console->HasFont());
}

} // namespace
} // namespace hvn
