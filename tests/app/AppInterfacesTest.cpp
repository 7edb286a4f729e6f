// The application's side of the interface manager: font faces from the registry, the SDL
// clipboard, and the window change callback the manager stores and empties again.

#include "app/AppInterfaces.h"
#include "app/AppMiniMenu.h"
#include "app/KilnApp.h"
#include "definitions/ConfigDefinitions.h"
#include "text/FontFace.h"
#include "vars/VarStore.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

using namespace hvn;

namespace {

class AppInterfacesTest : public ::testing::Test {
protected:
    AppInterfacesTest()
        : registry(nullptr, std::array<ArchiveHandle*, kRegistryArchiveSlots> {},
                   ConfigDefinitions::DefaultVariants(), ConfigDefinitions::CreatorTable {}, nullptr, &language)
    {
    }

    uint32_t language = 0;
    KilnApp app;
    ConfigDefinitions registry;
};

} // namespace

TEST_F(AppInterfacesTest, FacesComeFromTheRegistryByFontId)
{
    AppInterfaces interfaces(app, registry);
    InterfaceHost& host = interfaces;
    EXPECT_FALSE(host.FaceOfFont(7)) << "no face before the font is loaded";
    SharedPtr<FontFace> face = FontFace::MakeShared();
    *registry.Fonts().Insert(7) = face;
    EXPECT_EQ(host.FaceOfFont(7).Get(), face.Get());
    EXPECT_FALSE(host.FaceOfFont(8));
    EXPECT_FALSE(host.FaceOfFont(-1));
}

TEST_F(AppInterfacesTest, TheClipboardIsTheApplicationsOwn)
{
    AppInterfaces interfaces(app, registry);
    InterfaceHost& host = interfaces;
    Clipboard* clipboard = host.SystemClipboard();
    ASSERT_NE(clipboard, nullptr);
    EXPECT_NE(dynamic_cast<SdlClipboard*>(clipboard), nullptr);
    EXPECT_EQ(host.SystemClipboard(), clipboard);
}

TEST_F(AppInterfacesTest, AWindowChangeReachesTheManagerUntilItIsDestroyed)
{
    auto interfaces = std::make_unique<AppInterfaces>(app, registry);
    // The manager stored its callback while it was built; an unchanged window runs nothing.
    interfaces->Tick();
    EXPECT_FALSE(interfaces->Manager().RelayoutRequested());
    interfaces->NotifyWindowChanged();
    EXPECT_TRUE(interfaces->Manager().RelayoutRequested());

    // A callback stored later replaces the manager's; an empty one detaches.
    int calls = 0;
    interfaces->SetWindowChangeCallback([&calls] { ++calls; });
    interfaces->NotifyWindowChanged();
    EXPECT_EQ(calls, 1);
    interfaces->SetWindowChangeCallback({});
    interfaces->NotifyWindowChanged();
    EXPECT_EQ(calls, 1);
    interfaces.reset();
}

TEST_F(AppInterfacesTest, ACallbackThatDetachesItselfFinishes)
{
    AppInterfaces interfaces(app, registry);
    int calls = 0;
    interfaces.SetWindowChangeCallback([&] {
        interfaces.SetWindowChangeCallback({});
        ++calls;
    });
    interfaces.NotifyWindowChanged();
    interfaces.NotifyWindowChanged();
    EXPECT_EQ(calls, 1);
}

// The option menu reads the tick's press after the interfaces have added their options and
// before the interface step consumes it; the screen pass sees the open list through the host.
TEST_F(AppInterfacesTest, TheInterfaceStepRunsTheOptionMenuBeforeThePressIsConsumed)
{
    ASSERT_TRUE(app.InitInput());
    app.CreateVarStore();
    SharedPtr<FontFace> face = FontFace::MakeShared();
    face->lineHeight = 15;
    for (auto& m : face->metrics)
        m.advance = 7;
    AppMiniMenu& menu = *app.CreateMiniMenu([&](int32_t id) { return id == 3 ? face : SharedPtr<FontFace>(); }, 3);
    std::vector<int32_t> walked;
    menu.Menu().MutableAction(23).handler = [&](const MenuEntry& option, float, float) {
        walked.push_back(option.param2);
    };
    AppInterfaces interfaces(app, registry);
    InterfaceHost& host = interfaces;
    MouseState& mouse = app.GetVarStore()->mouse;

    app.ResetMiniMenu(true);
    menu.Menu().AddWalkOption(12, 34, 0);
    mouse.OnButtonDown(0, 50.0f, 60.0f, 0);
    interfaces.Tick();
    EXPECT_EQ(walked, std::vector<int32_t> {12});
    EXPECT_EQ(mouse.buttonRing.UnreadCount(), 0u);
    EXPECT_FALSE(host.MenuShown());

    // A right click opens the list; the host shows it, and it keeps the interfaces' options out.
    app.ResetMiniMenu(true);
    menu.Menu().walkCursor = 5;
    menu.Menu().AddWalkOption(12, 34, 0);
    mouse.OnButtonDown(2, 50.0f, 60.0f, 0);
    interfaces.Tick();
    ASSERT_TRUE(menu.Menu().IsOpen());
    EXPECT_EQ(walked.size(), 1u) << "opening performs nothing";
    EXPECT_TRUE(host.MenuShown());
    EXPECT_TRUE(host.MenuBlocksInterfaces());
    // The pointer on the top row (the walk, with the walk cursor), then on the header.
    const MiniMenu::Rect rect = menu.Menu().MenuRect();
    mouse.rawX = float(rect.x + 3);
    mouse.rawY = float(rect.y + 21 + 7);
    EXPECT_EQ(host.MenuEntryCursor(), 5);
    mouse.rawY = float(rect.y + 2);
    EXPECT_EQ(host.MenuEntryCursor(), -1);
}


TEST_F(AppInterfacesTest, HeldFingersAreTheFeedsAndTheTrackersPointersBecomeContacts)
{
    ASSERT_TRUE(app.InitInput());
    app.CreateVarStore();
    VarStore& vars = *app.GetVarStore();
    {
        AppInterfaces interfaces(app, registry);
        InterfaceHost& host = interfaces;
        EXPECT_EQ(host.HeldPointerCount(), 0);
        (void)vars.twoPointerFeed.TouchDown(4, 10.0f, 20.0f);
        EXPECT_EQ(host.HeldPointerCount(), 1);
        (void)vars.twoPointerFeed.TouchDown(9, 50.0f, 60.0f);
        (void)vars.twoPointerFeed.TouchMove(9, 58.0f, 57.0f);
        EXPECT_EQ(host.HeldPointerCount(), 2);

        // The tracker's record as the manager receives it: press positions, each pointer's own
        // move as its offset.
        const PointerGestureRecord& record = vars.twoPointerTracker.Record();
        const ContactPoint first = AppInterfaces::ContactOf(record.pointerA, record.moveA);
        const ContactPoint second = AppInterfaces::ContactOf(record.pointerB, record.moveB);
        EXPECT_EQ(first.id, 4);
        EXPECT_EQ(first.x, 10.0f);
        EXPECT_EQ(first.offsetX, 0.0f);
        EXPECT_EQ(second.id, 9);
        EXPECT_EQ(second.y, 60.0f);
        EXPECT_EQ(second.offsetX, 8.0f);
        EXPECT_EQ(second.offsetY, -3.0f);
        (void)vars.twoPointerFeed.TouchUp(9, 58.0f, 57.0f);
        EXPECT_EQ(host.HeldPointerCount(), 1);
        EXPECT_EQ(AppInterfaces::ContactOf(record.pointerB, record.moveB).id, -1) << "lifted";
        (void)vars.twoPointerFeed.TouchUp(4, 10.0f, 20.0f);
    }
    // Gone, the interfaces no longer listen: the tracker's next change reaches no freed object.
    (void)vars.twoPointerFeed.TouchDown(1, 1.0f, 1.0f);
    (void)vars.twoPointerFeed.TouchDown(2, 2.0f, 2.0f);
    (void)vars.twoPointerFeed.TouchUp(2, 2.0f, 2.0f);
    (void)vars.twoPointerFeed.TouchUp(1, 1.0f, 1.0f);
}
