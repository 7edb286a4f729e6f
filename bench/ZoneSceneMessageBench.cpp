// Message 84 with a full zone grid on all four levels (32 x 32 zones each, every presence bit set
// with a 26-bit entry) through the bound handler, which decodes the whole grid into the region
// before anything changes, against a plain loop reading the same presence bits and entries into
// one flat array.

#include "BenchRatio.h"

#include "core/BucketAllocator.h"
#include "handlers/HandlerFixture.h"

#include <cstdint>
#include <vector>

namespace {

constexpr int kColumns = 32;
constexpr int kRows = 32;
constexpr int kLevels = 4;
constexpr int kEntryBits = 26;

// Most significant bit first, without padding between fields.
class ZoneSceneBits {
public:
    void Write(uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            if (m_bit == 0)
                bytes.push_back(0);
            if ((value >> i) & 1u)
                bytes.back() = uint8_t(bytes.back() | (0x80u >> m_bit));
            m_bit = (m_bit + 1) & 7;
        }
    }
    std::vector<uint8_t> bytes;

private:
    int m_bit = 0;
};

// Zone (100, 200), width 5, code 255 (a new scene), origin (96, 192), then the grid.
std::vector<uint8_t> FullGridBody()
{
    const int zoneX = 100;
    const int zoneZ = 200;
    std::vector<uint8_t> body = {123,
                                 uint8_t((zoneZ & 0xFF) + 128),
                                 uint8_t(zoneZ >> 8),
                                 uint8_t(zoneX >> 8),
                                 uint8_t((zoneX & 0xFF) + 128),
                                 5,
                                 0,
                                 255,
                                 0,
                                 96,
                                 0,
                                 192,
                                 uint8_t(kColumns),
                                 uint8_t(kRows)};
    ZoneSceneBits bits;
    uint32_t entry = 0x123456;
    for (int i = 0; i < kLevels * kColumns * kRows; ++i) {
        bits.Write(1, 1);
        bits.Write(entry & ((1u << kEntryBits) - 1), kEntryBits);
        entry = entry * 1664525u + 1013904223u;
    }
    body.insert(body.end(), bits.bytes.begin(), bits.bytes.end());
    return body;
}

void Handler(benchmark::State& state)
{
    kiln_test::HandlerFixture fixture;
    const std::vector<uint8_t> body = FullGridBody();
    for (auto _ : state) {
        const hvn::HandlerStatus status = fixture.Send(84, body);
        if (status != hvn::HandlerStatus::Handled) {
            state.SkipWithError("the grid was refused");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}

void PlainBits(benchmark::State& state)
{
    const std::vector<uint8_t> body = FullGridBody();
    std::vector<int32_t> entries(size_t(kLevels * kColumns * kRows));
    for (auto _ : state) {
        const uint8_t* data = body.data() + 14;
        size_t bit = 0;
        auto read = [&](int count) {
            uint32_t value = 0;
            for (int i = 0; i < count; ++i, ++bit)
                value = value << 1 | ((data[bit >> 3] >> (7 - (bit & 7))) & 1u);
            return value;
        };
        for (int32_t& entry : entries)
            entry = read(1) != 0 ? int32_t(read(kEntryBits)) : -1;
        benchmark::DoNotOptimize(entries.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}

} // namespace

int main(int argc, char** argv)
{
    (void)hvn::BucketAllocator::RegisterPoolSet(hvn::BucketAllocator::PoolSet::Main);
    benchmark::RegisterBenchmark("ZoneSceneFullGrid/kiln", Handler)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("ZoneSceneFullGrid/reference", PlainBits)->Unit(benchmark::kMicrosecond);
    return hvn::bench::RunPairs(argc, argv);
}
