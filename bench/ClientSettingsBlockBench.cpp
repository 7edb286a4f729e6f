// The 58-byte client settings block, written from a set of option values, against filling the
// same 58 bytes in a plain loop over an offset table. Each iteration writes 1,024 blocks of
// different values, so that nothing of the work is known in advance.

#include "BenchRatio.h"

#include "core/PacketBuffer.h"
#include "settings/ClientSettingsBlock.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr size_t kBlocks = 1024;
constexpr size_t kOptions = 32;

// The option values of every block, as the settings hold them.
const std::vector<std::array<int32_t, kOptions>>& OptionValues()
{
    static const std::vector<std::array<int32_t, kOptions>> values = [] {
        std::mt19937 random(58);
        std::vector<std::array<int32_t, kOptions>> out(kBlocks);
        for (auto& block : out)
            for (int32_t& value : block)
                value = int32_t(random() % 400);
        return out;
    }();
    return values;
}

hvn::ClientSettingsValues ValuesOf(const std::array<int32_t, kOptions>& v)
{
    hvn::ClientSettingsValues s;
    int32_t* fields[kOptions] = {
        &s.antialiasingQuality, &s.bloom, &s.brightness, &s.drawDistance, &s.flickeringEffects, &s.groundBlending,
        &s.groundDecor, &s.shadowQuality, &s.removeRoof, &s.texturing, &s.windowMode, &s.shadows,
        &s.lightingQuality, &s.antialiasingMode, &s.ambientOcclusion, &s.reflections, &s.vSync,
        &s.anisotropicFiltering, &s.volumetricLighting, &s.maxForegroundFps, &s.maxBackgroundFps,
        &s.gameRenderScale, &s.interfaceScale, &s.customCursors, &s.autoSetup, &s.diskCacheSize,
        &s.consoleKeyPress, &s.volumeMainEffects, &s.volumeBackgroundEffects, &s.volumeSpeech,
        &s.volumeMainMusic, &s.volumeLoginMusic,
    };
    for (size_t i = 0; i < kOptions; ++i)
        *fields[i] = v[i];
    return s;
}

void KilnBlocks(benchmark::State& state)
{
    std::vector<hvn::ClientSettingsValues> values;
    for (const auto& block : OptionValues())
        values.push_back(ValuesOf(block));
    hvn::PacketBuffer buffer(hvn::kClientSettingsBlockSize);
    hvn::ClientSettingsBlock out {};
    for (auto _ : state) {
        uint32_t sum = 0;
        for (const hvn::ClientSettingsValues& v : values) {
            (void)hvn::WriteClientSettingsBlock(buffer, v);
            std::memcpy(out.data(), buffer.Data(), out.size());
            benchmark::DoNotOptimize(out);
            sum += out[36] + out[57];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBlocks * hvn::kClientSettingsBlockSize));
}

// Each byte of the block: a constant (source < 0, the constant in value), a byte of an option
// (width 1) or the first of a big-endian 16-bit option (width 2).
struct Slot {
    int8_t source;
    uint8_t width;
    uint8_t value;
};

constexpr Slot kSlots[] = {
    {-1, 1, 38}, {-1, 1, 1}, {-1, 1, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {-1, 1, 5}, {3, 1, 0},
    {4, 1, 0}, {-1, 1, 1}, {5, 1, 0}, {6, 1, 0}, {-1, 1, 2}, {-1, 1, 1}, {-1, 1, 2}, {7, 1, 0},
    {-1, 1, 3}, {-1, 1, 0}, {-1, 1, 2}, {8, 1, 0}, {-1, 1, 1}, {-1, 1, 1}, {-1, 1, 0}, {9, 1, 0},
    {-1, 1, 1}, {-1, 1, 0}, {-1, 1, 1}, {10, 1, 0}, {11, 1, 0}, {12, 1, 0}, {13, 1, 0}, {14, 1, 0},
    {15, 1, 0}, {16, 1, 0}, {17, 1, 0}, {18, 1, 0}, {19, 2, 0}, {20, 2, 0}, {21, 2, 0}, {22, 2, 0},
    {23, 1, 0}, {24, 1, 0}, {-1, 1, 4}, {-1, 1, 0}, {-1, 1, 0}, {-1, 1, 0}, {25, 1, 0}, {26, 1, 0},
    {27, 1, 0}, {28, 1, 0}, {29, 1, 0}, {30, 1, 0}, {31, 1, 0}, {-1, 1, 1},
};

void FillPlain(uint8_t* p, const std::array<int32_t, kOptions>& v)
{
    for (const Slot& slot : kSlots) {
        if (slot.source < 0) {
            *p++ = slot.value;
        } else if (slot.width == 1) {
            *p++ = uint8_t(v[size_t(slot.source)]);
        } else {
            *p++ = uint8_t(v[size_t(slot.source)] >> 8);
            *p++ = uint8_t(v[size_t(slot.source)]);
        }
    }
}

void PlainLoop(benchmark::State& state)
{
    const auto& values = OptionValues();
    std::array<uint8_t, hvn::kClientSettingsBlockSize> out {};
    for (auto _ : state) {
        uint32_t sum = 0;
        for (const auto& v : values) {
            FillPlain(out.data(), v);
            // Every byte of the block is kept, as the writer's are.
            benchmark::DoNotOptimize(out);
            sum += out[36] + out[57];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBlocks * hvn::kClientSettingsBlockSize));
}

// Both sides must write the same bytes, or the comparison says nothing.
bool SidesAgree()
{
    hvn::PacketBuffer buffer(hvn::kClientSettingsBlockSize);
    std::array<uint8_t, hvn::kClientSettingsBlockSize> plain {};
    for (const auto& v : OptionValues()) {
        (void)hvn::WriteClientSettingsBlock(buffer, ValuesOf(v));
        FillPlain(plain.data(), v);
        if (std::memcmp(buffer.Data(), plain.data(), plain.size()) != 0)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (!SidesAgree()) {
        std::fprintf(stderr, "settings block benchmark: the plain loop and the writer disagree\n");
        return 1;
    }
    hvn::bench::RegisterPair("ClientSettingsBlock1024", KilnBlocks, PlainLoop);
    return hvn::bench::RunPairs(argc, argv);
}
