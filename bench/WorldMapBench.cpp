// World map: one 512-pixel square texture built from the detail image with 256 masked overlays
// (half of them blended) beside a plain loop that only repeats the same 64 x 64 pixels 8 x 8 times.

#include "BenchRatio.h"

#include "ui/WorldMapState.h"

#include <cstdint>
#include <vector>

namespace {

using namespace hvn;

constexpr int32_t kSide = 64;
constexpr int32_t kResolution = 512;

std::vector<uint32_t> DetailPixels()
{
    std::vector<uint32_t> pixels(size_t(kSide) * kSide);
    uint32_t seed = 12345;
    for (uint32_t& p : pixels) {
        seed = seed * 1103515245u + 12345u;
        p = seed | 0xff;
    }
    return pixels;
}

void SquareWithOverlays(benchmark::State& state)
{
    WorldMapServices services;
    WorldMapState map(services, nullptr);
    map.detailImage = DetailPixels();
    map.imageWidth = map.imageHeight = kSide;
    map.squaresAcross = map.squaresDown = 1;
    map.overlays.assign(1, {});
    for (int32_t i = 0; i < 256; ++i) {
        WorldMapOverlay o;
        o.x = uint8_t(i % 64);
        o.z = uint8_t((i * 7) % 64);
        o.clearColour = 0x33445566u + uint32_t(i);
        o.setColour = 0xaabbcc80u;
        o.blend = uint8_t(i & 1);
        o.pattern = uint8_t(1 + i % 8) | uint8_t((i % 4) << 6);
        map.overlays[0].push_back(o);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(map.BuildSquarePixels(0, 0, kResolution));
}

void PlainRepetition(benchmark::State& state)
{
    const std::vector<uint32_t> detail = DetailPixels();
    for (auto _ : state) {
        std::vector<uint32_t> out(size_t(kResolution) * kResolution);
        constexpr int32_t n = kResolution / kSide;
        for (int32_t r = 0; r < kResolution; ++r)
            for (int32_t c = 0; c < kResolution; ++c)
                out[size_t(r) * kResolution + size_t(c)] = detail[size_t(kSide - 1 - r / n) * kSide + size_t(c / n)];
        benchmark::DoNotOptimize(out.data());
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("Square512WithOverlays", SquareWithOverlays, PlainRepetition);
    return hvn::bench::RunPairs(argc, argv);
}
