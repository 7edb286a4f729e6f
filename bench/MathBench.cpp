// Per-box costs of the culling maths over a million boxes: ours beside a straightforward
// reference that transforms or tests all eight corners with GLM.
#include "core/BoundingBox.h"
#include "core/Frustum.h"
#include "core/Matrix44.h"

#include <benchmark/benchmark.h>

#define GLM_FORCE_SILENT_WARNINGS
#include <glm/ext/matrix_clip_space.hpp>
#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cstring>
#include <random>
#include <vector>

namespace {

using hvn::BoundingBox;
using hvn::Frustum;
using hvn::Matrix44;

// Boxes handled in one iteration. The ns_per_box counters multiply this by the iteration count, so
// each timed loop has to visit the whole list.
constexpr size_t BoxCount = 1'000'000;

// The generator starts from a fixed seed, so each benchmark that calls this gets the same boxes
// and the two sides of a comparison work on equal input.
std::vector<BoundingBox> MakeBoxes()
{
    std::mt19937 random(3);
    std::uniform_real_distribution<float> position(-500.0f, 500.0f);
    std::uniform_real_distribution<float> size(0.5f, 20.0f);
    std::vector<BoundingBox> boxes(BoxCount);
    for (BoundingBox& box : boxes) {
        const float x = position(random), y = position(random), z = position(random);
        // Sizes start at 0.5, so max stays above min on each axis. The w values 0 and -1 are the
        // ones the GLM reference writes back after its transform.
        box = { { x, y, z, 0.0f }, { x + size(random), y + size(random), z + size(random), -1.0f } };
    }
    return boxes;
}

// A turn about the y axis (0.8² + 0.6² = 1) scaled by 1.5 in x and z, which gives 1.2 and 0.9,
// followed by a translation in elements 12 to 14. Only seven elements are set; the others, such as
// m[5] and m[15], keep what the default constructor gives them.
Matrix44 MakeTransform()
{
    Matrix44 m;
    const float c = 0.8f, s = 0.6f;
    m.m[0] = c * 1.5f, m.m[2] = -s * 1.5f, m.m[8] = s * 1.5f, m.m[10] = c * 1.5f;
    m.m[12] = 10.0f, m.m[13] = -20.0f, m.m[14] = 30.0f;
    return m;
}

Frustum MakeFrustum()
{
    Matrix44 view;
    Matrix44::LookAt(view, { 0, 0, 0 }, { 0.3f, 0.1f, 1.0f }, hvn::WorldUp, 1.0f);
    Matrix44 projection;
    // GLM stores the matrix column by column, and the copy takes the byte count from the
    // destination array. The projection is left-handed with clip depth from -1 to 1, near plane 1
    // and far plane 600; the planes built by FromMatrices depend on that convention.
    std::memcpy(projection.m, glm::value_ptr(glm::perspectiveLH_NO(1.0f, 1.6f, 1.0f, 600.0f)), sizeof projection.m);
    Frustum frustum;
    Frustum::FromMatrices(frustum, view, projection);
    return frustum;
}

void BM_BoundingBoxTransform(benchmark::State& run)
{
    std::vector<BoundingBox> boxes = MakeBoxes();
    const Matrix44 m = MakeTransform();
    for (auto _ : run) {
        for (BoundingBox& box : boxes)
            BoundingBox::Transform(box, m);
        // Makes the compiler assume that memory may be read here, so the writes to the boxes count
        // as used.
        benchmark::ClobberMemory();
    }
    // A rate divides the box total by the elapsed seconds, and the inversion turns it into seconds
    // per box. Ten iterations in 0.05 s are 2e8 boxes per second, inverted 5e-9, which the console
    // prints as 5n.
    run.counters["ns_per_box"] = benchmark::Counter(double(BoxCount) * run.iterations(),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Reference: transform the eight corners with GLM and take their bounds.
void BM_GlmCornerTransform(benchmark::State& run)
{
    std::vector<BoundingBox> boxes = MakeBoxes();
    // make_mat4 copies the sixteen floats within this expression, so reading them from a temporary
    // is fine.
    const glm::mat4 m = glm::make_mat4(MakeTransform().m);
    for (auto _ : run) {
        for (BoundingBox& box : boxes) {
            // Inverted limits, so the first corner replaces both.
            glm::vec3 low(FLT_MAX), high(-FLT_MAX);
            for (int i = 0; i < 8; ++i) {
                // Each bit of i picks min or max on one axis: i = 5 (binary 101) is max.x, min.y,
                // max.z. The w of 1 lets the translation take effect.
                const glm::vec4 corner((i & 1) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y,
                                       (i & 4) ? box.max.z : box.min.z, 1.0f);
                const glm::vec3 p = glm::vec3(m * corner);
                low = glm::min(low, p);
                high = glm::max(high, p);
            }
            // Stored only after all eight corners are done, because the corners are read from the
            // same box.
            box.min = { low.x, low.y, low.z, 0.0f };
            box.max = { high.x, high.y, high.z, -1.0f };
        }
        benchmark::ClobberMemory();
    }
    run.counters["ns_per_box"] = benchmark::Counter(double(BoxCount) * run.iterations(),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FrustumTestBox(benchmark::State& run)
{
    const std::vector<BoundingBox> boxes = MakeBoxes();
    const Frustum frustum = MakeFrustum();
    for (auto _ : run) {
        size_t visible = 0;
        for (const BoundingBox& box : boxes)
            visible += Frustum::TestBox(frustum, box);
        // Keeps the count alive; otherwise the whole test loop could be removed as unused.
        benchmark::DoNotOptimize(visible);
    }
    run.counters["ns_per_box"] = benchmark::Counter(double(BoxCount) * run.iterations(),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Reference: a box is outside when all eight corners are behind one plane.
void BM_GlmCornerFrustumTest(benchmark::State& run)
{
    const std::vector<BoundingBox> boxes = MakeBoxes();
    const Frustum frustum = MakeFrustum();
    // The planes are converted once, outside the timed loop, so the reference pays only for the
    // tests.
    glm::vec4 planes[6];
    for (int k = 0; k < 6; ++k)
        planes[k] = { frustum.planes[k].a, frustum.planes[k].b, frustum.planes[k].c, frustum.planes[k].d };
    for (auto _ : run) {
        size_t visible = 0;
        for (const BoundingBox& box : boxes) {
            bool outside = false;
            // Both loops stop early: the first plane with all corners behind it settles the box,
            // and the first corner not behind a plane clears that plane.
            for (int k = 0; k < 6 && !outside; ++k) {
                bool allBehind = true;
                for (int i = 0; i < 8 && allBehind; ++i) {
                    const glm::vec4 corner((i & 1) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y,
                                           (i & 4) ? box.max.z : box.min.z, 1.0f);
                    // A corner exactly on the plane gives 0 and counts as not behind. For the
                    // plane (0, 0, 1, -1), z = 0.5 gives -0.5 and is behind, while z = 1 is not.
                    allBehind = glm::dot(planes[k], corner) < 0.0f;
                }
                outside = allBehind;
            }
            visible += !outside;
        }
        benchmark::DoNotOptimize(visible);
    }
    run.counters["ns_per_box"] = benchmark::Counter(double(BoxCount) * run.iterations(),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// At a million boxes per iteration, 1 ms of iteration time equals 1 ns per box.
BENCHMARK(BM_BoundingBoxTransform)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlmCornerTransform)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrustumTestBox)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlmCornerFrustumTest)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
