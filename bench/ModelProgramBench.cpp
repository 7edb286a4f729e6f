// The world-model program on llvmpipe: compiling and linking kind 0 with the start-up features
// (without the shadow and scene features, whose libraries are drawn by other parts) against the
// interface program (kind 13), and filling a 256 x 256 target with a lit, textured model quad
// against the plain texture copy (kind 16).
#include "BenchRatio.h"
#include "ProgramBenchSupport.h"

#include "shaders/ShaderEffectId.h"

#include <GL/glew.h>

#include <cstdint>
#include <vector>

namespace {

using namespace hvn;
using namespace hvn::bench;

// Compares shader programs by link cost and by fill cost. ModelStartUp, ModelLit, Interface and
// TextureCopy each describe a program as a kind, an effect set and attribute names. The link pair
// hands two of these functions to CompileAndLink; Fill links one of the other two itself, sets up
// textures, uniforms and a four-vertex strip, then times only the draw and the wait for it. One
// Fill body serves both programs, so the target, textures and draw call are the same on each side.
constexpr int kTarget = 256;

// Fill feeds attribute location i from its i-th array, so the order of these seven names must
// agree with the seven model arrays there.
const std::vector<const char*> kModelAttributes = {"aVertexPosition_BoneLabel",
                                                   "aTextureUV",
                                                   "aVertexNormal_BatchFlags",
                                                   "aVertexTangent",
                                                   "aVertexColour",
                                                   "aVertexColourUnwhitenedRGB_TilePositionLevel",
                                                   "aMaterialSettingsSlotXY_TilePositionXZ"};

// The start-up features without shadows, fog, scattering, caustics, clip plane, refraction and
// viewport maps.
Sources ModelStartUp()
{
    return ProgramOf(0,
                     Effects({7,  19, 20, 21, 22, 24, 55, 26, 60, 28, 38, 23, 49, 56, 25, 51, 52, 57, 59, 63, 64, 66, 67, 68,
                              70, 69, 71, 72, 73, 74, 75, 76, 77, 83, 84, 87, 89, 88, 91, 101, 92}),
                     kModelAttributes);
}

// A lit, textured, coloured model quad: the sun with its highlight, irradiance, the atlas.
Sources ModelLit()
{
    return ProgramOf(0, Effects({71, 59, 73, 28, 20, 21, 22, 23, 24}), kModelAttributes);
}

// Used only for the link comparison; Fill has no vertex arrays for these five attributes.
Sources Interface()
{
    return ProgramOf(13, Effects({72, 56, 73}),
                     {"aVertexPosition2D", "aVertexColour", "aTextureUV", "aTextureUVAtlasMin", "aTextureUVAtlasExtents"});
}

// The empty effect set makes this the baseline for filling. Its two attributes pair with the two
// arrays Fill uses when model is false.
Sources TextureCopy()
{
    return ProgramOf(16, ShaderEffectSet {}, {"aVertexPosition2D", "aTextureUV"});
}

// Creates a square RGBA texture and leaves it bound to the given unit, where the samplers in Fill
// expect it. The caller owns the name and deletes it.
GLuint Texture(int unit, int size, GLenum filter)
{
    std::vector<uint8_t> pixels(size_t(size * size * 4));
    // A repeatable pattern that wraps at 256: the first texel is 3, 10, 17, 24, and byte 37 is 262
    // - 256 = 6.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 7 + 3);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // Only level 0 is uploaded, so the filter must be one without mipmaps. GL's default minifying
    // filter uses mipmaps and would leave the texture incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    return texture;
}

void Fill(benchmark::State& state, bool model)
{
    // Declared first so that it is destroyed last, after fillTarget, and is still there for the
    // delete calls at the end.
    Context context;
    if (!context.ok) {
        state.SkipWithError("no surfaceless llvmpipe context");
        return;
    }
    FillTarget fillTarget(kTarget);
    GLuint vao = 0;
    // Both read a 256 x 256 image with linear filtering; the model also reads its settings texture.
    std::vector<GLuint> textures = {Texture(0, 256, GL_LINEAR), Texture(1, 128, GL_NEAREST)};
    const Sources sources = model ? ModelLit() : TextureCopy();
    GLuint program = Link(sources);
    if (program == 0) {
        state.SkipWithError("program did not link");
        return;
    }
    // glUniform calls act on the program in use, so this must come before them.
    glUseProgram(program);
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // A name the linked program lacks gives location -1, which glUniform calls ignore, so one list
    // of uniforms serves both programs. Identity matrices leave the quad's corners at -1 and 1,
    // the edges of the target.
    for (const char* matrix : {"uProjectionMatrix", "uModelMatrix", "uViewProjMatrix"})
        glUniformMatrix4fv(glGetUniformLocation(program, matrix), 1, GL_FALSE, kIdentity);
    glUniform1i(glGetUniformLocation(program, "uColorTexture"), 0);
    glUniform1i(glGetUniformLocation(program, "uTextureAtlas"), 0);
    glUniform1i(glGetUniformLocation(program, "uTextureAtlasSettings"), 1);
    // Left unset, this sampler would read unit 0 like the atlas, and GL refuses a draw in which
    // samplers of different types share a unit.
    glUniform1i(glGetUniformLocation(program, "uGlobalEnvironmentMap"), 2);
    // One 256-texel texture filling the atlas: grid 16 cells of 16 texels, interior at cell 0.
    glUniform4f(glGetUniformLocation(program, "uAtlasMeta"), 16.0f, 16.0f, 1.0f / 256.0f, 0.0f);
    glUniform1f(glGetUniformLocation(program, "uVertexScale"), 1.0f);
    glUniform1f(glGetUniformLocation(program, "uFade"), 1.0f);
    glUniform3f(glGetUniformLocation(program, "uCameraPosition"), 0.0f, 0.0f, 5.0f);
    // Close to unit length: 0.09 + 0.16 + 0.75 = 1.
    glUniform3f(glGetUniformLocation(program, "uInvSunDirection"), 0.3f, 0.4f, 0.866f);
    glUniform3f(glGetUniformLocation(program, "uSunColour"), 1.0f, 0.9f, 0.8f);
    glGenVertexArrays(1, &vao);
    // Must be bound before the attribute calls below, which record their settings in it; the timed
    // loop then needs nothing but the draw.
    glBindVertexArray(vao);
    // Per attribute four vertices of the full target.
    const std::vector<std::vector<float>> values = model ? std::vector<std::vector<float>> {
        {-1, -1, 0, 0, 1, -1, 0, 0, -1, 1, 0, 0, 1, 1, 0, 0},
        {0, 1, 1, 1, 0, 0, 1, 0},
        {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0},
        {1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1},
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
        {1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0},
        {4, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0},
    } : std::vector<std::vector<float>> {{-1, -1, 1, -1, -1, 1, 1, 1}, {0, 0, 1, 0, 0, 1, 1, 1}};
    std::vector<GLuint> buffers(values.size());
    glGenBuffers(GLsizei(buffers.size()), buffers.data());
    for (size_t i = 0; i < buffers.size(); ++i) {
        glBindBuffer(GL_ARRAY_BUFFER, buffers[i]);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(values[i].size() * sizeof(float)), values[i].data(), GL_STATIC_DRAW);
        // Four vertices per array, so the component count is the size over four: 16 floats give 4
        // components, 8 give 2. The call also ties the attribute to the buffer bound just above.
        glVertexAttribPointer(GLuint(i), GLint(values[i].size() / 4), GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnableVertexAttribArray(GLuint(i));
    }
    for (auto _ : state) {
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        // Waits until all 65,536 pixels are drawn; otherwise the loop could time little more than
        // queuing the call.
        glFinish();
    }
    glDeleteBuffers(GLsizei(buffers.size()), buffers.data());
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
    glDeleteTextures(GLsizei(textures.size()), textures.data());
}

}

int main(int argc, char** argv)
{
    // The first function of a pair is the one under test, the second its baseline. The lambdas
    // supply the extra argument that CompileAndLink and Fill take.
    hvn::bench::RegisterPair("link: model start-up vs interface", [](benchmark::State& s) { CompileAndLink(s, ModelStartUp); },
                             [](benchmark::State& s) { CompileAndLink(s, Interface); });
    hvn::bench::RegisterPair("fill 256x256: lit model vs copy", [](benchmark::State& s) { Fill(s, true); },
                             [](benchmark::State& s) { Fill(s, false); });
    return hvn::bench::RunPairs(argc, argv);
}
