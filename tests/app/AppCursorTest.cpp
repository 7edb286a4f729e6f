// The window cursor of a cursor definition: the first frame of its sprite, the hot spot moved
// from the sprite's canvas into the frame, and the cursor on a real window under X.

#include "app/AppCursor.h"
#include "app/AppInterfaces.h"
#include "app/KilnApp.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/FakeRecordSource.h"
#include "textures/ImageFixtures.h"
#include "ui/InterfaceHost.h"
#include "ui/SpriteTestSupport.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace hvn;

namespace {

// The sheet's first frame is 3 x 2 at (1, 2) of a 6 x 5 canvas.
constexpr int32_t kSpriteId = 41;

std::vector<uint32_t> ExpectedWords(const test::ExpectedImage& image)
{
    std::vector<uint32_t> words;
    for (size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
        words.push_back(uint32_t(image.pixels[i]) | uint32_t(image.pixels[i + 1]) << 8
                        | uint32_t(image.pixels[i + 2]) << 16 | uint32_t(image.pixels[i + 3]) << 24);
    }
    return words;
}

// A registry that makes no types over an empty record source: ready after its build steps,
// which is all the cursor table waits for.
struct EmptyRegistry {
    EmptyRegistry()
    {
        for (uint32_t a = 0; a < kRegistryArchiveSlots; ++a) {
            handles[a].archiveId = a;
            pointers[a] = &handles[a];
        }
        registry = std::make_unique<ConfigDefinitions>(
            &source, pointers, ConfigDefinitions::DefaultVariants(), ConfigDefinitions::CreatorTable {},
            [](ConfigDefinitions&, bool, std::vector<std::unique_ptr<LoadTask>>&) {}, &language);
    }
    void BuildUntilReady()
    {
        for (int i = 0; i < 20 && !registry->IsReady(); ++i)
            registry->BuildTypes();
        ASSERT_TRUE(registry->IsReady());
    }

    test::FakeRecordSource source;
    std::array<ArchiveHandle, kRegistryArchiveSlots> handles;
    std::array<ArchiveHandle*, kRegistryArchiveSlots> pointers {};
    uint32_t language = 0;
    std::unique_ptr<ConfigDefinitions> registry;
};

} // namespace

TEST(AppCursor, TheFirstFrameWithItsHotSpotMovedIntoTheFrame)
{
    const std::vector<test::ExpectedImage> expected = test::ReadExpected("sheet3.pam");
    ASSERT_EQ(expected.size(), 3u);
    const test::ExpectedImage& first = expected[0];
    ASSERT_EQ(first.width, 3);
    ASSERT_EQ(first.height, 2);
    ASSERT_EQ(first.margins, (std::vector<int32_t> {1, 2, 2, 1}));

    kiln_test::FakeSpriteGroups sprites;
    sprites.Add(kSpriteId, test::ReadFixture("sheet3.sprite"));
    struct Case {
        uint8_t hotX, hotY;
        int32_t frameX, frameY;
    };
    // Canvas positions before the frame give 0; beyond it, the frame's size (the interface
    // manager keeps it inside the image before the window sees it).
    const Case cases[] = {
        {1, 2, 0, 0}, {2, 3, 1, 1}, {3, 2, 2, 0}, {0, 0, 0, 0}, {5, 4, 3, 2}, {255, 255, 3, 2},
    };
    for (const Case& c : cases) {
        CursorImage image;
        const CursorDefinition definition {kSpriteId, c.hotX, c.hotY};
        ASSERT_EQ(LoadCursorImage(definition, &sprites, image), ArchiveStatus::Ready);
        EXPECT_EQ(image.width, 3);
        EXPECT_EQ(image.height, 2);
        EXPECT_EQ(image.hotX, c.frameX) << int(c.hotX) << "," << int(c.hotY);
        EXPECT_EQ(image.hotY, c.frameY) << int(c.hotX) << "," << int(c.hotY);
        EXPECT_EQ(image.pixels, ExpectedWords(first));
    }
}

TEST(AppCursor, PendingWhileTheSpriteIsOnItsWayAndNotFoundWithoutOne)
{
    kiln_test::FakeSpriteGroups sprites;
    sprites.Add(kSpriteId, test::ReadFixture("sheet3.sprite"), 1);
    sprites.Add(7, test::ReadFixture("one_byte.sprite"));
    sprites.Add(8, test::ReadFixture("empty7.sprite"));

    CursorImage image;
    EXPECT_EQ(LoadCursorImage({kSpriteId, 0, 0}, &sprites, image), ArchiveStatus::Pending);
    EXPECT_EQ(LoadCursorImage({kSpriteId, 0, 0}, &sprites, image), ArchiveStatus::Ready);

    const int32_t fetches = sprites.Fetches();
    EXPECT_EQ(LoadCursorImage({-1, 0, 0}, &sprites, image), ArchiveStatus::NotFound);
    EXPECT_EQ(sprites.Fetches(), fetches) << "the empty definition fetches nothing";
    EXPECT_EQ(LoadCursorImage({kSpriteId, 0, 0}, nullptr, image), ArchiveStatus::NotFound);
    EXPECT_EQ(LoadCursorImage({99, 0, 0}, &sprites, image), ArchiveStatus::NotFound) << "no such group";
    EXPECT_EQ(LoadCursorImage({7, 0, 0}, &sprites, image), ArchiveStatus::NotFound) << "does not decode";
    EXPECT_EQ(LoadCursorImage({8, 0, 0}, &sprites, image), ArchiveStatus::NotFound) << "no frame";
}

TEST(AppCursor, TheInterfacesAskTheRegistrysDefinitionOnlyOnceItIsReady)
{
    KilnApp app;
    EmptyRegistry empty;
    ConfigDefinitions& registry = *empty.registry;
    registry.SetCursorDefinition(3, {kSpriteId, 2, 3});
    kiln_test::FakeSpriteGroups sprites;
    sprites.Add(kSpriteId, test::ReadFixture("sheet3.sprite"));
    AppInterfaces interfaces(app, registry);
    interfaces.SetCursorSprites(&sprites);
    InterfaceHost& host = interfaces;

    CursorImage image;
    EXPECT_EQ(host.CursorImageOf(3, image), ArchiveStatus::NotFound) << "registry not built";
    empty.BuildUntilReady();
    ASSERT_EQ(host.CursorImageOf(3, image), ArchiveStatus::Ready);
    EXPECT_EQ(image.hotX, 1);
    EXPECT_EQ(image.hotY, 1);
    EXPECT_EQ(host.CursorImageOf(4, image), ArchiveStatus::NotFound) << "no definition";
    // Without a source of its own, the application's sprite groups: none in a bare application.
    interfaces.SetCursorSprites(nullptr);
    EXPECT_EQ(host.CursorImageOf(3, image), ArchiveStatus::NotFound);
}

TEST(CursorUnderX, TheDefinitionsSpriteBecomesTheWindowsColourCursorAndTheArrowReplacesIt)
{
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (!std::getenv("DISPLAY") || !driver || std::strcmp(driver, "x11") != 0)
        GTEST_SKIP() << "needs an X display and the x11 video driver";
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("kiln cursor", 0, 0, 200, 150, SDL_WINDOW_SHOWN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    {
        KilnApp app;
        EmptyRegistry empty;
        ConfigDefinitions& registry = *empty.registry;
        registry.SetCursorDefinition(3, {kSpriteId, 2, 3});
        empty.BuildUntilReady();
        kiln_test::FakeSpriteGroups sprites;
        sprites.Add(kSpriteId, test::ReadFixture("sheet3.sprite"));
        AppInterfaces interfaces(app, registry);
        interfaces.SetCursorSprites(&sprites);
        InterfaceHost& host = interfaces;

        SDL_Cursor* const before = SDL_GetCursor();
        CursorImage image;
        ASSERT_EQ(host.CursorImageOf(3, image), ArchiveStatus::Ready);
        ASSERT_TRUE(host.SetColourCursor(image)) << SDL_GetError();
        SDL_Cursor* const colour = SDL_GetCursor();
        EXPECT_NE(colour, nullptr);
        EXPECT_NE(colour, before);

        // A second image replaces the first (which is freed with its surface).
        ASSERT_TRUE(host.SetColourCursor(image)) << SDL_GetError();
        EXPECT_NE(SDL_GetCursor(), nullptr);

        // An image without its pixels is refused and the window keeps the cursor it had.
        SDL_Cursor* const kept = SDL_GetCursor();
        CursorImage cut = image;
        cut.pixels.resize(2);
        EXPECT_FALSE(host.SetColourCursor(cut));
        EXPECT_EQ(SDL_GetCursor(), kept);

        host.SetSystemArrow();
        EXPECT_NE(SDL_GetCursor(), nullptr);
        EXPECT_NE(SDL_GetCursor(), kept);
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
}
