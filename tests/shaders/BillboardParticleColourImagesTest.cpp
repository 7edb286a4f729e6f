// The billboard and particle programs drawn on llvmpipe into a float target and read back: their
// vertex colours and atlas texels are display values, and under GAMMA_CORRECT_INPUTS both are made
// linear (the colour with the environment colours' power, the texel with the sRGB curve unless the
// device decodes sRGB textures itself) before the linear sun falls on them, as the ground and the
// model programs do. The expectations are worked out here from those formulas alone.
#include "ProgramImageFixture.h"

#include "shaders/ProgramCatalogue.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace hvn {
namespace {

using test::ImageDevice;
using test::kSize;

// The billboard program's attributes in location order, then the particle program's.
const std::vector<const char*> kBillboardColourAttributes = {"aVertexPositionDepthOffset", "aVertexColour", "aBillboardSize",
                                                             "aMaterialSettingsSlotXY_UV", "aBone_Label_BillboardLabel"};
const std::vector<const char*> kParticleColourAttributes = {"aVertexPosition", "aParticleSize", "aVertexColour",
                                                            "aMaterialSettingsSlotXY_Rotation", "aParticleUV"};

// A saturated display colour: its linear form differs from it by far more than the tolerance.
constexpr std::array<float, 3> kBillboardParticleColour {0.9f, 0.35f, 0.1f};
// The atlas is one grey texel value everywhere, so every slot and corner reads it.
constexpr uint8_t kBillboardParticleTexel = 128;
constexpr std::array<float, 3> kBillboardParticleSun {0.5f, 0.25f, 1.0f};
constexpr std::array<float, 3> kBillboardParticleAmbient {0.1f, 0.2f, 0.05f};

float BillboardParticleSrgbToLinear(float c)
{
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

struct BillboardParticleColourCase {
    const char* effects;
    bool deviceDecodesSrgb;
    bool linear;
    bool sunlit;
};

// Both programs: as they are; made linear, with the texel decoded by the program or by the device;
// particles also lit by the sun and ambient colours.
const BillboardParticleColourCase kBillboardParticleColourCases[] = {
    {"VIEW_TRANSFORMS", false, false, false},
    {"VIEW_TRANSFORMS GAMMA_CORRECT_INPUTS", false, true, false},
    {"VIEW_TRANSFORMS GAMMA_CORRECT_INPUTS", true, true, false},
};

class BillboardParticleColourImagesTest : public test::ProgramImageFixture {
protected:
    static DeviceCapabilities ColourDevice(bool deviceDecodesSrgb)
    {
        DeviceCapabilities caps = ImageDevice(test::Device::Desktop);
        caps.srgbTextures = deviceDecodesSrgb;
        return caps;
    }

    static std::string Generate(int kind, ShaderStageType stage, const std::string& effects, bool deviceDecodesSrgb)
    {
        const ProgramCatalogue& catalogue = ProgramCatalogue::Instance();
        const ShaderSourceGenerator* generator =
            stage == ShaderStageType::Vertex ? catalogue.Vertex(size_t(kind)) : catalogue.Fragment(size_t(kind));
        return generator->Generate(test::EffectsFromNames(effects), ColourDevice(deviceDecodesSrgb));
    }

    static std::string Describe(const BillboardParticleColourCase& c)
    {
        return std::string(c.effects) + (c.deviceDecodesSrgb ? ", device decodes sRGB" : ", program decodes sRGB");
    }

    // A float target, the kind's program for the case, and its textures.
    GLuint TargetAndProgram(int kind, const BillboardParticleColourCase& c, const std::vector<const char*>& attributes)
    {
        Target(GL_RGBA32F);
        GLuint program = Program(Generate(kind, ShaderStageType::Vertex, c.effects, c.deviceDecodesSrgb),
                                 Generate(kind, ShaderStageType::Fragment, c.effects, c.deviceDecodesSrgb), attributes);
        ColourTextures(program);
        return program;
    }

    // A grey atlas on unit 0 and, on unit 1, a settings texture whose slot 0 is a texture of one
    // cell at cell 0 (every other value 0); the target is made first.
    void ColourTextures(GLuint program)
    {
        const std::vector<uint8_t> atlas(size_t(64) * 64 * 4, kBillboardParticleTexel);
        NewTexture(GL_TEXTURE_2D, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, atlas.data());
        std::vector<uint8_t> settings(size_t(128) * 128 * 4, 0);
        settings[4] = 1; // the size texel's first channel: a texture is there
        NewTexture(GL_TEXTURE_2D, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 128, 128, 0, GL_RGBA, GL_UNSIGNED_BYTE, settings.data());
        glUniform1i(glGetUniformLocation(program, "uTextureAtlas"), 0);
        glUniform1i(glGetUniformLocation(program, "uTextureAtlasSettings"), 1);
        glUniform4f(glGetUniformLocation(program, "uAtlasMeta"), 16.0f, 4.0f, 1.0f / 64.0f, 0.0f);
        glUniform1f(glGetUniformLocation(program, "uAlphaTestThreshold"), 0.0f);
        for (const char* matrix : {"uModelMatrix", "uViewMatrix", "uProjectionMatrix", "uViewProjMatrix"})
            Identity(program, matrix);
    }

    static std::vector<float> StripColours()
    {
        std::vector<float> colours;
        for (int v = 0; v < 4; ++v) {
            colours.insert(colours.end(), kBillboardParticleColour.begin(), kBillboardParticleColour.end());
            colours.push_back(1.0f);
        }
        return colours;
    }

    static std::vector<float> ColourOf(const BillboardParticleColourCase& c)
    {
        const float texel = float(kBillboardParticleTexel) / 255.0f;
        std::vector<float> want(3);
        for (size_t k = 0; k < 3; ++k) {
            float colour = kBillboardParticleColour[k];
            float albedo = texel;
            if (c.linear) {
                colour = std::pow(colour, 2.2f);
                if (!c.deviceDecodesSrgb)
                    albedo = BillboardParticleSrgbToLinear(albedo);
            }
            want[k] = colour * albedo;
            if (c.sunlit)
                want[k] *= kBillboardParticleSun[k] + kBillboardParticleAmbient[k];
        }
        return want;
    }

    // Every pixel of the target against `want`; names the worst channel and pixel.
    static void ExpectEverywhere(const std::vector<float>& want)
    {
        std::vector<float> drawn(size_t(kSize) * size_t(kSize) * 4, 0.0f);
        glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_FLOAT, drawn.data());
        for (size_t k = 0; k < 3; ++k) {
            float worst = 0.0f;
            size_t at = 0;
            for (size_t p = 0; p < drawn.size(); p += 4) {
                const float error = std::fabs(drawn[p + k] - want[k]);
                if (error > worst) {
                    worst = error;
                    at = p / 4;
                }
            }
            EXPECT_LT(worst, 1e-3f) << "channel " << k << ": want " << want[k] << ", pixel " << at % size_t(kSize)
                                    << ", " << at / size_t(kSize) << " has " << drawn[at * 4 + k];
        }
    }
};

// A billboard covering the target: its centre at the origin, 2 x 2 wide, corners 0 or 255 per axis.
TEST_F(BillboardParticleColourImagesTest, BillboardColoursAreMadeLinearUnderGammaCorrectInputs)
{
    for (const BillboardParticleColourCase& c : kBillboardParticleColourCases) {
        SCOPED_TRACE(Describe(c));
        GLuint program = TargetAndProgram(5, c, kBillboardColourAttributes);
        glUniform1f(glGetUniformLocation(program, "uFade"), 0.0f);
        // Slot 0, and the strip's corners as 0 or 255 per axis.
        const std::vector<float> slots = {0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255, 255};
        Attribute(0, 4, std::vector<float>(16, 0.0f));
        Attribute(1, 4, StripColours());
        Attribute(2, 2, {2, 2, 2, 2, 2, 2, 2, 2});
        Attribute(3, 4, slots);
        glVertexAttrib4f(4, 0.0f, 0.0f, 0.0f, 0.0f);
        DrawStrip(4);
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        ExpectEverywhere(ColourOf(c));
    }
}

// A particle covering the target: centre at the origin, half diagonal sqrt 2, the corners' angles
// (in 256ths of a turn) 160, 224, 96 and 32 give the strip's corners (-1,-1), (1,-1), (-1,1), (1,1).
TEST_F(BillboardParticleColourImagesTest, ParticleColoursAreMadeLinearUnderGammaCorrectInputs)
{
    std::vector<BillboardParticleColourCase> cases(std::begin(kBillboardParticleColourCases),
                                                   std::end(kBillboardParticleColourCases));
    cases.push_back({"VIEW_TRANSFORMS GAMMA_CORRECT_INPUTS SUNLIGHT_DIRECT_LIGHTING", true, true, true});
    cases.push_back({"VIEW_TRANSFORMS SUNLIGHT_DIRECT_LIGHTING", true, false, true});
    for (const BillboardParticleColourCase& c : cases) {
        SCOPED_TRACE(Describe(c));
        GLuint program = TargetAndProgram(11, c, kParticleColourAttributes);
        glUniform3fv(glGetUniformLocation(program, "uSunColour"), 1, kBillboardParticleSun.data());
        glUniform3fv(glGetUniformLocation(program, "uAmbientColour"), 1, kBillboardParticleAmbient.data());
        glUniform3f(glGetUniformLocation(program, "uInvSunDirection"), 0.0f, 0.0f, 1.0f);
        // Slot 0 and the corners' angles.
        const std::vector<float> slots = {0, 0, 160, 0, 0, 0, 224, 0, 0, 0, 96, 0, 0, 0, 32, 0};
        const float half = std::sqrt(2.0f);
        Attribute(0, 3, std::vector<float>(12, 0.0f));
        Attribute(1, 2, {half, 1, half, 1, half, 1, half, 1});
        Attribute(2, 4, StripColours());
        Attribute(3, 4, slots);
        Attribute(4, 2, {0, 0, 1, 0, 0, 1, 1, 1});
        DrawStrip(4);
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        ExpectEverywhere(ColourOf(c));
    }
}

} // namespace
} // namespace hvn
