#include "app/StatusBox.h"

#include "app/AppFrameSteps.h"
#include "world/WorldState.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace hvn {
namespace {

constexpr int32_t kEnglish = 0;
constexpr int32_t kGerman = 1;

// A lower id takes the slot; a higher one waits; only the holder clears it.
TEST(StatusBox, LowerIdWinsTheSlot)
{
    struct Step {
        char action; // 'P' post, 'C' clear
        int32_t id;
        const char* text;
        int32_t heldAfter;
        const char* textAfter;
    };
    const std::array<Step, 9> steps {{
        {'P', 15, "world",  15, "world"},
        {'P', 20, "shader", 15, "world"},   // higher id ignored
        {'P', 6,  "auto",   6,  "auto"},    // lower id taken
        {'P', 6,  "auto2",  6,  "auto2"},   // the holder keeps its text current
        {'C', 15, "",       6,  "auto2"},   // not the holder
        {'C', 6,  "",       -1, ""},
        {'P', 16, "icons",  16, "icons"},
        {'C', 15, "",       16, "icons"},   // slot held by 16, Clear(15): no change
        {'P', 16, "icons2", 16, "icons2"},
    }};
    StatusBox box;
    EXPECT_EQ(box.MessageId(), StatusBox::kNoMessage);
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(1, step.action) + std::to_string(step.id));
        if (step.action == 'P')
            box.Post(step.id, step.text);
        else
            box.Clear(step.id);
        EXPECT_EQ(box.MessageId(), step.heldAfter);
        EXPECT_STREQ(box.MessageText().CStr(), step.textAfter);
    }
}

// Each loading text in its format: only the world text has a space before the number.
TEST(StatusBox, LoadingTextsUseTheirFormats)
{
    struct Case {
        const char* name;
        StatusBox::Preloads preloads;
        int32_t language;
        int32_t id;
        const char* text;
    };
    auto world = [](int32_t percent) {
        StatusBox::Preloads p;
        p.worldPreloading = true;
        p.worldPercent = percent;
        return p;
    };
    auto icons = [](uint32_t percent) {
        StatusBox::Preloads p;
        p.iconsDone = false;
        p.iconPercent = percent;
        return p;
    };
    auto shaders = [](int32_t index, int32_t count) {
        StatusBox::Preloads p;
        p.shadersActive = true;
        p.shaderIndex = index;
        p.shaderCount = count;
        return p;
    };
    auto autoConfig = [](float percent) {
        StatusBox::Preloads p;
        p.autoConfigRunning = true;
        p.autoConfigPercent = percent;
        return p;
    };
    const std::array<Case, 9> cases {{
        {"world",          world(42),        kEnglish, 15, "Pre-loading world... 42%"},
        {"icons",          icons(7),         kEnglish, 16, "Pre-loading inventory icons...7%"},
        {"shaders 3/200",  shaders(3, 200),  kEnglish, 20, "Pre-loading shaders...1%"},
        {"auto 49.5",      autoConfig(49.5f), kEnglish, 6, "Running Auto-Configuration...50%"},
        {"auto 0",         autoConfig(0.0f), kEnglish, 6,  "Running Auto-Configuration...0%"},
        {"auto -49.5",     autoConfig(-49.5f), kEnglish, 6, "Running Auto-Configuration...-50%"},
        {"German world",   world(5),         kGerman, 15, "Vorbereitung der Umgebung... 5%"},
        {"German auto",    autoConfig(12.4f), kGerman, 6,
         "Ausf\xC3\xBChren von Auto-Konfiguration...12%"},
        {"German icons",   icons(99),        kGerman, 16, "Vorbereitung der Inventarsymbole...99%"},
    }};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        StatusBox box;
        box.PostLoadingTexts(test.preloads, test.language, {});
        EXPECT_EQ(box.MessageId(), test.id);
        EXPECT_STREQ(box.MessageText().CStr(), test.text);
    }
}

TEST(StatusBox, GermanTextsAreExactBytes)
{
    EXPECT_STREQ(StatusBox::BuiltInText(20, kGerman), "Vorbereitung der Shader...");
    EXPECT_STREQ(StatusBox::BuiltInText(6, kGerman), "Ausf\xC3\xBChren von Auto-Konfiguration...");
    EXPECT_STREQ(StatusBox::BuiltInText(5, kGerman), "Ladevorgang - bitte warte.");
    // Ids 4 and 5 of the languages and unknown ids have no text.
    EXPECT_STREQ(StatusBox::BuiltInText(15, 4), "");
    EXPECT_STREQ(StatusBox::BuiltInText(15, 7), "");
    EXPECT_STREQ(StatusBox::BuiltInText(99, kEnglish), "");
    EXPECT_STREQ(StatusBox::BuiltInText(16, 6), "Precargando iconos del inventario...");
}

// Within one frame every running preload posts and the lowest id shows; a finished preload
// clears its own message on the next frame, letting the next one through.
TEST(StatusBox, FinishedPreloadsClearTheirMessages)
{
    StatusBox box;
    StatusBox::Preloads preloads;
    preloads.worldPreloading = true;
    preloads.worldPercent = 10;
    preloads.iconsDone = false;
    preloads.iconPercent = 50;
    box.PostLoadingTexts(preloads, kEnglish, {});
    EXPECT_EQ(box.MessageId(), 15);
    preloads.worldPreloading = false;
    int32_t shaderListLoads = 0;
    box.PostLoadingTexts(preloads, kEnglish, [&] { ++shaderListLoads; });
    // The world step frees the slot before the icon step posts, in the same frame.
    EXPECT_EQ(box.MessageId(), 16);
    EXPECT_STREQ(box.MessageText().CStr(), "Pre-loading inventory icons...50%");
    EXPECT_EQ(shaderListLoads, 1);
    box.PostLoadingTexts(preloads, kEnglish, [&] { ++shaderListLoads; });
    EXPECT_EQ(box.MessageId(), 16);
    EXPECT_EQ(shaderListLoads, 1) << "the shader list loads once per world preload";
    preloads.iconsDone = true;
    box.PostLoadingTexts(preloads, kEnglish, {});
    EXPECT_EQ(box.MessageId(), -1);
    EXPECT_TRUE(box.MessageText().IsEmpty());
}

// The "loading" message stays until the server released it and the world is ready.
TEST(StatusBox, EnteringMessageWaitsForReleaseAndReadiness)
{
    struct Case {
        const char* name;
        bool released;
        StatusBox::WorldReadiness readiness;
        bool cleared;
    };
    StatusBox::WorldReadiness ready {false, 95, true, true, true};
    StatusBox::WorldReadiness moving = ready;
    moving.worldPercent = 94;
    StatusBox::WorldReadiness arrived = moving;
    arrived.cameraMovePending = false;
    StatusBox::WorldReadiness scriptsBusy = ready;
    scriptsBusy.scriptQueuesEmpty = false;
    StatusBox::WorldReadiness noScreen = scriptsBusy;
    noScreen.topLevelInterfaceEmpty = true;
    const std::array<Case, 6> cases {{
        {"not released",       false, ready,       false},
        {"ready",              true,  ready,       true},
        {"camera still moving", true, moving,      false},
        {"camera arrived",     true,  arrived,     true},
        {"scripts busy",       true,  scriptsBusy, false},
        {"no screen",          true,  noScreen,    true},
    }};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        StatusBox box;
        box.SetHoldLoading(true);
        box.Post(StatusBox::kEnteringGame, StatusBox::BuiltInText(5, kEnglish));
        if (test.released)
            box.MarkReleased();
        box.ReleaseEnteringMessage(test.readiness);
        EXPECT_EQ(box.MessageId() == -1, test.cleared);
        EXPECT_EQ(box.HoldLoading(), !test.cleared);
    }
}

// The box's own mode rules: entering the game from the login screen or the lobby, or mode 37,
// holds the "loading" message (unless a more important one has the slot) and clears released;
// the login screen and the lobby drop the hold; other changes leave everything.
TEST(StatusBox, ModeChangesHoldAndDropTheLoadingMessage)
{
    struct Case {
        const char* name;
        int32_t oldMode;
        int32_t newMode;
        int32_t heldId; // the slot before the change (-1: free)
        bool heldBefore;
        int32_t expectedId;
        bool expectedHold;
    };
    const std::array<Case, 9> cases {{
        {"login screen to game",     10, 30, -1, false, 5,  true},
        {"lobby to game",            20, 30, -1, false, 5,  true},
        {"into 37",                  35, 37, -1, false, 5,  true},
        {"37 to game adds nothing",  37, 30, -1, false, -1, false},
        {"reconnected to game",      35, 30, -1, false, -1, false},
        {"a lower id stays",         10, 30, 3,  false, 3,  true},
        {"a higher id gives way",    20, 30, 10, false, 5,  true},
        {"login screen drops hold",  30, 10, -1, true,  -1, false},
        {"lobby drops hold",         30, 20, -1, true,  -1, false},
    }};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        StatusBox box;
        if (test.heldId != -1)
            box.Post(test.heldId, "held");
        box.SetHoldLoading(test.heldBefore);
        box.MarkReleased();
        box.OnAppModeChange(test.oldMode, test.newMode, kGerman);
        EXPECT_EQ(box.MessageId(), test.expectedId);
        EXPECT_EQ(box.HoldLoading(), test.expectedHold);
        if (test.expectedId == StatusBox::kEnteringGame) {
            EXPECT_EQ(std::string(box.MessageText().CStr()), "Ladevorgang - bitte warte.");
        }
        // Holding starts a new wait for the server's release; other changes keep the flag.
        EXPECT_EQ(box.Released(), !(test.expectedHold && !test.heldBefore));
    }
}

// The hold lasts until the server releases it: a release before the change does not count.
TEST(StatusBox, EnteringTheGameWaitsForANewRelease)
{
    StatusBox box;
    box.MarkReleased();
    box.OnAppModeChange(10, 30, kEnglish);
    const StatusBox::WorldReadiness empty {};
    box.ReleaseEnteringMessage(empty);
    EXPECT_EQ(box.MessageId(), StatusBox::kEnteringGame);
    box.MarkReleased();
    box.ReleaseEnteringMessage(empty);
    EXPECT_EQ(box.MessageId(), -1);
    EXPECT_FALSE(box.HoldLoading());
}

// A text longer than the 128-byte inline storage is kept whole.
TEST(StatusBox, LongTextIsKeptWhole)
{
    std::string text(600, 'x');
    text += "end";
    StatusBox box;
    box.Post(10, text.c_str());
    EXPECT_EQ(box.MessageText().Length(), text.size());
    EXPECT_STREQ(box.MessageText().CStr(), text.c_str());
}

TEST(StatusBox, GeometryFollowsAlignmentAndMinimumSize)
{
    struct Case {
        const char* name;
        int32_t horizontal;
        int32_t vertical;
        int32_t minWidth;
        int32_t minHeight;
        int32_t textWidth;
        int32_t textHeight;
        StatusBox::Geometry expected;
    };
    // Screen 801 x 600, padding 5, given position (7, 9).
    const std::array<Case, 5> cases {{
        {"as given",           0, 0, 0,   0,  100, 20, {7, 9, 110, 30, 5}},
        {"centred, odd rest",  1, 1, 0,   0,  100, 20, {345, 285, 110, 30, 5}},
        {"right and bottom",   2, 2, 0,   0,  100, 20, {691, 570, 110, 30, 5}},
        {"minimum size",       0, 0, 300, 40, 100, 20, {7, 9, 300, 40, 5}},
        {"wrapped text",       1, 0, 0,   0,  250, 60, {270, 9, 260, 70, 5}},
    }};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        StatusBox::Layout layout;
        layout.x = 7;
        layout.y = 9;
        layout.horizontal = test.horizontal;
        layout.vertical = test.vertical;
        layout.minWidth = test.minWidth;
        layout.minHeight = test.minHeight;
        const StatusBox::Geometry box = StatusBox::ComputeGeometry(layout, 5, test.textWidth, test.textHeight, 801, 600);
        EXPECT_EQ(box.x, test.expected.x);
        EXPECT_EQ(box.y, test.expected.y);
        EXPECT_EQ(box.width, test.expected.width);
        EXPECT_EQ(box.height, test.expected.height);
        EXPECT_EQ(box.padding, 5);
    }
}

// The camera's pending world-area load shows as the world preload with the progress it reached,
// only while the request is active (a tile, the switch on and a level).
TEST(StatusBox, TheCamerasAreaLoadShowsAsTheWorldPreload)
{
    struct Case {
        const char* name;
        int32_t level, x;
        bool enable;
        int32_t progress;
        int32_t id;
        const char* text;
    };
    const Case cases[] = {
        {"loading", 0, 3200, true, 40, 15, "Pre-loading world... 40%"},
        {"idle level", -1, 3200, true, 40, -1, ""},
        {"no tile", 0, -1, true, 40, -1, ""},
        {"switched off", 0, 3200, false, 40, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorldAreaRequest request;
        request.level = c.level;
        request.x = c.x;
        request.y = 3200;
        request.enable = c.enable;
        request.progress = c.progress;
        StatusBox::Preloads preloads;
        AddWorldPreload(preloads, request);
        StatusBox box;
        box.PostLoadingTexts(preloads, kEnglish, {});
        EXPECT_EQ(box.MessageId(), c.id);
        EXPECT_STREQ(box.MessageText().CStr(), c.text);
    }
}

} // namespace
} // namespace hvn
