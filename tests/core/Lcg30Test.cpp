#include "core/Lcg30.h"

#include "ProcessOutput.h"

#include <gtest/gtest.h>

#include <string>

namespace hvn {
namespace {

// An independent model: Python's unbounded integers compute (x * m + 1) mod 2^30 directly, with
// none of the 15-bit halving the generator uses to stay within 32 bits. The float is the state's
// top 24 bits over 2^24, which a float holds exactly.
std::vector<std::string> PythonModel(uint32_t state, uint32_t multiplier, int count, uint32_t bound)
{
    std::string program = "x=" + std::to_string(state) + "\nm=" + std::to_string(multiplier) + "\n"
                          "for _ in range(" + std::to_string(count) + "):\n"
                          "    x=(x*m+1)%(1<<30)\n"
                          "    print(x, '%.9g' % ((x>>6)/float(1<<24)), (" + std::to_string(bound) + "*(x>>15))>>15)\n";
    return test::RunCommandLines("python3 -c \"" + program + "\"");
}

TEST(Lcg30, StatesFloatsAndBoundedDrawsMatchAPythonModel)
{
    struct Case {
        uint32_t state;
        uint32_t multiplier;
        uint32_t bound;
    };
    const Case cases[] = {
        {0x2545F491u & Lcg30::kMask, 0x01C64E6Du, 255},
        {0x3FFFFFFFu,                0x3FFFFFFDu, 65535},
        {0,                          0x00007FFFu, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        std::vector<std::string> expected = PythonModel(c.state, c.multiplier, 50, c.bound);
        ASSERT_EQ(expected.size(), 50u) << "python3 is needed for the model";
        Lcg30 states(c.state, c.multiplier);
        Lcg30 floats(c.state, c.multiplier);
        Lcg30 bounded(c.state, c.multiplier);
        for (const std::string& line : expected) {
            uint32_t state = states.Step();
            char text[32];
            std::snprintf(text, sizeof text, "%.9g", double(floats.Next()));
            uint32_t draw = bounded.NextBelow(c.bound);
            EXPECT_EQ(std::to_string(state) + " " + text + " " + std::to_string(draw), line);
        }
    }
}

TEST(Lcg30, FloatsStayBelowOneAndTheSharedGeneratorAdvances)
{
    Lcg30 top(Lcg30::kMask - 1, 1);
    // (2^30 - 2) * 1 + 1 = 2^30 - 1, the largest state: still below 1 as a float, although
    // 1 - 2^-30 rounds to 1.0 in a float.
    EXPECT_LT(top.Next(), 1.0f);
    EXPECT_EQ(top.State(), Lcg30::kMask);
    uint32_t before = Lcg30::Shared().State();
    EXPECT_LT(NextRandom(255), 255);
    EXPECT_NE(Lcg30::Shared().State(), before);
    EXPECT_EQ(NextRandom(0), 0);
}

// The shared generator's bounded draws over a million calls against Python's unbounded integers,
// with bounds up to 2^31 - 1 whose products with 15-bit values need more than 32 bits. The model
// prints a digest of every draw and the final state, so a single wrong draw shows.
TEST(Lcg30, NextRandomMatchesAPythonModelForBoundsUpToTheLargestInt)
{
    const int32_t bounds[] = {1, 2, 7, 255, 65535, 131073, 1000003, 0x40000000, 0x7FFFFFFF, 0, -5};
    const uint32_t state = Lcg30::Shared().State();
    const uint32_t multiplier = Lcg30::Shared().Multiplier();
    const int draws = 1000000;
    std::string program = "x=" + std::to_string(state) + "\nm=" + std::to_string(multiplier) + "\n"
                          "b=[1,2,7,255,65535,131073,1000003,1<<30,(1<<31)-1,0,-5]\nh=0\nfirst=[]\n"
                          "for i in range(" + std::to_string(draws) + "):\n"
                          "    x=(x*m+1)%(1<<30)\n"
                          "    n=b[i%len(b)]\n"
                          "    r=(n*(x>>15))>>15 if n>0 else 0\n"
                          "    h=(h*1000003+r)%(1<<64)\n"
                          "    first.append(r) if i<len(b) else None\n"
                          "print(h, x, ' '.join(map(str,first)))\n";
    std::vector<std::string> expected = test::RunCommandLines("python3 -c \"" + program + "\"");
    ASSERT_EQ(expected.size(), 1u) << "python3 is needed for the model";
    uint64_t digest = 0;
    std::string first;
    for (int i = 0; i < draws; ++i) {
        const int32_t bound = bounds[size_t(i) % std::size(bounds)];
        const int32_t r = NextRandom(bound);
        ASSERT_GE(r, 0);
        ASSERT_TRUE(bound <= 0 ? r == 0 : r < bound) << bound;
        digest = digest * 1000003u + uint64_t(r);
        if (size_t(i) < std::size(bounds))
            first += (first.empty() ? "" : " ") + std::to_string(r);
    }
    EXPECT_EQ(std::to_string(digest) + " " + std::to_string(Lcg30::Shared().State()) + " " + first, expected[0]);
}

TEST(Lcg30, NextRandomOfOneIsZeroAndEmptyBoundsStillAdvance)
{
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(NextRandom(1), 0);
    for (int32_t bound : {0, -1, INT32_MIN}) {
        Lcg30 copy = Lcg30::Shared();
        EXPECT_EQ(NextRandom(bound), 0) << bound;
        copy.Step();
        EXPECT_EQ(Lcg30::Shared().State(), copy.State()) << bound;
    }
}

}
}
