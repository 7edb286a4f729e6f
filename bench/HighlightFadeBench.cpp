// One frame of 2,000 highlight fades: each advanced and evaluated against its style, beside the
// same arithmetic done inline over plain arrays.
#include "core/HighlightFade.h"

#include "BenchRatio.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Steps 2,000 highlight fades per iteration at a fixed 16 ms frame and sums what they output, so
// the work cannot be dropped. Ours goes through HighlightFade's Advance and then Evaluate, while
// Plain does the arithmetic on parallel arrays. Both start from the same pattern of phases,
// intensities, squared distances and mark ticks, and both restore it every 200 ticks. A change to
// the pattern or the settings on one side has to be repeated on the other.
constexpr size_t kFades = 2000;
constexpr float kFrame = 0.016f;

hvn::HighlightSettings Settings()
{
    hvn::HighlightSettings settings;
    settings.enabled[0] = settings.enabled[1] = settings.enabled[2] = 1;
    settings.maxSquaredDistance = 4.0e7f;
    settings.distanceRadius = 1000.0f;
    settings.nearSquaredDistance = 1.0e6f;
    return settings;
}

// A mix of settled, ramping and pulsing fades over styles of both modes.
void Fill(std::vector<hvn::HighlightFade>& fades)
{
    fades.resize(kFades);
    for (size_t i = 0; i < kFades; ++i) {
        // The test for 5 comes first, so i = 35 ramps and i = 7 pulses: 400 fades start at -0.5,
        // 228 at 1.3 and 1,372 settled.
        fades[i].phase = i % 5 == 0 ? -0.5f : (i % 7 == 0 ? 1.3f : hvn::HighlightFade::kSettled);
        fades[i].intensity = float(i % 10) / 10.0f;
        fades[i].distance = float(i) * 1000.0f;
        fades[i].markTick = int32_t(i % 3);
    }
}

void Ours(benchmark::State& state)
{
    const hvn::HighlightSettings settings = Settings();
    hvn::HighlightStyleTable styles;
    styles.styles[1].mode = 1;
    std::vector<hvn::HighlightFade> fades;
    Fill(fades);
    int32_t tick = 0;
    for (auto _ : state) {
        float sum = 0.0f;
        for (size_t i = 0; i < kFades; ++i) {
            fades[i].Advance(settings, tick, kFrame);
            hvn::HighlightOutput out;
            if (fades[i].Evaluate(styles.styles[i & 1], settings, out, 1.0f))
                sum += out.colour[3] + out.width;
        }
        benchmark::DoNotOptimize(sum);
        ++tick;
        if (tick % 200 == 0)
            Fill(fades);
    }
}

// The same steps written out on parallel arrays, without the pulse colour conversion.
void Plain(benchmark::State& state)
{
    std::vector<float> phase(kFades), intensity(kFades), distance(kFades);
    std::vector<int32_t> mark(kFades);
    auto fill = [&] {
        for (size_t i = 0; i < kFades; ++i) {
            phase[i] = i % 5 == 0 ? -0.5f : (i % 7 == 0 ? 1.3f : -2.0f);
            intensity[i] = float(i % 10) / 10.0f;
            distance[i] = float(i) * 1000.0f;
            mark[i] = int32_t(i % 3);
        }
    };
    fill();
    int32_t tick = 0;
    for (auto _ : state) {
        float sum = 0.0f;
        for (size_t i = 0; i < kFades; ++i) {
            // A mark holds for two ticks: mark 2 counts at ticks 2 and 3.
            const bool marked = tick == mark[i] || tick == mark[i] + 1;
            float& p = phase[i];
            float& v = intensity[i];
            if (p == -2.0f) {
                v = std::clamp(marked ? v + 20.0f * kFrame : v - 8.0f * kFrame, 0.0f, 1.0f);
            } else if (p < 0.0f) {
                // Steps of 0.16 take -0.5 to -0.34, -0.18, -0.02 and then 0, with intensity one
                // above the phase.
                p = std::min(p + 10.0f * kFrame, 0.0f);
                v = p + 1.0f;
            } else if (p < 1.0f) {
                p = std::min(p + 10.0f * kFrame, 1.0f);
            } else {
                p += 4.0f * kFrame;
                if (p > 2.0f) {
                    p = -2.0f;
                } else {
                    // The falling floor 2 - p keeps an unmarked pulse from dropping faster than
                    // its phase: at p = 1.364 the intensity is at least 0.636.
                    v = std::max(marked ? std::min(v + 20.0f * kFrame, 1.0f) : v - 8.0f * kFrame, 2.0f - p);
                }
            }
            float c = v;
            if ((i & 1) != 0 && p == -2.0f) {
                const float d = std::sqrt(distance[i]);
                // Both branches meet at 1.0 where d is 1000. Nearer, i = 1 gives d = 31.6 and c =
                // 0.613; farther, i = 1999 gives d = 1413.9 and c = 0.586.
                c = distance[i] > 1.0e6f ? 1.0f - std::min((d - 1000.0f) * 0.001f, 1.0f) : 0.6f + 0.4f * d / 1000.0f;
            }
            if (c > 0.0f)
                sum += 0.83f * c + 4.0f;
        }
        benchmark::DoNotOptimize(sum);
        ++tick;
        // The longest run, from -0.5, settles after 4 + 7 + 16 = 27 frames, so refilling brings
        // the ramp and pulse branches back. The tick keeps counting, so the marks 0 to 2 match
        // only in the first few frames.
        if (tick % 200 == 0)
            fill();
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("HighlightFades2000", Ours, Plain);
    return hvn::bench::RunPairs(argc, argv);
}
