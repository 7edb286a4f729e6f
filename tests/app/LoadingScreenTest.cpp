// The start-up screen presenter drawn on a pbuffer main context of the window's size (under an X
// server with the x11 video driver, on a real window of that size instead): what the
// read-back pixels show frame by frame, where the pieces sit for two window shapes, the progress
// animation, the mode rules and the swap interval. Expected colours and sizes come from decoding
// the same embedded pictures (built by tools/startup_images.py).
#include "app/AppWindow.h"
#include "app/LoadingScreen.h"
#include "app/LoadingScreenImages.h"
#include "app/LoadingScreenMode.h"
#include "app/StartupMessage.h"
#include "archive/PngDecode.h"
#include "gl/GpuTexture.h"
#include "gl/PredefinedStates.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"

#include <GL/glew.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

namespace hvn {
namespace {

// Mesa's draw path keeps two small records that LeakSanitizer reports as lost at exit; they
// belong to the driver.
struct LoadingScreenLeakPause {
#if defined(__SANITIZE_ADDRESS__)
    LoadingScreenLeakPause() { __lsan_disable(); }
    ~LoadingScreenLeakPause() { __lsan_enable(); }
#endif
};

using Rgb = std::array<int, 3>;

constexpr uint64_t kMs = 1000000;
// A frame clock reading far from 0, so that no frame is taken for the clock's first tick.
constexpr uint64_t kStartNs = 1000000 * kMs;

// The frame clock's millisecond reading of a frame drawn `atMs` after kStartNs.
int64_t ClockMs(int64_t atMs)
{
    return int64_t(kStartNs / kMs) + atMs;
}

Rgb PixelOf(const RgbaImage& image, uint32_t x, uint32_t y)
{
    size_t at = (size_t(y) * image.width + x) * 4;
    return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2]};
}

RgbaImage LoadingScreenDecode(std::span<const uint8_t> png)
{
    RgbaImage image;
    EXPECT_TRUE(DecodePngRgba(png, image));
    return image;
}

// The pictures' sizes and colours, read from the embedded files themselves.
struct Pictures {
    RgbaImage background = LoadingScreenDecode(StartupBackgroundPng());
    RgbaImage image2 = LoadingScreenDecode(StartupImage2Png());
    std::array<Rgb, 3> columns {};
    Rgb image2Top {};
    Rgb image2Bottom {};

    Pictures()
    {
        for (uint32_t i = 0; i < 3; ++i)
            columns[i] = PixelOf(background, background.width * (2 * i + 1) / 6, background.height / 2);
        image2Top = PixelOf(image2, image2.width / 2, 2);
        image2Bottom = PixelOf(image2, image2.width / 2, image2.height - 3);
    }
};

RgbaImage LanguagePicture(int32_t id)
{
    return LoadingScreenDecode(LanguageImageSlice(StartupLanguageImageBlock(), kStartupLanguageImageSizes, id));
}

::testing::AssertionResult Near(const Rgb& actual, const Rgb& expected, int tolerance = 2)
{
    for (size_t c = 0; c < 3; ++c)
        if (std::abs(actual[c] - expected[c]) > tolerance)
            return ::testing::AssertionFailure() << "(" << actual[0] << ", " << actual[1] << ", " << actual[2]
                                                 << ") instead of (" << expected[0] << ", " << expected[1] << ", "
                                                 << expected[2] << ")";
    return ::testing::AssertionSuccess();
}

Rgb Scaled(const std::array<float, 3>& colour)
{
    return {int(std::lround(colour[0] * 255.0f)), int(std::lround(colour[1] * 255.0f)),
            int(std::lround(colour[2] * 255.0f))};
}

const Rgb kBarBackground = Scaled({0.278f, 0.305f, 0.294f});
const Rgb kBarFill = Scaled({1.0f, 0.75f, 0.1f});
const Rgb kBlack {0, 0, 0};

// Set by the X server run of these tests: the main context then draws into a window.
bool UnderX()
{
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    return std::getenv("DISPLAY") != nullptr && driver != nullptr && std::strcmp(driver, "x11") == 0;
}

class LoadingScreenTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        StopDevice();
        if (videoStarted)
            SDL_Quit();
    }

    void StopDevice()
    {
        screen.reset();
        PrimitiveProgramSet::Destroy();
        PredefinedStates::DestroyInstance();
        RenderDevice::DestroySingleton();
        window.reset();
    }

    void StartDevice(int32_t width, int32_t height)
    {
        device = &RenderDevice::CreateSingleton();
        RenderContextDesc desc;
        desc.width = width;
        desc.height = height;
        std::string failure;
        if (UnderX()) {
            if (!videoStarted) {
                ASSERT_EQ(SDL_Init(0), 0) << SDL_GetError();
            }
            videoStarted = true;
            WindowSettings settings;
            settings.width = width;
            settings.height = height;
            settings.startHidden = true;
            window = AppWindow::Create(settings, failure);
            ASSERT_TRUE(window->HasNativeWindow()) << failure;
            desc.window = nullptr;
            (void)window->FillDesc(desc);
            ASSERT_EQ(desc.width, width);
            ASSERT_EQ(desc.height, height);
        }
        auto made = RenderContext::Create(desc, failure);
        ASSERT_TRUE(made) << failure;
        ASSERT_EQ(made->HasWindowSurface(), UnderX());
        context = made.get();
        device->SetMainContext(std::move(made));
        DeviceCapabilities caps = device->Caps();
        caps.swapControl = true;
        device->SetCaps(caps);
        PredefinedStates::CreateInstance();
        ASSERT_NE(PrimitiveProgramSet::Create(), nullptr);
    }

    void MakeScreen(int32_t language = 0)
    {
        screen = std::make_unique<LoadingScreen>([language] { return language; });
    }

    // The pixel x pixels from the left and y from the bottom of the default framebuffer.
    Rgb Pixel(int32_t x, int32_t y)
    {
        std::array<uint8_t, 4> rgba {};
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        return {rgba[0], rgba[1], rgba[2]};
    }
    Rgb PixelAt(float fx, float fy) { return Pixel(int32_t(fx * float(context->Width())), int32_t(fy * float(context->Height()))); }

    void Frame(uint64_t atMs)
    {
        [[maybe_unused]] LoadingScreenLeakPause pause;
        screen->DrawFrameAt(kStartNs + atMs * kMs);
    }

    std::unique_ptr<AppWindow> window;
    bool videoStarted = false;
    RenderDevice* device = nullptr;
    RenderContext* context = nullptr;
    std::unique_ptr<LoadingScreen> screen;
};

TEST_F(LoadingScreenTest, TheFirstFrameIsBlackAndThePictureFadesInOver500Milliseconds)
{
    StartDevice(1920, 1080);
    MakeScreen();
    screen->SetMode(4, 4);
    Pictures pictures;
    const Rgb left = pictures.columns[0];

    Frame(0);
    EXPECT_TRUE(Near(PixelAt(1.0f / 6, 0.8f), kBlack));
    EXPECT_TRUE(Near(PixelAt(0.5f, 0.3f), kBlack));

    // The fade counts from the first frame: at its start the veil is opaque.
    Frame(0);
    EXPECT_TRUE(Near(PixelAt(1.0f / 6, 0.8f), kBlack));
    Frame(250);
    const Rgb half {left[0] / 2, left[1] / 2, left[2] / 2};
    EXPECT_TRUE(Near(PixelAt(1.0f / 6, 0.8f), half, 3));
    Frame(500);
    EXPECT_TRUE(Near(PixelAt(1.0f / 6, 0.8f), left));
    EXPECT_EQ(screen->DrawCount(), 4u);
}

struct ShapeCase {
    int32_t width;
    int32_t height;
    // Where the bar begins and ends, in fractions of the width.
    float barLeft;
    float barRight;
    // x of a point inside each background stripe.
    std::array<int32_t, 3> stripeX;
};

TEST_F(LoadingScreenTest, PiecesSitWhereTheWindowShapePutsThem)
{
    // 16:9 keeps s = 1; 4:3 widens the background and the bar by s = 4/3.
    const ShapeCase cases[] = {
        {1920, 1080, 0.1802f, 0.8198f, {320, 960, 1600}},
        {1440, 1080, 0.0736f, 0.9264f, {200, 720, 1240}},
    };
    Pictures pictures;
    const RgbaImage language = LanguagePicture(2);
    const Rgb languageColour = PixelOf(language, language.width / 2, language.height / 2);
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        StartDevice(c.width, c.height);
        MakeScreen(2);
        screen->SetMode(5, 4);
        Frame(0);
        Frame(500);
        const float k = float(c.height) / 1080.0f;
        const int32_t centreX = c.width / 2;

        for (size_t i = 0; i < 3; ++i)
            EXPECT_TRUE(Near(Pixel(c.stripeX[i], int32_t(0.8f * float(c.height))), pictures.columns[i])) << "stripe " << i;

        // The bar, 27.22 to 32.96 % of the height; the first 1 % is filled before any progress.
        const float barY = 0.30f;
        EXPECT_TRUE(Near(PixelAt(c.barLeft - 0.005f, barY), pictures.columns[0]));
        EXPECT_TRUE(Near(PixelAt(c.barLeft + 0.003f, barY), kBarFill));
        EXPECT_TRUE(Near(PixelAt(c.barRight - 0.005f, barY), kBarBackground));
        EXPECT_TRUE(Near(PixelAt(c.barRight + 0.005f, barY), pictures.columns[2]));
        EXPECT_TRUE(Near(PixelAt(0.5f, 0.2722f + 0.005f), kBarBackground));
        EXPECT_TRUE(Near(PixelAt(0.5f, 0.2722f - 0.005f), pictures.columns[1]));
        EXPECT_TRUE(Near(PixelAt(0.5f, 0.3296f - 0.005f), kBarBackground));
        EXPECT_TRUE(Near(PixelAt(0.5f, 0.3296f + 0.005f), pictures.columns[1]));

        // Image 2 centred at 30.09 % of the height, the right way up: its top band on top.
        const int32_t image2Centre = int32_t(0.3009f * float(c.height));
        const int32_t halfHeight = int32_t(float(pictures.image2.height) * k) / 2;
        const int32_t band = int32_t(7.0f * k);
        EXPECT_TRUE(Near(Pixel(centreX, image2Centre + halfHeight - band), pictures.image2Top));
        EXPECT_TRUE(Near(Pixel(centreX, image2Centre - halfHeight + band), pictures.image2Bottom));
        EXPECT_TRUE(Near(Pixel(centreX, image2Centre + halfHeight + 4), pictures.columns[1]));

        // The language picture of id 2 centred at 15 % of the height, as wide as its scaled size.
        const int32_t languageY = int32_t(0.15f * float(c.height));
        const int32_t halfWidth = int32_t(float(language.width) * k) / 2;
        EXPECT_TRUE(Near(Pixel(centreX, languageY), languageColour));
        EXPECT_TRUE(Near(Pixel(centreX + halfWidth - 3, languageY), languageColour));
        EXPECT_TRUE(Near(Pixel(centreX + halfWidth + 3, languageY), pictures.columns[1]));
        EXPECT_TRUE(Near(Pixel(centreX - halfWidth - 3, languageY), pictures.columns[1]));

        StopDevice();
    }
}

TEST_F(LoadingScreenTest, ProgressAnimatesForwardOnlyAndTheGlowStaysInsideTheFill)
{
    StartDevice(1920, 1080);
    MakeScreen();
    screen->SetMode(4, 4);
    const StartupScreenMode* mode = screen->Mode();
    ASSERT_NE(mode, nullptr);

    Frame(0);
    screen->progress = 40.0f;
    Frame(1000);
    EXPECT_FLOAT_EQ(mode->DisplayedProgress(ClockMs(1000)), 0.01f);
    float halfway = mode->DisplayedProgress(ClockMs(1075));
    EXPECT_GT(halfway, 0.01f);
    EXPECT_LT(halfway, 0.4f);
    EXPECT_FLOAT_EQ(mode->DisplayedProgress(ClockMs(1150)), 0.4f);

    screen->progress = 30.0f;
    Frame(1150);
    EXPECT_FLOAT_EQ(mode->LastPercent(), 40.0f);
    EXPECT_FLOAT_EQ(mode->DisplayedProgress(ClockMs(1150)), 0.4f);

    // The fill's right edge: (1 + x0 + (x1 - x0) x 0.4) / 2 of the width.
    const float edge = (1.0f - 0.6396f + 1.2792f * 0.4f) * 0.5f * 1920.0f;
    const int32_t barY = int32_t(0.30f * 1080.0f);
    EXPECT_TRUE(Near(Pixel(int32_t(edge) - 4, barY), kBarFill));
    EXPECT_TRUE(Near(Pixel(int32_t(edge) + 4, barY), kBarBackground));
    EXPECT_NEAR(mode->BarRect()[2], edge - (1.0f - 0.6396f) * 0.5f * 1920.0f, 1.0f);

    // Two frames and fifty more step the glow by 0.01 each: the band then lies over the whole
    // bar, and the scissor keeps it to the fill.
    for (uint64_t frame = 0; frame < 50; ++frame)
        Frame(1200 + frame);
    EXPECT_NEAR(mode->GlowPhase(), 0.52f, 0.001f);
    EXPECT_FALSE(Near(Pixel(int32_t(edge) - 4, barY), kBarFill));
    EXPECT_TRUE(Near(Pixel(int32_t(edge) + 4, barY), kBarBackground));
}

TEST_F(LoadingScreenTest, ModeChangesKeepOrReplaceTheModeObject)
{
    StartDevice(64, 36);
    MakeScreen(1);
    screen->SetMode(2, 2);
    EXPECT_EQ(screen->Mode(), nullptr);
    EXPECT_FALSE(screen->IsActive());

    screen->SetMode(4, 4);
    const StartupScreenMode* first = screen->Mode();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(screen->IsActive());
    EXPECT_EQ(first->Variant(), 0);
    EXPECT_NE(first->Background().Name(), 0u);
    EXPECT_NE(first->Image2().Name(), 0u);
    EXPECT_EQ(first->LanguageImage().Name(), 0u);

    screen->SetMode(4, 4);
    EXPECT_EQ(screen->Mode(), first);

    // Kind 2 makes no mode object: the kind-4 one is kept and loaded again.
    screen->SetMode(2, 4);
    EXPECT_EQ(screen->Mode(), first);
    EXPECT_EQ(screen->Kind(), 2);
    EXPECT_NE(first->Background().Name(), 0u);
    EXPECT_NE(first->BarBuffer().Name(), 0u);

    screen->SetMode(5, 4);
    ASSERT_NE(screen->Mode(), nullptr);
    EXPECT_EQ(screen->Mode()->Variant(), 1);
    EXPECT_EQ(screen->Mode()->Kind(), 4);
    EXPECT_NE(screen->Mode()->LanguageImage().Name(), 0u);
    EXPECT_EQ(screen->Mode()->LanguageImage().Desc().width, LanguagePicture(1).width);

    screen->Disable();
    EXPECT_EQ(screen->Mode(), nullptr);
    EXPECT_FALSE(screen->IsActive());
}

// Each mode change from a screen without a mode object, with one of kind 4 and with one of
// kind 5. Kind 5 makes a kind-4 object of variant 1, so asking for kind 5 always makes a new one,
// while asking for (4, 4) over it keeps it with its language picture.
TEST_F(LoadingScreenTest, SetModeCases)
{
    enum class Outcome { None, Kept, New };
    struct Case {
        int32_t beforeKind; // 0: no mode set before
        int32_t kind;
        int32_t parameter;
        Outcome outcome;
        int32_t variant;
    };
    const Case cases[] = {
        {0, 2, 2, Outcome::None, 0},
        {0, 3, 3, Outcome::None, 0},
        {0, 2, 4, Outcome::None, 0},
        {0, 4, 4, Outcome::New, 0},
        {0, 5, 4, Outcome::New, 1},
        {4, 4, 4, Outcome::Kept, 0},
        {4, 2, 4, Outcome::Kept, 0},
        {4, 3, 3, Outcome::Kept, 0},
        {4, 4, 3, Outcome::New, 0},
        {4, 5, 4, Outcome::New, 1},
        {5, 4, 4, Outcome::Kept, 1},
        {5, 2, 4, Outcome::Kept, 1},
        {5, 5, 4, Outcome::New, 1},
    };
    StartDevice(64, 36);
    const uint32_t languageWidth = LanguagePicture(1).width;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.beforeKind) + " then (" + std::to_string(c.kind) + ", "
                     + std::to_string(c.parameter) + ")");
        MakeScreen(1);
        if (c.beforeKind != 0)
            screen->SetMode(c.beforeKind, 4);
        const StartupScreenMode* before = screen->Mode();
        screen->SetMode(c.kind, c.parameter);
        const StartupScreenMode* after = screen->Mode();
        EXPECT_EQ(screen->Kind(), c.kind);
        EXPECT_EQ(screen->ModeParameter(), c.parameter);
        switch (c.outcome) {
        case Outcome::None:
            EXPECT_EQ(after, nullptr);
            EXPECT_FALSE(screen->IsActive());
            continue;
        case Outcome::Kept:
            EXPECT_EQ(after, before);
            break;
        case Outcome::New:
            EXPECT_NE(after, before);
            break;
        }
        ASSERT_NE(after, nullptr);
        EXPECT_TRUE(screen->IsActive());
        EXPECT_EQ(after->Kind(), 4);
        EXPECT_EQ(after->Variant(), c.variant);
        // Whether kept, loaded again or new, the object holds its pictures and buffers.
        EXPECT_NE(after->Background().Name(), 0u);
        EXPECT_NE(after->Image2().Name(), 0u);
        EXPECT_NE(after->BarBuffer().Name(), 0u);
        EXPECT_NE(after->GlowBuffer().Name(), 0u);
        if (c.variant == 1) {
            EXPECT_EQ(after->LanguageImage().Desc().width, languageWidth);
        } else {
            EXPECT_EQ(after->LanguageImage().Name(), 0u);
        }
    }
}

// The initial page makes no screen object of its own: without one nothing starts; with one
// the same object is released, loaded again and the presenter is active.
TEST_F(LoadingScreenTest, InitialPageRestartsTheScreenObjectThereIs)
{
    StartDevice(64, 36);
    MakeScreen(1);
    screen->ShowInitial();
    EXPECT_EQ(screen->Mode(), nullptr);
    EXPECT_FALSE(screen->IsActive());
    EXPECT_EQ(screen->Kind(), 1);
    EXPECT_EQ(screen->ModeParameter(), 1);

    screen->SetMode(4, 4);
    const StartupScreenMode* mode = screen->Mode();
    ASSERT_NE(mode, nullptr);
    screen->ShowInitial();
    EXPECT_EQ(screen->Mode(), mode);
    EXPECT_TRUE(screen->IsActive());
    EXPECT_NE(mode->Background().Name(), 0u) << "released and loaded again";
    EXPECT_EQ(screen->Kind(), 1);
}

TEST_F(LoadingScreenTest, LanguagesWithoutAPictureShowNone)
{
    StartDevice(64, 36);
    for (int32_t language : {4, 5, 7, 9, -1}) {
        SCOPED_TRACE(language);
        MakeScreen(language);
        screen->SetMode(5, 4);
        ASSERT_NE(screen->Mode(), nullptr);
        EXPECT_EQ(screen->Mode()->LanguageImage().Name(), 0u);
        EXPECT_NE(screen->Mode()->Background().Name(), 0u);
    }
}

TEST_F(LoadingScreenTest, VsyncIsOffWhileThePresenterExistsAndBackOnAfterDisable)
{
    StartDevice(64, 36);
    context->EnableVsync();
    ASSERT_EQ(context->Shadow().swapIntervalMode, 1);
    MakeScreen();
    EXPECT_EQ(context->Shadow().swapIntervalMode, 0);
    screen->SetMode(4, 4);
    screen->Disable();
    EXPECT_EQ(context->Shadow().swapIntervalMode, 1);
}

TEST(LoadingScreenWithoutDevice, KeepsItsStateAndDrawsNothing)
{
    LoadingScreen screen;
    screen.SetMode(4, 4);
    EXPECT_FALSE(screen.HasGlObjects());
    EXPECT_EQ(screen.Kind(), 4);
    EXPECT_EQ(screen.ModeParameter(), 4);
    screen.DrawFrameAt(kStartNs);
    EXPECT_EQ(screen.DrawCount(), 0u);
    screen.Disable();
    EXPECT_FALSE(screen.IsActive());
}

TEST(LanguageImageSlice, PicturesLieBackToBackInIdOrder)
{
    const std::array<uint32_t, 8> sizes {38608, 43212, 47451, 35066, 0, 0, 0, 0};
    std::vector<uint8_t> block(38608 + 43212 + 47451 + 35066);
    struct Case {
        int32_t id;
        size_t offset;
        size_t size;
    };
    const Case cases[] = {
        {0, 0, 38608},
        {2, 81820, 47451},
        {3, 129271, 35066},
        {4, 0, 0},
        {7, 0, 0},
        {8, 0, 0},
        {-1, 0, 0},
    };
    for (const Case& c : cases) {
        std::span<const uint8_t> slice = LanguageImageSlice(block, sizes, c.id);
        EXPECT_EQ(slice.size(), c.size) << c.id;
        if (c.size) {
            EXPECT_EQ(slice.data() - block.data(), ptrdiff_t(c.offset)) << c.id;
        }
    }
    // A table that claims more than the block holds gives nothing rather than reading past it.
    std::vector<uint8_t> shortBlock(1000);
    EXPECT_TRUE(LanguageImageSlice(shortBlock, sizes, 0).empty());
}

TEST_F(LoadingScreenTest, APictureThatDoesNotDecodeStaysEmptyAndIsNotDrawn)
{
    StartDevice(64, 36);
    const std::array<uint8_t, 12> broken {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};
    Texture2D texture;
    EXPECT_FALSE(LoadStartupPicture(texture, broken, true));
    EXPECT_EQ(texture.Name(), 0u);
    // A good file after a broken one loads.
    EXPECT_TRUE(LoadStartupPicture(texture, StartupImage2Png(), true));
    EXPECT_NE(texture.Name(), 0u);
}

} // namespace
} // namespace hvn

namespace hvn {
namespace {

// The message line as FreeType renders it: white glyphs over their shadow, rows bottom first,
// cut with "..." to the width given; nothing for an empty text or a font that is not there.
TEST(StartupMessage, RendersOneLineWithinItsWidth)
{
    RgbaImage whole;
    ASSERT_TRUE(RenderStartupMessage("Waiting for the archives", 22, 4000, whole));
    EXPECT_GT(whole.width, 150u);
    EXPECT_LT(whole.height, 40u);
    size_t white = 0, shadow = 0;
    for (size_t i = 0; i < whole.pixels.size(); i += 4) {
        white += whole.pixels[i] == 255 && whole.pixels[i + 3] == 255;
        shadow += whole.pixels[i] == 0 && whole.pixels[i + 3] > 0;
    }
    EXPECT_GT(white, 100u);
    EXPECT_GT(shadow, 20u);

    RgbaImage cut;
    ASSERT_TRUE(RenderStartupMessage("Waiting for the archives", 22, 120, cut));
    EXPECT_LE(cut.width, 120u);
    EXPECT_GT(cut.width, 60u);
    EXPECT_EQ(cut.height, whole.height);

    RgbaImage none;
    EXPECT_FALSE(RenderStartupMessage("", 22, 400, none));
    EXPECT_TRUE(none.pixels.empty());
    EXPECT_FALSE(RenderStartupMessage("text", 22, 400, none, "/nonexistent/font.ttf"));
    EXPECT_TRUE(none.pixels.empty());
}

// A message shows on every kind of screen: over the pictures (kind 4) and on the black of the
// pictureless stages (kind 2), from the second frame on; changing it to empty removes it.
TEST_F(LoadingScreenTest, TheMessageLineShowsOnEveryKindOfScreen)
{
    StartDevice(1280, 720);
    for (int32_t kind : {2, 4}) {
        SCOPED_TRACE(kind);
        MakeScreen();
        screen->SetMode(kind, 4);
        screen->SetMessage(String("Waiting for the archives' master index over HTTP"));
        Frame(0);
        EXPECT_EQ(screen->MessageRect()[2], 0) << "the first frame only clears";
        Frame(1000);
        const std::array<int32_t, 4> rect = screen->MessageRect();
        ASSERT_GT(rect[2], 200);
        EXPECT_NEAR(rect[0] + rect[2] / 2, 640, 1);
        EXPECT_NEAR(rect[1] + rect[3] / 2, 144, 1);
        int white = 0;
        for (int32_t x = rect[0]; x < rect[0] + rect[2]; ++x) {
            for (int32_t y = rect[1]; y < rect[1] + rect[3]; y += 2)
                if (Near(Pixel(x, y), Rgb {255, 255, 255}, 2))
                    ++white;
        }
        EXPECT_GT(white, 50);

        screen->SetMessage(String());
        Frame(1100);
        EXPECT_EQ(screen->MessageRect()[2], 0);
        if (kind == 2) {
            EXPECT_TRUE(Near(Pixel(rect[0] + rect[2] / 2, rect[1] + rect[3] / 2), kBlack));
        }
    }
}

} // namespace
} // namespace hvn
