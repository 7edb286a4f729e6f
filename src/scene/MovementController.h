#pragma once
// The movement controller of a character: it queues the steps the server sends for the character
// and, once per tick, answers where the character stands next, which way it faces and how it
// moves. Two kinds share one interface: kind 0 steps straight at a fixed pace per tick, kind 1
// cuts every step into half-tile waypoints and glides along eased curves through them.

#include "core/SmoothedFloat.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace hvn {

class FrameClock;

// The pace of a queued step as the movement messages give it. Run is the fastest, Walk and
// Default half of it, Slow a quarter; None is a step without a pace.
enum class MoveType : int8_t {
    None = -2,
    Default = -1,
    Slow = 0,
    Walk = 1,
    Run = 2,
};

// A place in the world: level 0-3 and world units. The defaults name no place.
struct MovePoint {
    int32_t level { -1 };
    float x { -1.0f };
    float y { 0.0f };
    float z { -1.0f };

    // Level 0-3 and x, z not negative.
    [[nodiscard]] bool IsValid() const;
};

// One queued step.
struct MoveStep {
    int32_t level { -1 };
    float x { -1.0f };
    float y { 0.0f };
    float z { -1.0f };
    MoveType moveType { MoveType::None };

    // Level 0-3, x, z not negative and a pace set.
    [[nodiscard]] bool IsValid() const;
    [[nodiscard]] MovePoint Point() const { return { level, x, y, z }; }
};

// What one tick of movement answers.
struct MoveResult {
    enum class State : int32_t {
        Stay = 0, // stand still; the character clears its catch-up counter
        Move = 1, // go to x, y, z and face the heading
        Jump = 2, // teleport to the newest queued step (x, y, z) and reset the controller
    };
    State state { State::Stay };
    float x { 0.0f };
    float y { 0.0f };
    float z { 0.0f };
    MoveType moveType { MoveType::Default };
    // Radians.
    float heading { 0.0f };
};

// Main thread only. The queue is a ring of 21 entries that holds at most 20 steps: a push into a
// full ring drops the oldest step.
class MovementController {
public:
    enum class Kind : uint8_t { Stepping = 0, Smoothing = 1 };

    static constexpr uint32_t kRingSize = 21;
    static constexpr uint32_t kMaxSteps = kRingSize - 1;
    // A head step farther than this in x or z (or on another level) makes the character jump.
    static constexpr int32_t kJumpDistance = 1024;

    // A controller of the given kind. Kind 1 times its speed changes by the clock, which must
    // outlive it.
    [[nodiscard]] static std::unique_ptr<MovementController> Create(Kind kind, const FrameClock& clock);
    [[nodiscard]] static std::unique_ptr<MovementController> Create(Kind kind);

    virtual ~MovementController();
    MovementController(const MovementController&) = delete;
    MovementController& operator=(const MovementController&) = delete;

    // Queues a step towards `step` with the given pace; the character stands at `position`.
    virtual void PushStep(const MovePoint& position, const MovePoint& step, MoveType moveType) = 0;
    // Drops the oldest step and runs the step callback.
    virtual void PopStep();
    // Keeps only the newest step.
    virtual void KeepNewestStep();
    // Moves every queued step by half the change of the character's size (in tiles) in x and z.
    virtual void ShiftForSize(int32_t oldSize, int32_t newSize);
    // One tick of movement from `position`. `animationRate` is the rate of the character's
    // movement animation, which kind 1 sets; `size` is the character's size in tiles.
    virtual void Step(MoveResult& result, const MovePoint& position, float& animationRate, int32_t size) = 0;
    // Empties the queue.
    virtual void Reset(const MovePoint& position);

    [[nodiscard]] Kind ControllerKind() const { return m_kind; }
    [[nodiscard]] uint32_t Count() const { return m_count; }
    [[nodiscard]] bool IsEmpty() const { return m_count == 0; }
    // The i-th queued step, 0 being the oldest; i < Count().
    [[nodiscard]] const MoveStep& StepAt(uint32_t i) const;
    // The oldest and the newest queued step, or null when none is queued.
    [[nodiscard]] const MoveStep* Head() const;
    [[nodiscard]] const MoveStep* Newest() const;

    // Raised by the character's own movement update; every tick that moves lowers it by 1.
    [[nodiscard]] int32_t CatchUpCounter() const { return m_catchUp; }
    void RaiseCatchUp() { ++m_catchUp; }
    void ClearCatchUp() { m_catchUp = 0; }

    // Runs after every popped step; may be empty.
    void SetStepCallback(std::function<void()> callback) { m_stepCallback = std::move(callback); }

protected:
    explicit MovementController(Kind kind);

    void Push(const MoveStep& step);
    void LowerCatchUp();
    // The heading of a move by (dx, dz); 0 for no move.
    [[nodiscard]] static float HeadingOf(float dx, float dz);

private:
    [[nodiscard]] uint32_t Wrap(uint32_t index) const { return index % kRingSize; }

    std::vector<MoveStep> m_ring;
    uint32_t m_head { 0 };
    uint32_t m_tail { 0 };
    uint32_t m_count { 0 };
    Kind m_kind;
    int32_t m_catchUp { 0 };
    std::function<void()> m_stepCallback;
};

// Kind 0: straight towards the oldest step at 8 to 64 units per tick.
class SteppingMovementController final : public MovementController {
public:
    SteppingMovementController();

    void PushStep(const MovePoint& position, const MovePoint& step, MoveType moveType) override;
    void Step(MoveResult& result, const MovePoint& position, float& animationRate, int32_t size) override;

    // Units per tick for a pace with `queued` steps waiting (the catch-up row already chosen).
    [[nodiscard]] static int32_t Distance(MoveType moveType, uint32_t queued);
};

// Kind 1: half-tile waypoints, speed eased over 200 ms, quadratic bends. Progress and segment
// lengths are in tiles of 512 units.
class SmoothMovementController final : public MovementController {
public:
    static constexpr int32_t kWaypointSpacing = 256;
    static constexpr uint64_t kSpeedEaseMs = 200;

    explicit SmoothMovementController(const FrameClock& clock);

    void PushStep(const MovePoint& position, const MovePoint& step, MoveType moveType) override;
    void PopStep() override;
    void KeepNewestStep() override;
    void ShiftForSize(int32_t oldSize, int32_t newSize) override;
    void Step(MoveResult& result, const MovePoint& position, float& animationRate, int32_t size) override;
    void Reset(const MovePoint& position) override;

    // Empties the queue and pushes every step again from `position`, so the queue is cut into
    // waypoints from there.
    void Rebuild(const MovePoint& position);
    // How many times the queue was pushed again, rebuilds started by its own pushes included.
    [[nodiscard]] uint64_t RebuildCount() const { return m_rebuilds; }
    // Whether the segment start, the head and the step after it lie on one evenly spaced line;
    // needs two queued steps.
    [[nodiscard]] bool IsStraight() const;

    [[nodiscard]] const MoveStep& SegmentStart() const { return m_segmentStart; }
    [[nodiscard]] float Progress() const { return m_progress; }
    [[nodiscard]] float SegmentLength() const { return m_segmentLength; }
    [[nodiscard]] const SmoothedFloat& Speed() const { return m_speed; }

private:
    void StartSegmentAt(const MovePoint& position, MoveType moveType);
    // A new segment from `position`, and the queue pushed again from there when it is a place.
    void Restart(const MovePoint& position);
    // Does what a rebuild from the segment start (just set) would, without pushing, when that
    // rebuild changes no entry; answers false, changing nothing, otherwise.
    bool ReplayRebuildInPlace();
    void InvalidateSegmentStart();
    void Idle();

    const FrameClock& m_clock;
    SmoothedFloat m_speed;
    float m_progress { 0.0f };
    float m_segmentLength { 1.0f };
    MoveStep m_segmentStart;
    float m_curveOffset[3] { 0.0f, 0.0f, 0.0f };
    uint64_t m_rebuilds { 0 };
};

} // namespace hvn
