// The per-frame cost of the camera: a timed path's Advance plus its current point on a measured
// 100-piece curve, beside a lower bound on the cumulative chord table with one Bézier evaluation;
// and a following world camera's Tick plus its view matrix, beside glm's look-at alone.
#include "camera/WorldCamera.h"
#include "core/FrameClock.h"
#include "core/HeapShared.h"
#include "scene/SceneEntity.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"

#include "BenchRatio.h"

#define GLM_FORCE_SILENT_WARNINGS
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using hvn::CameraCurve;
using hvn::CameraPath;
using hvn::Vector3d;

// Each piece starts where the previous one ended, so the curve has no gaps; x grows by 1,500 a
// piece and reaches 150,000 at the last.
CameraCurve WindingCurve()
{
    CameraCurve curve;
    Vector3d previous { 0, 500, 0 };
    for (int i = 0; i < 100; ++i) {
        const Vector3d next { 1500.0 * (i + 1), 500.0 + 300.0 * std::sin(i * 0.7), 900.0 * std::cos(i * 0.3) };
        const Vector3d d = next - previous;
        curve.pieces.emplace_back(previous, previous + d * 0.3 + Vector3d { 0, 0, 200 }, previous + d * 0.7 - Vector3d { 0, 100, 0 },
                                  next);
        curve.rolls.push_back(0.01 * i);
        previous = next;
    }
    // One roll more than there are pieces: 100 from the loop, 0 to 0.99, then this one for the
    // curve's far end.
    curve.rolls.push_back(1.0);
    return curve;
}

constexpr float kNoSpeed[3] = { 0.0f, 0.0f, 0.0f };
constexpr float kJump[3] = { INFINITY, 0.0f, 0.0f };
// Units per 20 ms frame of both sides.
constexpr double kSpeed = 3000.0;

void PathAdvance(benchmark::State& state)
{
    CameraPath path(CameraPath::kTimed);
    path.AppendSegment(WindingCurve());
    // Speeds here are per second: 3,000 units a frame times 50 frames is 150,000, which over a
    // 0.02 s step matches what ChordLowerBound adds each iteration.
    path.startSpeeds.push_back(kSpeed * 50.0);
    path.endSpeeds.push_back(kSpeed * 50.0);
    path.durations.push_back(0.0);
    // Measures the curve before timing starts; the result itself is not needed.
    path.segments[0].TotalLength();
    for (auto _ : state) {
        // Restarts the path once Advance reports false, so a long run keeps measuring movement
        // along the curve.
        if (!path.Advance(kNoSpeed, kJump, 0.02f))
            path.distance = 0.0;
        benchmark::DoNotOptimize(path.CurrentPoint());
    }
}

void ChordLowerBound(benchmark::State& state)
{
    CameraCurve curve = WindingCurve();
    std::vector<double> cumulative;
    std::vector<std::pair<size_t, size_t>> owner;
    double total = 0.0;
    for (size_t p = 0; p < curve.pieces.size(); ++p) {
        // Called ahead of reading the piece's chords; the returned length is dropped because the
        // running total is summed from the chords themselves.
        curve.pieces[p].Length();
        for (size_t c = 0; c < curve.pieces[p].chords.size(); ++c) {
            total += curve.pieces[p].chords[c];
            cumulative.push_back(total);
            owner.push_back({ p, c });
        }
    }
    double distance = 0.0;
    for (auto _ : state) {
        distance += kSpeed;
        // Keeps distance below the last cumulative entry, so the lower bound finds an entry and
        // cumulative[i] stays in range.
        if (distance >= total)
            distance = 0.0;
        const size_t i = size_t(std::lower_bound(cumulative.begin(), cumulative.end(), distance) - cumulative.begin());
        const auto [p, c] = owner[std::min(i, owner.size() - 1)];
        const double before = i > 0 ? cumulative[i - 1] : 0.0;
        const double chord = cumulative[i] - before;
        // Chords are taken as equal steps of the curve parameter. Halfway along chord 2 of a piece
        // with 4 chords gives (2 + 0.5) / 4 = 0.625.
        const double t = (double(c) + (distance - before) / chord) / double(curve.pieces[p].chords.size());
        benchmark::DoNotOptimize(curve.pieces[p].Evaluate(t));
    }
}

// The followed entity: the benchmark moves it by writing position directly, and GetPosition hands
// that value back.
class Walker : public hvn::SceneEntity {
public:
    explicit Walker(hvn::SceneNode* node) : SceneEntity(node, hvn::SceneRef {}, 2, 0) { node->owner = this; }
    hvn::Vector3f GetPosition() override { return position; }
    hvn::Vector3f position { 3200.0f, 0.0f, 3200.0f };
};

void FollowTick(benchmark::State& state)
{
    if (!hvn::SceneNodePools::Acquire())
        std::abort();
    hvn::SceneNode* node = hvn::AllocateSceneNode();
    {
        // The inner scope destroys the camera, the clock and this reference to the walker before
        // the node is released.
        hvn::SharedPtr<Walker> walker = hvn::MakeHeapShared<Walker>(node);
        hvn::FrameClock clock;
        clock.TickAt(1000000000ull);
        hvn::WorldCamera camera({}, &clock);
        camera.FitViewport(600, 800);
        camera.FollowEntity(walker, false);
        uint64_t t = 1000000000ull;
        for (auto _ : state) {
            walker->position.x += 8.0f;
            // At 8 units a frame the walker takes 7,100 frames from 3,200 to 60,000; the next step
            // sends it back.
            if (walker->position.x > 60000.0f)
                walker->position.x = 3200.0f;
            // 20,000,000 ns is the same 20 ms that Tick receives as 0.02, so the clock and the
            // step advance together.
            t += 20000000ull;
            clock.TickAt(t);
            camera.Tick(nullptr, 600, 800, 0.02f);
            hvn::Matrix44 view;
            camera.GetViewMatrix(view);
            benchmark::DoNotOptimize(view);
        }
    }
    hvn::SceneNode::Release(node);
    hvn::SceneNodePools::Release();
}

// The target shares the eye's x, so the view direction stays (0, -1600, 4000) while the changing
// eye makes each iteration compute a new matrix.
void LookAtAlone(benchmark::State& state)
{
    glm::vec3 eye(3200.0f, 2000.0f, -800.0f);
    const glm::vec3 up(0.0f, 1.0f, 0.0f);
    for (auto _ : state) {
        eye.x += 8.0f;
        if (eye.x > 60000.0f)
            eye.x = 3200.0f;
        const glm::vec3 target(eye.x, 400.0f, 3200.0f);
        benchmark::DoNotOptimize(glm::lookAtLH(eye, target, up));
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("PathAdvanceAndPoint", PathAdvance, ChordLowerBound);
    hvn::bench::RegisterPair("FollowTickAndView", FollowTick, LookAtAlone);
    return hvn::bench::RunPairs(argc, argv);
}
