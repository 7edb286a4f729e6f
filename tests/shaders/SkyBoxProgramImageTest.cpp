// The sky program drawn on llvmpipe over a 64 x 64 target with two solid-colour cube maps: the
// cross-fade shows map A, their mix and map B as the fade goes 0, 0.5 and 1; with only map B
// (bound to both samplers, as the sky item binds it) every fade shows B.
#include "ProgramImageFixture.h"
#include "ProgramSourceSupport.h"
#include "shaders/ProgramCatalogue.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace hvn {
namespace {

using test::kSize;

class SkyBoxProgramImageTest : public test::ProgramImageFixture {};

// Both stages come from catalogue entry 15 and are given the same effect names by the caller, so
// that what the vertex stage writes matches what the fragment stage reads.
std::string SkyBoxGenerate(ShaderStageType stage, const char* effects)
{
    const ProgramCatalogue& catalogue = ProgramCatalogue::Instance();
    const ShaderSourceGenerator* generator = stage == ShaderStageType::Vertex ? catalogue.Vertex(15) : catalogue.Fragment(15);
    return generator->Generate(test::EffectsFromNames(effects), test::ImageDevice(test::Device::Desktop));
}

// The colours differ in every channel, so a swapped or missing map shows in each of them: the even
// mix is (110, 70, 125), far from both ends.
constexpr std::array<uint8_t, 3> kColourA {200, 40, 10};
constexpr std::array<uint8_t, 3> kColourB {20, 100, 240};

TEST_F(SkyBoxProgramImageTest, CrossFadeOfTwoSolidCubeMaps)
{
    struct Case {
        const char* name;
        const char* effects;
        bool useFirst;
        float fade;
        float expectedWeightOfB;
    };
    // Without SKYBOX_TRANSITION the image expected is B, whatever useFirst says. With useFirst
    // false both maps hold B, so the weight stays 1 at each fade.
    const Case cases[] = {
        {"fade 0", "SKYBOX_TRANSITION", true, 0.0f, 0.0f},
        {"fade 0.5", "SKYBOX_TRANSITION", true, 0.5f, 0.5f},
        {"fade 1", "SKYBOX_TRANSITION", true, 1.0f, 1.0f},
        {"fade over", "", true, 1.0f, 1.0f},
        {"only B at 0", "SKYBOX_TRANSITION", false, 0.0f, 1.0f},
        {"only B at 0.5", "SKYBOX_TRANSITION", false, 0.5f, 1.0f},
        {"only B at 1", "", false, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Target(GL_RGBA8);
        for (int map = 0; map < 2; ++map) {
            NewTexture(GL_TEXTURE_CUBE_MAP, map);
            const std::array<uint8_t, 3>& rgb = map == 0 && c.useFirst ? kColourA : kColourB;
            for (int face = 0; face < 6; ++face) {
                const uint8_t texel[4] = {rgb[0], rgb[1], rgb[2], 255};
                // The six face enumerants are consecutive, so adding the index reaches each one.
                // All six get the same colour, which makes the result independent of the direction
                // looked up.
                glTexImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), 0, GL_RGBA8, 1, 1, 0, GL_RGBA,
                             GL_UNSIGNED_BYTE, texel);
            }
        }
        GLuint program = Program(SkyBoxGenerate(ShaderStageType::Vertex, c.effects), SkyBoxGenerate(ShaderStageType::Fragment, c.effects),
                                 {"aVertexPosition2D", "aVertexNormal", "aScatteringViewDirection"});
        ASSERT_NE(program, 0u);
        // Column-major map from pixels to clip space: x = 0 gives -1 and x = 64 gives 64 * 2 / 64
        // - 1 = 1, and likewise for y.
        float pixels[16] {};
        pixels[0] = 2.0f / float(kSize);
        pixels[5] = 2.0f / float(kSize);
        pixels[10] = 1.0f;
        pixels[12] = -1.0f;
        pixels[13] = -1.0f;
        pixels[15] = 1.0f;
        glUniformMatrix4fv(glGetUniformLocation(program, "uProjectionMatrix"), 1, GL_FALSE, pixels);
        glUniform1i(glGetUniformLocation(program, "uSkyBoxMap1"), 0);
        glUniform1i(glGetUniformLocation(program, "uSkyBoxMap2"), 1);
        // A name the linked program does not use has location -1, which glUniform ignores, so the
        // same calls serve the cases with and without the transition effect.
        glUniform1i(glGetUniformLocation(program, "uSkyBoxUseFirst"), c.useFirst ? 1 : 0);
        glUniform1i(glGetUniformLocation(program, "uSkyBoxUseSecond"), 1);
        glUniform1f(glGetUniformLocation(program, "uSkyBoxInterpolant"), c.fade);
        glUniform1f(glGetUniformLocation(program, "uExposure"), 0.0f);
        const float s = float(kSize);
        // Strip order is top left, top right, bottom left, bottom right: the two triangles cover
        // the whole target, so every pixel can be judged.
        Attribute(0, 2, {0.0f, s, s, s, 0.0f, 0.0f, s, 0.0f});
        Attribute(1, 3, {-1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, -1.0f, 1.0f});
        Attribute(2, 3, {-1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, -1.0f, 1.0f});
        DrawStrip(4);

        std::vector<uint8_t> bytes(size_t(kSize * kSize * 4));
        glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
        int worst = 0;
        for (size_t p = 0; p < size_t(kSize * kSize); ++p) {
            for (int ch = 0; ch < 3; ++ch) {
                const float a = float(kColourA[size_t(ch)]);
                const float b = float(kColourB[size_t(ch)]);
                // For red at weight 0.5 this is 200 + (20 - 200) * 0.5 = 110.
                const int expected = int(std::lround(a + (b - a) * c.expectedWeightOfB));
                worst = std::max(worst, std::abs(int(bytes[p * 4 + size_t(ch)]) - expected));
            }
        }
        // One level of slack allows for rounding in the 8-bit target.
        EXPECT_LE(worst, 1) << "largest channel difference over the image";
    }
}

} // namespace
} // namespace hvn
