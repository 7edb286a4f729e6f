// The water program on llvmpipe: filling a 256 x 256 target with a water quad drawn with every
// water feature (flow normal maps, foam map, extinction, reflection, refraction, the sun and its
// highlight) against the plain texture copy (kind 16).
#include "BenchRatio.h"
#include "ProgramBenchSupport.h"

#include <GL/glew.h>

#include <cstdint>
#include <vector>

namespace {

using namespace hvn;
using namespace hvn::bench;

constexpr int kTarget = 256;
constexpr int kWaterKind = 10;

// VIEW_TRANSFORMS, WATER_PARAMETERS, WATER_NORMAL_MAPS, WATER_FOAM_MAP, WATER_EXTINCTION,
// SPECULAR_LIGHTING, SUNLIGHT_DIRECT_LIGHTING, REFLECTION and REFRACTION.
Sources WaterEveryFeature()
{
    // The order of the attribute names matters: Fill feeds its array number i to attribute i, so
    // these three have to stay in step with the three water arrays there.
    return ProgramOf(kWaterKind, Effects({71, 87, 88, 90, 91, 23, 28, 94, 95}),
                     {"aWaterPosition_Depth", "aVertexColour", "aWaterFlow"});
}

Sources TextureCopy()
{
    return ProgramOf(16, ShaderEffectSet {}, {"aVertexPosition2D", "aTextureUV"});
}

// Creates the texture on whichever unit is active and leaves it bound there, so the caller has to
// select the unit first.
GLuint WaterBenchTexture(GLenum target, int size)
{
    std::vector<uint8_t> pixels(size_t(size * size * 4));
    // The bytes run 3, 10, 17, 24 and so on, wrapping at 256, so neighbouring texels differ and
    // sampling doesn't read one flat colour.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 7 + 3);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(target, texture);
    // An array texture needs the three-dimensional upload even with a single layer, hence the
    // depth of 1.
    if (target == GL_TEXTURE_2D_ARRAY)
        glTexImage3D(target, 0, GL_RGBA8, size, size, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    else
        glTexImage2D(target, 0, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // Only level 0 is uploaded. GL's default minification filter expects mipmaps and would leave
    // the texture incomplete, so a filter without them has to be set.
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_REPEAT);
    return texture;
}

// Gives every sampler of the program a unit of its own with a 256-texel image of its type, so
// that no two sampler types meet on one unit.
std::vector<GLuint> BindSamplers(GLuint program)
{
    std::vector<GLuint> textures;
    GLint count = 0;
    // The count covers all active uniforms, not just samplers, so the loop sorts them by type and
    // passes over those whose target stays 0. Skipped uniforms use up no unit: the first sampler
    // found gets unit 0 and the next unit 1, whatever lies between them.
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    GLint unit = 0;
    for (GLint i = 0; i < count; ++i) {
        char name[128];
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(program, GLuint(i), sizeof(name), nullptr, &size, &type, name);
        GLenum target = 0;
        if (type == GL_SAMPLER_2D)
            target = GL_TEXTURE_2D;
        else if (type == GL_SAMPLER_2D_ARRAY)
            target = GL_TEXTURE_2D_ARRAY;
        if (target == 0)
            continue;
        // The unit is selected before the texture is made, because WaterBenchTexture binds to the
        // active one.
        glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        textures.push_back(WaterBenchTexture(target, 256));
        // glUniform1i writes to the program in use, so the caller must have made this program
        // current already.
        glUniform1i(glGetUniformLocation(program, name), unit);
        ++unit;
    }
    glActiveTexture(GL_TEXTURE0);
    return textures;
}

void Fill(benchmark::State& state, bool water)
{
    // The context is declared first, so it is destroyed last and is still there for the GL
    // deletions at the end of the function.
    Context context;
    if (!context.ok) {
        state.SkipWithError("no surfaceless llvmpipe context");
        return;
    }
    FillTarget fillTarget(kTarget);
    const Sources sources = water ? WaterEveryFeature() : TextureCopy();
    GLuint program = Link(sources);
    if (program == 0) {
        state.SkipWithError("program did not link");
        return;
    }
    // This has to come before BindSamplers and the uniform calls below, which all act on the
    // program in use.
    glUseProgram(program);
    std::vector<GLuint> textures = BindSamplers(program);
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // With identity matrices the vertex positions are not moved, so corners at -1 and 1 land on
    // the target's edges. Both programs go through this same list: a name that a program lacks
    // gives location -1, which GL ignores without an error.
    for (const char* matrix : {"uProjectionMatrix", "uModelMatrix", "uViewProjMatrix", "uViewMatrix"})
        glUniformMatrix4fv(glGetUniformLocation(program, matrix), 1, GL_FALSE, kIdentity);
    static const float kIdentity3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    glUniformMatrix3fv(glGetUniformLocation(program, "uWaterUVRotationMatrix"), 1, GL_FALSE, kIdentity3);
    glUniform1i(glGetUniformLocation(program, "uColorTexture"), 0);
    // Every feature on, a moving flow, foam and a visible reflection.
    glUniform4f(glGetUniformLocation(program, "uWaterFeatureFlags"), 1.0f, 1.0f, 1.0f, 1.0f);
    // Uniforms keep their values from draw to draw, so setting them once here is enough and every
    // timed iteration draws the same picture.
    glUniform4f(glGetUniformLocation(program, "uWaterTickFadeFoamScaleFoamDepth"), 0.3f, 0.0f, 0.125f, 3.0f);
    glUniform4f(glGetUniformLocation(program, "uWaterFlowMeta"), 0.5f, 0.25f, -1.0f, -1.0f);
    glUniform4f(glGetUniformLocation(program, "uWaterFlow_FlowSpeedInv_YTranslate"), 1.0f, 0.5f, 0.0f, 0.0f);
    glUniform4f(glGetUniformLocation(program, "uWaterColour"), 0.2f, 0.4f, 0.6f, 0.8f);
    glUniform4f(glGetUniformLocation(program, "uWaterNormalBRDFParams"), 0.0f, 0.02f, 40.0f, 0.5f);
    glUniform3f(glGetUniformLocation(program, "uWaterSpecularColour"), 1.0f, 1.0f, 1.0f);
    glUniform3f(glGetUniformLocation(program, "uWaterExtinctionColour"), 4.5f, 75.0f, 300.0f);
    glUniform1f(glGetUniformLocation(program, "uWaterExtinctionStrength"), 0.0002f);
    glUniform1f(glGetUniformLocation(program, "uWaterFoamScale"), 0.125f);
    glUniform1f(glGetUniformLocation(program, "uWaterDepthFoam"), 0.05f);
    glUniform4f(glGetUniformLocation(program, "uWaterDepthFoamRGBA"), 0.9f, 0.95f, 1.0f, 0.5f);
    glUniform1f(glGetUniformLocation(program, "uWaterNormalMapStrengthRef"), 0.5f);
    glUniform1f(glGetUniformLocation(program, "uWaterReflectionStrength"), 1.0f);
    glUniform1f(glGetUniformLocation(program, "uWaterReflectionMapContribution"), 1.0f);
    glUniform3f(glGetUniformLocation(program, "uCameraPosition"), 0.0f, 5.0f, -5.0f);
    glUniform3f(glGetUniformLocation(program, "uInvSunDirection"), 0.3f, 0.8f, 0.5f);
    glUniform3f(glGetUniformLocation(program, "uSunColour"), 1.0f, 0.9f, 0.8f);
    glUniform3f(glGetUniformLocation(program, "uAmbientColour"), 0.3f, 0.3f, 0.3f);
    GLuint vao = 0;
    // The buffer and attribute settings made below are recorded in this vertex array, so it is
    // bound before them and stays bound for the draws.
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    // Per attribute four vertices of the full target; the water lies in the screen's plane with
    // 20 units of water under it.
    const std::vector<std::vector<float>> values = water ? std::vector<std::vector<float>> {
        {-1, -1, 0, 20, 1, -1, 0, 20, -1, 1, 0, 20, 1, 1, 0, 20},
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
        {1000, 200, 1000, 200, 1000, 200, 1000, 200},
    } : std::vector<std::vector<float>> {{-1, -1, 1, -1, -1, 1, 1, 1}, {0, 0, 1, 0, 0, 1, 1, 1}};
    std::vector<GLuint> buffers(values.size());
    glGenBuffers(GLsizei(buffers.size()), buffers.data());
    for (size_t i = 0; i < buffers.size(); ++i) {
        glBindBuffer(GL_ARRAY_BUFFER, buffers[i]);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(values[i].size() * sizeof(float)), values[i].data(), GL_STATIC_DRAW);
        // There are four vertices per array, so the float count divided by 4 gives the components:
        // 16 floats make a vec4 and 8 make a vec2. The null pointer means offset 0 in the buffer
        // bound just above, so the bind must come first.
        glVertexAttribPointer(GLuint(i), GLint(values[i].size() / 4), GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnableVertexAttribArray(GLuint(i));
    }
    // GL holds an error until it is read, so this one check covers all the set-up calls above.
    // Reading it also clears it, so the check after the loop isn't set off by an error already
    // seen here.
    if (glGetError() != GL_NO_ERROR) {
        state.SkipWithError("the set-up raised a GL error");
        return;
    }
    for (auto _ : state) {
        // Four corners as a strip make two triangles that cover the whole target, 65,536 pixels
        // for each draw.
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        // Waits until the drawing is complete. Without it the loop could time little more than the
        // queuing of commands.
        glFinish();
    }
    // Errors are checked once after the loop, so the query adds nothing to the measured time.
    if (glGetError() != GL_NO_ERROR)
        state.SkipWithError("the draw raised a GL error");
    glDeleteBuffers(GLsizei(buffers.size()), buffers.data());
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
    glDeleteTextures(GLsizei(textures.size()), textures.data());
}

}

int main(int argc, char** argv)
{
    // Both sides run the same Fill and differ only in program, textures and vertex arrays, so the
    // ratio reflects the cost of the shading rather than of different set-ups.
    hvn::bench::RegisterPair("fill 256x256: water with every feature vs copy", [](benchmark::State& s) { Fill(s, true); },
                             [](benchmark::State& s) { Fill(s, false); });
    return hvn::bench::RunPairs(argc, argv);
}
