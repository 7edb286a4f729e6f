// The application's producer of a hovered component's options and the target-mode context it
// hands the producers.

#include "app/AppInterfaces.h"
#include "app/AppMenuOptions.h"
#include "app/AppMiniMenu.h"
#include "app/KilnApp.h"
#include "definitions/ConfigDefinitions.h"
#include "text/FontFace.h"
#include "ui/Component.h"
#include "ui/InterfaceStore.h"
#include "ui/MiniMenu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

using namespace hvn;

namespace {

// Drives the option menu through the interface host, without any mouse input, and compares the
// resulting entries as text. The fixture's application owns one menu, and each test builds its own
// interfaces on that application. A hovered button handed to the host adds its options to the
// menu, and Options() reads them back. The target-mode test instead enters the mode on the
// interface manager and inspects the context built from it.
class AppMenuOptionsTest : public ::testing::Test {
protected:
    AppMenuOptionsTest()
        : registry(nullptr, std::array<ArchiveHandle*, kRegistryArchiveSlots> {},
                   ConfigDefinitions::DefaultVariants(), ConfigDefinitions::CreatorTable {}, nullptr, &language)
    {
        // Only font id 3 yields the face; the menu is created with that id, and any other gets an
        // empty pointer.
        face->lineHeight = 15;
        menu = app.CreateMiniMenu([this](int32_t id) { return id == 3 ? face : SharedPtr<FontFace>(); }, 3);
    }

    // Makes a button of interface 40 with the single option "Ok" on "Lever". Bit 1 of the settings
    // goes with that option, and tests that need another behaviour overwrite the settings.
    ComponentPtr Button(uint16_t index)
    {
        ComponentPtr c = MakeRecordComponent(nullptr, 3, 0);
        c->interfaceId = 40;
        c->componentIndex = index;
        c->opBaseText = "Lever";
        c->options.PushBack(String("Ok"));
        c->settings = 1 << 1;
        return c;
    }

    // Lists entries in stored order, the last being the top row, as "option|target|action code".
    // Index 0 is skipped because it holds Cancel, and an entry without a target leaves the middle
    // empty, as in "Walk here||23".
    std::vector<std::string> Options() const
    {
        std::vector<std::string> texts;
        for (size_t i = 1; i < menu->Menu().Entries().Size(); ++i) {
            const MenuEntry& e = *menu->Menu().Entries()[i];
            texts.push_back(std::string(e.opText.CStr()) + "|" + e.targetText.CStr() + "|"
                            + std::to_string(e.action->code));
        }
        return texts;
    }

    // Declared ahead of the registry, which is given its address, so that it outlives the
    // registry.
    uint32_t language = 0;
    KilnApp app;
    ConfigDefinitions registry;
    SharedPtr<FontFace> face = FontFace::MakeShared();
    AppMiniMenu* menu = nullptr;
};

TEST_F(AppMenuOptionsTest, AHoveredComponentOffersItsOps)
{
    AppInterfaces interfaces(app, registry);
    InterfaceHost& host = interfaces;
    const ComponentPtr button = Button(3);
    host.MenuCollectOptions(ChildEntry { 0, button });
    EXPECT_EQ(Options(), (std::vector<std::string> { "Ok|Lever|57" }));
    // The component is packed into one number, interface in the upper half and index in the lower:
    // 40 * 65536 + 3 = 2621443.
    EXPECT_EQ(menu->Menu().Entries()[1]->param3, 40 << 16 | 3);
}

TEST_F(AppMenuOptionsTest, NothingForAComponentWithoutAnIndexOrAnEmptyEntry)
{
    AppInterfaces interfaces(app, registry);
    InterfaceHost& host = interfaces;
    // 0xffff is the 16-bit index of a component that has none, so even a button with a valid
    // option offers nothing.
    host.MenuCollectOptions(ChildEntry { 0, Button(0xffff) });
    host.MenuCollectOptions(ChildEntry {});
    EXPECT_TRUE(Options().empty());
}

TEST_F(AppMenuOptionsTest, TheContextCarriesTargetMode)
{
    AppInterfaces interfaces(app, registry);
    const WorldOptionContext idle = MakeWorldOptionContext(interfaces.Manager(), &registry);
    EXPECT_FALSE(idle.targeting.active);

    const ComponentPtr source = Button(4);
    // Replaces the button's option bit. The target mask sits from bit 11 upwards, so 0x02 << 11 =
    // 4096 comes back below as mask 0x02.
    source->settings = 0x02 << 11;
    source->targetVerb = String("Use");
    source->targetModeCursor = 17;
    // The name given on entering the mode becomes the source text, not the button's own "Lever".
    String name("Rope");
    interfaces.Manager().EnterTargetMode(source, &name);
    const WorldOptionContext context = MakeWorldOptionContext(interfaces.Manager(), &registry);
    EXPECT_TRUE(context.targeting.active);
    EXPECT_EQ(context.targeting.mask, 0x02u);
    EXPECT_EQ(context.targeting.opText, "Use");
    EXPECT_EQ(context.targeting.sourceText, "Rope");
    EXPECT_EQ(context.targeting.cursor, 17);
    EXPECT_EQ(context.targeting.condition, -1);
    // A registry that is not loaded knows no condition: every target passes.
    ASSERT_TRUE(context.conditionDefinition);
    EXPECT_EQ(context.conditionDefinition(5), nullptr);
}

// A component drawn over the world that hides it (an opaque one under the pointer) drops what
// was collected below it, so its own options are the only ones offered; an open list is left as
// it was opened. Each row: the list's state, then the options top-down after the world's pick
// (a walk and a ground item's take, the take nearest) and the covering button's collect.
TEST_F(AppMenuOptionsTest, AnOpaqueComponentUnderThePointerDropsTheOptionsCollectedBelowIt)
{
    enum class ListState { Closed, OpenClientDrawn, ScriptDriven };
    struct Row {
        const char* name;
        ListState state;
        bool opaque;
        std::vector<std::string> topDown;
    };
    const std::vector<Row> rows = {
        { "transparent overlay", ListState::Closed, false, { "Ok|Lever|57", "Take|Bread|18", "Walk here||23" } },
        { "opaque overlay", ListState::Closed, true, { "Ok|Lever|57" } },
        { "opaque overlay, script list", ListState::ScriptDriven, true, { "Ok|Lever|57" } },
        { "opaque overlay, open list", ListState::OpenClientDrawn, true, { "Take|Bread|18", "Walk here||23" } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AppInterfaces interfaces(app, registry);
        InterfaceHost& host = interfaces;
        MiniMenu& m = menu->Menu();
        m.SetScriptDriven(row.state == ListState::ScriptDriven ? 1 : 0);
        // All rows share the fixture's menu, so each refills it from a fresh reset. The walk goes
        // in first and the take second, which puts the take above it.
        m.Reset(true);
        m.AddWalkOption(12, 34, 0);
        m.AddEntityOption("Take", "Bread", -1, 18, {}, 2, 12, 33, 0, true, nullptr, false, 3);
        if (row.state == ListState::OpenClientDrawn)
            m.Open(10.0f, 10.0f);
        // The clear has to come before the button's collect, or it would drop the button's option
        // too. With a client-drawn list open, neither call changes anything: the take and the walk
        // stay and "Ok" is not added.
        if (row.opaque)
            host.MenuClearCollected();
        host.MenuCollectOptions(ChildEntry { 0, Button(3) });
        std::vector<std::string> topDown = Options();
        std::reverse(topDown.begin(), topDown.end());
        EXPECT_EQ(topDown, row.topDown);
        EXPECT_EQ(m.IsOpen(), row.state == ListState::OpenClientDrawn);
        // Ends the list a row may have opened, so that no open list is carried over.
        m.Close(0);
    }
}

} // namespace
