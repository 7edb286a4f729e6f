// The login screen's programs on llvmpipe: filling a 512 x 512 target with the interface program
// (textured and coloured) against the plain texture copy, and compiling and linking the interface
// and 2D colour programs against the texture copy. The interface draws every quad of the login
// screen with these programs; the copy is the cheapest textured program the catalogue has.
#include "BenchRatio.h"

#include "gl/DeviceCapabilities.h"
#include "shaders/GlslCompiler.h"
#include "shaders/ProgramCatalogue.h"
#include "shaders/ShaderEffectSet.h"
#include "shaders/ShaderEffectId.h"

#include <GL/glew.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace hvn;

constexpr int kTarget = 512;

DeviceCapabilities Device()
{
    DeviceCapabilities caps;
    caps.shadingLanguageMajor = 4;
    caps.shadingLanguageMinor = 50;
    caps.shaderTextureLod = true;
    caps.textureGather = true;
    caps.multisampleTextures = true;
    caps.maxProgramTexelOffset = 7;
    caps.depthTextures = true;
    caps.shadowSamplers = true;
    caps.srgbTextures = true;
    caps.depthClamp = true;
    // Plain uniforms: the benchmark sets no uniform blocks.
    caps.uniformBuffers = false;
    return caps;
}

ShaderEffectSet Effects(std::initializer_list<uint8_t> ids)
{
    return ShaderEffectSet::FromIdList(ids.begin(), ids.size());
}

struct Sources {
    std::string vertex;
    std::string fragment;
    std::vector<const char*> attributes;
};

Sources ProgramOf(int kind, const ShaderEffectSet& effects, std::vector<const char*> attributes)
{
    const ProgramCatalogue& catalogue = ProgramCatalogue::Instance();
    return {catalogue.Vertex(size_t(kind))->Generate(effects, Device()),
            catalogue.Fragment(size_t(kind))->Generate(effects, Device()), std::move(attributes)};
}

// Interface quads: VERTEX_TRANSFORMS2D (72), DIFFUSE_MAP (56), VERTEX_COLOUR (73).
Sources Interface()
{
    return ProgramOf(13, Effects({72, 56, 73}),
                     {"aVertexPosition2D", "aVertexColour", "aTextureUV", "aTextureUVAtlasMin", "aTextureUVAtlasExtents"});
}

Sources Colour2D()
{
    return ProgramOf(14, Effects({72, 73}), {"aVertexPosition2D", "aVertexColour"});
}

Sources TextureCopy()
{
    return ProgramOf(16, ShaderEffectSet {}, {"aVertexPosition2D", "aTextureUV"});
}

struct Context {
    Context()
    {
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        // Every iteration must compile for real.
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        gl = test::SurfacelessGl::Create(test::SurfacelessGl::Profile::Core, 4, 5);
        if (!gl)
            return;
        glewExperimental = GL_TRUE;
        GLenum status = glewInit();
        ok = status == GLEW_OK || status == GLEW_ERROR_NO_GLX_DISPLAY;
    }

    std::unique_ptr<test::SurfacelessGl> gl;
    bool ok = false;
};

GLuint Link(const Sources& sources)
{
    GLuint program = glCreateProgram();
    for (int stage = 0; stage < 2; ++stage) {
        GLuint shader = glCreateShader(stage == 0 ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
        const char* text = stage == 0 ? sources.vertex.c_str() : sources.fragment.c_str();
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        glAttachShader(program, shader);
        glDeleteShader(shader);
    }
    for (size_t i = 0; i < sources.attributes.size(); ++i)
        glBindAttribLocation(program, GLuint(i), sources.attributes[i]);
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

void CompileAndLink(benchmark::State& state, Sources (*make)())
{
    Context context;
    if (!context.ok) {
        state.SkipWithError("no surfaceless llvmpipe context");
        return;
    }
    const Sources sources = make();
    for (auto _ : state) {
        GLuint program = Link(sources);
        if (program == 0) {
            state.SkipWithError("program did not link");
            return;
        }
        glDeleteProgram(program);
    }
}

void Fill(benchmark::State& state, Sources (*make)())
{
    Context context;
    if (!context.ok) {
        state.SkipWithError("no surfaceless llvmpipe context");
        return;
    }
    GLuint target = 0, framebuffer = 0, texture = 0, vao = 0;
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, kTarget, kTarget);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    glViewport(0, 0, kTarget, kTarget);
    // A 256 x 256 source image, read with linear filtering.
    std::vector<uint8_t> pixels(256 * 256 * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 7);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    const Sources sources = make();
    GLuint program = Link(sources);
    if (program == 0) {
        state.SkipWithError("program did not link");
        return;
    }
    glUseProgram(program);
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    glUniformMatrix4fv(glGetUniformLocation(program, "uProjectionMatrix"), 1, GL_FALSE, kIdentity);
    glUniform1i(glGetUniformLocation(program, "uDiffuseMap"), 0);
    glUniform1i(glGetUniformLocation(program, "uColorTexture"), 0);
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    // Per attribute four vertices of the full target: positions, then colour, coordinates, atlas
    // origin and extent for the interface program.
    const std::vector<std::vector<float>> values = {
        {-1, -1, 1, -1, -1, 1, 1, 1},
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
        {0, 0, 1, 0, 0, 1, 1, 1},
        {0, 0, 0, 0, 0, 0, 0, 0},
        {1, 1, 1, 1, 1, 1, 1, 1},
    };
    std::vector<GLuint> buffers(sources.attributes.size());
    glGenBuffers(GLsizei(buffers.size()), buffers.data());
    for (size_t i = 0; i < buffers.size(); ++i) {
        // The copy program's second attribute is its texture coordinate.
        const std::vector<float>& data = buffers.size() == 2 && i == 1 ? values[2] : values[i];
        glBindBuffer(GL_ARRAY_BUFFER, buffers[i]);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(data.size() * sizeof(float)), data.data(), GL_STATIC_DRAW);
        glVertexAttribPointer(GLuint(i), GLint(data.size() / 4), GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnableVertexAttribArray(GLuint(i));
    }
    for (auto _ : state) {
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glFinish();
    }
    glDeleteBuffers(GLsizei(buffers.size()), buffers.data());
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
    glDeleteTextures(1, &texture);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &target);
}

}

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("fill 512x512: interface vs copy", [](benchmark::State& s) { Fill(s, Interface); },
                             [](benchmark::State& s) { Fill(s, TextureCopy); });
    hvn::bench::RegisterPair("link: interface vs copy", [](benchmark::State& s) { CompileAndLink(s, Interface); },
                             [](benchmark::State& s) { CompileAndLink(s, TextureCopy); });
    hvn::bench::RegisterPair("link: 2D colour vs copy", [](benchmark::State& s) { CompileAndLink(s, Colour2D); },
                             [](benchmark::State& s) { CompileAndLink(s, TextureCopy); });
    return hvn::bench::RunPairs(argc, argv);
}
