#pragma once
// A GL 4.5 core context on llvmpipe with a 64 x 64 target, and helpers to build programs, upload
// attributes and draw a full-target quad, for the program image tests. Test thread only.
#include "GlslCompiler.h"
#include "ProgramSourceSupport.h"
#include "support/ReferenceImage.h"

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace hvn::test {

constexpr int kSize = kReferenceImageSize;

// The image test devices: GLSL 4.50 with uniform blocks turned into plain uniforms, so that the
// tests set every value with glUniform.
inline DeviceCapabilities ImageDevice(Device device)
{
    DeviceCapabilities caps = MakeDevice(device, 4, 50);
    caps.uniformBuffers = false;
    return caps;
}

class ProgramImageFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        gl = test::SurfacelessGl::Create(test::SurfacelessGl::Profile::Core, 4, 5);
        ASSERT_NE(gl, nullptr) << "no surfaceless EGL context";
        glewExperimental = GL_TRUE;
        GLenum status = glewInit();
        // GLEW looks for a GLX display first; with an EGL context the entry points load regardless.
        ASSERT_TRUE(status == GLEW_OK || status == GLEW_ERROR_NO_GLX_DISPLAY) << status;
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glGenFramebuffers(1, &framebuffer);
    }

    void TearDown() override
    {
        if (!gl)
            return;
        for (GLuint texture : textures)
            glDeleteTextures(1, &texture);
        for (GLuint buffer : buffers)
            glDeleteBuffers(1, &buffer);
        for (GLuint program : programs)
            glDeleteProgram(program);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        glBindVertexArray(0);
        glDeleteVertexArrays(1, &vao);
        gl.reset();
    }

    // Compiles and links; attribute i is bound to location i.
    GLuint Program(const std::string& vertex, const std::string& fragment, const std::vector<const char*>& attributes)
    {
        GLuint program = glCreateProgram();
        programs.push_back(program);
        for (int stage = 0; stage < 2; ++stage) {
            GLuint shader = glCreateShader(stage == 0 ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
            const char* text = stage == 0 ? vertex.c_str() : fragment.c_str();
            glShaderSource(shader, 1, &text, nullptr);
            glCompileShader(shader);
            GLint ok = GL_FALSE;
            glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
            if (ok != GL_TRUE) {
                char log[4096] = {};
                glGetShaderInfoLog(shader, sizeof log, nullptr, log);
                ADD_FAILURE() << (stage == 0 ? "vertex: " : "fragment: ") << log;
            }
            glAttachShader(program, shader);
            glDeleteShader(shader);
        }
        for (size_t i = 0; i < attributes.size(); ++i)
            glBindAttribLocation(program, GLuint(i), attributes[i]);
        glLinkProgram(program);
        GLint linked = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (linked != GL_TRUE) {
            char log[4096] = {};
            glGetProgramInfoLog(program, sizeof log, nullptr, log);
            ADD_FAILURE() << "link: " << log;
        }
        glUseProgram(program);
        return program;
    }

    // A 64 x 64 colour target of the given format, bound for drawing and reading, cleared.
    void Target(GLenum internalFormat)
    {
        // On a unit of its own, so that it never replaces an input texture bound before it.
        GLuint texture = NewTexture(GL_TEXTURE_2D, 15);
        glTexStorage2D(GL_TEXTURE_2D, 1, internalFormat, kSize, kSize);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
        glViewport(0, 0, kSize, kSize);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    GLuint NewTexture(GLenum target, int unit = 0)
    {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        textures.push_back(texture);
        glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        glBindTexture(target, texture);
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        return texture;
    }

    void Attribute(GLuint location, int components, const std::vector<float>& values)
    {
        GLuint buffer = 0;
        glGenBuffers(1, &buffer);
        buffers.push_back(buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(values.size() * sizeof(float)), values.data(), GL_STATIC_DRAW);
        glVertexAttribPointer(location, components, GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnableVertexAttribArray(location);
    }

    // The full target as a strip: positions at location 0 (with `positionComponents`), texture
    // coordinates 0..1 (y up) at `uvLocation` when it is not negative.
    void DrawQuad(int positionComponents, int uvLocation)
    {
        std::vector<float> corners = {-1, -1, 1, -1, -1, 1, 1, 1};
        std::vector<float> positions;
        for (size_t i = 0; i < corners.size(); i += 2) {
            positions.push_back(corners[i]);
            positions.push_back(corners[i + 1]);
            if (positionComponents == 3)
                positions.push_back(0.0f);
        }
        Attribute(0, positionComponents, positions);
        if (uvLocation >= 0)
            Attribute(GLuint(uvLocation), 2, {0, 0, 1, 0, 0, 1, 1, 1});
        DrawStrip(4);
    }

    // A triangle strip of the bound attributes. Mesa's draw path keeps small records that
    // LeakSanitizer reports at exit; they belong to the driver.
    static void DrawStrip(int vertices)
    {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable();
#endif
        glDrawArrays(GL_TRIANGLE_STRIP, 0, vertices);
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }

    static void Identity(GLuint program, const char* name)
    {
        static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        glUniformMatrix4fv(glGetUniformLocation(program, name), 1, GL_FALSE, kIdentity);
    }

    std::unique_ptr<test::SurfacelessGl> gl;
    GLuint vao = 0;
    GLuint framebuffer = 0;
    std::vector<GLuint> textures;
    std::vector<GLuint> buffers;
    std::vector<GLuint> programs;
};

}
