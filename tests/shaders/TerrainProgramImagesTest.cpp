// The ground program drawn on llvmpipe into a float target and read back: the tile colour as it is,
// and made linear with the environment colours' power under GAMMA_CORRECT_INPUTS, against the
// formula worked out here.
#include "ProgramImageFixture.h"

#include "shaders/ProgramCatalogue.h"

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace hvn {
namespace {

using test::ImageDevice;
using test::kSize;

// The ground program's attributes in location order.
const std::vector<const char*> kTerrainImageAttributes = {
    "aVertexPosition", "aVertexNormal_FogProportion", "aMaterialSettingsSlotXY_MaterialSettingsSlotXY2",
    "aMaterialSettingsSlotXY3", "aTextureScale", "aVertexColour", "aTextureWeight", "aMaterialProperties"};
// Packed x and z are stored less this; the ground program adds it back.
constexpr float kTerrainImagePackedOffset = 16383.0f;
constexpr std::array<float, 3> kTerrainImageTileColour {0.5f, 0.25f, 0.75f};

std::string TerrainImageGenerate(ShaderStageType stage, const std::string& effects)
{
    const ProgramCatalogue& catalogue = ProgramCatalogue::Instance();
    const ShaderSourceGenerator* generator = stage == ShaderStageType::Vertex ? catalogue.Vertex(6) : catalogue.Fragment(6);
    return generator->Generate(test::EffectsFromNames(effects), ImageDevice(test::Device::Desktop));
}

class TerrainProgramImagesTest : public test::ProgramImageFixture {
protected:
    // The ground over the whole target at z = 0 in world units equal to clip units: the view and
    // projection are identities.
    void DrawGround()
    {
        const std::vector<float> corners = {-1, -1, 1, -1, -1, 1, 1, 1};
        std::vector<float> positions;
        std::vector<float> colours;
        for (size_t i = 0; i < corners.size(); i += 2) {
            positions.insert(positions.end(), {corners[i] - kTerrainImagePackedOffset, corners[i + 1], -kTerrainImagePackedOffset});
            colours.insert(colours.end(), {kTerrainImageTileColour[0], kTerrainImageTileColour[1], kTerrainImageTileColour[2], 1.0f});
        }
        Attribute(0, 3, positions);
        Attribute(1, 4, std::vector<float>(16, 0.0f));
        Attribute(5, 4, colours);
        for (GLuint unused : {2u, 3u, 4u, 6u, 7u})
            glVertexAttrib4f(unused, 0.0f, 0.0f, 0.0f, 0.0f);
        DrawStrip(4);
    }

    static std::vector<float> ReadFloats()
    {
        std::vector<float> pixels(size_t(kSize) * size_t(kSize) * 4, 0.0f);
        glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_FLOAT, pixels.data());
        return pixels;
    }
};

TEST_F(TerrainProgramImagesTest, TheTileColourIsMadeLinearUnderGammaCorrectInputs)
{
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
        GLuint program = Program(TerrainImageGenerate(ShaderStageType::Vertex, c.effects),
                                 TerrainImageGenerate(ShaderStageType::Fragment, c.effects), kTerrainImageAttributes);
        Identity(program, "uModelMatrix");
        Identity(program, "uViewMatrix");
        Identity(program, "uProjectionMatrix");
        Identity(program, "uViewProjMatrix");
        glUniform1f(glGetUniformLocation(program, "uFade"), 1.0f);
        DrawGround();
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        const std::vector<float> drawn = ReadFloats();

        size_t worst = 0;
        float worstError = 0.0f;
        for (size_t p = 0; p < drawn.size(); p += 4) {
            for (size_t k = 0; k < 3; ++k) {
                const float want = c.linear ? std::pow(kTerrainImageTileColour[k], 2.2f) : kTerrainImageTileColour[k];
                const float error = std::fabs(drawn[p + k] - want);
                if (error > worstError) {
                    worstError = error;
                    worst = p;
                }
            }
        }
        EXPECT_LT(worstError, 1e-3f) << "pixel " << (worst / 4) % size_t(kSize) << ", " << (worst / 4) / size_t(kSize);
    }
}

} // namespace
} // namespace hvn
