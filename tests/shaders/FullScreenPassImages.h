// The raw-GL fixture of the program image tests: a surfaceless llvmpipe context, the full-screen
// strip, float colour and depth targets, single passes of a library program and read-back, to
// compare with what tools/glsl_reference.py computes from the formulas alone.
#pragma once

#include "GlslCompiler.h"
#include "ProgramSourceSupport.h"

#include "gl/DeviceCapabilities.h"
#include "shaders/PostProcessProgramSources.h"
#include "support/TreePaths.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace hvn::test {

inline std::vector<float> ReadFloats(const char* name)
{
    std::ifstream in(std::filesystem::path(KILN_GLSL_REFERENCE_DIR) / name, std::ios::binary);
    in.seekg(0, std::ios::end);
    std::vector<float> values(size_t(in.tellg()) / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(values.data()), std::streamsize(values.size() * sizeof(float)));
    return values;
}

// The largest difference, with the index where it occurs, so that a failure names a pixel.
inline ::testing::AssertionResult Near(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance)
{
    if (actual.size() != expected.size() || expected.empty())
        return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size();
    for (size_t i = 0; i < actual.size(); ++i) {
        if (!(std::fabs(actual[i] - expected[i]) <= tolerance))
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

class FullScreenPassImages : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        gl = SurfacelessGl::Create(SurfacelessGl::Profile::Core, 4, 5);
        ASSERT_NE(gl, nullptr) << "no surfaceless EGL context";
        glewExperimental = GL_TRUE;
        GLenum status = glewInit();
        // GLEW looks for a GLX display first; with an EGL context the entry points load regardless.
        ASSERT_TRUE(status == GLEW_OK || status == GLEW_ERROR_NO_GLX_DISPLAY) << status;
        caps = MakeDevice(Device::Desktop, 4, 50);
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

    // A fragment text after the device's header, linked or (expectLinked false) expected not to
    // link; the compile and link logs are appended to `log` when given.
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

    // Binds `texture` to `unit` and points the program's sampler `name` at it (a sampler the
    // program does not have is skipped).
    static void Bind(GLuint program, GLuint unit, const char* name, const Target& texture)
    {
        glUseProgram(program);
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, texture.texture);
        glUniform1i(glGetUniformLocation(program, name), GLint(unit));
        glActiveTexture(GL_TEXTURE0);
    }

    // One pass: `program` reads `source` on unit 0 through "sSourceTex" (or `sampler`) and draws
    // the whole of `target`. Textures bound to other units stay bound.
    static void Pass(GLuint program, const Target& source, const Target& target, const char* sampler = "sSourceTex")
    {
        Bind(program, 0, sampler, source);
        glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
        glViewport(0, 0, target.width, target.height);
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

    // Fills a colour target with one value, as a target holds stale texels before a pass.
    static void Clear(const Target& t, float value = 0.0f)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
        glClearColor(value, value, value, value);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    static std::vector<float> ReadDepth(const Target& t)
    {
        std::vector<float> values(size_t(t.width * t.height));
        glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
        glReadPixels(0, 0, t.width, t.height, GL_DEPTH_COMPONENT, GL_FLOAT, values.data());
        return values;
    }

    std::unique_ptr<SurfacelessGl> gl;
    DeviceCapabilities caps;
    GLuint vao = 0;
    GLuint quad = 0;
    std::vector<Target> targets;
    std::vector<GLuint> programs;
};

}
