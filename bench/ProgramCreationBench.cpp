// A program's stage found in the stage cache (a stage text compiled before) beside compiling the
// same text with glCompileShader, and a program made synchronously beside one queued for a pool
// worker as the recording thread sees it (its cost is the queue push) beside a bare packaged-task
// push onto the same pool, and 200 programs made synchronously beside the same 200 made on the
// pool's workers (wall time, until the last is ready).
#include "BenchRatio.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/ShaderProgram.h"
#include "gl/StageCache.h"
#include "core/ThreadPool.h"

#include <GL/glew.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace hvn;

constexpr const char* kFragment = "#version 140\nuniform vec4 uColour;\nout vec4 c;\n"
                                  "void main() { c = uColour * 0.5 + vec4(0.25); }\n";

// A direct main context on the calling thread for the run of one benchmark.
struct BenchDevice {
    BenchDevice()
    {
        RenderDevice& device = RenderDevice::CreateSingleton();
        RenderContextDesc desc;
        desc.width = 16;
        desc.height = 16;
        auto context = RenderContext::Create(desc, failure);
        if (context)
            device.SetMainContext(std::move(context));
        ok = device.MainContext() != nullptr;
    }
    ~BenchDevice() { RenderDevice::DestroySingleton(); }

    std::string failure;
    bool ok = false;
};

void StageCacheHit(benchmark::State& state)
{
    BenchDevice device;
    if (!device.ok) {
        state.SkipWithError(device.failure.c_str());
        return;
    }
    ShaderProgram first("first");
    if (!first.Init("#version 140\nvoid main() { gl_Position = vec4(0.0); }\n", kFragment, nullptr, 0)) {
        state.SkipWithError("program did not link");
        return;
    }
    const String text(kFragment);
    const uint64_t key = first.FragmentSourceHash();
    for (auto _ : state) {
        StageCache::Result found = StageCache::Fragment().GetOrCreate(key, text);
        found.stage->WaitCompiled();
        benchmark::DoNotOptimize(found.stage->Name());
    }
}

void CompileShaderReference(benchmark::State& state)
{
    BenchDevice device;
    if (!device.ok) {
        state.SkipWithError(device.failure.c_str());
        return;
    }
    const char* text = kFragment;
    for (auto _ : state) {
        GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        GLint compiled = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
        benchmark::DoNotOptimize(compiled);
        glDeleteShader(shader);
    }
}

// Texts no earlier run compiled, so that every program compiles.
std::string UniqueFragment(int serial)
{
    return std::string(kFragment) + "// " + std::to_string(serial) + "\n";
}

void QueueAsyncCreation(benchmark::State& state)
{
    BenchDevice device;
    if (!device.ok) {
        state.SkipWithError(device.failure.c_str());
        return;
    }
    DeviceCapabilities caps = RenderDevice::Get()->Caps();
    caps.threadedContexts[2] = true;
    RenderDevice::Get()->SetCaps(caps);
    // The workers have no contexts here: their jobs fail at once, which is beside the point: the
    // recording thread's cost is the push.
    static int serial = 0;
    std::vector<std::unique_ptr<ShaderProgram>> programs;
    std::vector<std::string> texts;
    for (auto _ : state) {
        state.PauseTiming();
        texts.push_back(UniqueFragment(serial++));
        programs.push_back(std::make_unique<ShaderProgram>("async"));
        state.ResumeTiming();
        benchmark::DoNotOptimize(programs.back()->Init(
            "#version 140\nvoid main() { gl_Position = vec4(0.0); }\n", texts.back().c_str(), nullptr, 0,
            ShaderProgram::kCreateAsync));
    }
    // After the timed loop: each program waits for its job here.
    programs.clear();
}

void PackagedTaskPushReference(benchmark::State& state)
{
    ThreadPool& pool = ThreadPool::Instance();
    std::vector<std::shared_future<void>> futures;
    uint32_t next = 0;
    for (auto _ : state) {
        futures.push_back(pool.SubmitTo(next++ % pool.WorkerCount(), [] {}, Stealable::Yes, "bench").share());
    }
    for (auto& future : futures)
        future.wait();
}

constexpr int kProgramBatch = 200;
constexpr const char* kBatchVertex = "#version 140\nvoid main() { gl_Position = vec4(0.0); }\n";

// Every worker of the process pool gets an offscreen context that shares the main one's objects,
// so that jobs queued there compile and link for real; they go again with the benchmark.
struct WorkerContexts {
    WorkerContexts()
    {
        ThreadPool& pool = ThreadPool::Instance();
        contexts.resize(pool.WorkerCount());
        OnEveryWorker([this](uint32_t index) {
            RenderContextDesc desc;
            desc.width = 4;
            desc.height = 4;
            desc.offscreen = true;
            std::string failure;
            contexts[index] = RenderContext::Create(desc, failure);
        });
        ok = true;
        for (const auto& context : contexts)
            ok = ok && context != nullptr;
    }
    ~WorkerContexts()
    {
        OnEveryWorker([this](uint32_t index) {
            contexts[index].reset();
            RenderDevice::SetCurrentThreadContext(nullptr);
        });
    }
    static void OnEveryWorker(const std::function<void(uint32_t)>& job)
    {
        ThreadPool& pool = ThreadPool::Instance();
        std::vector<std::future<void>> done;
        for (uint32_t i = 0; i < pool.WorkerCount(); ++i)
            done.push_back(pool.SubmitTo(i, [&job, i] { job(i); }, Stealable::No, "bench"));
        for (auto& future : done)
            future.wait();
    }

    std::vector<std::unique_ptr<RenderContext>> contexts;
    bool ok = false;
};

// One batch of kProgramBatch programs with fresh texts, made with `flags`; each is
// waited for until its state is final.
bool MakeBatch(uint8_t flags, int& serial)
{
    // Both stages are new to every program: a stage shared between programs linked on two
    // worker contexts at once is not what is measured here.
    std::vector<std::pair<std::string, std::string>> texts;
    texts.reserve(kProgramBatch);
    for (int i = 0; i < kProgramBatch; ++i, ++serial)
        texts.emplace_back(std::string(kBatchVertex) + "// " + std::to_string(serial) + "\n", UniqueFragment(serial));
    std::vector<std::unique_ptr<ShaderProgram>> programs;
    programs.reserve(kProgramBatch);
    bool ok = true;
    for (const auto& [vertex, fragment] : texts) {
        programs.push_back(std::make_unique<ShaderProgram>("batch"));
        ok = programs.back()->Init(vertex.c_str(), fragment.c_str(), nullptr, 0, flags) && ok;
    }
    for (auto& program : programs) {
        program->WaitCompiled();
        ok = ok && program->ProgramState() == ShaderProgram::kReady;
    }
    return ok;
}

void BatchOnWorkers(benchmark::State& state)
{
    BenchDevice device;
    if (!device.ok) {
        state.SkipWithError(device.failure.c_str());
        return;
    }
    DeviceCapabilities caps = RenderDevice::Get()->Caps();
    caps.threadedContexts[2] = true;
    RenderDevice::Get()->SetCaps(caps);
    WorkerContexts workers;
    if (!workers.ok) {
        state.SkipWithError("no worker contexts");
        return;
    }
    static int serial = 1000000;
    for (auto _ : state) {
        if (!MakeBatch(ShaderProgram::kCreateAsync, serial)) {
            state.SkipWithError("a program made on a worker did not become ready");
            break;
        }
    }
}

void BatchOnMainThread(benchmark::State& state)
{
    BenchDevice device;
    if (!device.ok) {
        state.SkipWithError(device.failure.c_str());
        return;
    }
    static int serial = 2000000;
    for (auto _ : state) {
        if (!MakeBatch(0, serial)) {
            state.SkipWithError("a program did not link");
            break;
        }
    }
}

}

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("stage cache hit vs glCompileShader", StageCacheHit, CompileShaderReference);
    hvn::bench::RegisterPair("async creation push vs packaged task", QueueAsyncCreation, PackagedTaskPushReference);
    // Work on other threads counts: both sides are timed by the wall clock.
    benchmark::RegisterBenchmark("200 programs on workers vs synchronously/kiln", BatchOnWorkers)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("200 programs on workers vs synchronously/reference", BatchOnMainThread)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    return hvn::bench::RunPairs(argc, argv);
}
