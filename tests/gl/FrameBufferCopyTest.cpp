/*
 * Checks on a real GL context that copying one framebuffer to another yields the source's pixels,
 * whichever way the copy is made. The tests paint a known pattern, copy the bound framebuffer into
 * a destination, read both back and compare them. The draw count of the context's statistics tells
 * the paths apart: a copy program adds one draw, while an image copy or a blit adds none.
 */
#include "gl/CopyProgramSet.h"
#include "gl/FrameBuffer.h"
#include "gl/FrameStatistics.h"
#include "gl/GlStateShadow.h"
#include "gl/PredefinedStates.h"
#include "gl/TextureFormat.h"
#include "TextureTestSupport.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace hvn {
namespace {

using test::DirectContextTest;

// One readback: four colour bytes and one depth value per pixel, row after row, with the row at y
// = 0 first.
struct Pixels {
    std::vector<uint8_t> colour;
    std::vector<float> depth;
};

class FrameBufferCopyTest : public DirectContextTest {
protected:
    void SetUp() override
    {
        DirectContextTest::SetUp();
        // A failed assertion in the base SetUp returns from that function only, so this one has to
        // stop by itself.
        if (HasFatalFailure())
            return;
        PredefinedStates::CreateInstance();
        ASSERT_TRUE(probed.shaderDepthCopy);
    }

    void TearDown() override
    {
        // Goes before the base teardown, in the reverse order of SetUp.
        PredefinedStates::DestroyInstance();
        DirectContextTest::TearDown();
    }

    static SharedPtr<FrameBuffer> Target(uint32_t size, uint32_t colourFormat)
    {
        SharedPtr<FrameBuffer> frameBuffer = FrameBuffer::CreateShared();
        FrameBuffer::Options options;
        options.flags = FrameBuffer::kPersistent;
        // An EXPECT because an ASSERT cannot be used in a function that returns a value; callers
        // assert on the returned pointers.
        EXPECT_TRUE(frameBuffer && frameBuffer->Create2D(size, size, colourFormat, 24, 0, options));
        return frameBuffer;
    }

    // Fills the bound target: the whole in one colour and depth, then one rectangle in others.
    static void Paint(std::array<int32_t, 4> rect)
    {
        // llvmpipe clears a scissored rectangle through its draw path, which keeps small records
        // of its own until exit.
        [[maybe_unused]] test::LeakCheckPause pause;
        glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
        glClearDepth(0.25);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_SCISSOR_TEST);
        // glClear respects the scissor rectangle, so the second clear changes nothing outside it.
        // The result is red at depth 0.25 with a greenish rectangle at depth 0.75, which reveals a
        // shifted or flipped copy.
        glScissor(rect[0], rect[1], rect[2], rect[3]);
        glClearColor(0.0f, 1.0f, 0.2f, 1.0f);
        glClearDepth(0.75);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
    }

    static Pixels Read(FrameBuffer& frameBuffer, uint32_t size)
    {
        GLint previous = 0;
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
        // Changes the read binding alone and restores it afterwards, so the framebuffer bound for
        // drawing is unaffected.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, frameBuffer.Name());
        Pixels pixels;
        // Both buffers start with values the painted pattern does not contain, so a read that
        // wrote nothing would show.
        pixels.colour.assign(size_t(size) * size * 4, 0xCD);
        pixels.depth.assign(size_t(size) * size, -1.0f);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        if (!frameBuffer.GetColourTextures().IsEmpty())
            glReadPixels(0, 0, GLsizei(size), GLsizei(size), GL_RGBA, GL_UNSIGNED_BYTE, pixels.colour.data());
        glReadPixels(0, 0, GLsizei(size), GLsizei(size), GL_DEPTH_COMPONENT, GL_FLOAT, pixels.depth.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(previous));
        return pixels;
    }
};

TEST_F(FrameBufferCopyTest, CopyingColourAndDepthGivesTheSourcePixelsByImageCopyAndByProgram)
{
    struct Case {
        const char* name;
        bool copyImage;
        uint64_t draws;
    };
    const Case cases[] = {{"image copy", true, 0}, {"copy program", false, 1}};
    constexpr uint32_t kSize = 8;
    for (const Case& c : cases) {
        // Turning the image copy capabilities off forces the copy program. They are turned on only
        // where the probe found them, so the assertion below fails on a device without image
        // copies.
        ChangeCaps([&](DeviceCapabilities& caps) {
            caps.copyImage = c.copyImage && probed.copyImage;
            caps.unrestrictedCopyImage = c.copyImage && probed.unrestrictedCopyImage;
        });
        ASSERT_EQ(device->Caps().copyImage, c.copyImage) << c.name;
        SharedPtr<FrameBuffer> source = Target(kSize, TextureFormatId::kRgba8);
        SharedPtr<FrameBuffer> destination = Target(kSize, TextureFormatId::kRgba8);
        ASSERT_TRUE(source && destination);
        // The destination starts different from the source everywhere.
        main->SetFrameBuffer(destination.Get());
        glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        main->SetFrameBuffer(source.Get());
        Paint({1, 2, 3, 4});
        // Read before the copy, so the comparison is with the source as it was painted.
        Pixels expected = Read(*source, kSize);

        uint64_t drawsBefore = main->Statistics().drawCalls;
        // The call names only the destination; the source is the framebuffer bound at this point.
        main->CopyFrameBuffer(destination.Get(), GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glFinish();
        EXPECT_EQ(main->Statistics().drawCalls - drawsBefore, c.draws) << c.name;
        Pixels copied = Read(*destination, kSize);
        EXPECT_EQ(copied.colour, expected.colour) << c.name;
        ASSERT_EQ(copied.depth.size(), expected.depth.size());
        // Depth may pass through a shader and a conversion, so it is compared with a small
        // tolerance, while colour bytes must match exactly.
        for (size_t i = 0; i < expected.depth.size(); ++i)
            ASSERT_NEAR(copied.depth[i], expected.depth[i], 1e-6) << c.name << " depth at " << i;
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << c.name;
        main->SetFrameBuffer(nullptr);
        // Brings back the probed capabilities before the next case derives its own from them.
        device->SetCaps(probed);
    }
}

TEST_F(FrameBufferCopyTest, ADepthCopyToAHalfSizedTargetKeepsTheFarthestOfEachFourSamples)
{
    SharedPtr<FrameBuffer> source = Target(8, TextureFormatId::kRgba8);
    SharedPtr<FrameBuffer> destination = Target(4, TextureFormatId::kRgba8);
    ASSERT_TRUE(source && destination);
    main->SetFrameBuffer(source.Get());
    // One far sample at (5, 2): only the destination pixel (2, 1) covers it.
    Paint({5, 2, 1, 1});
    uint64_t drawsBefore = main->Statistics().drawCalls;
    main->CopyFrameBuffer(destination.Get(), GL_DEPTH_BUFFER_BIT);
    glFinish();
    EXPECT_EQ(main->Statistics().drawCalls - drawsBefore, 1u);
    Pixels copied = Read(*destination, 4);
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 4; ++x) {
            // Source sample (5, 2) halves to destination pixel (2, 1), which covers x 4 to 5 and y
            // 2 to 3. Its samples are 0.75 and three times 0.25; keeping the farthest gives 0.75,
            // where an average would give 0.375.
            float expected = x == 2 && y == 1 ? 0.75f : 0.25f;
            EXPECT_NEAR(copied.depth[y * 4 + x], expected, 1e-6) << x << ", " << y;
        }
    }
    main->SetFrameBuffer(nullptr);
}

TEST_F(FrameBufferCopyTest, EveryCopyProgramTheDeviceCanRunIsBuilt)
{
    CopyProgramSet* set = main->CopyPrograms();
    ASSERT_NE(set, nullptr);
    EXPECT_NE(set->QuadBuffer().Name(), 0u);
    for (int32_t i = 0; i < CopyProgramSet::kProgramCount; ++i) {
        // The multisample programs sit at the end of the index range, from kColourDepthMultisample
        // on. Without multisample textures they must have no GL name, while the others are still
        // built.
        bool multisample = i >= CopyProgramSet::kColourDepthMultisample;
        bool available = multisample ? probed.multisampleTextures : true;
        EXPECT_EQ(set->Program(i).Name() != 0, available) << CopyProgramSet::ProgramName(i);
    }
    // Ties two indices to their names, so reordering the programs without their names is noticed.
    EXPECT_STREQ(CopyProgramSet::ProgramName(0), "textureColourDepthCopyShader");
    EXPECT_STREQ(CopyProgramSet::ProgramName(9), "textureDepthDownsampleMSCopyShader");
}

TEST_F(FrameBufferCopyTest, AMultisampledSourceIsResolvedByABlit)
{
    if (!probed.multisampleTextures)
        GTEST_SKIP() << "no multisample textures";
    constexpr uint32_t kSize = 8;
    TextureDesc colour;
    colour.width = kSize;
    colour.height = kSize;
    colour.format = TextureFormatId::kRgba8;
    colour.samples = 4;
    colour.mipLevels = 1;
    TextureDesc depth = colour;
    depth.format = TextureFormatId::kDepth24;
    SharedPtr<FrameBuffer> source =
        FrameBuffer::CreateShared("multisampled", GL_TEXTURE_2D_MULTISAMPLE, &colour, 1, depth, FrameBuffer::kPersistent);
    ASSERT_TRUE(source);
    // The implementation may choose the sample count itself, so the test makes sure it got the
    // four it relies on.
    ASSERT_EQ(source->GetColourTextures()[0]->Desc().samples, 4u);
    // glReadPixels cannot read a multisampled framebuffer, so a single-sample one painted the same
    // way provides the expected pixels. The rectangle lies on pixel borders, so the samples within
    // a pixel are equal and resolving them changes no value.
    SharedPtr<FrameBuffer> reference = Target(kSize, TextureFormatId::kRgba8);
    SharedPtr<FrameBuffer> destination = Target(kSize, TextureFormatId::kRgba8);
    ASSERT_TRUE(reference && destination);
    main->SetFrameBuffer(reference.Get());
    Paint({1, 2, 3, 4});
    Pixels expected = Read(*reference, kSize);
    main->SetFrameBuffer(source.Get());
    Paint({1, 2, 3, 4});

    uint64_t drawsBefore = main->Statistics().drawCalls;
    main->CopyFrameBuffer(destination.Get(), GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glFinish();
    // Sample counts differ, so no image copy; the blit needs no draw.
    EXPECT_EQ(main->Statistics().drawCalls, drawsBefore);
    Pixels copied = Read(*destination, kSize);
    EXPECT_EQ(copied.colour, expected.colour);
    for (size_t i = 0; i < expected.depth.size(); ++i)
        ASSERT_NEAR(copied.depth[i], expected.depth[i], 1e-6) << "depth at " << i;
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    main->SetFrameBuffer(nullptr);
}

}
}
