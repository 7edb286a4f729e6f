#pragma once

// Runs pairs of benchmarks, ours and a reference, and prints the ratio of their times after
// the usual table. A pair is registered as "<name>/kiln" and "<name>/reference".

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

namespace hvn::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            std::string name = run.benchmark_name();
            size_t slash = name.find('/');
            if (slash == std::string::npos)
                continue;
            std::string pair = name.substr(0, slash);
            // Options such as real time append their own "/..." after the side.
            std::string side = name.substr(slash + 1);
            side = side.substr(0, side.find('/'));
            (side == "kiln" ? ours_ : reference_)[pair] = run.GetAdjustedRealTime();
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-34s %14s %14s %8s\n", "pair", "kiln", "reference", "ratio");
        for (const auto& [pair, time] : ours_) {
            auto found = reference_.find(pair);
            if (found == reference_.end() || found->second <= 0)
                continue;
            std::printf("%-34s %14.1f %14.1f %8.2f\n", pair.c_str(), time, found->second, time / found->second);
        }
        std::printf("(ratio = kiln time / reference time; below 1 is faster than the reference)\n");
    }

private:
    std::map<std::string, double> ours_;
    std::map<std::string, double> reference_;
};

inline void RegisterPair(const std::string& name, std::function<void(benchmark::State&)> ours,
                         std::function<void(benchmark::State&)> reference)
{
    benchmark::RegisterBenchmark((name + "/kiln").c_str(), ours)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((name + "/reference").c_str(), reference)->Unit(benchmark::kMicrosecond);
}

inline int RunPairs(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace hvn::bench
