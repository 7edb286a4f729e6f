// The see-through hole around the local player: the cut-out's two vectors go through the
// STIPPLE_TRANSPARENCY_CUTOUT effect into a program that evaluates the library's cut-out alpha
// for a table of fragments (position on screen, view depth), drawn on llvmpipe and read back.
#include "shaders/ShaderEffectRegistry.h"

#include "RecordingEffectHost.h"
#include "gl/DrawState.h"
#include "gl/MainContextFixture.h"
#include "gl/ShaderProgram.h"
#include "gl/VertexAttributeSet.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderFileTable.h"
#include "shaders/ShaderSnippets.h"
#include "shaders/UniformEffects.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace hvn {
namespace {

constexpr const char* kStippleCutoutVertex = "#version 330\n"
                                             "in vec2 aPos;\n"
                                             "void main() { gl_Position = vec4(aPos, 0.0, 1.0); }\n";

// One fragment per pixel column: (ndc x, ndc y, view depth) from the case table.
std::string StippleCutoutFragment()
{
    return std::string("#version 330\n") + StippleCutoutUniforms() +
           "uniform vec4 uStippleCutoutCases[16];\n" + ExpandFile(kShaderFileStippleCutoutUtils) +
           "out vec4 fragColour;\n"
           "void main()\n{\n"
           "   vec4 c = uStippleCutoutCases[int(gl_FragCoord.x)];\n"
           "   fragColour = vec4(GetStippleCutoutAdjustedAlpha(c.xy, c.z, 1.0, uStippleCutoutPosDepthVisibility,\n"
           "                                                   uStippleCutoutStartRangeAndMinAlpha));\n"
           "}\n";
}

struct StippleCutoutCase {
    const char* what;
    // The see-through's two vectors as the world frame publishes them.
    std::array<float, 4> cutOut;
    std::array<float, 4> radii;
    // The fragment: normalised device x and y, view depth.
    float x, y, depth;
    float expected;
};

// Cut-out centre (0.2, -0.1), 1,000 units from the eye, player wholly hidden; inner radius 0.2,
// outer 1.0, softness 0.1 (the cut grows over the last 100 units before the point). Half way
// between the radii the smoothstep is 0.5; 50 units before the point the depth fade is 0.5.
const StippleCutoutCase kStippleCutoutCases[] = {
    {"the centre in front of the player", {0.2f, -0.1f, 1000.0f, 0.0f}, {0.2f, 1.0f, 0.1f, 0.0f}, 0.2f, -0.1f, 500.0f, 0.0f},
    {"inside the inner radius", {0.2f, -0.1f, 1000.0f, 0.0f}, {0.2f, 1.0f, 0.1f, 0.0f}, 0.3f, -0.1f, 500.0f, 0.0f},
    {"beyond the outer radius", {0.2f, -0.1f, 1000.0f, 0.0f}, {0.2f, 1.0f, 0.1f, 0.0f}, 0.2f, 1.4f, 500.0f, 1.0f},
    {"half way between the radii", {0.2f, -0.1f, 1000.0f, 0.0f}, {0.2f, 1.0f, 0.1f, 0.0f}, 0.8f, -0.1f, 500.0f, 0.5f},
    {"behind the player", {0.2f, -0.1f, 1000.0f, 0.0f}, {0.2f, 1.0f, 0.1f, 0.0f}, 0.2f, -0.1f, 1200.0f, 1.0f},
    {"within the softness before the player", {0.2f, -0.1f, 1000.0f, 0.0f}, {0.2f, 1.0f, 0.1f, 0.0f}, 0.2f, -0.1f, 950.0f, 0.5f},
    {"a player in plain view", {0.2f, -0.1f, 1000.0f, 1.0f}, {0.2f, 1.0f, 0.1f, 0.0f}, 0.2f, -0.1f, 500.0f, 1.0f},
    {"a player three quarters hidden", {0.2f, -0.1f, 1000.0f, 0.25f}, {0.2f, 1.0f, 0.1f, 0.0f}, 0.2f, -0.1f, 500.0f, 0.25f},
    // The outer radius reaches the program as its reciprocal: 0.3 from the centre is half way
    // between 0.1 and 0.5.
    {"a smaller hole", {0.0f, 0.0f, 4000.0f, 0.0f}, {0.1f, 0.5f, 0.1f, 0.0f}, 0.0f, 0.3f, 100.0f, 0.5f},
    // No local player: the empty vectors cut nothing.
    {"no local player", {0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, 0.0f, 0.0f, 10.0f, 1.0f},
};

class StippleCutoutGlTest : public test::MainContextFixture {
protected:
    void TearDown() override
    {
        if (framebuffer != 0)
            glDeleteFramebuffers(1, &framebuffer);
        if (texture != 0)
            glDeleteTextures(1, &texture);
        if (buffer != 0)
            glDeleteBuffers(1, &buffer);
        if (vao != 0)
            glDeleteVertexArrays(1, &vao);
        MainContextFixture::TearDown();
    }

    test::RecordingEffectHost host;
    GLuint framebuffer = 0;
    GLuint texture = 0;
    GLuint buffer = 0;
    GLuint vao = 0;
};

TEST_F(StippleCutoutGlTest, TheEffectsVectorsOpenAHoleBeforeAHiddenPlayerOnly)
{
    host.caps = device->Caps();
    constexpr int kCases = int(std::size(kStippleCutoutCases));
    VertexAttributeDesc position;
    position.Init("aPos", 2, 0, 0, 0);
    ShaderProgram program("cut-out");
    const std::string fragment = StippleCutoutFragment();
    ASSERT_TRUE(program.Init(kStippleCutoutVertex, fragment.c_str(), &position, 1));

    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_R32F, 16, 1);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_RASTERIZER_DISCARD);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // Unwritten columns read -1.
    glClearColor(-1.0f, -1.0f, -1.0f, -1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    const float corners[] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f};
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
    const GLint location = glGetAttribLocation(program.Name(), "aPos");
    ASSERT_GE(location, 0);
    glVertexAttribPointer(GLuint(location), 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(GLuint(location));

    glUseProgram(program.Name());
    std::vector<float> fragments(16 * 4, 0.0f);
    for (int i = 0; i < kCases; ++i) {
        fragments[size_t(i) * 4 + 0] = kStippleCutoutCases[i].x;
        fragments[size_t(i) * 4 + 1] = kStippleCutoutCases[i].y;
        fragments[size_t(i) * 4 + 2] = kStippleCutoutCases[i].depth;
    }
    glUniform4fv(glGetUniformLocation(program.Name(), "uStippleCutoutCases"), 16, fragments.data());

    ShaderEffectRegistry registry(host);
    registry.Enable(kEffectStippleTransparencyCutout);
    ASSERT_TRUE(registry.Active().Has(kEffectStippleTransparencyCutout));
    auto& cutOut = registry.EffectAs<StippleCutoutEffect>(kEffectStippleTransparencyCutout);
    ShaderEffectSet set;
    set.Set(kEffectStippleTransparencyCutout);
    // One draw per case, each into its own pixel column, with the case's vectors applied by the
    // effect as a draw of the frame would.
    for (int i = 0; i < kCases; ++i) {
        cutOut.posDepthVisibility = kStippleCutoutCases[i].cutOut;
        cutOut.startRangeMinAlpha = kStippleCutoutCases[i].radii;
        DrawState draw;
        registry.ForEachActive(draw, program, set);
        glUseProgram(program.Name());
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glBindVertexArray(vao);
        glViewport(i, 0, 1, 1);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    std::vector<float> alpha(16, -1.0f);
    glReadPixels(0, 0, 16, 1, GL_RED, GL_FLOAT, alpha.data());
    for (int i = 0; i < kCases; ++i)
        EXPECT_NEAR(alpha[size_t(i)], kStippleCutoutCases[i].expected, 1e-4f) << kStippleCutoutCases[i].what;
}

} // namespace
} // namespace hvn
