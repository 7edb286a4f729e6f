// Panel and grid layout of both child lists, skin spacing, and the draw of containers through the
// walk's child drawer.

#include "core/HeapShared.h"
#include "renderer/canvas/Canvas2D.h"
#include "ui/ComponentDraw.h"
#include "ui/ComponentFactory.h"
#include "ui/Containers.h"
#include "ui/InterfaceStore.h"
#include "ui/Skin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hvn;

namespace {

// Turns short descriptions of children into real components, lets panels and grids place them, and
// compares the boxes with numbers worked out by hand. Layout is the path for the table of cases:
// it fills the static and script lists, forces a layout and reads the computed boxes back. Panel
// and Grid set the computed size directly, since no parent lays these containers out. The later
// tests cover when a layout runs, how a skin replaces the spacing, and which origin and clip a
// container passes to its drawer.
struct Child {
    uint8_t widthMode = 0;
    uint8_t heightMode = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool script = false;
    int32_t aspectWidth = 1;
    int32_t aspectHeight = 1;
    uint8_t xMode = 0;
    uint8_t yMode = 0;
    // The size of an earlier layout, which size mode 4 may start from.
    int32_t oldWidth = 0;
    int32_t oldHeight = 0;
};

struct Box {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    bool operator==(const Box&) const = default;
};

// gtest finds this operator through the namespace of Box and uses it to print boxes that differ;
// without it a failure would show only raw bytes.
std::ostream& operator<<(std::ostream& out, const Box& b)
{
    return out << "(" << b.x << "," << b.y << " " << b.width << "x" << b.height << ")";
}

// Builds a container of the type with its children (static ones in order, script ones with ids 0,
// 1, ...), lays it out and answers the children's boxes in list order: static first.
std::vector<Box> Layout(const ComponentPtr& container, const std::vector<Child>& children)
{
    std::vector<ComponentPtr> kept;
    int32_t nextId = 0;
    auto* box = container->AsContainer();
    for (const Child& wanted : children) {
        ComponentPtr c = ComponentFactory::Create(nullptr, 3, 0);
        c->widthMode = wanted.widthMode;
        c->heightMode = wanted.heightMode;
        c->width = wanted.width;
        c->height = wanted.height;
        c->aspectWidth = wanted.aspectWidth;
        c->aspectHeight = wanted.aspectHeight;
        c->xMode = wanted.xMode;
        c->yMode = wanted.yMode;
        c->computedWidth = wanted.oldWidth;
        c->computedHeight = wanted.oldHeight;
        if (wanted.script) {
            // The id has to be on the child before AddDynamicChild, which receives no id. nextId
            // advances for script children only, so static ones leave no gaps.
            Component::SetDynamicParent(*c, container, nextId++);
            EXPECT_TRUE(box->AddDynamicChild(c));
        } else {
            box->AppendStaticChild(ChildEntry { 0, c });
        }
        kept.push_back(c);
    }
    // true forces the layout, so the result does not depend on whether adding the children asked
    // for one.
    EXPECT_TRUE(box->LayoutChildren(true));
    std::vector<Box> out;
    // Boxes come out by list, not in the order of the descriptions. A script child described
    // before a static one would still be answered after it.
    for (const auto* list : { &box->StaticChildren(), &box->ScriptChildren() })
        for (const ChildEntry& e : *list)
            out.push_back(Box { e.child->computedX, e.child->computedY, e.child->computedWidth, e.child->computedHeight });
    return out;
}

ComponentPtr Panel(int32_t width, int32_t height, int32_t spacing, bool vertical)
{
    ComponentPtr c = ComponentFactory::Create(nullptr, 11, 0);
    auto& panel = static_cast<PanelComponent&>(*c);
    // Layout reads the computed size, so it must be set before the children are placed.
    panel.computedWidth = width;
    panel.computedHeight = height;
    panel.spacing = spacing;
    panel.vertical = vertical;
    return c;
}

ComponentPtr Grid(int32_t width, int32_t height, int32_t spacing, int32_t columns, int32_t rows, bool cells)
{
    ComponentPtr c = ComponentFactory::Create(nullptr, 15, 0);
    auto& grid = static_cast<GridComponent&>(*c);
    grid.computedWidth = width;
    grid.computedHeight = height;
    grid.spacing = spacing;
    grid.columns = columns;
    grid.rows = rows;
    grid.cellSizeMode = cells;
    return c;
}

// A container serves one row only, because Layout adds the row's children to it and never takes
// them out.
struct LayoutCase {
    const char* name;
    ComponentPtr container;
    std::vector<Child> children;
    std::vector<Box> expected;
};

// For the panel of 200, the fixed 50 leaves 150. The second child gives up 10 of its share, so a
// share is (150 + 10) / 2 = 80: it gets 80 - 10 = 70, and the third gets 16384 / 16384 of 80. In
// the vertical panel the second child starts at 30 + 5 = 35 and takes the remaining 65, while the
// first is centred at (100 - 20) / 2 = 40.
TEST(ContainerLayoutTest, PanelsAndGridsPlaceBothListsWithOneRunningPosition)
{
    // For the two by two grid, two spacings of 10 come off 100, which gives cells of 40. Cells and
    // gap use 90, and half of the remaining 10 puts the first cell at 5. The third child is in the
    // second row, centred at 5 + 15 = 20 and 55 + 15 = 70. In the last case the height comes
    // first, 100 - 40 = 60, and the width follows from it as 60 x 1 / 2 = 30; the earlier height
    // of 20 is not used.
    const std::vector<LayoutCase> cases = {
        // Spacing counts the children of both lists together: 45 each, at 0 and 55.
        { "static and script child share the width", Panel(100, 30, 10, false),
          { { 1, 1, 0, 0 }, { 1, 1, 0, 0, true } },
          { { 0, 0, 45, 30 }, { 55, 0, 45, 30 } } },
        { "fixed, weighted and fraction widths", Panel(200, 40, 0, false),
          { { 0, 0, 50, 0 }, { 1, 0, 10, 20 }, { 2, 2, 16384, 8192 } },
          { { 0, 0, 50, 40 }, { 50, 0, 70, 20 }, { 120, 0, 80, 20 } } },
        { "height mode 4 keeps the aspect", Panel(400, 300, 0, false),
          { { 0, 4, 160, 0, false, 16, 9 } },
          { { 0, 0, 160, 90 } } },
        { "an aspect value of 0 gives size 0", Panel(400, 300, 0, false),
          { { 0, 4, 160, 0, false, 0, 9 } },
          { { 0, 0, 160, 0 } } },
        { "vertical panel with a centred child", Panel(100, 100, 5, true),
          { { 0, 0, 20, 30, false, 1, 1, 1 }, { 3, 1, 0, 0 } },
          { { 40, 0, 20, 30 }, { 0, 35, 100, 65 } } },
        { "grid of two by two centres its cells", Grid(100, 100, 10, 2, 2, false),
          { { 1, 1, 0, 0 }, { 1, 1, 0, 0 }, { 0, 0, 10, 10, true, 1, 1, 1, 1 } },
          { { 5, 5, 40, 40 }, { 55, 5, 40, 40 }, { 20, 70, 10, 10 } } },
        { "grid with columns 0 is one cell; later children leave view", Grid(60, 40, 0, 0, 3, false),
          { { 1, 1, 0, 0 }, { 1, 1, 0, 0 } },
          { { 0, 0, 60, 40 }, { 60, 40, 0, 0 } } },
        { "fixed cell sizes give the counts", Grid(100, 50, 0, 25, 25, true),
          { { 1, 1, 0, 0 }, { 1, 1, 0, 0 }, { 1, 1, 0, 0 }, { 1, 1, 0, 0 }, { 1, 1, 0, 0 } },
          { { 0, 0, 25, 25 }, { 25, 0, 25, 25 }, { 50, 0, 25, 25 }, { 75, 0, 25, 25 }, { 0, 25, 25, 25 } } },
        // Both size modes 4: the width comes from the earlier height (20 x 2 / 1), then the
        // height from that width; width mode 4 over height mode 3, which sizes nothing, keeps
        // the earlier height and takes the width from it.
        { "grid child with both size modes 4", Grid(100, 100, 0, 1, 1, false),
          { { 4, 4, 0, 0, false, 2, 1, 0, 0, 30, 20 } },
          { { 0, 0, 40, 20 } } },
        { "grid child in width mode 4 over height mode 3", Grid(100, 100, 0, 1, 1, false),
          { { 4, 3, 0, 0, false, 3, 2, 0, 0, 10, 20 } },
          { { 0, 0, 30, 20 } } },
        { "grid child in width mode 4 over height mode 1", Grid(100, 100, 0, 1, 1, false),
          { { 4, 1, 0, 40, false, 1, 2, 0, 0, 7, 20 } },
          { { 0, 0, 30, 60 } } },
    };
    for (const LayoutCase& row : cases)
        EXPECT_EQ(Layout(row.container, row.children), row.expected) << row.name;
}

TEST(ContainerLayoutTest, RelayoutRunsOnlyWhenAskedOrForced)
{
    ComponentPtr c = Panel(100, 10, 0, false);
    auto& panel = static_cast<PanelComponent&>(*c);
    // Starting from 0 makes sure that the request seen later comes from adding the child.
    panel.relayout = 0;
    EXPECT_FALSE(panel.NeedsChildLayout(0));
    EXPECT_FALSE(panel.LayoutChildren(false));
    ComponentPtr child = ComponentFactory::Create(nullptr, 3, 0);
    Component::SetDynamicParent(*child, c, 1);
    ASSERT_TRUE(panel.AddDynamicChild(child));
    EXPECT_TRUE(panel.NeedsChildLayout(0));
    // The return value tells whether a layout ran. Running it also clears the request, so a second
    // unforced call would have nothing to do.
    EXPECT_TRUE(panel.LayoutChildren(false));
    EXPECT_FALSE(panel.NeedsChildLayout(0));
}

TEST(ContainerLayoutTest, SkinSpacingReplacesTheDecodedOne)
{
    SkinRegistry skins;
    skins.Add(MakeHeapShared<Skin>(1, -1, std::vector<Skin::Entry> { { uint32_t(SkinKey::Hash(SkinKey::kGridSpacing)), 7 } }));
    skins.Add(MakeHeapShared<Skin>(2, 1, std::vector<Skin::Entry> { { uint32_t(SkinKey::Hash(SkinKey::kPanelSpacing)), 4 } }));
    // Skin 2 names its parent by id, so linking waits until both skins are in the registry.
    skins.Link();
    InterfaceStore store(static_cast<const InterfaceRecordTable*>(nullptr), MakeRecordComponent);
    // The store gets a pointer to the registry. skins is declared first and is therefore destroyed
    // after the store.
    store.SetSkins(&skins);

    struct Row {
        uint8_t type;
        int32_t skinId;
        int32_t spacing;
        uint8_t relayout;
    };
    // Skin 2 has the panel key itself and the grid key through its parent; 9 has no skin.
    for (const Row& row : std::vector<Row> { { 11, 2, 4, 1 }, { 15, 2, 7, 1 }, { 11, 1, 3, 0 }, { 15, 9, 3, 0 },
                                             { 11, -1, 3, 0 } }) {
        // The component is made with the store, since that is where ApplySkin can get at the
        // skins.
        ComponentPtr c = ComponentFactory::Create(&store, row.type, 0);
        // These references let one loop check both classes. The casts rely on every row being type
        // 11 or 15.
        int32_t& spacing = row.type == 11 ? static_cast<PanelComponent&>(*c).spacing : static_cast<GridComponent&>(*c).spacing;
        uint8_t& relayout = row.type == 11 ? static_cast<PanelComponent&>(*c).relayout : static_cast<GridComponent&>(*c).relayout;
        spacing = 3;
        c->skinId = row.skinId;
        // Skin 1 has only the grid key, so a panel with it keeps its 3 and asks for no layout. A
        // grid with skin 2 finds no key there and takes 7 from skin 1.
        c->ApplySkin();
        EXPECT_EQ(spacing, row.spacing) << int(row.type) << " skin " << row.skinId;
        EXPECT_EQ(relayout, row.relayout) << int(row.type) << " skin " << row.skinId;
    }
}

// Writes what containers ask of the walk.
class RecordingDrawer : public ChildDrawer {
public:
    void DrawChildren(const Vector<ChildEntry>& list, int32_t originX, int32_t originY, int32_t clipX, int32_t clipY,
                      int32_t clipWidth, int32_t clipHeight, float) override
    {
        log.push_back("children " + std::to_string(list.Size()) + " at " + std::to_string(originX) + "," +
                      std::to_string(originY) + " clip " + std::to_string(clipX) + "," + std::to_string(clipY) + " " +
                      std::to_string(clipWidth) + "x" + std::to_string(clipHeight));
    }
    void DrawOpenInterface(int32_t uid, int32_t originX, int32_t originY, int32_t, int32_t, int32_t, int32_t,
                           float) override
    {
        log.push_back("open " + std::to_string(uid) + " at " + std::to_string(originX) + "," + std::to_string(originY));
    }
    // The calls are kept as text in the order they arrive, so one comparison checks order and
    // values together.
    std::vector<std::string> log;
};

TEST(ContainerLayoutTest, ContainersDrawTheirListsAtTheScrolledOriginInsideTheirClip)
{
    RecordingDrawer drawer;
    // The canvas is not touched by container draws; the pass only needs a reference.
    alignas(Canvas2D) unsigned char unused[sizeof(Canvas2D)] = {};
    DrawPass pass { *reinterpret_cast<Canvas2D*>(unused), drawer };

    ComponentPtr layer = ComponentFactory::Create(nullptr, 0, 0);
    auto& box = static_cast<ContainerComponent&>(*layer);
    box.interfaceId = 2;
    box.componentIndex = 5;
    box.computedWidth = 100;
    box.computedHeight = 80;
    box.insetLeft = 4;
    box.insetTop = 6;
    box.insetRight = 10;
    box.insetBottom = 2;
    box.scrollWidth = 300;
    box.scrollX = 50;
    box.scrollY = 20;  // scroll height 0: no vertical scrolling
    // The origin is position plus inset minus scroll: 10 + 4 - 50 = -36 across and 20 + 6 - 0 = 26
    // down, as the stored scrollY of 20 is clamped to 0. The clip ignores scrolling: it starts at
    // 14,26 and measures 100 - 4 - 10 = 86 by 80 - 6 - 2 = 72.
    layer->Draw(pass, 10, 20, 1.0f);
    // Both child lists are handed over even when empty, and the open interface comes last, under
    // the uid 2 * 65536 + 5 = 131077.
    EXPECT_EQ(drawer.log, std::vector<std::string>({ "children 0 at -36,26 clip 14,26 86x72",
                                                     "children 0 at -36,26 clip 14,26 86x72",
                                                     "open 131077 at -36,26" }));

    // Insets wider than the container leave a negative clip.
    drawer.log.clear();
    box.insetLeft = 90;
    box.insetRight = 20;
    // The width is 100 - 90 - 20 = -10 and is passed on as it is, so a drawer has to cope with
    // negative clip sizes. scrollX is still 50, which puts the origin at 90 - 50 = 40.
    layer->Draw(pass, 0, 0, 1.0f);
    EXPECT_EQ(drawer.log.front(), "children 0 at 40,6 clip 90,6 -10x72");

    drawer.log.clear();
    ComponentPtr grid = Grid(40, 30, 0, 1, 1, false);
    // This grid was given no interface id or index, so its uid is -1. With no insets or scrolling,
    // origin and clip both start at the draw position.
    grid->Draw(pass, 7, 8, 1.0f);
    EXPECT_EQ(drawer.log, std::vector<std::string>({ "children 0 at 7,8 clip 7,8 40x30", "children 0 at 7,8 clip 7,8 40x30",
                                                     "open -1 at 7,8" }));
}

} // namespace
