// String append and printf-style formatting against std::string and snprintf.

#include "BenchRatio.h"

#include "core/String.h"

#include <cstdio>
#include <string>

namespace {

// Times the project's string class against the standard library in two pairs with matching inputs.
// The append pair builds a new string in every iteration, 1000 pieces of 8 characters, so growth
// up to 8000 characters and the final release are part of the time. The format pair keeps its
// destination across iterations and changes the last number each time. Every result length goes to
// DoNotOptimize so that the work is not removed.
void KilnAppend(benchmark::State& state)
{
    for (auto _ : state) {
        hvn::String s;
        for (int i = 0; i < 1000; ++i)
            s.AppendCString("segment/");
        benchmark::DoNotOptimize(s.Length());
    }
}

void StdAppend(benchmark::State& state)
{
    for (auto _ : state) {
        std::string s;
        for (int i = 0; i < 1000; ++i)
            s.append("segment/");
        benchmark::DoNotOptimize(s.size());
    }
}

void KilnFormat(benchmark::State& state)
{
    hvn::String s;
    int i = 0;
    for (auto _ : state) {
        s.Printf("%s/ms?m=0&a=%u&k=%d&g=%u&c=%d&v=%d", "http://host", 12u, 921, 4567u, 1, ++i);
        benchmark::DoNotOptimize(s.Length());
    }
}

void SnprintfFormat(benchmark::State& state)
{
    // The first text is 44 characters long and only the last number grows, so 256 bytes leave
    // ample room.
    char buffer[256];
    int i = 0;
    for (auto _ : state) {
        int n = std::snprintf(buffer, sizeof(buffer), "%s/ms?m=0&a=%u&k=%d&g=%u&c=%d&v=%d", "http://host", 12u, 921,
                              4567u, 1, ++i);
        benchmark::DoNotOptimize(n);
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("StringAppend1000", KilnAppend, StdAppend);
    hvn::bench::RegisterPair("StringFormatUrl", KilnFormat, SnprintfFormat);
    return hvn::bench::RunPairs(argc, argv);
}
