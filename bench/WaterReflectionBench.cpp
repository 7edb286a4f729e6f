// The water reflection set-up over 64 squares in view, each with two surfaces: the set-up chooses
// the nearest flat surface, steps the plane and builds the mirrored camera, beside a plain loop
// over the same surfaces that makes the same flatness and distance tests and nothing else.
#include "BenchRatio.h"
#include "renderer/water/WaterReflection.h"

#include <vector>

namespace {

using namespace hvn;

constexpr int kSquares = 64;

// The squares hold spans that point into surfaces, so surfaces must not grow once they are built,
// and a copied Scene would have squares still pointing into the original.
struct Scene {
    std::vector<WaterSurfaceCandidate> surfaces;
    std::vector<WaterSquareSurfaces> squares;
    Matrix44 view;

    Scene()
    {
        surfaces.reserve(size_t(kSquares) * 2);
        for (int square = 0; square < kSquares; ++square) {
            // The squares form a grid of 8 by 8, 512 units apart: square 10 lies at x = 1024, z =
            // 512.
            const float x = float(square % 8) * 512.0f;
            const float z = float(square / 8) * 512.0f;
            for (int i = 0; i < 2; ++i) {
                // Heights spread over 300 to 339 without any randomness: square 3 with i = 1 gives
                // (21 + 13) % 40 = 34, so 334.
                const float height = 300.0f + float((square * 7 + i * 13) % 40);
                surfaces.push_back({{x, height - 5.0f, z}, {x + 256.0f, height + 5.0f, z + 256.0f},
                                    i == 0 ? 1.0f : 0.5f, height, true});
            }
        }
        // The spans are made in a second pass, once all 128 surfaces are in place; square 10 gets
        // surfaces 20 and 21.
        for (int square = 0; square < kSquares; ++square)
            squares.push_back({std::span<const WaterSurfaceCandidate>(&surfaces[size_t(square) * 2], 2), true});
        // The first vector is the eye point. PlainLoopReference repeats it as a constant, and the
        // two have to agree for both sides to measure the same distances.
        Matrix44::LookAt(view, {1900.0f, 800.0f, -300.0f}, {2000.0f, 300.0f, 2000.0f}, {0.0f, 1.0f, 0.0f}, 0.1f);
    }
};

void SetUp(benchmark::State& state)
{
    Scene scene;
    // The plane and camera live outside the loop, so each call starts from the plane state the one
    // before it left.
    WaterPlaneState plane;
    WaterReflectionCamera camera;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SetUpWaterReflection(scene.squares, scene.view, false, 0.016f, plane, camera));
        benchmark::DoNotOptimize(camera);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSquares);
}

void PlainLoopReference(benchmark::State& state)
{
    Scene scene;
    const Vector3f eye {1900.0f, 800.0f, -300.0f};
    for (auto _ : state) {
        // The start value is near the top of float's range, so the first reflecting surface
        // replaces it.
        float best = 3.0e38f;
        float height = 0.0f;
        for (const WaterSquareSurfaces& square : scene.squares) {
            for (const WaterSurfaceCandidate& surface : square.surfaces) {
                if (!IsReflectingSurface(surface.upY))
                    continue;
                const float distance = WaterBoxDistanceSquared(eye, surface.boxMin, surface.boxMax);
                // Comparing squared distances gives the same order without a square root. On a tie
                // the earlier surface is kept.
                if (distance < best) {
                    best = distance;
                    height = surface.height;
                }
            }
        }
        benchmark::DoNotOptimize(height);
    }
    // Items are squares, not surfaces: 64 per iteration, as in SetUp.
    state.SetItemsProcessed(int64_t(state.iterations()) * kSquares);
}

}

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("water reflection set-up, 64 squares", SetUp, PlainLoopReference);
    return hvn::bench::RunPairs(argc, argv);
}
