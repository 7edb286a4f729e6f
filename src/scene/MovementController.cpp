#include "scene/MovementController.h"

#include "core/FrameClock.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace hvn {

bool MovePoint::IsValid() const
{
    return level >= 0 && level <= 3 && x >= 0.0f && z >= 0.0f;
}

bool MoveStep::IsValid() const
{
    return Point().IsValid() && moveType != MoveType::None;
}

std::unique_ptr<MovementController> MovementController::Create(Kind kind, const FrameClock& clock)
{
    if (kind == Kind::Stepping)
        return std::make_unique<SteppingMovementController>();
    return std::make_unique<SmoothMovementController>(clock);
}

std::unique_ptr<MovementController> MovementController::Create(Kind kind)
{
    return Create(kind, FrameClock::Global());
}

MovementController::MovementController(Kind kind)
    : m_ring(kRingSize)
    , m_kind(kind)
{
}

MovementController::~MovementController() = default;

const MoveStep& MovementController::StepAt(uint32_t i) const
{
    return m_ring[Wrap(m_head + i)];
}

const MoveStep* MovementController::Head() const
{
    return m_count == 0 ? nullptr : &m_ring[m_head];
}

const MoveStep* MovementController::Newest() const
{
    return m_count == 0 ? nullptr : &m_ring[Wrap(m_tail + kRingSize - 1)];
}

void MovementController::Push(const MoveStep& step)
{
    m_ring[m_tail] = step;
    m_tail = Wrap(m_tail + 1);
    if (m_tail == m_head)
        m_head = Wrap(m_head + 1); // the oldest step is overwritten; the count stays
    else
        ++m_count;
}

void MovementController::PopStep()
{
    if (m_count == 0)
        return;
    m_head = Wrap(m_head + 1);
    --m_count;
    if (m_stepCallback)
        m_stepCallback();
}

void MovementController::KeepNewestStep()
{
    if (m_count == 0)
        return;
    m_ring[m_head] = *Newest();
    m_count = 1;
    m_tail = Wrap(m_head + 1);
}

void MovementController::ShiftForSize(int32_t oldSize, int32_t newSize)
{
    const float d = static_cast<float>(newSize - oldSize) * 512.0f * 0.5f;
    for (uint32_t i = 0; i < m_count; ++i) {
        MoveStep& step = m_ring[Wrap(m_head + i)];
        step.x += d;
        step.z += d;
    }
}

void MovementController::Reset(const MovePoint&)
{
    m_count = 0;
    m_head = 0;
    m_tail = 0;
}

void MovementController::LowerCatchUp()
{
    if (m_catchUp > 0)
        --m_catchUp;
}

float MovementController::HeadingOf(float dx, float dz)
{
    if (dx == 0.0f && dz == 0.0f)
        return 0.0f;
    const float a = std::atan2(dx, dz);
    return a <= 0.0f ? a + std::numbers::pi_v<float> : a - std::numbers::pi_v<float>;
}

// Kind 0.

SteppingMovementController::SteppingMovementController()
    : MovementController(Kind::Stepping)
{
}

void SteppingMovementController::PushStep(const MovePoint&, const MovePoint& step, MoveType moveType)
{
    Push({ step.level, step.x, step.y, step.z, moveType });
}

int32_t SteppingMovementController::Distance(MoveType moveType, uint32_t queued)
{
    const int32_t row = queued <= 1 ? 8 : queued == 2 ? 12 : 16;
    switch (moveType) {
    case MoveType::Slow:
        return row;
    case MoveType::Run:
        return row * 4;
    default:
        return row * 2;
    }
}

namespace {

// Whether `head` is too far from `position` to walk to.
bool IsJump(const MoveStep& head, const MovePoint& position)
{
    return head.level != position.level
        || std::abs(static_cast<int32_t>(head.x - position.x)) > MovementController::kJumpDistance
        || std::abs(static_cast<int32_t>(head.z - position.z)) > MovementController::kJumpDistance;
}

float Towards(float from, float to, float distance)
{
    if (from < to)
        return std::min(from + distance, to);
    if (from > to)
        return std::max(from - distance, to);
    return from;
}

void AnswerJump(MoveResult& result, const MoveStep& newest)
{
    result.state = MoveResult::State::Jump;
    result.x = newest.x;
    result.y = newest.y;
    result.z = newest.z;
}

// Cuts a push towards `step` from `from` (the newest entry, or the segment start when the queue is
// `empty`) into the entries it adds, handing each to `emit` until that answers false; answers
// whether every emit answered true. A near step becomes half-tile waypoints, a far one stays
// whole, and a step that does not move adds an entry only to an empty queue.
template <typename Emit>
bool CutIntoWaypoints(const MoveStep& from, bool empty, const MovePoint& step, MoveType moveType, Emit&& emit)
{
    constexpr int32_t spacing = SmoothMovementController::kWaypointSpacing;
    int32_t dx = static_cast<int32_t>(step.x - from.x);
    int32_t dz = static_cast<int32_t>(step.z - from.z);
    if (std::abs(dx) > MovementController::kJumpDistance || std::abs(dz) > MovementController::kJumpDistance)
        return emit(MoveStep { step.level, step.x, step.y, step.z, moveType });
    auto hx = static_cast<int32_t>(from.x);
    auto hz = static_cast<int32_t>(from.z);
    if (dx == 0 && dz == 0)
        return !empty || emit(MoveStep { step.level, static_cast<float>(hx), 0.0f, static_cast<float>(hz), moveType });
    while (dx != 0 || dz != 0) {
        const int32_t ax = std::min(std::abs(dx), spacing);
        const int32_t az = std::min(std::abs(dz), spacing);
        hx += dx < 0 ? -ax : ax;
        dx += dx < 0 ? ax : -ax;
        hz += dz < 0 ? -az : az;
        dz += dz < 0 ? az : -az;
        if (!emit(MoveStep { step.level, static_cast<float>(hx), 0.0f, static_cast<float>(hz), moveType }))
            return false;
    }
    return true;
}

void StartResult(MoveResult& result, const MovePoint& position)
{
    result = MoveResult { MoveResult::State::Stay, position.x, position.y, position.z, MoveType::Default, 0.0f };
}

} // namespace

void SteppingMovementController::Step(MoveResult& result, const MovePoint& position, float&, int32_t)
{
    StartResult(result, position);
    if (IsEmpty())
        return;
    const MoveStep head = *Head();
    if (IsJump(head, position)) {
        AnswerJump(result, *Newest());
        return;
    }
    const uint32_t queued = Count() > 1 && CatchUpCounter() > 0 ? 3 : Count();
    const auto s = static_cast<float>(Distance(head.moveType, queued));
    const float x = Towards(position.x, head.x, s);
    const float z = Towards(position.z, head.z, s);
    if (x == head.x && z == head.z)
        PopStep();
    result.state = MoveResult::State::Move;
    result.x = x;
    result.z = z;
    result.moveType = head.moveType;
    result.heading = HeadingOf(x - position.x, z - position.z);
    LowerCatchUp();
}

// Kind 1.

SmoothMovementController::SmoothMovementController(const FrameClock& clock)
    : MovementController(Kind::Smoothing)
    , m_clock(clock)
{
}

void SmoothMovementController::StartSegmentAt(const MovePoint& position, MoveType moveType)
{
    m_segmentStart = { position.level, position.x, position.y, position.z, moveType };
    m_curveOffset[0] = m_curveOffset[1] = m_curveOffset[2] = 0.0f;
}

void SmoothMovementController::InvalidateSegmentStart()
{
    m_segmentStart = MoveStep {};
    m_curveOffset[0] = m_curveOffset[1] = m_curveOffset[2] = 0.0f;
}

void SmoothMovementController::PushStep(const MovePoint& position, const MovePoint& step, MoveType moveType)
{
    if (!m_segmentStart.IsValid()) {
        Restart(position);
    } else if (Count() == 1 && (step.x != Head()->x || step.z != Head()->z)) {
        // A new step behind the last one: the rest of the current segment starts here.
        const float oldProgress = m_progress;
        StartSegmentAt(position, moveType);
        m_progress = 0.0f;
        m_segmentLength = 1.0f - oldProgress;
    }

    const bool empty = IsEmpty();
    CutIntoWaypoints(empty ? m_segmentStart : *Newest(), empty, step, moveType, [this](const MoveStep& s) {
        Push(s);
        return true;
    });
}

void SmoothMovementController::Restart(const MovePoint& position)
{
    StartSegmentAt(position, MoveType::Default);
    if (position.IsValid() && !ReplayRebuildInPlace())
        Rebuild(position);
}

// Pushing the queue again from the segment start changes no entry when every entry cuts into
// exactly itself from the one before it (the first from the segment start). The pushes then only
// replay the segment restart of the second entry; and when that entry has no pace, the start is
// left invalid, so every later push rebuilds again, each rebuild a replay of a prefix of the queue
// that rebuilds its own prefixes in turn: 2^n rebuilds for n queued steps, on every tick the
// start stays invalid. Each of them ends the same way (the start where it is but without a pace,
// progress 0, length 1), so the whole tree comes to one pass over the queue here.
bool SmoothMovementController::ReplayRebuildInPlace()
{
    MoveType segmentType = MoveType::Default;
    float progress = m_progress;
    float length = m_segmentLength;
    for (uint32_t i = 0; i < Count(); ++i) {
        const MoveStep& entry = StepAt(i);
        if (i > 0 && segmentType == MoveType::None) {
            progress = 0.0f;
            length = 1.0f;
        } else if (i == 1 && (entry.x != StepAt(0).x || entry.z != StepAt(0).z)) {
            segmentType = entry.moveType;
            length = 1.0f - progress;
            progress = 0.0f;
        }
        uint32_t cuts = 0;
        const bool same = CutIntoWaypoints(i == 0 ? m_segmentStart : StepAt(i - 1), i == 0, entry.Point(),
                                           entry.moveType, [&](const MoveStep& s) {
                                               ++cuts;
                                               return s.level == entry.level && s.x == entry.x && s.y == entry.y
                                                   && s.z == entry.z && s.moveType == entry.moveType;
                                           });
        if (!same || cuts != 1)
            return false;
    }
    m_segmentStart.moveType = segmentType;
    m_progress = progress;
    m_segmentLength = length;
    return true;
}

void SmoothMovementController::Rebuild(const MovePoint& position)
{
    ++m_rebuilds;
    // The ring never holds more than kMaxSteps, so the copy needs no heap memory: a rebuild runs
    // for every placement the character messages make.
    std::array<MoveStep, kMaxSteps> queued;
    const uint32_t count = std::min(Count(), kMaxSteps);
    for (uint32_t i = 0; i < count; ++i)
        queued[i] = StepAt(i);
    MovementController::Reset(position);
    for (uint32_t i = 0; i < count; ++i)
        PushStep(position, queued[i].Point(), queued[i].moveType);
}

bool SmoothMovementController::IsStraight() const
{
    if (Count() < 2)
        return false;
    const MoveStep& s = m_segmentStart;
    const MoveStep& h = StepAt(0);
    const MoveStep& n = StepAt(1);
    return s.x - h.x == h.x - n.x && s.z - h.z == h.z - n.z;
}

void SmoothMovementController::PopStep()
{
    if (IsEmpty())
        return;
    m_segmentStart = *Head();
    MovementController::PopStep();
    m_progress = 0.0f;
    m_segmentLength = Count() == 1 ? 0.5f : 1.0f;
    m_curveOffset[0] = m_curveOffset[1] = m_curveOffset[2] = 0.0f;
}

void SmoothMovementController::KeepNewestStep()
{
    if (IsEmpty())
        return;
    m_progress = 0.0f;
    MovementController::KeepNewestStep();
    InvalidateSegmentStart();
}

void SmoothMovementController::ShiftForSize(int32_t oldSize, int32_t newSize)
{
    MovementController::ShiftForSize(oldSize, newSize);
    if (m_segmentStart.IsValid()) {
        const float d = static_cast<float>(newSize - oldSize) * 512.0f * 0.5f;
        m_segmentStart.x += d;
        m_segmentStart.z += d;
    }
}

void SmoothMovementController::Reset(const MovePoint& position)
{
    MovementController::Reset(position);
    InvalidateSegmentStart();
    m_speed.target = 0.0f;
    m_speed.endTime = 0;
    m_progress = 0.0f;
    m_segmentLength = 1.0f;
}

void SmoothMovementController::Idle()
{
    m_speed.target = 0.0f;
    m_speed.endTime = 0;
}

void SmoothMovementController::Step(MoveResult& result, const MovePoint& position, float& animationRate, int32_t size)
{
    StartResult(result, position);
    if (!m_segmentStart.IsValid())
        Restart(position);
    if (IsEmpty() || !m_segmentStart.IsValid() || !StepAt(0).IsValid() || (Count() > 1 && !StepAt(1).IsValid())) {
        Idle();
        return;
    }
    const MoveStep head = StepAt(0);
    if (IsJump(head, position)) {
        AnswerJump(result, *Newest());
        return;
    }
    if (position.x == head.x && position.z == head.z) {
        PopStep();
        return;
    }

    const bool single = Count() == 1;
    const MoveType m = single ? head.moveType : StepAt(1).moveType;
    const uint64_t now = m_clock.NowMilliseconds();
    const float v = m_speed.ValueAt(now) / 512.0f;

    if (m_progress == 0.0f || v == 0.0f) {
        const auto count = static_cast<int32_t>(Count());
        float w = m == MoveType::Slow ? 1.0f + 0.1f * static_cast<float>(count - 2)
                                      : 1.0f + 0.1f * static_cast<float>(count - 3);
        if (CatchUpCounter() > 0)
            w *= 2.0f;
        w = std::min(w, 2.0f);
        switch (m) {
        case MoveType::Default:
        case MoveType::Walk:
            m_speed.SetTarget(w * 16.0f, kSpeedEaseMs, now);
            break;
        case MoveType::Run:
            m_speed.SetTarget(w * 32.0f, kSpeedEaseMs, now);
            break;
        case MoveType::Slow:
            m_speed.SetTarget(w * 8.0f, kSpeedEaseMs, now);
            break;
        case MoveType::None:
            break;
        }
    }

    if (size < 2) {
        const float pace = 16.0f * v;
        animationRate = pace <= 1.2f ? 2.0f - pace : 0.8f;
    } else {
        animationRate = 1.0f;
    }
    if (v == 0.0f)
        return;

    const bool straight = !single && IsStraight();
    m_progress = std::min(m_progress + v, single || straight ? 0.5f : 1.0f);
    // Progress towards a single queued step stops at half a tile, so its segment may not be
    // longer than that: a half-tile step from rest (segment length 1) would otherwise stop
    // halfway for good.
    const float length = single ? std::min(m_segmentLength, 0.5f) : m_segmentLength;
    const float e = m_progress / length;
    const float t = std::clamp(e, 0.0f, 1.0f);

    const MoveStep& k = single ? head : StepAt(1);
    const MoveStep& s = m_segmentStart;
    float offset[3];
    if (single || straight) {
        offset[0] = (k.x - s.x) * t;
        offset[1] = (k.y - s.y) * t;
        offset[2] = (k.z - s.z) * t;
    } else {
        // A bend through the head towards the step after it.
        const float u = 1.0f - t;
        offset[0] = (k.x - s.x) * (t * t) + 2.0f * (head.x - s.x) * u * t;
        offset[1] = 0.0f;
        offset[2] = (k.z - s.z) * (t * t) + 2.0f * (head.z - s.z) * u * t;
    }
    result.heading = HeadingOf(offset[0] - m_curveOffset[0], offset[2] - m_curveOffset[2]);
    m_curveOffset[0] = offset[0];
    m_curveOffset[1] = offset[1];
    m_curveOffset[2] = offset[2];

    result.state = MoveResult::State::Move;
    result.x = s.x + offset[0];
    result.y = s.y + offset[1];
    result.z = s.z + offset[2];
    result.moveType = m;

    if (e >= 0.5f && !single && straight) {
        PopStep();
    } else if (e >= 1.0f) {
        PopStep();
        if (!IsEmpty())
            PopStep();
    }
    LowerCatchUp();
}

} // namespace hvn
