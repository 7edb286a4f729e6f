// The texture copier on llvmpipe: colour copies compared with glBlitFramebuffer of the same
// source, depth copies read back, and the path chosen by the kinds of the two textures.
#include "gl/TextureCopier.h"

#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/PredefinedStates.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/TextureFormat.h"
#include "TextureTestSupport.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace hvn {
namespace {

using test::DirectContextTest;
// Equals the 16 x 16 main context that DirectContextTest creates, so ReadColour(0) covers the
// whole default framebuffer. It also keeps 16 * x within a byte in the patterns, the largest value
// being 240.
constexpr uint32_t kCopierSize = 16;

// Adds the predefined states, the primitive programs and a created copier to the direct context.
// Tests make their targets with Target, draw through the copier with the shared base state, and
// read the result back with raw GL calls that leave no framebuffer bound.
class TextureCopierTest : public DirectContextTest {
protected:
    void SetUp() override
    {
        DirectContextTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // checked here. Without the return, the steps below would go on with no main context.
        if (HasFatalFailure())
            return;
        PredefinedStates::CreateInstance();
        ASSERT_NE(PrimitiveProgramSet::Create(), nullptr);
        ASSERT_TRUE(copier.Create());
        library = PredefinedStates::Instance();
        // The full-screen presets: opaque, the strip's winding kept.
        base.MutablePipelineState().blend = &library->blendStates[0].state;
        // base now holds plain pointers into the predefined states instance, so it must not be
        // used for drawing once that instance is destroyed.
        base.MutablePipelineState().raster = &library->rasterStates[0].state;
    }

    // GoogleTest runs this even when SetUp stopped early, so the steps here may follow a SetUp
    // that created none of their objects.
    void TearDown() override
    {
        // The draw state points into the predefined states, so it lets go before they are
        // destroyed. The base class comes last because it destroys the device and with it the
        // context.
        base.Release();
        PrimitiveProgramSet::Destroy();
        PredefinedStates::DestroyInstance();
        DirectContextTest::TearDown();
    }

    // Makes a 16 x 16 framebuffer with at most one colour texture. A format of 0 leaves that
    // attachment out: a zero colour format passes a null description with count 0, and a zero
    // depth format leaves the depth description at its defaults. A failure is recorded without
    // ending the test and the empty pointer is returned, so a caller that needs the target for
    // certain asserts on it.
    static SharedPtr<FrameBuffer> Target(uint32_t colourFormat, uint32_t depthFormat, uint32_t target = GL_TEXTURE_2D,
                                         uint32_t samples = 1)
    {
        TextureDesc colour;
        colour.width = kCopierSize;
        colour.height = kCopierSize;
        colour.format = colourFormat;
        colour.mipLevels = 1;
        colour.samples = samples;
        TextureDesc depth;
        if (depthFormat != 0) {
            // Size, mip count and sample count are taken from the colour description, which is
            // filled in even when no colour texture is wanted. The two attachments therefore
            // agree, and a depth-only target still gets its size.
            depth = colour;
            depth.format = depthFormat;
        }
        SharedPtr<FrameBuffer> made = FrameBuffer::CreateShared("CopierTarget", target, colourFormat != 0 ? &colour : nullptr,
                                                                colourFormat != 0 ? 1 : 0, depth, FrameBuffer::kPersistent);
        EXPECT_TRUE(made);
        return made;
    }

    // A pattern whose every texel differs: r = 16x, g = 16y, b = x ^ y.
    static void FillPattern(GpuTexture& texture)
    {
        // Red and green together identify the texel, so a shifted, mirrored or transposed copy
        // changes the bytes. The largest values are 16 * 15 = 240 and 15 * 13 = 195, so no channel
        // wraps in its byte.
        std::vector<uint8_t> texels;
        for (uint32_t y = 0; y < kCopierSize; ++y) {
            for (uint32_t x = 0; x < kCopierSize; ++x) {
                texels.insert(texels.end(), {uint8_t(16 * x), uint8_t(16 * y), uint8_t((x ^ y) * 13), 255});
            }
        }
        glBindTexture(GL_TEXTURE_2D, texture.Name());
        // A row is 16 * 4 = 64 bytes, a multiple of four, so GL's default unpack alignment expects
        // no padding between rows.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kCopierSize, kCopierSize, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    // Reads the lower-left 16 x 16 pixels as tightly packed RGBA, bottom row first. Name 0 reads
    // the default framebuffer.
    static std::vector<uint8_t> ReadColour(uint32_t frameBufferName)
    {
        // The 0xCD fill stays in place if GL refuses the read, which makes a failed read differ
        // from the expected colours in the tests.
        std::vector<uint8_t> bytes(kCopierSize * kCopierSize * 4, 0xCD);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, frameBufferName);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kCopierSize, kCopierSize, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return bytes;
    }

    // Produces the reference image by letting GL copy the source's colour into a temporary target
    // of the same size. Source and destination rectangles are equal, so no scaling or filtering
    // takes part.
    static std::vector<uint8_t> Blitted(FrameBuffer& source)
    {
        SharedPtr<FrameBuffer> blit = Target(TextureFormatId::kRgba8, 0);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, source.Name());
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, blit->Name());
        glBlitFramebuffer(0, 0, kCopierSize, kCopierSize, 0, 0, kCopierSize, kCopierSize, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // The bytes are read before the temporary target goes out of scope, so the returned vector
        // does not depend on it.
        return ReadColour(blit->Name());
    }

    TextureCopier copier;
    // Borrowed from the singleton: set in SetUp and dangling once TearDown has destroyed the
    // instance.
    PredefinedStates* library = nullptr;
    // Passed to each Draw as the starting state; SetUp fills in blend and raster and leaves the
    // rest at the defaults.
    DrawState base;
};

// Both targets have the same size and format, so a correct full-target quad maps each source texel
// to one pixel and the bytes can be compared exactly, with no tolerance.
TEST_F(TextureCopierTest, AColourCopyEqualsABlitByteForByte)
{
    SharedPtr<FrameBuffer> source = Target(TextureFormatId::kRgba8, 0);
    SharedPtr<FrameBuffer> destination = Target(TextureFormatId::kRgba8, 0);
    FillPattern(*source->GetColourTextures()[0]);
    SamplerState nearest = PredefinedStates::Sampler(1);
    EXPECT_EQ(copier.Draw(*main, base, destination.Get(), *source->GetColourTextures()[0], &nearest, nullptr),
              TextureCopier::Path::Colour);
    main->Gl().Finish();
    EXPECT_EQ(ReadColour(destination->Name()), Blitted(*source));
}

// The null destination selects the default framebuffer, and the null viewport must then cover all
// of it. The null sampler is exercised here too, so the copy must be exact without one being
// given.
TEST_F(TextureCopierTest, WithoutDestinationOrViewportTheQuadCoversTheDefaultTarget)
{
    SharedPtr<FrameBuffer> source = Target(TextureFormatId::kRgba8, 0);
    FillPattern(*source->GetColourTextures()[0]);
    EXPECT_EQ(copier.Draw(*main, base, nullptr, *source->GetColourTextures()[0], nullptr, nullptr),
              TextureCopier::Path::Colour);
    main->Gl().Finish();
    EXPECT_EQ(ReadColour(0), Blitted(*source));
}

TEST_F(TextureCopierTest, AViewportLimitsTheCopyToItsRectangle)
{
    SharedPtr<FrameBuffer> source = Target(TextureFormatId::kRgba8, 0);
    SharedPtr<FrameBuffer> destination = Target(TextureFormatId::kRgba8, 0);
    // Source and destination get different solid colours, so a pixel tells by itself whether the
    // copy reached it: green was copied, blue was left alone.
    main->ClearColour(source.Get(), 0.0f, 1.0f, 0.0f, 1.0f);
    main->ClearColour(destination.Get(), 0.0f, 0.0f, 1.0f, 1.0f);
    // Eight pixels wide from x = 0, so columns 0 to 7 are copied and columns 8 to 15 keep the
    // blue.
    const ViewportRect left {0, 0, 8, 16, 0.0f, 1.0f};
    copier.Draw(*main, base, destination.Get(), *source->GetColourTextures()[0], nullptr, &left);
    main->Gl().Finish();
    const std::vector<uint8_t> bytes = ReadColour(destination->Name());
    // Byte offset of pixel (3, 5): (5 * 16 + 3) * 4 = 332, in the left half. The next offset is
    // pixel (12, 5) at (5 * 16 + 12) * 4 = 368, same row but right of the viewport.
    const size_t inside = (5 * kCopierSize + 3) * 4;
    const size_t outside = (5 * kCopierSize + 12) * 4;
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + long(inside), bytes.begin() + long(inside) + 4),
              (std::vector<uint8_t> {0, 255, 0, 255}));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + long(outside), bytes.begin() + long(outside) + 4),
              (std::vector<uint8_t> {0, 0, 255, 255}));
}

TEST_F(TextureCopierTest, ADepthSourceIsWrittenAsDepthWithStencilCleared)
{
    // The depth path needs this capability of the device. If it is missing the test fails here
    // instead of reporting a wrong path further down.
    ASSERT_TRUE(probed.shaderDepthCopy);
    // A 24-bit depth source into a destination whose depth carries stencil.
    SharedPtr<FrameBuffer> source = Target(TextureFormatId::kRgba8, TextureFormatId::kDepth24);
    SharedPtr<FrameBuffer> destination = Target(TextureFormatId::kRgba8, TextureFormatId::kDepth24Stencil8);
    // The value at column x, row y is x / 32 + y / 64. The largest is 15 / 32 + 15 / 64 =
    // 0.703125, so nothing is clamped at 1, and the different steps across and up reveal swapped
    // axes.
    std::vector<float> depths;
    for (uint32_t i = 0; i < kCopierSize * kCopierSize; ++i)
        depths.push_back(float(i % kCopierSize) / 32.0f + float(i / kCopierSize) / 64.0f);
    GpuTexture* depth = source->GetDepthTexture();
    ASSERT_NE(depth, nullptr);
    glBindTexture(GL_TEXTURE_2D, depth->Name());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kCopierSize, kCopierSize, GL_DEPTH_COMPONENT, GL_FLOAT, depths.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // Puts depth and stencil contents in the destination before the draw, so the reads below check
    // what the draw wrote over them.
    main->ClearDepthStencil(destination.Get(), 7, 6, 0.0f);
    SamplerState nearest = PredefinedStates::Sampler(1);
    EXPECT_EQ(copier.Draw(*main, base, destination.Get(), *depth, &nearest, nullptr), TextureCopier::Path::Depth);
    main->Gl().Finish();
    // Depth reads back between 0 and 1, so -1 marks a texel the read did not reach. The 0xFF
    // stencil start does the same for the value expected to be 0.
    std::vector<float> read(kCopierSize * kCopierSize, -1.0f);
    uint8_t stencil = 0xFF;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, destination->Name());
    glReadPixels(0, 0, kCopierSize, kCopierSize, GL_DEPTH_COMPONENT, GL_FLOAT, read.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(4, 4, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &stencil);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // The tolerance of 1e-5 is far wider than one step of a 24-bit depth, about 6e-8, yet far
    // below the 1 / 64 between neighbouring rows. The assertion ends the test at the first bad
    // texel and prints its index: 20 is column 4, row 1, where 4 / 32 + 1 / 64 = 0.140625 is
    // expected.
    for (size_t i = 0; i < read.size(); ++i)
        ASSERT_NEAR(read[i], depths[i], 1e-5f) << i;
    EXPECT_EQ(stencil, 0);
}

// ChoosePath is a static function of the destination, the source and one capability flag, so the
// decision is checked from a table without drawing. The textures are real because the choice
// depends on their kinds.
TEST_F(TextureCopierTest, ThePathFollowsTheKindsOfBothTextures)
{
    SharedPtr<FrameBuffer> plain = Target(TextureFormatId::kRgba8, TextureFormatId::kDepth24);
    SharedPtr<FrameBuffer> multisampled = Target(TextureFormatId::kRgba8, 0, GL_TEXTURE_2D_MULTISAMPLE, 4);
    SharedPtr<FrameBuffer> depthOnly = Target(0, TextureFormatId::kDepth16);
    // Built by hand because Target has no parameter for the depth of a volume.
    SharedPtr<FrameBuffer> volume;
    {
        TextureDesc desc;
        desc.width = 4;
        desc.height = 4;
        desc.depth = 4;
        desc.format = TextureFormatId::kRgba8;
        desc.mipLevels = 1;
        volume = FrameBuffer::CreateShared("Volume", GL_TEXTURE_3D, &desc, 1, TextureDesc {}, FrameBuffer::kPersistent);
        ASSERT_TRUE(volume);
    }
    SharedPtr<FrameBuffer> cube = Target(TextureFormatId::kRgba8, 0, GL_TEXTURE_CUBE_MAP);
    SharedPtr<FrameBuffer> cubeSource = Target(TextureFormatId::kRgba8, 0, GL_TEXTURE_CUBE_MAP);
    // Target merely records a failure, so these assertions stop the test before the cube textures
    // are dereferenced.
    ASSERT_TRUE(cube);
    ASSERT_TRUE(cubeSource);
    GpuTexture& cubeColour = *cubeSource->GetColourTextures()[0];
    GpuTexture& colour = *plain->GetColourTextures()[0];
    GpuTexture& depth = *plain->GetDepthTexture();
    GpuTexture& multisampledColour = *multisampled->GetColourTextures()[0];
    using P = TextureCopier::Path;
    struct Case {
        FrameBuffer* destination;
        GpuTexture* source;
        // Handed to ChoosePath in place of the device's own capability, so both answers are
        // reachable on one device.
        bool multisampleTextures;
        P expected;
    };
    // The index printed on failure counts from 0. Rows 4 and 5 differ in the flag alone: a
    // multisampled source takes the multisample program with it and the plain one without. Row 6
    // shows that a multisampled destination does not change the path of an ordinary source, and
    // row 7 that a volume destination yields none.
    const Case cases[] = {
        {plain.Get(), &colour, true, P::Colour},
        {plain.Get(), &depth, true, P::Depth},
        // Without a destination colour texture a depth source is copied as colour.
        {nullptr, &depth, true, P::Colour},
        {depthOnly.Get(), &depth, true, P::Colour},
        {plain.Get(), &multisampledColour, true, P::ColourMultisample},
        {plain.Get(), &multisampledColour, false, P::Colour},
        {multisampled.Get(), &colour, true, P::Colour},
        {volume.Get(), &colour, true, P::None},
        // A cube-map destination takes the cube program, and only from a cube-map source.
        {cube.Get(), &cubeColour, true, P::Cube},
        {cube.Get(), &colour, true, P::None},
        {cube.Get(), &depth, true, P::None},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(TextureCopier::ChoosePath(cases[i].destination, *cases[i].source, cases[i].multisampleTextures),
                  cases[i].expected)
            << i;
    // The range starts one below the first depth format, 10, and ends one above the last, 22, so
    // the ids next to and between the depth formats are shown to be rejected as well.
    for (uint32_t format = 9; format <= 23; ++format) {
        const bool depthFormat = format == 10 || format == 12 || format == 14 || format == 15 || format == 22;
        EXPECT_EQ(TextureCopier::IsDepthFormat(format), depthFormat) << format;
    }
}

TEST_F(TextureCopierTest, AMultisampledSourceIsCopiedWithTheMultisampleProgram)
{
    ASSERT_TRUE(probed.multisampleTextures);
    SharedPtr<FrameBuffer> source = Target(TextureFormatId::kRgba8, 0, GL_TEXTURE_2D_MULTISAMPLE, 4);
    SharedPtr<FrameBuffer> destination = Target(TextureFormatId::kRgba8, 0);
    // A clear gives all four samples of a pixel the same value, so the expected colour does not
    // depend on how the program combines them. The bytes follow from 0.2 * 255 = 51, 0.4 * 255 =
    // 102 and 0.6 * 255 = 153.
    main->ClearColour(source.Get(), 0.2f, 0.4f, 0.6f, 1.0f);
    EXPECT_EQ(copier.Draw(*main, base, destination.Get(), *source->GetColourTextures()[0], nullptr, nullptr),
              TextureCopier::Path::ColourMultisample);
    main->Gl().Finish();
    const std::vector<uint8_t> bytes = ReadColour(destination->Name());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<uint8_t> {51, 102, 153, 255}));
}

TEST_F(TextureCopierTest, AMultisampledSourceTakesThePlainProgramOnADeviceThatCannotSampleIt)
{
    ASSERT_TRUE(probed.multisampleTextures);
    SharedPtr<FrameBuffer> source = Target(TextureFormatId::kRgba8, 0, GL_TEXTURE_2D_MULTISAMPLE, 4);
    SharedPtr<FrameBuffer> destination = Target(TextureFormatId::kRgba8, 0);
    // Changed after the targets exist, so the source really is multisampled and just the copier's
    // choice is affected. TearDown puts the probed capabilities back. The test compares the path
    // and not the pixels.
    ChangeCaps([](DeviceCapabilities& caps) { caps.multisampleTextures = false; });
    EXPECT_EQ(copier.Draw(*main, base, destination.Get(), *source->GetColourTextures()[0], nullptr, nullptr),
              TextureCopier::Path::Colour);
    main->Gl().Finish();
}

TEST_F(TextureCopierTest, ACubeMapIsCopiedFaceByFaceWithEveryTexelInPlace)
{
    SharedPtr<FrameBuffer> source = Target(TextureFormatId::kRgba8, 0, GL_TEXTURE_CUBE_MAP);
    SharedPtr<FrameBuffer> destination = Target(TextureFormatId::kRgba8, 0, GL_TEXTURE_CUBE_MAP);
    ASSERT_TRUE(source);
    ASSERT_TRUE(destination);
    GpuTexture& sourceCube = *source->GetColourTextures()[0];
    GpuTexture& destinationCube = *destination->GetColourTextures()[0];
    // Every texel of every face differs, so a face drawn mirrored, turned or from the wrong face
    // shows; the destination starts grey.
    std::vector<std::vector<uint8_t>> faces(6);
    // Blue is 40 * face + 1, that is 1, 41, 81, 121, 161 and 201, which fits a byte and names the
    // face, while red and green give the position. The grey fill has blue 128, which no face uses,
    // so a face that was not drawn cannot pass.
    for (uint32_t face = 0; face < 6; ++face) {
        for (uint32_t y = 0; y < kCopierSize; ++y) {
            for (uint32_t x = 0; x < kCopierSize; ++x)
                faces[face].insert(faces[face].end(), {uint8_t(16 * x), uint8_t(16 * y), uint8_t(40 * face + 1), 255});
        }
        const std::vector<uint8_t> grey(kCopierSize * kCopierSize * 4, 128);
        glBindTexture(GL_TEXTURE_CUBE_MAP, sourceCube.Name());
        // GL numbers the six face targets consecutively from +X, so adding the loop index reaches
        // each in turn.
        glTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, 0, 0, kCopierSize, kCopierSize, GL_RGBA,
                        GL_UNSIGNED_BYTE, faces[face].data());
        glBindTexture(GL_TEXTURE_CUBE_MAP, destinationCube.Name());
        glTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, 0, 0, kCopierSize, kCopierSize, GL_RGBA,
                        GL_UNSIGNED_BYTE, grey.data());
    }
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    SamplerState nearest = PredefinedStates::Sampler(1);
    EXPECT_EQ(copier.Draw(*main, base, destination.Get(), sourceCube, &nearest, nullptr), TextureCopier::Path::Cube);
    main->Gl().Finish();
    // The destination's own framebuffer shows one face at a time, so a separate framebuffer
    // attaches each face for reading and leaves the destination's attachment as the copier left
    // it.
    GLuint reader = 0;
    glGenFramebuffers(1, &reader);
    for (uint32_t face = 0; face < 6; ++face) {
        glBindFramebuffer(GL_FRAMEBUFFER, reader);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face,
                               destinationCube.Name(), 0);
        // ReadColour binds the framebuffer by name itself; the attachment is kept in the
        // framebuffer object.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        EXPECT_EQ(ReadColour(reader), faces[face]) << "face " << face;
    }
    glDeleteFramebuffers(1, &reader);
    // The destination's own attachment is back on +X.
    EXPECT_EQ(ReadColour(destination->Name()), faces[0]);
    // A 2D source into the cube draws nothing.
    const std::vector<uint8_t> before = ReadColour(destination->Name());
    SharedPtr<FrameBuffer> flat = Target(TextureFormatId::kRgba8, 0);
    // Red 255 occurs nowhere in the +X face, whose red stops at 240, so a stray draw from this
    // source would change the bytes compared below.
    main->ClearColour(flat.Get(), 1.0f, 0.0f, 0.0f, 1.0f);
    EXPECT_EQ(copier.Draw(*main, base, destination.Get(), *flat->GetColourTextures()[0], nullptr, nullptr),
              TextureCopier::Path::None);
    main->Gl().Finish();
    EXPECT_EQ(ReadColour(destination->Name()), before);
}

}
}
