/*
 * Runs the first-frame full-screen decision against a fake window that records what it is asked to
 * do. Each table row sets up the window and the saved size, calls ApplyFirstFrameFullscreen once,
 * then compares the returned flag, the rewritten size, the order of the window calls and the final
 * mark.
 */
#include "app/FirstFrameFullscreen.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace hvn {
namespace {

class RecordingWindow final : public FullscreenWindow {
public:
    std::vector<Size> modes;
    bool marked = false;
    bool switchWorks = true;
    std::vector<std::string> calls;
    // Starts at a size that no row expects, so a missing SetWantedSize call shows up.
    Size wanted {-1, -1};

    std::vector<Size> DisplayModes() const override { return modes; }
    bool IsMarkedFullscreen() const override { return marked; }
    void MarkFullscreen(bool fullscreen) override
    {
        marked = fullscreen;
        calls.push_back(fullscreen ? "mark" : "unmark");
    }
    // Leaves `marked` alone even when refusing, so taking the mark back is up to the code under
    // test.
    bool EnterDesktopFullscreen() override
    {
        calls.push_back("switch");
        return switchWorks;
    }
    void SetWantedSize(const Size& size) override { wanted = size; }
    void HandleResize() override { calls.push_back("resize"); }
};

TEST(FirstFrameFullscreen, SwitchesOnceOnTheFirstFrameOfFullscreenMode)
{
    using Size = FullscreenWindow::Size;
    struct Case {
        const char* name;
        uint64_t frame;
        int32_t mode;
        std::vector<Size> modes;
        Size saved;
        bool marked;
        bool switchWorks;
        bool applied;
        Size savedAfter;
        std::vector<std::string> calls;
        bool markedAfter;
    };
    const std::vector<Size> modes {{1920, 1080}, {1280, 720}, {640, 480}};
    // 1000 x 700 is not in the list, so the saved size becomes the first mode, 1920 x 1080, or 0 x
    // 0 when the list is empty. A refused switch removes the mark but still counts as applied.
    const std::array<Case, 7> cases {{
        {"saved size is a mode",   1, 3, modes, {1280, 720}, false, true,  true,  {1280, 720},  {"mark", "switch"}, true},
        {"unknown size: mode 0",   1, 3, modes, {1000, 700}, false, true,  true,  {1920, 1080}, {"mark", "switch"}, true},
        {"no modes: 0 x 0",        1, 3, {},    {1000, 700}, false, true,  true,  {0, 0},       {"mark", "switch"}, true},
        {"switch refused",         1, 3, modes, {640, 480},  false, false, true,  {640, 480},   {"mark", "switch", "unmark"}, false},
        {"already full screen",    1, 3, modes, {640, 480},  true,  true,  true,  {640, 480},   {"resize"}, true},
        {"second frame",           2, 3, modes, {1000, 700}, false, true,  false, {1000, 700},  {}, false},
        {"windowed mode",          1, 2, modes, {1000, 700}, false, true,  false, {1000, 700},  {}, false},
    }};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        RecordingWindow window;
        window.modes = test.modes;
        window.marked = test.marked;
        window.switchWorks = test.switchWorks;
        // A copy, because the call takes the size by reference and may replace it.
        Size saved = test.saved;
        EXPECT_EQ(ApplyFirstFrameFullscreen(test.frame, test.mode, saved, window), test.applied);
        EXPECT_EQ(saved, test.savedAfter);
        EXPECT_EQ(window.calls, test.calls);
        EXPECT_EQ(window.marked, test.markedAfter);
        // When nothing is applied, the empty call list and the unchanged size are the whole check.
        if (test.applied) {
            EXPECT_EQ(window.wanted, test.savedAfter);
        }
    }
}

} // namespace
} // namespace hvn
