// Start-up's object construction and the mode-change path: SetMode through 34 listeners against
// 34 virtual calls in a loop, and the tick's idle expiry of a cache whose entries are all young
// against the single comparison that decides it. Heap allocations during the measured loops are
// reported beside the times. And the launched client (offscreen, its configuration page at an
// address where nothing listens, so that it stays on its start-up screen): the time from the
// launch to its first presented frame beside the time to its window and render context.

#include "BenchRatio.h"

#include "app/KilnApp.h"
#include "app/StartupHolders.h"
#include "core/Allocator.h"
#include "core/HeapShared.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Every heap allocation of the process goes through the program allocator, which counts them.
uint64_t Allocations()
{
    return hvn::SystemAllocator::AllocationCount();
}

uint64_t Frees()
{
    return hvn::SystemAllocator::FreeCount();
}

} // namespace

namespace {

constexpr int kListeners = 34;

class CountingListener final : public hvn::AppModeListener {
public:
    void OnModeChanged(hvn::AppMode, hvn::AppMode next) override { sum += int32_t(next); }
    int64_t sum = 0;
};

void KilnSetMode(benchmark::State& state)
{
    hvn::KilnApp app;
    std::vector<CountingListener> listeners(kListeners);
    for (CountingListener& listener : listeners)
        app.AddModeListener(&listener);
    bool game = false;
    uint64_t before = Allocations();
    for (auto _ : state) {
        game = !game;
        app.SetMode(game ? hvn::AppMode::Game : hvn::AppMode::Lobby);
    }
    state.counters["allocations"] = double(Allocations() - before);
    benchmark::DoNotOptimize(listeners[0].sum);
}

void VirtualCalls(benchmark::State& state)
{
    std::vector<CountingListener> listeners(kListeners);
    std::vector<hvn::AppModeListener*> pointers;
    for (CountingListener& listener : listeners)
        pointers.push_back(&listener);
    hvn::AppMode mode = hvn::AppMode::Start;
    bool game = false;
    for (auto _ : state) {
        game = !game;
        hvn::AppMode next = game ? hvn::AppMode::Game : hvn::AppMode::Lobby;
        for (size_t i = pointers.size(); i-- > 0;)
            pointers[i]->OnModeChanged(mode, next);
        mode = next;
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(listeners[0].sum);
}

using BigCache = hvn::LruCache<hvn::HeldObject, 10000>;

void KilnExpireYoung(benchmark::State& state)
{
    auto cache = std::make_unique<BigCache>(0);
    for (uint64_t key = 0; key < 10000; ++key)
        cache->Put(hvn::MakeHeapShared<hvn::HeldObject>(), key);
    uint64_t before = Allocations();
    for (auto _ : state)
        cache->ExpireIdle(~uint64_t(0));
    state.counters["allocations"] = double(Allocations() - before);
    benchmark::DoNotOptimize(cache->Size());
}

void OneComparison(benchmark::State& state)
{
    uint64_t stamp = 0;
    uint64_t lastUse = 0;
    uint64_t age = ~uint64_t(0);
    for (auto _ : state) {
        ++stamp;
        benchmark::DoNotOptimize(stamp);
        bool old = stamp - lastUse >= age;
        benchmark::DoNotOptimize(old);
    }
}

// The construction's holder steps on a bare application (the steps that need servers, archives
// or definitions are left out): time, the heap blocks taken and the blocks still held after.
void CreateHolders(benchmark::State& state)
{
    std::vector<hvn::CreationStep<hvn::KilnApp>> rows(hvn::KilnApp::CreationSteps().begin(),
                                                      hvn::KilnApp::CreationSteps().end());
    for (auto& row : rows) {
        if (row.step == 2 || row.step == 11 || row.step == 13)
            row.build = nullptr;
    }
    uint64_t blocks = 0;
    uint64_t kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto app = std::make_unique<hvn::KilnApp>();
        uint64_t blocksBefore = Allocations();
        uint64_t freesBefore = Frees();
        state.ResumeTiming();
        hvn::RunCreation<hvn::KilnApp>(
            std::span<const hvn::CreationStep<hvn::KilnApp>>(rows), *app, {},
            [&](hvn::AppModeListener* listener) { app->AddModeListener(listener); },
            [](const hvn::CreationStep<hvn::KilnApp>&, bool) {}, [] { return false; });
        state.PauseTiming();
        blocks = Allocations() - blocksBefore;
        kept = (Allocations() - blocksBefore) - (Frees() - freesBefore);
        app.reset();
        state.ResumeTiming();
    }
    state.counters["blocks"] = double(blocks);
    state.counters["blocks kept"] = double(kept);
}

// Launches the client and answers the seconds from the launch to the first line of its standard
// error that starts with `line`; -1 when it did not come within 60 s. The client is then ended.
double SecondsToLine(const char* line)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1.0;
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e)
        envText.emplace_back(*e);
    for (const char* item : {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "KILN_TEST_REPORT_FIRST_FRAME=1"})
        envText.emplace_back(item);
    std::vector<char*> env;
    for (std::string& item : envText)
        env.push_back(item.data());
    env.push_back(nullptr);
    // Port 9 (discard) on the loopback: the configuration page is never there.
    std::string client = KILN_CLIENT_PATH;
    std::string url = "vl-launch://127.0.0.1:9/l=0/client_config.ws";
    char* argv[] = {client.data(), url.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    pid_t pid = -1;
    const auto start = std::chrono::steady_clock::now();
    const int rc = posix_spawn(&pid, client.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    double seconds = -1.0;
    std::string pending;
    while (rc == 0 && seconds < 0.0) {
        const auto waited = std::chrono::steady_clock::now() - start;
        if (waited > std::chrono::seconds(60))
            break;
        pollfd fd {pipeFds[0], POLLIN, 0};
        if (poll(&fd, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        pending.append(buffer, size_t(got));
        for (size_t end; seconds < 0.0 && (end = pending.find('\n')) != std::string::npos;) {
            if (pending.compare(0, std::strlen(line), line) == 0)
                seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            pending.erase(0, end + 1);
        }
    }
    close(pipeFds[0]);
    if (rc == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return seconds;
}

void LaunchToLine(benchmark::State& state, const char* line)
{
    for (auto _ : state) {
        const double seconds = SecondsToLine(line);
        if (seconds < 0.0) {
            state.SkipWithError("the client did not say it in time");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

void LaunchToFirstFrame(benchmark::State& state)
{
    LaunchToLine(state, "kiln: first frame presented");
}

void LaunchToWindow(benchmark::State& state)
{
    LaunchToLine(state, "kiln: window created");
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("SetMode34Listeners", KilnSetMode, VirtualCalls);
    hvn::bench::RegisterPair("ExpireIdle10kYoung", KilnExpireYoung, OneComparison);
    benchmark::RegisterBenchmark("CreateSubsystemObjectsHolders", CreateHolders)->Unit(benchmark::kMicrosecond);
    // The first presented frame beside the window's creation, both from the client's launch.
    benchmark::RegisterBenchmark("LaunchToFirstFrame/kiln", LaunchToFirstFrame)
        ->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("LaunchToFirstFrame/reference", LaunchToWindow)
        ->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
    return hvn::bench::RunPairs(argc, argv);
}
