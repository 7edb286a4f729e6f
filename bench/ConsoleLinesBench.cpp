// The console's output store: 200,000 lines of 80 bytes through Console::AddLine, against a
// std::deque<std::string> held to the same 1 MiB byte cap. After the run the store's text bytes
// are reported beside the cap (storedBytes).

#include "BenchRatio.h"

#include "console/Console.h"
#include "console/ConsoleHost.h"
#include "core/DisplayScale.h"
#include "core/InputDispatcher.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

namespace {

constexpr int kLines = 200000;
constexpr size_t kLineBytes = 80;
constexpr size_t kCap = 1048576;

class BenchHost final : public hvn::ConsoleHost {
public:
    void WindowSize(int32_t& width, int32_t& height) const override
    {
        width = 1280;
        height = 720;
    }
    const hvn::DisplayScale& Scale() const override { return m_scale; }
    int32_t LanguageId() const override { return 0; }
    int32_t Environment() const override { return 0; }
    uint64_t FrameMilliseconds() const override { return 0; }

private:
    hvn::DisplayScale m_scale;
};

void KilnAddLine(benchmark::State& state)
{
    BenchHost host;
    hvn::InputDispatcher dispatcher;
    hvn::String line(std::string(kLineBytes, 'x').c_str());
    size_t bytes = 0;
    // Built once: opening its history store starts a database thread, which is not what is
    // measured. From the second run on both stores work at the cap.
    hvn::Console console(host, dispatcher, "bench");
    for (auto _ : state) {
        for (int i = 0; i < kLines; ++i)
            console.AddLine(line, 1);
        bytes = size_t(console.TotalBytes());
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["storedBytes"] = double(bytes);
}

void DequeAddLine(benchmark::State& state)
{
    std::string line(kLineBytes, 'x');
    size_t bytes = 0;
    std::deque<std::string> lines;
    for (auto _ : state) {
        for (int i = 0; i < kLines; ++i) {
            lines.push_front(line);
            bytes += line.size();
            while (bytes > kCap) {
                bytes -= lines.back().size();
                lines.pop_back();
            }
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["storedBytes"] = double(bytes);
}

} // namespace

int main(int argc, char** argv)
{
    // The console opens its history store under HOME; the benchmark keeps it out of the user's.
    char home[] = "/tmp/kiln-bench-console-XXXXXX";
    if (mkdtemp(home) != nullptr)
        setenv("HOME", home, 1);
    hvn::bench::RegisterPair("ConsoleAddLine200k", KilnAddLine, DequeAddLine);
    return hvn::bench::RunPairs(argc, argv);
}
