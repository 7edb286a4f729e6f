// Resetting a program's irradiance to the neutral block on the software renderer.

#include "gl/MainContextFixture.h"
#include "gl/ShaderProgram.h"
#include "gl/VertexAttributeSet.h"
#include "models/render/Irradiance.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>

namespace hvn {
namespace {

// Checks how ResetIrradianceUniform writes the seven-vector irradiance block, reading the values
// back from the program with glGetUniformfv. One program declares the block and one does not; the
// first is overwritten directly through GL, once to prove that the reset writes and once to prove
// that a repeated reset does not.
constexpr const char* kVertex = "#version 140\n"
                                "in vec3 aPos;\n"
                                "void main() { gl_Position = vec4(aPos, 1.0); }\n";
// Reads the first and the last element, so the linker has reason to keep the whole array active
// rather than trim its end.
constexpr const char* kWithIrradiance = "#version 140\n"
                                        "out vec4 fragColour;\n"
                                        "uniform vec4 uIrradianceSHCoefs[7];\n"
                                        "void main() { fragColour = uIrradianceSHCoefs[0] + uIrradianceSHCoefs[6]; }\n";
constexpr const char* kWithout = "#version 140\n"
                                 "out vec4 fragColour;\n"
                                 "void main() { fragColour = vec4(1.0); }\n";

VertexAttributeDesc Position()
{
    VertexAttributeDesc desc;
    desc.Init("aPos", 2, 0, 0, 0);
    return desc;
}

class Irradiance : public test::MainContextFixture {};

TEST_F(Irradiance, ResetStoresTheNeutralBlockOnceAndSkipsProgramsWithoutIt)
{
    const VertexAttributeDesc position = Position();
    ShaderProgram program("irradiance");
    ASSERT_TRUE(program.Init(kVertex, kWithIrradiance, &position, 1));
    const int32_t location = glGetUniformLocation(program.Name(), "uIrradianceSHCoefs");
    ASSERT_GE(location, 0);
    glUseProgram(program.Name());
    // None of these values occurs in the neutral block, so a vector the reset missed would show.
    const std::array<float, 4> marker {5, 6, 7, 8};
    for (int32_t k = 0; k < 7; ++k)
        glUniform4fv(location + k, 1, marker.data());

    ResetIrradianceUniform(program);
    for (int32_t k = 0; k < 7; ++k) {
        std::array<float, 4> v {};
        glGetUniformfv(program.Name(), location + k, v.data());
        // Vectors 0 to 2 end in 1, and vectors 3 to 6 are entirely zero.
        const std::array<float, 4> want = k < 3 ? std::array<float, 4> {0, 0, 0, 1} : std::array<float, 4> {0, 0, 0, 0};
        EXPECT_EQ(v, want) << "vector " << k;
    }

    // Changed behind the cache: a second reset finds the block unchanged and sends nothing.
    glUniform4fv(location, 1, marker.data());
    ResetIrradianceUniform(program);
    std::array<float, 4> first {};
    glGetUniformfv(program.Name(), location, first.data());
    EXPECT_EQ(first, marker);
    glUseProgram(0);

    ShaderProgram plain("plain");
    ASSERT_TRUE(plain.Init(kVertex, kWithout, &position, 1));
    ResetIrradianceUniform(plain);
    // The program has no such uniform, and the reset must not leave a cache entry for it either.
    EXPECT_EQ(plain.Uniforms().EntryCount(), 0u);
}

} // namespace
} // namespace hvn
