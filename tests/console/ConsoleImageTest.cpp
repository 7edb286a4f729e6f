// Built where the text tests' font fixtures and the composed pictures exist (not in the
// thread-sanitizer tree).
#if defined(KILN_TEXT_IMAGES)

// The open console drawn with DejaVuSans through the real font, atlas and canvas on llvmpipe:
// panel, separator, prompt, output lines of three levels (one with markup, one wrapped), the
// edit line with a selection and the caret, the scroll bar, and the completion popup with five
// candidates and a description, against the pictures tools/text_images.py composes with its own
// reading of the panel's and the popup's layout.
#include "ConsoleTestSupport.h"
#include "text/TextImageSupport.h"

#include "renderer/canvas/CanvasFixture.h"

#include "console/ConsoleCanvas.h"
#include "console/TextConsoleFont.h"
#include "console/WidgetEventQueue.h"
#include "core/String.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace hvn {
namespace {

// Every glyph and fill lands on whole pixels; the driver's 8-bit blend rounding is all that
// differs, at most one step per blend, and shadows put two blends on a pixel.
constexpr int kTolerance = 2;

class ConsoleImageTest : public test::CanvasFixture {
protected:
    void TearDown() override
    {
        fonts.reset();
        test::CanvasFixture::TearDown();
    }
    std::unique_ptr<test::SceneFonts> fonts = std::make_unique<test::SceneFonts>();
};

TEST_F(ConsoleImageTest, OpenConsolesMatchTheComposedPictures)
{
    const std::vector<test::TextScene> scenes = test::ReadTextScenes(std::string(KILN_TEXT_IMAGES) + "/consoles.txt");
    ASSERT_FALSE(scenes.empty());
    for (const test::TextScene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        FontRef font = fonts->Get(scene.fontId);
        ASSERT_TRUE(font);
        test::FakeConsoleHost host;
        InputDispatcher dispatcher;
        (void)test::TestHome();
        const std::string folder = test::UniqueName("console-image");
        std::unique_ptr<Console> console;
        std::vector<std::pair<std::string, std::string>> descriptions;
        std::vector<String> matches;
        int32_t drawn = 0;
        for (const std::string& line : scene.operations) {
            std::istringstream in(line);
            std::string kind;
            in >> kind;
            if (kind == "consoleline") {
                int32_t level = 0;
                std::string hex;
                in >> level >> hex;
                if (!console) {
                    // The console takes its height from the window it opens in.
                    host.windowWidth = scene.width;
                    host.windowHeight = scene.height;
                    console = std::make_unique<Console>(host, dispatcher, folder);
                    console->SetFont(std::make_shared<TextConsoleFont>(font));
                }
                console->AddLine(String(test::FromHex(hex).c_str()), level);
                continue;
            }
            if (kind == "description") {
                std::string name, text;
                in >> name >> text;
                descriptions.emplace_back(test::FromHex(name), test::FromHex(text));
                continue;
            }
            if (kind == "matches") {
                for (std::string hex; in >> hex;)
                    matches.emplace_back(test::FromHex(hex).c_str());
                continue;
            }
            ASSERT_EQ(kind, "console") << line;
            int32_t width = 0, height = 0, cursor = 0, anchor = 0;
            uint32_t frame = 0;
            std::string prompt, edit;
            in >> width >> height >> frame >> cursor >> anchor >> prompt >> edit;
            ASSERT_TRUE(console && width == scene.width && height == scene.height) << line;
            console->ToggleVisible();
            console->SetPrompt(test::FromHex(prompt).c_str());
            console->EditLine().SetText(test::FromHex(edit).c_str());
            console->EditLine().cursor = cursor;
            console->EditLine().anchor = anchor;
            for (const auto& [name, text] : descriptions)
                console->MatchDescriptions().FindOrInsert(name.c_str()).iterator->value = text.c_str();
            if (!matches.empty()) {
                console->ShowMatchList(matches, true);
                ASSERT_TRUE(console->MatchPopup());
            }

            test::SceneTarget target(*context, scene.width, scene.height);
            ASSERT_TRUE(target.Valid());
            target.Clear(*context, scene.background);
            canvas->SetClipRect(-1, -1, 0, 0);
            canvas->SetTargetSize(scene.width, scene.height);
            canvas->PushState(target.state);
            Canvas2DConsoleCanvas panel(*canvas);
            console->Draw(panel, frame);
            canvas->PopState();
            canvas->EndFrame();
            EXPECT_TRUE(test::MatchesComposedPicture(KILN_TEXT_IMAGES, scene.name, target.Read(*context), kTolerance));
            ++drawn;
        }
        EXPECT_EQ(drawn, 1);
        // The list's notices of this frame belong to the console about to go.
        WidgetEventQueue::Instance().RunAll();
    }
}

// The input row was drawn with its origin read as the baseline: the typed text sat on the
// separator, above the edit area's clip, so only descenders showed, and the prompt straddled the
// separator. Each row is drawn alone against the same console without it, so every pixel that
// differs belongs to that row's glyphs.
TEST_F(ConsoleImageTest, InputRowTextWasDrawnAboveTheEditArea)
{
    FontRef font = fonts->Get(10);
    ASSERT_TRUE(font);
    auto face = std::make_shared<TextConsoleFont>(font);
    test::FakeConsoleHost host;
    host.windowWidth = 320;
    host.windowHeight = 240;
    InputDispatcher dispatcher;
    (void)test::TestHome();
    Console console(host, dispatcher, test::UniqueName("console-row"));
    console.SetFont(face);
    console.ToggleVisible();

    auto draw = [&](const char* prompt, const char* edit) {
        console.SetPrompt(prompt);
        console.EditLine().SetText(edit);
        console.EditLine().cursor = 0;
        console.EditLine().anchor = -1;
        test::SceneTarget target(*context, 320, 240);
        EXPECT_TRUE(target.Valid());
        target.Clear(*context, 0x202830FF);
        canvas->SetClipRect(-1, -1, 0, 0);
        canvas->SetTargetSize(320, 240);
        canvas->PushState(target.state);
        Canvas2DConsoleCanvas panel(*canvas);
        // Frame 0 keeps the caret hidden.
        console.Draw(panel, 0);
        canvas->PopState();
        canvas->EndFrame();
        return target.Read(*context);
    };
    const test::RgbaImage bare = draw("", "");
    const int32_t separator = console.SeparatorY();
    const int32_t bottom = console.Height();
    const Console::EditRect area = console.EditArea();
    ASSERT_GT(separator, 0);
    ASSERT_EQ(area.top, separator + 2);

    auto differs = [&](const test::RgbaImage& image, int32_t x, int32_t y) {
        const size_t at = (size_t(y) * size_t(image.width) + size_t(x)) * 4;
        for (size_t c = 0; c < 4; ++c)
            if (std::abs(int(image.pixels[at + c]) - int(bare.pixels[at + c])) > kTolerance)
                return true;
        return false;
    };

    // Letters without descenders: read as a baseline, the origin left none of them visible.
    const std::string typed = "Hello kiln";
    const test::RgbaImage edited = draw("", typed.c_str());
    ASSERT_EQ(edited.width, bare.width);
    std::vector<int32_t> inCell(typed.size(), 0);
    int32_t outside = 0;
    for (int32_t y = 0; y < edited.height; ++y) {
        for (int32_t x = 0; x < edited.width; ++x) {
            if (!differs(edited, x, y))
                continue;
            if (y < area.top || y >= bottom || x < area.left) {
                ++outside;
                continue;
            }
            for (size_t i = 0; i < typed.size(); ++i) {
                const int32_t from = area.left + face->MeasureText(typed.data(), typed.data() + i);
                const int32_t to = area.left + face->MeasureText(typed.data(), typed.data() + i + 1);
                if (x >= from && x < to)
                    ++inCell[i];
            }
        }
    }
    EXPECT_EQ(outside, 0);
    for (size_t i = 0; i < typed.size(); ++i) {
        if (typed[i] != ' ') {
            EXPECT_GE(inCell[i], 4) << "character " << i << " '" << typed[i] << "'";
        }
    }

    // The prompt shares the input row: below the separator, within the panel.
    const test::RgbaImage prompted = draw("kiln>", "");
    int32_t promptPixels = 0;
    int32_t promptOutside = 0;
    for (int32_t y = 0; y < prompted.height; ++y) {
        for (int32_t x = 0; x < prompted.width; ++x) {
            if (differs(prompted, x, y))
                ++(y > separator && y < bottom ? promptPixels : promptOutside);
        }
    }
    EXPECT_EQ(promptOutside, 0);
    EXPECT_GT(promptPixels, 20);
}

} // namespace
} // namespace hvn

#endif // KILN_TEXT_IMAGES
