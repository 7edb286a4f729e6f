#include "scene/PlacedObject.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

// The weighted pick walks the pairs taking each weight off the draw: with weights (10, 20) a
// draw of 25 passes the first (25 > 10) and takes the second (15 <= 20).
TEST(AnimationChoice, WeightedPickTakesWeightsOffTheDraw)
{
    Vector<SceneryDefinition::WeightedId> list;
    list.PushBack({101, 10});
    list.PushBack({202, 20});
    struct Case {
        int32_t draw;
        std::optional<int32_t> id;
    };
    const Case cases[] = {
        {0, 101}, {10, 101}, {11, 202}, {25, 202}, {30, 202}, {31, std::nullopt}, {-4, 101},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlacedObject::PickWeightedAnimation(list, c.draw), c.id) << c.draw;
    EXPECT_EQ(PlacedObject::PickWeightedAnimation({}, 0), std::nullopt);
}

} // namespace
} // namespace hvn
