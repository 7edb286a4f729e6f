// The environment weight blend: worked cases, windows that are empty or not yet started, and
// random transitions against the independent single-precision model in tools/blend_reference.py.

#include "renderer/EnvironmentBlend.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace hvn {
namespace {

// Fills slots from the front and leaves the rest as the braces make them, so a case names just the
// refs it cares about. Nothing checks the length: the list must not hold more refs than the set
// has slots.
WeightedRecordSet Set(std::initializer_list<WeightedRecordRef> refs)
{
    WeightedRecordSet s {};
    size_t i = 0;
    for (const WeightedRecordRef& r : refs)
        s[i++] = r;
    return s;
}

// Slot order is part of the result: a right set in the wrong order fails. Ids must match exactly,
// while weights may differ by the four ULPs that EXPECT_FLOAT_EQ allows.
void ExpectSet(const WeightedRecordSet& actual, const WeightedRecordSet& expected, const char* what)
{
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(actual[i].id, expected[i].id) << what << " slot " << i;
        EXPECT_FLOAT_EQ(actual[i].weight, expected[i].weight) << what << " slot " << i;
    }
}

TEST(EnvironmentBlend, WorkedCases)
{
    // The window is 100 to 200 in these cases, so a time of 150 gives t = 0.5 and halves the
    // weights on both sides.
    struct Case {
        const char* what;
        uint64_t now;
        bool fromOnly;
        bool toOnly;
        WeightedRecordSet from;
        WeightedRecordSet to;
        WeightedRecordSet expected;
    };
    // When slots are dropped, the kept weights are scaled up to the total before the drop. Halved,
    // the five-slot case holds 0.25, 0.15, 0.1, 0.3 and 0.2, which sum to 1; the heaviest three
    // sum to 0.75, hence 1 / 0.75, and 0.3 becomes 0.4. In the last case the total is 0.8 and the
    // kept part 0.6, so the factor is 0.8 / 0.6 and not one that brings the sum to 1.
    const float s = 1.0f / 0.75f;
    const Case cases[] = {
        { "one record on both sides merges", 150, false, false, Set({ { 7, 1.0f } }), Set({ { 7, 1.0f } }),
          Set({ { 7, 1.0f } }) },
        { "five slots keep the heaviest three", 150, false, false,
          Set({ { 1, 0.5f }, { 2, 0.3f }, { 3, 0.2f } }), Set({ { 4, 0.6f }, { 5, 0.4f } }),
          Set({ { 4, 0.3f * s }, { 1, 0.25f * s }, { 5, 0.2f * s } }) },
        { "from-only fades out, checked first", 150, true, true, Set({ { 1, 0.8f } }), Set({ { 2, 1.0f } }),
          Set({ { 1, 0.4f } }) },
        { "to-only fades in", 150, false, true, Set({ { 1, 0.8f } }), Set({ { 2, 1.0f }, { 3, 0.5f } }),
          Set({ { 2, 0.5f }, { 3, 0.25f } }) },
        { "the end time still blends (t = 1)", 200, false, false, Set({ { 1, 1.0f } }), Set({ { 2, 1.0f } }),
          Set({ { 1, 0.0f }, { 2, 1.0f } }) },
        { "after the end the to set as it is", 201, true, false, Set({ { 1, 1.0f } }),
          Set({ { 2, 0.7f }, { -1, 0.0f }, { 9, 0.3f } }), Set({ { 2, 0.7f }, { -1, 0.0f }, { 9, 0.3f } }) },
        { "before the start: t = 0, not a wrapped difference", 50, false, false, Set({ { 1, 1.0f } }),
          Set({ { 2, 1.0f } }), Set({ { 1, 1.0f }, { 2, 0.0f } }) },
        // Slots 0-2 hold 1, 2, 3; slot 3 holds 4 from the to side, so the second 4 is appended again.
        { "a match beyond slot 2 is appended again", 150, false, false,
          Set({ { 1, 0.2f }, { 2, 0.2f }, { 3, 0.2f } }), Set({ { 4, 0.4f }, { 4, 0.4f }, { 1, 0.2f } }),
          Set({ { 1, 0.2f * 0.8f / 0.6f }, { 4, 0.2f * 0.8f / 0.6f }, { 4, 0.2f * 0.8f / 0.6f } }) },
    };
    for (const Case& c : cases) {
        EnvironmentBlendState state;
        state.startTime = 100;
        state.endTime = 200;
        state.fromOnly = c.fromOnly;
        state.toOnly = c.toOnly;
        state.from = c.from;
        state.to = c.to;
        state.UpdateWeights(c.now);
        ExpectSet(state.current, c.expected, c.what);
    }
}

TEST(EnvironmentBlend, AnEmptyOrReversedWindowGivesTOfOneNotNaN)
{
    // With an end of 90 the tested time also lies before the start at 100, and t must still be 1:
    // the empty window has to be recognised before the "not started" rule gives 0.
    for (uint64_t end : { uint64_t(100), uint64_t(90) }) {
        EnvironmentBlendState state;
        state.startTime = 100;
        state.endTime = end;
        state.from = Set({ { 1, 1.0f } });
        state.to = Set({ { 2, 1.0f } });
        EXPECT_EQ(state.Progress(end), 1.0f);
        // A time equal to the end still blends, so record 1 stays in the set with weight 0. One
        // tick later the to set would be taken unchanged.
        state.UpdateWeights(end);
        ExpectSet(state.current, Set({ { 1, 0.0f }, { 2, 1.0f } }), "empty window");
        EXPECT_FALSE(std::isnan(state.current[0].weight));
    }
}

TEST(EnvironmentBlend, Scalars)
{
    struct Case {
        uint64_t now;
        float expected;
    };
    // From 10 to 20 over [1000, 2000).
    const Case cases[] = { { 0, 10.0f }, { 999, 10.0f }, { 1000, 10.0f }, { 1500, 15.0f }, { 1999, 19.99f },
                           { 2000, 20.0f }, { 5000, 20.0f } };
    for (const Case& c : cases) {
        // The initialisers are current, start time, from, end time, to. At 1999 the progress is
        // 0.999, which gives 10 + 10 x 0.999 = 19.99.
        EnvironmentScalar s { 0.0f, 1000, 10.0f, 2000, 20.0f };
        s.Evaluate(c.now);
        EXPECT_FLOAT_EQ(s.current, c.expected) << c.now;
    }
    // A window of no length evaluated at its own time must give the to value; interpolating would
    // divide zero by zero.
    EnvironmentScalar past { 0.0f, 5, 1.0f, 5, 2.0f };
    past.Evaluate(5);
    EXPECT_EQ(past.current, 2.0f);
}

// The reference stores floats as hexadecimal bit patterns, so no decimal rounding enters the
// comparison: 3f800000 gives exactly 1.0. Text that is missing or not hexadecimal makes std::stoul
// throw, which fails the test.
float FromBits(const std::string& hex)
{
    const uint32_t bits = uint32_t(std::stoul(hex, nullptr, 16));
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Neighbouring floats of one sign have neighbouring bit patterns, so the integer difference counts
// the steps between them. The == test comes first for +0 and -0, which are equal but have patterns
// far apart.
bool WithinOneUlp(float a, float b)
{
    int32_t x;
    int32_t y;
    std::memcpy(&x, &a, 4);
    std::memcpy(&y, &b, 4);
    return a == b || std::abs(x - y) <= 1;
}

TEST(EnvironmentBlend, RandomTransitionsMatchTheReferenceWithinOneUlp)
{
    std::ifstream in(std::string(KILN_BLEND_REFERENCE) + "/blend.txt");
    ASSERT_TRUE(in);
    std::string line;
    int weights = 0;
    int scalars = 0;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string kind;
        f >> kind;
        if (kind == "W") {
            EnvironmentBlendState state;
            uint64_t now;
            int fromOnly;
            int toOnly;
            // A "W" line holds the time, the window, the two flags as 0 or 1, and then id and
            // weight pairs for from, to and expected, in that order. The loop below must read the
            // sets in the same order.
            f >> now >> state.startTime >> state.endTime >> fromOnly >> toOnly;
            state.fromOnly = fromOnly != 0;
            state.toOnly = toOnly != 0;
            WeightedRecordSet expected;
            for (WeightedRecordSet* set : { &state.from, &state.to, &expected }) {
                for (WeightedRecordRef& r : *set) {
                    std::string w;
                    f >> r.id >> w;
                    r.weight = FromBits(w);
                }
            }
            state.UpdateWeights(now);
            for (size_t i = 0; i < 3; ++i) {
                EXPECT_EQ(state.current[i].id, expected[i].id) << line;
                EXPECT_TRUE(WithinOneUlp(state.current[i].weight, expected[i].weight))
                    << line << " slot " << i << ": " << state.current[i].weight;
            }
            ++weights;
        } else if (kind == "S") {
            EnvironmentScalar s;
            uint64_t now;
            std::string from;
            std::string to;
            std::string expected;
            f >> now >> s.startTime >> s.endTime >> from >> to >> expected;
            s.from = FromBits(from);
            s.to = FromBits(to);
            s.Evaluate(now);
            EXPECT_TRUE(WithinOneUlp(s.current, FromBits(expected))) << line;
            ++scalars;
        }
    }
    // Without these minimums an empty or cut-off reference file would pass, since the loop would
    // compare little or nothing. Lines of another kind are skipped and not counted.
    EXPECT_GE(weights, 1000);
    EXPECT_GE(scalars, 1000);
}

} // namespace
} // namespace hvn
