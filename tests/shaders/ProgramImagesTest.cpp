// The login screen's helper programs and the utility library drawn on llvmpipe into 64 x 64
// targets and compared with what python computes from the formulas alone (tools/glsl_reference.py),
// then with the images kept in the tree for regression (regenerated with
// KILN_UPDATE_REFERENCE_IMAGES=1; the formula references never are).
#include "ProgramImageFixture.h"
#include "ProgramSourceSupport.h"

#include "shaders/ProgramCatalogue.h"
#include "shaders/ShaderFileTable.h"
#include "shaders/ShaderIncludeResolver.h"
#include "support/TreePaths.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

using test::kSize;

std::filesystem::path ReferenceFile(const char* name)
{
    return std::filesystem::path(KILN_GLSL_REFERENCE_DIR) / name;
}

class ProgramImagesTest : public test::ProgramImageFixture {};

using test::ImageDevice;

// Effect names are separated by spaces. One that matches no effect records a test failure in
// EffectsFromNames and is left out; generation still goes on with the rest.
std::string ImageGenerate(int kind, ShaderStageType stage, const char* effects, const DeviceCapabilities& caps)
{
    const ProgramCatalogue& catalogue = ProgramCatalogue::Instance();
    const ShaderSourceGenerator* generator =
        stage == ShaderStageType::Vertex ? catalogue.Vertex(size_t(kind)) : catalogue.Fragment(size_t(kind));
    return generator->Generate(test::EffectsFromNames(effects), caps);
}

// A program over the utility library alone: the header, the conversion, pack and unpack files,
// then `body`.
std::string LibraryFragment(const char* body)
{
    // GLSL needs a function declared before it is called, so the library files go in ahead of
    // `body`, whose main() calls them.
    ShaderSourceStream s(ShaderStageType::Fragment, ImageDevice(test::Device::Desktop));
    ShaderIncludeResolver& resolver = ShaderIncludeResolver::Instance();
    s << resolver.Expand(kShaderFileConversionUtils) << resolver.Expand(kShaderFilePackUtils)
      << resolver.Expand(kShaderFileUnpackUtils) << body;
    return s.str();
}

std::string ImagePlainVertex()
{
    ShaderSourceStream s(ShaderStageType::Vertex, ImageDevice(test::Device::Desktop));
    s << "attribute vec2 aPos;\nvoid main()\n{\n   gl_Position = vec4(aPos, 0.0, 1.0);\n}\n";
    return s.str();
}

// One line of probes.txt. `bytes` is the expected packing of `value` in red, green, blue, alpha
// order, and `decoded` is what those bytes unpack to. `linear` and `srgb` are the expected results
// of SRGBToLinear and LinearToSRGB, each applied to `value` itself and not to one another.
struct Probe {
    float value;
    std::array<int, 4> bytes;
    double decoded;
    double linear;
    double srgb;
};

// A line holds nine fields separated by white space. The value is taken from the first, its bit
// pattern in hexadecimal; the decimal form after it is read to step over it. A file that cannot be
// opened gives an empty vector, which is why the callers assert the count before they draw or
// index anything.
std::vector<Probe> ReadProbes()
{
    std::vector<Probe> probes;
    std::ifstream in(ReferenceFile("probes.txt"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Probe p {};
        std::string bits;
        double decimal = 0.0;
        fields >> bits >> decimal >> p.bytes[0] >> p.bytes[1] >> p.bytes[2] >> p.bytes[3] >> p.decoded >> p.linear >> p.srgb;
        uint32_t raw = uint32_t(std::stoul(bits, nullptr, 16));
        // Copying the bytes reinterprets the pattern without breaking the aliasing rules: 3f800000
        // becomes 1.0f, where a cast would convert the integer to 1065353216.0f.
        std::memcpy(&p.value, &raw, sizeof raw);
        probes.push_back(p);
    }
    return probes;
}

// The probe values as an R32F texture, one per pixel of the 64 x 64 grid in reading order.
void UploadProbeValues(GLuint texture, const std::vector<Probe>& probes)
{
    // Probe i sits at x = i % 64, y = i / 64, so probe 999 is at (39, 15) and the pixels after it
    // hold 0. At most 4096 probes may be passed, one for each pixel.
    std::vector<float> values(size_t(kSize * kSize), 0.0f);
    for (size_t i = 0; i < probes.size(); ++i)
        values[i] = probes[i].value;
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, kSize, kSize, 0, GL_RED, GL_FLOAT, values.data());
}

// Runs two passes with a read-back between them. The first packs each probe and compares the bytes
// exactly; the second unpacks those same bytes into a float target and compares the result with
// the original value.
TEST_F(ProgramImagesTest, PackedValuesComeBackThroughAnRgba8Target)
{
    std::vector<Probe> probes = ReadProbes();
    ASSERT_EQ(probes.size(), 1000u);
    // Pack every value into an RGBA8 target.
    Target(GL_RGBA8);
    // Row 0 is the lowest row both for the upload and for glReadPixels, and texelFetch at the
    // truncated gl_FragCoord reads the texel under the pixel (39.5 becomes 39). Result i therefore
    // belongs to probe i, with no flip and no filtering.
    UploadProbeValues(NewTexture(GL_TEXTURE_2D), probes);
    GLuint pack = Program(ImagePlainVertex(), LibraryFragment("uniform highp sampler2D uValues;\nvoid main()\n{\n"
                                                         "   gl_FragColor = PackFloatToRGBA(texelFetch(uValues, ivec2(gl_FragCoord.xy), 0).r);\n}\n"),
                          {"aPos"});
    glUniform1i(glGetUniformLocation(pack, "uValues"), 0);
    DrawQuad(2, -1);
    std::vector<uint8_t> bytes(size_t(kSize * kSize * 4));
    glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    for (size_t i = 0; i < probes.size(); ++i) {
        const Probe& p = probes[i];
        for (int c = 0; c < 4; ++c)
            ASSERT_EQ(int(bytes[i * 4 + size_t(c)]), p.bytes[size_t(c)]) << "value " << p.value << " channel " << c;
        // python's decoding of the same bytes.
        ASSERT_NEAR(p.decoded, p.value, 1e-5) << i;
    }

    // Decode the written bytes again on the GPU.
    GLuint packed = NewTexture(GL_TEXTURE_2D);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    // An 8-bit target would round the result to steps of 1/255, about 0.004, far coarser than the
    // 1e-5 allowed below.
    Target(GL_R32F);
    GLuint unpack = Program(ImagePlainVertex(), LibraryFragment("uniform sampler2D uPacked;\nvoid main()\n{\n"
                                                           "   gl_FragColor = vec4(UnpackRGBAToFloat(texelFetch(uPacked, ivec2(gl_FragCoord.xy), 0)));\n}\n"),
                            {"aPos"});
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, packed);
    glUniform1i(glGetUniformLocation(unpack, "uPacked"), 0);
    DrawQuad(2, -1);
    std::vector<float> decoded(size_t(kSize * kSize));
    glReadPixels(0, 0, kSize, kSize, GL_RED, GL_FLOAT, decoded.data());
    for (size_t i = 0; i < probes.size(); ++i)
        ASSERT_NEAR(decoded[i], probes[i].value, 1e-5) << i;
}

TEST_F(ProgramImagesTest, SrgbCurvesFollowTheStandardPiecewiseCurve)
{
    std::vector<Probe> probes = ReadProbes();
    ASSERT_EQ(probes.size(), 1000u);
    // Two float channels take both curves in a single draw without clamping or 8-bit rounding. The
    // blue and alpha written by the shader have no channel to go to and are dropped.
    Target(GL_RG32F);
    UploadProbeValues(NewTexture(GL_TEXTURE_2D), probes);
    GLuint program = Program(ImagePlainVertex(), LibraryFragment("uniform highp sampler2D uValues;\nvoid main()\n{\n"
                                                            "   float v = texelFetch(uValues, ivec2(gl_FragCoord.xy), 0).r;\n"
                                                            "   gl_FragColor = vec4(SRGBToLinear(v), LinearToSRGB(v), 0.0, 1.0);\n}\n"),
                             {"aPos"});
    glUniform1i(glGetUniformLocation(program, "uValues"), 0);
    DrawQuad(2, -1);
    std::vector<float> rg(size_t(kSize * kSize * 2));
    glReadPixels(0, 0, kSize, kSize, GL_RG, GL_FLOAT, rg.data());
    for (size_t i = 0; i < probes.size(); ++i) {
        ASSERT_NEAR(rg[i * 2], probes[i].linear, 1e-3) << probes[i].value;
        ASSERT_NEAR(rg[i * 2 + 1], probes[i].srgb, 1e-3) << probes[i].value;
    }
}

TEST_F(ProgramImagesTest, TextureCopyGivesTheSourceBack)
{
    test::RgbaImage source;
    ASSERT_TRUE(test::ReadPng(ReferenceFile("copy-source.png"), source));
    Target(GL_RGBA8);
    NewTexture(GL_TEXTURE_2D);
    // GL's first row is the image's last.
    std::vector<uint8_t> bottomUp(source.pixels.size());
    const size_t row = size_t(kSize) * 4;
    for (int y = 0; y < kSize; ++y)
        std::memcpy(bottomUp.data() + size_t(y) * row, source.pixels.data() + size_t(kSize - 1 - y) * row, row);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    const DeviceCapabilities caps = ImageDevice(test::Device::Desktop);
    GLuint program = Program(ImageGenerate(16, ShaderStageType::Vertex, "", caps), ImageGenerate(16, ShaderStageType::Fragment, "", caps),
                             {"aVertexPosition2D", "aTextureUV"});
    // With the identity as projection the quad's coordinates are clip coordinates already, and the
    // 64 x 64 texels fall one to a pixel. That is what lets both comparisons below demand a
    // tolerance of 0.
    Identity(program, "uProjectionMatrix");
    glUniform1i(glGetUniformLocation(program, "uColorTexture"), 0);
    DrawQuad(2, 1);
    EXPECT_TRUE(test::ImagesMatch(source, test::ReadFramebufferImage(), 0));
    EXPECT_TRUE(test::MatchesReferenceImage("shaders/texture-copy", 0));
}

TEST_F(ProgramImagesTest, CubemapBlendMixesAQuarterOfTheSecondMapFaceByFace)
{
    // The face colours of tools/glsl_reference.py.
    const uint8_t a[6][3] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {250, 250, 10}, {10, 250, 250}, {128, 128, 128}};
    // Both tables give red, green and blue for the faces in GL's order +X, -X, +Y, -Y, +Z, -Z, and
    // have to stay equal to the script's, or the expected images no longer describe these inputs.
    // With a weight of 0.25 and no sRGB decoding, green on face 0 comes to 0.75 * 30 + 0.25 * 10 =
    // 25.
    const uint8_t b[6][3] = {{10, 10, 10}, {255, 255, 255}, {100, 0, 200}, {0, 0, 0}, {60, 120, 180}, {255, 0, 128}};
    struct Case {
        test::Device device;
        const char* reference;
    };
    for (const Case& c : {Case {test::Device::Desktop, "cubeblend-srgb"}, Case {test::Device::NoSrgb, "cubeblend-plain"}}) {
        SCOPED_TRACE(c.reference);
        const bool srgb = c.device == test::Device::Desktop;
        Target(GL_RGBA8);
        for (int map = 0; map < 2; ++map) {
            NewTexture(GL_TEXTURE_CUBE_MAP, map);
            for (int face = 0; face < 6; ++face) {
                const uint8_t* rgb = map == 0 ? a[face] : b[face];
                const uint8_t texel[4] = {rgb[0], rgb[1], rgb[2], 255};
                // Stored sRGB-encoded: with sRGB textures GL decodes them when sampling.
                glTexImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), 0, srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8, 1, 1, 0, GL_RGBA,
                             GL_UNSIGNED_BYTE, texel);
            }
        }
        const DeviceCapabilities caps = ImageDevice(c.device);
        GLuint program = Program(ImageGenerate(21, ShaderStageType::Vertex, "", caps), ImageGenerate(21, ShaderStageType::Fragment, "", caps),
                                 {"aPos", "aTexCoord"});
        glUniform1i(glGetUniformLocation(program, "sTextureCubeA"), 0);
        glUniform1i(glGetUniformLocation(program, "sTextureCubeB"), 1);
        glUniform1f(glGetUniformLocation(program, "uLerpValue"), 0.25f);
        for (int face = 0; face < 6; ++face) {
            // Each face gets a strip ten rows high, counted from the bottom of the target, so face
            // 5 covers rows 50 to 59. The top four rows are not drawn on by this loop.
            glViewport(0, face * 10, kSize, 10);
            glUniform1i(glGetUniformLocation(program, "uCubemapFace"), face);
            DrawQuad(3, 1);
        }
        test::RgbaImage expected;
        ASSERT_TRUE(test::ReadPng(ReferenceFile((std::string(c.reference) + ".png").c_str()), expected));
        EXPECT_TRUE(test::ImagesMatch(expected, test::ReadFramebufferImage(), 1));
        EXPECT_TRUE(test::MatchesReferenceImage(std::string("shaders/") + c.reference, 1));
    }
}

TEST_F(ProgramImagesTest, DepthDownsamplePacksTheTexelAndItsRightNeighbour)
{
    std::vector<float> depth(size_t(kSize * kSize));
    {
        std::ifstream in(ReferenceFile("depthpair.f32"), std::ios::binary);
        in.read(reinterpret_cast<char*>(depth.data()), std::streamsize(depth.size() * sizeof(float)));
        // Reading exactly 16384 bytes leaves the stream good, since the end of a file is met by
        // reading past it. A missing or shorter file fails here.
        ASSERT_TRUE(in.good());
    }
    Target(GL_RGBA8);
    NewTexture(GL_TEXTURE_2D);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32F, kSize, kSize, 0, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    const DeviceCapabilities caps = ImageDevice(test::Device::Desktop);
    GLuint program = Program(ImageGenerate(24, ShaderStageType::Vertex, "", caps), ImageGenerate(24, ShaderStageType::Fragment, "", caps),
                             {"aVertexPosition", "aTextureUV"});
    glUniform1i(glGetUniformLocation(program, "uDepthTexture"), 0);
    // Half of this texel size is one whole texel of the source.
    glUniform2f(glGetUniformLocation(program, "uTexelSize"), 2.0f / kSize, 0.0f);
    DrawQuad(3, 1);
    test::RgbaImage drawn = test::ReadFramebufferImage();
    test::RgbaImage expected;
    ASSERT_TRUE(test::ReadPng(ReferenceFile("depthpair.png"), expected));
    EXPECT_TRUE(test::ImagesMatch(expected, drawn, 0));
    // Each pair decodes to its depth within one step of the second byte (1/64770).
    for (int y = 0; y < kSize; ++y) {
        const int texelRow = y;  // rows are read top-down, as the image is stored
        for (int x = 0; x < kSize; ++x) {
            const uint8_t* p = &drawn.pixels[size_t(y * kSize + x) * 4];
            // 254 * 255 = 64770, so the second byte splits one step of the first into 255 parts:
            // bytes 127 and 0 decode to 0.5, and 127 and 51 to 0.5 + 51 / 64770, about 0.500787.
            const double first = p[0] / 254.0 + p[1] / 64770.0;
            const double second = p[2] / 254.0 + p[3] / 64770.0;
            const double d1 = std::min(double(depth[size_t(texelRow * kSize + x)]), 0.999999);
            // In the last column the right-hand neighbour is the texel itself, as x + 1 = 64 is
            // brought back to 63. A depth of 1.0 is expected as 0.999999, the highest value either
            // pair is compared with.
            const double d2 = std::min(double(depth[size_t(texelRow * kSize + std::min(x + 1, kSize - 1))]), 0.999999);
            ASSERT_NEAR(first, d1, 1.0 / 64770.0) << x << ", " << y;
            ASSERT_NEAR(second, d2, 1.0 / 64770.0) << x << ", " << y;
        }
    }
    EXPECT_TRUE(test::MatchesReferenceImage("shaders/depth-downsample", 0));
}

TEST_F(ProgramImagesTest, EnvironmentReflectionPicksTheFaceTheReflectionPointsAt)
{
    // Opposite faces have complementary colours (+X red and -X cyan, +Y green and -Y magenta, +Z
    // blue and -Z yellow), so picking the face on the wrong side changes red, green and blue at
    // once.
    const uint8_t faces[6][4] = {{255, 0, 0, 255}, {0, 255, 255, 255}, {0, 255, 0, 255},
                                 {255, 0, 255, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}};
    struct Case {
        const char* effects;
        std::array<float, 3> normal;
        std::array<float, 3> camera;
        const char* reference;
    };
    // The normals are of unit length. For a surface point at the origin, the second case looks
    // along (0, 0, -1), and mirroring that about (0.6, 0, 0.8) gives (0.96, 0, 0.28), whose
    // largest part is x. The third gives (0, -0.96, 0.28) in the same way.
    const Case cases[] = {
        {"VIEW_TRANSFORMS", {0.0f, 0.0f, 1.0f}, {0.13f, 0.07f, 0.5f}, "envreflect-0"},
        {"VIEW_TRANSFORMS", {0.6f, 0.0f, 0.8f}, {0.0f, 0.0f, 3.0f}, "envreflect-1"},
        {"VIEW_TRANSFORMS", {0.0f, -0.6f, 0.8f}, {0.0f, 0.0f, 3.0f}, "envreflect-2"},
        {"VIEW_TRANSFORMS IRRADIANCE", {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 3.0f}, "envreflect-irradiance"},
    };
    const float sh[7][4] = {{0.2f, 0.1f, 0.05f, 0.0f},  {0.1f, 0.3f, 0.05f, 0.0f},  {0.05f, 0.1f, 0.4f, 0.0f},
                            {0.02f, 0.01f, 0.03f, 0.0f}, {0.01f, 0.02f, 0.01f, 0.0f}, {0.03f, 0.02f, 0.01f, 0.0f},
                            {0.1f, 0.05f, 0.02f, 0.0f}};
    const DeviceCapabilities caps = ImageDevice(test::Device::Desktop);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        Target(GL_RGBA8);
        NewTexture(GL_TEXTURE_CUBE_MAP);
        for (int face = 0; face < 6; ++face)
            glTexImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, faces[face]);
        GLuint program = Program(ImageGenerate(20, ShaderStageType::Vertex, c.effects, caps), ImageGenerate(20, ShaderStageType::Fragment, c.effects, caps),
                                 {"aVertexPosition", "aVertexNormal"});
        Identity(program, "uModelMatrix");
        Identity(program, "uViewProjMatrix");
        glUniform3f(glGetUniformLocation(program, "uCameraPosition"), c.camera[0], c.camera[1], c.camera[2]);
        glUniform1i(glGetUniformLocation(program, "uGlobalEnvironmentMap"), 0);
        // The 28 floats are contiguous, so one pointer feeds all seven vectors. A program that
        // does not use the array reports location -1, which GL ignores without an error, so the
        // same call serves the cases with and without IRRADIANCE.
        glUniform4fv(glGetUniformLocation(program, "uIrradianceSHCoefs"), 7, &sh[0][0]);
        std::vector<float> normals;
        for (int v = 0; v < 4; ++v)
            normals.insert(normals.end(), c.normal.begin(), c.normal.end());
        Attribute(1, 3, normals);
        DrawQuad(3, -1);
        test::RgbaImage drawn = test::ReadFramebufferImage();
        test::RgbaImage expected;
        ASSERT_TRUE(test::ReadPng(ReferenceFile((std::string(c.reference) + ".png").c_str()), expected));
        // Pixels whose reflection runs too close to a cube edge (alpha 0) may show either face.
        for (size_t i = 0; i < expected.pixels.size(); i += 4) {
            // Copying the drawn pixel over the expected one makes the pair equal, alpha included,
            // which takes it out of the comparison below. The call that compares with the kept
            // image is given no such mask.
            if (expected.pixels[i + 3] == 0)
                std::memcpy(&expected.pixels[i], &drawn.pixels[i], 4);
        }
        EXPECT_TRUE(test::ImagesMatch(expected, drawn, 1));
        EXPECT_TRUE(test::MatchesReferenceImage(std::string("shaders/") + c.reference, 1));
    }
}

}
}
