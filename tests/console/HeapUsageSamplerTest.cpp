#include "console/HeapUsageSampler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace hvn::test {
namespace {

// A reading is there as soon as the sampler is made, and its own thread goes on reading; the
// destructor stops that thread.
TEST(HeapUsageSampler, TheFirstReadingIsTakenAtOnceAndTheThreadKeepsReading)
{
    auto sampler = std::make_unique<HeapUsageSampler>();
    EXPECT_GE(sampler->Readings(), 1u);
    // Waits for two readings of the thread; the bound only keeps a broken thread from hanging.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (sampler->Readings() < 3 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(HeapUsageSampler::kInterval / 4);
    EXPECT_GE(sampler->Readings(), 3u);
    sampler.reset();
}

TEST(HeapUsageSampler, AReadingOnTheCallingThreadCounts)
{
    HeapUsageSampler sampler;
    const uint64_t before = sampler.Readings();
    sampler.SampleNow();
    EXPECT_GT(sampler.Readings(), before);
}

// The application stops the process sampler at its shutdown; a later client in the same process
// starts it again on first use.
TEST(HeapUsageSampler, TheProcessSamplerStartsAgainAfterItWasStopped)
{
    HeapUsageSampler& sampler = HeapUsageSampler::Process();
    HeapUsageSampler::StopProcess();
    const uint64_t stopped = sampler.Readings();
    EXPECT_EQ(&HeapUsageSampler::Process(), &sampler);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (sampler.Readings() < stopped + 2 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(HeapUsageSampler::kInterval / 4);
    EXPECT_GE(sampler.Readings(), stopped + 2);
    HeapUsageSampler::StopProcess();
}

} // namespace
} // namespace hvn::test
