// Streamed vertex data: 1,000 uploads of 4 KiB per frame through the instance buffer set and the
// vertex buffer pool, beside creating, filling and deleting a GL buffer for each upload. The
// counter "genBuffers/frame" shows how many GL buffers the pooled path still creates per frame
// once warm (the aim is 0).
#include "BenchRatio.h"
#include "gl/InstanceBufferSet.h"
#include "gl/RecyclePools.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"

#include <GL/glew.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

using namespace hvn;

constexpr int kUploadsPerFrame = 1000;
constexpr uint32_t kUploadSize = 4096;
// Enough frames for every buffer to have gone round the set and the pool once.
constexpr int kWarmUpFrames = 16;

std::atomic<int64_t> g_genBuffers {0};
void CountingGenBuffers(int32_t count, uint32_t* names)
{
    g_genBuffers.fetch_add(count, std::memory_order_relaxed);
    UncheckedGlFunctions().GenBuffers(count, names);
}

RenderContext* MakeMainContext()
{
    RenderDevice& device = RenderDevice::CreateSingleton();
    RenderContextDesc desc;
    desc.width = 16;
    desc.height = 16;
    std::string failure;
    auto context = RenderContext::Create(desc, failure);
    if (!context)
        return nullptr;
    GlFunctions counting = context->Gl();
    counting.GenBuffers = &CountingGenBuffers;
    context->ReplaceGlFunctions(counting);
    RenderContext* main = context.get();
    device.SetMainContext(std::move(context));
    return main;
}

void PooledFrame(InstanceBufferSet& set, const std::vector<uint8_t>& data)
{
    for (int i = 0; i < kUploadsPerFrame; ++i)
        (void)set.Append(kUploadSize, data.data());
    set.Age();
    RenderDevice::Get()->NotifyListeners();
}

void PooledUploads(benchmark::State& state)
{
    RenderContext* context = MakeMainContext();
    if (!context) {
        state.SkipWithError("no GL context");
        RenderDevice::DestroySingleton();
        return;
    }
    std::vector<uint8_t> data(kUploadSize, 7);
    {
        InstanceBufferSet set;
        for (int frame = 0; frame < kWarmUpFrames; ++frame)
            PooledFrame(set, data);
        g_genBuffers = 0;
        for (auto _ : state) {
            PooledFrame(set, data);
            context->Gl().Finish();
        }
        state.counters["genBuffers/frame"] =
            benchmark::Counter(double(g_genBuffers.load()) / double(std::max<int64_t>(1, state.iterations())));
    }
    VertexBufferPool::DestroyInstance();
    RenderDevice::DestroySingleton();
}

void GenFillDeleteReference(benchmark::State& state)
{
    RenderContext* context = MakeMainContext();
    if (!context) {
        state.SkipWithError("no GL context");
        RenderDevice::DestroySingleton();
        return;
    }
    const GlFunctions& gl = UncheckedGlFunctions();
    std::vector<uint8_t> data(kUploadSize, 7);
    std::vector<uint32_t> names(kUploadsPerFrame);
    for (auto _ : state) {
        for (uint32_t& name : names) {
            gl.GenBuffers(1, &name);
            gl.BindBuffer(GL_ARRAY_BUFFER, name);
            gl.BufferData(GL_ARRAY_BUFFER, kUploadSize, data.data(), GL_DYNAMIC_DRAW);
        }
        gl.BindBuffer(GL_ARRAY_BUFFER, 0);
        gl.DeleteBuffers(int32_t(names.size()), names.data());
        gl.Finish();
    }
    RenderDevice::DestroySingleton();
}

}

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("4 KiB vertex uploads x1000", PooledUploads, GenFillDeleteReference);
    return hvn::bench::RunPairs(argc, argv);
}
