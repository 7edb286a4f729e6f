// The world-model programs and their material library drawn on llvmpipe into tiny targets and read
// back: the material-settings decoding, the atlas lookups, skinning, the unlit and sun-lit colour,
// the normal pass and the point-light shadow depth, each against what tools/model_glsl_reference.py
// computes from the encoding and formulas alone; the lit start-up variants also against images
// kept for regression (KILN_UPDATE_REFERENCE_IMAGES=1 rewrites those, never the formula references).
#include "ProgramImageFixture.h"

#include "shaders/EffectShaderSourceStream.h"
#include "shaders/ProgramCatalogue.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderFileTable.h"
#include "shaders/ShaderSnippets.h"
#include "shaders/TextureLookupSources.h"
#include "support/TreePaths.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

using test::ImageDevice;
using test::kSize;

std::vector<uint8_t> ReadReference(const char* name)
{
    std::ifstream in(std::filesystem::path(KILN_MODEL_REFERENCE_DIR) / name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<float> ModelImageReadFloats(const char* name)
{
    std::vector<uint8_t> bytes = ReadReference(name);
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

test::RgbaImage ReadReferencePng(const char* name)
{
    test::RgbaImage image;
    EXPECT_TRUE(test::ReadPng(std::filesystem::path(KILN_MODEL_REFERENCE_DIR) / name, image)) << name;
    return image;
}

std::string ModelImageGenerate(int kind, ShaderStageType stage, const std::string& effects)
{
    const ProgramCatalogue& catalogue = ProgramCatalogue::Instance();
    const ShaderSourceGenerator* generator =
        stage == ShaderStageType::Vertex ? catalogue.Vertex(size_t(kind)) : catalogue.Fragment(size_t(kind));
    return generator->Generate(test::EffectsFromNames(effects), ImageDevice(test::Device::Desktop));
}

// A fragment probe over the library: the kind 3 fragment's stream (header and mandatory fragments,
// without features), then `text`.
std::string ProbeFragment(const std::string& text)
{
    EffectShaderSourceStream s(ShaderStageType::Fragment, *ProgramCatalogue::Instance().Fragment(3), ShaderEffectSet {},
                               ImageDevice(test::Device::Desktop));
    s << text;
    return s.str();
}

std::string PlainVertex()
{
    ShaderSourceStream s(ShaderStageType::Vertex, ImageDevice(test::Device::Desktop));
    s << "attribute vec2 aPos;\nvoid main()\n{\n   gl_Position = vec4(aPos, 0.0, 1.0);\n}\n";
    return s.str();
}

const std::vector<const char*> kModelAttributes = {"aVertexPosition_BoneLabel",
                                                   "aTextureUV",
                                                   "aVertexNormal_BatchFlags",
                                                   "aVertexTangent",
                                                   "aVertexColour",
                                                   "aVertexColourUnwhitenedRGB_TilePositionLevel",
                                                   "aMaterialSettingsSlotXY_TilePositionXZ"};

class ModelProgramImagesTest : public test::ProgramImageFixture {
protected:
    GLuint Texture2D(int unit, int width, int height, GLenum internalFormat, GLenum format, GLenum type, const void* data)
    {
        GLuint texture = NewTexture(GL_TEXTURE_2D, unit);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(internalFormat), width, height, 0, format, type, data);
        return texture;
    }

    // The atlas on unit 0, the settings texture on unit 1, a black cube map on unit 2 and a black 2D
    // texture on unit 3 for the samplers the lit variants declare besides. After the target, which
    // takes unit 0 while it is made.
    void MaterialTextures()
    {
        std::vector<uint8_t> atlas = ReadReference("atlas.rgba");
        std::vector<uint8_t> settings = ReadReference("settings.rgba");
        ASSERT_EQ(atlas.size(), 64u * 64u * 4u);
        ASSERT_EQ(settings.size(), 128u * 128u * 4u);
        Texture2D(0, 64, 64, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, atlas.data());
        Texture2D(1, 128, 128, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, settings.data());
        NewTexture(GL_TEXTURE_CUBE_MAP, 2);
        const uint8_t black[4] = {0, 0, 0, 255};
        for (int face = 0; face < 6; ++face)
            glTexImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, black);
        Texture2D(3, 1, 1, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, black);
    }

    void BindMaterialUniforms(GLuint program)
    {
        glUniform1i(glGetUniformLocation(program, "uTextureAtlas"), 0);
        glUniform1i(glGetUniformLocation(program, "uTextureAtlasSettings"), 1);
        glUniform1i(glGetUniformLocation(program, "uGlobalEnvironmentMap"), 2);
        for (const char* sampler : {"uPointLightIndicesMap", "uSSAOMap", "uShadowBuffer"})
            glUniform1i(glGetUniformLocation(program, sampler), 3);
        // Grid 16 cells of 4 texels, a 64-texel atlas, the top level only.
        glUniform4f(glGetUniformLocation(program, "uAtlasMeta"), 16.0f, 4.0f, 1.0f / 64.0f, 0.0f);
        Identity(program, "uModelMatrix");
        Identity(program, "uViewProjMatrix");
        glUniform1f(glGetUniformLocation(program, "uVertexScale"), 1.0f / 64.0f);
        glUniform1f(glGetUniformLocation(program, "uFade"), 1.0f);
        glUniform3f(glGetUniformLocation(program, "uCameraPosition"), 0.0f, 0.0f, 5.0f);
    }

    void Buffer(GLuint location, int components, GLenum type, bool normalised, int stride, size_t offset)
    {
        glVertexAttribPointer(location, components, type, normalised ? GL_TRUE : GL_FALSE, stride,
                              reinterpret_cast<const void*>(offset));
        glEnableVertexAttribArray(location);
    }

    // The reference quad in the mesh layout's two streams, drawn as a strip.
    void DrawMesh(const char* stream1 = "mesh1.bin")
    {
        std::vector<uint8_t> positions = ReadReference("mesh0.bin");
        std::vector<uint8_t> rest = ReadReference(stream1);
        ASSERT_EQ(positions.size(), 4u * 8u);
        ASSERT_EQ(rest.size(), 4u * 24u);
        GLuint streams[2] = {};
        glGenBuffers(2, streams);
        buffers.push_back(streams[0]);
        buffers.push_back(streams[1]);
        glBindBuffer(GL_ARRAY_BUFFER, streams[0]);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(positions.size()), positions.data(), GL_STATIC_DRAW);
        Buffer(0, 4, GL_SHORT, false, 8, 0);
        glBindBuffer(GL_ARRAY_BUFFER, streams[1]);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(rest.size()), rest.data(), GL_STATIC_DRAW);
        Buffer(1, 2, GL_HALF_FLOAT, false, 24, 0);
        Buffer(2, 4, GL_BYTE, true, 24, 4);
        Buffer(3, 4, GL_BYTE, true, 24, 8);
        Buffer(4, 4, GL_UNSIGNED_BYTE, true, 24, 12);
        Buffer(5, 4, GL_UNSIGNED_BYTE, true, 24, 16);
        Buffer(6, 4, GL_UNSIGNED_BYTE, false, 24, 20);
        DrawStrip(4);
    }

    void ClearToMarker()
    {
        glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
};

// Each material's block, encoded by python from its values, decodes to those values within the
// step of its encoding, in both layouts; texture coordinates above 255 take their ninth bit.
TEST_F(ModelProgramImagesTest, SettingsBlocksDecodeWithinTheirQuantisation)
{
    MaterialTextures();
    const char* normalValues =
        "s.textureMeta1.x, s.textureMeta1.y, s.textureMeta1.z, s.textureMeta2.x, s.textureMeta2.y, s.textureMeta2.z, s.wrapping, "
        "s.uvAnimation.x, s.uvAnimation.y, s.specular, s.normalScale, s.refraction, s.viewportMapUVScale.x, "
        "s.viewportMapUVScale.y, s.viewportMapUVAnimation.x, s.viewportMapUVAnimation.y";
    const char* altValues =
        "s.textureMeta1.x, s.textureMeta1.y, s.textureMeta1.z, s.textureMeta2.x, s.textureMeta2.y, s.textureMeta2.z, "
        "s.textureMeta3.x, s.textureMeta3.y, s.textureMeta3.z, s.wrapping, s.uvAnimation.x, s.uvAnimation.y, s.specularScale, "
        "s.normalScale, s.emissiveColour.r, s.emissiveColour.g, s.emissiveColour.b, s.emissiveScale, s.refraction, "
        "s.nonMetalSpecular, s.fresnelExponent, s.viewportMapUVScale.x, s.viewportMapUVScale.y, s.viewportMapUVAnimation.x, "
        "s.viewportMapUVAnimation.y";
    std::ifstream expected(std::filesystem::path(KILN_MODEL_REFERENCE_DIR) / "settings-expected.txt");
    std::string line;
    int materials = 0;
    while (std::getline(expected, line)) {
        std::istringstream fields(line);
        float column = 0.0f;
        float row = 0.0f;
        std::string layout;
        fields >> column >> row >> layout;
        struct Value {
            std::string name;
            double value;
            double tolerance;
        };
        std::vector<Value> values;
        Value v;
        while (fields >> v.name >> v.value >> v.tolerance)
            values.push_back(v);
        SCOPED_TRACE(line);
        const bool alt = layout == "alt";
        const std::string probe = std::string("uniform sampler2D uTextureAtlasSettings;\nuniform vec2 uSlot;\n") +
                                  ExpandFile(alt ? kShaderFileTextureSettingsKV8 : kShaderFileTextureSettings) +
                                  "void main()\n{\n   TextureSettings s = getTextureSettings(uSlot);\n   float values[" +
                                  std::to_string(values.size()) + "] = float[](" + (alt ? altValues : normalValues) +
                                  ");\n   gl_FragColor = vec4(values[int(gl_FragCoord.x)]);\n}\n";
        Target(GL_R32F);
        GLuint program = Program(PlainVertex(), ProbeFragment(probe), {"aPos"});
        glUniform1i(glGetUniformLocation(program, "uTextureAtlasSettings"), 1);
        glUniform2f(glGetUniformLocation(program, "uSlot"), column, row);
        glViewport(0, 0, GLsizei(values.size()), 1);
        DrawQuad(2, -1);
        std::vector<float> decoded(values.size());
        glReadPixels(0, 0, GLsizei(values.size()), 1, GL_RED, GL_FLOAT, decoded.data());
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_NEAR(decoded[i], values[i].value, values[i].tolerance + 1e-6) << values[i].name;
        ++materials;
    }
    EXPECT_EQ(materials, 6);
}

// Lookups in the clamp, repeat and dynamic modes (clamp, repeat or mirror per axis from the wrap
// bits) read the texels python picks, far outside 0..1 as well.
TEST_F(ModelProgramImagesTest, AtlasLookupsReadTheTexelsOfEachWrapMode)
{
    Target(GL_RGBA8);
    MaterialTextures();
    std::vector<float> cases = ModelImageReadFloats("lookup-cases.f32");
    std::vector<uint8_t> expected = ReadReference("lookup-expected.rgba");
    ASSERT_EQ(cases.size(), 64u * 3u * 4u);
    ASSERT_EQ(expected.size(), 64u * 3u * 4u);
    Texture2D(4, 64, 3, GL_RGBA32F, GL_RGBA, GL_FLOAT, cases.data());
    const TextureLookupMode modes[] = {TextureLookupMode::Clamp, TextureLookupMode::Repeat, TextureLookupMode::Dynamic};
    for (int row = 0; row < 3; ++row) {
        const std::string probe = "uniform sampler2D uTextureAtlas;\nuniform vec4 uAtlasMeta;\nuniform highp sampler2D uCases;\n"
                                  "uniform int uRow;\n" +
                                  MakeTextureAtlasLookupSource(ImageDevice(test::Device::Desktop), modes[row]) +
                                  "void main()\n{\n   vec4 c = texelFetch(uCases, ivec2(int(gl_FragCoord.x), uRow), 0);\n"
                                  "   vec4 texel;\n   getTexel(c.xy, vec4(2.0, 3.0, 2.0, 1.0), uAtlasMeta, c.z, uTextureAtlas, texel);\n"
                                  "   gl_FragColor = texel;\n}\n";
        GLuint program = Program(PlainVertex(), ProbeFragment(probe), {"aPos"});
        glUniform1i(glGetUniformLocation(program, "uTextureAtlas"), 0);
        glUniform1i(glGetUniformLocation(program, "uCases"), 4);
        glUniform1i(glGetUniformLocation(program, "uRow"), row);
        glUniform4f(glGetUniformLocation(program, "uAtlasMeta"), 16.0f, 4.0f, 1.0f / 64.0f, 0.0f);
        glViewport(0, row, 64, 1);
        DrawQuad(2, -1);
    }
    std::vector<uint8_t> read(64 * 3 * 4);
    glReadPixels(0, 0, 64, 3, GL_RGBA, GL_UNSIGNED_BYTE, read.data());
    for (size_t i = 0; i < 64 * 3; ++i) {
        const std::string mode[] = {"clamp", "repeat", "dynamic"};
        ASSERT_EQ(std::vector<uint8_t>(read.begin() + long(i * 4), read.begin() + long(i * 4 + 4)),
                  std::vector<uint8_t>(expected.begin() + long(i * 4), expected.begin() + long(i * 4 + 4)))
            << mode[i / 64] << " case " << i % 64 << " uv (" << cases[i * 4] << ", " << cases[i * 4 + 1] << ") wrap "
            << cases[i * 4 + 2];
    }
}

// Without lighting a model's colour is the albedo texel times the vertex colour, and fragments whose
// alpha falls below the threshold are discarded (the clear colour stays).
TEST_F(ModelProgramImagesTest, UnlitModelIsTexelTimesVertexColourAndDropsLowAlpha)
{
    Target(GL_RGBA8);
    MaterialTextures();
    const std::string effects = "VIEW_TRANSFORMS TEXTURE_ATLAS TEXTURE_ALBEDO_GLOBAL TEXTURE_ALPHA_USAGE VERTEX_COLOUR";
    ClearToMarker();
    GLuint program = Program(ModelImageGenerate(0, ShaderStageType::Vertex, effects), ModelImageGenerate(0, ShaderStageType::Fragment, effects), kModelAttributes);
    BindMaterialUniforms(program);
    glUniform1f(glGetUniformLocation(program, "uAlphaTestThreshold"), 0.5f);
    DrawMesh();
    EXPECT_TRUE(test::ImagesMatch(ReadReferencePng("model-unlit.png"), test::ReadFramebufferImage(), 1));
}

// The texturing switches: without TEXTURE_ALBEDO_GLOBAL (the texturing option off) the surface keeps
// its vertex colour while the texel's alpha still cuts it; without TEXTURE_ALPHA_USAGE the texel's
// colour counts, its alpha neither cuts nor reaches the output (both on: the unlit test above).
TEST_F(ModelProgramImagesTest, TheTexturingSwitchesChooseWhatTheTexelGives)
{
    struct Case {
        const char* reference;
        const char* effects;
        const char* mesh;
    };
    // The physically based layout's material (slot 2) has no material map, so unlit it shows its
    // albedo alone, as the plain layout's does.
    const Case cases[] = {
        {"model-untextured.png", "VIEW_TRANSFORMS TEXTURE_ATLAS TEXTURE_ALPHA_USAGE VERTEX_COLOUR", "mesh1.bin"},
        {"model-opaque-texel.png", "VIEW_TRANSFORMS TEXTURE_ATLAS TEXTURE_ALBEDO_GLOBAL VERTEX_COLOUR", "mesh1.bin"},
        {"model-untextured.png", "VIEW_TRANSFORMS TEXTURE_ATLAS TEXTURE_ALPHA_USAGE VERTEX_COLOUR KV8_MATERIAL", "mesh1-kv8.bin"},
        {"model-opaque-texel.png", "VIEW_TRANSFORMS TEXTURE_ATLAS TEXTURE_ALBEDO_GLOBAL VERTEX_COLOUR KV8_MATERIAL",
         "mesh1-kv8.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effects);
        Target(GL_RGBA8);
        MaterialTextures();
        ClearToMarker();
        GLuint program = Program(ModelImageGenerate(0, ShaderStageType::Vertex, c.effects),
                                 ModelImageGenerate(0, ShaderStageType::Fragment, c.effects), kModelAttributes);
        BindMaterialUniforms(program);
        glUniform1f(glGetUniformLocation(program, "uAlphaTestThreshold"), 0.5f);
        DrawMesh(c.mesh);
        EXPECT_TRUE(test::ImagesMatch(ReadReferencePng(c.reference), test::ReadFramebufferImage(), 1));
    }
}

// Vertex colours come from the colour table in display space; under GAMMA_CORRECT_INPUTS they are
// made linear with the environment colours' power, as the ground's are, before any light falls on
// them. Left as they are, a strongly saturated red (the placed rocks' colour) keeps green and blue
// ten to twenty times too strong and shows pink under the tone curve.
TEST_F(ModelProgramImagesTest, VertexColourIsMadeLinearUnderGammaCorrectInputs)
{
    const float colour[3] = {247.0f / 255.0f, 22.0f / 255.0f, 41.0f / 255.0f};
    struct Case {
        const char* effects;
        bool linear;
    };
    const Case cases[] = {
        {"VIEW_TRANSFORMS VERTEX_COLOUR", false},
        {"VIEW_TRANSFORMS VERTEX_COLOUR GAMMA_CORRECT_INPUTS", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effects);
        Target(GL_RGBA32F);
        GLuint program = Program(ModelImageGenerate(0, ShaderStageType::Vertex, c.effects),
                                 ModelImageGenerate(0, ShaderStageType::Fragment, c.effects), kModelAttributes);
        BindMaterialUniforms(program);
        glUniform1f(glGetUniformLocation(program, "uVertexScale"), 1.0f);
        glUniform1f(glGetUniformLocation(program, "uAlphaTestThreshold"), 0.0f);
        Attribute(0, 4, {-1, -1, 0, 0, 1, -1, 0, 0, -1, 1, 0, 0, 1, 1, 0, 0});
        Attribute(4, 4, {colour[0], colour[1], colour[2], 1, colour[0], colour[1], colour[2], 1,
                         colour[0], colour[1], colour[2], 1, colour[0], colour[1], colour[2], 1});
        for (GLuint unused : {1u, 2u, 3u, 5u, 6u})
            glVertexAttrib4f(unused, 0.0f, 0.0f, 0.0f, 0.0f);
        DrawStrip(4);
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        std::vector<float> drawn(size_t(kSize) * size_t(kSize) * 4, 0.0f);
        glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_FLOAT, drawn.data());
        for (size_t k = 0; k < 3; ++k) {
            const float want = c.linear ? std::pow(colour[k], 2.2f) : colour[k];
            float worst = 0.0f;
            for (size_t p = 0; p < drawn.size(); p += 4)
                worst = std::max(worst, std::fabs(drawn[p + k] - want));
            EXPECT_LT(worst, 1e-3f) << "channel " << k << ": want " << want << ", centre " << drawn[(size_t(kSize) * 32 + 32) * 4 + k];
        }
    }
}

// Lit by the sun alone (diffuse and albedo terms kept), the colour grows with the cosine between the
// normal and the sun and is black when the sun is behind the surface.
TEST_F(ModelProgramImagesTest, SunTermFollowsTheCosineAndIsZeroFacingAway)
{
    Target(GL_RGBA8);
    MaterialTextures();
    GLuint program = Program(ModelImageGenerate(0, ShaderStageType::Vertex, "VIEW_TRANSFORMS TEXTURE_ATLAS TEXTURE_ALBEDO_GLOBAL TEXTURE_ALPHA_USAGE VERTEX_COLOUR"),
                             ModelImageGenerate(0, ShaderStageType::Fragment,
                                      "VIEW_TRANSFORMS TEXTURE_ATLAS TEXTURE_ALBEDO_GLOBAL TEXTURE_ALPHA_USAGE VERTEX_COLOUR SUNLIGHT_DIRECT_LIGHTING DIFFUSE_LIGHTING ALBEDO_LIGHTING"),
                             kModelAttributes);
    BindMaterialUniforms(program);
    glUniform1f(glGetUniformLocation(program, "uAlphaTestThreshold"), 0.0f);
    glUniform3f(glGetUniformLocation(program, "uSunColour"), 1.0f, 0.8f, 0.6f);
    glUniform3f(glGetUniformLocation(program, "uAmbientColour"), 0.0f, 0.0f, 0.0f);
    const float angles[] = {0.0f, 30.0f, 60.0f, 80.0f, 89.0f, 91.0f, 120.0f, 180.0f};
    glEnable(GL_SCISSOR_TEST);
    for (int strip = 0; strip < 8; ++strip) {
        const float a = angles[strip] * 3.14159265f / 180.0f;
        glUniform3f(glGetUniformLocation(program, "uInvSunDirection"), std::sin(a), 0.0f, std::cos(a));
        glScissor(0, strip * 8, kSize, 8);
        DrawMesh();
    }
    glDisable(GL_SCISSOR_TEST);
    test::RgbaImage drawn = test::ReadFramebufferImage();
    EXPECT_TRUE(test::ImagesMatch(ReadReferencePng("model-ndotl.png"), drawn, 1));
    // The three strips lit from behind (the top 24 rows) are black.
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < kSize; ++x)
            ASSERT_EQ(drawn.pixels[size_t(y * kSize + x) * 4], 0) << x << ", " << y;
    }
}

// The air between the eye and the surface, worked out per vertex: distance fog alone (clear near,
// clamped to the fog colour beyond its end; the density handed beside the range adds no haze), then
// sunlight scattering under the same fog on a surface lit by a white ambient light alone.
TEST_F(ModelProgramImagesTest, FogAndScatteringFollowTheirFormulasPerVertex)
{
    struct Case {
        const char* reference;
        const char* effects;
    };
    const Case cases[] = {
        {"model-fog.png", "VIEW_TRANSFORMS TEXTURE_ATLAS TEXTURE_ALBEDO_GLOBAL TEXTURE_ALPHA_USAGE VERTEX_COLOUR FOG_DISTANCE"},
        {"model-scatter.png", "VIEW_TRANSFORMS TEXTURE_ATLAS TEXTURE_ALBEDO_GLOBAL TEXTURE_ALPHA_USAGE VERTEX_COLOUR FOG_DISTANCE SUNLIGHT_DIRECT_LIGHTING LIGHT_SCATTERING "
                              "AMBIENT_LIGHTING ALBEDO_LIGHTING"},
    };
    MaterialTextures();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        Target(GL_RGBA8);
        ClearToMarker();
        GLuint program = Program(ModelImageGenerate(0, ShaderStageType::Vertex, c.effects), ModelImageGenerate(0, ShaderStageType::Fragment, c.effects), kModelAttributes);
        BindMaterialUniforms(program);
        glUniform1f(glGetUniformLocation(program, "uAlphaTestThreshold"), 0.5f);
        glUniform3f(glGetUniformLocation(program, "uCameraPosition"), -3.0f, 0.0f, 1.0f);
        // Fog from 3 to 4 units; the density 0.1 would haze the near corners if it were applied per
        // unit: (1 / (end - start), end, sky fall-off, density).
        glUniform4f(glGetUniformLocation(program, "uFogColour"), 0.5f, 0.6f, 0.7f, 127.5f);
        glUniform4f(glGetUniformLocation(program, "uFogParams"), 1.0f, 4.0f, 18.0f, 0.1f);
        glUniform3f(glGetUniformLocation(program, "uSunColour"), 0.0f, 0.0f, 0.0f);
        glUniform3f(glGetUniformLocation(program, "uAmbientColour"), 1.0f, 1.0f, 1.0f);
        glUniform3f(glGetUniformLocation(program, "uInvSunDirection"), 0.8f, 0.0f, -0.6f);
        glUniform3f(glGetUniformLocation(program, "uOutscatteringAmount"), 0.9f, 0.5f, 0.2f);
        glUniform3f(glGetUniformLocation(program, "uInscatteringAmount"), 0.6f, 0.4f, 0.9f);
        glUniform3f(glGetUniformLocation(program, "uScatteringTintColour"), 0.8f, 0.9f, 1.0f);
        glUniform4f(glGetUniformLocation(program, "uScatteringParameters"), 0.3f, 3.5f, 8.0f, 1.5f);
        DrawMesh();
        EXPECT_TRUE(test::ImagesMatch(ReadReferencePng(c.reference), test::ReadFramebufferImage(), 2));
    }
}

// The scene functions the model bodies call, probed case by case against python: the caustics term
// (inside and outside its map, below and above the water plane, with and without the over-water
// fade), the viewport map laid over the screen (scaled, mirrored, scrolled, repeated) and the
// refraction image (its blurred layer, the moved lookup, and the unmoved one where the moved one
// would show something in front of the surface).
TEST_F(ModelProgramImagesTest, SceneFunctionsReturnWhatPythonWorksOut)
{
    Target(GL_R32F);
    std::vector<float> cases = ModelImageReadFloats("scene-cases.f32");
    std::vector<float> expected = ModelImageReadFloats("scene-expected.f32");
    ASSERT_EQ(cases.size(), 16u * 4u * 4u);
    ASSERT_EQ(expected.size(), 16u * 4u);
    Texture2D(4, 16, 4, GL_RGBA32F, GL_RGBA, GL_FLOAT, cases.data());
    std::vector<uint8_t> caustics(16);
    for (size_t i = 0; i < caustics.size(); ++i)
        caustics[i] = uint8_t(16 * i + 8);
    Texture2D(5, 4, 4, GL_R8, GL_RED, GL_UNSIGNED_BYTE, caustics.data());
    std::vector<uint8_t> viewport(4 * 2 * 4, 255);
    for (size_t i = 0; i < 8; ++i)
        viewport[i * 4] = uint8_t(30 * i + 10);
    Texture2D(6, 4, 2, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, viewport.data());
    std::vector<uint8_t> layers(2 * 2 * 4 * 4, 255);
    for (size_t layer = 0; layer < 4; ++layer) {
        for (size_t texel = 0; texel < 4; ++texel)
            layers[(layer * 4 + texel) * 4] = uint8_t(60 * layer + 20 * (texel % 2) + 10);
    }
    NewTexture(GL_TEXTURE_2D_ARRAY, 7);
    glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA8, 2, 2, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, layers.data());
    const float depths[4] = {0.3f, 0.8f, 0.3f, 0.8f};
    Texture2D(8, 2, 2, GL_R32F, GL_RED, GL_FLOAT, depths);

    const std::string caseFetch = "uniform highp sampler2D uCases;\nuniform int uRow;\n";
    const std::string causticsDeclarations = "uniform sampler2D uCausticsMap;\nuniform highp float uCausticsPlaneHeight;\n"
                                             "uniform highp mat4 uCausticsViewProjMatrix;\nuniform vec2 uCausticsOverWaterFade;\n";
    const std::string causticsMain = "   gl_FragColor = vec4(CalculateCausticsTerm(c.xyz));\n";
    const std::string probes[4] = {
        "#define CAUSTICS\n" + causticsDeclarations + ExpandFile(kShaderFileCaustics) + "@" + causticsMain,
        "#define CAUSTICS\n#define CAUSTICS_OVERWATER\n" + causticsDeclarations + ExpandFile(kShaderFileCaustics) + "@" + causticsMain,
        std::string("#define VIEWPORTMAP\nuniform sampler2D uViewportMap;\nuniform vec2 uViewportMapTextureSize;\n") +
            ExpandFile(kShaderFileViewportMap) +
            "@   gl_FragColor = vec4(SampleViewportMapColour(c.xy, vec2(c.z, 0.5), vec2(0.25, -0.125), c.w).r);\n",
        std::string("#define REFRACTION\n") + ExpandFile(kShaderFileRefractionUniforms) + ExpandFile(kShaderFileRefraction) +
            "@   gl_FragColor = vec4(CalculateRefractionColour(vec2(c.x, 0.25), vec3(c.w, 0.0, 1.0), 0.25, c.y, c.z).r);\n"};
    // Clip = (x, z, 0, 1): the caustics map seen along -y, column by column.
    const float causticsView[16] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    for (int row = 0; row < 4; ++row) {
        const std::string& probe = probes[row];
        const size_t split = probe.find('@');
        const std::string text = caseFetch + probe.substr(0, split) +
                                 "void main()\n{\n   vec4 c = texelFetch(uCases, ivec2(int(gl_FragCoord.x), uRow), 0);\n" +
                                 probe.substr(split + 1) + "}\n";
        GLuint program = Program(PlainVertex(), ProbeFragment(text), {"aPos"});
        glUniform1i(glGetUniformLocation(program, "uCases"), 4);
        glUniform1i(glGetUniformLocation(program, "uRow"), row);
        glUniform1i(glGetUniformLocation(program, "uCausticsMap"), 5);
        glUniform1f(glGetUniformLocation(program, "uCausticsPlaneHeight"), 0.25f);
        glUniformMatrix4fv(glGetUniformLocation(program, "uCausticsViewProjMatrix"), 1, GL_FALSE, causticsView);
        glUniform2f(glGetUniformLocation(program, "uCausticsOverWaterFade"), 0.5f, 1.5f);
        glUniform1i(glGetUniformLocation(program, "uViewportMap"), 6);
        glUniform2f(glGetUniformLocation(program, "uViewportMapTextureSize"), 4.0f, 2.0f);
        glUniform1i(glGetUniformLocation(program, "uRefractionMap"), 7);
        glUniform1i(glGetUniformLocation(program, "uRefractionDepth"), 8);
        glUniform4f(glGetUniformLocation(program, "uRefractionViewportLookupScale"), 4.0f, 0.0f, 2.0f, 2.0f);
        glViewport(0, row, 16, 1);
        DrawQuad(2, -1);
    }
    std::vector<float> read(16 * 4);
    glReadPixels(0, 0, 16, 4, GL_RED, GL_FLOAT, read.data());
    const char* rows[4] = {"caustics", "caustics over water", "viewport map", "refraction"};
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_NEAR(read[i], expected[i], 1e-3) << rows[i / 16] << " case " << i % 16 << " (" << cases[i * 4] << ", " << cases[i * 4 + 1]
                                                << ", " << cases[i * 4 + 2] << ", " << cases[i * 4 + 3] << ")";
}

// The lit start-up variants of both material kinds, kept for regression.
TEST_F(ModelProgramImagesTest, LitStartUpVariantsMatchTheirKeptImages)
{
    MaterialTextures();
    const std::string lit = "VIEW_TRANSFORMS TEXTURE_ATLAS TEXTURE_ALBEDO_GLOBAL TEXTURE_ALPHA_USAGE VERTEX_COLOUR SUNLIGHT_DIRECT_LIGHTING AMBIENT_LIGHTING DIFFUSE_LIGHTING "
                            "SPECULAR_LIGHTING ALBEDO_LIGHTING IRRADIANCE_LIGHTING GLOBAL_ENVIRONMENTMAPPING TINT";
    struct Case {
        const char* name;
        const char* extra;
        const char* mesh;
    };
    for (const Case& c : {Case {"model-lit", "", "mesh1.bin"}, Case {"model-lit-kv8", " KV8_MATERIAL", "mesh1-kv8.bin"}}) {
        SCOPED_TRACE(c.name);
        Target(GL_RGBA8);
        ClearToMarker();
        GLuint program = Program(ModelImageGenerate(0, ShaderStageType::Vertex, lit + c.extra), ModelImageGenerate(0, ShaderStageType::Fragment, lit + c.extra),
                                 kModelAttributes);
        BindMaterialUniforms(program);
        glUniform1f(glGetUniformLocation(program, "uAlphaTestThreshold"), 0.5f);
        glUniform3f(glGetUniformLocation(program, "uSunColour"), 1.0f, 0.9f, 0.7f);
        glUniform3f(glGetUniformLocation(program, "uInvSunDirection"), 0.3f, 0.4f, 0.866f);
        glUniform4f(glGetUniformLocation(program, "uTint"), 0.2f, 0.4f, 0.9f, 0.25f);
        const float sh[7][4] = {{0.05f, 0.02f, 0.1f, 0.2f}, {0.04f, 0.05f, 0.1f, 0.2f}, {0.03f, 0.02f, 0.1f, 0.25f}, {0.0f, 0.0f, 0.0f, 0.0f},
                                {0.0f, 0.0f, 0.0f, 0.0f},   {0.0f, 0.0f, 0.0f, 0.0f},   {0.0f, 0.0f, 0.0f, 0.0f}};
        glUniform4fv(glGetUniformLocation(program, "uIrradianceSHCoefs"), 7, &sh[0][0]);
        DrawMesh(c.mesh);
        EXPECT_TRUE(test::MatchesReferenceImage(std::string("shaders/") + c.name, 1));
    }
}

// The normal pass writes the surface normal as colour * 2 - 1 within one step of an 8-bit channel,
// and the batch flags byte in alpha.
TEST_F(ModelProgramImagesTest, NormalPassDecodesToTheSurfaceNormal)
{
    Target(GL_RGBA8);
    MaterialTextures();
    GLuint program = Program(ModelImageGenerate(2, ShaderStageType::Vertex, "VIEW_TRANSFORMS"), ModelImageGenerate(2, ShaderStageType::Fragment, "VIEW_TRANSFORMS"),
                             kModelAttributes);
    BindMaterialUniforms(program);
    DrawMesh("mesh1-tilted.bin");
    // The tilted quad's normal bytes.
    const float n[3] = {40.0f / 127.0f, -60.0f / 127.0f, 100.0f / 127.0f};
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    test::RgbaImage drawn = test::ReadFramebufferImage();
    for (size_t i = 0; i < drawn.pixels.size(); i += 4) {
        for (int c = 0; c < 3; ++c)
            ASSERT_NEAR(drawn.pixels[i + size_t(c)] / 255.0 * 2.0 - 1.0, n[c] / length, 1.0 / 127.0) << "pixel " << i / 4 << " channel " << c;
        ASSERT_EQ(drawn.pixels[i + 3], 3) << "batch flags";
    }
}

// The point-light shadow pass stores the squared distance from the light to the surface's world
// position, times the clip value, as the fragment's depth.
TEST_F(ModelProgramImagesTest, PointLightShadowDepthIsTheScaledSquaredDistance)
{
    std::vector<float> expected = ModelImageReadFloats("pointshadow.f32");
    ASSERT_EQ(expected.size(), size_t(kSize * kSize));
    Target(GL_RGBA8);
    GLuint depth = NewTexture(GL_TEXTURE_2D, 5);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_DEPTH_COMPONENT32F, kSize, kSize);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depth, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_ALWAYS);
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    GLuint program = Program(ModelImageGenerate(4, ShaderStageType::Vertex, ""), ModelImageGenerate(4, ShaderStageType::Fragment, ""), kModelAttributes);
    Identity(program, "uModelMatrix");
    // World = model position x 100 + (5, 2, -20), columns as GL reads them.
    const float world[16] = {100, 0, 0, 0, 0, 100, 0, 0, 0, 0, 100, 0, 5, 2, -20, 1};
    glUniformMatrix4fv(glGetUniformLocation(program, "uWorldMatrix"), 1, GL_FALSE, world);
    glUniform1f(glGetUniformLocation(program, "uVertexScale"), 1.0f / 64.0f);
    glUniform4f(glGetUniformLocation(program, "uLightPos"), 30.0f, -12.0f, 45.0f, 1.0f);
    glUniform4f(glGetUniformLocation(program, "uLightNearFarClip"), 1.0f, 1000.0f, 0.00002f, 0.0f);
    DrawMesh();
    glDisable(GL_DEPTH_TEST);
    std::vector<float> read(size_t(kSize * kSize));
    glReadPixels(0, 0, kSize, kSize, GL_DEPTH_COMPONENT, GL_FLOAT, read.data());
    for (size_t i = 0; i < read.size(); ++i)
        ASSERT_NEAR(read[i], expected[i], 1e-5 + expected[i] * 1e-5) << "pixel " << i % kSize << ", " << i / kSize;
}

// A skinned vertex moves by its own bone's transform (three rows of uBoneTransforms), before the
// model transform; its neighbour on bone 0 (identity) does not move.
TEST_F(ModelProgramImagesTest, SkinnedVertexMovesByItsBone)
{
    const std::string effects = "VIEW_TRANSFORMS ANIMATION_VERTEX";
    Target(GL_RGBA8);  // a draw needs a complete framebuffer, also with rasterising off
    GLuint program = glCreateProgram();
    programs.push_back(program);
    const std::string texts[2] = {ModelImageGenerate(0, ShaderStageType::Vertex, effects), ModelImageGenerate(0, ShaderStageType::Fragment, effects)};
    for (int stage = 0; stage < 2; ++stage) {
        GLuint shader = glCreateShader(stage == 0 ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
        const char* text = texts[stage].c_str();
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        glAttachShader(program, shader);
        glDeleteShader(shader);
    }
    for (size_t i = 0; i < kModelAttributes.size(); ++i)
        glBindAttribLocation(program, GLuint(i), kModelAttributes[i]);
    const char* varying = "vWorldPosition";
    glTransformFeedbackVaryings(program, 1, &varying, GL_INTERLEAVED_ATTRIBS);
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    ASSERT_EQ(linked, GL_TRUE);
    glUseProgram(program);
    // Model: a translation by (1000, 0, 0); bone 2: a quarter turn about z, then (10, 20, 30).
    const float model[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1000, 0, 0, 1};
    glUniformMatrix4fv(glGetUniformLocation(program, "uModelMatrix"), 1, GL_FALSE, model);
    glUniform1f(glGetUniformLocation(program, "uVertexScale"), 2.0f);
    std::vector<float> bones(168 * 4, 0.0f);
    const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const float turn[12] = {0, -1, 0, 10, 1, 0, 0, 20, 0, 0, 1, 30};
    std::memcpy(&bones[0], identity, sizeof identity);
    std::memcpy(&bones[24], turn, sizeof turn);
    glUniform4fv(glGetUniformLocation(program, "uBoneTransforms"), 168, bones.data());
    // Label 5, bone 2 and label 1, bone 0.
    Attribute(0, 4, {1.0f, 2.0f, 3.0f, 5.0f * 256.0f + 2.0f, 1.0f, 2.0f, 3.0f, 256.0f});
    GLuint captured = 0;
    glGenBuffers(1, &captured);
    buffers.push_back(captured);
    glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, captured);
    glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, 6 * sizeof(float), nullptr, GL_STATIC_READ);
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, captured);
    glEnable(GL_RASTERIZER_DISCARD);
    glBeginTransformFeedback(GL_POINTS);
    glDrawArrays(GL_POINTS, 0, 2);
    glEndTransformFeedback();
    glDisable(GL_RASTERIZER_DISCARD);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    float out[6] = {};
    glGetBufferSubData(GL_TRANSFORM_FEEDBACK_BUFFER, 0, sizeof out, out);
    // (2, 4, 6) turned to (-4, 2, 6), moved by (10, 20, 30), then by the model's 1000.
    EXPECT_FLOAT_EQ(out[0], 1006.0f);
    EXPECT_FLOAT_EQ(out[1], 22.0f);
    EXPECT_FLOAT_EQ(out[2], 36.0f);
    EXPECT_FLOAT_EQ(out[3], 1002.0f);
    EXPECT_FLOAT_EQ(out[4], 4.0f);
    EXPECT_FLOAT_EQ(out[5], 6.0f);
}

}
}
