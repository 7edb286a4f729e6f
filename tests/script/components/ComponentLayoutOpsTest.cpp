// The container arrangement operations on the record fixture, and the layout-value setters laid
// out by a real interface manager.

#include "script/components/ComponentOpTestSupport.h"
#include "ui/Containers.h"
#include "ui/ManagerTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn {
namespace {

using namespace kiln_test;
using kiln_test::Op;

struct GridSetup {
    // When true, columns and rows hold a cell's width and height in place of counts: { true, 40,
    // 20 } means cells of 40 x 20.
    bool cellSizeMode;
    int32_t columns;
    int32_t rows;
    int32_t gap;
    int32_t width;
    int32_t height;
    int32_t contentWidth;
    int32_t contentHeight;
};

// Columns, rows, cell width and cell height of a grid, through the by-id forms.
std::vector<int32_t> GridQueries(const GridSetup& setup)
{
    // Each query takes its own copy of the id and leaves one number on the int stack, so the order
    // of the opcodes here is the order of the returned vector.
    const std::string source = PushInts({ Uid(kGrid) }) + Op(1796) + PushInts({ Uid(kGrid) }) + Op(1795)
                               + PushInts({ Uid(kGrid) }) + Op(1793) + PushInts({ Uid(kGrid) }) + Op(1794) + "Return\n";
    auto results = RunEach(
        { source },
        [&](size_t, ComponentFixture& fixture) {
            auto* grid = static_cast<GridComponent*>(fixture.At(kGrid));
            grid->cellSizeMode = setup.cellSizeMode;
            grid->columns = setup.columns;
            grid->rows = setup.rows;
            grid->spacing = setup.gap;
            grid->computedWidth = setup.width;
            grid->computedHeight = setup.height;
            grid->scrollWidth = setup.contentWidth;
            grid->scrollHeight = setup.contentHeight;
        },
        [](size_t, ComponentFixture&) {});
    EXPECT_EQ(results.size(), 1u);
    // EXPECT_EQ does not leave the function, so an empty result must be caught here before
    // results[0] is read.
    return results.empty() ? std::vector<int32_t>() : results[0].ints;
}

// Division drops the remainder and the gap is taken off each cell. In the first case 260 beats
// 200, so 260 / 40 gives 6 columns, 100 / 20 gives 5 rows, and the cells are 40 - 4 = 36 by 20 - 4
// = 16. In the second, 100 / 3 - 2 = 31 and 50 / 2 - 2 = 23.
TEST(ComponentLayoutOps, GridQueriesUseTheLargerOfSizeAndContent)
{
    // Cell sizes 40 x 20 with gap 4 over 200 x 100 and content 260 wide.
    EXPECT_EQ(GridQueries({ true, 40, 20, 4, 200, 100, 260, 0 }), std::vector<int32_t>({ 6, 5, 36, 16 }));
    // Three columns and two rows over 100 x 50, gap 2.
    EXPECT_EQ(GridQueries({ false, 3, 2, 2, 100, 50, 0, 0 }), std::vector<int32_t>({ 3, 2, 31, 23 }));
    // Before the first arrangement the parameters may be 0: they divide as 1.
    EXPECT_EQ(GridQueries({ true, 0, 0, 0, 200, 100, 0, 0 }), std::vector<int32_t>({ 200, 100, 0, 0 }));
    // The stored counts come back as 0, while the cell size is worked out with 1 in their place:
    // 200 / 1 - 1 = 199 and 100 / 1 - 1 = 99.
    EXPECT_EQ(GridQueries({ false, 0, 0, 1, 200, 100, 0, 0 }), std::vector<int32_t>({ 0, 0, 199, 99 }));
}

// Each script sets a value and reads it back, so a case shows both what was stored and whether a
// layout was asked for. Vertical 2 reads back as 0, which equals the starting value, and so
// requests nothing.
TEST(ComponentLayoutOps, ArrangementSettersRequestLayoutOnlyOnChange)
{
    const struct {
        const char* name;
        std::string source;
        std::vector<int32_t> ints;
        int32_t relayout;
    } cases[] = {
        { "same spacing", MakeActive(kPanel) + PushInts({ 5 }) + Op(371) + Op(41), { 5 }, 0 },
        { "new spacing", MakeActive(kPanel) + PushInts({ 6 }) + Op(371) + Op(41), { 6 }, 1 },
        { "vertical 2 stores 0", MakeActive(kPanel) + PushInts({ 2 }) + Op(1187) + Op(750), { 0 }, 0 },
        { "vertical 1", PushInts({ 1, Uid(kPanel) }) + Op(1640) + PushInts({ Uid(kPanel) }) + Op(726), { 1 }, 1 },
        { "grid gap", MakeActive(kGrid) + PushInts({ 9 }) + Op(371) + Op(41), { 9 }, 1 },
        { "grid settings", MakeActive(kGrid) + PushInts({ 1, 40, 30 }) + Op(823) + Op(1566), { 1, 40, 30 }, 1 },
        { "same grid settings", MakeActive(kGrid) + PushInts({ 0, 3, 2 }) + Op(823) + Op(1566), { 0, 3, 2 }, 0 },
    };
    std::vector<std::string> sources;
    for (const auto& c : cases)
        sources.push_back(c.source + "Return\n");
    // Starts at -1 so that a case whose second callback did not run matches neither 0 nor 1.
    std::vector<int32_t> relayout(sources.size(), -1);
    auto results = RunEach(
        sources,
        [](size_t, ComponentFixture& fixture) {
            auto* panel = static_cast<PanelComponent*>(fixture.At(kPanel));
            // These starting values are what the same-value cases write again: spacing 5 for the
            // panel and 0, 3, 2 for the grid. Changing one here turns its case into a real change.
            panel->spacing = 5;
            panel->vertical = false;
            panel->relayout = 0;
            auto* grid = static_cast<GridComponent*>(fixture.At(kGrid));
            grid->cellSizeMode = false;
            grid->columns = 3;
            grid->rows = 2;
            grid->relayout = 0;
        },
        [&](size_t i, ComponentFixture& fixture) {
            // The first four cases act on the panel and the others on the grid, so a further panel
            // case has to join the first group and raise this bound.
            relayout[i] = i < 4 ? static_cast<PanelComponent*>(fixture.At(kPanel))->relayout
                                : static_cast<GridComponent*>(fixture.At(kGrid))->relayout;
        });
    ASSERT_EQ(results.size(), sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(results[i].finished);
        EXPECT_EQ(results[i].ints, cases[i].ints);
        EXPECT_EQ(relayout[i], cases[i].relayout);
    }
}

// The first four scripts use an operation on a component it does not accept, or on none, and must
// fail. The last reads the padding of a panel, which answers four zeros.
TEST(ComponentLayoutOps, WrongTypesAndPaddingOfOtherTypes)
{
    auto results = RunEach({
        MakeActive(kPanel) + Op(1566) + "Return\n",
        MakeActive(kText) + Op(41) + "Return\n",
        PushInts({ 1, Uid(kGrid) }) + Op(1640) + "Return\n",
        PushInts({ Uid(kNoComponent) }) + Op(1796) + "Return\n",
        MakeActive(kPanel) + Op(1129) + "Return\n",
    });
    ASSERT_EQ(results.size(), 5u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(results[i].scriptError) << i;
    EXPECT_TRUE(results[4].finished);
    EXPECT_EQ(results[4].ints, std::vector<int32_t>({ 0, 0, 0, 0 }));
}

// Interface 20: a 400 x 300 container (0) holding a rectangle (1) at 10, 20 of 30 x 40, a linear
// container (2) holding a rectangle (3), and a rectangle (4) sized "parent less 0".
struct LayoutFixture {
    LayoutFixture()
    {
        BuildInterface(manager.store, kInterface,
                       { { 0, -1, 0, 0, 400, 300 }, { 3, 0, 10, 20, 30, 40 }, { 11, 0, 0, 0, 100, 100 },
                         { 3, 2, 1, 1, 10, 10 }, { 3, 0, 0, 0, 0, 0 } });
        // Mode 1 subtracts the stored size from the parent's, so the stored 0 x 0 makes this
        // rectangle show the space that container 0 gives its children.
        manager.At(kInterface, 4)->widthMode = 1;
        manager.At(kInterface, 4)->heightMode = 1;
        harness.runner.SetInterfaceStore(&manager.store);
        harness.runner.SetInterfaceManager(&manager.manager);
    }
    ~LayoutFixture()
    {
        harness.runner.SetInterfaceStore(nullptr);
        harness.runner.SetInterfaceManager(nullptr);
    }

    // Each call adds a script under a new id, while the components keep what earlier calls
    // changed; the tests build on that from step to step.
    bool Run(const std::string& source)
    {
        EXPECT_TRUE(harness.Add(++scriptId, source + "Return\n"));
        return harness.Finished(harness.Run(scriptId));
    }

    static constexpr int32_t kInterface = 20;
    // The interface goes above the low 16 bits and the component index into them: Id(1) is 20 *
    // 65536 + 1 = 1310721.
    static int32_t Id(int32_t index) { return kInterface << 16 | index; }
    ComponentPtr At(int index) { return manager.At(kInterface, index); }

    ManagerFixture manager;
    ScriptHarness harness;
    uint32_t scriptId = 0;
};

TEST(ComponentLayoutOps, PositionAndSizeAreLaidOutAtOnce)
{
    LayoutFixture f;
    // x 5 centred: (400 - 30) / 2 + 5.
    ASSERT_TRUE(f.Run(PushInts({ 5, 7, 1, 0, LayoutFixture::Id(1) }) + Op(139)));
    EXPECT_EQ(f.At(1)->computedX, 190);
    EXPECT_EQ(f.At(1)->computedY, 7);
    // Modes are clamped: 9 is 5 (from the end by a fraction), -1 is 0.
    ASSERT_TRUE(f.Run(PushInts({ 0, 7, 9, -1, LayoutFixture::Id(1) }) + Op(139)));
    EXPECT_EQ(f.At(1)->xMode, 5);
    EXPECT_EQ(f.At(1)->yMode, 0);
    // From the end: 400 - 30 - 0 = 370.
    EXPECT_EQ(f.At(1)->computedX, 370);
    // Width mode 7 is 4: the width follows the height through the mode-4 values.
    ASSERT_TRUE(f.Run(PushInts({ LayoutFixture::Id(1) }) + Op(1576) + "DropInt\n" + PushInts({ 50, 60, 7, 0 }) + Op(1435)));
    EXPECT_EQ(f.At(1)->widthMode, 4);
    EXPECT_EQ(f.At(1)->computedWidth, 60);
    ASSERT_TRUE(f.Run(PushInts({ 2, 1, LayoutFixture::Id(1) }) + Op(237)));
    // The height stays 60 and the two values scale it: 60 * 2 / 1 = 120.
    EXPECT_EQ(f.At(1)->computedWidth, 120);
    // No component: nothing happens and the run goes on.
    EXPECT_TRUE(f.Run(PushInts({ 1, 2, 3, 4, LayoutFixture::Id(40) }) + Op(139) + PushInts({ 1, 2, LayoutFixture::Id(40) })
                      + Op(237) + PushInts({ 1, 2, 3, 4, LayoutFixture::Id(40) }) + Op(1238)));
}

TEST(ComponentLayoutOps, OnlyChangedValuesNotifyButLayoutAlwaysRuns)
{
    LayoutFixture f;
    auto* panel = static_cast<PanelComponent*>(f.At(2).Get());
    panel->relayout = 0;
    // A position this layout would not give, so the 1 read afterwards proves that the layout ran.
    f.At(3)->computedX = -99;
    ASSERT_TRUE(f.Run(PushInts({ 1, 1, 0, 0, LayoutFixture::Id(3) }) + Op(139)));
    EXPECT_EQ(panel->relayout, 0) << "unchanged values send no notification";
    EXPECT_EQ(f.At(3)->computedX, 1) << "the component is laid out again anyway";
    ASSERT_TRUE(f.Run(PushInts({ 2, 1, 0, 0, LayoutFixture::Id(3) }) + Op(139)));
    EXPECT_EQ(panel->relayout, 1);
}

TEST(ComponentLayoutOps, ScrollSizeAndPaddingLayOutTheChildren)
{
    LayoutFixture f;
    ASSERT_TRUE(f.Run(PushInts({ 600, 500, LayoutFixture::Id(0) }) + Op(1291)));
    EXPECT_EQ(f.At(0)->AsContainer()->scrollWidth, 600);
    // The scroll size, when set, replaces 400 x 300 as the size the children are measured against;
    // 0 x 0 goes back to it.
    EXPECT_EQ(f.At(4)->computedWidth, 600);
    EXPECT_EQ(f.At(4)->computedHeight, 500);
    ASSERT_TRUE(f.Run(PushInts({ 0, 0, LayoutFixture::Id(0) }) + Op(1291)));
    EXPECT_EQ(f.At(4)->computedWidth, 400);

    // Padding left 10, top 10, right 20, bottom 10: the children get 370 x 280.
    ASSERT_TRUE(f.Run(PushInts({ 10, 10, 20, 10, LayoutFixture::Id(0) }) + Op(1238) + PushInts({ LayoutFixture::Id(0) })
                      + Op(1146)));
    // 400 - 10 - 20 = 370, and below 300 - 10 - 10 = 280.
    EXPECT_EQ(f.At(4)->computedWidth, 370);
    EXPECT_EQ(f.At(4)->computedHeight, 280);
    EXPECT_EQ(std::vector<int32_t>(f.harness.state->intStack.begin(), f.harness.state->intStack.begin() + 4),
              std::vector<int32_t>({ 10, 10, 20, 10 }));
    // Padding wider than the container keeps the full size; the low 16 bits are stored.
    ASSERT_TRUE(f.Run(PushInts({ 10, 10, 0x10000 + 500, 10, LayoutFixture::Id(0) }) + Op(1238)));
    EXPECT_EQ(f.At(0)->AsContainer()->insetRight, 500);
    // 10 + 500 exceeds 400. The height keeps its full 300 too, although 10 + 10 would fit, so
    // padding that fails on one axis is dropped on both.
    EXPECT_EQ(f.At(4)->computedWidth, 400);
    EXPECT_EQ(f.At(4)->computedHeight, 300);
    // Padding on a linear container changes nothing.
    ASSERT_TRUE(f.Run(PushInts({ 1, 2, 3, 4, LayoutFixture::Id(2) }) + Op(1238)));
    EXPECT_EQ(f.At(2)->AsContainer()->insetLeft, 0);
}

} // namespace
} // namespace hvn
