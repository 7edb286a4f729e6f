// The point-light grid texture on a real device: made once with the model's image (read back
// byte for byte), sampled without filtering, updated in place when the lights change.
#include "LightGridReference.h"
#include "gl/GpuTexture.h"
#include "gl/MainContextFixture.h"
#include "scene/PointLightGrid.h"
#include "scene/SceneNodePools.h"
#include "support/TreePaths.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace hvn::test {
namespace {

// Reads level 0 back as tightly packed RGBA bytes. The 0xCD prefill keeps a read that wrote
// nothing from passing for an empty, all-zero grid. It leaves no 2D texture bound on the active
// unit, so a caller that draws afterwards has to bind its own again.
std::vector<uint8_t> ReadTexture(uint32_t name)
{
    std::vector<uint8_t> pixels(PointLightGridLayout::kBytes, 0xCD);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
}

class PointLightGridGlTest : public MainContextFixture {};

// Reads the grid as the lit shaders do: the world point at the centre of each target pixel's tile
// is clamped to the square, its tile and the level pick the tile texel; red is the tile's first
// light index, green light 1's radius over 5,632.
constexpr const char* kVertexSource = R"(#version 330 core
void main()
{
    vec2 corner = vec2(float((gl_VertexID & 1) << 2) - 1.0, float((gl_VertexID & 2) << 1) - 1.0);
    gl_Position = vec4(corner, 0.0, 1.0);
}
)";

// Pixel (32, 32) of square (2, 3) gives world x 65536 + 32.5 x 512 = 82176, whose place within the
// square is 16640, so tile 32. Level 3 then adds 0.25 and 0.5 to uv, which is column 96, row 96.
// Light 1's record starts at column 128, row 1; three texels on, at column 131, the upper 16 bits
// of the big-endian word are the radius code. Words are put together from rounded bytes, since a
// sampled channel arrives as a fraction of 255.
constexpr const char* kFragmentSource = R"(#version 330 core
uniform sampler2D uPointLightIndicesMap;
uniform float uPointLightIndicesLevel;
uniform vec4 uPointLightIndicesClampLimits;
uniform vec2 uSquareCorner;
out vec4 fragColour;

uint ReadWord(vec2 uv)
{
    uvec4 b = uvec4(textureLod(uPointLightIndicesMap, uv, 0.0) * 255.0 + 0.5);
    return (b.r << 24) | (b.g << 16) | (b.b << 8) | b.a;
}

void main()
{
    vec2 world = uSquareCorner + (floor(gl_FragCoord.xy) + 0.5) * 512.0;
    vec2 p = clamp(world, uPointLightIndicesClampLimits.xy, uPointLightIndicesClampLimits.zw);
    vec2 tile = floor(fract(p / 32768.0) * 32768.0 / 512.0);
    vec2 uv = vec2((tile.x + 0.5) / 256.0, (tile.y + 0.5) / 128.0);
    uv = clamp(uv, vec2(1.0 / 512.0, 1.0 / 256.0), vec2(0.25 - 1.0 / 512.0, 0.5 - 1.0 / 256.0));
    int level = int(uPointLightIndicesLevel);
    if ((level & 1) == 1)
        uv.x += 0.25;
    if (level >= 2)
        uv.y += 0.5;
    float first = floor(textureLod(uPointLightIndicesMap, uv, 0.0).r * 255.0 + 0.5);
    float index = 1.0;
    vec2 record = vec2(128.5 / 256.0 + (index >= 128.0 ? 0.25 : 0.0), fract((index + 0.5) / 128.0));
    uint word3 = ReadWord(record + vec2(3.0 / 256.0, 0.0));
    float radius = float(word3 >> 16u) / 65535.0 * 5632.0;
    fragColour = vec4(first / 255.0, radius / 5632.0, 0.0, 1.0);
}
)";

// "" when glslangValidator accepts the source (or is not installed: "skip"), else its output.
std::string CheckWithGlslang(const char* source, const char* stage)
{
    // The validator is optional: without it the caller gets "skip" and accepts that, and the
    // driver's own compiler is still put to the test later.
    if (access("/usr/bin/glslangValidator", X_OK) != 0)
        return "skip";
    // The process id keeps test runs going on side by side from overwriting each other's source,
    // and the extension, vert or frag, is how glslangValidator chooses the stage.
    const std::string path = "/tmp/kiln-light-grid-" + std::to_string(getpid()) + "." + stage;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the validator opens the file.
    std::ofstream(path) << source;
    const std::string command = "/usr/bin/glslangValidator " + path + " 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "cannot run glslangValidator";
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr)
        output += buffer;
    // The output is read to its end first, so the child cannot stall on a full pipe while pclose
    // waits for it. Only after it has exited is the source file removed.
    const int status = pclose(pipe);
    std::remove(path.c_str());
    return status == 0 ? "" : output;
}

// Builds the program from the two sources above and needs a current GL context. Errors are
// appended to log and a program name is returned even then, so the caller has to check that log is
// empty before using it. The caller also deletes the program.
uint32_t CompileProgram(std::string& log)
{
    auto compile = [&log](GLenum stage, const char* source) {
        GLuint shader = glCreateShader(stage);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            char text[1024] = {};
            glGetShaderInfoLog(shader, sizeof text, nullptr, text);
            log += text;
        }
        return shader;
    };
    GLuint vertex = compile(GL_VERTEX_SHADER, kVertexSource);
    GLuint fragment = compile(GL_FRAGMENT_SHADER, kFragmentSource);
    GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    // A shader still attached is only marked for deletion here; it goes when the program is
    // deleted.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    // This also catches a stage that failed with an empty info log, as such a program cannot link.
    if (!linked)
        log += "link failed";
    return program;
}

TEST_F(PointLightGridGlTest, TheTextureHoldsTheModelImageAndFollowsChanges)
{
    ASSERT_TRUE(SceneNodePools::Acquire());
    LightGridReference reference;
    ASSERT_TRUE(reference.Load(KILN_LIGHT_GRID));
    auto image = std::make_unique<PointLightGridImage>();
    // Rebuilds the image from the lights as they stand now and returns its hash. Used as an
    // argument of UploadImage, it has run before that function's body starts, so the image passed
    // along is already the new one.
    auto fill = [&] {
        return FillPointLightGridImage(*image, reference.lights.data(), reference.lights.size(), reference.own,
                                       reference.offsets.data());
    };
    {
        PointLightGrid grid;
        EXPECT_EQ(grid.UploadImage(*image, fill()), PointLightGrid::Upload::Created);
        ASSERT_TRUE(grid.texture);
        ASSERT_NE(grid.texture->Name(), 0u);
        EXPECT_STREQ(grid.texture->DebugLabel(), "MapSquarePointLightGridTexture");
        EXPECT_EQ(grid.texture->Desc().width, 256u);
        EXPECT_EQ(grid.texture->Desc().height, 128u);
        // Texels hold light indices and pieces of 32-bit words, and a blend of two neighbours
        // would be neither, hence no filtering.
        EXPECT_EQ(grid.texture->CurrentSampler().filter, 0u);
        EXPECT_TRUE(ReadTexture(grid.texture->Name()) == reference.image);

        // An unchanged scene gives the same image and hash, so nothing is sent.
        EXPECT_EQ(grid.UploadImage(*image, fill()), PointLightGrid::Upload::None);
        // Moving a light changes the position in its record. The answer must then be Updated and
        // not Created, as the texture already exists.
        reference.lights[0]->Node()->SetLocalPosition(Vector3f {1.0f, 2.0f, 3.0f});
        EXPECT_EQ(grid.UploadImage(*image, fill()), PointLightGrid::Upload::Updated);
        const std::vector<uint8_t> changed = ReadTexture(grid.texture->Name());
        EXPECT_TRUE(std::equal(changed.begin(), changed.end(), image->begin()));
        // Guards the check above: had the move not reached the image, texture and image would
        // agree without proving an update.
        EXPECT_FALSE(changed == reference.image);
        grid.Release(0, 0);
    }
    reference.Release();
    SceneNodePools::Release();
}

TEST_F(PointLightGridGlTest, AShaderReadingTheGridFindsEachTilesFirstLightAndTheRadius)
{
    const std::string vertexCheck = CheckWithGlslang(kVertexSource, "vert");
    const std::string fragmentCheck = CheckWithGlslang(kFragmentSource, "frag");
    EXPECT_TRUE(vertexCheck.empty() || vertexCheck == "skip") << vertexCheck;
    EXPECT_TRUE(fragmentCheck.empty() || fragmentCheck == "skip") << fragmentCheck;

    ASSERT_TRUE(SceneNodePools::Acquire());
    LightGridReference reference;
    ASSERT_TRUE(reference.Load(KILN_LIGHT_GRID));
    auto image = std::make_unique<PointLightGridImage>();
    PointLightGrid grid;
    ASSERT_EQ(grid.UploadImage(*image, FillPointLightGridImage(*image, reference.lights.data(), reference.lights.size(),
                                                               reference.own, reference.offsets.data())),
              PointLightGrid::Upload::Created);
    // The record supplies the clamp limits used below. Its square (2, 3) has to match
    // uSquareCorner and the final Release.
    grid.UpdateRecord(nullptr, 2, 3);
    ASSERT_TRUE(grid.record);

    std::string log;
    const GLuint program = CompileProgram(log);
    ASSERT_TRUE(log.empty()) << log;
    GLuint target = 0;
    GLuint framebuffer = 0;
    GLuint vertexArray = 0;
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    // A square is 32768 units wide and a tile 512, so 64 x 64 pixels give each tile one pixel.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    // The vertices come from gl_VertexID alone, yet a core profile still refuses to draw without a
    // bound vertex array.
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    glViewport(0, 0, 64, 64);
    glDisable(GL_BLEND);
    // The context's own draw state may leave any of these set.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_STENCIL_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glUseProgram(program);
    glActiveTexture(GL_TEXTURE0);
    // The render target was left bound on this unit; the grid has to replace it, or the shader
    // would sample the texture it is drawing to.
    glBindTexture(GL_TEXTURE_2D, grid.texture->Name());
    glUniform1i(glGetUniformLocation(program, "uPointLightIndicesMap"), 0);
    const std::array<float, 4>& clamp = grid.record->clampBounds;
    glUniform4f(glGetUniformLocation(program, "uPointLightIndicesClampLimits"), clamp[0], clamp[1], clamp[2], clamp[3]);
    // Pixel centres run from 256 to 32512 units past this corner, so clamping to half a tile
    // inside the square moves none of them.
    glUniform2f(glGetUniformLocation(program, "uSquareCorner"), 2.0f * 32768.0f, 3.0f * 32768.0f);

    // Light 1's radius as its code gives it, in a byte.
    const uint8_t* word3 = image->data() + 1 * 1024 + 131 * 4;
    const uint32_t radiusCode = uint32_t(word3[0]) << 8 | word3[1];
    // Scales the 16-bit code to the 8 bits of the target's green channel: a code of 11915 gives
    // 46.36, so 46.
    const int expectedRadius = int(double(radiusCode) / 65535.0 * 255.0 + 0.5);
    for (int32_t level = 0; level < 4; ++level) {
        SCOPED_TRACE(level);
        glUniform1f(glGetUniformLocation(program, "uPointLightIndicesLevel"), float(level));
        // The three vertices land on (-1, -1), (3, -1) and (-1, 3), one triangle that covers the
        // whole target.
        glDrawArrays(GL_TRIANGLES, 0, 3);
        std::vector<uint8_t> pixels(64 * 64 * 4, 0xCD);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        int wrongIndex = 0;
        int wrongRadius = 0;
        int lit = 0;
        // Both gl_FragCoord and glReadPixels count rows from the bottom, so buffer row z is tile
        // row z with no flip.
        for (int32_t z = 0; z < 64; ++z) {
            for (int32_t x = 0; x < 64; ++x) {
                const uint8_t* pixel = pixels.data() + (z * 64 + x) * 4;
                // The four levels lie as quadrants of 64 x 64 tiles: odd levels 64 columns right,
                // levels 2 and 3 64 rows down. Tile (10, 20) of level 3 is column 74, row 84, byte
                // 86312.
                const uint8_t first =
                    (*image)[size_t(z + (level >= 2 ? 64 : 0)) * 1024 + size_t(x + 64 * (level % 2)) * 4];
                lit += first != 0 ? 1 : 0;
                // An index is a whole byte and survives the trip exactly, while the radius passes
                // through a division and a second rounding, so one step of difference is allowed.
                wrongIndex += pixel[0] != first ? 1 : 0;
                wrongRadius += std::abs(int(pixel[1]) - expectedRadius) > 1 ? 1 : 0;
            }
        }
        EXPECT_EQ(wrongIndex, 0);
        EXPECT_EQ(wrongRadius, 0);
        // An empty level would satisfy the index comparison with zeros throughout, so at least one
        // tile has to be lit.
        EXPECT_GT(lit, 0);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindVertexArray(0);
    glUseProgram(0);
    glDeleteVertexArrays(1, &vertexArray);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &target);
    glDeleteProgram(program);
    // The grid goes first, then the lights, and the node pools last, the reverse of how they were
    // set up.
    grid.Release(2, 3);
    reference.Release();
    SceneNodePools::Release();
}

} // namespace
} // namespace hvn::test
