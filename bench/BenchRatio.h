#pragma once

// Runs pairs of benchmarks, ours and a reference, and prints the ratio of their times after
// the usual table. A pair is registered as "<name>/kiln" and "<name>/reference".
//
// Two ratios: of wall-clock times, and of the processor time of the benchmark's thread. On a
// machine that other work keeps busy the wall clock also counts the time the thread waited for
// a core, so the processor-time ratio is the one that reproduces there; for a pair whose work
// runs on other threads or on the GPU (the processor time then misses it) read the wall-clock
// ratio on a quiet machine.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace hvn::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            // Each repetition is one iteration run; the median aggregate, when the library
            // reports it, stands for all of them.
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median)
                continue;
            // Without the aggregate's "_median" suffix.
            std::string name = run.run_name.str();
            size_t slash = name.find('/');
            if (slash == std::string::npos)
                continue;
            std::string pair = name.substr(0, slash);
            // Options such as real time append their own "/..." after the side.
            std::string side = name.substr(slash + 1);
            side = side.substr(0, side.find('/'));
            Times& times = (side == "kiln" ? m_ours : m_reference)[pair];
            if (median) {
                times.median = run.GetAdjustedRealTime();
                times.cpuMedian = run.GetAdjustedCPUTime();
            } else {
                times.runs.push_back(run.GetAdjustedRealTime());
                times.cpuRuns.push_back(run.GetAdjustedCPUTime());
            }
            times.unit = benchmark::GetTimeUnitString(run.time_unit);
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-34s %14s %14s %6s %8s %5s %9s\n", "pair (median of runs)", "kiln", "reference", "unit",
                    "ratio", "runs", "cpu ratio");
        for (auto& [pair, ours] : m_ours) {
            auto found = m_reference.find(pair);
            if (found == m_reference.end())
                continue;
            double time = ours.Median();
            double reference = found->second.Median();
            if (reference <= 0)
                continue;
            double cpuReference = found->second.CpuMedian();
            double cpuRatio = cpuReference > 0 ? ours.CpuMedian() / cpuReference : 0;
            std::printf("%-34s %14.1f %14.1f %6s %8.2f %5zu %9.2f\n", pair.c_str(), time, reference, ours.unit.c_str(),
                        time / reference, std::max<size_t>(1, ours.runs.size()), cpuRatio);
        }
        std::printf("(ratio = kiln time / reference time of the same pair, each the median of its runs; below 1\n"
                    " is faster than the reference; cpu ratio = the same for the thread's processor time.\n"
                    " More runs: --benchmark_repetitions=N)\n");
    }

private:
    struct Times {
        std::vector<double> runs;
        std::vector<double> cpuRuns;
        double median = -1;
        double cpuMedian = -1;
        std::string unit;

        double Median() { return MedianOf(median, runs); }
        double CpuMedian() { return MedianOf(cpuMedian, cpuRuns); }

        static double MedianOf(double given, std::vector<double>& values)
        {
            if (given >= 0 || values.empty())
                return given;
            std::sort(values.begin(), values.end());
            size_t middle = values.size() / 2;
            return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
        }
    };

    std::map<std::string, Times> m_ours;
    std::map<std::string, Times> m_reference;
};

inline void RegisterPair(const std::string& name, std::function<void(benchmark::State&)> ours,
                         std::function<void(benchmark::State&)> reference)
{
    benchmark::RegisterBenchmark((name + "/kiln").c_str(), ours)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((name + "/reference").c_str(), reference)->Unit(benchmark::kMicrosecond);
}

// Runs every pair five times unless the command line says how often: one run of a pair is at
// the mercy of whatever else the machine does at that moment.
inline int RunPairs(int argc, char** argv)
{
    std::vector<char*> arguments(argv, argv + argc);
    bool repetitionsGiven = false;
    for (char* argument : arguments)
        repetitionsGiven = repetitionsGiven || std::string(argument).rfind("--benchmark_repetitions", 0) == 0;
    static char kRepetitions[] = "--benchmark_repetitions=5";
    if (!repetitionsGiven)
        arguments.push_back(kRepetitions);
    argc = int(arguments.size());
    arguments.push_back(nullptr);
    argv = arguments.data();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace hvn::bench
