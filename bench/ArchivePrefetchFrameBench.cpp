// Frame times of the main thread while the background prefetch streams the whole bench archive
// (KILN_STORE_BENCH_MIB mebibytes, 100 unless set) from the stand-in server, beside the frames of
// the same loop while the client is idle, in the same run. A frame is the application's archive
// work (worker messages, the store's pump, the prefetch step) plus a fixed amount of stand-in
// rendering work; the wait for the next 60 Hz frame is not counted. The figure is the 99th
// percentile of the streaming frames over the median of the idle ones.

#include "ArchiveHandshake.h"

#include "archive/ArchiveStore.h"
#include "archive/MasterIndexKey.h"
#include "archive/PrefetchTracker.h"
#include "archive/StorePrefetchSource.h"
#include "core/ThreadRegistry.h"
#include "support/StandIn.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <sched.h>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace hvn;

namespace {

using Steady = std::chrono::steady_clock;

constexpr int32_t kInFlightLimit = 64;
constexpr int kIdleFrames = 600;
constexpr auto kFramePeriod = std::chrono::microseconds(16667);

int BenchMib()
{
    const char* text = std::getenv("KILN_STORE_BENCH_MIB");
    int mib = text ? std::atoi(text) : 100;
    return mib > 0 ? mib : 100;
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stand-in rendering of a frame: about a millisecond of arithmetic that no compiler drops.
double RenderWork()
{
    double sum = 0;
    for (int i = 1; i < 400000; ++i)
        sum += std::sqrt(double(i)) * 1e-9;
    return sum;
}

double ThreadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) * 1e-6;
}

template <typename Duration> double Ms(Duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Where a streaming frame's time went: worker messages, the store's pump, the prefetch step, the
// rendering stand-in, and the frame thread's own CPU time (wall time beyond it is time the thread
// was not running).
struct FrameSplit {
    double messages;
    double pump;
    double prefetch;
    double render;
    double cpu;
};

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t at = size_t(fraction * double(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

void PrefetchFrames(benchmark::State& state)
{
    std::filesystem::path root = std::filesystem::temp_directory_path()
        / ("kiln-prefetch-frame-bench-" + std::to_string(getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "cache");
    std::string command = "python3 '" + std::string(KILN_SOURCE_DIR) + "/tools/store_fixtures.py' '"
        + (root / "trees").string() + "' --key '" + (root / "key.pem").string() + "' --bench "
        + std::to_string(BenchMib()) + " > /dev/null";
    kiln_test::StandIn server;
    if (std::system(command.c_str()) != 0
        || !server.Start("archive_server.py", { "--root", (root / "trees" / "bench").string(), "--lifetime", "1200" })) {
        state.SkipWithError("fixture or stand-in did not start");
        std::filesystem::remove_all(root);
        return;
    }
    // The stand-in plays a server on another machine: when the run is pinned to a few cores, the
    // server's work must not land on them and pass for the client's.
    cpu_set_t everyCore;
    CPU_ZERO(&everyCore);
    for (long cpu = 0; cpu < sysconf(_SC_NPROCESSORS_ONLN) && cpu < CPU_SETSIZE; ++cpu)
        CPU_SET(int(cpu), &everyCore);
    (void)sched_setaffinity(server.Pid(), sizeof everyCore, &everyCore);
    std::istringstream key(ReadFile(root / "trees" / "key.txt"));
    std::string exponent;
    std::string modulus;
    key >> exponent >> modulus;

    std::vector<double> idle;
    std::vector<double> streaming;
    std::vector<FrameSplit> splits;
    bool finished = false;
    for (auto _ : state) {
        ArchiveHandleTable handles;
        handles.Register(0).requestClass = 2;
        ArchiveStoreSetup setup;
        setup.cacheFolder = String((root / "cache").c_str());
        setup.cacheName = String("bench");
        setup.handles = &handles;
        setup.key = MasterIndexKey::FromHex(exponent, modulus);
        std::string address = "127.0.0.1:" + std::to_string(server.Port());
        std::vector<uint8_t> handshake = BenchArchiveHandshake();
        setup.configureMessage = ArchiveStore::BuildConfigureMessage(String(address.c_str()), String(""),
                                                                     String(address.c_str()), 0, handshake);
        setup.registry = &ThreadRegistry::Instance();
        std::unique_ptr<ArchiveStore> store = ArchiveStore::Create(std::move(setup));
        StorePrefetchSource source(*store);
        PrefetchTracker tracker(source, handles);
        tracker.SetInFlightLimit(0);

        auto frame = [&](std::vector<double>* into) {
            Steady::time_point start = Steady::now();
            double cpu0 = ThreadCpuMs();
            ThreadRegistry::Instance().DeliverMessages();
            Steady::time_point t1 = Steady::now();
            store->Pump();
            Steady::time_point t2 = Steady::now();
            tracker.Update();
            Steady::time_point t3 = Steady::now();
            benchmark::DoNotOptimize(RenderWork());
            Steady::time_point end = Steady::now();
            if (into) {
                into->push_back(std::chrono::duration<double, std::milli>(end - start).count());
                if (into == &streaming)
                    splits.push_back({ Ms(t1 - start), Ms(t2 - t1), Ms(t3 - t2), Ms(end - t3), ThreadCpuMs() - cpu0 });
            }
            std::this_thread::sleep_until(start + kFramePeriod);
        };
        // Connected and holding the archive's index before either phase counts.
        ArchiveHandle& archive = *handles.Find(0);
        Steady::time_point deadline = Steady::now() + std::chrono::minutes(1);
        while (store->RequireIndex(archive) != ArchiveStatus::Ready && Steady::now() < deadline)
            frame(nullptr);
        for (int i = 0; i < kIdleFrames; ++i)
            frame(&idle);
        tracker.SetInFlightLimit(kInFlightLimit);
        deadline = Steady::now() + std::chrono::minutes(10);
        while (tracker.State() != 5 && Steady::now() < deadline)
            frame(&streaming);
        finished = tracker.State() == 5;
        tracker.SetInFlightLimit(0);
        store->Destroy();
        store.reset();
        while (ThreadRegistry::Instance().RunningCount() != 0 && Steady::now() < deadline + std::chrono::seconds(10)) {
            ThreadRegistry::Instance().DeliverMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    server.Stop();
    std::filesystem::remove_all(root);
    if (!finished) {
        state.SkipWithError("the prefetch did not finish");
        return;
    }
    double idleMedian = Percentile(idle, 0.5);
    double streamP99 = Percentile(streaming, 0.99);
    state.counters["idle_p50_ms"] = idleMedian;
    // The machine's own noise: the idle frames' tail, for comparison with the streaming tail.
    state.counters["idle_p99_ms"] = Percentile(idle, 0.99);
    state.counters["stream_p50_ms"] = Percentile(streaming, 0.5);
    state.counters["stream_p99_ms"] = streamP99;
    state.counters["stream_frames"] = double(streaming.size());
    std::vector<std::pair<double, size_t>> slowest;
    for (size_t i = 0; i < streaming.size(); ++i)
        slowest.emplace_back(streaming[i], i);
    std::sort(slowest.rbegin(), slowest.rend());
    std::printf("slowest streaming frames (ms at frame number):");
    for (size_t i = 0; i < std::min<size_t>(5, slowest.size()); ++i)
        std::printf(" %.2f@%zu", slowest[i].first, slowest[i].second);
    std::printf(" of %zu\n", streaming.size());
    for (size_t i = 0; i < std::min<size_t>(5, slowest.size()); ++i) {
        if (slowest[i].second >= splits.size())
            continue;
        const FrameSplit& split = splits[slowest[i].second];
        std::printf("  frame %zu: messages %.2f pump %.2f prefetch %.2f render %.2f ms; thread cpu %.2f ms\n",
                    slowest[i].second, split.messages, split.pump, split.prefetch, split.render, split.cpu);
    }
    std::printf("prefetch frames: streaming p99 %.3f ms over idle median %.3f ms = %.2f (in-flight limit %d)\n",
                streamP99, idleMedian, idleMedian > 0 ? streamP99 / idleMedian : 0.0, kInFlightLimit);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("PrefetchFrames", PrefetchFrames)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
