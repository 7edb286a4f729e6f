// The blur, dual-filtering and depth down-sample programs drawn on llvmpipe into float targets,
// pass by pass as the filters run them, and compared with what python computes from the
// formulas alone (tools/glsl_reference.py).
#include "GlslCompiler.h"
#include "ProgramSourceSupport.h"

#include "gl/DeviceCapabilities.h"
#include "shaders/BlurKernels.h"
#include "shaders/PostProcessProgramSources.h"
#include "shaders/ToneMapBloomEffect.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

constexpr int kSize = 64;

std::vector<float> ReadFloats(const char* name)
{
    std::ifstream in(std::filesystem::path(KILN_GLSL_REFERENCE_DIR) / name, std::ios::binary);
    in.seekg(0, std::ios::end);
    std::vector<float> values(size_t(in.tellg()) / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(values.data()), std::streamsize(values.size() * sizeof(float)));
    return values;
}

// The largest difference, with the index where it occurs, so that a failure names a pixel.
::testing::AssertionResult Near(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance)
{
    if (actual.size() != expected.size() || expected.empty())
        return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size();
    for (size_t i = 0; i < actual.size(); ++i) {
        if (std::fabs(actual[i] - expected[i]) > tolerance)
            return ::testing::AssertionFailure() << "value " << i << ": " << actual[i] << " against " << expected[i];
    }
    return ::testing::AssertionSuccess();
}

struct Target {
    GLuint texture = 0;
    GLuint framebuffer = 0;
    int width = 0;
    int height = 0;
};

class BlurImagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        gl = test::SurfacelessGl::Create(test::SurfacelessGl::Profile::Core, 4, 5);
        ASSERT_NE(gl, nullptr) << "no surfaceless EGL context";
        glewExperimental = GL_TRUE;
        GLenum status = glewInit();
        // GLEW looks for a GLX display first; with an EGL context the entry points load regardless.
        ASSERT_TRUE(status == GLEW_OK || status == GLEW_ERROR_NO_GLX_DISPLAY) << status;
        caps = test::MakeDevice(test::Device::Desktop, 4, 50);
        caps.uniformBuffers = false;
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        // The full-screen strip: position (x, y, 0) at location 0, texture coordinate at 1.
        const float corners[] = {-1, -1, 0, 0, 0, 1, -1, 0, 1, 0, -1, 1, 0, 0, 1, 1, 1, 0, 1, 1};
        glGenBuffers(1, &quad);
        glBindBuffer(GL_ARRAY_BUFFER, quad);
        glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(float), nullptr);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(float), reinterpret_cast<void*>(3 * sizeof(float)));
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
    }

    void TearDown() override
    {
        if (!gl)
            return;
        for (const Target& t : targets) {
            glDeleteFramebuffers(1, &t.framebuffer);
            glDeleteTextures(1, &t.texture);
        }
        for (GLuint program : programs)
            glDeleteProgram(program);
        glDeleteBuffers(1, &quad);
        glDeleteVertexArrays(1, &vao);
        gl.reset();
    }

    GLuint Program(PostProcessProgram which) { return Program(PostProcessFragmentSource(which, caps)); }

    // A fragment text after the device's header; linked or not (`linked` tells).
    GLuint Program(const std::string& fragment, bool expectLinked = true, std::string* log = nullptr)
    {
        GLuint program = glCreateProgram();
        programs.push_back(program);
        const std::string texts[2] = {FullScreenVertexSource(caps), fragment};
        for (int stage = 0; stage < 2; ++stage) {
            GLuint shader = glCreateShader(stage == 0 ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
            const char* text = texts[stage].c_str();
            glShaderSource(shader, 1, &text, nullptr);
            glCompileShader(shader);
            if (log != nullptr) {
                char shaderLog[4096] = {};
                glGetShaderInfoLog(shader, sizeof shaderLog, nullptr, shaderLog);
                *log += shaderLog;
            }
            glAttachShader(program, shader);
            glDeleteShader(shader);
        }
        glBindAttribLocation(program, 0, "aPos");
        glBindAttribLocation(program, 1, "aTexCoord");
        glLinkProgram(program);
        GLint linked = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (expectLinked)
            EXPECT_EQ(linked, GL_TRUE);
        else
            EXPECT_EQ(linked, GL_FALSE);
        if (log != nullptr) {
            char text[4096] = {};
            glGetProgramInfoLog(program, sizeof text, nullptr, text);
            *log += text;
        }
        return program;
    }

    // A colour (RGBA32F) or depth (DEPTH_COMPONENT32F) target, sampled bilinearly with clamp to edge.
    Target NewTarget(int width, int height, bool depth = false, const float* pixels = nullptr)
    {
        Target t;
        t.width = width;
        t.height = height;
        glGenTextures(1, &t.texture);
        glBindTexture(GL_TEXTURE_2D, t.texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        if (depth)
            glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32F, width, height, 0, GL_DEPTH_COMPONENT, GL_FLOAT, pixels);
        else
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, pixels);
        glGenFramebuffers(1, &t.framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, depth ? GL_DEPTH_ATTACHMENT : GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.texture, 0);
        if (depth)
            glDrawBuffer(GL_NONE);
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
        targets.push_back(t);
        return t;
    }

    Target Input()
    {
        std::vector<float> pixels = ReadFloats("blur-input.f32");
        EXPECT_EQ(pixels.size(), size_t(kSize * kSize * 4));
        return NewTarget(kSize, kSize, false, pixels.data());
    }

    // One pass: `program` reads `source` on unit 0 through "sSourceTex" (or `sampler`) and draws
    // the whole of `target`.
    static void Pass(GLuint program, const Target& source, const Target& target, const char* sampler = "sSourceTex")
    {
        glUseProgram(program);
        glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
        glViewport(0, 0, target.width, target.height);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, source.texture);
        glUniform1i(glGetUniformLocation(program, sampler), 0);
#if defined(__SANITIZE_ADDRESS__)
        // Mesa's draw path keeps small records that LeakSanitizer reports at exit.
        __lsan_disable();
#endif
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }

    static std::vector<float> ReadColour(const Target& t)
    {
        std::vector<float> values(size_t(t.width * t.height * 4));
        glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
        glReadPixels(0, 0, t.width, t.height, GL_RGBA, GL_FLOAT, values.data());
        return values;
    }

    static std::vector<float> ReadDepth(const Target& t)
    {
        std::vector<float> values(size_t(t.width * t.height));
        glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
        glReadPixels(0, 0, t.width, t.height, GL_DEPTH_COMPONENT, GL_FLOAT, values.data());
        return values;
    }

    std::unique_ptr<test::SurfacelessGl> gl;
    DeviceCapabilities caps;
    GLuint vao = 0;
    GLuint quad = 0;
    std::vector<Target> targets;
    std::vector<GLuint> programs;
};

TEST_F(BlurImagesTest, GaussianBlurMatchesTheReference)
{
    const Target source = Input();
    const Target temporary = NewTarget(kSize, kSize);
    const Target target = NewTarget(kSize, kSize);
    const GLuint program = Program(PostProcessProgram::GaussianBlur);
    const GLint taps = glGetUniformLocation(program, "uSampleOffsetsWeights");
    struct Case {
        float sigma;
        int iterations;
        const char* reference;
    };
    const Case cases[] = {
        {0.0f, 1, "gauss-s0-i1.f32"}, {0.0f, 2, "gauss-s0-i2.f32"}, {2.0f, 1, "gauss-s2-i1.f32"},
        {2.0f, 2, "gauss-s2-i2.f32"}, {5.0f, 1, "gauss-s5-i1.f32"}, {5.0f, 0, "gauss-s5-i1.f32"},
        {5.0f, 2, "gauss-s5-i2.f32"},
    };
    for (const Case& c : cases) {
        const GaussianTapTable horizontal = GaussianTaps(c.sigma, BlurAxis::Horizontal, source.width);
        const GaussianTapTable vertical = GaussianTaps(c.sigma, BlurAxis::Vertical, temporary.height);
        for (int i = 0; i < std::max(1, c.iterations); ++i) {
            glUseProgram(program);
            glUniform4fv(taps, 13, horizontal.values.data());
            Pass(program, i == 0 ? source : target, temporary);
            glUniform4fv(taps, 13, vertical.values.data());
            Pass(program, temporary, target);
        }
        EXPECT_TRUE(Near(ReadColour(target), ReadFloats(c.reference), 1e-3f)) << c.reference << " iterations " << c.iterations;
    }
}

TEST_F(BlurImagesTest, KawaseBlurMatchesTheReference)
{
    const Target source = Input();
    const Target temporary = NewTarget(kSize, kSize);
    const Target target = NewTarget(kSize, kSize);
    const GLuint program = Program(PostProcessProgram::KawaseBlur);
    struct Case {
        uint32_t type;
        const char* reference;
    };
    const Case cases[] = {{0, "kawase-0.f32"}, {3, "kawase-3.f32"}, {5, "kawase-5.f32"}};
    for (const Case& c : cases) {
        const KawaseKernel& kernel = KawaseKernelFor(c.type);
        const Target* input = &source;
        for (uint32_t pass = 0; pass < kernel.passCount; ++pass) {
            const Target& output = KawasePassWritesTarget(pass, kernel.passCount) ? target : temporary;
            glUseProgram(program);
            glUniform4f(glGetUniformLocation(program, "uSamplePixelSizeAndIteration"), 1.0f / float(source.width),
                        1.0f / float(source.height), kernel.distances[pass], 0.0f);
            Pass(program, *input, output);
            input = &output;
        }
        EXPECT_EQ(input, &target) << "the last pass writes the target";
        EXPECT_TRUE(Near(ReadColour(target), ReadFloats(c.reference), 1e-3f)) << c.reference;
    }
}

TEST_F(BlurImagesTest, DualFilteringMatchesTheReference)
{
    const Target source = Input();
    const Target destination = NewTarget(kSize, kSize);
    const Target levels[2] = {NewTarget(kSize >> 1, kSize >> 1), NewTarget(kSize >> 2, kSize >> 2)};
    const GLuint down = Program(PostProcessProgram::DualFilteringDown);
    const GLuint up = Program(PostProcessProgram::DualFilteringUp);
    auto sizes = [](GLuint program, const Target& input) {
        glUseProgram(program);
        glUniform4f(glGetUniformLocation(program, "uSamplePixelAndHalfPixelSizes"), 1.0f / float(input.width),
                    1.0f / float(input.height), 0.5f / float(input.width), 0.5f / float(input.height));
    };
    for (int n : {0, 1}) {
        for (int k = 0; k <= n; ++k) {
            const Target& input = k == 0 ? source : levels[k - 1];
            sizes(down, input);
            Pass(down, input, levels[k]);
        }
        for (int k = n; k > 0; --k) {
            sizes(up, levels[k]);
            Pass(up, levels[k], levels[k - 1]);
        }
        sizes(up, levels[0]);
        Pass(up, levels[0], destination);
        const std::string reference = "dual-" + std::to_string(n) + ".f32";
        EXPECT_TRUE(Near(ReadColour(destination), ReadFloats(reference.c_str()), 1e-3f)) << reference;
    }
}

TEST_F(BlurImagesTest, DepthLevelsKeepTheMinimumOrMaximumOfEachBlock)
{
    std::vector<float> depth = ReadFloats("depth-input.f32");
    ASSERT_EQ(depth.size(), size_t(kSize * kSize));
    const Target source = NewTarget(kSize, kSize, true, depth.data());
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_ALWAYS);
    glDepthMask(GL_TRUE);
    for (const char* op : {"min", "max"}) {
        const GLuint program = Program(std::string(op) == "min" ? PostProcessProgram::DepthDownsampleMin : PostProcessProgram::DepthDownsampleMax);
        const Target levels[2] = {NewTarget(kSize >> 1, kSize >> 1, true), NewTarget(kSize >> 2, kSize >> 2, true)};
        for (int k = 0; k < 2; ++k) {
            const Target& input = k == 0 ? source : levels[k - 1];
            glUseProgram(program);
            glUniform4f(glGetUniformLocation(program, "uViewportLookupScale"), 1.0f / float(input.width), 1.0f / float(input.height),
                        float(input.width), float(input.height));
            Pass(program, input, levels[k], "sDepthTex");
            const std::string reference = std::string("depth-") + op + std::to_string(k) + ".f32";
            EXPECT_TRUE(Near(ReadDepth(levels[k]), ReadFloats(reference.c_str()), 1e-6f)) << reference;
        }
    }
    glDisable(GL_DEPTH_TEST);
}

std::string CompositeText(const DeviceCapabilities& caps, const ToneMapBloomSwitches& switches)
{
    return FragmentWithHeader(caps, ToneMapBloomSource::Build(switches));
}

TEST_F(BlurImagesTest, TheCompositeMatchesTheReferenceForEveryOperatorWithAndWithoutBloom)
{
    std::vector<float> scenePixels = ReadFloats("composite-scene.f32");
    std::vector<float> bloomPixels = ReadFloats("composite-bloom.f32");
    ASSERT_EQ(scenePixels.size(), 8u * 8u * 4u);
    const Target scene = NewTarget(8, 8, false, scenePixels.data());
    const Target bloom = NewTarget(8, 8, false, bloomPixels.data());
    const float average[4] = {0.5f, 0.0f, 0.0f, 1.0f};
    const Target luminance = NewTarget(1, 1, false, average);
    const Target destination = NewTarget(8, 8);
    // The identity table as a 256 x 16 strip, sampled bilinearly with clamp to edge.
    GLuint identity = 0;
    glGenTextures(1, &identity);
    glBindTexture(GL_TEXTURE_2D, identity);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    const auto strip = ToneMapBloomEffect::IdentityRemapStrip();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, strip.data());
    for (int op = 0; op < 5; ++op) {
        for (int withBloom = 0; withBloom < 2; ++withBloom) {
            ToneMapBloomSwitches switches;
            switches.toneMapOperator = op;
            switches.bloom = withBloom != 0;
            switches.colourCorrection = true;
            const GLuint program = Program(CompositeText(caps, switches));
            glUseProgram(program);
            const float tone[5] = {0.01f, 1.5f, 0.55f, 0.0f, 3.0f};
            const char* names[5] = {"uMinBlackLum", "uMaxWhiteLum", "uExposureKey", "uMinAutoExposure", "uMaxAutoExposure"};
            for (int i = 0; i < 5; ++i)
                glUniform1f(glGetUniformLocation(program, names[i]), tone[i]);
            glUniform1f(glGetUniformLocation(program, "uBloomScale"), 0.75f);
            glUniform4f(glGetUniformLocation(program, "uColourRemapWeightings"), 0.5f, 0.5f, 0.0f, 0.0f);
            const std::pair<const char*, GLuint> bound[] = {
                {"sBloomTex", bloom.texture}, {"sAvgLumTex", luminance.texture}, {"sColourRemapTex1", identity}};
            for (int unit = 0; unit < 3; ++unit) {
                glActiveTexture(GLenum(GL_TEXTURE1 + unit));
                glBindTexture(GL_TEXTURE_2D, bound[unit].second);
                glUniform1i(glGetUniformLocation(program, bound[unit].first), unit + 1);
            }
            glActiveTexture(GL_TEXTURE0);
            Pass(program, scene, destination, "sSceneHDRTex");
            const std::string reference = "composite-" + std::to_string(op) + "-" + std::to_string(withBloom) + ".f32";
            EXPECT_TRUE(Near(ReadColour(destination), ReadFloats(reference.c_str()), 2.0f / 255.0f)) << reference;
        }
    }
    glDeleteTextures(1, &identity);
}

TEST_F(BlurImagesTest, EveryCompositeVariantLinksAndAMissingOperatorStopsWithItsError)
{
    int linked = 0;
    for (int op = 0; op < 5; ++op) {
        for (int bits = 0; bits < 16; ++bits) {
            for (int remaps : {1, 2, 3}) {
                for (bool volume : {false, true}) {
                    ToneMapBloomSwitches switches;
                    switches.toneMapOperator = op;
                    switches.bloom = (bits & 1) != 0;
                    switches.toneMapping = (bits & 2) != 0;
                    switches.srgbOutput = (bits & 4) != 0;
                    switches.colourCorrection = (bits & 8) != 0;
                    switches.remapCount = remaps;
                    switches.volumeTextures = volume;
                    // Without colour correction the remap switches write nothing: one variant.
                    if (!switches.colourCorrection && (remaps != 1 || volume))
                        continue;
                    SCOPED_TRACE(ToneMapBloomEffect::VariantKey(switches));
                    Program(CompositeText(caps, switches));
                    ++linked;
                }
            }
        }
    }
    EXPECT_EQ(linked, 5 * (8 + 8 * 6));
    ToneMapBloomSwitches missing;
    missing.toneMapOperator = 5;
    std::string log;
    Program(CompositeText(caps, missing), false, &log);
    EXPECT_NE(log.find("No tone-mapping operator"), std::string::npos) << log;
}

}
}
