// The ground and particle programs drawn on llvmpipe into 64 x 64 targets and read back: the
// ground's three material layers blended by the vertex weights (one weight at 1 shows that
// layer's texture alone), the ground's normal pass writing the vertex normal as the model normal
// pass writes it, and a soft particle fading out where it meets the scene's depth. The layer
// colours, the scene depths and the particle's alpha come from tools/model_glsl_reference.py.
#include "ProgramImageFixture.h"

#include "shaders/ProgramCatalogue.h"
#include "support/TreePaths.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

using test::ImageDevice;
using test::kSize;

std::vector<uint8_t> GroundParticleReference(const char* name)
{
    std::ifstream in(std::filesystem::path(KILN_MODEL_REFERENCE_DIR) / name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<float> GroundParticleReferenceFloats(const char* name)
{
    std::vector<uint8_t> bytes = GroundParticleReference(name);
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

std::vector<std::vector<float>> GroundParticleReferenceRows(const char* name)
{
    std::ifstream in(std::filesystem::path(KILN_MODEL_REFERENCE_DIR) / name);
    std::vector<std::vector<float>> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<float> row;
        float value = 0.0f;
        while (fields >> value)
            row.push_back(value);
        if (!row.empty())
            rows.push_back(row);
    }
    return rows;
}

std::string GroundParticleGenerate(int kind, ShaderStageType stage, const std::string& effects)
{
    const ProgramCatalogue& catalogue = ProgramCatalogue::Instance();
    const ShaderSourceGenerator* generator =
        stage == ShaderStageType::Vertex ? catalogue.Vertex(size_t(kind)) : catalogue.Fragment(size_t(kind));
    return generator->Generate(test::EffectsFromNames(effects), ImageDevice(test::Device::Desktop));
}

// The ground programs' attributes in location order (the colour and normal passes share them).
const std::vector<const char*> kGroundImageAttributes = {
    "aVertexPosition", "aVertexNormal_FogProportion", "aMaterialSettingsSlotXY_MaterialSettingsSlotXY2",
    "aMaterialSettingsSlotXY3", "aTextureScale", "aVertexColour", "aTextureWeight", "aMaterialProperties"};
const std::vector<const char*> kGroundModelAttributes = {"aVertexPosition_BoneLabel",
                                                         "aTextureUV",
                                                         "aVertexNormal_BatchFlags",
                                                         "aVertexTangent",
                                                         "aVertexColour",
                                                         "aVertexColourUnwhitenedRGB_TilePositionLevel",
                                                         "aMaterialSettingsSlotXY_TilePositionXZ"};
const std::vector<const char*> kSoftParticleAttributes = {"aVertexPosition", "aParticleSize", "aVertexColour",
                                                          "aMaterialSettingsSlotXY_Rotation", "aParticleUV"};
// Packed ground x and z are stored less this; the ground programs add it back.
constexpr float kGroundPackedOffset = 16383.0f;
// The normal bytes of the model reference's tilted quad.
constexpr float kGroundTiltedNormal[3] = {40.0f / 127.0f, -60.0f / 127.0f, 100.0f / 127.0f};

class GroundAndParticleImagesTest : public test::ProgramImageFixture {
protected:
    GLuint Texture2D(int unit, int width, int height, GLenum internalFormat, GLenum format, GLenum type, const void* data)
    {
        GLuint texture = NewTexture(GL_TEXTURE_2D, unit);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(internalFormat), width, height, 0, format, type, data);
        return texture;
    }

    // The ground over the whole target at world z = 0 with identity matrices (world units are
    // clip units), with one normal, white vertex colour, the materials of slots 1, 2 and 3 and the
    // given weights at every vertex.
    void DrawGround(const float normal[3], const float weights[3])
    {
        const std::vector<float> corners = {-1, -1, 1, -1, -1, 1, 1, 1};
        std::vector<float> positions;
        std::vector<float> normals;
        std::vector<float> slots;
        std::vector<float> slots3;
        std::vector<float> scales;
        std::vector<float> weightValues;
        for (size_t i = 0; i < corners.size(); i += 2) {
            positions.insert(positions.end(), {corners[i] - kGroundPackedOffset, corners[i + 1], -kGroundPackedOffset});
            normals.insert(normals.end(), {normal[0], normal[1], normal[2], 0.0f});
            // Slots 1 and 2 are columns 1 and 2 of row 0, slot 3 column 3.
            slots.insert(slots.end(), {1.0f, 0.0f, 2.0f, 0.0f});
            slots3.insert(slots3.end(), {3.0f, 0.0f});
            // Scale 8 eighths: the texture repeats every 512 units.
            scales.insert(scales.end(), {8.0f, 8.0f, 8.0f});
            weightValues.insert(weightValues.end(), {weights[0], weights[1], weights[2], 0.0f});
        }
        Attribute(0, 3, positions);
        Attribute(1, 4, normals);
        Attribute(2, 4, slots);
        Attribute(3, 2, slots3);
        Attribute(4, 3, scales);
        glVertexAttrib4f(5, 1.0f, 1.0f, 1.0f, 1.0f);
        Attribute(6, 4, weightValues);
        glVertexAttrib4f(7, 0.0f, 0.0f, 0.0f, 0.0f);
        DrawStrip(4);
    }

    static void IdentityMatrices(GLuint program)
    {
        for (const char* matrix : {"uModelMatrix", "uViewMatrix", "uProjectionMatrix", "uViewProjMatrix"})
            Identity(program, matrix);
    }

    static std::vector<float> ReadFloats()
    {
        std::vector<float> pixels(size_t(kSize) * size_t(kSize) * 4, 0.0f);
        glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_FLOAT, pixels.data());
        return pixels;
    }

    static std::vector<uint8_t> ReadBytes()
    {
        std::vector<uint8_t> pixels(size_t(kSize) * size_t(kSize) * 4, 0);
        glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
};

// Each weight case blends the three layers' solid textures by the weights over their sum; a
// weight of 1 on one layer shows that layer's colour at every pixel and nothing of the others.
TEST_F(GroundAndParticleImagesTest, AGroundLayerOfWeightOneShowsItsTextureAlone)
{
    const std::vector<uint8_t> atlas = GroundParticleReference("terrain-atlas.rgba");
    const std::vector<uint8_t> settings = GroundParticleReference("terrain-settings.rgba");
    const std::vector<std::vector<float>> cases = GroundParticleReferenceRows("terrain-layers.txt");
    ASSERT_EQ(atlas.size(), 64u * 64u * 4u);
    ASSERT_EQ(settings.size(), 128u * 128u * 4u);
    ASSERT_GE(cases.size(), 3u);
    const std::string effects = "VIEW_TRANSFORMS VERTEX_COLOUR TEXTURE_ATLAS";
    for (const std::vector<float>& c : cases) {
        ASSERT_EQ(c.size(), 6u);
        SCOPED_TRACE(::testing::Message() << "weights " << c[0] << " " << c[1] << " " << c[2]);
        Target(GL_RGBA32F);
        Texture2D(0, 64, 64, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, atlas.data());
        Texture2D(1, 128, 128, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, settings.data());
        GLuint program = Program(GroundParticleGenerate(6, ShaderStageType::Vertex, effects),
                                 GroundParticleGenerate(6, ShaderStageType::Fragment, effects), kGroundImageAttributes);
        glUniform1i(glGetUniformLocation(program, "uTextureAtlas"), 0);
        glUniform1i(glGetUniformLocation(program, "uTextureAtlasSettings"), 1);
        // Grid 16 cells of 4 texels, a 64-texel atlas, the top level only.
        glUniform4f(glGetUniformLocation(program, "uAtlasMeta"), 16.0f, 4.0f, 1.0f / 64.0f, 0.0f);
        IdentityMatrices(program);
        glUniform1f(glGetUniformLocation(program, "uFade"), 1.0f);
        const float up[3] = {0.0f, 1.0f, 0.0f};
        DrawGround(up, c.data());
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        const std::vector<float> drawn = ReadFloats();
        for (size_t k = 0; k < 3; ++k) {
            float worst = 0.0f;
            size_t at = 0;
            for (size_t p = 0; p < drawn.size(); p += 4) {
                const float error = std::fabs(drawn[p + k] - c[3 + k]);
                if (error > worst) {
                    worst = error;
                    at = p / 4;
                }
            }
            EXPECT_LT(worst, 1e-3f) << "channel " << k << ": want " << c[3 + k] << ", pixel " << at % size_t(kSize) << ", "
                                    << at / size_t(kSize) << " has " << drawn[at * 4 + k];
        }
    }
}

// The ground's normal pass and the model normal pass, each given the same tilted normal, write the
// same bytes: the normal's unit vector as rgb = n x 0.5 + 0.5.
TEST_F(GroundAndParticleImagesTest, TheGroundNormalPassEncodesTheNormalAsTheModelNormalPassDoes)
{
    Target(GL_RGBA8);
    GLuint ground = Program(GroundParticleGenerate(7, ShaderStageType::Vertex, "VIEW_TRANSFORMS"),
                            GroundParticleGenerate(7, ShaderStageType::Fragment, "VIEW_TRANSFORMS"), kGroundImageAttributes);
    IdentityMatrices(ground);
    const float weights[3] = {1.0f, 0.0f, 0.0f};
    DrawGround(kGroundTiltedNormal, weights);
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    const std::vector<uint8_t> groundBytes = ReadBytes();
    for (GLuint location = 0; location < 8; ++location)
        glDisableVertexAttribArray(location);

    // The model reference's tilted quad (positions +-64 at vertex scale 1/64).
    Target(GL_RGBA8);
    GLuint model = Program(GroundParticleGenerate(2, ShaderStageType::Vertex, "VIEW_TRANSFORMS"),
                           GroundParticleGenerate(2, ShaderStageType::Fragment, "VIEW_TRANSFORMS"), kGroundModelAttributes);
    IdentityMatrices(model);
    glUniform1f(glGetUniformLocation(model, "uVertexScale"), 1.0f / 64.0f);
    glUniform1f(glGetUniformLocation(model, "uFade"), 1.0f);
    const std::vector<uint8_t> positions = GroundParticleReference("mesh0.bin");
    const std::vector<uint8_t> rest = GroundParticleReference("mesh1-tilted.bin");
    ASSERT_EQ(positions.size(), 4u * 8u);
    ASSERT_EQ(rest.size(), 4u * 24u);
    GLuint streams[2] = {};
    glGenBuffers(2, streams);
    buffers.push_back(streams[0]);
    buffers.push_back(streams[1]);
    auto pointer = [](GLuint location, int components, GLenum type, bool normalised, int stride, size_t offset) {
        glVertexAttribPointer(location, components, type, normalised ? GL_TRUE : GL_FALSE, stride,
                              reinterpret_cast<const void*>(offset));
        glEnableVertexAttribArray(location);
    };
    glBindBuffer(GL_ARRAY_BUFFER, streams[0]);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(positions.size()), positions.data(), GL_STATIC_DRAW);
    pointer(0, 4, GL_SHORT, false, 8, 0);
    glBindBuffer(GL_ARRAY_BUFFER, streams[1]);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(rest.size()), rest.data(), GL_STATIC_DRAW);
    pointer(1, 2, GL_HALF_FLOAT, false, 24, 0);
    pointer(2, 4, GL_BYTE, true, 24, 4);
    pointer(3, 4, GL_BYTE, true, 24, 8);
    pointer(4, 4, GL_UNSIGNED_BYTE, true, 24, 12);
    pointer(5, 4, GL_UNSIGNED_BYTE, true, 24, 16);
    pointer(6, 4, GL_UNSIGNED_BYTE, false, 24, 20);
    DrawStrip(4);
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    const std::vector<uint8_t> modelBytes = ReadBytes();

    const float length = std::sqrt(kGroundTiltedNormal[0] * kGroundTiltedNormal[0] + kGroundTiltedNormal[1] * kGroundTiltedNormal[1]
                                   + kGroundTiltedNormal[2] * kGroundTiltedNormal[2]);
    for (size_t i = 0; i < groundBytes.size(); i += 4) {
        for (size_t c = 0; c < 3; ++c) {
            ASSERT_NEAR(int(groundBytes[i + c]), int(modelBytes[i + c]), 1) << "pixel " << i / 4 << " channel " << c;
            ASSERT_NEAR(groundBytes[i + c] / 255.0 * 2.0 - 1.0, kGroundTiltedNormal[c] / length, 1.0 / 127.0)
                << "pixel " << i / 4 << " channel " << c;
        }
        // The ground has no batch flags.
        ASSERT_EQ(groundBytes[i + 3], 0) << "pixel " << i / 4;
    }
}

// A particle at view depth 40 over the whole target, in front of a scene whose distance rises
// from 20 to 60 across it: left of where the two meet the particle is hidden (alpha 0), then its
// alpha rises with the distance to the scene over the soft scale until it is whole.
TEST_F(GroundAndParticleImagesTest, ASoftParticleFadesToNothingWhereItMeetsTheScene)
{
    const std::vector<float> sceneDepth = GroundParticleReferenceFloats("soft-depth.f32");
    const std::vector<float> expected = GroundParticleReferenceFloats("soft-alpha.f32");
    const std::vector<std::vector<float>> values = GroundParticleReferenceRows("soft-particle.txt");
    ASSERT_EQ(sceneDepth.size(), size_t(kSize) * size_t(kSize));
    ASSERT_EQ(expected.size(), sceneDepth.size());
    ASSERT_EQ(values.size(), 1u);
    ASSERT_EQ(values[0].size(), 4u);
    const float particleDepth = values[0][0];
    const float softScale = values[0][1];
    const float nearPlane = values[0][2];
    const float farPlane = values[0][3];

    const std::string effects = "VIEW_TRANSFORMS SOFT_PARTICLES REFRACTION";
    Target(GL_RGBA32F);
    // A white atlas of full alpha; slot 0 names a texture of one cell at cell 0.
    const std::vector<uint8_t> atlas(size_t(64) * 64 * 4, 255);
    Texture2D(0, 64, 64, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, atlas.data());
    std::vector<uint8_t> settings(size_t(128) * 128 * 4, 0);
    settings[4] = 1;
    Texture2D(1, 128, 128, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, settings.data());
    Texture2D(2, kSize, kSize, GL_R32F, GL_RED, GL_FLOAT, sceneDepth.data());
    GLuint program = Program(GroundParticleGenerate(11, ShaderStageType::Vertex, effects),
                             GroundParticleGenerate(11, ShaderStageType::Fragment, effects), kSoftParticleAttributes);
    glUniform1i(glGetUniformLocation(program, "uTextureAtlas"), 0);
    glUniform1i(glGetUniformLocation(program, "uTextureAtlasSettings"), 1);
    glUniform1i(glGetUniformLocation(program, "uRefractionDepth"), 2);
    glUniform4f(glGetUniformLocation(program, "uAtlasMeta"), 16.0f, 4.0f, 1.0f / 64.0f, 0.0f);
    glUniform1f(glGetUniformLocation(program, "uAlphaTestThreshold"), 0.0f);
    glUniform4f(glGetUniformLocation(program, "uRefractionViewportLookupScale"), 1.0f, 1.0f, float(kSize), float(kSize));
    glUniform4f(glGetUniformLocation(program, "uZBufferParams"), farPlane * nearPlane, nearPlane - farPlane, farPlane, nearPlane);
    glUniform1f(glGetUniformLocation(program, "uParticleInvSoftScale"), 1.0f / softScale);
    // The view keeps world axes, so the particle's view depth is its z; the view-projection
    // flattens z so that the quad is never clipped.
    IdentityMatrices(program);
    const float flatten[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    glUniformMatrix4fv(glGetUniformLocation(program, "uViewProjMatrix"), 1, GL_FALSE, flatten);

    // Corner angles (256ths of a turn) 160, 224, 96 and 32 at half diagonal sqrt 2 give the
    // strip's corners (-1,-1), (1,-1), (-1,1), (1,1).
    const float half = std::sqrt(2.0f);
    Attribute(0, 3, {0, 0, particleDepth, 0, 0, particleDepth, 0, 0, particleDepth, 0, 0, particleDepth});
    Attribute(1, 2, {half, 1, half, 1, half, 1, half, 1});
    Attribute(2, 4, std::vector<float>(16, 1.0f));
    Attribute(3, 4, {0, 0, 160, 0, 0, 0, 224, 0, 0, 0, 96, 0, 0, 0, 32, 0});
    Attribute(4, 2, {0, 0, 1, 0, 0, 1, 1, 1});
    DrawStrip(4);
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    const std::vector<float> drawn = ReadFloats();

    size_t hidden = 0;
    size_t whole = 0;
    float worst = 0.0f;
    size_t at = 0;
    for (size_t p = 0; p < expected.size(); ++p) {
        const float error = std::fabs(drawn[p * 4 + 3] - expected[p]);
        if (error > worst) {
            worst = error;
            at = p;
        }
        hidden += expected[p] == 0.0f ? 1 : 0;
        whole += expected[p] == 1.0f ? 1 : 0;
    }
    EXPECT_LT(worst, 2e-3f) << "pixel " << at % size_t(kSize) << ", " << at / size_t(kSize) << " has alpha "
                            << drawn[at * 4 + 3] << ", want " << expected[at];
    // The case shows all three parts: hidden, fading and whole.
    EXPECT_GT(hidden, 0u);
    EXPECT_GT(whole, 0u);
    EXPECT_LT(hidden + whole, expected.size());
}

} // namespace
} // namespace hvn
