/*
 * Checks framebuffers against GL itself: what is attached after creation, which objects
 * destruction removes, and what the frame end invalidates. The first fixture works on a direct
 * context and queries GL between calls. The deferred fixture compares the attachments seen by the
 * recording thread with those seen by the render thread, which change when the recorded command
 * runs. The last test uses a context whose thread runs no tasks, where creation has to report
 * failure.
 */
#include "gl/FrameBuffer.h"

#include "gl/FramebuffersUsedThisFrame.h"
#include "gl/GlFunctions.h"
#include "gl/GpuTexture.h"
#include "gl/TextureFormat.h"
#include "TextureTestSupport.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace hvn {
namespace {

using test::DirectContextTest;

class FrameBufferTest : public DirectContextTest {
protected:
    // Reads attachment parameters of a framebuffer through its own binding.
    static int32_t Attachment(uint32_t frameBuffer, uint32_t attachment, uint32_t parameter)
    {
        // The context keeps its own record of the bound framebuffer, so a raw bind has to be
        // undone or that record would no longer match GL.
        GLint previous = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
        glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
        // Stays -1 if GL rejects the query, which is no valid answer for the parameters asked for
        // here.
        int32_t value = -1;
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, parameter, &value);
        glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
        return value;
    }
    static uint32_t Status(uint32_t frameBuffer)
    {
        GLint previous = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
        glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
        uint32_t status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
        return status;
    }
    static int32_t RenderbufferFormat(uint32_t name)
    {
        // Leaves no renderbuffer bound, unlike the framebuffer helpers above, which restore the
        // earlier binding.
        glBindRenderbuffer(GL_RENDERBUFFER, name);
        int32_t format = 0;
        glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_INTERNAL_FORMAT, &format);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        return format;
    }
};

TEST_F(FrameBufferTest, ADepthOnlyTargetHasNoDrawBufferAndItsPackedTextureAtDepthAndStencil)
{
    ASSERT_TRUE(device->Caps().depthTextures);
    SharedPtr<FrameBuffer> target = FrameBuffer::CreateShared();
    // A colour format of 0 asks for no colour texture, and 24 depth bits with 8 stencil bits give
    // one packed depth-stencil texture.
    ASSERT_TRUE(target->Create2D(32, 16, 0, 24, 8, FrameBuffer::Options {}));
    EXPECT_EQ(Status(target->Name()), static_cast<uint32_t>(GL_FRAMEBUFFER_COMPLETE));
    GpuTexture* depth = target->GetDepthTexture();
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->Desc().format, TextureFormatId::kDepth24Stencil8);
    EXPECT_EQ(depth->DepthClearFlags(), 6u);
    // The one packed texture has to appear at both attachment points under the same name.
    for (uint32_t attachment : {GL_DEPTH_ATTACHMENT, GL_STENCIL_ATTACHMENT}) {
        EXPECT_EQ(Attachment(target->Name(), attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE), GL_TEXTURE);
        EXPECT_EQ(uint32_t(Attachment(target->Name(), attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME)),
                  depth->Name());
    }
    // The draw and read buffers belong to the bound framebuffer, so it must be bound while they
    // are queried. Both have to be GL_NONE, as there is no colour attachment to draw to or read
    // from.
    glBindFramebuffer(GL_FRAMEBUFFER, target->Name());
    GLint drawBuffer = -1;
    GLint readBuffer = -1;
    glGetIntegerv(GL_DRAW_BUFFER, &drawBuffer);
    glGetIntegerv(GL_READ_BUFFER, &readBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(drawBuffer, GL_NONE);
    EXPECT_EQ(readBuffer, GL_NONE);
    EXPECT_TRUE(target->GetColourTextures().IsEmpty());
}

TEST_F(FrameBufferTest, WithoutDepthTexturesRenderbuffersStandInPackedOrSeparate)
{
    // The formats are those expected at each attachment, with 0 for none; shared means that one
    // renderbuffer serves both.
    struct Case {
        bool packed;
        uint32_t depthBits;
        uint32_t stencilBits;
        int32_t depthFormat;
        int32_t stencilFormat;
        bool shared;
    };
    // Without packed depth-stencil, depth and stencil get renderbuffers of their own (llvmpipe
    // does not combine two separate ones in one framebuffer, so each is tried alone).
    const std::array<Case, 3> cases {{
        {true, 24, 8, GL_DEPTH24_STENCIL8, GL_DEPTH24_STENCIL8, true},
        {false, 24, 0, GL_DEPTH_COMPONENT16, 0, false},
        {false, 0, 8, 0, GL_STENCIL_INDEX8, false},
    }};
    for (const Case& c : cases) {
        // With depth textures switched off, creation has to fall back to renderbuffers; the packed
        // flag decides whether depth and stencil can share one.
        ChangeCaps([&](DeviceCapabilities& caps) {
            caps.depthTextures = false;
            caps.depthStencilFormats = true;
            caps.packedDepthStencil = c.packed;
        });
        SharedPtr<FrameBuffer> target = FrameBuffer::CreateShared();
        ASSERT_TRUE(target->Create2D(16, 16, TextureFormatId::kRgba8, c.depthBits, c.stencilBits,
                                     FrameBuffer::Options {}))
            << c.depthBits << "/" << c.stencilBits;
        EXPECT_TRUE(target->UsesRenderbuffers());
        EXPECT_EQ(target->GetDepthTexture(), nullptr);
        // The answer follows the depth part: the case with stencil alone expects false.
        EXPECT_EQ(target->HasDepthStencil(), c.depthBits != 0);
        uint32_t depth = uint32_t(Attachment(target->Name(), GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME));
        uint32_t stencil =
            uint32_t(Attachment(target->Name(), GL_STENCIL_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME));
        // Holds for the stencil-only case as well, where GL reports name 0 for the empty
        // attachment and the framebuffer has no depth renderbuffer.
        EXPECT_EQ(depth, target->DepthRenderbuffer());
        if (c.depthFormat != 0) {
            EXPECT_EQ(Attachment(target->Name(), GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE),
                      GL_RENDERBUFFER);
            EXPECT_EQ(RenderbufferFormat(depth), c.depthFormat);
        }
        // In the packed case one name stands at both points. In the separate stencil case the name
        // must be the framebuffer's own stencil renderbuffer.
        if (c.shared) {
            EXPECT_EQ(stencil, depth);
        } else if (c.stencilFormat != 0) {
            EXPECT_EQ(stencil, target->StencilRenderbuffer());
            EXPECT_EQ(RenderbufferFormat(stencil), c.stencilFormat);
        }
        EXPECT_EQ(Status(target->Name()), static_cast<uint32_t>(GL_FRAMEBUFFER_COMPLETE));
        // Destroying deletes the renderbuffers it made.
        uint32_t made = depth != 0 ? depth : stencil;
        // The renderbuffer name was saved beforehand, because the attachment cannot be queried
        // once the framebuffer is gone.
        target->DestroyGLObjects();
        EXPECT_EQ(target->Name(), 0u);
        EXPECT_FALSE(glIsRenderbuffer(made));
    }
}

TEST_F(FrameBufferTest, CreateMakesColourTexturesOfEachTargetAndFailuresLeaveNothing)
{
    struct Case {
        uint32_t target;
        uint32_t depth;
        uint32_t samples;
    };
    // The second number is the depth of a 3D texture or the layer count of an array, and the third
    // is the sample count.
    const std::array<Case, 5> cases {{
        {GL_TEXTURE_2D, 1, 1},
        {GL_TEXTURE_2D_MULTISAMPLE, 1, 4},
        {GL_TEXTURE_CUBE_MAP, 1, 1},
        {GL_TEXTURE_3D, 4, 1},
        {GL_TEXTURE_2D_ARRAY, 3, 1},
    }};
    for (const Case& c : cases) {
        TextureDesc colour;
        colour.width = 16;
        colour.height = 16;
        colour.depth = c.depth;
        colour.samples = c.samples;
        colour.format = TextureFormatId::kRgba8;
        TextureDesc depth = colour;
        // The depth texture keeps the colour size but has a single layer, and the multisampled
        // case goes without one.
        depth.depth = 1;
        depth.format = c.samples > 1 ? 0 : TextureFormatId::kDepth24;
        SharedPtr<FrameBuffer> target = FrameBuffer::CreateShared("Pass", c.target, &colour, 1, depth, 0);
        ASSERT_TRUE(target) << std::hex << c.target;
        ASSERT_EQ(target->GetColourTextures().Size(), 1u);
        GpuTexture* texture = target->GetColourTextures()[0];
        EXPECT_EQ(texture->Target(), c.target);
        // GL must report the very texture the framebuffer lists, not merely some texture at that
        // point.
        EXPECT_EQ(uint32_t(Attachment(target->Name(), GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME)),
                  texture->Name());
        EXPECT_EQ(target->GetDepthTexture() != nullptr, depth.format != 0);
        EXPECT_EQ(Status(target->Name()), static_cast<uint32_t>(GL_FRAMEBUFFER_COMPLETE));
        EXPECT_STREQ(target->DebugName(), "Pass");
    }

    // A colour texture that cannot be made fails the creation and leaves no GL objects.
    TextureDesc bad;
    bad.width = 8;
    bad.height = 8;
    bad.format = 33;
    SharedPtr<FrameBuffer> failed = FrameBuffer::CreateShared();
    // Failure has to leave the object empty, with no name and no textures, so that callers can
    // drop it or try again.
    EXPECT_FALSE(failed->Create("Bad", GL_TEXTURE_2D, &bad, 1, TextureDesc(), 0));
    EXPECT_EQ(failed->Name(), 0u);
    EXPECT_TRUE(failed->GetColourTextures().IsEmpty());
}

TEST_F(FrameBufferTest, Create2DWhoseColourTextureFailsReportsFailure)
{
    SharedPtr<FrameBuffer> target = FrameBuffer::CreateShared();
    // Colour format 33 cannot be made while the 16 depth bits could, so this also shows that no
    // depth texture is left behind by the failed attempt.
    EXPECT_FALSE(target->Create2D(8, 8, 33, 16, 0, FrameBuffer::Options {}));
    EXPECT_EQ(target->Name(), 0u);
    EXPECT_EQ(target->GetDepthTexture(), nullptr);
    // The same framebuffer can be created again.
    EXPECT_TRUE(target->Resize(8, 8, TextureFormatId::kRgba8, 16, 0, FrameBuffer::Options {}));
    EXPECT_NE(target->Name(), 0u);
}

TEST_F(FrameBufferTest, CallerTexturesAttachAndCubeFacesAreSelected)
{
    TextureDesc desc;
    desc.width = 8;
    desc.height = 8;
    desc.format = TextureFormatId::kRgba8;
    TextureCube cube;
    ASSERT_TRUE(cube.CreateStorage(desc, nullptr));
    // The framebuffer takes an array of texture pointers; here it has a single entry, the address
    // of this pointer.
    GpuTexture* colour = &cube;
    SharedPtr<FrameBuffer> target = FrameBuffer::CreateShared();
    // Mixed ownership: the colour texture is the caller's, while the 16-bit depth texture is made
    // by the framebuffer. The target argument picks the cube face attached first.
    ASSERT_TRUE(target->CreateFromTextures(&colour, 1, 0, 0, GL_TEXTURE_CUBE_MAP_POSITIVE_X, 16, 0));
    EXPECT_EQ(Attachment(target->Name(), GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE),
              GL_TEXTURE_CUBE_MAP_POSITIVE_X);
    // Reattaches another face of the same cube to the same framebuffer without creating it anew.
    target->SelectCubeFace(GL_TEXTURE_CUBE_MAP_NEGATIVE_Y);
    EXPECT_EQ(Attachment(target->Name(), GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE),
              GL_TEXTURE_CUBE_MAP_NEGATIVE_Y);
    EXPECT_NE(target->GetDepthTexture(), nullptr);
    // Destroying keeps the caller's texture.
    target->DestroyGLObjects();
    EXPECT_TRUE(glIsTexture(cube.Name()));
}

TEST_F(FrameBufferTest, ATransientFramebufferBoundForDrawingIsInvalidatedAtTheFrameEnd)
{
    // The GL table holds plain function pointers, so the replacement lambda cannot capture
    // anything; a static counter is still within its reach.
    static std::atomic<int> invalidations {0};
    // A copy of the current table with one entry replaced, so other GL calls work as before.
    GlFunctions counting = main->Gl();
    counting.InvalidateFramebuffer = [](uint32_t target, int32_t count, const uint32_t* attachments) {
        invalidations.fetch_add(1, std::memory_order_relaxed);
        // Passes the call on, so GL really does invalidate and the counter merely observes.
        UncheckedGlFunctions().InvalidateFramebuffer(target, count, attachments);
    };
    main->ReplaceGlFunctions(counting);
    ChangeCaps([](DeviceCapabilities& caps) { caps.invalidateSubdata = true; });
    SharedPtr<FrameBuffer> transient = FrameBuffer::CreateShared();
    SharedPtr<FrameBuffer> persistent = FrameBuffer::CreateShared();
    ASSERT_TRUE(transient->Create2D(8, 8, TextureFormatId::kRgba8, 0, 0, FrameBuffer::Options {}));
    ASSERT_TRUE(persistent->Create2D(8, 8, TextureFormatId::kRgba8, 0, 0,
                                     FrameBuffer::Options {false, false, FrameBuffer::kPersistent}));
    ASSERT_TRUE(main->BeginFrame());
    main->SetFrameBuffer(persistent.Get());
    // A persistent framebuffer is not entered in the set of those used this frame, which keeps its
    // contents from being invalidated at the frame end.
    EXPECT_FALSE(FramebuffersUsedThisFrame::Instance().Contains(persistent.Get()));
    main->SetFrameBuffer(transient.Get());
    EXPECT_TRUE(FramebuffersUsedThisFrame::Instance().Contains(transient.Get()));
    main->EndFrame({});
    // Two framebuffers were bound in the frame, but just the transient one is invalidated. The set
    // no longer holds it afterwards, so the next frame starts without it.
    EXPECT_EQ(invalidations.load(), 1);
    EXPECT_FALSE(FramebuffersUsedThisFrame::Instance().Contains(transient.Get()));

    // Destroying a bound framebuffer switches to the default framebuffer first.
    main->SetFrameBuffer(transient.Get());
    transient->DestroyGLObjects();
    GLint bound = -1;
    // GL and the context's own record must both say 0. A record that still held the old name could
    // make a later bind look unnecessary.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    EXPECT_EQ(main->Shadow().boundFrameBuffer, 0u);
    // Destruction also has to remove the entry made by the bind above, or the set would refer to a
    // framebuffer without GL objects.
    EXPECT_FALSE(FramebuffersUsedThisFrame::Instance().Contains(transient.Get()));
}

// A framebuffer made over a caller's texture (as the post-processing chain's resolve framebuffer
// is made over each view's colour) and bound in a frame is invalidated at the frame end with the
// transient framebuffers; the caller's texture keeps its contents for the frames that read it
// later, while a texture the framebuffer owns is discarded. Bound at the frame end or not, the same.
TEST_F(FrameBufferTest, TheFrameEndDiscardsOnlyTexturesAFramebufferOwns)
{
    // Holds the texture name last passed to InvalidateTexImage, for the final check and for the
    // failure message.
    static std::atomic<uint32_t> invalidatedName {0};
    static std::atomic<int> invalidations {0};
    GlFunctions counting = main->Gl();
    counting.InvalidateTexImage = [](uint32_t name, int32_t level) {
        invalidatedName.store(name, std::memory_order_relaxed);
        invalidations.fetch_add(1, std::memory_order_relaxed);
        UncheckedGlFunctions().InvalidateTexImage(name, level);
    };
    // Both ways of discarding contents feed the same counter, so zero means that neither was used.
    counting.InvalidateFramebuffer = [](uint32_t target, int32_t count, const uint32_t* attachments) {
        invalidations.fetch_add(1, std::memory_order_relaxed);
        UncheckedGlFunctions().InvalidateFramebuffer(target, count, attachments);
    };
    main->ReplaceGlFunctions(counting);
    ChangeCaps([](DeviceCapabilities& caps) { caps.invalidateSubdata = true; });
    TextureDesc desc;
    desc.width = 8;
    desc.height = 8;
    desc.format = TextureFormatId::kRgba8;
    Texture2D callers;
    ASSERT_TRUE(callers.CreateStorage(desc));
    SharedPtr<FrameBuffer> over = FrameBuffer::CreateShared();
    // Builds the framebuffer around the caller's colour texture, with no depth texture.
    over->RemakeFromTextures(&callers, nullptr);
    SharedPtr<FrameBuffer> owning = FrameBuffer::CreateShared();
    ASSERT_TRUE(owning->Create2D(8, 8, TextureFormatId::kRgba8, 0, 0, FrameBuffer::Options {}));
    const uint32_t ownedName = owning->GetColourTextures()[0]->Name();

    for (bool boundAtTheEnd : {false, true}) {
        SCOPED_TRACE(boundAtTheEnd ? "bound at the frame end" : "unbound at the frame end");
        // The counter is static and keeps its value between rounds, so each round starts it from
        // zero.
        invalidations.store(0);
        ASSERT_TRUE(main->BeginFrame());
        main->SetFrameBuffer(over.Get());
        // Unbinds once in both rounds; the second round binds again, so its framebuffer is still
        // current when the frame ends.
        main->SetFrameBuffer(nullptr);
        if (boundAtTheEnd)
            main->SetFrameBuffer(over.Get());
        // Shows that the framebuffer is tracked, so the zero below comes from the texture being
        // the caller's and not from a framebuffer that went unnoticed.
        EXPECT_TRUE(FramebuffersUsedThisFrame::Instance().Contains(over.Get()));
        main->EndFrame({});
        EXPECT_EQ(invalidations.load(), 0) << "name " << invalidatedName.load() << ", the caller's " << callers.Name();
        // Unbinds again, so the next round begins from the default framebuffer.
        main->SetFrameBuffer(nullptr);
    }

    invalidations.store(0);
    ASSERT_TRUE(main->BeginFrame());
    main->SetFrameBuffer(owning.Get());
    main->SetFrameBuffer(nullptr);
    main->EndFrame({});
    // Unbound at the frame end, the owned colour texture is discarded by name through
    // InvalidateTexImage, which is the call that stores the name compared next.
    EXPECT_EQ(invalidations.load(), 1);
    EXPECT_EQ(invalidatedName.load(), ownedName);
}

// A deferred main context on its own render thread with the test thread's secondary context.
class DeferredFrameBufferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = &RenderDevice::CreateSingleton();
        RenderContextDesc desc;
        desc.width = 16;
        desc.height = 16;
        desc.deferred = true;
        std::string failure;
        auto context = RenderContext::Create(desc, failure);
        ASSERT_TRUE(context) << failure;
        device->SetMainContext(std::move(context));
        // The same description is reused for the second context, which is direct and offscreen.
        desc.deferred = false;
        desc.offscreen = true;
        secondary = RenderContext::Create(desc, failure);
        ASSERT_TRUE(secondary) << failure;
        main = device->MainContext();
    }
    void TearDown() override
    {
        // The secondary context goes before the device, in the reverse order of their creation.
        secondary.reset();
        RenderDevice::DestroySingleton();
    }

    RenderDevice* device = nullptr;
    RenderContext* main = nullptr;
    std::unique_ptr<RenderContext> secondary;
};

TEST_F(DeferredFrameBufferTest, TheRecordingViewChangesAtOnceAndTheRenderViewWhenTheCommandRuns)
{
    SharedPtr<FrameBuffer> target = FrameBuffer::CreateShared();
    ASSERT_TRUE(target->Create2D(8, 8, TextureFormatId::kRgba8, 16, 0, FrameBuffer::Options {}));
    GpuTexture* original = nullptr;
    // RunAndWait runs the function with the render context and returns when it is done, so a local
    // can be filled by reference.
    ASSERT_TRUE(main->RunAndWait([&](RenderContext&) { original = target->GetDepthTexture(); }, false));
    ASSERT_NE(original, nullptr);
    EXPECT_EQ(target->GetDepthTexture(), original);

    TextureDesc desc;
    desc.width = 8;
    desc.height = 8;
    desc.format = TextureFormatId::kDepth16;
    Texture2D replacement;
    // The storage is made by the context that will use it. An ASSERT inside the lambda leaves only
    // the lambda, so it does not end the test by itself.
    ASSERT_TRUE(main->RunAndWait([&](RenderContext&) { ASSERT_TRUE(replacement.CreateStorage(desc)); }, false));
    ASSERT_TRUE(main->BeginFrame());
    // Recorded inside an open frame: this thread sees the new depth texture at once, while the GL
    // attachment waits for the frame to run.
    target->SetDepthAttachment(&replacement);
    EXPECT_EQ(target->GetDepthTexture(), &replacement);
    GpuTexture* renderView = nullptr;
    // This runs ahead of the frame still being recorded, so the render side must still report the
    // original texture.
    ASSERT_TRUE(main->RunAndWait([&](RenderContext&) { renderView = target->GetDepthTexture(); }, false));
    EXPECT_EQ(renderView, original);
    main->EndFrame({});
    // After the flush the recorded command has run, and both the render view and GL itself are
    // expected to show the replacement.
    main->FlushFrames();
    uint32_t attached = 0;
    ASSERT_TRUE(main->RunAndWait(
        [&](RenderContext&) {
            renderView = target->GetDepthTexture();
            glBindFramebuffer(GL_FRAMEBUFFER, target->Name());
            GLint name = 0;
            glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                                  GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
            attached = uint32_t(name);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        },
        false));
    EXPECT_EQ(renderView, &replacement);
    EXPECT_EQ(attached, replacement.Name());
    // The texture object is a local of this thread, so its GL name is released through the render
    // context before it goes out of scope.
    ASSERT_TRUE(main->RunAndWait([&](RenderContext&) { replacement.ReleaseGLTexture(); }, false));
}

TEST(FrameBufferWithoutRenderThread, CreationAnswersFalseWhenNothingRan)
{
    RenderDevice& device = RenderDevice::CreateSingleton();
    // A deferred context whose owner thread runs no tasks: it has no frame pipeline.
    std::promise<RenderContext*> made;
    // One promise hands the context to the test and the other tells the owner thread that it may
    // destroy it.
    std::promise<void> done;
    std::thread owner([&] {
        RenderContextDesc desc;
        desc.width = 4;
        desc.height = 4;
        desc.deferred = true;
        std::string failure;
        std::unique_ptr<RenderContext> context = RenderContext::CreateOnRenderThread(desc, failure);
        // Hands over the bare pointer; the unique_ptr of this thread still owns the context and
        // frees it at the end.
        made.set_value(context.get());
        done.get_future().wait();
        context.reset();
    });
    RenderContext* context = made.get_future().get();
    ASSERT_NE(context, nullptr);
    // For a while two unique_ptrs hold the same context. The device's one must be released without
    // deleting before the owner thread goes on, or the context would be destroyed twice.
    device.SetMainContext(std::unique_ptr<RenderContext>(context));
    SharedPtr<FrameBuffer> target = FrameBuffer::CreateShared();
    // No task can run on the owner thread, so creation, resizing and the general form each have to
    // answer false without claiming a framebuffer.
    EXPECT_FALSE(target->Create2D(8, 8, TextureFormatId::kRgba8, 0, 0, FrameBuffer::Options {}));
    EXPECT_FALSE(target->Resize(8, 8, TextureFormatId::kRgba8, 0, 0, FrameBuffer::Options {}));
    TextureDesc colour;
    colour.width = 8;
    colour.height = 8;
    colour.format = TextureFormatId::kRgba8;
    EXPECT_FALSE(target->Create("Nothing", GL_TEXTURE_2D, &colour, 1, TextureDesc(), 0));
    // Dropped while the device still has its main context, before that context is taken away
    // below.
    target.Reset();
    // The context goes back to its owner thread to be destroyed there.
    (void)device.TakeMainContext().release();
    // Set after the device has let go of the context. The join then makes sure the context is
    // destroyed before the device is.
    done.set_value();
    owner.join();
    RenderDevice::DestroySingleton();
}

}
}
