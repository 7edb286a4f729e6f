// The scripts' screen projection over 10,000 entity positions (some behind the camera, some on
// its plane) beside the same matrix arithmetic written out in a plain loop: the clip rows, the
// divide, the depth row and the viewport mapping, each result truncated to int with the range
// check that keeps a huge value (a point just in front of the camera's plane) defined.
#include "BenchRatio.h"
#include "script/ScriptWorldCoords.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr size_t kProjectionEntities = 10'000;

struct ProjectionPoint {
    float x;
    float y;
    float z;
    int32_t heightOffset;
};

// A camera at (3200, 900, 3000) looking along +z and a little down, through a 60-degree
// frustum onto a 1280 x 720 viewport, as the combined matrix's columns and the depth row.
hvn::ScreenProjectionView MakeProjectionView()
{
    const float pitch = 0.3f;
    const float c = std::cos(pitch), s = std::sin(pitch);
    // View rows (x right, y up, z forward), then a frustum with near 50, far 20,000.
    const float view[3][4] = {
        { 1.0f, 0.0f, 0.0f, -3200.0f },
        { 0.0f, c, s, -(c * 900.0f + s * 3000.0f) },
        { 0.0f, -s, c, -(-s * 900.0f + c * 3000.0f) },
    };
    const float f = 1.0f / std::tan(0.5236f);
    const float widthOverHeight = 1280.0f / 720.0f;
    const float nearPlane = 50.0f, farPlane = 20000.0f;
    const float a = (farPlane + nearPlane) / (farPlane - nearPlane);
    const float b = -2.0f * farPlane * nearPlane / (farPlane - nearPlane);
    hvn::ScreenProjectionView out;
    for (size_t col = 0; col < 4; ++col) {
        const float translate = col == 3 ? 1.0f : 0.0f;
        out.columns[col][0] = f / widthOverHeight * view[0][col];
        out.columns[col][1] = f * view[1][col];
        out.columns[col][2] = a * view[2][col] + b * translate;
        out.columns[col][3] = view[2][col];
        out.depthRow[col] = view[2][col];
    }
    return out;
}

std::vector<ProjectionPoint> MakeProjectionPoints()
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> across(0.0f, 6400.0f);
    std::uniform_real_distribution<float> height(-200.0f, 1200.0f);
    std::uniform_int_distribution<int32_t> offset(0, 400);
    std::vector<ProjectionPoint> points(kProjectionEntities);
    for (ProjectionPoint& p : points)
        p = { across(random), height(random), across(random), offset(random) };
    return points;
}

inline int32_t PlainTruncate(double value)
{
    return value > -2147483649.0 && value < 2147483648.0 ? int32_t(value) : INT32_MIN;
}

constexpr std::array<int32_t, 4> kProjectionViewport { 0, 0, 1280, 720 };

void OursProjection(benchmark::State& run)
{
    const hvn::ScreenProjectionView view = MakeProjectionView();
    const std::vector<ProjectionPoint> points = MakeProjectionPoints();
    for (auto _ : run) {
        int64_t sum = 0;
        for (const ProjectionPoint& p : points) {
            const hvn::ScreenProjection s = hvn::ProjectToScreen(&view, kProjectionViewport, p.x, p.y, p.z, p.heightOffset);
            sum += s.x + s.y + s.depth;
        }
        benchmark::DoNotOptimize(sum);
    }
    run.SetItemsProcessed(int64_t(run.iterations()) * int64_t(kProjectionEntities));
}

void PlainProjection(benchmark::State& run)
{
    const hvn::ScreenProjectionView view = MakeProjectionView();
    const std::vector<ProjectionPoint> points = MakeProjectionPoints();
    const auto& m = view.columns;
    const auto& d = view.depthRow;
    const float halfWidth = float(kProjectionViewport[2]) * 0.5f;
    const float halfHeight = float(kProjectionViewport[3]) * 0.5f;
    for (auto _ : run) {
        int64_t sum = 0;
        for (const ProjectionPoint& p : points) {
            const float h = p.y + float(p.heightOffset);
            const float w = m[0][3] * p.x + m[2][3] * p.z + m[3][3] + m[1][3] * h;
            float nx, ny;
            int32_t depth;
            if (w > 0.0f) {
                nx = (m[0][0] * p.x + m[2][0] * p.z + m[3][0] + m[1][0] * h) / w + 1.0f;
                ny = 1.0f - (m[0][1] * p.x + m[2][1] * p.z + m[3][1] + m[1][1] * h) / w;
                depth = PlainTruncate(d[0] * p.x + d[2] * p.z + (d[1] * h + d[3]));
            } else {
                nx = p.x + 1.0f;
                ny = h + 1.0f;
                depth = 1;
            }
            sum += PlainTruncate(halfWidth * nx + float(kProjectionViewport[0]))
                   + PlainTruncate(halfHeight * ny + float(kProjectionViewport[1])) + depth;
        }
        benchmark::DoNotOptimize(sum);
    }
    run.SetItemsProcessed(int64_t(run.iterations()) * int64_t(kProjectionEntities));
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("ScreenProjection10k", OursProjection, PlainProjection);
    return hvn::bench::RunPairs(argc, argv);
}
