/*
 * Creates, fills, maps, moves and releases GPU buffers on real contexts, and reads the stores back
 * through GL to see what arrived. Single entries of the function table are swapped to provoke
 * driver failures or to count calls. The first fixture uses a plain context, the second a main
 * context, and the third a deferred main context, where some uploads are only recorded and take
 * effect when a frame runs on the render thread. One draw test needs no context and uses a
 * recorded table.
 */
#include "gl/GpuBuffer.h"

#include "MainContextFixture.h"
#include "RecordingGl.h"
#include "gl/FrameStatistics.h"
#include "gl/GlFunctions.h"
#include "gl/GpuBufferPair.h"
#include "gl/IndexBuffer.h"
#include "gl/RecyclePools.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/UniformBuffer.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace hvn {
namespace {

class GpuBufferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = &RenderDevice::CreateSingleton();
        RenderContextDesc desc;
        desc.width = 16;
        desc.height = 16;
        std::string failure;
        context = RenderContext::Create(desc, failure);
        ASSERT_TRUE(context) << failure;
    }

    void TearDown() override
    {
        // The context goes first, while the device singleton it was created under still exists.
        context.reset();
        RenderDevice::DestroySingleton();
    }

    // Replaces only the vendor and keeps all the other capabilities, so one machine can take the
    // path of each vendor. It affects buffers created afterwards.
    void SetVendor(GpuVendor vendor)
    {
        DeviceCapabilities caps = device->Caps();
        caps.vendor = vendor;
        device->SetCaps(caps);
    }

    int32_t Parameter(const GpuBuffer& buffer, uint32_t target, uint32_t parameter)
    {
        const GlFunctions& gl = context->Gl();
        // Starts at -1 so that a query that writes nothing cannot pass for a real answer of 0.
        int32_t value = -1;
        gl.BindBuffer(target, buffer.Name());
        gl.GetBufferParameteriv(target, parameter, &value);
        // Leaves the target unbound rather than restoring an earlier binding, so callers cannot
        // rely on one.
        gl.BindBuffer(target, 0);
        return value;
    }

    RenderDevice* device = nullptr;
    std::unique_ptr<RenderContext> context;
};

TEST_F(GpuBufferTest, StorageKindAndFlagsFollowTheVendorAndUsage)
{
    // The immutable rows hold only on a driver with both features, so their absence stops the test
    // here instead of failing row by row.
    ASSERT_TRUE(device->Caps().bufferStorage);
    ASSERT_TRUE(device->Caps().mapBufferRange);
    struct Case {
        GpuVendor vendor;
        uint32_t flags;
        uint32_t usage;
        int32_t immutable;
        int32_t storageFlags;
        // Compared for mutable stores only; the values in immutable rows are not checked.
        int32_t usageHint;
    };
    // A mutable store answers 0 storage flags; an immutable one the static usage default.
    const std::array<Case, 7> cases {{
        {GpuVendor::AMD, 0, GL_STATIC_DRAW, 0, 0, GL_STATIC_DRAW},
        {GpuVendor::NVIDIA, 0, GL_STATIC_DRAW, 0, 0, GL_STATIC_DRAW},
        {GpuVendor::NVIDIA, GpuBuffer::kDynamic, GL_STATIC_DRAW, 0, 0, GL_DYNAMIC_DRAW},
        {GpuVendor::Unknown, 0, GL_STATIC_DRAW, 1, GL_DYNAMIC_STORAGE_BIT | GL_MAP_WRITE_BIT, GL_DYNAMIC_DRAW},
        {GpuVendor::Intel, GpuBuffer::kDynamic, GL_STATIC_DRAW, 1, GL_DYNAMIC_STORAGE_BIT | GL_MAP_WRITE_BIT,
         GL_DYNAMIC_DRAW},
        {GpuVendor::Unknown, 0, GL_STATIC_READ, 1, GL_MAP_READ_BIT, GL_DYNAMIC_DRAW},
        {GpuVendor::Unknown, GpuBuffer::kDynamic, GL_STREAM_READ, 1, GL_MAP_READ_BIT, GL_DYNAMIC_DRAW},
    }};
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << "vendor " << static_cast<int>(test.vendor) << " flags " << test.flags
                                        << " usage " << test.usage);
        SetVendor(test.vendor);
        GpuBuffer buffer;
        // The second usage is the one that kDynamic selects: the NVIDIA row with kDynamic asks for
        // GL_STATIC_DRAW but ends up with GL_DYNAMIC_DRAW. Read usages are passed on unchanged, so
        // a dynamic buffer meant for reading stays one.
        uint32_t dynamicUsage = test.usage == GL_STATIC_READ || test.usage == GL_STREAM_READ ? test.usage : GL_DYNAMIC_DRAW;
        ASSERT_TRUE(buffer.CreateGLBuffer(GL_ARRAY_BUFFER, test.usage, dynamicUsage, 256, test.flags, nullptr));
        EXPECT_EQ(buffer.Capacity(), 256u);
        EXPECT_EQ(Parameter(buffer, GL_ARRAY_BUFFER, GL_BUFFER_IMMUTABLE_STORAGE), test.immutable);
        // The storageFlags column applies to immutable stores only. A mutable store is expected to
        // report map-read, map-write and dynamic-storage together, whatever its row says.
        EXPECT_EQ(Parameter(buffer, GL_ARRAY_BUFFER, GL_BUFFER_STORAGE_FLAGS),
                  test.immutable ? test.storageFlags : GL_MAP_READ_BIT | GL_MAP_WRITE_BIT | GL_DYNAMIC_STORAGE_BIT);
        if (!test.immutable) {
            EXPECT_EQ(Parameter(buffer, GL_ARRAY_BUFFER, GL_BUFFER_USAGE), test.usageHint);
        }
    }
}

// A static store made immutable still takes later writes: uploads that cannot map fall back to
// glBufferSubData, which an immutable store refuses without the dynamic-storage bit.
TEST_F(GpuBufferTest, AnImmutableStaticStoreTakesLaterWrites)
{
    // With this vendor a static draw buffer gets an immutable store, as the table in the test
    // above shows.
    SetVendor(GpuVendor::Unknown);
    std::vector<uint8_t> initial(64, 7);
    GpuBuffer buffer;
    ASSERT_TRUE(buffer.CreateGLBuffer(GL_ARRAY_BUFFER, GL_STATIC_DRAW, GL_DYNAMIC_DRAW, 64, 0, initial.data()));
    const GlFunctions& gl = context->Gl();
    std::array<uint8_t, 8> patch {1, 2, 3, 4, 5, 6, 7, 8};
    gl.BindBuffer(GL_ARRAY_BUFFER, buffer.Name());
    // Overwrites bytes 8 to 15, so the store should hold eight sevens, then 1 to 8, then sevens up
    // to byte 63.
    gl.BufferSubData(GL_ARRAY_BUFFER, 8, 8, patch.data());
    std::vector<uint8_t> read(64, 0);
    gl.GetBufferSubData(GL_ARRAY_BUFFER, 0, 64, read.data());
    gl.BindBuffer(GL_ARRAY_BUFFER, 0);
    std::vector<uint8_t> expected = initial;
    std::memcpy(expected.data() + 8, patch.data(), patch.size());
    EXPECT_EQ(read, expected);
}

// Counts the buffer calls made through the replaced entries; the expected total is zero.
std::atomic<int> g_callsAfterGen {0};

// Imitates a driver that hands out no names: 0 is never a valid buffer name in GL.
void GenNothing(int32_t count, uint32_t* names)
{
    for (int32_t i = 0; i < count; ++i)
        names[i] = 0;
}
void CountBind(uint32_t, uint32_t) { g_callsAfterGen.fetch_add(1); }
void CountData(uint32_t, intptr_t, const void*, uint32_t) { g_callsAfterGen.fetch_add(1); }
void CountStorage(uint32_t, intptr_t, const void*, uint32_t) { g_callsAfterGen.fetch_add(1); }
void CountDelete(int32_t, const uint32_t*) { g_callsAfterGen.fetch_add(1); }

TEST_F(GpuBufferTest, NoNameFromTheDriverFailsWithoutFurtherCalls)
{
    // A copy of the context's table, so the entries not replaced below keep their real functions.
    GlFunctions functions = context->Gl();
    functions.GenBuffers = &GenNothing;
    functions.BindBuffer = &CountBind;
    functions.BufferData = &CountData;
    functions.BufferStorage = &CountStorage;
    functions.DeleteBuffers = &CountDelete;
    context->ReplaceGlFunctions(functions);
    {
        // The inner scope destroys the buffer before the counter is read, so a delete issued by
        // the destructor would be counted as well.
        GpuBuffer buffer;
        EXPECT_FALSE(buffer.CreateGLBuffer(GL_ARRAY_BUFFER, GL_STATIC_DRAW, GL_DYNAMIC_DRAW, 64, 0, nullptr));
        EXPECT_EQ(buffer.Name(), 0u);
    }
    EXPECT_EQ(g_callsAfterGen.load(), 0);
}

TEST_F(GpuBufferTest, ReleaseDeletesTheName)
{
    GpuBuffer buffer;
    ASSERT_TRUE(buffer.CreateGLBuffer(GL_ARRAY_BUFFER, GL_STATIC_DRAW, GL_DYNAMIC_DRAW, 16, 0, nullptr));
    // Saved first, because Release sets the buffer's own name to 0 and GL must still be asked
    // about the old one.
    uint32_t name = buffer.Name();
    EXPECT_TRUE(context->Gl().IsBuffer(name));
    buffer.Release();
    EXPECT_EQ(buffer.Name(), 0u);
    EXPECT_FALSE(context->Gl().IsBuffer(name));
}

using test::MainContextFixture;
using test::RecordingGl;

// Byte i is seed + 7 * i, modulo 256: seed 3 gives 3, 10, 17, and byte 37 wraps from 262 to 6.
// Since 7 is odd, no value repeats within 256 bytes, so data written at a shifted offset does not
// compare equal.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

class BufferUploadTest : public MainContextFixture {};

// Every mode through both write paths: mapped memory (immutable store) and glBufferSubData
// (AMD). Modes 2 and 3 replace the whole contents, so only the written range is defined after.
TEST_F(BufferUploadTest, EveryModeWritesItsRangeOnBothPaths)
{
    for (GpuVendor vendor : {GpuVendor::Unknown, GpuVendor::AMD}) {
        SetVendor(vendor);
        for (uint32_t mode = 0; mode <= 5; ++mode) {
            SCOPED_TRACE(testing::Message() << "vendor " << static_cast<int>(vendor) << " mode " << mode);
            std::vector<uint8_t> initial(64, 0xAA);
            GpuBuffer buffer;
            ASSERT_TRUE(buffer.CreateGLBuffer(GL_ARRAY_BUFFER, GL_STATIC_DRAW, GL_DYNAMIC_DRAW, 64, GpuBuffer::kDynamic,
                                              initial.data()));
            // Confirms which path is under test, since the vendor decides between an immutable and
            // a mutable store.
            EXPECT_EQ(buffer.IsImmutable(), vendor == GpuVendor::Unknown);
            // The mode is the seed, so each mode writes different bytes.
            std::vector<uint8_t> patch = Pattern(16, uint8_t(mode));
            // Writes 16 bytes at offset 16, in the middle of the store, so that an overrun on
            // either side would damage the 0xAA filling.
            buffer.Upload(GL_ARRAY_BUFFER, GL_DYNAMIC_DRAW, 16, 16, patch.data(), mode);
            std::vector<uint8_t> read = ReadBack(buffer.Name(), 64);
            EXPECT_TRUE(std::equal(patch.begin(), patch.end(), read.begin() + 16));
            if (mode != 2 && mode != 3) {
                EXPECT_TRUE(std::all_of(read.begin(), read.begin() + 16, [](uint8_t b) { return b == 0xAA; }));
                EXPECT_TRUE(std::all_of(read.begin() + 32, read.end(), [](uint8_t b) { return b == 0xAA; }));
            }
            // A successful upload must not bar the buffer from recycling; the failure test below
            // expects the opposite.
            EXPECT_EQ(buffer.Flags() & GpuBuffer::kNeverRecycled, 0u);
            EXPECT_FALSE(buffer.IsMapped());
        }
    }
}

// Shared by several tests, so a test that checks it has to set it to 0 first.
std::atomic<int> g_mapCalls {0};
// Returns null, as glMapBufferRange does when it fails, and leaves the buffer unmapped.
void* MapNothing(uint32_t, intptr_t, intptr_t, uint32_t)
{
    g_mapCalls.fetch_add(1);
    return nullptr;
}
// Really unmaps the buffer, then answers 0, which is how glUnmapBuffer reports that the contents
// were lost. Without the real unmap the store would stay mapped and the fallback's glBufferSubData
// would be refused.
uint8_t UnmapLosingContents(uint32_t target)
{
    (void)UncheckedGlFunctions().UnmapBuffer(target);
    return 0;
}

// An immutable store refuses glBufferData; the fallback after a failed map must still write
// the data instead of orphaning the store first.
TEST_F(BufferUploadTest, FailedMappedWritesFallBackAndKeepTheDataOnImmutableStores)
{
    SetVendor(GpuVendor::Unknown);
    struct Case {
        const char* what;
        bool mapFails;
        uint32_t mode;
    };
    // Covers a failing map and a failing unmap, each with a mode that writes a part and with mode
    // 2, which replaces the contents.
    const std::array<Case, 4> cases {{
        {"map fails, part", true, 1},
        {"map fails, replace", true, 2},
        {"unmap loses, part", false, 0},
        {"unmap loses, replace", false, 2},
    }};
    // Taken by value, so it still holds the real functions after the context's table has been
    // replaced.
    const GlFunctions original = context->Gl();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        GpuBuffer buffer;
        ASSERT_TRUE(buffer.CreateGLBuffer(GL_ARRAY_BUFFER, GL_STATIC_DRAW, GL_DYNAMIC_DRAW, 32, GpuBuffer::kDynamic,
                                          nullptr));
        ASSERT_TRUE(buffer.IsImmutable());
        GlFunctions failing = original;
        if (test.mapFails)
            failing.MapBufferRange = &MapNothing;
        else
            failing.UnmapBuffer = &UnmapLosingContents;
        // The failing table is in place for the upload alone; creating the buffer and reading it
        // back use the real functions.
        context->ReplaceGlFunctions(failing);
        std::vector<uint8_t> data = Pattern(32, 3);
        buffer.Upload(GL_ARRAY_BUFFER, GL_DYNAMIC_DRAW, 0, 32, data.data(), test.mode);
        context->ReplaceGlFunctions(original);
        // An attempt to call glBufferData on the immutable store would have left
        // GL_INVALID_OPERATION here.
        EXPECT_EQ(context->Gl().GetError(), uint32_t(GL_NO_ERROR));
        EXPECT_EQ(ReadBack(buffer.Name(), 32), data);
        // One failed map or unmap marks the buffer for good, which is why RecycleOrRelease below
        // deletes it instead of pooling it.
        EXPECT_NE(buffer.Flags() & GpuBuffer::kNeverRecycled, 0u);
        EXPECT_FALSE(buffer.IsMapped());
        // Never pooled after that: releasing it deletes it.
        uint32_t name = buffer.Name();
        buffer.RecycleOrRelease();
        EXPECT_FALSE(context->Gl().IsBuffer(name));
    }
}

TEST_F(BufferUploadTest, MapWithoutLengthReachesTheEndOfTheSizeInUse)
{
    GpuBuffer buffer;
    ASSERT_TRUE(buffer.CreateGLBuffer(GL_ARRAY_BUFFER, GL_STATIC_DRAW, GL_DYNAMIC_DRAW, 256, GpuBuffer::kDynamic, nullptr));
    // Length 0 stands for everything from the offset to the end: 256 - 64 = 192 bytes, as the GL
    // queries below confirm.
    void* pointer = buffer.Map(GL_ARRAY_BUFFER, GL_STATIC_DRAW, GL_DYNAMIC_DRAW, BufferMapMode::WritePart, 64, 0);
    ASSERT_NE(pointer, nullptr);
    EXPECT_TRUE(buffer.IsMapped());
    const GlFunctions& gl = context->Gl();
    int32_t length = 0;
    int32_t offset = 0;
    gl.BindBuffer(GL_ARRAY_BUFFER, buffer.Name());
    gl.GetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_MAP_LENGTH, &length);
    gl.GetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_MAP_OFFSET, &offset);
    gl.BindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(length, 192);
    EXPECT_EQ(offset, 64);
    EXPECT_TRUE(buffer.Unmap(GL_ARRAY_BUFFER));
    EXPECT_FALSE(buffer.IsMapped());
}

TEST_F(BufferUploadTest, ReplaceContentsAndUnchangedUniformBlocks)
{
    UniformBuffer uniforms;
    ASSERT_TRUE(uniforms.Create(64, true));
    std::vector<uint8_t> block = Pattern(64, 9);
    // The first update has nothing equal to compare with, so it must reach the store.
    uniforms.UpdateIfChanged(64, block.data());
    EXPECT_EQ(ReadBack(uniforms.Name(), 64), block);

    // The same block again issues no GL call at all (an unset entry would crash the test).
    RecordingGl recording;
    GlFunctions original = context->Gl();
    GlFunctions watched = recording.Table();
    // Both ways of writing data, mapping and glBufferSubData, now count into g_mapCalls, while the
    // recorder notes the calls that go through its own entries.
    watched.MapBufferRange = &MapNothing;
    watched.BufferSubData = [](uint32_t, intptr_t, intptr_t, const void*) { g_mapCalls.fetch_add(1); };
    // Earlier tests may have left a count behind.
    g_mapCalls = 0;
    context->ReplaceGlFunctions(watched);
    uniforms.UpdateIfChanged(64, block.data());
    context->ReplaceGlFunctions(original);
    EXPECT_EQ(g_mapCalls.load(), 0);
    EXPECT_TRUE(recording.Calls().empty());

    // A change to one byte must be enough: byte 10 goes from 79 (9 + 7 * 10) to 176, and the whole
    // block has to match again.
    block[10] ^= 0xFF;
    uniforms.UpdateIfChanged(64, block.data());
    EXPECT_EQ(ReadBack(uniforms.Name(), 64), block);

    uint32_t name = uniforms.Name();
    uniforms.Release();
    // The CPU copy used for the comparison is dropped together with the buffer, so a later block
    // cannot be taken as unchanged against old data.
    EXPECT_EQ(uniforms.CopySize(), 0u);
    EXPECT_FALSE(context->Gl().IsBuffer(name));
}

TEST_F(BufferUploadTest, IndexCountsFollowTheIndexType)
{
    std::vector<uint8_t> indices(600, 0);
    IndexBuffer shorts;
    ASSERT_TRUE(shorts.Create(600, indices.data(), GL_UNSIGNED_SHORT));
    // The size is given in bytes: 600 bytes hold 300 two-byte indices, or 150 four-byte ones in
    // the buffer below.
    EXPECT_EQ(shorts.IndexCount(), 300u);
    IndexBuffer ints;
    ASSERT_TRUE(ints.Create(600, indices.data(), GL_UNSIGNED_INT));
    EXPECT_EQ(ints.IndexCount(), 150u);
    ints.Release();
    EXPECT_EQ(ints.IndexType(), IndexBuffer::kNoIndexType);
    EXPECT_EQ(ints.IndexCount(), 0u);
    EXPECT_EQ(ints.Capacity(), 0u);
}

// A buffer made before the main context existed (generation 2) must stay out of the pools even
// after its name moved to another record.
TEST_F(BufferUploadTest, AMovedNameKeepsTheGenerationItWasMadeIn)
{
    // With the main context taken away the device is back in the state before it had one. The
    // context is then set for this thread alone, because creating the buffer still needs GL.
    std::unique_ptr<RenderContext> main = device->TakeMainContext();
    RenderDevice::SetCurrentThreadContext(main.get());
    GpuBuffer old;
    ASSERT_TRUE(old.CreateGLBuffer(GL_ARRAY_BUFFER, GL_STATIC_DRAW, GL_DYNAMIC_DRAW, 64,
                                   GpuBuffer::kDynamic | GpuBuffer::kUntracked, nullptr));
    EXPECT_EQ(old.generation, 2u);
    device->SetMainContext(std::move(main));
    // The move must carry the generation along with the name. If the new record took the current
    // generation, the old buffer would look fit for pooling.
    GpuBuffer moved(std::move(old));
    EXPECT_EQ(old.Name(), 0u);
    EXPECT_EQ(moved.generation, 2u);
    uint32_t name = moved.Name();
    moved.RecycleOrRelease();
    EXPECT_FALSE(context->Gl().IsBuffer(name));
    // Together with the deleted name this shows that the buffer was released, not kept in a pool.
    EXPECT_EQ(VertexBufferPool::Instance().EntryCount(), 0u);
}

TEST_F(BufferUploadTest, TheQuadPairFollowsTheDeviceWalks)
{
    GpuBufferPair quad;
    ASSERT_TRUE(quad.CreateBuffers());
    // Four vertices of nine floats each: three for position, two for texture coordinates and four
    // for colour, so 4 * 9 * 4 = 144 bytes.
    std::vector<uint8_t> bytes = ReadBack(quad.positionUvColour.Name(), 144);
    std::array<float, 36> vertices {};
    std::memcpy(vertices.data(), bytes.data(), bytes.size());
    // Vertex 2 of the strip: bottom left, texture origin, white.
    EXPECT_EQ((std::vector<float>(vertices.begin() + 18, vertices.begin() + 27)),
              (std::vector<float> {-1, -1, 0, 0, 0, 1, 1, 1, 1}));
    // The same four vertices without colour: 4 * 5 * 4 = 80 bytes.
    EXPECT_EQ(quad.positionUv.Size(), 80u);
    uint32_t name = quad.positionUv.Name();
    // The walk with 0 releases the buffers and resets the layout tag; the walk with 1 creates them
    // again. The pair is never called directly, so it must have made itself known to the device.
    device->NotifyDeviceReset(0);
    EXPECT_EQ(quad.positionUv.Name(), 0u);
    EXPECT_FALSE(context->Gl().IsBuffer(name));
    EXPECT_EQ(quad.layout.tag, -1);
    device->NotifyDeviceReset(1);
    EXPECT_NE(quad.positionUv.Name(), 0u);
    EXPECT_EQ(quad.positionUvColour.Size(), 144u);
}

// The element range of glDrawRangeElements bounds index values, which the draw does not know;
// passing positions there would promise the driver a wrong range.
TEST(DrawElements, IssuesPlainIndexedDrawsWithTheByteOffsetAndCountsThem)
{
    RecordingGl recording;
    GlStateShadow shadow;
    shadow.SetFunctions(&recording.Table());
    FrameStatistics statistics;
    // The third argument is the first index and becomes a byte offset through the size of the
    // index type: 6 * 2 = 12 here, then 3 * 4 = 12 and 2 * 1 = 2. Without an index type the offset
    // is 0, whatever the first index is.
    shadow.DrawElements(GL_TRIANGLES, 30, 6, GL_UNSIGNED_SHORT, statistics);
    shadow.DrawElements(GL_LINES, 10, 3, GL_UNSIGNED_INT, statistics);
    shadow.DrawElements(GL_POINTS, 4, 2, GL_UNSIGNED_BYTE, statistics);
    shadow.DrawElements(GL_TRIANGLE_STRIP, 5, 9, IndexBuffer::kNoIndexType, statistics);
    EXPECT_EQ(recording.Calls(), (std::vector<std::string> {"DrawElements(0x0004,30,0x1403,12)",
                                                            "DrawElements(0x0001,10,0x1405,12)",
                                                            "DrawElements(0x0000,4,0x1401,2)",
                                                            "DrawElements(0x0005,5,0xFFFFFFFF,0)"}));
    // Each call counts as a draw, including the one without an index type.
    EXPECT_EQ(statistics.drawCalls, 4u);
    EXPECT_EQ(statistics.triangles, 11u);
    // Ten indices drawn as GL_LINES make 10 / 2 = 5 lines.
    EXPECT_EQ(statistics.lines, 5u);
}

// A deferred main context on its render thread, and the test thread's own context that shares
// its objects.
class RecordedUploadTest : public test::RecordedContextFixture {
protected:
    // Reads the store on the main context's own thread. The call waits for the lambda to finish,
    // which is what makes capturing the local vector by reference sound. If it could not run, the
    // test fails and the result is all zeros.
    std::vector<uint8_t> ReadOnRenderThread(uint32_t name, uint32_t size)
    {
        std::vector<uint8_t> bytes(size, 0);
        EXPECT_TRUE(main->RunAndWait(
            [&](RenderContext& owner) {
                const GlFunctions& gl = owner.Gl();
                // The copy-read target is used so that the array buffer binding on the render
                // thread stays as it was.
                gl.BindBuffer(GL_COPY_READ_BUFFER, name);
                gl.GetBufferSubData(GL_COPY_READ_BUFFER, 0, size, bytes.data());
                gl.BindBuffer(GL_COPY_READ_BUFFER, 0);
            },
            false));
        return bytes;
    }

};

std::atomic<int> g_renderThreadWrites {0};
// Counts the mapping and then performs it, so the uploads still reach their stores.
void* CountingMapRange(uint32_t target, intptr_t offset, intptr_t length, uint32_t access)
{
    g_renderThreadWrites.fetch_add(1);
    return UncheckedGlFunctions().MapBufferRange(target, offset, length, access);
}

// Recorded uploads copy their data: the caller overwrites and frees it before the frame runs.
TEST_F(RecordedUploadTest, RecordedModesCopyTheirDataAndRunInTheFrame)
{
    for (uint32_t mode : {0u, 2u, 4u}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        GpuBuffer buffer;
        ASSERT_TRUE(buffer.CreateGLBuffer(GL_ARRAY_BUFFER, GL_STATIC_DRAW, GL_DYNAMIC_DRAW, 48, GpuBuffer::kDynamic,
                                          nullptr));
        // The buffer was created on this thread's context but is written on another, so the
        // creation has to be complete before the render thread touches the shared name.
        own->Gl().Finish();
        std::vector<uint8_t> expected = Pattern(48, uint8_t(40 + mode));
        // Held on the heap so that it can be freed before the frame runs.
        auto data = std::make_unique<std::vector<uint8_t>>(expected);
        buffer.Upload(GL_ARRAY_BUFFER, GL_DYNAMIC_DRAW, 0, 48, data->data(), mode);
        // An upload that kept the caller's pointer would now deliver 0xEE, or read freed memory
        // after the reset below.
        std::fill(data->begin(), data->end(), 0xEE);
        data.reset();
        RunOneFrame();
        EXPECT_EQ(ReadOnRenderThread(buffer.Name(), 48), expected);
        buffer.Release();
        // Gives the render thread a frame after the release, before the next mode creates its
        // buffer.
        RunOneFrame();
    }
}

TEST_F(RecordedUploadTest, AnUploadForABufferReleasedBeforeTheFrameDoesNothing)
{
    ASSERT_TRUE(main->RunAndWait(
        [](RenderContext& owner) {
            // The swap is done on the render thread because that context's table is the one that
            // recorded uploads go through.
            GlFunctions counting = owner.Gl();
            counting.MapBufferRange = &CountingMapRange;
            owner.ReplaceGlFunctions(counting);
        },
        false));
    std::vector<uint8_t> data = Pattern(32, 1);
    GpuBuffer released;
    ASSERT_TRUE(released.CreateGLBuffer(GL_ARRAY_BUFFER, GL_STATIC_DRAW, GL_DYNAMIC_DRAW, 32, 0, nullptr));
    GpuBuffer kept;
    ASSERT_TRUE(kept.CreateGLBuffer(GL_ARRAY_BUFFER, GL_STATIC_DRAW, GL_DYNAMIC_DRAW, 32, 0, nullptr));
    own->Gl().Finish();
    // Zeroed after the setup, so that only mappings made by the frame are counted.
    g_renderThreadWrites = 0;
    ASSERT_TRUE(main->BeginFrame());
    released.Upload(GL_ARRAY_BUFFER, GL_DYNAMIC_DRAW, 0, 32, data.data(), 0);
    kept.Upload(GL_ARRAY_BUFFER, GL_DYNAMIC_DRAW, 0, 32, data.data(), 0);
    // Released after its upload was recorded but before the frame is handed over, so the recorded
    // command finds its buffer gone.
    released.Release();
    main->EndFrame({});
    // The frame has to run before the counter is read; until then the count would say nothing
    // about either upload.
    main->FlushFrames();
    // One mapping, the one for the kept buffer. Having a second buffer in the same frame proves
    // that the frame ran and that only the released one was skipped.
    EXPECT_EQ(g_renderThreadWrites.load(), 1);
    EXPECT_EQ(ReadOnRenderThread(kept.Name(), 32), data);
}

// An untracked buffer is not in the destroyed-object set, so its recorded upload must not reach
// back to the object: here the buffer's name moves to another holder (as the pools take it) and
// the object is freed before the frame runs, and the write still lands in the store.
TEST_F(RecordedUploadTest, AnUntrackedBuffersUploadOutlivesTheObjectThatRecordedIt)
{
    std::vector<uint8_t> data = Pattern(48, 9);
    // On the heap, so the object itself can be destroyed while its store lives on.
    auto recorder = std::make_unique<GpuBuffer>();
    ASSERT_TRUE(recorder->CreateGLBuffer(GL_ARRAY_BUFFER, GL_STATIC_DRAW, GL_DYNAMIC_DRAW, 48,
                                         GpuBuffer::kDynamic | GpuBuffer::kUntracked, nullptr));
    own->Gl().Finish();
    ASSERT_TRUE(main->BeginFrame());
    recorder->Upload(GL_ARRAY_BUFFER, GL_DYNAMIC_DRAW, 0, 48, data.data(), 4);
    // The move takes the name over, so destroying the recorder below does not delete the store.
    // The recorded upload must therefore work from what it captured, not from the object.
    GpuBuffer holder(std::move(*recorder));
    recorder.reset();
    main->EndFrame({});
    main->FlushFrames();
    EXPECT_EQ(ReadOnRenderThread(holder.Name(), 48), data);
}

// A worker with its own context writes mode 1 at once and records mode 2 for the render thread.
TEST_F(RecordedUploadTest, AWorkerWritesAtOnceOnItsContextAndRecordsTheRest)
{
    // Both buffers are declared outside the worker and outlive its context; their names stay
    // usable because the contexts share objects.
    GpuBuffer direct;
    GpuBuffer recorded;
    std::vector<uint8_t> first = Pattern(64, 5);
    std::vector<uint8_t> second = Pattern(64, 77);
    std::atomic<bool> workerOk {false};
    std::thread worker([&] {
        RenderContextDesc desc;
        desc.width = 4;
        desc.height = 4;
        desc.offscreen = true;
        std::string failure;
        auto workerContext = RenderContext::Create(desc, failure);
        // Leaving early keeps workerOk false. The test thread asserts on it after the join, since
        // a fatal assertion inside the worker would end only the worker's function.
        if (!workerContext)
            return;
        bool made = direct.CreateGLBuffer(GL_ARRAY_BUFFER, GL_STATIC_DRAW, GL_DYNAMIC_DRAW, 64, GpuBuffer::kDynamic, nullptr) &&
                    recorded.CreateGLBuffer(GL_ARRAY_BUFFER, GL_STATIC_DRAW, GL_DYNAMIC_DRAW, 64, GpuBuffer::kDynamic, nullptr);
        direct.Upload(GL_ARRAY_BUFFER, GL_DYNAMIC_DRAW, 0, 64, first.data(), 1);
        recorded.Upload(GL_ARRAY_BUFFER, GL_DYNAMIC_DRAW, 0, 64, second.data(), 2);
        // Completes the direct write and both creations before the render thread reads the shared
        // stores.
        workerContext->Gl().Finish();
        workerOk = made;
    });
    // After the join the buffers and the data are used by this thread alone, so they need no lock.
    worker.join();
    ASSERT_TRUE(workerOk.load());
    // No frame has run yet, so the mode 2 data must still be waiting. Were it already there, the
    // worker would have written it directly.
    EXPECT_NE(ReadOnRenderThread(recorded.Name(), 64), second);
    // Runs the recorded upload; from here on both stores must hold their data.
    RunOneFrame();
    EXPECT_EQ(ReadOnRenderThread(direct.Name(), 64), first);
    EXPECT_EQ(ReadOnRenderThread(recorded.Name(), 64), second);
}

}
}
