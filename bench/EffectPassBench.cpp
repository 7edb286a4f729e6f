// The projectile pass over 100 ballistic projectiles in flight (retarget, move, turn, covering
// level, each on its scene node) against the same flight arithmetic in a plain loop over 100
// structs; and one update of 200 active spot effects (ticket, animation advance, pose, lighting,
// overlay list) against advancing 200 bare animation players, with the share of the 20 ms world
// tick it takes.

#include "BenchRatio.h"

#include "core/HeapShared.h"
#include "core/Matrix44.h"
#include "definitions/ModelDefinitions.h"
#include "definitions/SequenceDefinition.h"
#include "handlers/EffectEntity.h"
#include "handlers/EffectServices.h"
#include "handlers/EntityTables.h"
#include "handlers/PathEffectList.h"
#include "models/AnimationPlayer.h"
#include "models/Model.h"
#include "models/ModelInstance.h"
#include "scene/CompletionTicketRegistry.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace hvn;

constexpr int32_t kProjectiles = 100;
constexpr int32_t kEffects = 200;
constexpr int32_t kEffectId = 1;
constexpr int32_t kAnimationId = 100;
// Far enough that no run of the benchmark sees a projectile land.
constexpr int32_t kFlightTicks = 1 << 28;

// Services over one finalised model and one animation of a single long frame.
class BenchServices final : public EffectServices {
public:
    BenchServices()
    {
        definition = MakeHeapShared<EffectDefinition>(nullptr, kEffectId);
        definition->modelId = 10;
        definition->id2 = kAnimationId;
        model = MakeHeapShared<Model>();
        model->state = ModelState::Finalised;
        animations.sequence = MakeHeapShared<SequenceDefinition>(nullptr, kAnimationId);
        auto timeline = MakeHeapShared<FrameTimeline>();
        // The single frame lasts 2^30 = 1,073,741,824, so a tick that rises by one per update does
        // not come near its end in a short run.
        timeline->lengths = {1u << 30};
        animations.timeline = timeline;
    }
    SharedPtr<EffectDefinition> GetEffectDefinition(int32_t) override { return definition; }
    SharedPtr<Model> RequestModel(const EffectDefinition&, ArchiveStatus& status) override
    {
        // Ready on the first request, so no effect has to wait for a load.
        status = ArchiveStatus::Ready;
        return model;
    }
    SharedPtr<Model> CreateModelInstance(const Model& source) override
    {
        // The call below needs its namespace: inside the class the plain name finds this
        // one-argument member and hides the free function.
        SharedPtr<Model> instance;
        (void)hvn::CreateModelInstance(instance, source, ModelCopyMode::ShareGeometry);
        return instance;
    }
    AnimationSource& Animations() override { return animations; }
    CompletionTicketRegistry* Tickets() override { return &tickets; }
    int32_t FrameCounter() const override { return frame; }
    // This clock stands still; the benchmark loops move time through the frame field and the tick
    // they pass.
    uint64_t NowMilliseconds() const override { return 0; }
    void UpdateAttachedEffects(Model&, EffectParticleList&, const Matrix44&, Animator*, bool) override {}
    // Nothing is removed here, so the effect loops clear the list before each update to keep it to
    // one tick's instances.
    void AddOverlayInstance(const SharedPtr<Model>& instance) override { overlay.Add(instance); }
    uint32_t ViewFlags(const RenderSubmission&) const override { return 0; }
    void SubmitModel(Model&, const Matrix44&, RenderSubmission&) override {}

    struct Source final : AnimationSource {
        SharedPtr<SequenceDefinition> Definition(int32_t) override { return sequence; }
        SharedPtr<const FrameTimeline> Frames(const SequenceDefinition&, int32_t, const SharedPtr<Model>&) override
        {
            return timeline;
        }
        SharedPtr<SequenceDefinition> sequence;
        SharedPtr<const FrameTimeline> timeline;
    };

    SharedPtr<EffectDefinition> definition;
    SharedPtr<Model> model;
    Source animations;
    CompletionTicketRegistry tickets;
    OverlayInstanceList overlay;
    int32_t frame = 0;
};

struct World {
    World()
    {
        (void)SceneNodePools::Acquire();
        scene = manager.CreateScene({}, 0, 0, 7, 7);
    }
    // The scene reference goes first, then the manager's scenes, and the pools last. The manager
    // member is destroyed only after this body, when the pools have already been released, so its
    // scenes must be dropped here.
    ~World()
    {
        scene = SceneRef();
        manager.ResetScenes();
        SceneNodePools::Release();
    }
    SceneManager manager { SceneManager::Services {} };
    SceneRef scene;
};

void KilnProjectilePass(benchmark::State& state)
{
    World world;
    BenchServices services;
    // Replaces the constructor's animation id before any projectile is added, since all of them
    // get this same definition.
    services.definition->id2 = -1;
    EntityHashTable npcs {16};
    EntityTable players {2048};
    // The list is given the addresses of the services and both tables. They are declared before it
    // and so destroyed after it.
    PathEffectList list(&services, CharacterTables {&npcs, &players});
    for (int32_t i = 0; i < kProjectiles; ++i) {
        PathEffectArguments a;
        a.effectId = kEffectId;
        a.endTick = kFlightTicks;
        // Start and target move towards each other by 40 per projectile: the first flies from x
        // 1000 to 20000, the last (i = 99) from 4960 to 16040.
        a.sourceX = 1000 + 40 * i;
        a.sourceZ = 1000;
        a.targetX = 20000 - 40 * i;
        a.targetZ = 25000;
        a.startHeight = 80;
        a.endHeight = 60;
        a.angleByte = 16;
        list.Add(world.scene, a);
    }
    int32_t tick = 1;
    // The first step, at tick 1, runs before the timing, so the measured steps begin at tick 2.
    list.Step(tick, tick);
    for (auto _ : state) {
        ++tick;
        list.Step(tick, tick);
    }
    // A list that had shrunk would make the pass look cheaper than 100 projectiles, so such a run
    // is reported as an error.
    if (list.Size() != size_t(kProjectiles))
        state.SkipWithError("projectiles were lost");
}

// The flight arithmetic of one projectile: aim, ballistic acceleration, move and turn.
struct PlainFlight {
    double x, y, z;
    double vx, vy, vz;
    // Horizontal speed only; the vertical part stays in vy.
    double speed;
    double acceleration;
    double aimX, aimZ;
    // A quaternion in the order x, y, z, w.
    float rotation[4];
};

void ReferencePlainLoop(benchmark::State& state)
{
    std::vector<PlainFlight> flights(kProjectiles);
    for (int32_t i = 0; i < kProjectiles; ++i) {
        PlainFlight& f = flights[size_t(i)];
        // The vertical velocity must start at zero, because the first acceleration reads it before
        // anything has written it.
        f = PlainFlight {};
        f.x = 1000 + 40 * i;
        f.y = 80;
        f.z = 1000;
        f.aimX = 20000 - 40 * i;
        f.aimZ = 25000;
    }
    int32_t tick = 1;
    constexpr double kPi = 3.14159265358979323846;
    for (auto _ : state) {
        ++tick;
        // Ticks left, counting the current one: 268,435,455 at tick 2 and 1 at the end tick. One
        // tick later it would be 0, and the divisions below rely on never getting there.
        const double ticks = double(kFlightTicks - tick + 1);
        for (PlainFlight& f : flights) {
            f.vx = (f.aimX - f.x) / ticks;
            f.vz = (f.aimZ - f.z) / ticks;
            f.speed = std::sqrt(f.vx * f.vx + f.vz * f.vz);
            // The square is taken in 64 bits: 268,435,455 squared is about 7.2e16, far beyond 32
            // bits.
            const int64_t whole = int64_t(ticks);
            // Solves y + vy * t + a * t * t / 2 = 60 for a, with t the ticks left, so the height
            // meets 60 on the last tick. With t = 1 the move below adds (60 - y - vy) + vy, which
            // gives exactly 60.
            f.acceleration = 2.0 * (60.0 - f.y - ticks * f.vy) / double(whole * whole);
            f.x += f.vx;
            f.z += f.vz;
            // Uses the velocity from before this tick, so vy may only be raised afterwards.
            f.y += 0.5 * f.acceleration + f.vy;
            f.vy += f.acceleration;
            const double pitch = std::atan2(f.vy, f.speed);
            double yaw = std::atan2(f.vx, f.vz);
            // Turns by half a circle and stays within -pi to pi: the first flight's yaw of about
            // 0.67 becomes about -2.47.
            yaw = yaw > 0.0 ? yaw - kPi : yaw + kPi;
            const float px = float(std::sin(pitch * 0.5));
            const float pw = float(std::cos(pitch * 0.5));
            const float yy = float(std::sin(yaw * 0.5));
            const float yw = float(std::cos(yaw * 0.5));
            // Product of the yaw about y and the pitch about x, built from their half angles; the
            // minus sign in z comes from that order of multiplication.
            f.rotation[0] = yw * px;
            f.rotation[1] = yy * pw;
            f.rotation[2] = -yy * px;
            f.rotation[3] = yw * pw;
        }
        benchmark::DoNotOptimize(flights.data());
    }
}

struct Effects {
    explicit Effects(World& world)
    {
        services.definition->flag10 = true;
        for (int32_t i = 0; i < kEffects; ++i) {
            SceneNode* node = AllocateSceneNode(0);
            world.scene->Root()->AddChild(*node);
            EffectParameters parameters;
            parameters.effectId = kEffectId;
            // Each effect gets its own spot, from (600, 900) to (7963, 5477) for i = 199.
            EffectSpot spot {600 + 37 * i, 0, 900 + 23 * i, 0.25f};
            effects.push_back(std::make_unique<EffectEntity>(&services, node, world.scene, spot, 0, parameters));
        }
        for (auto& effect : effects)
            (void)effect->Prepare(0);
    }
    // Prepare's results are dropped in the constructor, so this is how a caller learns whether all
    // the effects took hold.
    [[nodiscard]] bool AllActive() const
    {
        for (const auto& effect : effects)
            if (!effect->IsActive())
                return false;
        return true;
    }
    BenchServices services;
    // Declared after the services the effects point to, so the effects are destroyed first.
    std::vector<std::unique_ptr<EffectEntity>> effects;
};

void KilnEffectUpdate(benchmark::State& state)
{
    World world;
    Effects set(world);
    if (!set.AllActive()) {
        state.SkipWithError("effects did not become active");
        return;
    }
    const Matrix44 parent;
    int32_t tick = 1;
    for (auto _ : state) {
        ++tick;
        // The frame counter must agree with the tick passed to Update, as the effects can read
        // both.
        set.services.frame = tick;
        set.services.overlay.Clear();
        for (auto& effect : set.effects)
            effect->Update(nullptr, tick, parent);
    }
}

// The same animation source and model as the effects use, but only the players advance: no scene
// node, pose or overlay list.
void ReferencePlayerAdvance(benchmark::State& state)
{
    BenchServices services;
    std::vector<SharedPtr<AnimatedModel>> players;
    for (int32_t i = 0; i < kEffects; ++i) {
        SharedPtr<AnimatedModel> player =
            AnimatedModel::Create(services.animations, kAnimationId, 0, AnimationCursor::kCountLoops, false, false);
        (void)player->Prepare(services.animations, kEffectId, services.model, 0);
        player->cursor->Start(0, 0);
        players.push_back(player);
    }
    int32_t tick = 1;
    for (auto _ : state) {
        ++tick;
        for (auto& player : players)
            player->Advance(uint32_t(tick), 0);
    }
}

// One update of 200 effects timed alone, as a share of the 20 ms world tick.
void ReportTickShare()
{
    World world;
    Effects set(world);
    const Matrix44 parent;
    constexpr int32_t kTicks = 2000;
    // Started after the world and effects are built, so only the updates are measured.
    const auto start = std::chrono::steady_clock::now();
    for (int32_t tick = 1; tick <= kTicks; ++tick) {
        set.services.frame = tick;
        set.services.overlay.Clear();
        for (auto& effect : set.effects)
            effect->Update(nullptr, tick, parent);
    }
    const double micros =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / kTicks;
    size_t started = 0;
    for (const auto& effect : set.effects)
        started += effect->IsStarted() ? 1 : 0;
    // 20 ms is 20,000 us, so the percentage is micros / 20,000 * 100 = micros / 200: 50 us would
    // print 0.250%. The overlay count covers the last tick only, as the list is cleared on each
    // one.
    std::printf("update of %d active spot effects: %.1f us per tick, %.3f%% of the 20 ms tick (started %zu, "
                "posed into the overlay list %zu)\n",
                kEffects, micros, micros / 200.0, started, set.services.overlay.Size());
}

} // namespace

int main(int argc, char** argv)
{
    // Runs first with a world of its own, which is gone again before the paired benchmarks build
    // theirs.
    ReportTickShare();
    hvn::bench::RegisterPair("ProjectilePass100", KilnProjectilePass, ReferencePlainLoop);
    hvn::bench::RegisterPair("SpotEffectUpdate200", KilnEffectUpdate, ReferencePlayerAdvance);
    return hvn::bench::RunPairs(argc, argv);
}
