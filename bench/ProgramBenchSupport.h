/*
 * Supplies what a benchmark needs to compile generated programs for real on a software GL driver.
 * Effect ids become a set, the catalogue generates both stage texts from it for one fixed device
 * description, and the link step turns those texts into a program name, or 0 on failure. GL calls
 * need a live Context whose ok is true, so that object comes first and must outlast the programs
 * and targets made under it. The timed loop covers compiling, linking and deleting, while text
 * generation stays outside it.
 */
#pragma once
// Program benchmarks on llvmpipe: the benchmark device, program sources of a catalogue kind, a
// surfaceless GL 4.5 core context (shader cache off, so every compile is real), and compile-and-link.
#include "gl/DeviceCapabilities.h"
#include "shaders/GlslCompiler.h"
#include "shaders/ProgramCatalogue.h"
#include "shaders/ShaderEffectSet.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace hvn::bench {

// Capabilities not assigned here keep the defaults of DeviceCapabilities. Version 4.50 matches the
// 4.5 core context that Context requests.
inline DeviceCapabilities Device()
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

inline ShaderEffectSet Effects(std::initializer_list<uint8_t> ids)
{
    return ShaderEffectSet::FromIdList(ids.begin(), ids.size());
}

struct Sources {
    std::string vertex;
    std::string fragment;
    // The position in this list is the attribute location: Link binds entry 0 to location 0, entry
    // 1 to location 1. The names are not owned and must outlive this struct, as string literals
    // do.
    std::vector<const char*> attributes;
};

inline Sources ProgramOf(int kind, const ShaderEffectSet& effects, std::vector<const char*> attributes)
{
    const ProgramCatalogue& catalogue = ProgramCatalogue::Instance();
    return {catalogue.Vertex(size_t(kind))->Generate(effects, Device()),
            catalogue.Fragment(size_t(kind))->Generate(effects, Device()), std::move(attributes)};
}

struct Context {
    Context()
    {
        // Mesa reads these variables while the context is being set up, so they have to be in
        // place before Create. The last argument overwrites a value already in the environment.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        // Every iteration must compile for real.
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        gl = test::SurfacelessGl::Create(test::SurfacelessGl::Profile::Core, 4, 5);
        if (!gl)
            return;
        glewExperimental = GL_TRUE;
        GLenum status = glewInit();
        // GLEW loads the GL entry points before it looks for an X display, so this one error still
        // leaves them usable on a surfaceless context.
        ok = status == GLEW_OK || status == GLEW_ERROR_NO_GLX_DISPLAY;
    }

    std::unique_ptr<test::SurfacelessGl> gl;
    bool ok = false;
};

// A size x size RGBA8 colour target, bound for drawing while it lives.
class FillTarget {
public:
    explicit FillTarget(int size)
    {
        glGenTextures(1, &m_texture);
        glBindTexture(GL_TEXTURE_2D, m_texture);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, size, size);
        glGenFramebuffers(1, &m_framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_texture, 0);
        glViewport(0, 0, size, size);
    }
    ~FillTarget()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &m_framebuffer);
        glDeleteTextures(1, &m_texture);
    }
    FillTarget(const FillTarget&) = delete;
    FillTarget& operator=(const FillTarget&) = delete;

private:
    GLuint m_texture = 0;
    GLuint m_framebuffer = 0;
};

inline GLuint Link(const Sources& sources)
{
    GLuint program = glCreateProgram();
    for (int stage = 0; stage < 2; ++stage) {
        GLuint shader = glCreateShader(stage == 0 ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
        const char* text = stage == 0 ? sources.vertex.c_str() : sources.fragment.c_str();
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        glAttachShader(program, shader);
        // An attached shader is only marked for deletion here; it goes with its program, on the
        // failure path too.
        glDeleteShader(shader);
    }
    // Bound locations take effect at the next link, so this has to precede glLinkProgram.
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

inline void CompileAndLink(benchmark::State& state, Sources (*make)())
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

}
