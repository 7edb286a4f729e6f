/*
 * Uploads pixels to textures and reads them back, both directly on the test thread's main context
 * and recorded into frames that a render thread runs later. The recorded tests create storage
 * through RunAndWait, record uploads between BeginFrame and EndFrame, call FlushFrames so that the
 * frames have run, and then fetch the pixels on the render thread. Many of them spoil or free the
 * source pixels after recording, which shows that the frame carries its own copy. The last tests
 * follow TextureReadback from its slots to the mapped image.
 */
#include "gl/GpuTexture.h"

#include "gl/GlFunctions.h"

#include "gl/TextureFormat.h"
#include "gl/TextureReadback.h"
#include "MainContextFixture.h"
#include "TextureTestSupport.h"
#include "support/ReferenceImage.h"
#include "support/TreePaths.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <future>
#include <memory>
#include <vector>

namespace hvn {
namespace {

using test::DirectContextTest;

// One image of the fixture builder: the bytes to upload and the pixels GL must give back.
struct TextureFixture {
    // Also names the file of expected pixels, which is the name followed by .rgba.
    std::string name;
    uint32_t format = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    // In the layout of the fixture's format: decoded pixels when the source is a PNG, otherwise
    // the file's bytes as they are.
    std::vector<uint8_t> upload;
    // Four bytes per pixel whatever the upload format, because the tests read textures back as
    // RGBA.
    std::vector<uint8_t> expected;
};

// A file that cannot be opened gives an empty vector and no failure of its own; it shows up later,
// when the pixels are compared.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Each index line holds name, format id, width, height and file, separated by white space, so a
// name or file cannot contain spaces.
std::vector<TextureFixture> LoadTextureFixtures()
{
    std::filesystem::path folder(KILN_TEXTURE_FIXTURES);
    std::ifstream index(folder / "textures.txt");
    std::vector<TextureFixture> fixtures;
    std::string line;
    while (std::getline(index, line)) {
        std::istringstream fields(line);
        TextureFixture fixture;
        std::string file;
        fields >> fixture.name >> fixture.format >> fixture.width >> fixture.height >> file;
        if (file.ends_with(".png")) {
            test::RgbaImage image;
            EXPECT_TRUE(test::ReadPng(folder / file, image)) << file;
            fixture.upload = image.pixels;
        } else {
            fixture.upload = ReadBytes(folder / file);
        }
        fixture.expected = ReadBytes(folder / (fixture.name + ".rgba"));
        fixtures.push_back(std::move(fixture));
    }
    // Without this count a missing or shortened index would leave the callers' loops with little
    // or nothing to check, and they would pass.
    EXPECT_EQ(fixtures.size(), 4u);
    return fixtures;
}

// A deferred main context on its render thread and the test thread's own context, which records
// its frames.
class RecordedTextureUploadTest : public test::RecordedContextFixture {
protected:
    // The texture's level 0, read on the render thread after the recorded frames ran.
    std::vector<uint8_t> ReadOnRenderThread(const GpuTexture& texture, uint32_t width, uint32_t height)
    {
        std::vector<uint8_t> pixels(size_t(width) * height * 4, 0xCD);
        // The lambda writes into the local vector by reference, which works because RunAndWait
        // returns after the render thread has run it.
        EXPECT_TRUE(main->RunAndWait(
            [&](RenderContext&) {
                // Reading a compressed image back draws inside the driver.
                [[maybe_unused]] test::LeakCheckPause pause;
                glBindTexture(GL_TEXTURE_2D, texture.Name());
                glPixelStorei(GL_PACK_ALIGNMENT, 1);
                glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
                glBindTexture(GL_TEXTURE_2D, 0);
            },
            true));
        return pixels;
    }

    // Storage is created on the render thread, where the main context is current. The expectation
    // inside the lambda reports a failed creation, the outer one a failed hand-over.
    std::unique_ptr<Texture2D> MakeTexture(uint32_t width, uint32_t height)
    {
        TextureDesc desc;
        desc.width = width;
        desc.height = height;
        desc.format = TextureFormatId::kRgba8;
        desc.mipLevels = 1;
        auto texture = std::make_unique<Texture2D>();
        EXPECT_TRUE(main->RunAndWait([&](RenderContext&) { EXPECT_TRUE(texture->CreateStorage(desc)); }, true));
        return texture;
    }
};

TEST_F(RecordedTextureUploadTest, AnUploadRecordedOnTheMainThreadSurvivesItsBufferBeingFreedAtOnce)
{
    std::unique_ptr<Texture2D> texture = MakeTexture(4, 4);
    ASSERT_TRUE(main->BeginFrame());
    {
        // Held on the heap so that leaving the block really frees the memory; a recorded upload
        // that kept the pointer would then read zeroed or freed bytes.
        auto pixels = std::make_unique<std::vector<uint8_t>>(test::SolidPixels(4, 2, {9, 8, 7, 6}));
        // Fills rows 2 and 3 of the 4 x 4 texture. Rows 0 and 1 are never written, so their
        // contents are left out of the comparison.
        texture->UploadRegion(0, 0, 2, 4, 2, TextureFormatId::kRgba8, pixels->data());
        // Overwritten and freed before the render thread runs the upload.
        std::memset(pixels->data(), 0, pixels->size());
    }
    main->EndFrame({});
    main->FlushFrames();
    std::vector<uint8_t> top = test::SolidPixels(4, 2, {9, 8, 7, 6});
    std::vector<uint8_t> read = ReadOnRenderThread(*texture, 4, 4);
    // Two rows of four RGBA pixels are 2 * 4 * 4 = 32 bytes, so the uploaded half starts there.
    EXPECT_EQ(std::vector<uint8_t>(read.begin() + 32, read.end()), top);
    // The last owner goes away on the render thread, so the GL texture is deleted where its
    // context is current.
    ASSERT_TRUE(main->RunAndWait([&](RenderContext&) { texture.reset(); }, false));
}

// Each worker writes its own pixel of a 4 x 1 texture, so the result does not depend on the order
// in which the uploads are recorded. Worker 3 writes 30, 3, 200, 255 at x = 3.
TEST_F(RecordedTextureUploadTest, UploadsFromWorkerThreadsJoinTheNextFrameWithCopiesOfTheirPixels)
{
    constexpr uint32_t kWorkers = 4;
    std::unique_ptr<Texture2D> texture = MakeTexture(kWorkers, 1);
    std::vector<std::future<void>> workers;
    for (uint32_t worker = 0; worker < kWorkers; ++worker) {
        // The async policy forces a separate thread; with the default policy the work could be
        // deferred and run on the thread that waits for it.
        workers.push_back(std::async(std::launch::async, [&texture, worker] {
            std::array<uint8_t, 4> pixel {uint8_t(10 * worker), uint8_t(worker), 200, 255};
            texture->UploadRegion(0, int32_t(worker), 0, 1, 1, TextureFormatId::kRgba8, pixel.data());
            // The array is cleared and then dies with the lambda, so the upload must have copied
            // the pixel before UploadRegion returned.
            pixel.fill(0);
        }));
    }
    // The main thread records frames meanwhile.
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_TRUE(main->BeginFrame());
        main->EndFrame({});
    }
    // The workers have to be finished before the closing frame begins. Some of their uploads may
    // have gone into the three frames above; the frame below takes up whatever is left.
    for (auto& worker : workers)
        ASSERT_EQ(worker.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_TRUE(main->BeginFrame());
    main->EndFrame({});
    main->FlushFrames();
    std::vector<uint8_t> expected;
    for (uint32_t worker = 0; worker < kWorkers; ++worker)
        expected.insert(expected.end(), {uint8_t(10 * worker), uint8_t(worker), 200, 255});
    EXPECT_EQ(ReadOnRenderThread(*texture, kWorkers, 1), expected);
    ASSERT_TRUE(main->RunAndWait([&](RenderContext&) { texture.reset(); }, false));
}

TEST_F(RecordedTextureUploadTest, BuilderImagesRecordedOnTheMainThreadReadBackAsTheBuilderExpects)
{
    for (const TextureFixture& fixture : LoadTextureFixtures()) {
        TextureDesc desc;
        desc.width = fixture.width;
        desc.height = fixture.height;
        desc.format = fixture.format;
        desc.mipLevels = 1;
        Texture2D texture;
        ASSERT_TRUE(main->RunAndWait([&](RenderContext&) { EXPECT_TRUE(texture.CreateStorage(desc)); }, true));
        ASSERT_TRUE(main->BeginFrame());
        {
            // A copy that dies before EndFrame, so the frame has to hold its own pixels. For a
            // compressed fixture this also checks that the recorded copy has the right size for
            // the format.
            std::vector<uint8_t> upload = fixture.upload;
            texture.UploadRegion(0, 0, 0, fixture.width, fixture.height, fixture.format, upload.data());
        }
        main->EndFrame({});
        main->FlushFrames();
        EXPECT_EQ(ReadOnRenderThread(texture, fixture.width, fixture.height), fixture.expected) << fixture.name;
        // The texture lives on this thread's stack, so its GL name is given up on the render
        // thread before the destructor runs here.
        ASSERT_TRUE(main->RunAndWait([&](RenderContext&) { texture.ReleaseGLTexture(); }, false));
    }
}

class DirectUploadTest : public DirectContextTest {};

// The same bytes go through both ways of filling a texture, as initial level data and as a
// full-size region of empty storage, and both must read back alike.
TEST_F(DirectUploadTest, BuilderImagesUploadedAtCreationOrAsARegionReadBackAsTheBuilderExpects)
{
    [[maybe_unused]] test::LeakCheckPause pause;
    for (const TextureFixture& fixture : LoadTextureFixtures()) {
        TextureDesc desc;
        desc.width = fixture.width;
        desc.height = fixture.height;
        desc.format = fixture.format;
        desc.mipLevels = 1;
        TextureLevelData level {fixture.upload.data(), fixture.upload.size(), false};
        Texture2D atCreation;
        ASSERT_TRUE(atCreation.CreateStorage2D(desc, &level, fixture.upload.size())) << fixture.name;
        EXPECT_EQ(ReadLevel(atCreation.Name(), 0, fixture.width, fixture.height), fixture.expected) << fixture.name;

        Texture2D asRegion;
        ASSERT_TRUE(asRegion.CreateStorage(desc));
        asRegion.UploadRegion(0, 0, 0, fixture.width, fixture.height, fixture.format, fixture.upload.data());
        EXPECT_EQ(ReadLevel(asRegion.Name(), 0, fixture.width, fixture.height), fixture.expected) << fixture.name;
        // GL keeps an error until it is asked for, so this one query covers both uploads of the
        // fixture.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << fixture.name;
    }
}

// Counts plain sub-image uploads that reach GL. It is a global because a lambda stored as a plain
// function pointer cannot capture, and atomic because the render thread adds to it while the test
// thread reads it.
std::atomic<int> g_subImageUploads {0};

TEST_F(RecordedTextureUploadTest, AnUploadToATextureReleasedBeforeItsFrameRanIsSkipped)
{
    std::unique_ptr<Texture2D> texture = MakeTexture(2, 2);
    ASSERT_TRUE(main->RunAndWait(
        [](RenderContext& owner) {
            // A copy of the context's function table with one entry replaced. The replacement
            // counts and then forwards to the real function, so uploads still take effect.
            GlFunctions counting = owner.Gl();
            counting.TexSubImage2D = [](uint32_t target, int32_t level, int32_t x, int32_t y, int32_t width,
                                        int32_t height, uint32_t format, uint32_t type, const void* pixels) {
                g_subImageUploads.fetch_add(1, std::memory_order_relaxed);
                UncheckedGlFunctions().TexSubImage2D(target, level, x, y, width, height, format, type, pixels);
            };
            owner.ReplaceGlFunctions(counting);
        },
        false));
    std::vector<uint8_t> pixels = test::SolidPixels(2, 2, {1, 2, 3, 4});
    ASSERT_TRUE(main->BeginFrame());
    texture->UploadRegion(0, 0, 0, 2, 2, TextureFormatId::kRgba8, pixels.data());
    // Released after the upload was recorded but before EndFrame hands the frame over, so the
    // frame finds no texture to write to when it runs.
    texture->ReleaseGLTexture();
    main->EndFrame({});
    main->FlushFrames();
    EXPECT_EQ(g_subImageUploads.load(), 0);

    // The same upload to a live texture reaches GL once.
    std::unique_ptr<Texture2D> live = MakeTexture(2, 2);
    ASSERT_TRUE(main->BeginFrame());
    live->UploadRegion(0, 0, 0, 2, 2, TextureFormatId::kRgba8, pixels.data());
    main->EndFrame({});
    main->FlushFrames();
    EXPECT_EQ(g_subImageUploads.load(), 1);
    ASSERT_TRUE(main->RunAndWait([&](RenderContext&) { live.reset(); }, false));
}

// Block-compressed pixels recorded for a texture whose storage is plain by the time the frame
// runs are left out: GL would read the plain size from the smaller copy.
TEST_F(RecordedTextureUploadTest, ACompressedUploadIntoPlainStorageIsSkipped)
{
    std::unique_ptr<Texture2D> texture = MakeTexture(8, 8);
    ASSERT_TRUE(main->RunAndWait(
        [](RenderContext& owner) {
            GlFunctions counting = owner.Gl();
            counting.TexSubImage2D = [](uint32_t target, int32_t level, int32_t x, int32_t y, int32_t width,
                                        int32_t height, uint32_t format, uint32_t type, const void* pixels) {
                g_subImageUploads.fetch_add(1, std::memory_order_relaxed);
                UncheckedGlFunctions().TexSubImage2D(target, level, x, y, width, height, format, type, pixels);
            };
            owner.ReplaceGlFunctions(counting);
        },
        false));
    // The counter is not reset between tests, so the check below uses the difference from this
    // value.
    const int before = g_subImageUploads.load();
    // Four 4 x 4 blocks of 16 bytes: a quarter of the plain image's bytes.
    std::vector<uint8_t> blocks(TextureFormatSize(8, 8, TextureFormatId::kDxt5), 0x5A);
    ASSERT_EQ(blocks.size(), 64u);
    std::vector<uint8_t> plain = test::SolidPixels(8, 8, {1, 2, 3, 4});
    ASSERT_TRUE(main->BeginFrame());
    // The storage is plain RGBA8 and takes 8 * 8 * 4 = 256 bytes, while the blocks hold 64. The
    // plain upload recorded next shows that skipping one upload does not stop the rest of the
    // frame.
    texture->UploadRegion(0, 0, 0, 8, 8, TextureFormatId::kDxt5, blocks.data());
    texture->UploadRegion(0, 0, 0, 8, 8, TextureFormatId::kRgba8, plain.data());
    main->EndFrame({});
    main->FlushFrames();
    EXPECT_EQ(g_subImageUploads.load() - before, 1);
    EXPECT_EQ(ReadOnRenderThread(*texture, 8, 8), plain);
    ASSERT_TRUE(main->RunAndWait([&](RenderContext&) { texture.reset(); }, false));
}

TEST_F(RecordedTextureUploadTest, WithAPixelUnpackBufferBoundTheUploadRunsAtOnceFromTheBuffer)
{
    ASSERT_TRUE(device->Caps().pixelBufferObjects);
    std::unique_ptr<Texture2D> texture = MakeTexture(2, 2);
    std::vector<uint8_t> pixels = test::SolidPixels(2, 2, {5, 6, 7, 8});
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    // While a buffer is bound here, GL takes the pixel pointer as an offset into it, so the null
    // pointer passed below means the start of the buffer.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
    glBufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(pixels.size()), pixels.data(), GL_STREAM_DRAW);
    // No frame is recorded: the upload happens on this thread's own context, from the buffer.
    texture->UploadRegion(0, 0, 0, 2, 2, TextureFormatId::kRgba8, nullptr);
    // Unbound before anything else uploads, since a later client pointer would be taken as an
    // offset too.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    // The upload was issued in this thread's context and is read in the render thread's, so it has
    // to be complete before the other context looks at the texture.
    glFinish();
    EXPECT_EQ(ReadOnRenderThread(*texture, 2, 2), pixels);
    glDeleteBuffers(1, &buffer);
    ASSERT_TRUE(main->RunAndWait([&](RenderContext&) { texture.reset(); }, false));
}

// With a single slot the read and write cursors both stay at 0. The countdown shows who has acted:
// 4 once Start is recorded, 60 after the render thread has run it.
TEST_F(RecordedTextureUploadTest, AReadbackStartedWithOneSlotWaitsForTheRenderThread)
{
    TextureReadback readback(1, 4, 4, TextureFormatId::kRgba8);
    EXPECT_EQ(readback.ReadCursor(), 0);
    ASSERT_TRUE(main->BeginFrame());
    readback.Start();
    EXPECT_EQ(readback.Countdown(0), 4);
    EXPECT_EQ(readback.WriteCursor(), 0);
    main->EndFrame({});
    main->FlushFrames();
    // The render thread's start fenced the slot.
    EXPECT_EQ(readback.Countdown(0), 60);
}

TEST_F(RecordedTextureUploadTest, ReleasingIntoAFrameKeepsTheFramebuffersUntilThatFrameHasRun)
{
    TextureReadback readback(2, 4, 4, TextureFormatId::kRgba8);
    // Points at the slot inside the read-back, so assigning through it installs the framebuffer
    // there.
    SharedPtr<FrameBuffer>* slot = readback.CurrentFrameBuffer();
    ASSERT_TRUE(main->RunAndWait(
        [&](RenderContext&) {
            *slot = FrameBuffer::CreateShared();
            (void)(*slot)->Create2D(4, 4, TextureFormatId::kRgba8, 0, 0, FrameBuffer::Options {});
        },
        false));
    ASSERT_TRUE(*slot);
    ASSERT_NE((*slot)->Name(), 0u);
    // Watches the framebuffer without keeping it alive, so the test can tell when the last owner
    // has gone.
    WeakPtr<FrameBuffer> watched(*slot);

    ASSERT_TRUE(main->BeginFrame());
    readback.ReleaseInto(*main);
    EXPECT_FALSE(*readback.CurrentFrameBuffer());
    // Only the recorded frame holds the framebuffer now, and its GL objects are untouched.
    SharedPtr<FrameBuffer> held = watched.Lock();
    ASSERT_TRUE(held);
    EXPECT_NE(held->Name(), 0u);
    // This temporary owner must go before the frame runs; otherwise the framebuffer would outlive
    // the frame and the last check would fail.
    held.Reset();
    main->EndFrame({});
    main->FlushFrames();
    EXPECT_FALSE(watched.Lock());
}

class TextureReadbackTest : public DirectContextTest {
protected:
    // Renders a solid colour into the read-back's current framebuffer (made on first use).
    void RenderInto(TextureReadback& readback, std::array<float, 4> colour)
    {
        // The framebuffer is created the first time a slot comes round and reused afterwards. An
        // assertion that fails here leaves this helper, not the test that called it.
        SharedPtr<FrameBuffer>* slot = readback.CurrentFrameBuffer();
        if (!*slot) {
            *slot = FrameBuffer::CreateShared();
            ASSERT_TRUE((*slot)->Create2D(4, 4, TextureFormatId::kRgba8, 0, 0, FrameBuffer::Options {}));
        }
        main->SetFrameBuffer(slot->Get());
        glClearColor(colour[0], colour[1], colour[2], colour[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        plainRead.assign(4 * 4 * 4, 0);
        // Reads the same framebuffer back at once, giving the reference that the delayed read-back
        // is compared with.
        glReadPixels(0, 0, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, plainRead.data());
        main->SetFrameBuffer(nullptr);
    }

    // Overwritten by each RenderInto, so a test that needs an earlier image has to copy it.
    std::vector<uint8_t> plainRead;
};

// Three images are started, red, green and blue, and the one handed out must be green: the result
// lags behind the newest start. Both modes must behave alike, with pixel buffers and with plain
// reads.
TEST_F(TextureReadbackTest, WithThreeSlotsTheThirdStartYieldsTheSecondImage)
{
    for (bool pixelBuffers : {true, false}) {
        // Set before the read-back is constructed, since its mode is checked straight afterwards.
        ChangeCaps([&](DeviceCapabilities& caps) { caps.pixelBufferObjects = pixelBuffers; });
        TextureReadback readback(3, 4, 4, TextureFormatId::kRgba8);
        EXPECT_EQ(readback.GetMode(),
                  pixelBuffers ? TextureReadback::Mode::PixelBuffer : TextureReadback::Mode::ReadPixels);
        EXPECT_EQ(readback.ReadCursor(), 1);
        RenderInto(readback, {1, 0, 0, 1});
        readback.Start();
        RenderInto(readback, {0, 1, 0, 1});
        // Saved now because rendering the blue image replaces plainRead.
        std::vector<uint8_t> second = plainRead;
        readback.Start();
        RenderInto(readback, {0, 0, 1, 1});
        readback.Start();
        // Completes the GL work, so a fence is already signalled when the polling starts and the
        // number of polls does not depend on the driver's speed.
        glFinish();
        int polls = 0;
        // The limit of 100 turns a read-back that never becomes ready into a failed assertion
        // instead of an endless loop.
        while (!readback.IsReady() && polls < 100) {
            readback.OnFrame();
            ++polls;
        }
        ASSERT_TRUE(readback.IsReady());
        // Ready no sooner than three polls after its fence was seen signalled.
        EXPECT_GE(polls, 4);
        ReadbackImage image;
        readback.Map(image);
        ASSERT_NE(image.data, nullptr);
        // Four RGBA pixels make a row of 4 * 4 = 16 bytes, and four rows make 64, so the rows
        // carry no padding.
        EXPECT_EQ(image.rowPitch, 16u);
        EXPECT_EQ(image.size, 64u);
        // Copied out while the image is mapped, because the pointer belongs to the read-back and
        // is not used after Unmap.
        std::vector<uint8_t> bytes(static_cast<const uint8_t*>(image.data),
                                   static_cast<const uint8_t*>(image.data) + image.size);
        readback.Unmap();
        EXPECT_EQ(bytes, second) << (pixelBuffers ? "pixel buffers" : "read pixels");
        // Checks the reference itself, so two equally wrong images cannot pass as a match.
        EXPECT_EQ(second, Solid(4, 4, {0, 255, 0, 255}));
    }
}

}
}
