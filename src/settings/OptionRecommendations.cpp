/*
 * Turns benchmark scores into suggested option levels. An option adds up the scores of the tests
 * that matter to it and compares the sum with fixed thresholds, through Ladder where several
 * levels are on offer. Two go about it differently: depth of field also reads the linked draw
 * distance, and entity highlights looks at a single result instead of a sum.
 */
#include "settings/BenchmarkResults.h"
#include "settings/GraphicsOptions.h"

#include <initializer_list>
#include <utility>

namespace hvn::GraphicsOptions {

namespace {

// Test ids of the benchmark run.
constexpr int32_t kBaseTest = 256;
constexpr int32_t kGeometryTest = 259;
constexpr int32_t kLightingTest = 260;
constexpr int32_t kFillTest = 261;

// Steps must be listed with the highest threshold first, because the first match wins.
struct Step {
    int32_t above; // the level applies when the sum is greater than this
    int32_t level;
};

// The first step whose threshold the sum passes gives the level; else the fallback.
int32_t Ladder(int32_t sum, std::initializer_list<Step> steps, int32_t fallback = 0)
{
    // With { 250, 2 }, { 100, 1 } a sum of 300 gives 2, 250 gives 1 because the comparison is
    // strict, and 100 ends at the fallback.
    for (const Step& step : steps) {
        if (sum > step.above)
            return step.level;
    }
    return fallback;
}

}

int32_t AntialiasingMode::GetRecommended(const BenchmarkResults& results) const
{
    return Ladder(results.SumScores({ kBaseTest, kFillTest }), { { 250, 2 }, { 100, 1 } });
}

// A sum of 300 stops at the 250 step and gives 0, while 230 stops at the 220 step and gives 3.
int32_t AntialiasingQuality::GetRecommended(const BenchmarkResults& results) const
{
    // Below 251 the mode recommends the screen-space pass or nothing, whose quality ladder is
    // separate and starts again at the top.
    return Ladder(results.SumScores({ kBaseTest, kFillTest }),
        { { 2000, 3 }, { 800, 2 }, { 450, 1 }, { 250, 0 }, { 220, 3 }, { 190, 2 }, { 150, 1 } });
}

int32_t AnisotropicFiltering::GetRecommended(const BenchmarkResults& results) const
{
    return Ladder(results.SumScores({ kBaseTest, kFillTest }), { { 1000, 3 }, { 650, 2 }, { 300, 1 } });
}

int32_t Bloom::GetRecommended(const BenchmarkResults& results) const
{
    return Ladder(results.SumScores({ kBaseTest, kFillTest }), { { 750, 3 }, { 200, 2 }, { 120, 1 } });
}

int32_t Reflections::GetRecommended(const BenchmarkResults& results) const
{
    return Ladder(results.SumScores({ kBaseTest, kFillTest }), { { 650, 3 }, { 400, 2 }, { 110, 1 } });
}

int32_t LightingQuality::GetRecommended(const BenchmarkResults& results) const
{
    return Ladder(results.SumScores({ kBaseTest, kLightingTest }), { { 650, 3 }, { 350, 2 }, { 150, 1 } });
}

int32_t SmoothClipFade::GetRecommended(const BenchmarkResults& results) const
{
    // Reaching the threshold is enough here, unlike in Ladder: 140 gives 1.
    return results.SumScores({ kBaseTest, kLightingTest }) >= 140 ? 1 : 0;
}

int32_t Texturing::GetRecommended(const BenchmarkResults& results) const
{
    // Value 2 is never recommended, however high the sum.
    return results.SumScores({ kFillTest, kLightingTest }) >= 100 ? 1 : 0;
}

int32_t Shadows::GetRecommended(const BenchmarkResults& results) const
{
    return results.SumScores({ kBaseTest, kFillTest, kGeometryTest }) > 210 ? 1 : 0;
}

int32_t ShadowQuality::GetRecommended(const BenchmarkResults& results) const
{
    return Ladder(results.SumScores({ kBaseTest, kFillTest, kLightingTest }), { { 1700, 3 }, { 650, 2 }, { 300, 1 } });
}

int32_t CanopyCutout::GetRecommended(const BenchmarkResults& results) const
{
    return results.SumScores({ kBaseTest, kGeometryTest, kLightingTest }) >= 260 ? 1 : 0;
}

int32_t DOF::GetRecommended(const BenchmarkResults& results) const
{
    // This reads the draw distance's current value, so that option must be settled before this
    // recommendation is asked for. It takes at least 2, where IsAvailable accepts 1.
    if (m_drawDistance == nullptr || m_drawDistance->GetValue() < 2)
        return 0;
    return results.SumScores({ kBaseTest, kFillTest }) > 250 ? 1 : 0;
}

int32_t DrawDistance::GetRecommended(const BenchmarkResults& results) const
{
    return Ladder(results.SumScores({ kBaseTest, kFillTest, kGeometryTest, kLightingTest }),
        { { 1000, 3 }, { 450, 2 }, { 300, 1 } });
}

int32_t VolumetricLighting::GetRecommended(const BenchmarkResults& results) const
{
    return Ladder(results.SumScores({ kBaseTest, kFillTest, kGeometryTest, kLightingTest }),
        { { 2000, 4 }, { 1000, 3 }, { 800, 2 }, { 500, 1 } });
}

int32_t AmbientOcclusion::GetRecommended(const BenchmarkResults& results) const
{
    // Level 1 is skipped: a sum above 2000 gives 2, anything else 0.
    return results.SumScores({ kBaseTest, kFillTest, kGeometryTest, kLightingTest }) > 2000 ? 2 : 0;
}

int32_t EntityHighlights::GetRecommended(const BenchmarkResults& results) const
{
    const BenchmarkResult* base = results.Find(kBaseTest);
    // A run without a base test result gives 0.
    return base != nullptr && base->score >= 50 ? 1 : 0;
}

}
