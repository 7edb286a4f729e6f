/*
 * Checks against a live GL context how vertex layouts obtain, share and lose their vertex arrays.
 * MakeLayout fills in a layout and looks for a cached array; ApplyVertexInput on the context's
 * shadow state then makes one if needed and binds it, or sets the attributes directly on the
 * default array. The tests read the outcome back from GL as well as from the shadow state, since
 * the two must agree. Buffers, formats and the cache belong to the fixture and are set up afresh
 * for each test.
 */
#include "gl/VertexLayout.h"

#include "MainContextFixture.h"
#include "gl/IndexBuffer.h"
#include "gl/VertexArrayCache.h"
#include "gl/VertexAttributeSet.h"
#include "core/FrameClock.h"

#include <array>

namespace hvn {
namespace {

VertexAttributeDesc LayoutDesc(const char* name, uint32_t format, uint32_t usage, uint32_t stream = 0)
{
    VertexAttributeDesc desc;
    desc.Init(name, format, 0, usage, 0);
    desc.stream = stream;
    return desc;
}

// Positions and texture coordinates in stream 0, an attribute that is never fed, colours in
// stream 1.
const std::array<VertexAttributeDesc, 4> kDescs {LayoutDesc("aPos", 2, 0), LayoutDesc("aTexCoord", 1, 5),
                                                 LayoutDesc("aUnused", 17, VertexAttributeDesc::kUsageNotFed),
                                                 LayoutDesc("aColour", 3, 10, 1)};

class VertexLayoutTest : public test::MainContextFixture {
protected:
    // The base fixture comes first, because the cache and the buffers are made on top of its
    // context and device.
    void SetUp() override
    {
        MainContextFixture::SetUp();
        VertexArrayCache::Create();
        format.Assign(kDescs.data(), int32_t(kDescs.size()));
        // A second object with equal contents lets a test show that sharing depends on what a
        // format holds, not on its address.
        sameFormat.Assign(kDescs.data(), int32_t(kDescs.size()));
        // No contents are uploaded: the tests inspect bindings and attribute state and draw
        // nothing.
        for (GpuBuffer* buffer : {&positions, &colours, &otherColours})
            ASSERT_TRUE(buffer->CreateVertexBuffer(1024, nullptr));
        std::array<uint16_t, 6> indexData {0, 1, 2, 2, 1, 3};
        ASSERT_TRUE(indices.Create(sizeof indexData, indexData.data(), GL_UNSIGNED_SHORT));
    }

    // Runs in the reverse order of SetUp, so the cache is gone before the base fixture takes down
    // what it was built on.
    void TearDown() override
    {
        VertexArrayCache::Destroy();
        MainContextFixture::TearDown();
    }

    // The flags, the index buffer and the stream 1 buffer are set before PrepareVertexArray, which
    // can find a cached array only for a layout that is already complete. It makes none itself: on
    // a miss vertexArray stays empty until ApplyVertexInput runs.
    VertexLayout MakeLayout(const VertexAttributeSet& withFormat, GpuBuffer& stream1, uint32_t flags = 0)
    {
        VertexLayout layout;
        layout.Init();
        layout.flags = flags;
        layout.indexBuffer = &indices;
        layout.vertexBuffers[1] = &stream1;
        layout.Assign(&withFormat, &positions);
        layout.PrepareVertexArray();
        return layout;
    }

    int32_t Attribute(uint32_t index, uint32_t parameter)
    {
        // A GL query that fails writes nothing, so starting from -1 keeps a failure from passing
        // for 0, which would read as a disabled attribute.
        int32_t value = -1;
        context->Gl().GetVertexAttribiv(index, parameter, &value);
        return value;
    }

    int32_t Integer(uint32_t parameter)
    {
        int32_t value = -1;
        context->Gl().GetIntegerv(parameter, &value);
        return value;
    }

    VertexAttributeSet format;
    VertexAttributeSet sameFormat;
    GpuBuffer positions;
    GpuBuffer colours;
    GpuBuffer otherColours;
    IndexBuffer indices;
};

TEST_F(VertexLayoutTest, EqualLayoutsShareOneVertexArrayAndAnotherStreamGetsItsOwn)
{
    VertexLayout first = MakeLayout(format, colours);
    // Nothing is made while recording: the key is not cached yet.
    EXPECT_FALSE(first.vertexArray);
    // This is the step that creates the array and puts it in the cache.
    context->Shadow().ApplyVertexInput(*context, &first);
    ASSERT_TRUE(first.vertexArray);
    uint32_t shared = first.vertexArray->name;
    EXPECT_TRUE(context->Gl().IsVertexArray(shared));

    VertexLayout second = MakeLayout(sameFormat, colours);
    // The array is there before the second layout is applied, because PrepareVertexArray found the
    // entry the first one left behind.
    ASSERT_TRUE(second.vertexArray);
    EXPECT_EQ(second.vertexArray.Get(), first.vertexArray.Get());
    context->Shadow().ApplyVertexInput(*context, &second);
    EXPECT_EQ(Integer(GL_VERTEX_ARRAY_BINDING), int32_t(shared));

    // Only the buffer in stream 1 differs, and that is enough for a separate array, since a vertex
    // array records the buffer behind each attribute.
    VertexLayout third = MakeLayout(format, otherColours);
    context->Shadow().ApplyVertexInput(*context, &third);
    ASSERT_TRUE(third.vertexArray);
    EXPECT_NE(third.vertexArray->name, shared);
    EXPECT_EQ(VertexArrayCache::Instance()->Size(), 2u);

    // The same format with another stream-0 buffer name keeps nothing of the old array.
    second.Assign(&sameFormat, &positions);
    // Assigning the same format and the same stream 0 buffer again leaves the array in place.
    EXPECT_TRUE(second.vertexArray);
    second.Assign(&sameFormat, &colours);
    EXPECT_FALSE(second.vertexArray);
}

// Runs the same layout down both paths and expects identical attribute state. What differs is the
// array that holds it: one from the cache, or the context's default array.
TEST_F(VertexLayoutTest, AttributesReachGlOnTheCachedAndTheDirectPath)
{
    uint32_t defaultArray = context->Shadow().defaultVertexArray.name;
    ASSERT_NE(defaultArray, 0u);
    EXPECT_EQ(Integer(GL_VERTEX_ARRAY_BINDING), int32_t(defaultArray));
    // The cached pass runs first and leaves its own array bound, so the direct pass also shows
    // that the default array is bound again before attributes are set.
    for (uint32_t flags : {0u, VertexLayout::kDirectAttributes}) {
        SCOPED_TRACE(flags == 0 ? "cached" : "direct");
        VertexLayout layout = MakeLayout(format, colours, flags);
        context->Shadow().ApplyVertexInput(*context, &layout);
        if (flags == 0) {
            ASSERT_TRUE(layout.vertexArray);
            EXPECT_EQ(Integer(GL_VERTEX_ARRAY_BINDING), int32_t(layout.vertexArray->name));
        } else {
            EXPECT_FALSE(layout.vertexArray);
            EXPECT_EQ(Integer(GL_VERTEX_ARRAY_BINDING), int32_t(defaultArray));
        }
        // The index buffer binding is part of the vertex array's state, so it has to be right in
        // whichever array is bound.
        EXPECT_EQ(Integer(GL_ELEMENT_ARRAY_BUFFER_BINDING), int32_t(indices.Name()));
        // The index is the attribute's position in the set. The unfed attribute keeps index 2,
        // which is why the colours are at 3.
        struct Expected {
            uint32_t index;
            int32_t enabled;
            int32_t size;
            int32_t type;
            int32_t stride;
            uint32_t buffer;
        };
        // The attribute that is never fed still takes its two bytes of stream 0.
        const std::array<Expected, 3> fed {{
            {0, 1, 3, GL_FLOAT, 22, positions.Name()},
            {1, 1, 2, GL_FLOAT, 22, positions.Name()},
            {3, 1, 4, GL_FLOAT, 16, colours.Name()},
        }};
        for (const Expected& attribute : fed) {
            SCOPED_TRACE(testing::Message() << "attribute " << attribute.index);
            EXPECT_EQ(Attribute(attribute.index, GL_VERTEX_ATTRIB_ARRAY_ENABLED), attribute.enabled);
            EXPECT_EQ(Attribute(attribute.index, GL_VERTEX_ATTRIB_ARRAY_SIZE), attribute.size);
            EXPECT_EQ(Attribute(attribute.index, GL_VERTEX_ATTRIB_ARRAY_TYPE), attribute.type);
            EXPECT_EQ(Attribute(attribute.index, GL_VERTEX_ATTRIB_ARRAY_STRIDE), attribute.stride);
            EXPECT_EQ(Attribute(attribute.index, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING), int32_t(attribute.buffer));
        }
        // The offset is returned as a pointer and needs its own query. Texture coordinates follow
        // three floats, hence 12 bytes.
        void* offset = nullptr;
        glGetVertexAttribPointerv(1, GL_VERTEX_ATTRIB_ARRAY_POINTER, &offset);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(offset), 12u);
        EXPECT_EQ(Attribute(2, GL_VERTEX_ATTRIB_ARRAY_ENABLED), 0);
        // Indices past the set must be off too, or a draw could read through attributes left over
        // from another layout.
        for (int32_t j = 4; j < device->Caps().maxVertexAttributes; ++j)
            EXPECT_EQ(Attribute(uint32_t(j), GL_VERTEX_ATTRIB_ARRAY_ENABLED), 0) << j;
        // The count includes the unfed attribute, on both paths.
        EXPECT_EQ(context->Shadow().vertexAttributeCount, 4);
    }
}

// The layout is told nothing about the release. It still holds the cache entry, whose name drops
// to 0, and the next apply notices this and supplies a new array.
TEST_F(VertexLayoutTest, ReleasingABufferDeletesItsArraysAndTheNextApplyMakesThemAgain)
{
    struct Case {
        const char* what;
        bool index;
    };
    for (const Case& test : {Case {"vertex buffer", false}, Case {"index buffer", true}}) {
        SCOPED_TRACE(test.what);
        VertexLayout layout = MakeLayout(format, colours);
        context->Shadow().ApplyVertexInput(*context, &layout);
        ASSERT_TRUE(layout.vertexArray);
        uint32_t old = layout.vertexArray->name;
        ASSERT_TRUE(context->Gl().IsVertexArray(old));
        if (test.index) {
            indices.Release();
            EXPECT_EQ(layout.vertexArray->name, 0u);
            std::array<uint16_t, 3> data {0, 1, 2};
            ASSERT_TRUE(indices.Create(sizeof data, data.data(), GL_UNSIGNED_SHORT));
        } else {
            colours.Release();
            EXPECT_EQ(layout.vertexArray->name, 0u);
            // The layout points to the GpuBuffer object rather than to a GL name, so creating the
            // buffer again in place is enough for it to be picked up.
            ASSERT_TRUE(colours.CreateVertexBuffer(512, nullptr));
        }
        EXPECT_FALSE(context->Gl().IsVertexArray(old));
        // The array that replaced it is bound now and names the new buffers.
        context->Shadow().ApplyVertexInput(*context, &layout);
        ASSERT_TRUE(layout.vertexArray);
        EXPECT_NE(layout.vertexArray->name, 0u);
        EXPECT_TRUE(context->Gl().IsVertexArray(layout.vertexArray->name));
        EXPECT_EQ(Integer(GL_ELEMENT_ARRAY_BUFFER_BINDING), int32_t(indices.Name()));
        // Attribute 3 is the colour, the one fed from the buffer that was replaced.
        EXPECT_EQ(Attribute(3, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING), int32_t(colours.Name()));
    }
}

TEST_F(VertexLayoutTest, PurgeDropsArraysUnusedForMoreThanThirtySecondsThatNobodyHolds)
{
    FrameClock& clock = FrameClock::Global();
    // Restart the clock at a known second.
    clock.TickAt(0);
    // This tick becomes the start, so later times count from second 1 and not from 0.
    clock.TickAt(1'000'000'000);
    ASSERT_EQ(clock.SecondsSinceStart(), 0.0f);
    VertexLayout held = MakeLayout(format, colours);
    context->Shadow().ApplyVertexInput(*context, &held);
    VertexLayout dropped = MakeLayout(format, otherColours);
    context->Shadow().ApplyVertexInput(*context, &dropped);
    // The name is read before Reset, which gives up the layout's hold on the array.
    uint32_t name = dropped.vertexArray->name;
    dropped.Reset();
    VertexArrayCache& cache = *VertexArrayCache::Instance();
    ASSERT_EQ(cache.Size(), 2u);

    // 31 - 1 is exactly 30 seconds, which is not more than thirty, so both entries stay. At 31.5
    // the age is 30.5 and the array nobody holds goes.
    clock.TickAt(31'000'000'000);
    cache.Purge();
    EXPECT_EQ(cache.Size(), 2u);
    clock.TickAt(31'500'000'000);
    // Here the purge is reached through the device's listeners instead of a direct call.
    device->NotifyListeners();
    EXPECT_EQ(cache.Size(), 1u);
    EXPECT_FALSE(context->Gl().IsVertexArray(name));

    // The release keeps the held entry, without its GL array.
    device->ReleaseAllGLObjects();
    EXPECT_EQ(cache.Size(), 1u);
    EXPECT_EQ(held.vertexArray->name, 0u);
    // With the last holder gone, the release drops the entry at once, without waiting for its age.
    held.Reset();
    device->ReleaseAllGLObjects();
    EXPECT_EQ(cache.Size(), 0u);
}

// GL falls back to array 0 when the bound vertex array is deleted, which would leave the shadow
// state naming an array that no longer exists. Binding the default array first keeps both in step,
// so the shadow value and the GL value are checked separately.
TEST_F(VertexLayoutTest, DeletingTheBoundArrayRebindsTheDefaultFirst)
{
    VertexLayout layout = MakeLayout(format, colours);
    context->Shadow().ApplyVertexInput(*context, &layout);
    ASSERT_EQ(context->Shadow().boundVertexArray, layout.vertexArray->name);
    DeleteVertexArray(*layout.vertexArray);
    EXPECT_EQ(layout.vertexArray->name, 0u);
    EXPECT_EQ(context->Shadow().boundVertexArray, context->Shadow().defaultVertexArray.name);
    EXPECT_EQ(Integer(GL_VERTEX_ARRAY_BINDING), int32_t(context->Shadow().defaultVertexArray.name));
}

}
}
