/*
 * Checks a set of effect ids held as bits in two 64-bit words, and the writer that turns it into
 * shader preprocessor text. Set ids come out in ascending order, one define each, between an
 * opening and a closing banner. Valid ids run from 0 to 105, and several cases probe what happens
 * beyond that or around the word boundary at 64.
 */
#include "shaders/ShaderEffectSet.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>
#include <string>

namespace hvn {
namespace {

// Compared character for character, so the line breaks and the banner widths are part of the
// expected output.
constexpr const char kOpening[] = "\n/***************************************************/\n"
                                  "/***************** Effect Defines ******************/\n"
                                  "/***************************************************/\n";
constexpr const char kClosing[] = "\n/*************************************************/\n\n";

std::string Defines(const ShaderEffectSet& set)
{
    std::ostringstream out;
    WriteEffectDefines(set, out);
    return out.str();
}

TEST(ShaderEffectSet, EmptySetWritesBannersOnly)
{
    EXPECT_EQ(Defines(ShaderEffectSet {}), std::string(kOpening) + kClosing);
}

TEST(ShaderEffectSet, DefinesFollowIdOrder)
{
    struct Case {
        std::vector<size_t> ids;
        const char* lines;
    };
    // The second case lists its ids out of order and has 63 and 64 on either side of the word
    // boundary; the output must still run 0, 63, 64, 105.
    const Case cases[] = {
        {{0}, "#define DEBUG_WIREFRAME\n"},
        {{105, 63, 64, 0}, "#define DEBUG_WIREFRAME\n#define TEXTURE_FORCED_FLAG\n#define COMPRESSED_NORMALS\n#define DEBUG_TERRAIN_SPECULAR_MAX\n"},
        {{29, 34}, "#define SUNLIGHT_SHADOWS\n#define SHADOWS_QUALITY_ULTRA\n"},
    };
    for (const Case& c : cases) {
        ShaderEffectSet set;
        for (size_t id : c.ids)
            set.Set(id);
        EXPECT_EQ(Defines(set), std::string(kOpening) + c.lines + kClosing);
    }
}

TEST(ShaderEffectSet, AllIdsWriteOneHundredAndSixLinesInOrder)
{
    ShaderEffectSet set;
    for (size_t id = 0; id < kShaderEffectCount; ++id)
        set.Set(id);
    std::string text = Defines(set);
    std::string expected = kOpening;
    for (size_t id = 0; id < kShaderEffectCount; ++id)
        expected += std::string("#define ") + ShaderEffectName(id) + "\n";
    expected += kClosing;
    EXPECT_EQ(text, expected);
    // The expected text above takes its names from the same lookup, so a shifted name table would
    // go unnoticed there. These fixed names tie ids to literals.
    EXPECT_STREQ(ShaderEffectName(55), "KV8_MATERIAL");
    EXPECT_STREQ(ShaderEffectName(93), "VIEWPORTLOOKUPSCALE");
    // 106 is the first id past the end and must give null, not a read beyond the names.
    EXPECT_EQ(ShaderEffectName(106), nullptr);
}

TEST(ShaderEffectSet, BitsPastTheLastFeatureWriteNothing)
{
    ShaderEffectSet set;
    set.words[1] = ~uint64_t(0) << 42; // ids 106 to 127
    EXPECT_EQ(Defines(set), std::string(kOpening) + kClosing);
    // Id 104 is bit 40 of the second word, just below the stray bits: those are skipped without
    // suppressing valid ids.
    set.Set(104);
    EXPECT_EQ(Defines(set), std::string(kOpening) + "#define DEBUG_DEFERRED_SHADOWS\n" + kClosing);
}

TEST(ShaderEffectSet, IdSelectsWordAndBit)
{
    // Id 64 is bit 0 of the second word, giving 1, and id 3 is bit 3 of the first, giving 8.
    ShaderEffectSet set;
    set.Set(64);
    set.Set(3);
    EXPECT_EQ(set.words[0], uint64_t(8));
    EXPECT_EQ(set.words[1], uint64_t(1));
    EXPECT_TRUE(set.Has(64));
    EXPECT_FALSE(set.Has(65));
    set.Clear(64);
    EXPECT_EQ(set.words[1], uint64_t(0));
}

TEST(ShaderEffectSet, FromIdListSetsEachIdBelowTheFeatureCountInAnyOrder)
{
    struct Case {
        std::vector<uint8_t> ids;
        uint64_t low;
        uint64_t high;
    };
    // Id 105 lands on bit 105 - 64 = 41 of the high word. The third case repeats 63 and shuffles
    // the order, with the same result as the second.
    const Case cases[] = {
        {{}, 0, 0},
        {{0, 63, 64, 105}, (uint64_t(1) << 63) | 1, (uint64_t(1) << 41) | 1},
        {{105, 64, 63, 0, 63}, (uint64_t(1) << 63) | 1, (uint64_t(1) << 41) | 1},
        // 106 and above name no feature: they must not reach the second word's top bits.
        {{106, 127, 128, 200, 255, 3}, 8, 0},
    };
    for (const Case& c : cases) {
        // For the empty list data() may be null, so a count of zero must be accepted with any
        // pointer.
        ShaderEffectSet set = ShaderEffectSet::FromIdList(c.ids.data(), c.ids.size());
        EXPECT_EQ(set.words[0], c.low);
        EXPECT_EQ(set.words[1], c.high);
    }
}

}
}
