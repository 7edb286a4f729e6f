/*
 * Compares the lighting maths for probe images with reference rows from a text file, and pins down
 * which face sets and readbacks are refused. In the reference test each row acts on state left by
 * the rows before it: the case row sets format and side, the image row computes, and the later
 * rows are compared with that result. The other tests build small sets in memory and check the
 * fallback lighting, the layout of the six faces inside one block, and the key of a result.
 */
#include "core/HeapShared.h"
#include "scene/EnvironmentRecord.h"
#include "scene/ProbeImageSet.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

// Takes two digits per byte, so "ff80" gives 255 and 128. An odd last digit is dropped by the
// halved size, and a pair without a hex digit makes std::stoul throw.
std::vector<uint8_t> ProbeLightingFromHex(const std::string& hex)
{
    std::vector<uint8_t> bytes(hex.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return bytes;
}

// Values near 0 are compared against the largest value of their case, since a relative error of
// a sum that cancels out says nothing.
void ExpectClose(const std::vector<float>& ours, const std::vector<double>& reference, const std::string& what)
{
    // Guards the indexing below. A failure leaves only this helper, and the calling test goes on
    // with its next row.
    ASSERT_EQ(ours.size(), reference.size());
    double scale = 0.0;
    for (double value : reference)
        scale = std::max(scale, std::fabs(value));
    for (size_t i = 0; i < ours.size(); ++i) {
        // With a largest reference value of 4.0 a value may be off by 4e-5, even where the
        // reference is 0. A reference of nothing but zeros allows no difference at all.
        const double allowed = 1e-5 * std::max(std::fabs(reference[i]), scale);
        EXPECT_NEAR(ours[i], reference[i], allowed) << what << " value " << i;
    }
}

// AdoptReadback takes ownership of its block, so the tests hand over a copy and keep their own
// vector.
std::unique_ptr<uint8_t[]> Copy(const std::vector<uint8_t>& bytes)
{
    auto block = std::make_unique<uint8_t[]>(bytes.size());
    std::memcpy(block.get(), bytes.data(), bytes.size());
    return block;
}

TEST(ProbeLightingTest, ProjectionAndPackingMatchTheReferenceModel)
{
    std::ifstream in(std::string(KILN_PROBE_LIGHTING) + "/probe-lighting.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    int cases = 0;
    int format = 0;
    int side = 0;
    // These outlive a row: the image row fills them and the coefficients and packed rows that
    // follow are checked against them.
    std::vector<uint8_t> image;
    std::vector<float> coefficients;
    SphericalHarmonicsLighting packed {};
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string tag;
        row >> tag;
        std::vector<double> values;
        if (tag == "case") {
            row >> format >> side;
            continue;
        }
        if (tag == "image") {
            std::string hex;
            row >> hex;
            image = ProbeLightingFromHex(hex);
            ProbeImageSet set;
            // The six faces lie side by side in one image, so side 4 means 24 by 4 texels.
            ASSERT_TRUE(set.AdoptReadback(Copy(image), image.size(), 6 * side, side, format));
            float r[9];
            float g[9];
            float b[9];
            ASSERT_EQ(ProjectToSphericalHarmonics(set, r, g, b), 0) << "format " << format << " side " << side;
            // Channel after channel: red takes places 0 to 8, green 9 to 17 and blue 18 to 26,
            // which is the order the reference row must have.
            coefficients.assign(r, r + 9);
            coefficients.insert(coefficients.end(), g, g + 9);
            coefficients.insert(coefficients.end(), b, b + 9);
            packed = ComputeSquareLighting(set, 1, 2, {}).lighting;
            continue;
        }
        double value = 0.0;
        // Stops at the end of the row or at the first thing that is no number, so a cut row shows
        // up as a size mismatch in ExpectClose.
        while (row >> value)
            values.push_back(value);
        const std::string where = "case " + std::to_string(cases) + " (format " + std::to_string(format) + ", side "
                                  + std::to_string(side) + ")";
        if (tag == "coefficients") {
            ExpectClose(coefficients, values, where + " coefficients");
        } else if (tag == "packed") {
            std::vector<float> ours;
            for (const Vector4f& vector : packed.vectors) {
                ours.insert(ours.end(), {vector.x, vector.y, vector.z, vector.w});
            }
            ExpectClose(ours, values, where + " packed");
            // Counted on the packed row, the last of a case, so that both comparisons of a case
            // name the same number in their messages.
            ++cases;
        }
    }
    // A file that opens but holds no usable rows would otherwise pass without comparing anything.
    EXPECT_GE(cases, 20);
}

TEST(ProbeLightingTest, UnreadableFacesAreRefusedAndGiveTheDefaultLighting)
{
    // One buffer backs all faces. The largest, 64 by 32 at four bytes a texel, needs 8192 of its
    // 16384 bytes.
    std::vector<uint8_t> pixels(64 * 64 * 4, 200);
    auto face = [&](int32_t width, int32_t height, int32_t format) {
        ProbeFaceImage image;
        image.pixels = pixels.data();
        image.width = width;
        image.height = height;
        image.rowStride = width * 4;
        image.format = format;
        return image;
    };
    struct Case {
        const char* name;
        int32_t faces;
        ProbeFaceImage first;
        ProbeFaceImage others;
    };
    const Case cases[] = {
        {"five faces",          5, face(8, 8, 7),   face(8, 8, 7)},
        {"first not square",    6, face(64, 32, 7), face(64, 32, 7)},
        {"format 1",            6, face(8, 8, 1),   face(8, 8, 1)},
        {"a smaller face",      6, face(8, 8, 7),   face(4, 4, 7)},
        {"another format",      6, face(8, 8, 7),   face(8, 8, 16)},
    };
    for (const Case& c : cases) {
        ProbeImageSet set;
        // AddFace accepts even the mismatched faces; the refusal is expected from the projection,
        // which sees the set as a whole.
        for (int32_t i = 0; i < c.faces; ++i)
            ASSERT_TRUE(set.AddFace(i == 0 ? c.first : c.others));
        // The marker in r[0] shows that a refused projection leaves that output as it was.
        float r[9] = {-7.0f};
        float g[9];
        float b[9];
        EXPECT_EQ(ProjectToSphericalHarmonics(set, r, g, b), 1) << c.name;
        EXPECT_EQ(r[0], -7.0f) << c.name;
        const SquareLightingResult result = ComputeSquareLighting(set, 3, 4, {});
        const SphericalHarmonicsLighting fallback = SphericalHarmonicsLighting::Default();
        EXPECT_EQ(std::memcmp(&result.lighting, &fallback, sizeof fallback), 0)
            << c.name;
        EXPECT_EQ(result.lighting.vectors[6].w, 1.0f);
    }
}

TEST(ProbeLightingTest, ReadbacksThatAreNotSixSquareFacesAreRefused)
{
    // The width must be six times the height. The row with 20 by 4 has bytes to spare, so its
    // shape alone refuses it, while 0 by 0 meets the ratio and needs a check of its own.
    struct Case {
        const char* name;
        int32_t width;
        int32_t height;
        int32_t format;
        size_t bytes;
        bool accepted;
    };
    const Case cases[] = {
        {"six 4x4 faces, rgba",  24, 4, 7,  24 * 4 * 4, true},
        {"six 4x4 faces, rgb",   24, 4, 16, 24 * 4 * 3, true},
        {"five faces wide",      20, 4, 7,  24 * 4 * 4, false},
        {"depth format",         24, 4, 10, 24 * 4 * 4, false},
        {"format outside table", 24, 4, 99, 24 * 4 * 4, false},
        {"copy too short",       24, 4, 7,  24 * 4 * 4 - 1, false},
        {"no height",            0,  0, 7,  16, false},
    };
    for (const Case& c : cases) {
        ProbeImageSet set;
        const bool accepted = set.AdoptReadback(std::make_unique<uint8_t[]>(c.bytes), c.bytes, c.width, c.height, c.format);
        EXPECT_EQ(accepted, c.accepted) << c.name;
        EXPECT_EQ(set.FaceCount(), c.accepted ? 6 : 0) << c.name;
        if (!accepted)
            continue;
        // Face k starts k face widths into the first row; every face keeps the image's stride and
        // only face 0 owns the copy.
        const int32_t texel = ProbeTexelBytes(c.format);
        for (int32_t k = 0; k < 6; ++k) {
            // For 4x4 rgba faces, face 1 starts 16 bytes in and steps 96 bytes per row, yet its
            // byteSize is 64: the texels of one face, without the neighbours between its rows.
            EXPECT_EQ(set.Face(k).pixels - set.Face(0).pixels, k * c.height * texel) << c.name;
            EXPECT_EQ(set.Face(k).rowStride, c.width * texel) << c.name;
            EXPECT_EQ(set.Face(k).width, c.height);
            EXPECT_EQ(set.Face(k).ownsPixels, k == 0 ? 1 : 0);
            EXPECT_EQ(set.Face(k).byteSize, c.height * c.height * texel);
        }
    }
}

TEST(ProbeLightingTest, TheKeyFollowsTheEnvironmentThatStillExists)
{
    const std::vector<uint8_t> image(6 * 2 * 2 * 4, 128);
    // The assertion sits in a lambda that returns nothing, so a failure leaves the lambda and not
    // the test.
    auto makeSet = [&](ProbeImageSet& set) { ASSERT_TRUE(set.AdoptReadback(Copy(image), image.size(), 12, 2, 7)); };
    ProbeImageSet set;
    makeSet(set);
    auto first = MakeHeapShared<EnvironmentRecord>();
    auto second = MakeHeapShared<EnvironmentRecord>();
    second->fogColour = 0x123456;
    // Without different hashes the comparison of the two keys below would prove nothing about the
    // environment.
    ASSERT_NE(EnvironmentRecord::Hash(*first), EnvironmentRecord::Hash(*second));

    const SquareLightingResult withFirst = ComputeSquareLighting(set, 5, 9, first);
    const SquareLightingResult withSecond = ComputeSquareLighting(set, 5, 9, second);
    const SquareLightingResult without = ComputeSquareLighting(set, 5, 9, {});
    EXPECT_NE(withFirst.key, withSecond.key);
    // The key depends on the environment and the square, and a null environment is a valid input
    // with a key of its own.
    EXPECT_EQ(withFirst.key, SquareLightingKey(first.Get(), 5, 9));
    EXPECT_EQ(without.key, SquareLightingKey(nullptr, 5, 9));
    EXPECT_EQ(withFirst.environment.Get(), first.Get());
    EXPECT_EQ(without.environment.Get(), nullptr);
    EXPECT_EQ(withFirst.squareX, 5);
    EXPECT_EQ(withFirst.squareZ, 9);
}

} // namespace
} // namespace hvn
