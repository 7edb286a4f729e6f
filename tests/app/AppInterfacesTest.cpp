// The application's side of the interface manager: font faces from the registry, the SDL
// clipboard, and the window change callback the manager stores and empties again.

#include "app/AppInterfaces.h"
#include "app/KilnApp.h"
#include "definitions/ConfigDefinitions.h"
#include "text/FontFace.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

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
