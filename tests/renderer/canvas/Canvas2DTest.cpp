/*
 * Drives the 2D canvas through its drawing calls and checks what comes out at three levels:
 * vertices still queued on the CPU, the draw calls recorded in IssuedDraws, and pixels read back
 * from the target. Quads, hairlines and triangles collect in one running batch, and a change of
 * kind or texture, a full quad batch or PopState sends that batch to the driver. A test therefore
 * has to read queued vertices before the next flush, and pixels only after one. Most tests begin
 * by setting a square target and pushing the fixture's state, because drawing needs both. Expected
 * y values are mirrored, since vertices store the target height minus the canvas y.
 */
#include "CanvasFixture.h"

#include "renderer/canvas/CanvasStateSaver.h"
#include "core/HeapShared.h"
#include "renderer/canvas/NineSliceSkin.h"
#include "textures/sprites/SpriteAtlasPage.h"
#include "textures/sprites/SpriteRef.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/UniformEffects.h"

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <cstring>
#include <limits>

namespace hvn {
namespace {

using test::IssuedDraws;

// Shared by the bad-input and conversion tests. NaN compares unequal to everything, itself
// included, so those tests check the integer or the count it leads to.
constexpr float kCanvas2DNaN = std::numeric_limits<float>::quiet_NaN();

// Copies the representation instead of casting a pointer, which keeps within the aliasing rules.
// It allows exact comparison where EXPECT_FLOAT_EQ would accept neighbouring values; 1.0f gives
// 0x3f800000.
uint32_t Bits(float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

class Canvas2DTest : public test::CanvasFixture {
protected:
    // Sizes the target before pushing the state, and empties the draw log last so that draw counts
    // start from zero. It may be called again after PopState, and the log then covers the second
    // frame alone.
    void Begin()
    {
        canvas->SetTargetSize(kTargetSize, kTargetSize);
        canvas->PushState(targetState);
        IssuedDraws().clear();
    }
    // Vertices lie four to a quad, so Quad(1, 2) is element 6. Corners run top left, top right,
    // bottom right, bottom left for an unrotated quad. Quad numbers restart when a batch is
    // flushed, and there is no bounds check, so assert the count first where it is in doubt.
    [[nodiscard]] const CanvasVertex& Quad(uint32_t quad, uint32_t corner) const
    {
        return canvas->QuadVertices()[quad * 4 + corner];
    }
};

TEST_F(Canvas2DTest, AQuadIsWrittenCornerByCornerWithTheFlippedYAndTheColourBytesReversed)
{
    Begin();
    GpuTexture* texture = MakeTexture(4, 4, std::vector<uint8_t>(64, 255));
    canvas->AppendQuad(10, 20, 30, 40, 0x11223344u, 0.25f, 0.5f, 0.75f, 1.0f, texture, false, 1, 1);
    ASSERT_EQ(canvas->QuadVertexCount(), 4u);
    const int16_t xs[4] = {10, 30, 30, 10};
    // The literal 64 is the target height that Begin sets from kTargetSize, so canvas y 20 is
    // stored as 44. These expectations depend on that constant staying 64.
    const int16_t ys[4] = {64 - 20, 64 - 20, 64 - 40, 64 - 40};
    const float us[4] = {0.25f, 0.75f, 0.75f, 0.25f};
    const float vs[4] = {0.5f, 0.5f, 1.0f, 1.0f};
    for (uint32_t i = 0; i < 4; ++i) {
        const CanvasVertex& v = Quad(0, i);
        EXPECT_EQ(v.x, xs[i]) << i;
        EXPECT_EQ(v.y, ys[i]) << i;
        EXPECT_EQ(v.u, us[i]) << i;
        EXPECT_EQ(v.v, vs[i]) << i;
        // The colour is written 0xRRGGBBAA, and its lowest byte, the alpha 0x44, comes first in
        // memory.
        const uint8_t bytes[4] = {0x44, 0x33, 0x22, 0x11};
        EXPECT_EQ(std::memcmp(v.colour, bytes, 4), 0) << i;
        // Origin (0.25, 0.5), extent (0.5, 0.5) made negative: clamped.
        EXPECT_EQ(v.originU, int16_t(8191)) << i;
        // 0.5 × 32767 is 16383.5 and loses its fraction.
        EXPECT_EQ(v.originV, int16_t(16383)) << i;
        // Truncation is towards zero for the negative extents too: -16383.5 becomes -16383, not
        // -16384.
        EXPECT_EQ(v.extentU, int16_t(-16383)) << i;
        EXPECT_EQ(v.extentV, int16_t(-16383)) << i;
    }
}

TEST_F(Canvas2DTest, RepeatsExtendTheFarCoordinatesAndKeepThePositiveExtent)
{
    Begin();
    GpuTexture* texture = MakeTexture(4, 4, {});
    canvas->AppendQuad(0, 0, 40, 20, 0xFFFFFFFFu, 0.0f, 0.5f, 0.5f, 1.0f, texture, false, 4, 1);
    EXPECT_EQ(Quad(0, 1).u, 2.0f); // 0.5 + 3 × 0.5
    EXPECT_EQ(Quad(0, 2).v, 1.0f);
    // The sign is chosen for each axis separately: u repeats four times and stays positive, while
    // v is drawn once and is negated to ask for clamping. The size is the 0.5 extent in both
    // cases.
    EXPECT_EQ(Quad(0, 0).extentU, int16_t(16383));
    EXPECT_EQ(Quad(0, 0).extentV, int16_t(-16383));
    EXPECT_EQ(Quad(0, 0).originU, int16_t(0));
    // The same image without repeats right after: the same origin, the extent clamps again.
    canvas->AppendQuad(0, 0, 40, 20, 0xFFFFFFFFu, 0.0f, 0.5f, 0.5f, 1.0f, texture, false, 1, 1);
    // This is the second quad of the same batch. The repeat count travels in the vertices, so a
    // repeated and an unrepeated quad of one texture can share a draw.
    EXPECT_EQ(Quad(1, 3).extentU, int16_t(-16383));
    EXPECT_EQ(Quad(1, 3).originV, int16_t(16383));
}

TEST_F(Canvas2DTest, ClippingMovesEdgesAndTextureCoordinatesLinearly)
{
    Begin();
    GpuTexture* texture = MakeTexture(4, 4, {});
    canvas->SetClipRect(10, 5, 20, 10); // right 30, bottom 15
    // The clip takes 10 of 40 units off the left and 5 of 20 off the top, so u and v both start at
    // 0.25. The far edges at 30 and 15 give 0.75 in the same way.
    canvas->AppendQuad(0, 0, 40, 20, 0xFFFFFFFFu, 0.0f, 0.0f, 1.0f, 1.0f, texture, false, 1, 1);
    EXPECT_EQ(Quad(0, 0).x, 10);
    EXPECT_EQ(Quad(0, 0).y, 64 - 5);
    EXPECT_EQ(Quad(0, 2).x, 30);
    EXPECT_EQ(Quad(0, 2).y, 64 - 15);
    EXPECT_FLOAT_EQ(Quad(0, 0).u, 0.25f);
    EXPECT_FLOAT_EQ(Quad(0, 0).v, 0.25f);
    EXPECT_FLOAT_EQ(Quad(0, 2).u, 0.75f);
    EXPECT_FLOAT_EQ(Quad(0, 2).v, 0.75f);
    // The atlas rectangle is that of the arguments, not of the clipped rectangle.
    EXPECT_EQ(Quad(0, 0).originU, int16_t(0));
    EXPECT_EQ(Quad(0, 0).extentU, int16_t(-32767));

    // Without a texture every coordinate is the untextured marker.
    canvas->AppendQuad(12, 6, 14, 8, 0xFF0000FFu, 0.0f, 0.0f, 1.0f, 1.0f, nullptr, false, 1, 1);
    // The 0 to 1 coordinates passed in are replaced on all four corners, which lets a fill be told
    // apart from an image inside the same batch.
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(Quad(1, i).u, kUntextured);
        EXPECT_EQ(Quad(1, i).v, kUntextured);
    }
}

TEST_F(Canvas2DTest, BatchesJoinOrFlushByTextureAndSize)
{
    GpuTexture* first = MakeTexture(4, 4, {});
    GpuTexture* second = MakeTexture(4, 4, {});
    Begin();
    // Fills join a textured batch; a quad of the same texture too; another texture flushes.
    canvas->DrawImage(0, 0, 8, 8, first, 0, 0, 1, 1);
    canvas->FillRect(8, 8, 4, 4, 0xFF00FFFFu);
    canvas->DrawImage(12, 12, 8, 8, first, 0, 0, 1, 1);
    EXPECT_TRUE(IssuedDraws().empty());
    EXPECT_EQ(canvas->PendingCount(), 3u);
    canvas->DrawImage(20, 20, 8, 8, second, 0, 0, 1, 1);
    ASSERT_EQ(IssuedDraws().size(), 1u);
    // Three quads at six indices each. The image of the second texture is not among them, because
    // it triggered the flush and then opened the next batch.
    EXPECT_EQ(IssuedDraws()[0].count, 18);
    EXPECT_TRUE(IssuedDraws()[0].indexed);
    EXPECT_EQ(canvas->BatchTexture(), second);
    EXPECT_TRUE(canvas->LastBatchEffects().Has(kEffectDiffuseMap));

    // The 4,097th quad flushes the 4,096 before it.
    for (uint32_t i = 1; i < Canvas2D::kQuadCapacity; ++i)
        canvas->FillRect(0, 0, 1, 1, 0xFFFFFFFFu);
    // The image of the second texture and these 4,095 fills fill the batch exactly. A full batch
    // waits: it is the next quad that finds no room and flushes it.
    EXPECT_EQ(IssuedDraws().size(), 1u);
    canvas->FillRect(0, 0, 1, 1, 0xFFFFFFFFu);
    ASSERT_EQ(IssuedDraws().size(), 2u);
    EXPECT_EQ(IssuedDraws()[1].count, int32_t(Canvas2D::kQuadCapacity * 6));
    EXPECT_EQ(canvas->PendingCount(), 1u);

    // Popping draws the one quad left over, hence a third draw.
    canvas->PopState();
    EXPECT_EQ(IssuedDraws().size(), 3u);
    // Push and pop with nothing pending draw nothing.
    canvas->PushState(targetState);
    canvas->PopState();
    canvas->PushState(targetState);
    canvas->FlushIfPending();
    canvas->PopState();
    EXPECT_EQ(IssuedDraws().size(), 3u);
}

TEST_F(Canvas2DTest, AFrameEndForgetsTheLastBatchTexture)
{
    // A texture drawn in one frame may be freed before the next (an evicted map square): the
    // next frame's first untextured batch must not bind or inspect it.
    GpuTexture* image = MakeTexture(4, 4, {});
    Begin();
    canvas->DrawImage(0, 0, 8, 8, image, 0, 0, 1, 1);
    canvas->PopState();
    // PopState has flushed the batch but the texture is still recorded, so the reset checked next
    // can only come from EndFrame.
    EXPECT_EQ(canvas->BatchTexture(), image);
    canvas->EndFrame();
    EXPECT_EQ(canvas->BatchTexture(), nullptr);
    // From here on the image pointer must be treated as dangling.
    textures.clear();

    Begin();
    canvas->FillRect(0, 0, 4, 4, 0xFF0000FFu);
    canvas->PopState();
    ASSERT_EQ(IssuedDraws().size(), 1u);
    EXPECT_FALSE(canvas->LastBatchEffects().Has(kEffectDiffuseMap));
}

TEST_F(Canvas2DTest, TheOpaqueFlagBelongsToTheQuadThatOpensTheBatch)
{
    GpuTexture* texture = MakeTexture(4, 4, {});
    Begin();
    canvas->DrawTexturedRect(0, 0, 8, 8, 0xFFFFFFFFu, 0, 0, 1, 1, texture, true);
    canvas->FillRect(0, 0, 4, 4, 0xFF000080u);
    EXPECT_TRUE(canvas->Opaque()) << "a translucent fill joins the running opaque batch";
    canvas->PopState();
    // The flag does not outlive the state: PopState sets it back to blending, and the fill below
    // starts from there.
    EXPECT_FALSE(canvas->Opaque());
    canvas->PushState(targetState);
    canvas->FillRect(0, 0, 4, 4, 0xFF000080u);
    EXPECT_FALSE(canvas->Opaque()) << "after PopState quads joining the batch blend";

    // One row gives the canvas flag in force, the colour drawn, and the flag expected once
    // FillRect and then FillRectReplace has opened a batch.
    struct Case {
        bool canvasOpaque;
        uint32_t colour;
        bool fill, replace;
    };
    // FillRect opens an opaque batch only if the canvas was opaque and the alpha is 0xFF.
    // FillRectReplace opens one if the canvas was opaque or the alpha is below 0xFF: a translucent
    // colour must overwrite what lies beneath, whereas a full alpha gives the same result blended,
    // so the flag is left as it was.
    const Case cases[] = {
        {true, 0xFF000080u, false, true},
        {true, 0xFF0000FFu, true, true},
        {false, 0xFF000080u, false, true},
        {false, 0xFF0000FFu, false, false},
    };
    for (const Case& c : cases) {
        // A texture that has not been drawn before cannot join the running batch, so this quad is
        // sure to open one and its flag is sure to take effect.
        GpuTexture* opener = MakeTexture(1, 1, {});
        canvas->DrawTexturedRect(0, 0, 1, 1, 0xFFFFFFFFu, 0, 0, 1, 1, opener, c.canvasOpaque);
        // Flushing leaves the flag in place, which is what the assertion below relies on.
        canvas->FlushIfPending();
        ASSERT_EQ(canvas->Opaque(), c.canvasOpaque);
        // A new batch starts because the previous one is a line batch.
        canvas->DrawLine(0xFFFFFFFFu, c.canvasOpaque, true, 0, 0, 5, 5, 1);
        canvas->FillRect(0, 0, 2, 2, c.colour);
        EXPECT_EQ(canvas->Opaque(), c.fill) << std::hex << c.colour << " fill, canvas " << c.canvasOpaque;
        // Puts the canvas flag back and ends the fill's batch. Without this line the replacing
        // fill would merely join that batch, and its own choice of flag would never be seen.
        canvas->DrawLine(0xFFFFFFFFu, c.canvasOpaque, true, 0, 0, 5, 5, 1);
        canvas->FillRectReplace(0, 0, 2, 2, c.colour);
        EXPECT_EQ(canvas->Opaque(), c.replace) << std::hex << c.colour << " replace, canvas " << c.canvasOpaque;
    }
}

TEST_F(Canvas2DTest, LinesAndTrianglesDrawOnceABatch)
{
    Begin();
    canvas->DrawLine(0xFF0000FFu, false, true, 1, 2, 30, 40, 5);
    canvas->DrawLine(0x00FF00FFu, false, true, 3, 4, 10, 4, 1);
    // Two vertices a line, with no indices.
    ASSERT_EQ(canvas->LineVertexCount(), 4u);
    EXPECT_EQ(canvas->LineVertices()[0].x, 1);
    EXPECT_EQ(canvas->LineVertices()[0].y, 62);
    const uint8_t rgba[4] = {0xFF, 0x00, 0x00, 0xFF};
    EXPECT_EQ(std::memcmp(canvas->LineVertices()[0].colour, rgba, 4), 0);
    EXPECT_EQ(canvas->LineWidth(), 1.0f) << "hairlines are one pixel wide whatever they are given";
    // A zero-length line draws nothing.
    canvas->DrawLine(0xFF0000FFu, false, true, 10, 10, 10, 10, 1);
    // What PendingCount counts depends on the batch: lines here, quads in a quad batch, and
    // indices in a triangle batch.
    EXPECT_EQ(canvas->PendingCount(), 2u);

    canvas->DrawLine(0xFF0000FFu, false, false, 0, 0, 30, 40, 2); // thick: a triangle batch
    ASSERT_EQ(IssuedDraws().size(), 1u);
    EXPECT_EQ(IssuedDraws()[0].mode, uint32_t(GL_LINES));
    EXPECT_EQ(IssuedDraws()[0].count, 4);
    canvas->DrawPolygon({{5, 5}, {20, 5}, {5, 20}}, {0, 1, 2}, 0x0000FFFFu, false);
    canvas->FillRect(0, 0, 4, 4, 0xFFFFFFFFu);
    ASSERT_EQ(IssuedDraws().size(), 2u);
    EXPECT_EQ(IssuedDraws()[1].mode, uint32_t(GL_TRIANGLES));
    // Six indices for the band of the thick line and three for the polygon: both go into one
    // triangle batch, which the fill then flushes.
    EXPECT_EQ(IssuedDraws()[1].count, 9);
    EXPECT_TRUE(IssuedDraws()[1].indexed);
    EXPECT_EQ(canvas->IndexBuffersInFlight(), 1u);
    // The index buffer of a triangle draw is kept for kIndexBufferFrames frame ends and let go at
    // the one after. The first of these frame ends also discards the fill that is still pending.
    for (int frame = 0; frame < Canvas2D::kIndexBufferFrames; ++frame)
        canvas->EndFrame();
    EXPECT_EQ(canvas->IndexBuffersInFlight(), 1u);
    canvas->EndFrame();
    EXPECT_EQ(canvas->IndexBuffersInFlight(), 0u);
    EXPECT_EQ(canvas->PendingCount(), 0u) << "the end of a frame drops what is pending";
}

TEST_F(Canvas2DTest, ThickLinesAreBandsTwiceTheThicknessWide)
{
    Begin();
    // The direction is (30, 40), and the thickness is laid off to both sides of the line, so a
    // thickness of 2 gives a band 4 units across.
    canvas->DrawLine(0x102030FFu, false, false, 10.0f, 10.0f, 40.0f, 50.0f, 2.0f);
    const std::vector<CanvasVertex>& v = canvas->TriangleVertices();
    ASSERT_EQ(v.size(), 4u);
    // L = 50, a = 2 × 40 / 50 = 1.6, b = 2 × 30 / 50 = 1.2.
    const float corners[4][2] = {{11.6f, 8.8f}, {41.6f, 48.8f}, {38.4f, 51.2f}, {8.4f, 11.2f}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(v[i].x, int16_t(std::trunc(corners[i][0]))) << i;
        // The flip comes before the truncation and the order shows: 64 - 8.8 = 55.2 is stored as
        // 55, while truncating 8.8 first would give 56.
        EXPECT_EQ(v[i].y, int16_t(std::trunc(64.0f - corners[i][1]))) << i;
        EXPECT_EQ(v[i].u, kUntextured);
    }
    canvas->DrawLine(0x102030FFu, false, false, 0.0f, 0.0f, 5.0f, 0.0f, 3.0f);
    // Each band has four vertices and the triangles 0 1 2 and 0 2 3. The second band's indices are
    // moved up by the four vertices already queued.
    const std::vector<uint16_t> expected {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
    EXPECT_EQ(canvas->TriangleIndices(), expected);
    EXPECT_EQ(canvas->PendingCount(), 12u);

    // In a quad batch a one-unit straight line becomes a fill.
    canvas->FillRect(0, 0, 1, 1, 0xFFFFFFFFu);
    canvas->DrawLine(0xFF0000FFu, false, false, 3.0f, 7.0f, 3.0f, 17.0f, 1.0f);
    EXPECT_EQ(canvas->Kind(), Canvas2D::BatchKind::Quads);
    EXPECT_EQ(canvas->QuadVertexCount(), 8u);
    EXPECT_EQ(Quad(1, 2).x, 4);
    // The end point is included: a line from y 7 to y 17 fills 11 units, from 7 to 18, and one
    // unit across from x 3 to 4.
    EXPECT_EQ(Quad(1, 2).y, 64 - 18);
}

TEST_F(Canvas2DTest, RotatedQuadsTurnAboutTheirPivotAndKeepMirroring)
{
    Begin();
    GpuTexture* texture = MakeTexture(4, 4, {});
    // Half of pi, a quarter turn in radians.
    const float half = 3.14159265f / 2.0f;
    canvas->DrawRotatedQuad(10, 10, 30, 20, 0xFFFFFFFFu, 1.0f, 0.0f, 0.0f, 1.0f, half, texture, false,
                            Canvas2D::kCentrePivot, 0.0f);
    // Mirrored: corner 0 (s = 0) is the right edge (30, 10); about the centre (20, 15) a quarter
    // turn takes (x, y) to (20 - (y - 15), 15 + (x - 20)).
    const float expected[4][2] = {{25, 25}, {25, 5}, {15, 5}, {15, 25}};
    for (uint32_t i = 0; i < 4; ++i) {
        // The tolerance of one covers sine and cosine rounding: a corner that should fall on 25
        // may come out as 24.9999 and be truncated to 24.
        EXPECT_NEAR(Quad(0, i).x, std::trunc(expected[i][0]), 1) << i;
        EXPECT_NEAR(Quad(0, i).y, 64 - expected[i][1], 1) << i;
    }
    // The mirrored u range 1 to 0 is turned round to run upwards from corner 0, and the corner
    // positions carry the mirroring instead. That is why corner 0 is worked out from the right
    // edge.
    EXPECT_EQ(Quad(0, 0).u, 0.0f);
    EXPECT_EQ(Quad(0, 1).u, 1.0f);
    EXPECT_LT(Quad(0, 0).extentU, 0) << "free quads always clamp";

    // A rotated quad straddling the clip is drawn whole; one wholly outside is dropped.
    canvas->SetClipRect(0, 0, 12, 64);
    // The clip ends at x 12, inside this quad. A turned quad cannot be cut by moving its edges, so
    // it is either kept whole or left out.
    canvas->DrawRotatedQuad(10, 10, 30, 20, 0xFFFFFFFFu, 0, 0, 1, 1, 0.1f, texture, false, 0.0f, 0.0f);
    EXPECT_EQ(canvas->PendingCount(), 2u);
    canvas->DrawRotatedQuad(40, 10, 60, 20, 0xFFFFFFFFu, 0, 0, 1, 1, 0.1f, nullptr, false, 50.0f, 15.0f);
    EXPECT_EQ(canvas->PendingCount(), 2u);
    // Angle 0 takes the rectangle path, which clips.
    canvas->DrawRotatedQuad(10, 30, 30, 40, 0xFFFFFFFFu, 0, 0, 1, 1, 0.0f, texture, false, 0.0f, 0.0f);
    // The right edge moves from 30 to the clip edge at 12.
    EXPECT_EQ(Quad(2, 1).x, 12);
}

TEST_F(Canvas2DTest, RectangleOperationsFollowTheirRules)
{
    Begin();
    GpuTexture* wide = MakeTexture(30, 10, {});
    // A rectangle whose right edge meets the clip's left edge is queued, clipped to no width.
    canvas->SetClipRect(20, 0, 20, 64);
    // The clip spans x 20 to 40 and this fill 10 to 20. Touching the edge counts as inside, so a
    // quad of zero width is queued; the next fill ends at 10 and is rejected.
    canvas->FillRect(10, 0, 10, 5, 0xFFFFFFFFu);
    ASSERT_EQ(canvas->PendingCount(), 1u);
    EXPECT_EQ(Quad(0, 0).x, 20);
    EXPECT_EQ(Quad(0, 1).x, 20);
    canvas->FillRect(0, 0, 10, 5, 0xFFFFFFFFu);
    EXPECT_EQ(canvas->PendingCount(), 1u);
    // Lifts the clipping. The tiles below reach x 120, well beyond the former right edge of 40.
    canvas->SetClipRect(-1, -1, 0, 0);

    // A 30-texel tile over 100 units: four tiles, 120 units, one quad repeated four times. Its
    // texture differs from the running batch's, so the fill before it is drawn first.
    canvas->DrawTiledImage(0, 0, 100, 10, 0xFFFFFFFFu, 0.0f, 0.0f, 1.0f, 1.0f, wide, 0, 0, 0, 0, false, false);
    ASSERT_EQ(IssuedDraws().size(), 1u);
    ASSERT_EQ(canvas->PendingCount(), 1u);
    EXPECT_EQ(Quad(0, 1).x, 120);
    EXPECT_EQ(Quad(0, 1).u, 4.0f);
    EXPECT_GT(Quad(0, 0).extentU, 0);
    // With margins every tile is a quad of its own.
    canvas->DrawTiledImage(0, 20, 100, 30, 0xFFFFFFFFu, 0.0f, 0.0f, 1.0f, 1.0f, wide, 2, 3, 0, 0, false, false);
    ASSERT_EQ(canvas->PendingCount(), 5u);
    // One step is margin, tile and margin: 2 + 30 + 3 = 35. Quad 0 is the earlier repeated quad
    // and quad 1 the first tile, so quad 2 is the second tile, at 35 plus its own left margin of
    // 2.
    EXPECT_EQ(Quad(2, 0).x, 2 + 35);
    EXPECT_EQ(Quad(2, 1).x, 2 + 35 + 30);

    // An outline is four fills.
    canvas->DrawRectOutline(0, 0, 20, 10, 2, 0xFFFFFFFFu, false);
    EXPECT_EQ(canvas->PendingCount(), 9u);
    // The last of the four fills is the right side, whose left edge is 20 - 2 = 18. It runs from y
    // 2 to 8, between the top and bottom bars, so no corner is painted twice.
    EXPECT_EQ(Quad(8, 0).x, 18);
    EXPECT_EQ(Quad(8, 0).y, 64 - 2);
    EXPECT_EQ(Quad(8, 2).y, 64 - 8);

    // Sprites draw only when resolved.
    SharedPtr<SpriteAtlasPage> page = SpriteAtlasPage::MakeShared(1, 64, false, 0);
    page->texture = MakeHeapShared<Texture2D>();
    TextureDesc desc;
    desc.width = 8;
    desc.height = 8;
    desc.format = TextureFormatId::kRgba8;
    ASSERT_TRUE(page->texture->CreateStorage(desc));
    // Makes kSlotStep records, which leaves kSlotStep itself as the first index out of range; the
    // last sprite check uses exactly that index.
    page->ResizeSlots(SpriteAtlasPage::kSlotStep);
    page->slots[1].uvLeft = 0.5f;
    page->slots[1].uvTop = 0.25f;
    page->slots[1].uvWidth = 0.25f;
    page->slots[1].uvHeight = 0.5f;
    SpriteRef sprite;
    // The key is set but there is no page yet, so the sprite has no texture to draw from.
    sprite.key = 2;
    canvas->DrawSprite(0, 0, 5, 5, 0xFFFFFFFFu, sprite, false);
    EXPECT_EQ(canvas->PendingCount(), 9u) << "an unplaced sprite draws nothing";
    sprite.page = page;
    sprite.slot = 1;
    canvas->DrawSprite(0, 0, 5, 5, 0xFFFFFFFFu, sprite, false);
    // The page's texture starts a batch of its own.
    ASSERT_EQ(canvas->PendingCount(), 1u);
    // A slot stores a corner and a size, and the far corner is their sum: 0.5 + 0.25 across and
    // 0.25 + 0.5 down.
    EXPECT_EQ(Quad(0, 2).u, 0.75f);
    EXPECT_EQ(Quad(0, 2).v, 0.75f);
    sprite.slot = SpriteAtlasPage::kSlotStep;
    canvas->DrawSprite(0, 0, 5, 5, 0xFFFFFFFFu, sprite, false);
    EXPECT_EQ(canvas->PendingCount(), 1u) << "a slot beyond the page's records draws nothing";
}

TEST_F(Canvas2DTest, WorldPositionsLandOnTheTarget)
{
    Begin();
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The matrix is stored by columns, so transforming the world origin picks out the last four
    // numbers: x 0.5, y -0.5, z 0 and w 2.
    float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, -0.5f, 0, 2};
    // (0.5, -0.5, 0, 2) / w 2 = (0.25, -0.25): x = 64 × 0.5 × 1.25 - 4 = 36, y = 64 × 0.5 × 0.75 = 24.
    canvas->DrawAtWorldPosition(0, 0, 0, 10, 6, identity, moved, 0, 0, 1, 1, 0xFFFFFFFFu, nullptr, false, true, 4, 0);
    EXPECT_EQ(Quad(0, 0).x, 36);
    EXPECT_EQ(Quad(0, 0).y, 64 - 24);
    EXPECT_EQ(Quad(0, 2).x, 46);
    // Divided by z (0 here) the position is not a number: nothing reaches the vertex but a clamp.
    moved[14] = 0.0f;
    // The flag after the opaque one now selects division by z instead of w. For x that is 0.5 / 0,
    // which is infinite and ends at the top of the int16_t range.
    canvas->DrawAtWorldPosition(0, 0, 0, 10, 6, identity, moved, 0, 0, 1, 1, 0xFFFFFFFFu, nullptr, false, false, 0, 0);
    ASSERT_EQ(canvas->PendingCount(), 2u);
    EXPECT_EQ(Quad(1, 0).x, int16_t(32767));
}

TEST_F(Canvas2DTest, PolygonsOffsetTheirIndicesAndRejectPointsOutsideTheClip)
{
    Begin();
    canvas->DrawPolygon({{1, 1}, {5, 1}, {1, 5}}, {0, 1, 2}, 0xFFFFFFFFu, false);
    canvas->DrawPolygon({{10, 10}, {15, 10}, {15, 15}, {10, 15}}, {0, 1, 2, 0, 2, 3}, 0xFFFFFFFFu, false);
    // The second polygon's 0 1 2 0 2 3 become 3 4 5 3 5 6, because three vertices were queued
    // before it.
    const std::vector<uint16_t> expected {0, 1, 2, 3, 4, 5, 3, 5, 6};
    EXPECT_EQ(canvas->TriangleIndices(), expected);
    EXPECT_EQ(canvas->TriangleVertices()[3].y, 64 - 10);
    EXPECT_EQ(canvas->TriangleVertices()[3].extentU, int16_t(32767));
    canvas->SetClipRect(30, 30, 10, 10);
    // All three points lie outside the clip of 30 to 40, so nothing is added. The same polygon
    // with the last argument true skips that test and adds its three indices.
    canvas->DrawPolygon({{1, 1}, {5, 1}, {1, 5}}, {0, 1, 2}, 0xFFFFFFFFu, false);
    EXPECT_EQ(canvas->PendingCount(), 9u);
    canvas->DrawPolygon({{1, 1}, {5, 1}, {1, 5}}, {0, 1, 2}, 0xFFFFFFFFu, true);
    EXPECT_EQ(canvas->PendingCount(), 12u);
    // An index naming no point of the polygon would draw another primitive's vertices.
    canvas->DrawPolygon({{31, 31}, {35, 31}, {31, 35}}, {0, 1, 3}, 0xFFFFFFFFu, false);
    // These points lie inside the clip, so the bad index alone is the reason for the rejection.
    // One call tests an index just past the last point and the other a negative one.
    canvas->DrawPolygon({{31, 31}, {35, 31}, {31, 35}}, {0, -1, 2}, 0xFFFFFFFFu, false);
    EXPECT_EQ(canvas->PendingCount(), 12u);
}

TEST_F(Canvas2DTest, NineSlicesCutTheImageByItsEdges)
{
    Begin();
    GpuTexture* texture = MakeTexture(8, 8, {});
    NineSliceSkin skin;
    // Two texels of an eight-texel texture are 0.25 of its width, which is where the centre
    // patch's texture range of 0.25 to 0.75 comes from.
    skin.left = skin.right = skin.top = skin.bottom = 2;
    canvas->DrawNineSlice(skin, 0, 0, 40, 20, 0.0f, 0xFFFFFFFFu, {0, 0, 1, 1}, texture);
    ASSERT_EQ(canvas->PendingCount(), 9u);
    // The centre patch: (2, 2) to (38, 18), texture 0.25 to 0.75.
    EXPECT_EQ(Quad(4, 0).x, 2);
    EXPECT_EQ(Quad(4, 2).x, 38);
    EXPECT_EQ(Quad(4, 0).u, 0.25f);
    EXPECT_EQ(Quad(4, 2).u, 0.75f);
    // Narrower than its side edges: three vertical slices.
    canvas->DrawNineSlice(skin, 0, 0, 3, 20, 0.0f, 0xFFFFFFFFu, {0, 0, 1, 1}, texture);
    // Left and right edges need 2 + 2 = 4 units and only 3 are given, so the width is left uncut.
    // The height of 20 still splits in three, which brings 9 patches to 12.
    EXPECT_EQ(canvas->PendingCount(), 12u);
    // Neither axis sliced: one patch.
    canvas->DrawNineSlice(skin, 0, 0, 3, 3, 0.0f, 0xFFFFFFFFu, {0, 0, 1, 1}, texture);
    EXPECT_EQ(canvas->PendingCount(), 13u);
    // Tiling restores the clip rectangle it narrowed.
    skin.tiling = true;
    canvas->SetClipRect(1, 1, 50, 50);
    // Tiling narrows the clip while it draws, so the caller's rectangle of 1 to 51 has to be put
    // back afterwards.
    canvas->DrawNineSlice(skin, 0, 0, 40, 20, 0.0f, 0xFFFFFFFFu, {0, 0, 1, 1}, texture);
    EXPECT_EQ(canvas->Clip().left, 1);
    EXPECT_EQ(canvas->Clip().right, 51);

    EXPECT_EQ(Canvas2D::ModulateColour(0xFFFFFFFFu, 0x12345678u), 0x12345678u);
    // Each channel is multiplied as a fraction of 255. For blue, 0x40 × 0x80 is 64 × 128 / 255,
    // about 32, or 0x20; a channel of 0xFF leaves the other one unchanged.
    EXPECT_EQ(Canvas2D::ModulateColour(0x80FF40FFu, 0xFF8080FFu), 0x808020FFu);
}

TEST_F(Canvas2DTest, ClipRectanglesMergeAndComeBack)
{
    canvas->MergeClipRect(10, 10, 20, 20, false);
    EXPECT_EQ(clip.left, 10);
    EXPECT_EQ(clip.right, 30);
    // A copy, which keeps the first rectangle while the merges below go on changing the fixture's
    // clip.
    const ClipRect saved = clip;
    // The new rectangle spans x 20 to 60 and y 0 to 15. Met with 10 to 30 on both axes, it leaves
    // x 20 to 30 and y 10 to 15.
    canvas->MergeClipRect(20, 0, 40, 15, false);
    EXPECT_EQ(clip.left, 20);
    EXPECT_EQ(clip.top, 10);
    EXPECT_EQ(clip.right, 30);
    EXPECT_EQ(clip.bottom, 15);
    EXPECT_EQ(clip.width, 10);
    EXPECT_EQ(clip.height, 5);
    // Left becomes the larger edge, 40, and right the smaller, 30, so the width is 30 - 40 = -10.
    canvas->MergeClipRect(40, 40, 5, 5, false);
    EXPECT_EQ(clip.width, -10) << "an empty intersection keeps its negative size";
    // With the last argument true the rectangle replaces the current one instead of being
    // intersected with it.
    canvas->MergeClipRect(0, 0, 5, 6, true);
    EXPECT_EQ(clip.right, 5);
    EXPECT_EQ(clip.bottom, 6);
    saved.Apply(*canvas);
    EXPECT_EQ(clip.left, 10);
    EXPECT_EQ(clip.bottom, 30);
    EXPECT_EQ(clip.width, 20);
}

TEST_F(Canvas2DTest, TheProjectionMapsTheVisibleRegionToClipSpace)
{
    canvas->SetTargetSize(200, 100);
    const std::array<float, 16>& m = canvas->Projection();
    // Bottom and top in the flipped axis: the region's top (y 0) is y' 100.
    glm::mat4 reference = glm::ortho(0.0f, 200.0f, 0.0f, 100.0f);
    // GLM indexes by column and then row, while the canvas keeps a flat array by columns, so m[12]
    // corresponds to reference[3][0]. The depth terms are not taken from this reference.
    EXPECT_FLOAT_EQ(m[0], reference[0][0]);
    EXPECT_FLOAT_EQ(m[5], reference[1][1]);
    EXPECT_FLOAT_EQ(m[12], reference[3][0]);
    EXPECT_FLOAT_EQ(m[13], reference[3][1]);
    // The depth terms are compared bit for bit, so rearranging their arithmetic can fail here
    // through rounding alone. The next check packs two of them into one value, with m[15] in the
    // upper half as exactly 1.0f.
    EXPECT_EQ(Bits(m[10]), 0x3951b82au);
    EXPECT_EQ((uint64_t(Bits(m[15])) << 32) | Bits(m[14]), 0x3f800000b7a7c689ull);
    for (int i : {1, 2, 3, 4, 6, 7, 8, 9, 11})
        EXPECT_EQ(m[size_t(i)], 0.0f) << i;

    // An 800x600 fixed canvas on a 1600x900 window target: left -133, overflow.
    scale.UpdateFactors(1600, 900);
    // The window allows a scale of 2 across and 1.5 down, and the smaller one wins. At 1.5 the
    // 1600 pixels show 1066 whole canvas units, and the extra 266 are split evenly, which puts the
    // left edge at -133.
    canvas->SetFixedCanvas({0, 0, 800, 600});
    canvas->SetTargetMode(Canvas2D::kWindowTarget, 0, 0);
    EXPECT_EQ(canvas->TargetWidth(), 1600);
    EXPECT_EQ(canvas->Visible().left, -133);
    EXPECT_EQ(canvas->Visible().width, 1066);
    EXPECT_EQ(canvas->Visible().top, 0);
    EXPECT_TRUE(canvas->Overflow());
    // The right edge is -133 + 1066 = 933. Vertically the flip uses the target height of 900, so
    // the 600 visible units lie between 300 and 900.
    reference = glm::ortho(-133.0f, 933.0f, 900.0f - 600.0f, 900.0f);
    EXPECT_FLOAT_EQ(canvas->Projection()[0], reference[0][0]);
    EXPECT_FLOAT_EQ(canvas->Projection()[5], reference[1][1]);
    EXPECT_FLOAT_EQ(canvas->Projection()[12], reference[3][0]);
    EXPECT_FLOAT_EQ(canvas->Projection()[13], reference[3][1]);

    // A taller window: bars above and below instead.
    scale.UpdateFactors(800, 1000);
    // Now the width limits the scale to 1, so 1000 units are visible for a canvas of 600, and the
    // top is (600 - 1000) / 2 = -200.
    canvas->UpdateViewportSize(false);
    EXPECT_EQ(canvas->Visible().left, 0);
    EXPECT_EQ(canvas->Visible().height, 1000);
    EXPECT_EQ(canvas->Visible().top, -200);

    // In render-target mode only a forced update recomputes anything.
    canvas->SetTargetSize(64, 32);
    const std::array<float, 16> before = canvas->Projection();
    scale.UpdateFactors(300, 300);
    canvas->UpdateViewportSize(false);
    EXPECT_EQ(canvas->Projection(), before);
    EXPECT_EQ(canvas->TargetWidth(), 64);
    canvas->UpdateViewportSize(true);
    EXPECT_FALSE(canvas->Overflow());
    EXPECT_FLOAT_EQ(canvas->Projection()[0], 2.0f / 64.0f);
}

TEST_F(Canvas2DTest, TheStateSaverPutsTheTargetBack)
{
    scale.UpdateFactors(320, 200);
    canvas->SetTargetMode(Canvas2D::kWindowTarget, 0, 0);
    canvas->SetFixedCanvas({0, 0, 160, 100});
    {
        // Records the target mode and the fixed canvas now and puts them back when the scope
        // closes.
        CanvasStateSaver saver(*canvas);
        canvas->SetTargetSize(64, 64);
        // A negative width switches the fixed canvas off.
        canvas->SetFixedCanvas({0, 0, -1, 0});
        EXPECT_EQ(canvas->TargetMode(), Canvas2D::kRenderTarget);
        // The window changes while the target is borrowed.
        scale.UpdateFactors(640, 400);
    }
    EXPECT_EQ(canvas->TargetMode(), Canvas2D::kWindowTarget);
    // The saver brings back the window mode, not the old pixel size: the size is read again from
    // the window, which grew from 320 to 640 in the meantime.
    EXPECT_EQ(canvas->TargetWidth(), 640);
    EXPECT_EQ(canvas->TargetHeight(), 400);
    EXPECT_EQ(canvas->FixedCanvas().width, 160);
    // The 640 by 400 window is four times the 160 by 100 canvas on both axes, so exactly 160 units
    // are visible.
    EXPECT_FLOAT_EQ(canvas->Projection()[0], 2.0f / 160.0f);
}

TEST_F(Canvas2DTest, BadInputLeavesTheCanvasWhole)
{
    Begin();
    const std::array<float, 16> before = canvas->Projection();
    // A window without area and a fixed canvas without height keep the previous projection.
    scale.UpdateFactors(0, 0);
    canvas->SetTargetSize(64, 0);
    EXPECT_EQ(canvas->Projection(), before);
    canvas->SetTargetSize(0, 0);
    EXPECT_EQ(canvas->Projection(), before);
    // A fixed canvas with no height would mean dividing by zero when scaling. It is passed over,
    // and the whole 640-unit window becomes the visible region.
    canvas->SetFixedCanvas({0, 0, 800, 0});
    scale.UpdateFactors(640, 480);
    canvas->SetTargetMode(Canvas2D::kWindowTarget, 0, 0);
    EXPECT_FALSE(canvas->Overflow());
    EXPECT_EQ(canvas->Visible().width, 640);
    EXPECT_TRUE(std::isfinite(canvas->Projection()[0]));

    // Empty tiles and a texture without texels draw nothing.
    GpuTexture* texture = MakeTexture(4, 4, {});
    // The three tiled calls have, in turn, a u range of zero width, a v range of zero height and a
    // NaN coordinate. None of them yields a tile size to count with.
    canvas->DrawTiledImage(0, 0, 100, 100, 0xFFFFFFFFu, 0.5f, 0.0f, 0.5f, 1.0f, texture, 0, 0, 0, 0, false, false);
    canvas->DrawTiledImage(0, 0, 100, 100, 0xFFFFFFFFu, 0.0f, 0.0f, 1.0f, 0.0f, texture, 1, 1, 1, 1, false, false);
    canvas->DrawTiledImage(0, 0, 100, 100, 0xFFFFFFFFu, kCanvas2DNaN, 0.0f, 1.0f, 1.0f, texture, 0, 0, 0, 0, false, false);
    // No storage is created, so the edges cannot be turned into fractions of a width or height.
    Texture2D empty;
    NineSliceSkin skin;
    skin.left = 2;
    canvas->DrawNineSlice(skin, 0, 0, 10, 10, 0.0f, 0xFFFFFFFFu, {0, 0, 1, 1}, &empty);
    canvas->DrawNineSlice(skin, 0, 0, 10, 10, 0.0f, 0xFFFFFFFFu, {0, 0, 1, 1}, nullptr);
    EXPECT_EQ(canvas->PendingCount(), 0u);

    // NaN and huge coordinates are held to the vertex range instead of overflowing.
    canvas->DrawLine(0xFFFFFFFFu, false, false, kCanvas2DNaN, 0.0f, 10.0f, 10.0f, 2.0f);
    EXPECT_EQ(canvas->PendingCount(), 0u);
    // The thick line before this one had a NaN end and was dropped whole. Here the length is
    // finite but huge, so the band is queued and only its far vertices are clamped.
    canvas->DrawLine(0xFFFFFFFFu, false, false, 0.0f, 0.0f, 1e30f, 10.0f, 2.0f);
    EXPECT_EQ(canvas->TriangleVertices()[1].x, int16_t(32767));
    std::array<Canvas2D::FloatPoint, 4> corners {{{kCanvas2DNaN, 0}, {1e20f, 0}, {-1e20f, 5}, {0, kCanvas2DNaN}}};
    canvas->DrawQuad(0xFFFFFFFFu, nullptr, false, corners, 0, 0, 1, 1);
    EXPECT_EQ(canvas->QuadVertices()[0].x, 0);
    EXPECT_EQ(canvas->QuadVertices()[1].x, int16_t(32767));
    EXPECT_EQ(canvas->QuadVertices()[2].x, int16_t(-32768));
    // This call and the next two have no expectation of their own; they check that the arithmetic
    // and the final flush run through. The AppendQuad spans the whole int32_t range, so its width
    // does not fit an int32_t.
    canvas->DrawRotatedQuad(0, 0, 10, 10, 0xFFFFFFFFu, 0, 0, 1, 1, kCanvas2DNaN, nullptr, false, 0, 0);
    canvas->AppendQuad(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 0xFFFFFFFFu, 0, 0, 1, 1, nullptr, false, 1, 1);
    canvas->FillRect(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 0xFFFFFFFFu);
    canvas->PopState();
}

TEST_F(Canvas2DTest, EachBatchAsksForMipmapsOnlyWhenItsTextureHasThem)
{
    GpuTexture* plain = MakeTexture(4, 4, {});
    GpuTexture* mipmapped = MakeTexture(4, 4, {}, 3);
    Begin();
    canvas->DrawImage(0, 0, 4, 4, mipmapped, 0, 0, 1, 1);
    canvas->FlushBatch();
    EXPECT_TRUE(canvas->LastBatchEffects().Has(kEffectGuiMipmap));
    EXPECT_TRUE(canvas->LastBatchEffects().Has(kEffectVertexColour));
    canvas->DrawImage(0, 0, 4, 4, plain, 0, 0, 1, 1);
    canvas->FlushBatch();
    EXPECT_FALSE(canvas->LastBatchEffects().Has(kEffectGuiMipmap));
    EXPECT_TRUE(canvas->LastBatchEffects().Has(kEffectDiffuseMap));
    canvas->DrawLine(0xFFFFFFFFu, false, true, 0, 0, 5, 5, 1);
    canvas->FlushBatch();
    EXPECT_FALSE(canvas->LastBatchEffects().Has(kEffectDiffuseMap)) << "lines are never textured";
    // The renderer's active set masks the canvas's own bits.
    ShaderEffectSet active;
    // Diffuse mapping is deliberately left out of the active set, so the textured quad below is
    // drawn without that bit.
    active.Set(kEffectVertexTransforms2d);
    active.Set(kEffectVertexColour);
    canvas->SetActiveEffects(active);
    canvas->DrawImage(0, 0, 4, 4, plain, 0, 0, 1, 1);
    canvas->FlushBatch();
    EXPECT_FALSE(canvas->LastBatchEffects().Has(kEffectDiffuseMap));
    EXPECT_EQ(IssuedDraws().size(), 4u);
    // The four flushes differed in kind or effects: mipmapped quads, plain textured quads, lines,
    // and quads with the diffuse bit masked off.
    EXPECT_EQ(programs->EntryCount(), 4u) << "one program per kind and effect set";
}

TEST_F(Canvas2DTest, HairlinesAreDrawnInTheirColour)
{
    context->ClearColour(target.Get(), 0.0f, 0.0f, 0.0f, 1.0f);
    Begin();
    // Opaque drawing matters here: the alpha of 0x20 must reach the target unblended for the pixel
    // comparison to match. The thickness of 7 has to be ignored.
    canvas->DrawLine(0xFF804020u, true, true, 4.0f, 10.0f, 40.0f, 10.0f, 7.0f);
    canvas->DrawLine(0x20C0FFFFu, true, true, 50.0f, 4.0f, 50.0f, 30.0f, 1.0f);
    canvas->PopState();
    context->BindFrameBuffer(target.Get());
    test::DriverLeakPause pause;
    std::vector<uint8_t> pixels(size_t(kTargetSize) * kTargetSize * 4);
    glReadPixels(0, 0, kTargetSize, kTargetSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    int first = 0;
    int second = 0;
    int other = 0;
    for (size_t i = 0; i < pixels.size(); i += 4) {
        // Rebuilds the 0xRRGGBBAA form used by the drawing calls, so pixels compare directly with
        // the colours passed in. The cleared background reads 0x000000FF.
        const uint32_t value = uint32_t(pixels[i]) << 24 | uint32_t(pixels[i + 1]) << 16 | uint32_t(pixels[i + 2]) << 8 | pixels[i + 3];
        if (value == 0xFF804020u)
            ++first;
        else if (value == 0x20C0FFFFu)
            ++second;
        else if (value != 0x000000FFu)
            ++other;
    }
    // One pixel wide whatever the thickness; the ends may or may not be lit.
    EXPECT_GE(first, 35);
    // The line covers 40 - 4 = 36 pixels, give or take one end; the vertical one covers 26. A line
    // two pixels wide would give about twice as many.
    EXPECT_LE(first, 37);
    EXPECT_GE(second, 25);
    EXPECT_LE(second, 27);
    EXPECT_EQ(other, 0);
}

TEST_F(Canvas2DTest, AStatePushedWithAClearClearsOnceAndNotAtEveryBatch)
{
    canvas->SetTargetSize(kTargetSize, kTargetSize);
    DrawState clearing;
    // Works on a copy, so that the clear request does not stay behind in the fixture's own state.
    clearing.CopyFrom(targetState);
    TargetState& request = clearing.MutableTargetState();
    const std::array<float, 4> blue {0.0f, 0.0f, 1.0f, 1.0f};
    request.SetClearColours(&blue, 1);
    request.clearFlags = kClearColour;
    canvas->PushState(clearing);
    canvas->FillRectReplace(0, 0, 8, 8, 0xFF0000FFu);
    // The first flush under the pushed state carries out the clear. Two more batches follow, the
    // second fill and the line, and both must leave the contents alone.
    canvas->FlushBatch();
    // A line batch flushes the fill's batch; the second flush must not clear the fill away.
    canvas->FillRectReplace(16, 0, 8, 8, 0x00FF00FFu);
    canvas->DrawLine(0xFFFFFFFFu, true, true, 40.0f, 40.0f, 50.0f, 40.0f, 1.0f);
    canvas->PopState();
    // Released only after PopState, since the canvas draws with this state while it is pushed.
    clearing.Release();

    context->BindFrameBuffer(target.Get());
    test::DriverLeakPause pause;
    auto pixelAt = [](int32_t x, int32_t y) {
        uint8_t rgba[4] = {};
        // glReadPixels counts rows from the bottom, so the canvas y is turned over to find the
        // row.
        glReadPixels(x, kTargetSize - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return uint32_t(rgba[0]) << 24 | uint32_t(rgba[1]) << 16 | uint32_t(rgba[2]) << 8 | rgba[3];
    };
    EXPECT_EQ(pixelAt(4, 4), 0xFF0000FFu) << "the first batch survives the later ones";
    EXPECT_EQ(pixelAt(20, 4), 0x00FF00FFu);
    EXPECT_EQ(pixelAt(30, 30), 0x0000FFFFu) << "the clear itself happened";
}

TEST_F(Canvas2DTest, ProgramsComeFromTheCacheAndTheProjectionFromItsEffect)
{
    Begin();
    canvas->FillRect(0, 0, 8, 8, 0xFF0000FFu);
    canvas->FlushBatch();
    canvas->FillRect(8, 0, 8, 8, 0xFF0000FFu);
    canvas->FlushBatch();
    // Two batches of the same kind with the same effects ask for one program, so the cache holds a
    // single entry after both flushes.
    EXPECT_EQ(programs->EntryCount(), 1u) << "the slot keeps the program while the mask stays";
    const auto& transforms = effects->EffectAs<VertexTransforms2DEffect>(kEffectVertexTransforms2d);
    // The shader's projection comes through this shared effect object, so it has to match the
    // canvas's matrix once a batch has been flushed.
    EXPECT_EQ(transforms.projection, canvas->Projection());
    canvas->PopState();
}

TEST(CanvasVertex, ConversionsTruncateAndClamp)
{
    // Truncation is towards zero on both sides, so -0.5 becomes 0 where rounding down would give
    // -1. NaN has no nearest value and becomes 0, while infinities go to the ends of the range.
    const std::pair<float, int16_t> cases[] = {{2.9f, 2},       {-2.9f, -2},     {kCanvas2DNaN, 0},
                                               {1e9f, 32767},   {-1e9f, -32768}, {std::numeric_limits<float>::infinity(), 32767},
                                               {32767.5f, 32767}, {-0.5f, 0}};
    for (auto [value, converted] : cases)
        EXPECT_EQ(ToVertexCoordinate(value), converted) << value;
    EXPECT_EQ(ToAtlasUnit(0.25f), 8191);
    // Atlas units scale by 32767 in both directions, so -1 gives -32767 and not the int16_t
    // minimum. That keeps a negated extent the same size as the positive one.
    EXPECT_EQ(ToAtlasUnit(-1.0f), -32767);
    EXPECT_EQ(ToAtlasUnit(4.0f), 32767);
    EXPECT_EQ(ToCanvasInteger(double(kCanvas2DNaN)), 0);
    EXPECT_EQ(ToCanvasInteger(1e12), INT32_MAX);
}

} // namespace
} // namespace hvn
