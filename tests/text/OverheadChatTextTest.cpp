// Overhead chat text: the colour effects over time and ticks, the movement effects' offsets,
// clips and positions, the tick counter, and progress at degenerate times.
#include "TextDrawFixture.h"

#include "core/TypesAlloc.h"
#include "text/OverheadChatText.h"
#include "text/SpriteSubstitution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace hvn::test {
namespace {

TEST(OverheadChatColourTest, ColourEffectsOverTimeAndTicks)
{
    OverheadChatText chat;
    chat.startTime = 1000;
    chat.endTime = 2500;
    struct Case {
        int32_t effect;
        int32_t counter;
        uint64_t now;
        uint32_t colour;
    };
    const std::vector<Case> cases = {
        { 1, 0, 1000, 0xFF0000FF },  { 5, 0, 1000, 0xFFFFFFFF },  { 6, 0, 1000, 0xFF0000FF },
        { 6, 9, 1000, 0xFF0000FF },  { 6, 10, 1000, 0xFFFF00FF }, { 6, 20, 1000, 0xFF0000FF },
        { 7, 15, 1000, 0x00FFFFFF }, { 8, 3, 1000, 0x00B000FF },  { 9, 0, 1000, 0xFFFF00FF },
        // Just after the start (t = 149) glow 1 is cyan, at a third green, at two thirds yellow, at the
        // end red.
        { 9, 0, 1010, 0x00FFF5FF }, { 9, 0, 1500, 0x00FF00FF },  { 9, 0, 1750, 0x82FF00FF },
        { 9, 0, 2000, 0xFFFF00FF },
        { 9, 0, 2500, 0xFF0000FF }, { 10, 0, 2500, 0xFF0000FF }, { 10, 0, 1750, 0x8200FFFF },
        { 11, 0, 2500, 0xFFFFFFFF }, { 11, 0, 1010, 0x0AFFFFFF }, { 12, 0, 1000, 0xFFFF00FF },
    };
    for (const Case& c : cases) {
        chat.colourEffect = c.effect;
        chat.tickCounter = c.counter;
        EXPECT_EQ(chat.EffectColour(chat.Progress(c.now)), c.colour)
            << c.effect << " " << c.counter << " " << c.now;
    }

    // Degenerate times give a progress within 0 to 1 instead of an infinite or huge one.
    EXPECT_EQ(chat.Progress(500), 0.0f);
    EXPECT_EQ(chat.Progress(9000), 1.0f);
    chat.endTime = chat.startTime;
    EXPECT_EQ(chat.Progress(1000), 1.0f);
    chat.endTime = 10;
    EXPECT_EQ(chat.Progress(1000), 1.0f);
}

class OverheadChatTextTest : public TextPainterTest {
protected:
    // The glyph quads of a draw without their shadows.
    std::vector<RecordingCanvas::Quad> Lit() const
    {
        std::vector<RecordingCanvas::Quad> lit;
        for (const RecordingCanvas::Quad& quad : Visible())
            if (quad.colour != OverheadChatText::kShadowColour)
                lit.push_back(quad);
        return lit;
    }

    std::string LitCodes() const
    {
        std::string codes;
        for (const RecordingCanvas::Quad& quad : Lit())
            codes.push_back(char(CodeOf(quad)));
        return codes;
    }

    // Draws the chat at progress now (start 1000, end 2000) and answers its quads.
    std::vector<RecordingCanvas::Quad> DrawChat(int32_t movement, uint64_t now, int32_t tick = 0)
    {
        recorder.quads.clear();
        chat.movementEffect = movement;
        chat.DrawAt(now, recorder, painter, nullptr, kX, kY, Width(), *font, true, tick);
        return Lit();
    }

    // The same text drawn plainly centred at (x, y), as the effects without movement draw it.
    std::vector<RecordingCanvas::Quad> Plain(int32_t x, int32_t y)
    {
        recorder.quads.clear();
        const uint32_t shadow = OverheadChatText::kShadowColour;
        (void)painter.DrawAlignedIfText(chat.text.CStr(), chat.text.Length(), x, y, *font, Width(), 1, 0xFFFF00FF,
                                        &shadow, false);
        return Lit();
    }

    int32_t Width() const { return Font::MeasureMarkupText(chat.text.CStr(), chat.text.Length(), *face); }

    static constexpr int32_t kX = 200;
    static constexpr int32_t kY = 100;
    OverheadChatText chat = [] {
        OverheadChatText made;
        made.text = "wave";
        made.startTime = 1000;
        made.endTime = 2000;
        return made;
    }();
};

TEST_F(OverheadChatTextTest, EffectsOffDrawYellowWithShadowAndKeepTheCounter)
{
    chat.DrawAt(1500, recorder, painter, nullptr, kX, kY, Width(), *font, false, 5);
    ASSERT_EQ(recorder.quads.size(), 8u);
    EXPECT_EQ(recorder.quads[0].colour, OverheadChatText::kShadowColour);
    EXPECT_EQ(recorder.quads[1].colour, 0xFFFF00FFu);
    EXPECT_EQ(chat.tickCounter, 0);

    // With effects the counter moves once per new tick value, also for an empty text.
    (void)DrawChat(0, 1500, 5);
    (void)DrawChat(0, 1500, 5);
    (void)DrawChat(0, 1500, 6);
    EXPECT_EQ(chat.tickCounter, 2);
    chat.text = "";
    (void)DrawChat(0, 1500, 7);
    EXPECT_EQ(chat.tickCounter, 3);
    EXPECT_TRUE(recorder.quads.empty());

    // A start of 0 becomes the time of the first draw.
    chat.startTime = 0;
    (void)DrawChat(0, 1234, 7);
    EXPECT_EQ(chat.startTime, 1234u);
}

TEST_F(OverheadChatTextTest, WaveAndShakeMoveEachCharacter)
{
    painter.Reset(0xFFFF00FF, nullptr);
    recorder.quads.clear();
    const uint32_t shadow = OverheadChatText::kShadowColour;
    (void)painter.DrawCentredWithOffsets(chat.text.CStr(), chat.text.Length(), kX, kY, *font, 0xFFFF00FF, shadow,
                                         nullptr, 0);
    const std::vector<RecordingCanvas::Quad> still = Lit();
    ASSERT_EQ(still.size(), 4u);

    chat.tickCounter = 3;
    const std::vector<RecordingCanvas::Quad> wave = DrawChat(1, 1500);
    ASSERT_EQ(wave.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const int32_t dy = int32_t(5.0f * std::sin(0.5f * float(i) + 0.2f * 3.0f));
        EXPECT_EQ(wave[i].y1 - still[i].y1, dy) << i;
        EXPECT_EQ(wave[i].x1, still[i].x1) << i;
    }

    chat.tickCounter = 4;
    const std::vector<RecordingCanvas::Quad> shaking = DrawChat(3, 1100);
    const float amplitude = 7.0f - 15.0f * 0.1f;
    ASSERT_EQ(shaking.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(shaking[i].y1 - still[i].y1, int32_t(amplitude * std::sin(float(i) * 2.0f / 3.0f + 4.0f))) << i;
    // Shaking stops once 15 p reaches 7.
    const std::vector<RecordingCanvas::Quad> settled = DrawChat(3, 1467);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(settled[i].y1, still[i].y1) << i;
}

TEST_F(OverheadChatTextTest, ScrollAndSlideClipAndMove)
{
    const int32_t width = Width();
    const int32_t top = face->topExtent;
    const int32_t bottom = face->bottomExtent;
    const int32_t h = top + bottom;

    struct Case {
        int32_t movement;
        uint64_t now;
        int32_t dx;
        int32_t dy;
    };
    const std::vector<Case> cases = {
        { 4, 1000, width + 50, 0 },
        { 4, 2000, -(width + 50), 0 },
        { 5, 1000, 0, h },
        { 5, 1167, 0, 0 },
        { 5, 2000, 0, -h },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.movement << " " << c.now);
        recorder.merges.clear();
        recorder.restores = 0;
        recorder.clip = ClipRect { 1, 2, 301, 302, 300, 300 };
        const RecordingCanvas::Quad moved = DrawChat(c.movement, c.now).at(0);
        ASSERT_EQ(recorder.merges.size(), 1u);
        const RecordingCanvas::Rect merged = recorder.merges[0];
        if (c.movement == 4) {
            EXPECT_EQ(merged.x, kX - 50);
            EXPECT_EQ(merged.y, kY - bottom);
            EXPECT_EQ(merged.width, 100);
            EXPECT_EQ(merged.height, h);
        } else {
            EXPECT_EQ(merged.x, kX - width / 2);
            EXPECT_EQ(merged.y, kY);
            EXPECT_EQ(merged.width, width);
            EXPECT_EQ(merged.height, h);
        }
        EXPECT_EQ(recorder.restores, 1);
        EXPECT_EQ(recorder.clip.right, 301);
        const RecordingCanvas::Quad expected = Plain(kX + c.dx, kY + c.dy).at(0);
        EXPECT_EQ(moved.x1, expected.x1);
        EXPECT_EQ(moved.y1, expected.y1);
    }
}

TEST_F(OverheadChatTextTest, SubstitutedTextIsDrawnWhenEnabled)
{
    SpriteSubstitution substitution;
    ASSERT_TRUE(substitution.AddWord(":", 1, 77, 0));
    chat.text = "a:b";
    recorder.quads.clear();
    chat.DrawAt(1500, recorder, painter, &substitution, kX, kY, Width(), *font, false, 0);
    // The sprite tag draws nothing (no resolver), so the colon disappears only when enabled.
    EXPECT_EQ(LitCodes(), "a:b");
    substitution.SetEnabled(true);
    recorder.quads.clear();
    chat.DrawAt(1500, recorder, painter, &substitution, kX, kY, Width(), *font, false, 0);
    EXPECT_EQ(LitCodes(), "ab");
}

TEST_F(OverheadChatTextTest, TextsUpTo256BytesAllocateNothing)
{
    SpriteSubstitution substitution;
    ASSERT_TRUE(substitution.AddWord(":)", 2, 77, 1));
    substitution.SetEnabled(true);
    // 253 bytes once the smiley is a sprite tag.
    chat.text = String(std::string(240, 'm').append(":)").c_str());
    recorder.quads.reserve(4096);
    recorder.merges.reserve(16);
    for (int32_t movement = 0; movement <= 5; ++movement) {
        // The first draw may warm caches of the font and atlas; the second must not allocate.
        chat.movementEffect = movement;
        chat.DrawAt(1500, recorder, painter, &substitution, kX, kY, 300, *font, true, 1);
        recorder.quads.clear();
        recorder.merges.clear();
        const uint64_t before = types_alloc::AllocationCount();
        chat.DrawAt(1600, recorder, painter, &substitution, kX, kY, 300, *font, true, 2);
        EXPECT_EQ(types_alloc::AllocationCount(), before) << movement;
        EXPECT_FALSE(recorder.quads.empty()) << movement;
    }
}

} // namespace
} // namespace hvn::test
