#include "support/ReferenceImage.h"

#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "support/TreePaths.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

namespace hvn {
namespace {

using test::ImagesMatch;
using test::RgbaImage;

// A triangle whose corners are red, green and blue over a grey background: interpolation,
// coverage and the image's orientation all show in it.
constexpr const char* kVertexShader = R"(#version 130
out vec3 colour;
void main()
{
    vec2 corners[3] = vec2[3](vec2(-0.75, -0.75), vec2(0.75, -0.75), vec2(-0.75, 0.75));
    vec3 colours[3] = vec3[3](vec3(1.0, 0.0, 0.0), vec3(0.0, 1.0, 0.0), vec3(0.0, 0.0, 1.0));
    colour = colours[gl_VertexID];
    gl_Position = vec4(corners[gl_VertexID], 0.0, 1.0);
}
)";

constexpr const char* kFragmentShader = R"(#version 130
in vec3 colour;
out vec4 fragment;
uniform float brightness;
void main()
{
    fragment = vec4(colour * brightness, 1.0);
}
)";

// Leak checking is paused on this thread while it lives (a no-op without LeakSanitizer).
struct ReferenceLeakCheckPause {
#if defined(__SANITIZE_ADDRESS__)
    ReferenceLeakCheckPause() { __lsan_disable(); }
    ~ReferenceLeakCheckPause() { __lsan_enable(); }
#endif
};

GLuint CompileShader(GLenum kind, const char* source)
{
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint compiled = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    EXPECT_EQ(compiled, GL_TRUE);
    return shader;
}

class ReferenceImageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These run as the test ReferenceImageScenes (tests/gl/CMakeLists.txt), which turns
        // LeakSanitizer's exit scan off: in some builds its walk of the main thread's dynamic TLS
        // crashes the tracer after both tests have passed, depending only on the program's memory
        // layout. The GL paths they use are leak-checked by every other test of this program.
        if (std::getenv("KILN_REFERENCE_IMAGE_SCENES") == nullptr)
            GTEST_SKIP() << "runs as the test ReferenceImageScenes";
        device = &RenderDevice::CreateSingleton();
        RenderContextDesc desc;
        desc.width = test::kReferenceImageSize;
        desc.height = test::kReferenceImageSize;
        std::string failure;
        auto context = RenderContext::Create(desc, failure);
        ASSERT_TRUE(context) << failure;
        device->SetMainContext(std::move(context));
    }

    void TearDown() override { RenderDevice::DestroySingleton(); }

    void DrawTriangle(float brightness)
    {
        GLuint vertex = CompileShader(GL_VERTEX_SHADER, kVertexShader);
        GLuint fragment = CompileShader(GL_FRAGMENT_SHADER, kFragmentShader);
        GLuint program = glCreateProgram();
        glAttachShader(program, vertex);
        glAttachShader(program, fragment);
        glLinkProgram(program);
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        ASSERT_EQ(linked, GL_TRUE);
        GLuint vertexArray = 0;
        glGenVertexArrays(1, &vertexArray);
        glBindVertexArray(vertexArray);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glUseProgram(program);
        glUniform1f(glGetUniformLocation(program, "brightness"), brightness);
        {
            // Mesa 22.3's draw path allocates two small records that LeakSanitizer reports as
            // lost at exit; they belong to the driver, not to this code.
            [[maybe_unused]] ReferenceLeakCheckPause pause;
            glDrawArrays(GL_TRIANGLES, 0, 3);
            glFinish();
        }
        glUseProgram(0);
        glBindVertexArray(0);
        glDeleteVertexArrays(1, &vertexArray);
        glDeleteProgram(program);
        glDeleteShader(vertex);
        glDeleteShader(fragment);
        ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    RenderDevice* device = nullptr;
};

TEST_F(ReferenceImageTest, TheKnownSceneMatchesItsReference)
{
    DrawTriangle(1.0f);
    EXPECT_TRUE(test::MatchesReferenceImage("gl/colour-triangle"));
}

TEST_F(ReferenceImageTest, ADimmerSceneDoesNotMatchTheReference)
{
    if (test::UpdatingReferenceImages())
        GTEST_SKIP() << "references are being written";
    DrawTriangle(0.9f);
    EXPECT_FALSE(test::MatchesReferenceImage("gl/colour-triangle"));
}

TEST(ReferenceImageCompare, EachChannelMayDifferByTheToleranceAndNoMore)
{
    struct Case {
        int channel;
        int delta;
        int tolerance;
        bool matches;
    };
    const Case cases[] = {
        {0, 0, 0, true},  {0, 1, 0, false}, {1, 2, 2, true},  {2, 3, 2, false},
        {3, -2, 2, true}, {3, -3, 2, false}, {0, 40, 2, false},
    };
    for (const Case& c : cases) {
        RgbaImage expected {2, 2, std::vector<uint8_t>(16, 100)};
        RgbaImage actual = expected;
        actual.pixels[12 + size_t(c.channel)] = uint8_t(100 + c.delta);
        EXPECT_EQ(bool(ImagesMatch(expected, actual, c.tolerance)), c.matches)
            << "channel " << c.channel << " delta " << c.delta << " tolerance " << c.tolerance;
    }
    RgbaImage small {1, 1, std::vector<uint8_t>(4, 0)};
    RgbaImage large {2, 1, std::vector<uint8_t>(8, 0)};
    EXPECT_FALSE(ImagesMatch(small, large, 255));
}

TEST(ReferenceImageCompare, AWrittenImageReadsBackUnchangedAndUpright)
{
    RgbaImage image {3, 2, {}};
    for (int i = 0; i < 24; ++i)
        image.pixels.push_back(uint8_t(i * 10));
    std::filesystem::path path = std::filesystem::path(hvn::test::BinaryDir()) / "reference-image-roundtrip.png";
    ASSERT_TRUE(test::WritePng(path, image));
    RgbaImage read;
    ASSERT_TRUE(test::ReadPng(path, read));
    EXPECT_EQ(read.width, 3);
    EXPECT_EQ(read.height, 2);
    EXPECT_EQ(read.pixels, image.pixels);
    std::filesystem::remove(path);
    EXPECT_FALSE(test::ReadPng(path, read));
}

}
}
