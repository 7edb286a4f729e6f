/*
 * Builds the primitive programs on a real context and checks which of them link under given device
 * capabilities, then draws with some of them and compares pixels read back. The capabilities have
 * to be set before the program set is created, and the set has to be destroyed before the device.
 * The pixel tests share one path: bind textures, set sampler uniforms, draw a full-target quad,
 * then read single pixels from the framebuffer the quad left bound. Expected colours are worked
 * out in the tests from the texels they upload.
 */
#include "gl/PrimitiveProgramSet.h"

#include "gl/CopyProgramSet.h"

#include "MainContextFixture.h"
#include "TextureTestSupport.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

class PrimitiveProgramSetTest : public test::MainContextFixture {
protected:
    void TearDown() override
    {
        // The set goes first, while the device and its main context still exist; the base TearDown
        // destroys the device singleton.
        PrimitiveProgramSet::Destroy();
        MainContextFixture::TearDown();
    }
};

// Indices that must stay empty once the seven capabilities in the test below are all off. The
// entries do not pair up with the capabilities one to one: 4, 7 and 13 are all expected empty when
// multisample textures alone are missing.
constexpr std::array<int32_t, 7> kGated {4, 6, 7, 8, 10, 13, 16};

bool IsGated(int32_t index)
{
    return std::find(kGated.begin(), kGated.end(), index) != kGated.end();
}

TEST_F(PrimitiveProgramSetTest, EveryAvailableProgramLinksAndGatedOnesStayEmpty)
{
    // These two are preconditions. The availability expression below does not consider them, so a
    // driver lacking either would otherwise show up as confusing mismatches on single programs.
    ASSERT_TRUE(device->Caps().multisampleTextures);
    ASSERT_TRUE(device->Caps().textures3D);
    PrimitiveProgramSet* set = PrimitiveProgramSet::Create();
    ASSERT_NE(set, nullptr);
    for (int32_t i = 0; i < PrimitiveProgramSet::kProgramCount; ++i) {
        SCOPED_TRACE(PrimitiveProgramSet::ProgramName(i));
        ShaderProgram& program = set->Program(i);
        EXPECT_EQ(program.DebugName(), PrimitiveProgramSet::ProgramName(i));
        // Three programs may be missing on a real driver, each tied to its own capability. For
        // example, index 8 is expected to be kReady with integer textures and kEmpty without them,
        // so the test passes on both kinds of driver.
        bool available = !(i == 8 && !device->Caps().integerTextures) && !(i == 10 && !device->Caps().shaderDepthCopy) &&
                         !(i == 6 && !device->Caps().textureArrays);
        EXPECT_EQ(program.ProgramState(), available ? ShaderProgram::kReady : ShaderProgram::kEmpty);
        // An empty program has nothing linked to query. Location 0 matters because Quad feeds
        // positions there without looking the attribute up.
        if (available) {
            EXPECT_EQ(glGetAttribLocation(program.Name(), "aPos"), 0);
        }
    }
    // The four-texture blend test uploads its weights to location 5 by number, so this binding has
    // to hold.
    EXPECT_EQ(glGetAttribLocation(set->Program(9).Name(), "aTexBlendWeights"), 5);

    // A device reset empties every program and builds them again under the same indices.
    device->NotifyDeviceReset(0);
    for (int32_t i = 0; i < PrimitiveProgramSet::kProgramCount; ++i)
        EXPECT_EQ(set->Program(i).ProgramState(), ShaderProgram::kEmpty) << i;
    // Argument 0 is the half of the reset that empties the programs and 1 is the half that
    // rebuilds them. Index 2 is checked because no capability in these tests gates it, so it must
    // come back on any driver that gets this far.
    device->NotifyDeviceReset(1);
    EXPECT_EQ(set->Program(2).ProgramState(), ShaderProgram::kReady);
}

TEST_F(PrimitiveProgramSetTest, WithoutTheCapabilitiesTheGatedProgramsStayEmpty)
{
    DeviceCapabilities caps = device->Caps();
    caps.multisampleTextures = false;
    caps.textureArrays = false;
    caps.imageLoadStore = false;
    caps.integerTextures = false;
    caps.depthTextures = false;
    caps.shaderDepthCopy = false;
    caps.textures3D = false;
    // The altered copy is installed before Create, so the set is built under the reduced
    // capabilities. The fixture destroys the set after each test, which keeps these choices from
    // reaching the next one.
    device->SetCaps(caps);
    PrimitiveProgramSet* set = PrimitiveProgramSet::Create();
    ASSERT_NE(set, nullptr);
    for (int32_t i = 0; i < PrimitiveProgramSet::kProgramCount; ++i) {
        EXPECT_EQ(set->Program(i).ProgramState(), IsGated(i) ? ShaderProgram::kEmpty : ShaderProgram::kReady)
            << PrimitiveProgramSet::ProgramName(i);
    }
}

TEST_F(PrimitiveProgramSetTest, WithoutMultisampleTexturesTheCopySetHoldsFivePrograms)
{
    DeviceCapabilities caps = device->Caps();
    caps.multisampleTextures = false;
    // Shader depth copy is forced on so that the missing multisample capability is the one thing
    // that can explain an absent copy program.
    caps.shaderDepthCopy = true;
    device->SetCaps(caps);
    CopyProgramSet copies;
    ASSERT_TRUE(copies.Build());
    // Compares two booleans, so it fails both ways: index 4 must have a GL name and index 5 must
    // have none.
    for (int32_t i = 0; i < CopyProgramSet::kProgramCount; ++i)
        EXPECT_EQ(copies.Program(i).Name() != 0, i < 5) << CopyProgramSet::ProgramName(i);
    PrimitiveProgramSet* set = PrimitiveProgramSet::Create();
    ASSERT_NE(set, nullptr);
    for (int32_t i : {4, 7, 13})
        EXPECT_EQ(set->Program(i).ProgramState(), ShaderProgram::kEmpty) << PrimitiveProgramSet::ProgramName(i);
    // Released by hand while the device and context are still there; TearDown knows nothing of
    // this local set.
    copies.Release();
}

// Draws one primitive program over a 64 x 64 RGBA8 target and reads pixels back. The quad covers
// the target with texture coordinates 0..1 (y up) and a white vertex colour unless told otherwise.
class PrimitivePixelsTest : public PrimitiveProgramSetTest {
protected:
    // With 64 pixels a side, the quadrant centres at 0.25 and 0.75 fall on pixels 16 and 48, well
    // away from the edges between quadrants.
    static constexpr int kSize = 64;

    void SetUp() override
    {
        // The base SetUp creates the context, so it must run before the first GL call here.
        PrimitiveProgramSetTest::SetUp();
        glGenFramebuffers(1, &m_framebuffer);
        glGenTextures(1, &m_target);
        glBindTexture(GL_TEXTURE_2D, m_target);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_target, 0);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
        // The vertex array stays bound after SetUp because Attribute writes its pointers into
        // whichever one is bound.
        glGenVertexArrays(1, &m_vao);
        glBindVertexArray(m_vao);
    }

    void TearDown() override
    {
        // GL objects are deleted before the base TearDown takes the context away. Names still 0
        // are harmless, since GL ignores 0 in its delete calls.
        for (GLuint texture : m_textures)
            glDeleteTextures(1, &texture);
        glDeleteBuffers(GLsizei(m_buffers.size()), m_buffers.data());
        glBindVertexArray(0);
        glDeleteVertexArrays(1, &m_vao);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &m_framebuffer);
        glDeleteTextures(1, &m_target);
        PrimitiveProgramSetTest::TearDown();
    }

    // An RGBA8 texture of one texel, nearest filtering, bound to `unit`.
    void Texel(int unit, std::array<uint8_t, 4> rgba)
    {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        // Kept until TearDown, so a test may call Texel again for the same unit: the new texture
        // replaces the binding and the old one is still deleted.
        m_textures.push_back(texture);
        glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // Unit 0 is made active again so that later binds which do not select a unit land there.
        glActiveTexture(GL_TEXTURE0);
    }

    // Puts tightly packed floats into a buffer of their own and points the attribute at it. The
    // caller must supply four vertices' worth, such as 12 floats for 3 components, because Quad
    // draws four vertices.
    void Attribute(GLuint location, int components, std::vector<float> values)
    {
        GLuint buffer = 0;
        glGenBuffers(1, &buffer);
        m_buffers.push_back(buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(values.size() * sizeof(float)), values.data(), GL_STATIC_DRAW);
        // The pointer call stores the currently bound array buffer in the vertex array, so binding
        // another buffer for the next attribute does not disturb this one.
        glVertexAttribPointer(location, components, GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnableVertexAttribArray(location);
    }

    // Position (location 0), then per attribute list: texture coordinates at the given
    // locations, colours at the others.
    void Quad(GLuint program, std::vector<GLuint> uvLocations, std::vector<GLuint> colourLocations,
              std::array<float, 4> colour = {1.0f, 1.0f, 1.0f, 1.0f})
    {
        // Strip order is lower left, lower right, upper left, upper right. The texture coordinates
        // below follow the same order, which is what puts (0, 0) at the lower left pixel.
        Attribute(0, 3, {-1, -1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0});
        for (GLuint location : uvLocations)
            Attribute(location, 2, {0, 0, 1, 0, 0, 1, 1, 1});
        for (GLuint location : colourLocations) {
            std::vector<float> values;
            for (int v = 0; v < 4; ++v)
                values.insert(values.end(), colour.begin(), colour.end());
            Attribute(location, 4, values);
        }
        glUseProgram(program);
        static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        // The uniform calls act on the program in use, hence glUseProgram first. A program without
        // one of these matrices gives location -1, which GL ignores. With identity matrices the
        // positions are already clip coordinates.
        glUniformMatrix4fv(glGetUniformLocation(program, "uWorldMat"), 1, GL_FALSE, kIdentity);
        glUniformMatrix4fv(glGetUniformLocation(program, "uViewProjMat"), 1, GL_FALSE, kIdentity);
        glViewport(0, 0, kSize, kSize);
        // Fixed state is set on each draw so nothing left by earlier work can alter the pixels.
        // Blending in particular must be off for the shader's alpha to reach the target unchanged.
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_CULL_FACE);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
        glBindVertexArray(m_vao);
        [[maybe_unused]] test::LeakCheckPause driverRecords;
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }

    // Reads from the framebuffer that Quad bound, with y counted from the bottom. Widening to int
    // lets failures print numbers instead of characters.
    std::array<int, 4> Pixel(int x, int y)
    {
        std::array<uint8_t, 4> rgba {};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        return {rgba[0], rgba[1], rgba[2], rgba[3]};
    }

    // Capabilities must be set before the first call in a test, since this creates the set. It
    // returns a reference, so it cannot use the ASSERT macros, which need a void function; a
    // program that is not ready is reported and the test goes on.
    ShaderProgram& Ready(int32_t index)
    {
        PrimitiveProgramSet* set = PrimitiveProgramSet::Create();
        KILN_VERIFY(set);
        ShaderProgram& program = set->Program(index);
        EXPECT_EQ(program.ProgramState(), ShaderProgram::kReady) << PrimitiveProgramSet::ProgramName(index);
        return program;
    }

    GLuint m_framebuffer = 0;
    GLuint m_target = 0;
    GLuint m_vao = 0;
    std::vector<GLuint> m_textures;
    std::vector<GLuint> m_buffers;
};

TEST_F(PrimitivePixelsTest, FourTextureBlendWithTheLastWeightShowsTheFourthTextureOnly)
{
    ShaderProgram& program = Ready(9);
    // The fourth texel has three different channel values, so a share of another texture or a
    // swapped channel would change the result.
    const std::array<std::array<uint8_t, 4>, 4> texels {{{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {40, 120, 200, 255}}};
    for (int k = 0; k < 4; ++k)
        Texel(k, texels[size_t(k)]);
    glUseProgram(program.Name());
    for (int k = 0; k < 4; ++k)
        glUniform1i(glGetUniformLocation(program.Name(), ("sTexture" + std::to_string(k)).c_str()), k);
    // Weights at location 5, colour at 6 (alpha 0.5 passes straight through).
    Attribute(5, 4, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1});
    Quad(program.Name(), {1, 2, 3, 4}, {6}, {1.0f, 1.0f, 1.0f, 0.5f});
    std::array<int, 4> pixel = Pixel(32, 32);
    EXPECT_NEAR(pixel[0], 40, 1);
    EXPECT_NEAR(pixel[1], 120, 1);
    EXPECT_NEAR(pixel[2], 200, 1);
    // 0.5 * 255 is 127.5, which may round to 127 or 128; the tolerance of 1 takes both.
    EXPECT_NEAR(pixel[3], 128, 1);
}

TEST_F(PrimitivePixelsTest, SeparateChannelsShowOneInvertedChannelPerQuadrant)
{
    ShaderProgram& program = Ready(14);
    Texel(0, {40, 80, 120, 160});
    glUseProgram(program.Name());
    glUniform1i(glGetUniformLocation(program.Name(), "sTexture"), 0);
    Quad(program.Name(), {1}, {2});
    struct Case {
        int x, y, expected;
        const char* quadrant;
    };
    // Each quadrant inverts one channel of the texel (40, 80, 120, 160), giving 215, 175, 135 and
    // 95. As the four differ, a quadrant showing the wrong channel fails.
    const Case cases[] = {
        {16, 16, 255 - 40, "lower left: red"},
        {48, 16, 255 - 80, "lower right: green"},
        {16, 48, 255 - 120, "upper left: blue"},
        {48, 48, 255 - 160, "upper right: alpha"},
    };
    for (const Case& c : cases) {
        std::array<int, 4> pixel = Pixel(c.x, c.y);
        EXPECT_NEAR(pixel[0], c.expected, 1) << c.quadrant;
        EXPECT_EQ(pixel[0], pixel[1]) << c.quadrant;
        // Output stays opaque even in the quadrant that displays the texel's alpha.
        EXPECT_EQ(pixel[3], 255) << c.quadrant;
    }
}

TEST_F(PrimitivePixelsTest, WithoutDepthTexturesTheDepthViewDecodesPackedTexels)
{
    DeviceCapabilities caps = device->Caps();
    caps.depthTextures = false;
    device->SetCaps(caps);
    // Full alpha decodes to 1.0 and shows as 255. Full blue has weight 1/256, so 255 * 1/256 is
    // about 0.996 and rounds to 1. Alpha 128 comes through as 128.
    struct Case {
        std::array<uint8_t, 4> texel;
        int grey;
    };
    // The packed depth's weights are 1 for alpha down to 1 / 256^3 for red.
    const Case cases[] = {{{0, 0, 0, 255}, 255}, {{0, 0, 255, 0}, 1}, {{0, 0, 0, 128}, 128}};
    ShaderProgram& program = Ready(12);
    for (const Case& c : cases) {
        Texel(0, c.texel);
        glUseProgram(program.Name());
        glUniform1i(glGetUniformLocation(program.Name(), "sTexture"), 0);
        Quad(program.Name(), {1}, {2});
        // One texel covers the whole target, so the position of the sample does not matter.
        std::array<int, 4> pixel = Pixel(10, 50);
        EXPECT_NEAR(pixel[0], c.grey, 1) << int(c.texel[2]) << " " << int(c.texel[3]);
        EXPECT_EQ(pixel[1], pixel[0]);
    }
}

// The cube views: every face is a 2 x 2 image with one colour per texel; which texel shows in
// each quadrant follows from the face's flips and GL's cube-map coordinate rules.
TEST_F(PrimitivePixelsTest, CubeViewsFlipEachFaceAsSpecified)
{
    GLuint cube = 0;
    glGenTextures(1, &cube);
    m_textures.push_back(cube);
    glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
    for (int face = 0; face < 6; ++face) {
        // Texel (column c, row r) of face f has red 40 f + 10, green 100 + 100 c, blue 100 + 100 r.
        std::array<uint8_t, 16> texels {};
        for (int r = 0; r < 2; ++r) {
            for (int c = 0; c < 2; ++c) {
                // Rows are stored one after another, four bytes per texel. Face 3, column 1, row 0
                // becomes (130, 200, 100); the largest red, for face 5, is 210 and still fits a
                // byte.
                uint8_t* t = &texels[size_t(r * 2 + c) * 4];
                t[0] = uint8_t(40 * face + 10);
                t[1] = uint8_t(100 + 100 * c);
                t[2] = uint8_t(100 + 100 * r);
                t[3] = 255;
            }
        }
        glTexImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    }
    // The default minifying filter expects mipmaps, and a 2 x 2 face with level 0 alone would be
    // incomplete. Nearest filtering also keeps texel colours unmixed, which the exact comparisons
    // need.
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

    // Flips of the texture coordinate per face (x, y) for the colour view and the depth view.
    const bool colourFlips[6][2] = {{true, true}, {false, true}, {false, false}, {false, true}, {false, true}, {true, true}};
    const bool depthFlips[6][2] = {{true, false}, {false, false}, {false, false}, {false, false}, {false, false}, {true, false}};
    for (int32_t index : {11, 15}) {
        ShaderProgram& program = Ready(index);
        for (int face = 0; face < 6; ++face) {
            SCOPED_TRACE(testing::Message() << PrimitiveProgramSet::ProgramName(index) << " face " << face);
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
            glUseProgram(program.Name());
            glUniform1i(glGetUniformLocation(program.Name(), "sTextureCube"), 0);
            glUniform1i(glGetUniformLocation(program.Name(), "uCubemapFace"), face);
            Quad(program.Name(), {1}, {2});
            for (float u : {0.25f, 0.75f}) {
                for (float v : {0.25f, 0.75f}) {
                    // Program 11 is checked against the colour flips and 15 against the depth
                    // flips. Example for program 11, face 0, u = v = 0.25: both flip to 0.75, so a
                    // = b = 0.5, sc = tc = -0.5, and column 0, row 0 is expected.
                    const bool* flip = index == 11 ? colourFlips[face] : depthFlips[face];
                    float x = flip[0] ? 1.0f - u : u;
                    float y = flip[1] ? 1.0f - v : v;
                    float a = 2.0f * x - 1.0f;
                    float b = 2.0f * y - 1.0f;
                    // The direction of each face, then GL's (sc, tc) for the face it selects.
                    float sc = 0.0f, tc = 0.0f;
                    switch (face) {
                    case 0: sc = -a; tc = -b; break;       // (1, b, a) on +X
                    case 1: sc = a; tc = -b; break;        // (-1, b, a) on -X
                    case 2: sc = a; tc = b; break;         // (a, 1, b) on +Y
                    case 3: sc = a; tc = -b; break;        // (a, -1, b) on -Y
                    case 4: sc = a; tc = -b; break;        // (a, b, 1) on +Z
                    default: sc = -a; tc = -b; break;      // (a, b, -1) on -Z
                    }
                    // The major axis has length 1, so GL's coordinate is (sc + 1) / 2 and a
                    // positive sc means the second column. Here sc and tc are always 0.5 or -0.5,
                    // never on the border between texels.
                    int column = sc > 0.0f ? 1 : 0;
                    int row = tc > 0.0f ? 1 : 0;
                    std::array<int, 4> pixel = Pixel(int(u * kSize), int(v * kSize));
                    EXPECT_EQ(pixel[0], 40 * face + 10) << u << ", " << v;
                    EXPECT_EQ(pixel[1], 100 + 100 * column) << u << ", " << v;
                    EXPECT_EQ(pixel[2], 100 + 100 * row) << u << ", " << v;
                }
            }
        }
    }
}

#if defined(KILN_GLSLANG_VALIDATOR)
// An independent GLSL front end accepts every text, so the texts do not lean on one driver.
TEST_F(PrimitiveProgramSetTest, AnIndependentCompilerAcceptsEveryText)
{
    // Reads the texts without creating the set, so programs gated off on this driver are covered
    // too.
    for (int32_t i = 0; i < PrimitiveProgramSet::kProgramCount; ++i) {
        for (int stage = 0; stage < 2; ++stage) {
            SCOPED_TRACE(testing::Message() << PrimitiveProgramSet::ProgramName(i) << (stage == 0 ? " vert" : " frag"));
            // The file extension tells the validator which shader stage to parse.
            std::string path = ::testing::TempDir() + "prim" + std::to_string(i) + (stage == 0 ? ".vert" : ".frag");
            {
                // The inner scope closes the stream, so the whole text is on disk before the
                // validator opens it.
                std::ofstream file(path);
                file << (stage == 0 ? PrimitiveProgramSet::VertexText(i) : PrimitiveProgramSet::FragmentText(i));
            }
            std::string command = std::string(KILN_GLSLANG_VALIDATOR) + " " + path + " > /dev/null 2>&1";
            // The validator's output is discarded and its exit status decides. EXPECT lets the
            // loop carry on, so the file is removed after a failure as well.
            EXPECT_EQ(std::system(command.c_str()), 0);
            std::remove(path.c_str());
        }
    }
}
#endif

}
}
