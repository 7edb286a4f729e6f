// The screen pass's cursor choice, without drawing.

#include "ManagerTestSupport.h"

#include <gtest/gtest.h>

using namespace hvn;
using kiln_test::ManagerFixture;

namespace {

// Runs a table of cursor sources through ChooseScreenCursor and checks which one wins. Each row
// gets a new fixture, so target mode and host flags never carry over to the next. An open menu
// replaces the hovered option as first choice, the interface cursor comes next and the default
// last; an open console skips to the default, and turning custom cursors off gives -1 whatever
// else is set.
TEST(ScreenCursor, MenuOptionInterfaceAndDefaultCursorsInTheirOrder)
{
    struct Case {
        bool menuShown;
        int32_t menuCursor;
        int32_t optionCursor;
        int32_t interfaceCursor;  // -1: none
        bool consoleOpen;
        bool customCursors;
        int32_t expected;
        const char* what;
    };
    const Case cases[] = {
        {false, 11, -1, -1, false, true, 90, "menu closed: its entries do not count; default stands in"},
        {false, -1, 12, 40, false, true, 12, "hovered option target first"},
        {false, -1, -1, 40, false, true, 40, "then the interface cursor"},
        {true, 11, 12, 40, false, true, 11, "menu open: the entry under the pointer"},
        {true, -1, 12, 40, false, true, 40, "menu open without an entry cursor: the interface cursor"},
        {true, 11, -1, 40, true, true, 90, "a menu cursor gives way to the default while the console is open"},
        {false, -1, -1, 40, true, true, 90, "so does the interface cursor"},
        {true, 11, 12, 40, false, false, -1, "CustomCursors 0: the system cursor"},
        {false, -1, -1, -1, false, false, -1, "CustomCursors 0 with nothing asked"},
    };
    for (const Case& c : cases) {
        ManagerFixture f;
        // No other source uses 90, so that result can only come from the default.
        f.manager.SetDefaultCursor(90);
        f.host.menuShown = c.menuShown;
        f.host.menuCursor = c.menuCursor;
        f.host.optionCursor = c.optionCursor;
        f.host.consoleOpen = c.consoleOpen;
        f.host.customCursors = c.customCursors;
        // The interface cursor comes from target mode: the source component's targetModeCursor
        // counts once the mode is entered. Rows with -1 stay out of it.
        if (c.interfaceCursor != -1) {
            kiln_test::BuildInterface(f.store, 1, {{3, -1, 0, 0, 10, 10}});
            ComponentPtr source = f.At(1, 0);
            source->targetModeCursor = c.interfaceCursor;
            f.manager.EnterTargetMode(source, nullptr);
        }
        EXPECT_EQ(f.manager.ChooseScreenCursor(), c.expected) << c.what;
    }
}

} // namespace
