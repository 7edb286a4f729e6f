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

#include <gtest/gtest.h>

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

} // namespace
} // namespace hvn
