#pragma once

// Fakes shared by the console tests: a host with a window, a language and a frame clock that
// the test moves by hand, and a fixed-width font.

#include "console/Console.h"
#include "console/ConsoleFont.h"
#include "console/ConsoleHost.h"
#include "core/DisplayScale.h"
#include "core/InputDispatcher.h"

#include "settings/SettingsTestSupport.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace hvn::test {

class FakeConsoleHost final : public ConsoleHost {
public:
    void WindowSize(int32_t& width, int32_t& height) const override
    {
        width = windowWidth;
        height = windowHeight;
    }
    const DisplayScale& Scale() const override { return scale; }
    int32_t LanguageId() const override { return language; }
    int32_t Environment() const override { return environment; }
    uint64_t FrameMilliseconds() const override { return nowMs; }

    int32_t windowWidth = 1000;
    int32_t windowHeight = 650;
    DisplayScale scale;
    int32_t language = 0;
    int32_t environment = 0;
    uint64_t nowMs = 1000;
};

// Every byte is 8 units wide; rows break at the wrap width.
class FixedWidthFont final : public ConsoleFont {
public:
    static constexpr int32_t kGlyphWidth = 8;

    int32_t TopExtent() const override { return 10; }
    int32_t BottomExtent() const override { return 4; }
    int32_t LineSpacing() const override { return 16; }
    void WrapText(const String& text, int32_t wrapWidth, int32_t lineHeight, bool, int32_t& rows,
                  int32_t& height) const override
    {
        int32_t perRow = std::max(1, wrapWidth / kGlyphWidth);
        rows = std::max<int32_t>(1, (int32_t(text.Length()) + perRow - 1) / perRow);
        height = rows * lineHeight;
    }
    int32_t MeasureText(const char* first, const char* last) const override
    {
        return int32_t(last - first) * kGlyphWidth;
    }
    int32_t CaretIndexAtPoint(const String&, int32_t x) const override
    {
        return (x + kGlyphWidth / 2) / kGlyphWidth;
    }
};

// A console on a plain dispatcher, its history store in a fresh game folder.
struct ConsoleFixture {
    ConsoleFixture()
        : folder(UniqueName("console"))
    {
        (void)TestHome();
        console = std::make_unique<Console>(host, dispatcher, folder);
    }

    // The texts of the stored lines, oldest first.
    std::vector<std::string> LineTexts() const
    {
        std::vector<std::string> texts;
        for (auto line = console->Lines().rbegin(); line != console->Lines().rend(); ++line)
            texts.emplace_back(line->text.Begin(), line->text.End());
        return texts;
    }
    std::vector<int32_t> LineLevels() const
    {
        std::vector<int32_t> levels;
        for (auto line = console->Lines().rbegin(); line != console->Lines().rend(); ++line)
            levels.push_back(line->level);
        return levels;
    }

    FakeConsoleHost host;
    InputDispatcher dispatcher;
    std::string folder;
    std::unique_ptr<Console> console;
};

inline std::string Text(const String& s)
{
    return std::string(s.Begin(), s.End());
}

} // namespace hvn::test
