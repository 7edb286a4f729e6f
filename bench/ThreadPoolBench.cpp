// Thread pool throughput and worker-to-main message latency, each beside a plain reference:
// 1M empty jobs through hvn::ThreadPool and through one mutex + condition-variable queue with the
// same number of workers; and the p50/p99 time from WorkerThread::PostToMain to delivery on the
// main thread beside a plain mutex-guarded queue polled the same way.
#include "core/PacketBuffer.h"
#include "core/Thread.h"
#include "core/ThreadPool.h"
#include "core/ThreadRegistry.h"
#include "core/WorkerThread.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kJobs = 1'000'000;

uint32_t BenchWorkers()
{
    return std::max(2u, std::thread::hardware_concurrency() / 2);
}

// The reference: one shared queue under one mutex, idle workers sleeping on one condition.
class PlainQueuePool {
public:
    explicit PlainQueuePool(uint32_t workers)
    {
        for (uint32_t i = 0; i < workers; ++i)
            threads_.emplace_back([this] { Work(); });
    }
    ~PlainQueuePool()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& thread : threads_)
            thread.join();
    }
    void Submit(std::function<void()> job)
    {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

private:
    void Work()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
                if (jobs_.empty())
                    return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

template <typename Submit>
void RunEmptyJobs(benchmark::State& state, Submit submit)
{
    for (auto _ : state) {
        std::atomic<int> left{kJobs};
        hvn::ManualEvent done;
        for (int i = 0; i < kJobs; ++i)
            submit([&] {
                if (left.fetch_sub(1, std::memory_order_acq_rel) == 1)
                    done.Set();
            });
        done.Wait();
    }
    state.SetItemsProcessed(state.iterations() * kJobs);
    state.counters["workers"] = BenchWorkers();
}

void BM_KilnThreadPoolEmptyJobs(benchmark::State& state)
{
    hvn::ThreadPool pool;
    pool.Init(BenchWorkers(), "Bench");
    RunEmptyJobs(state, [&](auto job) { (void)pool.Submit(std::move(job)); });
}
BENCHMARK(BM_KilnThreadPoolEmptyJobs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PlainQueueEmptyJobs(benchmark::State& state)
{
    PlainQueuePool pool(BenchWorkers());
    RunEmptyJobs(state, [&](auto job) { pool.Submit(std::move(job)); });
}
BENCHMARK(BM_PlainQueueEmptyJobs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same reference queue carrying what Submit carries: a packaged task and its future per job.
// Completing a packaged task costs a futex wake in the C library's once-only initialisation, which
// dominates empty jobs; this separates that cost from the pool's own.
void BM_PlainQueuePackagedJobs(benchmark::State& state)
{
    PlainQueuePool pool(BenchWorkers());
    RunEmptyJobs(state, [&](auto job) {
        auto task = std::make_shared<std::packaged_task<void()>>(std::move(job));
        auto future = task->get_future();
        pool.Submit([task] { (*task)(); });
    });
}
BENCHMARK(BM_PlainQueuePackagedJobs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

constexpr int kMessages = 20'000;

uint64_t NowNanoseconds()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count());
}

void ReportPercentiles(benchmark::State& state, std::vector<uint64_t>& latencies)
{
    std::sort(latencies.begin(), latencies.end());
    if (latencies.empty())
        return;
    state.counters["p50_ns"] = static_cast<double>(latencies[latencies.size() / 2]);
    state.counters["p99_ns"] = static_cast<double>(latencies[latencies.size() * 99 / 100]);
}

// Posts one message per inbox message it receives; each carries its posting time.
class StampingWorker : public hvn::WorkerThread {
public:
    void OnMessage(hvn::PacketBuffer&) override
    {
        auto message = std::make_shared<hvn::PacketBuffer>(size_t(8), hvn::ByteArray::Storage::Heap);
        message->WriteU64(NowNanoseconds());
        PostToMain(std::move(message));
    }
    void OnMainThreadMessage(hvn::PacketBuffer& message) override
    {
        latencies.push_back(NowNanoseconds() - message.ReadU64());
    }
    std::vector<uint64_t> latencies;
};

void BM_KilnPostToMainLatency(benchmark::State& state)
{
    hvn::ThreadRegistry registry;
    auto worker = std::make_shared<StampingWorker>();
    (void)registry.StartThread("Stamper", worker);
    for (auto _ : state) {
        worker->latencies.clear();
        for (int i = 0; i < kMessages; ++i) {
            worker->PostMessage(std::make_shared<hvn::PacketBuffer>(size_t(1), hvn::ByteArray::Storage::Heap));
            size_t before = worker->latencies.size();
            while (worker->latencies.size() == before)
                registry.DeliverMessages();
        }
    }
    ReportPercentiles(state, worker->latencies);
    registry.StopAll();
}
BENCHMARK(BM_KilnPostToMainLatency)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The reference: a worker on a plain condition-variable inbox answering into a plain locked
// deque that the main thread polls.
void BM_PlainQueueLatency(benchmark::State& state)
{
    std::mutex inboxMutex;
    std::condition_variable inboxWake;
    int inbox = 0;
    bool stop = false;
    std::mutex outboxMutex;
    std::deque<uint64_t> outbox;
    std::thread worker([&] {
        for (;;) {
            {
                std::unique_lock lock(inboxMutex);
                inboxWake.wait(lock, [&] { return stop || inbox > 0; });
                if (stop)
                    return;
                --inbox;
            }
            std::lock_guard lock(outboxMutex);
            outbox.push_back(NowNanoseconds());
        }
    });
    std::vector<uint64_t> latencies;
    for (auto _ : state) {
        latencies.clear();
        for (int i = 0; i < kMessages; ++i) {
            {
                std::lock_guard lock(inboxMutex);
                ++inbox;
            }
            inboxWake.notify_one();
            for (bool got = false; !got;) {
                std::lock_guard lock(outboxMutex);
                while (!outbox.empty()) {
                    latencies.push_back(NowNanoseconds() - outbox.front());
                    outbox.pop_front();
                    got = true;
                }
            }
        }
    }
    {
        std::lock_guard lock(inboxMutex);
        stop = true;
    }
    inboxWake.notify_all();
    worker.join();
    ReportPercentiles(state, latencies);
}
BENCHMARK(BM_PlainQueueLatency)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();
