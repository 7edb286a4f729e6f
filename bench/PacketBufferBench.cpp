// Smart-integer reading from a PacketBuffer against a plain unchecked decoder of the same bytes.

#include "BenchRatio.h"

#include "core/PacketBuffer.h"

#include <cstdint>
#include <random>
#include <vector>

namespace {

// Decodes about a million integers that take one or two bytes each. SmartBytes encodes them once
// and hands both loops the same array, and both read exactly kValues integers, so neither needs an
// end test.
constexpr size_t kValues = 1 << 20;

const std::vector<uint8_t>& SmartBytes()
{
    // Built on the first call and reused, so the encoding happens before either timed loop.
    static const std::vector<uint8_t> bytes = [] {
        std::mt19937 random(3);
        std::vector<uint8_t> out;
        for (size_t i = 0; i < kValues; ++i) {
            uint32_t value = random() % 3 == 0 ? random() % 32768 : random() % 128;
            if (value < 128) {
                out.push_back(uint8_t(value));
            } else {
                // Adding 0x8000 sets the top bit of the first byte, which marks the two-byte form.
                // 300 becomes 0x812C, stored as 0x81, 0x2C.
                out.push_back(uint8_t((value + 0x8000) >> 8));
                out.push_back(uint8_t(value));
            }
        }
        return out;
    }();
    return bytes;
}

void KilnSmartRead(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = SmartBytes();
    for (auto _ : state) {
        // A fresh view for each pass starts reading at the first byte again.
        hvn::PacketBuffer buffer = hvn::PacketBuffer::View(bytes.data(), bytes.size());
        uint64_t sum = 0;
        for (size_t i = 0; i < kValues; ++i)
            sum += buffer.ReadSmart();
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(buffer.HasError());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

// The same decoding without bounds checks: what the check costs.
void UncheckedSmartRead(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = SmartBytes();
    for (auto _ : state) {
        const uint8_t* p = bytes.data();
        uint64_t sum = 0;
        for (size_t i = 0; i < kValues; ++i) {
            if (p[0] < 128) {
                sum += p[0];
                p += 1;
            } else {
                // Undoes the encoding, high byte first: 0x81, 0x2C gives 0x812C - 0x8000 = 300.
                sum += uint16_t((p[0] << 8 | p[1]) - 0x8000);
                p += 2;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("PacketBufferSmart1M", KilnSmartRead, UncheckedSmartRead);
    return hvn::bench::RunPairs(argc, argv);
}
