// Buttons, check boxes and graphics on the renderer's canvas: which skin rows, texture edges,
// positions and colours their quads carry.

#include "renderer/canvas/CanvasFixture.h"

#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteAtlasPage.h"
#include "ui/BasicComponents.h"
#include "ui/ButtonComponent.h"
#include "ui/CheckboxComponent.h"
#include "ui/ComponentDraw.h"
#include "ui/DrawServices.h"
#include "ui/SpriteTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace hvn {
namespace {

// Stands in for the child drawer that a DrawPass requires; the components under test have no
// children to draw.
class SkinnedComponentDrawNoChildren : public ChildDrawer {
public:
    void DrawChildren(const Vector<ChildEntry>&, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, float) override {}
    void DrawOpenInterface(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, float) override {}
};

// Hands the fixture's atlas to the components. It keeps only a reference, so the atlas must live
// longer than this object.
class SkinnedComponentDrawAtlasServices : public DrawServices {
public:
    explicit SkinnedComponentDrawAtlasServices(SpriteAtlas& atlas) : m_atlas(atlas) {}
    SpriteAtlas* Atlas() override { return &m_atlas; }

private:
    SpriteAtlas& m_atlas;
};

// The rectangle and texture range a run of quads covers.
struct Extent {
    // The limits start inverted and far out, so the first vertex replaces them all. An extent over
    // no quads keeps these values.
    int32_t left = 1 << 20;
    int32_t top = 1 << 20;
    int32_t right = -(1 << 20);
    int32_t bottom = -(1 << 20);
    float vLow = 2.0f;
    float vHigh = -1.0f;
};

class SkinnedComponentDrawTest : public test::CanvasFixture {
protected:
    void SetUp() override
    {
        test::CanvasFixture::SetUp();
        if (HasFatalFailure())
            return;
        // Sprite 1: eight rows of 2 pixels; sprite 2: a 32 x 32 picture.
        groups.Add(1, kiln_test::SolidSprite(4, 16, { 10, 20, 30 }));
        groups.Add(2, kiln_test::SolidSprite(32, 32, { 40, 50, 60 }));
        atlas.AttachSprites(groups);
        canvas->SetTargetSize(kTargetSize, kTargetSize);
        canvas->PushState(targetState);
        canvas->SetClipRect(-1, -1, 0, 0);
    }
    void TearDown() override
    {
        // Released while the base class still has its canvas, since the fixture's teardown comes
        // after.
        atlas.Reset();
        test::CanvasFixture::TearDown();
    }

    // Each quad has four vertices, so firstQuad 1 with quadCount 2 reads vertices 4 to 11. It
    // works on the queued quads and therefore has to be called before EndFrame.
    [[nodiscard]] Extent Covered(uint32_t firstQuad, uint32_t quadCount) const
    {
        Extent e;
        for (uint32_t i = firstQuad * 4; i < (firstQuad + quadCount) * 4; ++i) {
            const CanvasVertex& v = canvas->QuadVertices()[i];
            e.left = std::min<int32_t>(e.left, v.x);
            e.right = std::max<int32_t>(e.right, v.x);
            e.top = std::min<int32_t>(e.top, v.y);
            e.bottom = std::max<int32_t>(e.bottom, v.y);
            e.vLow = std::min(e.vLow, v.v);
            e.vHigh = std::max(e.vHigh, v.v);
        }
        return e;
    }
    // Which of the eight rows of the block's sprite a v range lies in; -1 when it spans more.
    static int32_t RowOf(const GraphicProperties& block, const Extent& e)
    {
        // The block must have been drawn already, because its atlas entry is followed without a
        // check.
        const SpriteAtlasSlot& slot = block.atlasEntry->page->slots[size_t(block.atlasEntry->slot)];
        const float rowHeight = slot.uvHeight / 8.0f;
        // The added half rounds to the nearest row despite float error. With uvTop 0.25 and
        // uvHeight 0.5 a row is 0.0625 high, so vLow 0.4375 gives row 3, and vHigh must then be
        // 0.5.
        const int32_t row = int32_t((e.vLow - slot.uvTop) / rowHeight + 0.5f);
        return std::fabs(e.vHigh - (slot.uvTop + rowHeight * float(row + 1))) < 1e-5f ? row : -1;
    }
    // The pass refers to the fixture's canvas, children and services, so a fresh one can be made
    // for each draw.
    DrawPass Pass() { return DrawPass { *canvas, children, &services }; }

    kiln_test::FakeSpriteGroups groups;
    SpriteAtlas atlas { SpriteAtlasLimits { 4, 64 } };
    // Declared after the atlas it refers to, and so destroyed before it.
    SkinnedComponentDrawAtlasServices services { atlas };
    SkinnedComponentDrawNoChildren children;
};

TEST_F(SkinnedComponentDrawTest, ButtonDrawsTheRowOfItsState)
{
    // The expected row is the state's row, plus 4 when selected: hovered is 1 and selected hovered
    // is 5, disabled is 3 and selected disabled is 7.
    struct Case {
        const char* name;
        bool enabled;
        bool selected;
        float hover;
        int32_t row;
    };
    const Case cases[] = {
        { "normal",            true,  false, 0.0f, 0 },
        { "hovered",           true,  false, 1.0f, 1 },
        { "disabled",          false, false, 0.0f, 3 },
        { "selected",          true,  true,  0.0f, 4 },
        { "selected, hovered", true,  true,  1.0f, 5 },
        { "selected, disabled", false, true, 0.0f, 7 },
    };
    for (const Case& c : cases) {
        ButtonComponent b(nullptr, 0);
        b.computedWidth = 20;
        b.computedHeight = 10;
        b.skin.spriteId = 1;
        b.SetSelected(c.selected);
        b.SetEnabled(c.enabled);
        // The fade is set straight to one of its ends, so that all quads lie in one row. A mix of
        // rows would make RowOf return -1.
        b.fade.hoverAmount = c.hover;
        b.fade.hoveredNow = c.hover > 0.0f ? 1 : 0;
        b.Draw(Pass(), 4, 6, 0.0f);
        ASSERT_GE(canvas->PendingCount(), 1u) << c.name;
        // A button may be drawn with more than one quad, so the extent is taken over everything
        // queued.
        const Extent e = Covered(0, canvas->PendingCount());
        EXPECT_EQ(RowOf(b.skin, e), c.row) << c.name;
        // Free quads keep y in the target's upward order; the extent is what counts.
        EXPECT_EQ(e.left, 4) << c.name;
        // The left edge 4 plus the width 20.
        EXPECT_EQ(e.right, 24) << c.name;
        EXPECT_EQ(e.bottom - e.top, 10) << c.name;
        // Empties the queue, so that the next case's extent does not include this button's quads.
        canvas->EndFrame();
    }
}

TEST_F(SkinnedComponentDrawTest, PressPeakDrawsOnlyThePressRow)
{
    ButtonComponent b(nullptr, 0);
    b.computedWidth = 20;
    b.computedHeight = 10;
    b.skin.spriteId = 1;
    // Starts a press; the 0.1 passed to Draw then brings the press timer exactly to its peak, as
    // the assertion after it confirms. The row check depends on that moment.
    b.Input(true, false, false);
    b.Draw(Pass(), 0, 0, 0.1f);
    ASSERT_FLOAT_EQ(b.fade.pressTimer, PressFade::kPeak);
    ASSERT_GE(canvas->PendingCount(), 1u);
    EXPECT_EQ(RowOf(b.skin, Covered(0, canvas->PendingCount())), 2);
}

TEST_F(SkinnedComponentDrawTest, CheckboxBoxSitsByItsAlignment)
{
    CheckboxComponent box(nullptr, 0);
    box.computedWidth = 100;
    box.computedHeight = 20;
    // Alignment 1 puts the box at the right end. The component spans 10 to 110 and the box is as
    // wide as the height of 20, so it covers 90 to 110.
    box.alignment = 1;
    box.skin.spriteId = 1;
    box.SetSelected(true);
    box.Draw(Pass(), 10, 0, 0.0f);
    ASSERT_GE(canvas->PendingCount(), 1u);
    const Extent e = Covered(0, canvas->PendingCount());
    EXPECT_EQ(e.left, 90);
    EXPECT_EQ(e.right, 110);
    EXPECT_EQ(RowOf(box.skin, e), 4) << "ticked: the selected normal row";
}

TEST_F(SkinnedComponentDrawTest, GraphicTintFlipAndOpacity)
{
    // The field rgb is the colour expected on the vertices, which differs from colour when that is
    // 0. The flip fields are relative to the first case.
    struct Case {
        const char* name;
        uint32_t colour;
        uint8_t flags;
        uint8_t alpha;
        uint32_t rgb;
        bool uFlipped;
        bool vFlipped;
    };
    const Case cases[] = {
        { "colour 0 is white", 0,        0, 255, 0xFFFFFF, false, false },
        { "tinted",            0x336699, 0, 255, 0x336699, false, false },
        { "horizontal flip",   0,        GraphicProperties::kFlagOrientation2, 255, 0xFFFFFF, true, false },
        { "vertical flip",     0,        GraphicProperties::kFlagOrientation1, 255, 0xFFFFFF, false, true },
        { "transparent",       0,        0, 0,   0, false, false },
    };
    // The unflipped quad's order of u along x and of v along y, which the flips reverse.
    bool plainU = false;
    bool plainV = false;
    for (const Case& c : cases) {
        GraphicComponent g(nullptr, 0);
        g.computedWidth = 32;
        g.computedHeight = 32;
        g.graphic.spriteId = 2;
        g.graphic.flags = c.flags;
        g.colour = c.colour;
        g.alpha = c.alpha;
        // The status tells whether the image was available, not whether something was drawn: the
        // transparent case also returns Ready.
        EXPECT_EQ(g.DrawImage(Pass(), 0, 0), ArchiveStatus::Ready) << c.name;
        if (c.alpha == 0) {
            EXPECT_EQ(canvas->PendingCount(), 0u) << c.name;
            // Nothing was queued, so EndFrame can be skipped as well as the vertex checks.
            continue;
        }
        ASSERT_EQ(canvas->PendingCount(), 1u) << c.name;
        const CanvasVertex* v = canvas->QuadVertices();
        // The vertex stores red at index 3, green at 2 and blue at 1, so 0x336699 is read back
        // from 0x33, 0x66 and 0x99. Index 0 is not compared.
        const uint32_t rgb = uint32_t(v[0].colour[3]) << 16 | uint32_t(v[0].colour[2]) << 8 | v[0].colour[1];
        EXPECT_EQ(rgb, c.rgb) << c.name;
        // The vertex at the quad's left edge carries the smaller u unless flipped.
        const CanvasVertex* left = std::min_element(v, v + 4, [](auto& a, auto& b) { return a.x < b.x; });
        // Two vertices share each edge and either will do, because they have the same u.
        const CanvasVertex* right = std::max_element(v, v + 4, [](auto& a, auto& b) { return a.x < b.x; });
        ASSERT_LT(left->x, right->x) << c.name;
        // The first case must stay the unflipped one, as its order becomes the reference for the
        // others.
        if (&c == &cases[0])
            plainU = left->u > right->u;
        // The inequality acts as an exclusive or: a flip is seen when the order differs from the
        // plain one, whichever way the plain one runs.
        EXPECT_EQ((left->u > right->u) != plainU, c.uFlipped) << c.name;
        // The same comparison for v along y; here top only means the smaller y value, and the
        // reference makes its direction irrelevant.
        const CanvasVertex* top = std::min_element(v, v + 4, [](auto& a, auto& b) { return a.y < b.y; });
        const CanvasVertex* bottom = std::max_element(v, v + 4, [](auto& a, auto& b) { return a.y < b.y; });
        if (&c == &cases[0])
            plainV = top->v > bottom->v;
        EXPECT_EQ((top->v > bottom->v) != plainV, c.vFlipped) << c.name;
        canvas->EndFrame();
    }
}

TEST_F(SkinnedComponentDrawTest, GraphicWithoutAnImageDrawsNothing)
{
    GraphicComponent g(nullptr, 0);
    g.computedWidth = 32;
    g.computedHeight = 32;
    // With no sprite chosen the answer is NotFound, while an id the groups cannot supply gives
    // Pending. Neither may leave a quad in the queue.
    EXPECT_EQ(g.DrawImage(Pass(), 0, 0), ArchiveStatus::NotFound);
    g.graphic.spriteId = 77;
    EXPECT_EQ(g.DrawImage(Pass(), 0, 0), ArchiveStatus::Pending);
    EXPECT_EQ(canvas->PendingCount(), 0u);
}

} // namespace
} // namespace hvn
