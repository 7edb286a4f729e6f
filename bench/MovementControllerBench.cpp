// Character movement per tick.
//
// Step2000Characters: MovementController::Step for 2,000 walking characters (half stepping,
// half smoothing), each kept one or two tiles from its goal, one tick per iteration; the
// "tick_percent" counter is the share of the 20 ms tick one iteration takes. The reference moves the same
// 2,000 positions towards their goals with the stepping arithmetic in a plain loop over arrays.
#include "core/FrameClock.h"
#include "scene/MovementController.h"

#include "BenchRatio.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using namespace hvn;

constexpr int kCharacters = 2000;
constexpr uint64_t kTickMs = 20;

// A small deterministic generator so both sides walk the same kind of paths.
struct Lcg {
    uint32_t state;
    uint32_t Next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    // A neighbouring tile centre, staying inside a 64-tile square.
    float NextCoordinate(float from)
    {
        float to = from + static_cast<float>(static_cast<int32_t>(Next() % 3) - 1) * 512.0f;
        return std::fmin(std::fmax(to, 256.0f), 32512.0f);
    }
};

// The share of one 20 ms tick that an iteration took, in percent.
void SetTickPercent(benchmark::State& state, std::chrono::steady_clock::time_point started)
{
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
    const double perIteration = elapsed.count() / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["tick_percent"] = 100.0 * perIteration / static_cast<double>(kTickMs);
}

void StepKiln(benchmark::State& state)
{
    FrameClock clock;
    uint64_t ms = 1'000'000;
    clock.TickAt(ms * 1'000'000);
    std::vector<std::unique_ptr<MovementController>> controllers;
    std::vector<MovePoint> positions;
    Lcg random { 152 };
    for (int i = 0; i < kCharacters; ++i) {
        const auto kind = i % 2 == 0 ? MovementController::Kind::Stepping : MovementController::Kind::Smoothing;
        controllers.push_back(MovementController::Create(kind, clock));
        positions.push_back({ 0, 256.0f + 512.0f * static_cast<float>(random.Next() % 64), 0.0f,
                              256.0f + 512.0f * static_cast<float>(random.Next() % 64) });
    }
    float rate = 1.0f;
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        ms += kTickMs;
        clock.TickAt(ms * 1'000'000);
        for (size_t i = 0; i < controllers.size(); ++i) {
            MovementController& controller = *controllers[i];
            MovePoint& position = positions[i];
            if (controller.Count() < 2) {
                const MoveStep* newest = controller.Newest();
                const float x = newest != nullptr ? newest->x : position.x;
                const float z = newest != nullptr ? newest->z : position.z;
                controller.PushStep(position, { 0, random.NextCoordinate(x), 0.0f, random.NextCoordinate(z) },
                                    MoveType::Walk);
            }
            MoveResult result;
            controller.Step(result, position, rate, 1);
            if (result.state == MoveResult::State::Move) {
                position.x = result.x;
                position.z = result.z;
            } else if (result.state == MoveResult::State::Jump) {
                position = { 0, result.x, result.y, result.z };
                controller.Reset(position);
            }
        }
        benchmark::DoNotOptimize(positions.data());
    }
    SetTickPercent(state, started);
}

void StepReference(benchmark::State& state)
{
    std::vector<float> x(kCharacters), z(kCharacters), goalX(kCharacters), goalZ(kCharacters);
    Lcg random { 152 };
    for (int i = 0; i < kCharacters; ++i) {
        x[size_t(i)] = goalX[size_t(i)] = 256.0f + 512.0f * static_cast<float>(random.Next() % 64);
        z[size_t(i)] = goalZ[size_t(i)] = 256.0f + 512.0f * static_cast<float>(random.Next() % 64);
    }
    auto towards = [](float from, float to, float s) {
        return from < to ? std::fmin(from + s, to) : from > to ? std::fmax(from - s, to) : from;
    };
    std::vector<float> heading(kCharacters);
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (size_t i = 0; i < x.size(); ++i) {
            if (x[i] == goalX[i] && z[i] == goalZ[i]) {
                goalX[i] = random.NextCoordinate(x[i]);
                goalZ[i] = random.NextCoordinate(z[i]);
            }
            const float nx = towards(x[i], goalX[i], 16.0f);
            const float nz = towards(z[i], goalZ[i], 16.0f);
            heading[i] = std::atan2(nx - x[i], nz - z[i]);
            x[i] = nx;
            z[i] = nz;
        }
        benchmark::DoNotOptimize(heading.data());
    }
    SetTickPercent(state, started);
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("Step2000Characters", StepKiln, StepReference);
    return hvn::bench::RunPairs(argc, argv);
}
