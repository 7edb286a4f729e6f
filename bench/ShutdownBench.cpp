// The application's shutdown with every worker idle (four named workers waiting for messages and
// the process-wide thread pool) against stopping and joining the same threads directly, the rest
// of the teardown left out; and, apart, the release of a loaded player settings store (its "uid"
// read, then the close) against a plain close.

#include "BenchRatio.h"

#include "app/KilnApp.h"
#include "core/ThreadPool.h"
#include "core/ThreadRegistry.h"
#include "core/WorkerThread.h"
#include "settings/SettingsStore.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

constexpr int kNamedWorkers = 4;

class IdleWorker final : public hvn::WorkerThread {
public:
    IdleWorker() { SetPeriod(-1); }
};

// Starts the named workers and the thread pool, each waiting for work.
void StartIdleWorkers()
{
    for (int i = 0; i < kNamedWorkers; ++i) {
        std::string name = "BenchIdle-" + std::to_string(i);
        (void)hvn::ThreadRegistry::Instance().StartThread(name.c_str(), std::make_shared<IdleWorker>());
    }
    (void)hvn::ThreadPool::Instance();
}

void KilnShutdown(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto app = std::make_unique<hvn::KilnApp>();
        StartIdleWorkers();
        state.ResumeTiming();
        app->Shutdown();
        state.PauseTiming();
        app.reset();
        state.ResumeTiming();
    }
    state.counters["threads"] = double(kNamedWorkers + hvn::ThreadPool::SingletonWorkerCount());
}

void DirectJoins(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto app = std::make_unique<hvn::KilnApp>();
        StartIdleWorkers();
        state.ResumeTiming();
        hvn::ThreadRegistry::Instance().StopAll();
        hvn::ThreadPool::DestroySingleton();
        state.PauseTiming();
        app.reset();
        state.ResumeTiming();
    }
}

// A loaded store: the release's "uid" read finds the load done and costs a lookup.
std::unique_ptr<hvn::SettingsStore> LoadedPlayerStore()
{
    auto store = std::make_unique<hvn::SettingsStore>();
    store->Open("ShutdownBench", 1, "player");
    store->WaitLoaded();
    return store;
}

void KilnStoreRelease(benchmark::State& state)
{
    // A second holder keeps the file store, so neither side measures the end of its thread.
    hvn::SettingsStore keeper;
    keeper.Open("ShutdownBench", 1, "Config");
    keeper.WaitLoaded();
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<hvn::SettingsStore> store = LoadedPlayerStore();
        state.ResumeTiming();
        hvn::SettingsStore::Destroy(store);
    }
}

void PlainClose(benchmark::State& state)
{
    hvn::SettingsStore keeper;
    keeper.Open("ShutdownBench", 1, "Config");
    keeper.WaitLoaded();
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<hvn::SettingsStore> store = LoadedPlayerStore();
        state.ResumeTiming();
        store->Close();
        store.reset();
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The settings files go to a private folder, not the user's own.
    char home[] = "/tmp/kiln-shutdown-bench-XXXXXX";
    const char* made = mkdtemp(home);
    if (made)
        setenv("HOME", made, 1);
    hvn::bench::RegisterPair("ShutdownIdleWorkers", KilnShutdown, DirectJoins);
    hvn::bench::RegisterPair("PlayerStoreRelease", KilnStoreRelease, PlainClose);
    int result = hvn::bench::RunPairs(argc, argv);
    if (made) {
        std::error_code ignored;
        std::filesystem::remove_all(made, ignored);
    }
    return result;
}
