#include "gl/GpuBuffer.h"

#include "gl/GlFunctions.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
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
        context.reset();
        RenderDevice::DestroySingleton();
    }

    void SetVendor(GpuVendor vendor)
    {
        DeviceCapabilities caps = device->Caps();
        caps.vendor = vendor;
        device->SetCaps(caps);
    }

    int32_t Parameter(const GpuBuffer& buffer, uint32_t target, uint32_t parameter)
    {
        const GlFunctions& gl = context->Gl();
        int32_t value = -1;
        gl.BindBuffer(target, buffer.Name());
        gl.GetBufferParameteriv(target, parameter, &value);
        gl.BindBuffer(target, 0);
        return value;
    }

    RenderDevice* device = nullptr;
    std::unique_ptr<RenderContext> context;
};

TEST_F(GpuBufferTest, StorageKindAndFlagsFollowTheVendorAndUsage)
{
    ASSERT_TRUE(device->Caps().bufferStorage);
    ASSERT_TRUE(device->Caps().mapBufferRange);
    struct Case {
        GpuVendor vendor;
        uint32_t flags;
        uint32_t usage;
        int32_t immutable;
        int32_t storageFlags;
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
        uint32_t dynamicUsage = test.usage == GL_STATIC_READ || test.usage == GL_STREAM_READ ? test.usage : GL_DYNAMIC_DRAW;
        ASSERT_TRUE(buffer.CreateGLBuffer(GL_ARRAY_BUFFER, test.usage, dynamicUsage, 256, test.flags, nullptr));
        EXPECT_EQ(buffer.Capacity(), 256u);
        EXPECT_EQ(Parameter(buffer, GL_ARRAY_BUFFER, GL_BUFFER_IMMUTABLE_STORAGE), test.immutable);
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
    SetVendor(GpuVendor::Unknown);
    std::vector<uint8_t> initial(64, 7);
    GpuBuffer buffer;
    ASSERT_TRUE(buffer.CreateGLBuffer(GL_ARRAY_BUFFER, GL_STATIC_DRAW, GL_DYNAMIC_DRAW, 64, 0, initial.data()));
    const GlFunctions& gl = context->Gl();
    std::array<uint8_t, 8> patch {1, 2, 3, 4, 5, 6, 7, 8};
    gl.BindBuffer(GL_ARRAY_BUFFER, buffer.Name());
    gl.BufferSubData(GL_ARRAY_BUFFER, 8, 8, patch.data());
    std::vector<uint8_t> read(64, 0);
    gl.GetBufferSubData(GL_ARRAY_BUFFER, 0, 64, read.data());
    gl.BindBuffer(GL_ARRAY_BUFFER, 0);
    std::vector<uint8_t> expected = initial;
    std::memcpy(expected.data() + 8, patch.data(), patch.size());
    EXPECT_EQ(read, expected);
}

std::atomic<int> g_callsAfterGen {0};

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
    GlFunctions functions = context->Gl();
    functions.GenBuffers = &GenNothing;
    functions.BindBuffer = &CountBind;
    functions.BufferData = &CountData;
    functions.BufferStorage = &CountStorage;
    functions.DeleteBuffers = &CountDelete;
    context->ReplaceGlFunctions(functions);
    {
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
    uint32_t name = buffer.Name();
    EXPECT_TRUE(context->Gl().IsBuffer(name));
    buffer.Release();
    EXPECT_EQ(buffer.Name(), 0u);
    EXPECT_FALSE(context->Gl().IsBuffer(name));
}

}
}
