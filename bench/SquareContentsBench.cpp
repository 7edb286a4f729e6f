// Decoding a 10,000-record scenery placement file beside a plain loop of the same ReadSmart and
// ReadU8 calls; the program prints the heap allocations of one decode into a reserved list
// (target: none, the records come from their pool). Updating 4,096 point-light entities one tick
// beside a plain loop that computes the same square, sine, noise and triangle waveforms.
#include "BenchRatio.h"

#include "core/Allocator.h"
#include "core/PacketBuffer.h"
#include "scene/PointLight.h"
#include "scene/square/SceneryPlacement.h"
#include "scene/square/SquareLights.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace hvn;

// Builds two synthetic workloads, a delta-coded placement byte stream and a set of light entities,
// and times the library's code for each against a hand-written loop over equivalent input.
// PlacementFile feeds both decode benchmarks and the allocation count, so they read identical
// bytes. Lights and the plain waveform loop each derive their settings from the light's index, and
// those formulas must be changed together or the pair stops comparing like with like. Inputs are
// built before the timed loops. The allocation count is printed first, outside any timing.
constexpr int kRecords = 10000;
constexpr int kLights = 4096;

// Writes one value in the form ReadSmart takes back: a single byte below 128, otherwise two bytes,
// high byte first, with 0x8000 added so that the top bit marks the long form. 149 becomes 0x8095
// and is stored as 0x80, 0x95. Values must stay below 0x8000, since the sum has to fit 16 bits.
void Smart(std::vector<uint8_t>& out, uint32_t v)
{
    if (v < 128) {
        out.push_back(uint8_t(v));
    } else {
        out.push_back(uint8_t((v + 0x8000) >> 8));
        out.push_back(uint8_t(v + 0x8000));
    }
}

// 100 ids of 100 placements each, shape 10 (no walls, no second pieces), every tile of level 0..2.
std::vector<uint8_t> PlacementFile()
{
    std::vector<uint8_t> out;
    for (int id = 0; id < kRecords / 100; ++id) {
        // Ids and positions are stored as steps from the previous one, and a step of 0 ends a
        // list. That is why the first step is 1 and not 0.
        Smart(out, id == 0 ? 1 : 3);
        for (int i = 0; i < 100; ++i) {
            // The start shifts by 37 per id: id 3 starts with 112 in one byte, id 4 with 149 in
            // two. From id 4 on, each group therefore exercises the long form once, and the whole
            // file is 20,297 bytes.
            Smart(out, i == 0 ? 1 + 37 * id : 2);
            out.push_back(uint8_t((10 << 2) | (i & 3)));
        }
        Smart(out, 0);
    }
    Smart(out, 0);
    return out;
}

void DecodePlacements(benchmark::State& state)
{
    const std::vector<uint8_t> file = PlacementFile();
    SceneryList list;
    list.reserve(kRecords);
    for (auto _ : state) {
        // Emptying the list in each pass makes the counter after the loop report the records of
        // one decode, not a running total.
        list.clear();
        SceneryBuildContext context;
        benchmark::DoNotOptimize(SceneryPlacement::DecodeBytes(context, list, file.data(), file.size(), 0));
    }
    state.counters["records"] = double(list.size());
}

void PlainSmartLoop(benchmark::State& state)
{
    const std::vector<uint8_t> file = PlacementFile();
    for (auto _ : state) {
        PacketBuffer in = PacketBuffer::View(file.data(), file.size());
        uint64_t sum = 0;
        for (;;) {
            const uint16_t delta = in.ReadSmart();
            if (delta == 0 || in.HasError())
                break;
            // A zero step ends the inner list and returns to the outer one, where another zero
            // ends the file. Testing HasError in both loops also stops them on a truncated buffer.
            // The sum keeps the reads from being optimised away.
            for (;;) {
                const uint16_t d = in.ReadSmart();
                if (d == 0 || in.HasError())
                    break;
                sum += d + in.ReadU8();
            }
        }
        benchmark::DoNotOptimize(sum);
    }
}

void PrintDecodeAllocations()
{
    const std::vector<uint8_t> file = PlacementFile();
    SceneryList list;
    list.reserve(kRecords);
    {
        // A first decode fills the pool, and the clear that follows empties the list before the
        // counted decode. The second context is constructed before the counter is read, so its
        // construction is not counted.
        SceneryBuildContext warm;
        (void)SceneryPlacement::DecodeBytes(warm, list, file.data(), file.size(), 0);
    }
    list.clear();
    SceneryBuildContext context;
    const uint64_t before = SystemAllocator::AllocationCount();
    const bool ok = SceneryPlacement::DecodeBytes(context, list, file.data(), file.size(), 0);
    const uint64_t allocations = SystemAllocator::AllocationCount() - before;
    std::printf("placement file of %zu records decoded %s with %llu heap allocations (target 0)\n", list.size(),
                ok ? "cleanly" : "with an error", static_cast<unsigned long long>(allocations));
}

std::vector<std::unique_ptr<PointLightEntity>> Lights()
{
    std::vector<std::unique_ptr<PointLightEntity>> lights;
    const int32_t kinds[] = { 4, 1, 3, 5 };
    for (int i = 0; i < kLights; ++i) {
        auto record = SquareLights::NewRecord();
        record->customValue = -1;
        record->type = 2 + i % 14;
        record->ApplyPreset();
        // Waveform and start phase are written after ApplyPreset, so these values stand whatever
        // the preset chose. The phase runs from 0 to 1792 in steps of 256, eighths of the
        // 2048-step cycle.
        record->waveformKind = kinds[i % 4];
        record->typeBits = (i % 8) << 8;
        lights.push_back(std::make_unique<PointLightEntity>(nullptr, SceneRef(), record, uint64_t(i), false));
    }
    return lights;
}

void UpdateLights(benchmark::State& state)
{
    auto lights = Lights();
    uint32_t tick = 1;
    for (auto _ : state) {
        // The tick advances before the update, so the first pass uses 2, as in the plain loop.
        ++tick;
        for (auto& light : lights)
            light->UpdateAt(tick, 0.02f);
        benchmark::DoNotOptimize(lights[0]->outputIntensity);
    }
}

void PlainWaveformLoop(benchmark::State& state)
{
    const double* noise = LightNoiseTable::Get();
    std::vector<int32_t> kind(kLights), period(kLights), bits(kLights), phaseA(kLights), phaseB(kLights);
    std::vector<float> out(kLights);
    const int32_t kinds[] = { 4, 1, 3, 5 };
    for (int i = 0; i < kLights; ++i) {
        kind[size_t(i)] = kinds[i % 4];
        period[size_t(i)] = 2048 << (i % 3);
        bits[size_t(i)] = (i % 8) << 8;
        phaseA[size_t(i)] = 2048;
        phaseB[size_t(i)] = 0;
    }
    uint32_t tick = 1;
    for (auto _ : state) {
        ++tick;
        for (size_t i = 0; i < size_t(kLights); ++i) {
            // Despite its name, period acts as a speed: 2048 gives one full cycle in 50 ticks,
            // 8192 gives four. The mask wraps the phase to 0..2047, which also bounds the noise
            // index. Light 3 at tick 10 gives 768 + 409 = 1177, the triangle turns that into 4096
            // - 2354 = 1742, and the output is about 12.76.
            int32_t v = int32_t((int64_t(bits[i]) + int64_t(period[i]) * tick / 50) & 0x7FF);
            switch (kind[i]) {
            // The factor is 2 pi / 2048, so phase 512 gives 2048 and phase 1536 gives 0.
            case 1: v = int32_t(std::round((std::sin(double(v) * 0.0030679617) + 1.0) * 1024.0)); break;
            case 3: v = int32_t(std::round(2048.0 * noise[v])); break;
            // Keeps only the top phase bit: 0 for the first half of the cycle, 2048 for the
            // second.
            case 4: v = (v >> 10) << 11; break;
            default: v = v <= 1023 ? 2 * v : 4096 - 2 * v; break;
            }
            out[i] = float(phaseB[i] + ((v * phaseA[i]) >> 11)) * 15.0f / 2048.0f;
        }
        benchmark::DoNotOptimize(out.data());
    }
}

} // namespace

int main(int argc, char** argv)
{
    PrintDecodeAllocations();
    hvn::bench::RegisterPair("DecodePlacements10000", DecodePlacements, PlainSmartLoop);
    hvn::bench::RegisterPair("UpdatePointLights4096", UpdateLights, PlainWaveformLoop);
    return hvn::bench::RunPairs(argc, argv);
}
