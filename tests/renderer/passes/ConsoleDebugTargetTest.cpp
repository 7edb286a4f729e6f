// The console's debug target on llvmpipe: made for a window size, it gives back the GL objects of
// both textures and of its framebuffer when the device releases them, and keeps its side and
// switch for the next creation.

#include "renderer/passes/ConsoleDebugTarget.h"

#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/TextureDesc.h"
#include "gl/TextureFormat.h"
#include "gl/TextureTestSupport.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

namespace hvn {
namespace {

TEST(ConsoleDebugTarget, SideIsHalfTheLargerWindowDimension)
{
    // The halving drops the remainder, so 801 gives 400 and 1 gives 0. A negative dimension loses
    // to the larger one: -8 by 6 gives 3.
    const struct {
        int32_t width;
        int32_t height;
        uint32_t side;
    } cases[] = { { 1280, 720, 640 }, { 600, 801, 400 }, { 1, 1, 0 }, { 0, 0, 0 }, { -8, 6, 3 } };
    for (const auto& c : cases)
        EXPECT_EQ(ConsoleDebugTarget::SideFor(c.width, c.height), c.side) << c.width << " x " << c.height;
}

class ConsoleDebugTargetGlTest : public test::DirectContextTest {
protected:
    // Gives the texture real storage, so that a test can see its GL object disappear. EXPECT is
    // used inside because ASSERT cannot return from a function that has a result.
    SharedPtr<GpuTexture> MakeShared()
    {
        SharedPtr<GpuTexture> texture = GpuTexture::MakeShared2D("SharedDebug");
        TextureDesc desc;
        desc.width = 32;
        desc.height = 32;
        desc.format = TextureFormatId::kRgba8;
        desc.mipLevels = 1;
        EXPECT_TRUE(texture->CreateStorage(desc));
        return texture;
    }
};

TEST_F(ConsoleDebugTargetGlTest, ReleaseDeletesBothTexturesAndTheFramebufferButKeepsSizeAndSwitch)
{
    SharedPtr<GpuTexture> shared = MakeShared();
    ConsoleDebugTarget target;
    ASSERT_TRUE(target.Create(300, 200, shared));
    target.enabled = true;
    ASSERT_TRUE(target.Texture());
    // The names are kept as plain numbers because the release sets those of the objects to 0, and
    // GL must still be asked about the old ones.
    const uint32_t textureName = target.Texture()->Name();
    const uint32_t sharedName = shared->Name();
    const uint32_t frameBufferName = target.Target()->Name();
    ASSERT_NE(textureName, 0u);
    ASSERT_NE(frameBufferName, 0u);
    EXPECT_EQ(target.Side(), 150u);
    EXPECT_EQ(target.Texture()->Desc().width, 150u);
    EXPECT_EQ(target.Texture()->Desc().height, 150u);
    ASSERT_EQ(target.Attachments().Size(), 1u);
    // Only the target's own texture is attached; the shared one is held but not drawn into.
    EXPECT_EQ(target.Attachments()[0], target.Texture().Get());
    EXPECT_EQ(target.SharedTexture().Get(), shared.Get());

    target.ReleaseGLObjects();
    EXPECT_EQ(target.Texture()->Name(), 0u);
    // The test still holds a reference to the shared texture, so its GL object goes through an
    // explicit release and not because the last owner let go.
    EXPECT_EQ(shared->Name(), 0u);
    EXPECT_EQ(target.Target()->Name(), 0u);
    // This has to come before anything new is created, since GL may hand a deleted name out again.
    EXPECT_EQ(glIsTexture(textureName), GL_FALSE);
    EXPECT_EQ(glIsTexture(sharedName), GL_FALSE);
    EXPECT_EQ(glIsFramebuffer(frameBufferName), GL_FALSE);
    EXPECT_EQ(target.Attachments().Size(), 0u);
    EXPECT_EQ(target.Side(), 150u);
    EXPECT_TRUE(target.enabled);

    // A second release finds nothing to do; the target can be made again afterwards.
    target.ReleaseGLObjects();
    EXPECT_EQ(target.Side(), 150u);
    // The first shared texture lost its GL object in the release, so the second creation gets a
    // fresh one.
    SharedPtr<GpuTexture> again = MakeShared();
    ASSERT_TRUE(target.Create(100, 500, again));
    EXPECT_EQ(target.Side(), 250u);
    EXPECT_NE(target.Texture()->Name(), 0u);
    EXPECT_NE(target.Target()->Name(), 0u);
    EXPECT_EQ(target.Attachments().Size(), 1u);
}

TEST_F(ConsoleDebugTargetGlTest, NothingIsMadeWithoutASharedTextureOrForAnEmptyWindow)
{
    ConsoleDebugTarget target;
    EXPECT_FALSE(target.Create(300, 200, SharedPtr<GpuTexture>()));
    EXPECT_FALSE(target.Texture());
    // The shared texture is valid here; a 0 by 0 window gives a side of 0, and that alone makes
    // the creation fail.
    EXPECT_FALSE(target.Create(0, 0, MakeShared()));
    EXPECT_FALSE(target.Texture());
    EXPECT_EQ(target.Attachments().Size(), 0u);
    // Releasing must also work on a target that was never made.
    target.ReleaseGLObjects();
}

} // namespace
} // namespace hvn
