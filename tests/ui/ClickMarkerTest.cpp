// The click marker's images over its ticks, for both kinds, with and without the fade.

#include "ui/ClickMarker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace hvn;

namespace {

// The images a marker shows tick by tick until it clears itself; -1 once it is gone.
std::vector<int32_t> ImagesOverTicks(ClickMarker& marker, int32_t imageCount, int32_t ticks,
                                     std::vector<uint32_t>* colours = nullptr)
{
    std::vector<int32_t> images;
    for (int32_t t = 0; t < ticks; ++t) {
        ClickMarker::Frame frame;
        if (marker.CurrentFrame(imageCount, frame)) {
            images.push_back(frame.image);
            if (colours != nullptr)
                colours->push_back(frame.colour);
        } else {
            images.push_back(-1);
        }
        marker.AdvanceTick();
    }
    return images;
}

TEST(ClickMarker, EightImagesFiveTicksEachShowTheKindsHalfThenClear)
{
    struct Case {
        int32_t kind;
        int32_t first;
    };
    for (const Case c : {Case {1, 0}, Case {2, 4}}) {
        ClickMarker marker;
        marker.Start(c.kind, 120.0f, 80.0f);
        const std::vector<int32_t> images = ImagesOverTicks(marker, 8, 22);
        std::vector<int32_t> expected;
        for (int32_t i = 0; i < 4; ++i)
            expected.insert(expected.end(), 5, c.first + i);
        expected.insert(expected.end(), {-1, -1});
        EXPECT_EQ(images, expected) << "kind " << c.kind;
        // Running out clears the state, the position and the ticks.
        EXPECT_EQ(marker.Kind(), 0);
        EXPECT_EQ(marker.X(), 0.0f);
        EXPECT_EQ(marker.ElapsedTicks(), 0);
    }
}

TEST(ClickMarker, TheFadeLowersAlphaPerImageAndWithoutItTheMarkerIsWhite)
{
    ClickMarker marker;
    marker.SetFade(true);
    marker.SetTicksPerImage(1);
    marker.Start(1, 0.0f, 0.0f);
    std::vector<uint32_t> colours;
    (void)ImagesOverTicks(marker, 8, 4, &colours);
    // trunc(255 - 255 * i / 4) for images 0 to 3.
    EXPECT_EQ(colours, (std::vector<uint32_t> {0xffffffffu, 0xffffffbfu, 0xffffff7fu, 0xffffff3fu}));

    marker.SetFade(false);
    marker.Start(2, 0.0f, 0.0f);
    colours.clear();
    (void)ImagesOverTicks(marker, 8, 4, &colours);
    EXPECT_EQ(colours, std::vector<uint32_t>(4, 0xffffffffu));
}

TEST(ClickMarker, EdgeCases)
{
    ClickMarker marker;
    // Ticks per image below 1 count as 1.
    marker.SetTicksPerImage(0);
    EXPECT_EQ(marker.TicksPerImage(), 1);
    // A kind other than 1 or 2 shows nothing.
    marker.Start(3, 5.0f, 5.0f);
    EXPECT_EQ(marker.Kind(), 0);
    ClickMarker::Frame frame;
    EXPECT_FALSE(marker.CurrentFrame(8, frame));
    // A sprite of one image has no half to show: the marker ends without dividing by zero.
    marker.Start(1, 5.0f, 5.0f);
    EXPECT_FALSE(marker.CurrentFrame(1, frame));
    EXPECT_EQ(marker.Kind(), 0);
    // An idle marker does not age.
    marker.AdvanceTick();
    EXPECT_EQ(marker.ElapsedTicks(), 0);
}

} // namespace
