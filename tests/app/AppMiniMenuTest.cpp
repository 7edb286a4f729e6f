// The application's side of the option menu: the bindings it tests events with, the input hold
// that defers clicks, the language it takes on mode changes and the tick's reset.

#include "app/AppMiniMenu.h"
#include "app/KilnApp.h"
#include "handlers/HandlerContext.h"
#include "text/FontFace.h"
#include "vars/KeyboardState.h"
#include "vars/MouseState.h"
#include "vars/VarStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

using namespace hvn;

namespace {

SharedPtr<FontFace> AppMiniMenuEvenFace()
{
    SharedPtr<FontFace> face = FontFace::MakeShared();
    face->version = 0;
    face->lineHeight = 15;
    for (auto& m : face->metrics) {
        m.width = 7;
        m.height = 10;
        m.advance = 7;
    }
    return face;
}

class AppMiniMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(app.InitInput());
        app.CreateVarStore();
        host = app.CreateMiniMenu([this](int32_t id) { return id == 3 ? face : SharedPtr<FontFace>(); }, 3);
        ASSERT_NE(host, nullptr);
        host->Menu().MutableAction(23).handler = [this](const MenuEntry& option, float, float) {
            performed.push_back(option.param2);
        };
        vars = app.GetVarStore();
    }

    void Press(int32_t button)
    {
        vars->mouse.OnButtonDown(button, 40.0f, 30.0f, 0);
    }

    KilnApp app;
    SharedPtr<FontFace> face = AppMiniMenuEvenFace();
    AppMiniMenu* host = nullptr;
    VarStore* vars = nullptr;
    std::vector<int32_t> performed;
};

TEST_F(AppMiniMenuTest, StandardBindingsReadTheButtonAndTheSystemKeyTurnsALeftClickIntoARightOne)
{
    struct Case {
        int32_t kind;
        bool system;
        bool select;
        bool open;
        bool menuClick;
    };
    const Case cases[] = {
        { 0, false, true, false, true },
        { 2, false, false, true, false },
        { 1, false, false, false, false },
        { 0, true, false, true, false },
        { 2, true, false, true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " system " << c.system);
        vars->keyboard.modifiers = c.system ? uint32_t(KeyboardState::System) : 0u;
        const MouseEvent event { c.kind, 1.0f, 1.0f, 1.0f, 1.0f, 0, 1 };
        EXPECT_EQ(host->BindingMatches(MenuBinding::Select, &event), c.select);
        EXPECT_EQ(host->BindingMatches(MenuBinding::Open, &event), c.open);
        EXPECT_EQ(host->BindingMatches(MenuBinding::MenuClick, &event), c.menuClick);
        EXPECT_FALSE(host->BindingMatches(MenuBinding::Secondary, &event)) << "absent: never matches";
        EXPECT_FALSE(host->BindingMatches(MenuBinding::PreferSecond, &event));
    }
    EXPECT_FALSE(host->BindingMatches(MenuBinding::Select, nullptr)) << "no event, no click";
}

TEST_F(AppMiniMenuTest, AnInputHoldDefersTheClickUntilThePendingClickRuns)
{
    app.SetInputHoldCount(1);
    app.ResetMiniMenu(true);
    host->Menu().AddWalkOption(70, 80, 0);
    Press(0);
    app.UpdateMiniMenu();
    EXPECT_TRUE(performed.empty());
    EXPECT_EQ(host->Menu().PendingState(), 1);
    app.SetInputHoldCount(0);
    host->Menu().HandlePendingClick(40.0f, 30.0f);
    EXPECT_EQ(performed, std::vector<int32_t> { 70 });
}

TEST_F(AppMiniMenuTest, TheTickKeepsAnOpenListAndRenewsAClosedOne)
{
    app.ResetMiniMenu(true);
    host->Menu().AddWalkOption(70, 80, 0);
    Press(2);
    app.UpdateMiniMenu();
    vars->mouse.ClearRings();
    ASSERT_TRUE(host->Menu().IsOpen());
    EXPECT_TRUE(host->SceneMenuOpen());
    // While open, the tick's reset leaves the list as it was opened.
    app.ResetMiniMenu(true);
    EXPECT_TRUE(host->Menu().IsOpen());
    EXPECT_EQ(host->Menu().Entries().Size(), 2u);
    host->Menu().Close(0);
    EXPECT_FALSE(host->SceneMenuOpen());
    app.ResetMiniMenu(true);
    EXPECT_EQ(host->Menu().Entries().Size(), 1u) << "only Cancel after the reset";
}

TEST_F(AppMiniMenuTest, AModeChangeAfterASwitchToGermanRenamesCancel)
{
    app.AddModeListener(host);
    EXPECT_STREQ(host->Menu().CancelEntry()->opText.CStr(), "Cancel");
    app.Params().SetFromText(ClientParams::kLanguage, String("1"));
    app.SetMode(AppMode::LoginScreen);
    EXPECT_STREQ(host->Menu().CancelEntry()->opText.CStr(), "Abbrechen");
    app.RemoveModeListener(host);
}

} // namespace

namespace {

// Message 132's flag and the scripts reach the menu the application holds, also when the menu is
// made again after the connections.
TEST_F(AppMiniMenuTest, TheServerMessagesReachTheMenuTheApplicationHolds)
{
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("kiln-appmenu-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    const char* previousHome = std::getenv("HOME");
    const std::string savedHome = previousHome != nullptr ? previousHome : "";
    setenv("HOME", home.c_str(), 1);
    ASSERT_TRUE(app.CreateConnections());
    HandlerContext& context = *app.SubsystemObjects().handlerContext;
    EXPECT_EQ(context.menu, &host->Menu());
    context.optionMenuFlag = true;
    AppMiniMenu* again = app.CreateMiniMenu([this](int32_t id) { return id == 3 ? face : SharedPtr<FontFace>(); }, 3);
    EXPECT_EQ(context.menu, &again->Menu());
    EXPECT_TRUE(again->Menu().ServerFlag());
    app.Shutdown();
    setenv("HOME", savedHome.c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}

} // namespace

// The lists' font is the font settings' menu slot, read while a list has none yet and kept once
// its face has arrived. An unset slot takes the developer font when the menu is made.
TEST(AppMiniMenuFontSettings, TheListsReadTheMenuSlotUntilTheirFontArrivesAndThenKeepIt)
{
    KilnApp app;
    ASSERT_TRUE(app.InitInput());
    app.CreateVarStore();
    for (size_t slot = 0; slot < AppFontSettings::kSlotCount; ++slot)
        EXPECT_EQ(app.FontSettings().FontId(slot), -1) << "slot " << slot << " starts unset";

    SharedPtr<FontFace> face = AppMiniMenuEvenFace();
    face->auxMetric1 = 4;
    bool loaded = false;
    std::vector<int32_t> asked;
    AppMiniMenu* host = app.CreateMiniMenu([&](int32_t id) {
        asked.push_back(id);
        return loaded && (id == 9 || id == 4) ? face : SharedPtr<FontFace>();
    });
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(app.FontSettings().MenuFontId(), app.SubsystemObjects().developerFontId);

    // Set after the menu was made, before its list first asks: the list takes it.
    app.FontSettings().SetFontId(AppFontSettings::kMenuSlot, 9);
    FontHolder& plain = host->Menu().PlainStyle();
    EXPECT_FALSE(plain.GetFont());
    EXPECT_EQ(plain.FontId(), 9);
    EXPECT_EQ(plain.RowHeight(), 0);

    // Changed again once the list has copied the id: the list stays with 9.
    app.FontSettings().SetFontId(AppFontSettings::kMenuSlot, 4);
    loaded = true;
    ASSERT_TRUE(plain.GetFont());
    EXPECT_EQ(plain.FontId(), 9);
    EXPECT_EQ(plain.RowHeight(), 19);
    EXPECT_EQ(plain.marginA, 16);
    EXPECT_EQ(plain.marginB, 5);
    EXPECT_EQ(asked, (std::vector<int32_t> {9, 9}));

    // A framed list a script configures without a font of its own reads the slot as it is now.
    SkinnedMenuStyle::Values values {};
    values.fill(-1);
    host->Menu().SetFramedRenderer(values);
    ASSERT_TRUE(host->Menu().ActiveRenderer().GetFont());
    EXPECT_EQ(host->Menu().ActiveRenderer().FontId(), 4);
}
