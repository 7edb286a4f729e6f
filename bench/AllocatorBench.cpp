// Allocate+free cost of the bucket pools against the C library's malloc, at the sizes the client
// uses most, on one and on eight threads; then the resident memory the main thread's pool set costs
// right after set-up. The last lines print bucket-pool time / malloc time for each case.

#include "core/BucketAllocator.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <unistd.h>

namespace {

constexpr int kBatch = 32;

void EnsureThreadPools()
{
    thread_local bool registered = false;
    if (!registered && hvn::BucketAllocator::ThreadPoolCount() == 0)
        registered = hvn::BucketAllocator::RegisterPoolSet(hvn::BucketAllocator::PoolSet::Main);
}

// Each iteration takes a batch of blocks and gives them back, so that both allocators see more
// than one live block at a time.
void BM_BucketPools(benchmark::State& state)
{
    EnsureThreadPools();
    auto size = static_cast<uint64_t>(state.range(0));
    void* blocks[kBatch];
    for (auto _ : state) {
        for (void*& block : blocks)
            block = hvn::BucketAlloc(size);
        benchmark::DoNotOptimize(blocks);
        for (void* block : blocks)
            hvn::BucketFree(block);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_Malloc(benchmark::State& state)
{
    auto size = static_cast<size_t>(state.range(0));
    void* blocks[kBatch];
    for (auto _ : state) {
        for (void*& block : blocks)
            block = malloc(size);
        benchmark::DoNotOptimize(blocks);
        for (void* block : blocks)
            free(block);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(BM_BucketPools)->Arg(16)->Arg(64)->Arg(200)->Arg(700)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Malloc)->Arg(16)->Arg(64)->Arg(200)->Arg(700)->Threads(1)->Threads(8)->UseRealTime();

// Prints the usual table and remembers each run's time per allocate+free pair.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0)
                continue;
            // Names look like "BM_Malloc/64/real_time/threads:8".
            std::string name = run.benchmark_name();
            size_t slash = name.find('/');
            size_t threads = name.rfind(':');
            if (slash == std::string::npos || threads == std::string::npos)
                continue;
            Case key { std::stoi(name.substr(slash + 1)), std::stoi(name.substr(threads + 1)) };
            double nsPerPair = run.GetAdjustedRealTime() / kBatch; // the time unit is ns
            times[key][name.substr(0, slash)] = nsPerPair;
        }
    }

    void PrintRatios() const
    {
        std::printf("\n%8s %8s %14s %14s %16s\n", "bytes", "threads", "pools ns/pair", "malloc ns/pair",
                    "pools / malloc");
        for (const auto& [key, byBenchmark] : times) {
            auto pools = byBenchmark.find("BM_BucketPools");
            auto reference = byBenchmark.find("BM_Malloc");
            if (pools == byBenchmark.end() || reference == byBenchmark.end())
                continue;
            std::printf("%8d %8d %14.2f %14.2f %16.2f\n", key.first, key.second, pools->second, reference->second,
                        pools->second / reference->second);
        }
    }

private:
    using Case = std::pair<int, int>; // bytes, threads
    std::map<Case, std::map<std::string, double>> times;
};

long ResidentKiB()
{
    long pages = 0;
    long resident = 0;
    FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr)
        return -1;
    if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2)
        resident = -1;
    std::fclose(file);
    return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}

int main(int argc, char** argv)
{
    long before = ResidentKiB();
    EnsureThreadPools();
    long after = ResidentKiB();
    std::printf("Main-thread and shared pool set-up: resident +%ld KiB; pool storage reserved %llu KiB, "
                "with bitmaps and handle stacks %llu KiB\n\n",
                after - before, static_cast<unsigned long long>(hvn::BucketPool::ThreadStorageBytes() / 1024),
                static_cast<unsigned long long>(hvn::BucketPool::ThreadTotalBytes() / 1024));

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
