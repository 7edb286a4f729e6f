// The login screen's programs on llvmpipe: filling a 512 x 512 target with the interface program
// (textured and coloured) against the plain texture copy, and compiling and linking the interface
// and 2D colour programs against the texture copy. The interface draws every quad of the login
// screen with these programs; the copy is the cheapest textured program the catalogue has.
#include "BenchRatio.h"
#include "ProgramBenchSupport.h"

#include "shaders/ShaderEffectId.h"

#include <GL/glew.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace hvn;
using namespace hvn::bench;

constexpr int kTarget = 512;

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

void Fill(benchmark::State& state, Sources (*make)())
{
    Context context;
    if (!context.ok) {
        state.SkipWithError("no surfaceless llvmpipe context");
        return;
    }
    FillTarget fillTarget(kTarget);
    GLuint texture = 0, vao = 0;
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
