// Recording GL work for the render thread, beside the plain alternative of a vector of
// std::function: the cost of one recorded state command, the heap allocations per command once
// the vectors are warm, and empty frames through the frame pipeline beside an immediate
// context's frames.
#include "BenchRatio.h"

#include "core/Allocator.h"
#include "gl/BlendState.h"
#include "gl/CommandVector.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace hvn;

// Commands recorded in each iteration. Both state benchmarks multiply their iteration count by it,
// so 10 iterations are reported as 10,000 items.
constexpr int kCommandsPerFrame = 1000;

// Every heap allocation of the process goes through the program allocator, which counts them.
uint64_t AllocationsSoFar()
{
    return SystemAllocator::AllocationCount();
}

// The contexts differ only in the two flags: neither for the immediate context, deferred for the
// main one whose frames go to the render thread, offscreen for the second context made beside it.
RenderContextDesc PbufferDesc(bool deferred, bool offscreen)
{
    RenderContextDesc desc;
    desc.width = 64;
    desc.height = 64;
    desc.deferred = deferred;
    desc.offscreen = offscreen;
    return desc;
}

// One recorded state change per command, as the blend setter records it: the state by value.
void RecordedStateCommands(benchmark::State& state)
{
    // The context is created after the device singleton, and both ways out of this function
    // destroy the device again, so the next benchmark can create its own.
    RenderDevice::CreateSingleton();
    std::string failure;
    auto context = RenderContext::Create(PbufferDesc(false, false), failure);
    if (!context) {
        state.SkipWithError(failure.c_str());
        RenderDevice::DestroySingleton();
        return;
    }
    CommandVector commands;
    BlendState blend;
    uint64_t applied = 0;
    uint64_t allocationsBefore = 0;
    bool warm = false;
    for (auto _ : state) {
        for (int i = 0; i < kCommandsPerFrame; ++i) {
            // The mask cycles through 0 to 15, so neighbouring commands carry different states.
            // One pass of 1,000 commands adds 62 x 120 + 28 = 7,468 to applied.
            blend.target.writeMask = uint8_t(i & 15);
            // The closure copies blend, so the next turn of the loop can change the mask without
            // altering commands already recorded. applied is held by reference and must outlive
            // the invocation below.
            CommandPayload payload([blend, &applied](RenderContext&) { applied += blend.target.writeMask; });
            commands.Push(1, payload);
        }
        for (RenderCommand& command : commands)
            command.payload.Invoke(*context);
        commands.Clear();
        // The first pass grows the vector. Reading the baseline at its end keeps that growth out
        // of the count, which then covers only the passes after it.
        if (!warm) {
            warm = true;
            allocationsBefore = AllocationsSoFar();
        }
    }
    uint64_t allocations = AllocationsSoFar() - allocationsBefore;
    // The divisor leaves out the first pass because its allocations lie before the baseline: 500
    // allocations over 11 iterations give 500 / 10,000 = 0.05. A single iteration divides by one
    // pass instead of by zero.
    state.counters["allocs/command"] =
        double(allocations) / (double(state.iterations() > 1 ? state.iterations() - 1 : 1) * kCommandsPerFrame);
    state.SetItemsProcessed(int64_t(state.iterations()) * kCommandsPerFrame);
    // Makes the sum observable, so the compiler cannot discard the work of the commands.
    benchmark::DoNotOptimize(applied);
    // The context goes before the device it was created under.
    context.reset();
    RenderDevice::DestroySingleton();
}

void FunctionVectorReference(benchmark::State& state)
{
    std::vector<std::function<void()>> commands;
    BlendState blend;
    uint64_t applied = 0;
    uint64_t allocationsBefore = 0;
    bool warm = false;
    for (auto _ : state) {
        for (int i = 0; i < kCommandsPerFrame; ++i) {
            blend.target.writeMask = uint8_t(i & 15);
            // The closure has the same captures as the recorded command. std::function puts a
            // closure too large for its inline buffer on the heap, which would show up in
            // allocs/command even when the vector no longer grows.
            commands.push_back([blend, &applied] { applied += blend.target.writeMask; });
        }
        for (std::function<void()>& command : commands)
            command();
        commands.clear();
        // Same warm-up rule as in the recorded version, so that the two counters can be compared.
        if (!warm) {
            warm = true;
            allocationsBefore = AllocationsSoFar();
        }
    }
    uint64_t allocations = AllocationsSoFar() - allocationsBefore;
    state.counters["allocs/command"] =
        double(allocations) / (double(state.iterations() > 1 ? state.iterations() - 1 : 1) * kCommandsPerFrame);
    state.SetItemsProcessed(int64_t(state.iterations()) * kCommandsPerFrame);
    benchmark::DoNotOptimize(applied);
}

// Empty frames recorded on this thread and executed and presented by the render thread.
void DeferredEmptyFrames(benchmark::State& state)
{
    RenderDevice& device = RenderDevice::CreateSingleton();
    std::string failure;
    auto main = RenderContext::Create(PbufferDesc(true, false), failure);
    if (!main) {
        state.SkipWithError(failure.c_str());
        RenderDevice::DestroySingleton();
        return;
    }
    // Ownership moves to the device and the local pointer is left empty, which is why the context
    // is fetched back through MainContext below.
    device.SetMainContext(std::move(main));
    // A second, offscreen context, made on this thread after the main one has been handed over. It
    // is kept until the frames have been flushed.
    auto recording = RenderContext::Create(PbufferDesc(false, true), failure);
    RenderContext* context = device.MainContext();
    for (auto _ : state) {
        if (!context->BeginFrame())
            break;
        context->EndFrame({});
        context->Present();
    }
    // Frames are executed on another thread, so they are flushed before the recording context and
    // the device are torn down.
    context->FlushFrames();
    state.SetItemsProcessed(int64_t(state.iterations()));
    recording.reset();
    RenderDevice::DestroySingleton();
}

void ImmediateEmptyFramesReference(benchmark::State& state)
{
    RenderDevice::CreateSingleton();
    std::string failure;
    auto context = RenderContext::Create(PbufferDesc(false, false), failure);
    if (!context) {
        state.SkipWithError(failure.c_str());
        RenderDevice::DestroySingleton();
        return;
    }
    for (auto _ : state) {
        if (!context->BeginFrame())
            break;
        context->EndFrame({});
        context->Present();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    // As above, the context is released first and the device last.
    context.reset();
    RenderDevice::DestroySingleton();
}

}

int main(int argc, char** argv)
{
    // The measured function comes first and its reference second.
    hvn::bench::RegisterPair("state command x1000", RecordedStateCommands, FunctionVectorReference);
    hvn::bench::RegisterPair("empty frame", DeferredEmptyFrames, ImmediateEmptyFramesReference);
    return hvn::bench::RunPairs(argc, argv);
}
