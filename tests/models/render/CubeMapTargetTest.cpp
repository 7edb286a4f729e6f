// Clearing a cube map's faces and choosing an environment texture, on the software renderer.

#include "gl/MainContextFixture.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/TextureDesc.h"
#include "gl/TextureFormat.h"
#include "models/render/CubeMapTarget.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace hvn {
namespace {

// What the context sent GL, in order: "face <n>" for each cube face attached, "viewport w h",
// "clear" for a colour clear.
std::vector<std::string> g_calls;

// Runs CubeMapTarget and EnvironmentMapBinding on the live context that MainContextFixture
// provides. Record swaps in wrappers for three GL entry points that note each call in g_calls and
// then pass it on, so a test can check the order of the calls as well as the pixels they leave. A
// test that calls Record puts the plain function table back before it checks its results.
class CubeMapTargetTest : public test::MainContextFixture {
protected:
    void SetUp() override
    {
        MainContextFixture::SetUp();
        // The log lives at namespace scope and outlasts each test object, so entries from an
        // earlier test would still be in it.
        g_calls.clear();
    }

    void Record()
    {
        // Works on a copy of the current table, so the entries not replaced below stay as they
        // were. The lambdas capture nothing and reach the log through g_calls.
        GlFunctions recording = context->Gl();
        recording.FramebufferTexture2D = [](uint32_t target, uint32_t attachment, uint32_t textureTarget,
                                            uint32_t texture, int32_t level) {
            // The six face targets are consecutive values, so the difference is the face index:
            // negative X, the second, gives "face 1". Attachments of other texture targets are
            // passed on without an entry.
            if (textureTarget >= GL_TEXTURE_CUBE_MAP_POSITIVE_X && textureTarget <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z)
                g_calls.push_back("face " + std::to_string(textureTarget - GL_TEXTURE_CUBE_MAP_POSITIVE_X));
            // Passed on through the plain table; going through the replaced one would lead
            // straight back into this lambda.
            UncheckedGlFunctions().FramebufferTexture2D(target, attachment, textureTarget, texture, level);
        };
        recording.Viewport = [](int32_t x, int32_t y, int32_t width, int32_t height) {
            g_calls.push_back("viewport " + std::to_string(width) + " " + std::to_string(height));
            UncheckedGlFunctions().Viewport(x, y, width, height);
        };
        recording.Clear = [](uint32_t mask) {
            // The mask can combine several buffers, so the colour bit is tested by itself; a clear
            // of depth or stencil alone leaves no entry.
            if (mask & GL_COLOR_BUFFER_BIT)
                g_calls.push_back("clear");
            UncheckedGlFunctions().Clear(mask);
        };
        context->ReplaceGlFunctions(recording);
    }

    // Cube map faces must be square, so one size fills both dimensions.
    static TextureDesc CubeDesc(uint32_t size)
    {
        TextureDesc desc;
        desc.width = size;
        desc.height = size;
        desc.format = TextureFormatId::kRgba8;
        return desc;
    }
};

TEST_F(CubeMapTargetTest, EveryFaceIsBoundSizedAndClearedInFaceOrder)
{
    TextureCube cube;
    ASSERT_TRUE(cube.CreateStorage(CubeDesc(8), nullptr));
    GpuTexture* colour = &cube;
    SharedPtr<FrameBuffer> frameBuffer = FrameBuffer::CreateShared();
    // The framebuffer starts out with the positive X face attached. It is built before Record, so
    // this first attachment does not show up among the calls expected from ClearFaces.
    ASSERT_TRUE(frameBuffer->CreateFromTextures(&colour, 1, 0, 0, GL_TEXTURE_CUBE_MAP_POSITIVE_X, 0, 0));
    CubeMapTarget target(frameBuffer);
    target.SetClearColour(0.0f, 1.0f, 0.0f, 1.0f);
    EXPECT_FALSE(target.Cleared());

    Record();
    target.ClearFaces();
    // From here on GL calls are no longer logged, so g_calls holds just what ClearFaces sent.
    context->ReplaceGlFunctions(UncheckedGlFunctions());
    EXPECT_TRUE(target.Cleared());

    // The viewport is filtered by the state shadow once it holds 8 x 8, so it is sent once; the
    // attach and clear pairs are not.
    std::vector<std::string> faces;
    int32_t clears = 0;
    for (const std::string& call : g_calls) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (call.rfind("face ", 0) == 0)
            faces.push_back(call);
        else if (call == "clear")
            ++clears;
        else
            EXPECT_EQ(call, "viewport 8 8");
    }
    EXPECT_EQ(faces, (std::vector<std::string> {"face 0", "face 1", "face 2", "face 3", "face 4", "face 5"}));
    EXPECT_EQ(clears, 6);
    // Each face is cleared after it is attached, never before.
    ASSERT_FALSE(g_calls.empty());
    EXPECT_EQ(g_calls.front(), "face 0");
    EXPECT_EQ(g_calls.back(), "clear");

    glBindTexture(GL_TEXTURE_CUBE_MAP, cube.Name());
    for (uint32_t face = 0; face < 6; ++face) {
        // The 256 bytes start at 0x7F, which is neither 0 nor 255, so a read-back that wrote
        // nothing cannot pass for the clear colour.
        std::vector<uint8_t> pixels(8 * 8 * 4, 0x7F);
        glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        EXPECT_EQ((std::array<uint8_t, 4> {pixels[0], pixels[1], pixels[2], pixels[3]}),
                  (std::array<uint8_t, 4> {0, 255, 0, 255}))
            << "face " << face;
        // Index 256 - 3 = 253 is the green byte of the last pixel, which occupies bytes 252 to
        // 255.
        EXPECT_EQ(pixels[pixels.size() - 3], 255) << "face " << face << " cleared to its far corner";
    }
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
}

TEST_F(CubeMapTargetTest, WithoutAFramebufferNothingIsCleared)
{
    // Built without a framebuffer: ClearFaces must return without touching the three recorded
    // entry points, and Cleared must stay false.
    CubeMapTarget target;
    Record();
    target.ClearFaces();
    context->ReplaceGlFunctions(UncheckedGlFunctions());
    EXPECT_FALSE(target.Cleared());
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(CubeMapTargetTest, AnEnvironmentBindingChoosesItsTextureAndReportsItsLevels)
{
    TextureDesc desc;
    desc.width = 16;
    desc.height = 16;
    desc.format = TextureFormatId::kRgba8;
    // Level counts given, so the levels are allocated rather than generated (the software
    // renderer's mipmap generation runs on threads of its own).
    desc.autoMips = true;
    // A full chain from 16 x 16 is 16, 8, 4, 2, 1: five levels. The 4 x 4 fallback has three and
    // the framebuffer's attachment one, so the reported level count also tells the three textures
    // apart.
    desc.mipLevels = 5;
    SharedPtr<GpuTexture> given = GpuTexture::MakeShared2D("given");
    ASSERT_TRUE(given->CreateStorage(desc));
    desc.width = 4;
    desc.height = 4;
    desc.mipLevels = 3;
    SharedPtr<GpuTexture> fallback = GpuTexture::MakeShared2D("default");
    ASSERT_TRUE(fallback->CreateStorage(desc));
    SharedPtr<FrameBuffer> frameBuffer = FrameBuffer::CreateShared();
    ASSERT_TRUE(frameBuffer->Create2D(4, 4, TextureFormatId::kRgba8, 0, 0, FrameBuffer::Options {}));
    GpuTexture* attachment = frameBuffer->GetColourTextures()[0];
    ASSERT_NE(attachment, nullptr);

    // One row of the selection table. The rows show the order of choice: a texture that was set
    // wins; otherwise the attachment, if the flag is on, index is below count and a framebuffer is
    // present; then the default; then the attachment after all; and finally null.
    struct Case {
        const char* name;
        int32_t index;
        int32_t count;
        bool useFrameBuffer;
        bool withDefault;
        bool withFrameBuffer;
        bool withTexture;
        GpuTexture* chosen;
    };
    const Case cases[] = {
        {"a texture set is sampled", 0, 1, true, true, true, true, given.Get()},
        {"empty: the default", 1, 1, true, true, true, false, fallback.Get()},
        {"empty, framebuffer-fed: the attachment", 0, 1, true, true, true, false, attachment},
        {"empty, fed but the flag off: the default", 0, 1, false, true, true, false, fallback.Get()},
        {"empty without a default: the attachment", 3, 1, false, false, true, false, attachment},
        {"empty, fed, no framebuffer: the default", 0, 1, true, true, false, false, fallback.Get()},
        {"nothing at all", 0, 1, true, false, false, false, nullptr},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A new binding for each row, so no default or framebuffer carries over from the row
        // before.
        EnvironmentMapBinding binding(test.index, test.count, test.useFrameBuffer);
        if (test.withDefault)
            binding.SetDefaultTexture(fallback);
        if (test.withFrameBuffer)
            binding.SetFrameBuffer(frameBuffer);
        const float levels = binding.SetTexture(test.withTexture ? given : SharedPtr<GpuTexture> {});
        EXPECT_EQ(binding.Chosen(), test.chosen);
        // With nothing chosen there is no texture to ask, and the binding must report zero levels.
        const float expected = test.chosen ? float(test.chosen->MipCount()) : 0.0f;
        EXPECT_EQ(levels, expected);
        // Only the first component follows the chosen texture; the other three are the same in
        // every row.
        EXPECT_EQ(binding.Parameters(), (std::array<float, 4> {expected, 8192.0f, 0.0f, 0.0f}));
    }
    EXPECT_EQ(given->MipCount(), 5u);
    EXPECT_EQ(fallback->MipCount(), 3u);
    EXPECT_EQ(attachment->MipCount(), 1u);

    // The binding holds the texture it was given and lets the old one go.
    EnvironmentMapBinding binding(0, 0, false);
    SharedPtr<GpuTexture> held = GpuTexture::MakeShared2D("held");
    WeakPtr<GpuTexture> watch(held);
    binding.SetTexture(held);
    // Drops the test's own reference, so the weak pointer can lock only if the binding itself
    // keeps the texture alive.
    held.Reset();
    EXPECT_TRUE(watch.Lock());
    binding.SetTexture(given);
    EXPECT_FALSE(watch.Lock());
}

} // namespace
} // namespace hvn
