/*
 * Checks curve evaluation, curve decoding from bytes and a cubic root solver, partly against fixed
 * numbers and partly against a Python script that computes the same answers on its own. For the
 * script, cases become lines of text that go out in one temporary file, and line i of the reply
 * belongs to case i, so both sides must keep the same order. Evaluation takes a cache owned by the
 * caller. Many tests use a fresh one per call, while others carry one along to show that reuse
 * saves work without changing answers. The decoding tests write bytes with PacketBuffer, read them
 * back through a view and look at the keys, the error flag and the bytes left over.
 */
#include "core/AnimCurve.h"

#include "core/PacketBuffer.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace hvn {
namespace {

AnimCurveKey Key(int16_t time, float value, float inX, float inY, float outX, float outY)
{
    return AnimCurveKey {time, value, inX, inY, outX, outY};
}

// Leaves startValue and endValue as the AnimCurve constructor made them, so a test that depends on
// them has to set them itself or go through Decode.
AnimCurve MakeCurve(std::initializer_list<AnimCurveKey> keys, bool weighted = false, uint8_t pre = 0, uint8_t post = 0)
{
    AnimCurve curve;
    curve.weighted = weighted;
    curve.preInfinity = pre;
    curve.postInfinity = post;
    for (const AnimCurveKey& key : keys)
        curve.keys.PushBack(key);
    return curve;
}

// Starts from a new cache on each call, so the answer cannot depend on an earlier time or another
// curve. Tests that look at the cache itself call AnimCurve::Evaluate directly.
float Eval(const AnimCurve& curve, float t)
{
    AnimCurveCache cache;
    return AnimCurve::Evaluate(&curve, cache, t);
}

// Runs tools/anim_curve_reference.py over a description and answers its output lines.
std::vector<std::string> RunReference(const std::string& description)
{
    // mkstemp overwrites the X characters in this array with the name it chose, so it must be a
    // writable array and not a pointer to a literal.
    char inPath[] = "/tmp/kiln-curve-in-XXXXXX";
    int fd = mkstemp(inPath);
    // EXPECT is used here because the ASSERT macros return without a value and so cannot stand in
    // a function that returns one. After a failure the function carries on, and callers notice
    // missing answers by the number of lines.
    EXPECT_GE(fd, 0);
    close(fd);
    std::string outPath = std::string(inPath) + ".out";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the script opens it. A named stream would need an explicit close first.
    std::ofstream(inPath) << description;
    std::string command = std::string("/usr/bin/python3 ") + hvn::test::SourceDir() + "/tools/anim_curve_reference.py "
                          + inPath + " " + outPath;
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::vector<std::string> lines;
    std::ifstream in(outPath);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    unlink(inPath);
    unlink(outPath.c_str());
    return lines;
}

// Writes one "curve" line with the flags and modes, one "key" line per key and one "eval" line
// with the times. The script answers with a single line per curve, holding one value for each
// time.
std::string Describe(const AnimCurve& curve, const std::vector<float>& times)
{
    std::ostringstream out;
    char buffer[64];
    // The casts to int matter for the modes, because a uint8_t sent to a stream is printed as a
    // character and not as a number.
    out << "curve " << int(curve.weighted) << ' ' << int(curve.isStatic) << ' ' << int(curve.preInfinity) << ' '
        << int(curve.postInfinity) << '\n';
    for (const AnimCurveKey& k : curve.keys) {
        out << "key " << k.time;
        for (float v : {k.value, k.inTangentX, k.inTangentY, k.outTangentX, k.outTangentY}) {
            // Nine significant digits are enough to restore a float exactly, so the script works
            // on the same inputs as the code under test.
            std::snprintf(buffer, sizeof buffer, " %.9g", double(v));
            out << buffer;
        }
        out << '\n';
    }
    out << "eval";
    for (float t : times) {
        std::snprintf(buffer, sizeof buffer, " %.9g", double(t));
        out << buffer;
    }
    out << '\n';
    return out.str();
}

// Dense times from 2.5 ranges before the first key to 2.5 ranges after the last.
std::vector<float> Grid(const AnimCurve& curve)
{
    // Needs at least one key, since the first and last are read without a check.
    float first = curve.keys[0].time;
    float last = curve.keys[curve.keys.Size() - 1].time;
    // The floor of 1 keeps the step above zero when all keys share one time. A single key at 7
    // gives a span of 1 and times from 4.5 to 9.5; with a span of 0 the loop below would never
    // advance.
    float span = std::max(last - first, 1.0f);
    std::vector<float> times;
    for (float t = first - 2.5f * span; t <= last + 2.5f * span; t += span / 97.0f)
        times.push_back(t);
    // The steps can miss the key times through rounding, so these are added exactly. They also
    // come after the latest grid time, which makes a cache carried along the grid jump back to the
    // first segment.
    for (size_t i = 0; i < curve.keys.Size(); ++i)
        times.push_back(curve.keys[i].time);
    return times;
}

struct ReferenceCase {
    const char* name;
    AnimCurve curve;
};

// Each entry pairs a curve with a name for failure messages. Each curve has at least one key, as
// Grid requires.
std::vector<ReferenceCase> ReferenceCases()
{
    std::vector<ReferenceCase> cases;
    // A rising Hermite curve with unequal tangents under every pair of infinity modes.
    for (uint8_t mode = 0; mode <= 4; ++mode) {
        // Mode m before the keys goes with 4 - m after them, giving (0,4), (1,3), (2,2), (3,1) and
        // (4,0). Each mode thus appears once on either side, and the weighted curve below takes
        // the same pairs in reverse.
        cases.push_back({"hermite", MakeCurve({Key(0, 0.0f, 1, 2, 1, 0.5f), Key(10, 1.0f, 2, 1, 1, -1),
                                               Key(24, 3.0f, 1, 0.25f, 1, 1)},
                                              false, mode, uint8_t(4 - mode))});
        cases.push_back({"weighted", MakeCurve({Key(-6, 2.0f, 3, 1, 4, 3), Key(6, -1.0f, 5, -2, 2, 2),
                                                Key(20, 0.5f, 6, 1, 3, 0)},
                                               true, uint8_t(4 - mode), mode)});
    }
    // Step and flat keys between ordinary ones.
    cases.push_back({"step and flat", MakeCurve({Key(0, 1.0f, 1, 0, kStepTangent, kStepTangent),
                                                 Key(5, 4.0f, 1, 1, 0, 0), Key(9, 2.0f, 1, 1, 1, 3),
                                                 Key(15, 0.0f, 1, -1, 1, 0)},
                                                false, 2, 3)});
    // Weighted segments for each branch of the control-time constraint.
    cases.push_back({"weighted in range", MakeCurve({Key(0, 0, 0, 0, 3, 2), Key(9, 1, 6, 1, 1, 1)}, true)});
    // For a segment of length L the control times are x1 = outX / 3L and x2 = 1 - inX / 3L, as
    // fractions of the segment. With L = 10 this case has x1 = 6 / 30 = 0.2 and x2 = 1 + 9 / 30 =
    // 1.3.
    cases.push_back({"weighted x2 above 1", MakeCurve({Key(0, 0, 0, 0, 6, 2), Key(10, 1, -9, 1, 1, 1)}, true)});
    // x1 = 48 / 30 = 1.6, which is above 4/3, and x2 = 1 - 12 / 30 = 0.6.
    cases.push_back({"weighted x1 at the cap", MakeCurve({Key(0, 0, 0, 0, 48, 4), Key(10, 2, 12, 1, 1, 1)}, true)});
    // x1 = 33 / 30 = 1.1 and x2 = 1 - 27 / 30 = 0.1.
    cases.push_back({"weighted x1 between 1 and 4/3", MakeCurve({Key(0, 0, 0, 0, 33, 3), Key(10, 2, 27, 2, 1, 1)}, true)});
    // x1 = 37.5 / 30 = 1.25 and x2 = 1 + 6 / 30 = 1.2, so both control times lie past the end of
    // the segment.
    cases.push_back({"weighted x1 between 1 and 4/3, x2 above 1", MakeCurve({Key(0, 0, 0, 0, 37.5f, 3), Key(10, 2, -6, 2, 1, 1)}, true)});
    // x1 = 36 / 30 = 1.2 and x2 = 1 - 45 / 30 = -0.5, so the two control times are in reverse
    // order.
    cases.push_back({"weighted x1 below the cap, x2 low", MakeCurve({Key(0, 0, 0, 0, 36, 3), Key(10, 2, 45, 2, 1, 1)}, true)});
    // x1 = 6 / 30 = 0.2 and x2 = 1 - 70 / 30, about -1.33.
    cases.push_back({"weighted x2 below -1", MakeCurve({Key(0, 0, 0, 0, 6, 1), Key(10, 2, 70, 1, 1, 1)}, true)});
    // x1 = -6 / 30 = -0.2 and x2 = 1 - 6 / 30 = 0.8.
    cases.push_back({"weighted x1 negative", MakeCurve({Key(0, 0, 0, 0, -6, 1), Key(10, 2, 6, 1, 1, 1)}, true)});
    // One key, and two keys at one time.
    cases.push_back({"one key", MakeCurve({Key(7, 2.5f, 1, 1, 1, 1)}, false, 4, 3)});
    // The range between first and last key is 0 here, so any cycle count or segment fraction that
    // divides by it needs a special case.
    cases.push_back({"zero range", MakeCurve({Key(3, 1.0f, 1, 1, 1, 1), Key(3, 5.0f, 1, 1, 1, 1)}, true, 2, 1)});
    return cases;
}

// All curves go to the script in one run, then each is evaluated over the same grid and compared
// value by value.
TEST(AnimCurve, AgreesWithTheIndependentReferenceOnDenseGrids)
{
    std::vector<ReferenceCase> cases = ReferenceCases();
    std::string description;
    std::vector<std::vector<float>> grids;
    for (const ReferenceCase& c : cases) {
        grids.push_back(Grid(c.curve));
        description += Describe(c.curve, grids.back());
    }
    std::vector<std::string> lines = RunReference(description);
    // Stops the test when the script failed or skipped a case, because lines[i] below would
    // otherwise be read past the end or matched with the wrong curve.
    ASSERT_EQ(lines.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        std::istringstream values(lines[i]);
        // One cache serves the whole grid of a curve and is replaced for the next one, since a
        // remembered segment has no meaning in another curve.
        AnimCurveCache cache;
        for (float t : grids[i]) {
            double expected = 0;
            ASSERT_TRUE(values >> expected) << cases[i].name;
            float actual = AnimCurve::Evaluate(&cases[i].curve, cache, t);
            // The tolerance is absolute up to a magnitude of 1 and relative above it. An expected
            // value of 20 allows 2e-4, which leaves room for modes whose values grow with each
            // cycle.
            EXPECT_NEAR(actual, expected, 1e-5 * std::max(1.0, std::fabs(expected)))
                << cases[i].name << " at t = " << t << " (pre " << int(cases[i].curve.preInfinity) << ", post "
                << int(cases[i].curve.postInfinity) << ")";
            // A fresh cache gives the same answer as one carried along the grid.
            EXPECT_EQ(Eval(cases[i].curve, t), actual) << cases[i].name << " at t = " << t;
        }
    }
}

TEST(AnimCurve, CycleWithOffsetKeepsRising)
{
    // A straight rise from 0 to 1 over R = 8.
    AnimCurve curve = MakeCurve({Key(2, 0.0f, 1, 0.125f, 1, 0.125f), Key(10, 1.0f, 1, 0.125f, 1, 0.125f)}, false, 3, 3);
    // Time 14 is one full cycle and a half past the first key: the full cycle adds the rise of 1
    // and the half adds 0.5. Time -2 below is half a cycle before it, so 0.5 - 1 = -0.5.
    EXPECT_NEAR(Eval(curve, 2 + 1.5f * 8), 1.5f, 1e-6);
    EXPECT_NEAR(Eval(curve, 2 - 0.5f * 8), -0.5f, 1e-6);
}

TEST(AnimCurve, OscillateMirrorsOddCycles)
{
    // The end slopes, 3 and -2, are not mirror images, so running a cycle in the wrong direction
    // gives a different value and is noticed.
    AnimCurve curve = MakeCurve({Key(0, 0.0f, 1, 0, 1, 3), Key(8, 1.0f, 1, -2, 1, 0)}, false, 4, 4);
    const float range = 8;
    // Time 10 lies 2 past the end and has to match time 6, which lies 2 before it.
    EXPECT_FLOAT_EQ(Eval(curve, 8 + 0.25f * range), Eval(curve, 8 - 0.25f * range));
    // The second cycle runs forwards again.
    EXPECT_FLOAT_EQ(Eval(curve, 8 + 1.25f * range), Eval(curve, 0.25f * range));
}

TEST(AnimCurve, WeightedThirdsEqualTheHermiteSegmentWithoutARootSearch)
{
    // Tangent x equal to the segment length puts the control times at exactly 1/3 and 2/3.
    AnimCurve weighted = MakeCurve({Key(0, 1.0f, 3, 0, 3, 2), Key(3, -2.0f, 3, 5, 3, 1)}, true);
    // Both curves share their keys and differ in the flag alone. They can agree because outX
    // equals the length 3, which makes outY / 3 the height of the control point in the weighted
    // form and in the Hermite form alike.
    AnimCurve hermite = weighted;
    hermite.weighted = false;
    AnimCurveCache cache;
    for (float t : {0.0f, 0.4f, 1.0f, 1.5f, 2.25f, 2.9f, 3.0f}) {
        float value = AnimCurve::Evaluate(&weighted, cache, t);
        EXPECT_NEAR(value, Eval(hermite, t), 1e-5) << t;
    }
    // With x1 = 1/3 and x2 = 2/3 the time polynomial loses its square and cube terms and becomes
    // the parameter itself, so no root is needed. The Hermite values above use caches of their
    // own, so this flag comes from the weighted curve.
    EXPECT_TRUE(cache.linearTime);
}

struct EdgeCase {
    const char* name;
    float t;
    float expected;
};

TEST(AnimCurve, EdgeCasesAnswerFixedValues)
{
    // Two keys share time 4 with values 3.0 and 7.0. The step that starts at 0 must hold the first
    // of them, 3.0, right up to that time.
    AnimCurve curve = MakeCurve({Key(0, 1.0f, 1, 0, kStepTangent, kStepTangent), Key(4, 3.0f, 1, 1, 1, 1),
                                 Key(4, 7.0f, 1, 1, 1, 1), Key(9, 5.0f, 1, 1, 1, 1)},
                                false, 2, 1);
    const EdgeCase cases[] = {
        {"NaN takes the first key", NAN, 1.0f},
        {"-infinity takes the first key", -INFINITY, 1.0f},
        {"+infinity takes the last key", INFINITY, 5.0f},
        {"a step holds its own value at its time", 0.0f, 1.0f},
        {"a step holds the next key's value after its time", 0.001f, 3.0f},
        {"a step holds the next key's value up to it", 3.999f, 3.0f},
    };
    for (const EdgeCase& c : cases)
        EXPECT_EQ(Eval(curve, c.t), c.expected) << c.name;
    AnimCurveCache cache;
    // A null curve and a curve without keys both answer 0 instead of reading a key.
    EXPECT_EQ(AnimCurve::Evaluate(nullptr, cache, 1.0f), 0.0f);
    AnimCurve empty;
    EXPECT_EQ(Eval(empty, 3.0f), 0.0f);
}

TEST(AnimCurve, TwoKeysAtOneTimeAnswerTheStartKeyInsteadOfDividingByZero)
{
    // The search lands on a segment of zero length only through the 16-bit truncation of
    // negative times: -0.5 truncates to 0.
    AnimCurve curve = MakeCurve({Key(-1, 2.0f, 1, 1, 1, 1), Key(0, 4.0f, 1, 1, 1, 1), Key(0, 6.0f, 1, 1, 1, 1)});
    float value = Eval(curve, -0.5f);
    EXPECT_TRUE(std::isfinite(value));
    // This is the value of the second key at time 0. Dividing by the zero length would give NaN or
    // infinity instead.
    EXPECT_EQ(value, 6.0f);
    // The weighted form builds its coefficients differently, so the zero length is checked there
    // as well.
    curve.weighted = true;
    EXPECT_EQ(Eval(curve, -0.5f), 6.0f);
}

TEST(AnimCurve, UnknownInfinityModeOutsideTheRangeEnds)
{
    // Mode 9 evaluates at the bare cycle offset, which lies before a curve starting at 100; the
    // nested evaluation holds the first key instead of recursing.
    AnimCurve curve = MakeCurve({Key(100, 3.0f, 1, 1, 1, 1), Key(110, 4.0f, 1, 1, 1, 1)}, false, 9, 9);
    // The range is 10 and 125 lies 2.5 cycles after the start, so the bare offset is 5, far before
    // the first key at 100.
    EXPECT_EQ(Eval(curve, 125.0f), 3.0f);
    EXPECT_EQ(Eval(curve, 50.0f), 3.0f);
}

TEST(AnimCurve, FarAwayTimesKeepTheCycleCountInRange)
{
    // A time of 3.0e38 divided by the range of 8 is about 3.75e37 cycles. Converting such a float
    // to an integer type that cannot hold it is undefined behaviour, so the count has to be
    // limited first. The test asks for a finite answer, not a particular one.
    AnimCurve curve = MakeCurve({Key(0, 0.0f, 1, 1, 1, 1), Key(8, 1.0f, 1, 1, 1, 1)}, false, 3, 4);
    EXPECT_TRUE(std::isfinite(Eval(curve, 3.0e38f)));
    EXPECT_TRUE(std::isfinite(Eval(curve, -3.0e38f)));
}

TEST(AnimCurve, ClampedAnswersTheEndValuesOutsideTheKeys)
{
    AnimCurve curve = MakeCurve({Key(2, 1.0f, 1, 0, 1, 0), Key(6, 2.0f, 1, 0, 1, 0)}, false, 2, 2);
    // The keys have flat tangents and stay between 1 and 2, so -7 and 9 can only have come from
    // these two fields. They are set by hand because MakeCurve does not derive them.
    curve.startValue = -7.0f;
    curve.endValue = 9.0f;
    AnimCurveCache cache;
    EXPECT_EQ(AnimCurve::EvaluateClamped(&curve, cache, 1.0f), -7.0f);
    EXPECT_EQ(AnimCurve::EvaluateClamped(&curve, cache, 7.0f), 9.0f);
    EXPECT_EQ(AnimCurve::EvaluateClamped(&curve, cache, 4.0f), AnimCurve::Evaluate(&curve, cache, 4.0f));
}

#if defined(KILN_DEBUG)
TEST(AnimCurve, CacheSkipsSearchAndCoefficientsInsideOneSegment)
{
    for (bool weighted : {false, true}) {
        // The out tangent x of 4 in a segment of length 10 is not the length, so the weighted pass
        // cannot take the linear-time shortcut.
        AnimCurve curve = MakeCurve({Key(0, 0, 1, 1, 1, 1), Key(10, 1, 4, 1, 4, 2), Key(20, 3, 4, 1, 1, 1)}, weighted);
        AnimCurveCache cache;
        // A reference to the running totals. The evaluation at 11 fills the cache, and the copy
        // taken after it is the baseline, so counts from earlier work do not matter.
        AnimCurveCounters& counters = AnimCurveDebugCounters();
        (void)AnimCurve::Evaluate(&curve, cache, 11.0f);
        AnimCurveCounters before = counters;
        // The times run from 11 to 19.5, all between the keys at 10 and 20, so the remembered
        // segment fits each of them.
        for (float t = 11.0f; t < 20.0f; t += 0.5f)
            (void)AnimCurve::Evaluate(&curve, cache, t);
        EXPECT_EQ(counters.searches, before.searches) << weighted;
        EXPECT_EQ(counters.coefficientBuilds, before.coefficientBuilds) << weighted;

        // A jump back searches and builds again.
        (void)AnimCurve::Evaluate(&curve, cache, 3.0f);
        EXPECT_EQ(counters.searches, before.searches + 1) << weighted;
        EXPECT_EQ(counters.coefficientBuilds, before.coefficientBuilds + 1) << weighted;
        EXPECT_EQ(cache.segmentIndex, 0);
    }
}
#endif

// The coefficients run from the constant term upwards, and only c[0] to c[degree] are sent to the
// script. The two ends tell whether a root at exactly 0 or 1 counts.
struct SolveCase {
    const char* name;
    int degree;
    float c[4];
    RangeEnd low;
    RangeEnd high;
};

TEST(SolveCubicUnit, AgreesWithTheReferenceRoots)
{
    const RangeEnd in = RangeEnd::Included, ex = RangeEnd::Excluded;
    // The end cases differ in the count. x(x^2 - 3x + 1) has roots at 0 and about 0.382, so
    // excluding 0 leaves one. 0.5(x - 1)(x + 2) has 1 as its sole root in the range, so excluding
    // 1 leaves none.
    const SolveCase cases[] = {
        {"three simple roots", 3, {-0.046875f, 0.53125f, -1.375f, 1.0f}, in, in}, // (x-1/8)(x-1/2)(x-3/4)
        {"double root at one half", 2, {0.25f, -1.0f, 1.0f, 0}, in, in},
        {"double root inside a cubic", 3, {-0.09f, 0.69f, -1.6f, 1.0f}, in, in},  // (x-0.3)^2 (x-1)
        {"root at 0 included", 3, {0.0f, 1.0f, -3.0f, 1.0f}, in, in},
        {"root at 0 excluded", 3, {0.0f, 1.0f, -3.0f, 1.0f}, ex, ex},
        {"root at 1 included", 2, {-1.0f, 0.5f, 0.5f, 0}, in, in},
        {"root at 1 excluded", 2, {-1.0f, 0.5f, 0.5f, 0}, in, ex},
        {"linear", 1, {-0.3f, 1.0f, 0, 0}, ex, ex},
        {"tiny leading coefficient drops the degree", 3, {-0.25f, 1.0f, 0.0f, 1e-9f}, in, in},
        {"no root in the unit range", 3, {2.0f, 1.0f, 1.0f, 1.0f}, in, in},
        {"vanishing polynomial", 3, {1e-9f, -1e-9f, 0, 1e-9f}, in, in},
        {"time polynomial of a weighted segment", 3, {-0.4f, 1.2f, -0.9f, 0.7f}, in, in},
    };
    std::ostringstream description;
    for (const SolveCase& c : cases) {
        // One line per case: both ends as 1 for included or 0 for excluded, then the degree and
        // its coefficients. The reply holds the number of roots followed by the roots.
        description << "solve " << (c.low == in) << ' ' << (c.high == in) << ' ' << c.degree;
        char buffer[32];
        for (int i = 0; i <= c.degree; ++i) {
            std::snprintf(buffer, sizeof buffer, " %.9g", double(c.c[i]));
            description << buffer;
        }
        description << '\n';
    }
    std::vector<std::string> lines = RunReference(description.str());
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const SolveCase& c = cases[i];
        std::istringstream expected(lines[i]);
        int expectedCount = 0;
        expected >> expectedCount;
        float roots[3] = {};
        int count = SolveCubicUnit(roots, c.c, c.degree, c.low, c.high);
        ASSERT_EQ(count, expectedCount) << c.name;
        // Roots are compared by position, so both sides must list them in the same order. A count
        // of -1 runs no turns.
        for (int r = 0; r < count; ++r) {
            double root = 0;
            expected >> root;
            // Wider than the curve tolerance, because a double root is sensitive: a change of 1e-8
            // in the constant term can move it by about 1e-4.
            EXPECT_NEAR(roots[r], root, 2e-4) << c.name << " root " << r;
        }
    }
}

TEST(SolveCubicUnit, FixedAnswers)
{
    float roots[3];
    const float vanishing[4] = {0, 0, 0, 0};
    // -1 marks a polynomial that is zero everywhere, which must stay distinct from 0, a constant
    // with no root at all.
    EXPECT_EQ(SolveCubicUnit(roots, vanishing, 3, RangeEnd::Included, RangeEnd::Included), -1);
    const float constant[4] = {1, 0, 0, 0};
    EXPECT_EQ(SolveCubicUnit(roots, constant, 3, RangeEnd::Included, RangeEnd::Included), 0);
    // Two elements are enough for 2x - 1, since degree 1 stops at c[1].
    const float atHalf[2] = {-1, 2};
    ASSERT_EQ(SolveCubicUnit(roots, atHalf, 1, RangeEnd::Excluded, RangeEnd::Excluded), 1);
    EXPECT_FLOAT_EQ(roots[0], 0.5f);
}

// The time is unsigned so that a test can store 32768, a value the signed 16-bit key time cannot
// hold.
struct StoredKey {
    uint16_t time;
    float value;
};

// A stored curve: count, header byte, infinity modes, weighted flag, then the keys with in
// tangent (1, 0.25) and out tangent (1, 0.5).
std::vector<uint8_t> StoredCurve(std::initializer_list<StoredKey> keys, uint8_t pre, uint8_t post, uint8_t weighted)
{
    // Six bytes come before the keys, and each key takes 2 for the time plus 5 floats of 4, which
    // is 22. Two keys make 50 bytes.
    PacketBuffer out(2 + 4 + keys.size() * 22);
    out.WriteU16(uint32_t(keys.size()));
    out.WriteU8(9);
    out.WriteU8(pre);
    out.WriteU8(post);
    out.WriteU8(weighted);
    for (const StoredKey& key : keys) {
        out.WriteU16(key.time);
        const float fields[5] = { key.value, 1.0f, 0.25f, 1.0f, 0.5f };
        for (float field : fields) {
            uint32_t bits;
            std::memcpy(&bits, &field, 4);
            out.WriteU32(bits);
        }
    }
    EXPECT_FALSE(out.HasError());
    // Copies the bytes out, because the buffer is gone once the function returns.
    return { out.Data(), out.Data() + out.Length() };
}

TEST(AnimCurveDecode, ReadsFieldsAndEdgeValues)
{
    // The weighted byte is 7 to show that a nonzero value other than 1 also reads as true.
    const std::vector<uint8_t> bytes = StoredCurve({ { 2, 1.0f }, { 6, 3.0f } }, 1, 2, 7);
    PacketBuffer buffer = PacketBuffer::View(bytes.data(), bytes.size());
    AnimCurve curve;
    EXPECT_EQ(AnimCurve::Decode(curve, buffer), 2u);
    EXPECT_FALSE(buffer.HasError());
    EXPECT_EQ(buffer.Remaining(), 0u);
    EXPECT_EQ(curve.headerByte, 9);
    EXPECT_EQ(curve.preInfinity, 1);
    EXPECT_EQ(curve.postInfinity, 2);
    EXPECT_TRUE(curve.weighted);
    ASSERT_EQ(curve.keys.Size(), 2u);
    EXPECT_EQ(curve.keys[1].time, 6);
    EXPECT_EQ(curve.keys[1].value, 3.0f);
    EXPECT_EQ(curve.keys[1].outTangentY, 0.5f);
    // The edge values are the curve's own one unit outside its keys.
    EXPECT_FLOAT_EQ(curve.startValue, Eval(curve, 1.0f));
    EXPECT_FLOAT_EQ(curve.endValue, Eval(curve, 7.0f));
    EXPECT_FLOAT_EQ(curve.startValue, 0.75f); // linear along the first key's in tangent

    // Without keys the edge values are those at -1 and +1: 0.
    const std::vector<uint8_t> empty = StoredCurve({}, 3, 4, 0);
    PacketBuffer emptyBuffer = PacketBuffer::View(empty.data(), empty.size());
    // The curve still holds the two keys from before, and its edge values are set to 5, so the
    // checks below show that decoding replaces old contents even when no keys follow.
    curve.startValue = curve.endValue = 5.0f;
    EXPECT_EQ(AnimCurve::Decode(curve, emptyBuffer), 0u);
    EXPECT_FALSE(emptyBuffer.HasError());
    EXPECT_EQ(curve.keys.Size(), 0u);
    EXPECT_EQ(curve.startValue, 0.0f);
    EXPECT_EQ(curve.endValue, 0.0f);
}

// Every field of every key in its place, for curves stored back to back with a byte after them:
// each curve ends where the next begins.
TEST(AnimCurveDecode, KeysOfCurvesBackToBackKeepEveryField)
{
    PacketBuffer out(2 * (6 + 3 * 22) + 1);
    for (uint32_t c = 0; c < 2; ++c) {
        out.WriteU16(3);
        out.WriteU8(c);
        out.WriteU8(0);
        out.WriteU8(0);
        out.WriteU8(0);
        for (uint32_t k = 0; k < 3; ++k) {
            out.WriteU16(100 * c + 10 * k + 1);
            for (uint32_t f = 0; f < 5; ++f) {
                // Gives each field its own number that a float holds exactly: curve 1, key 2,
                // field 3 is -1203.5. The sum becomes a float before the minus sign, as negating
                // the unsigned value would wrap around.
                const float field = -float(1000 * c + 100 * k + f) - 0.5f;
                uint32_t bits;
                std::memcpy(&bits, &field, 4);
                out.WriteU32(bits);
            }
        }
    }
    out.WriteU8(0xAB);
    ASSERT_FALSE(out.HasError());
    PacketBuffer buffer = PacketBuffer::View(out.Data(), out.Length());
    for (uint32_t c = 0; c < 2; ++c) {
        AnimCurve curve;
        ASSERT_EQ(AnimCurve::Decode(curve, buffer), 3u) << c;
        EXPECT_EQ(curve.headerByte, c);
        for (uint32_t k = 0; k < 3; ++k) {
            const AnimCurveKey& key = curve.keys[k];
            const float base = -float(1000 * c + 100 * k) - 0.5f;
            EXPECT_EQ(key.time, int16_t(100 * c + 10 * k + 1));
            EXPECT_EQ(key.value, base);
            EXPECT_EQ(key.inTangentX, base - 1.0f);
            EXPECT_EQ(key.inTangentY, base - 2.0f);
            EXPECT_EQ(key.outTangentX, base - 3.0f);
            EXPECT_EQ(key.outTangentY, base - 4.0f);
        }
    }
    EXPECT_FALSE(buffer.HasError());
    // Reading the marker next shows that the two curves used exactly their own bytes, neither one
    // more nor one fewer.
    EXPECT_EQ(buffer.ReadU8(), 0xAB);
    EXPECT_EQ(buffer.Remaining(), 0u);
}

TEST(AnimCurveDecode, RefusesShortAndMalformedCurves)
{
    const std::vector<uint8_t> good = StoredCurve({ { 0, 1.0f }, { 10, 2.0f } }, 0, 4, 0);
    // Cuts the 50 bytes at each length from 0 to 49, so the data ends inside the header, between
    // keys and inside a field. A return of 0 is also right for a curve without keys, so the error
    // flag is what marks a refusal.
    for (size_t length = 0; length < good.size(); ++length) {
        PacketBuffer buffer = PacketBuffer::View(good.data(), length);
        AnimCurve curve;
        EXPECT_EQ(AnimCurve::Decode(curve, buffer), 0u) << length;
        EXPECT_TRUE(buffer.HasError()) << length;
        EXPECT_EQ(curve.keys.Size(), 0u) << length;
    }
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } const cases[] = {
        { "pre mode 5", StoredCurve({ { 0, 1.0f } }, 5, 0, 0) },
        { "post mode 255", StoredCurve({ { 0, 1.0f } }, 0, 255, 0) },
        { "key time 32768", StoredCurve({ { 0, 1.0f }, { 32768, 2.0f } }, 0, 0, 0) },
    };
    for (const Case& c : cases) {
        PacketBuffer buffer = PacketBuffer::View(c.bytes.data(), c.bytes.size());
        AnimCurve curve;
        EXPECT_EQ(AnimCurve::Decode(curve, buffer), 0u) << c.what;
        EXPECT_TRUE(buffer.HasError()) << c.what;
        EXPECT_EQ(curve.keys.Size(), 0u) << c.what;
    }
    // The largest accepted values, one below the refused ones: time 32767 and mode 4 on both
    // sides.
    const std::vector<uint8_t> highest = StoredCurve({ { 32767, 1.0f } }, 4, 4, 1);
    PacketBuffer buffer = PacketBuffer::View(highest.data(), highest.size());
    AnimCurve curve;
    EXPECT_EQ(AnimCurve::Decode(curve, buffer), 1u);
    EXPECT_EQ(curve.keys[0].time, 32767);
}

} // namespace
} // namespace hvn
