// The cost of formatting a local time for the scripts' date operations, beside the two C library
// calls it wraps (localtime_r and strftime into a stack buffer) on the same times and format. The
// gap is the copy into the program's string.
#include "core/LocalTime.h"
#include "core/String.h"

#include "BenchRatio.h"

#include <cstdlib>
#include <ctime>

namespace {

constexpr const char* kFormat = "%d-%b-%Y %H:%M";
// Times a minute apart over some years, so the zone's rules change under the calls.
constexpr int64_t kFirst = 1600000000;
constexpr int64_t kStep = 7919 * 60;

void Ours(benchmark::State& state)
{
    hvn::String out;
    int64_t seconds = kFirst;
    for (auto _ : state) {
        hvn::FormatLocalTime(out, seconds, kFormat);
        benchmark::DoNotOptimize(out.Begin());
        seconds += kStep;
    }
}

void Reference(benchmark::State& state)
{
    char buffer[256];
    int64_t seconds = kFirst;
    for (auto _ : state) {
        auto t = std::time_t(seconds);
        std::tm local {};
        size_t n = 0;
        if (localtime_r(&t, &local) != nullptr)
            n = std::strftime(buffer, sizeof buffer, kFormat, &local);
        benchmark::DoNotOptimize(buffer);
        benchmark::DoNotOptimize(n);
        seconds += kStep;
    }
}

} // namespace

int main(int argc, char** argv)
{
    // A zone with daylight saving, the same for both sides.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    hvn::bench::RegisterPair("FormatLocalTime", Ours, Reference);
    return hvn::bench::RunPairs(argc, argv);
}
