/*
 * Checks the texture format table, the choice of depth formats, the filter modes and the
 * predefined render states against literal values. No test here makes a context: the GL header
 * supplies constants, and the code under test gets plain ids, sizes and capability structures. The
 * predefined states are local objects, not the shared instance, so a change such as SetAnisotropy
 * does not carry over to another test. Ids and table indices are written as numbers, so reordering
 * a table breaks these tests.
 */
#include "gl/DeviceCapabilities.h"
#include "gl/PredefinedStates.h"
#include "gl/TextureFormat.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace hvn {
namespace {

// Plain formats cost width * height * bytes per pixel: 10 x 10 in format 16 is 100 * 3 = 300.
// Compressed ones cost whole blocks: 5 x 1 in format 25 rounds up to 2 x 1 blocks of 8 bytes, 16
// in all. Ids 0 and 33 have no table entry and give size 0.
TEST(TextureFormat, ImageSizesCountWholeBlocksForCompressedFormats)
{
    struct Case {
        uint32_t width;
        uint32_t height;
        uint32_t format;
        uint32_t size;
    };
    // Compressed sides round up to whole 4 x 4 blocks: GL answers 64 bytes for a 6 x 6 DXT5
    // image and 16 for a 2 x 2 one.
    const std::array<Case, 12> cases {{
        {2, 2, 25, 8},
        {2, 2, 27, 16},
        {6, 6, 27, 64},
        {6, 6, 25, 32},
        {8, 4, 31, 32},
        {5, 1, 25, 16},
        {256, 256, 8, 262144},
        {10, 10, 7, 400},
        {10, 10, 16, 300},
        {3, 3, 1, 144},
        {10, 10, 0, 0},
        {10, 10, 33, 0},
    }};
    for (const Case& c : cases)
        EXPECT_EQ(TextureFormatSize(c.width, c.height, c.format), c.size)
            << c.width << "x" << c.height << " format " << c.format;
}

TEST(TextureFormat, DepthFormatsAreTheFiveWithDepthBitsAndOnlyFourteenHasStencil)
{
    std::vector<uint32_t> depth;
    // The loop includes 0 and 33, which have no entry, so the depth query must answer false for
    // them too.
    for (uint32_t id = 0; id <= 33; ++id) {
        if (TextureFormatIsDepth(id))
            depth.push_back(id);
    }
    EXPECT_EQ(depth, (std::vector<uint32_t> {10, 12, 14, 15, 22}));
    EXPECT_EQ(FindTextureFormat(14)->pixelFormat, static_cast<uint32_t>(GL_DEPTH_STENCIL));
    EXPECT_EQ(FindTextureFormat(14)->SizedFormat(), static_cast<uint32_t>(GL_DEPTH24_STENCIL8));
    // Without a storage format the internal format is the sized one.
    EXPECT_EQ(FindTextureFormat(1)->SizedFormat(), static_cast<uint32_t>(GL_RGBA32F));
    EXPECT_EQ(FindTextureFormat(0), nullptr);
    EXPECT_EQ(FindTextureFormat(33), nullptr);
}

// The order of the candidates is part of the expectation, since the vectors are compared element
// by element. Depth textures put 12 first, either packed or float depth adds 15 and then 14, and
// 22 closes each list, so a device with none of the three still has one candidate.
TEST(TextureFormat, DepthCandidatesFollowTheCapabilities)
{
    struct Case {
        bool depthTextures;
        bool packed;
        bool floatDepth;
        std::vector<uint32_t> expected;
    };
    const std::array<Case, 4> cases {{
        {false, false, false, {22}},
        {true, false, false, {12, 22}},
        {false, true, false, {15, 14, 22}},
        {true, false, true, {12, 15, 14, 22}},
    }};
    for (const Case& c : cases) {
        // A fresh structure for each row, so no flag is carried over from the row before.
        DeviceCapabilities caps;
        caps.depthTextures = c.depthTextures;
        caps.packedDepthStencil = c.packed;
        caps.floatDepthBuffers = c.floatDepth;
        DepthFormatList list;
        DepthFormatCandidates(caps, list);
        EXPECT_EQ(std::vector<uint32_t>(list.begin(), list.end()), c.expected);
    }
}

TEST(TextureFormat, FilterModesReduceToTheirRowsAndShadowModesCompare)
{
    EXPECT_EQ(FindTextureFilterMode(7).minFilter, static_cast<uint32_t>(GL_LINEAR_MIPMAP_LINEAR));
    EXPECT_EQ(FindTextureFilterMode(2).magFilter, static_cast<uint32_t>(GL_LINEAR));
    EXPECT_EQ(FindTextureFilterMode(8).minFilter, static_cast<uint32_t>(GL_LINEAR));
    EXPECT_EQ(FindTextureFilterMode(16).compareMode, static_cast<uint32_t>(GL_COMPARE_REF_TO_TEXTURE));
    // Mode 16 filters like mode 7 and differs in comparing against a reference, whereas mode 0 has
    // comparison off.
    EXPECT_EQ(FindTextureFilterMode(16).minFilter, FindTextureFilterMode(7).minFilter);
    EXPECT_EQ(FindTextureFilterMode(0).compareMode, static_cast<uint32_t>(GL_NONE));
}

TEST(PredefinedStates, AnisotropyReachesOnlyTheFourCopies)
{
    PredefinedStates states;
    states.SetAnisotropy(16.0f);
    // Samplers 0 to 6 must stay at 1 after the call; from index 7 on they take the new value.
    for (int32_t i = 0; i < PredefinedStates::kSamplerCount; ++i) {
        const SamplerState& sampler = states.samplers[size_t(i)];
        EXPECT_EQ(sampler.maxAnisotropy, i >= 7 ? 16.0f : 1.0f) << "sampler " << i;
    }
    // The copies keep their sources' filter and wrap.
    for (int32_t i = 0; i < 4; ++i) {
        // Taken by value, so resetting the anisotropy leaves the table alone and the comparison
        // covers the remaining fields. Sampler 7 is matched with 3, and so on up to 10 with 6.
        SamplerState copy = states.samplers[size_t(7 + i)];
        copy.maxAnisotropy = 1.0f;
        EXPECT_EQ(copy, states.samplers[size_t(3 + i)]);
    }
    EXPECT_EQ(states.samplers[2].filter, 0u);
    EXPECT_EQ(states.samplers[2].wrapT, static_cast<uint32_t>(GL_REPEAT));
    EXPECT_EQ(states.samplers[0], SamplerState());
}

// Options 0 to 4 give two to the power of the option, so 3 gives 8. The values just outside, -1
// and 5, fall back to 1, which means no anisotropy.
TEST(PredefinedStates, TheOptionValuesMapToAnisotropy)
{
    const std::array<std::pair<int32_t, float>, 7> cases {{
        {0, 1.0f}, {1, 2.0f}, {2, 4.0f}, {3, 8.0f}, {4, 16.0f}, {5, 1.0f}, {-1, 1.0f},
    }};
    for (auto [option, anisotropy] : cases)
        EXPECT_EQ(PredefinedStates::AnisotropyForOption(option), anisotropy) << option;
}

TEST(PredefinedStates, EntryZeroOfEachKindIsTheDefaultAndTheTablesHoldTheirRows)
{
    PredefinedStates states;
    EXPECT_EQ(states.depthStencilStates[0].state, DepthStencilState());
    EXPECT_EQ(states.rasterStates[0].state, RasterState());
    EXPECT_EQ(states.blendStates[0].state, BlendState());
    EXPECT_TRUE(states.blendStates[0].tracked);
    EXPECT_FALSE(states.depthStencilStates[1].state.depthClip);
    EXPECT_EQ(states.depthStencilStates[7].state.depthFunction, static_cast<uint32_t>(GL_LEQUAL));
    EXPECT_FALSE(states.depthStencilStates[6].state.depthTest);
    EXPECT_EQ(states.rasterStates[1].state.polygonMode, static_cast<uint32_t>(GL_LINE));
    EXPECT_EQ(states.rasterStates[3].state.cullFace, 0u);
    EXPECT_EQ(states.rasterStates[8].state.polygonOffsetFactor, -3.25f);
    EXPECT_FALSE(states.rasterStates[4].state.multisample);
    EXPECT_EQ(states.blendStates[2].state, states.blendStates[5].state);
    // Rows 2 and 5 hold equal states but are separate entries, so code that identifies a state by
    // its address still tells them apart.
    EXPECT_NE(&states.blendStates[2], &states.blendStates[5]);
    EXPECT_EQ(states.blendStates[6].state.target.sourceRgb, static_cast<uint32_t>(GL_DST_COLOR));
    EXPECT_EQ(states.blendStates[13].state.target.writeMask, 8);
    EXPECT_TRUE(states.blendStates[1].state.alphaToCoverage);
}

}
}
