#pragma once

#include "core/PoolCapacities.h"
#include "core/PooledObject.h"
#include "core/SharedPtr.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace hvn {

class AnimatedMesh;
class Model;
class SequenceDefinition;

// One animation tick is 20 ms of the animation clock.
inline constexpr uint64_t kNanosecondsPerAnimationTick = 20000000;
// Caches of derived animation data drop an entry once it has gone this many uses unused and
// nobody but the cache holds it.
inline constexpr uint64_t kAnimationCacheMaxAge = 1000;
// Above this many elapsed ticks a looping cursor skips whole loops by division.
inline constexpr int64_t kFastForwardTicks = 100;

// The frames a cursor steps through: a length in ticks per frame, or a keyframe range played at
// one frame per tick. Shared, read-only once built.
struct FrameTimeline {
    std::vector<uint32_t> lengths;
    bool hasRange = false;
    uint16_t rangeStart = 0;
    uint16_t rangeEnd = 0;
    // The built frames the lengths were read from, which an animator plays (see
    // ModelBufferSlots); empty for a timeline of lengths alone.
    SharedPtr<const AnimatedMesh> mesh;

    // end − start with a range (0 when the range is reversed), else the number of lengths.
    [[nodiscard]] uint32_t FrameCount() const;
};

// Where a cursor stands in its timeline and how it loops. Main thread only.
class AnimationCursor {
public:
    // 0 loops and counts loops, 2 never loops, anything else loops without counting.
    static constexpr int32_t kCountLoops = 0;
    static constexpr int32_t kNeverLoop = 2;

    SharedPtr<const FrameTimeline> timeline;
    int32_t loopMode = kCountLoops;
    // How many frames before the end playback returns to; -1 plays once.
    int32_t loopBack = -1;
    // Playing once, the frame after the last is frame 0.
    bool wrapToZero = false;
    uint32_t loopsDone = 0;
    uint32_t maxLoops = 0;
    bool finished = false;
    // Ticks still to wait before the first frame moves.
    uint32_t delay = 0;
    int32_t frameStartTick = 0;
    int32_t lastTick = 0;
    uint32_t frame = 0;
    uint32_t nextFrame = 0;
    // Animation clock (ns) at which frame 0 plays (or played), its delay included; set when the
    // cursor starts, restarts or is held, not by the steps.
    uint64_t clock = 0;
    // When set, the next Start continues where the cursor stands.
    bool resume = false;

    [[nodiscard]] uint32_t FrameCount() const { return timeline ? timeline->FrameCount() : 0; }
    [[nodiscard]] bool HasRange() const { return timeline && timeline->hasRange; }

    // Sets the cursor up over frames: mode as its loop mode, the definition's loop-back and most
    // loops, flag as its wrap-to-zero, the delay, frame 0 (next frame 1) at tick with the clock at
    // the animation clock, nothing done or finished. With randomStart the current frame is drawn
    // from the shared generator over all frames but the last (NextRandom(n - 1); no draw for a
    // sequence of one frame or none): the clock goes back by the ticks before it and, without a
    // keyframe range, also by a drawn part of the frame's own length, which the frame counts as
    // played (its start tick goes back by as much). A next frame past the last is the current one.
    void Init(SharedPtr<const FrameTimeline> frames, int32_t mode, uint32_t startDelay, int32_t tick, bool randomStart,
              int32_t loopBackFrames, uint32_t mostLoops, bool flag);
    // Frame 0 at tick after delayTicks ticks: loops done and finished cleared, the clock at
    // the animation clock plus the delay (20 ms per tick). A resuming cursor instead keeps its
    // frame (stepping back onto the last frame when it stands at the end), its next frame, clock
    // and ticks, takes the delay and clears finished and resume.
    void Start(int32_t tick, uint32_t delayTicks);
    // The frame that follows the current one: the next one, else the loop-back frame (or 0
    // playing once with wrapToZero), else the current frame itself.
    void ComputeNextFrame();
    // Ticks played so far in this pass: the lengths of the frames before the current one plus
    // the ticks spent in it; a keyframe range answers its frame.
    [[nodiscard]] uint32_t ElapsedFrameTicks() const;
    // Moves the cursor to tick (nothing when the tick is the last one seen or the cursor has
    // finished): the delay is used up first, then frames by their lengths with loops, the
    // loop count and the end. Every frame it reaches stays below the frame count unless the
    // cursor finished on the end; a timeline without a frame count finishes at once.
    void Step(int32_t tick);

private:
    void StepRange(int64_t elapsed, int32_t tick);
    void StepLengths(int64_t elapsed, int32_t tick);
    // True when the loop-back names frames inside the timeline: 1 .. frame count.
    [[nodiscard]] bool LoopBackInside() const;
    [[nodiscard]] uint64_t LoopLength() const;
};

// A cursor restarted as if its sequence had begun `elapsed` ticks before `startDelay` ticks from
// now, with `loops` loops already done.
class TimedTrack {
public:
    static void Restart(AnimationCursor& cursor, int32_t tick, uint32_t elapsed, uint32_t loops, uint32_t startDelay);
};

// What a frame's sound event gives its listener, in this order.
using FrameSoundCallback = std::function<void(int32_t soundId, int32_t paramB, int32_t frameByte, int32_t tableValue,
                                              int32_t paramA, int32_t randomValue)>;

// The animation definitions and frame timelines an owner plays from.
class AnimationSource {
public:
    virtual ~AnimationSource() = default;
    // The decoded definition of an animation; empty while it is not loaded (or never will be).
    [[nodiscard]] virtual SharedPtr<SequenceDefinition> Definition(int32_t animationId) = 0;
    // The timeline of a definition's frames for a frame model (identified by its key); empty
    // while the frames are still on their way.
    [[nodiscard]] virtual SharedPtr<const FrameTimeline> Frames(const SequenceDefinition& definition, int32_t frameKey,
                                                                const SharedPtr<Model>& frameModel) = 0;
};

struct AnimationCursorPoolTag;
// A cursor in the process-wide pool of PoolCapacity::kAnimator cursors, or on the heap when the
// pool is full; the handle knows which.
using AnimationCursorRef = PooledObject<AnimationCursor, PoolCapacity::kAnimator, AnimationCursorPoolTag>;

// The player of one animation: its definition, the cursor over its frames and the frame sound
// events. Main thread only.
class AnimatedModel {
public:
    int32_t animationId = -1;
    // Handed to the cursor as its loop mode.
    int32_t loopMode = AnimationCursor::kCountLoops;
    // Handed to the cursor as its wrap-to-zero flag.
    bool wrapToZero = false;
    // Written by the owner's layer state (its player byte) and read by the owner's composition.
    uint8_t playerByte = 0;
    // The ticks between the request of this animation and its promotion, plus one.
    int32_t tickOffset = 0;
    SharedPtr<SequenceDefinition> definition;
    AnimationCursorRef cursor;
    // Handed to the cursor when it is made: its delay in ticks, and whether it starts at a
    // random frame.
    uint32_t startDelay = 0;
    bool randomStart = false;
    // The frame model the frames were asked for; another key asks anew.
    int32_t modelKey = 0;
    // Set when a hold ends an animation whose definition holds by ending it.
    bool done = false;
    int32_t lastEventFrame = -1;
    FrameSoundCallback soundCallback;

    // A new player of animationId from the player pool (the heap once it is full), with the
    // definition bound at once when the source has it. Any thread may release it.
    [[nodiscard]] static SharedPtr<AnimatedModel> Create(AnimationSource& source, int32_t animationId,
                                                         uint32_t startDelay, int32_t mode, bool randomStart, bool flag);

    // Binds the definition and, once the source has frames for the frame model (a model key
    // other than the last asks anew), makes the cursor from the cursor pool at tick
    // (AnimationCursor::Init with the player's mode, delay, random start and flag); frames with
    // no frame make none. True once the player has its definition and its cursor.
    [[nodiscard]] bool Prepare(AnimationSource& source, int32_t frameKey, const SharedPtr<Model>& frameModel,
                               int32_t tick);
    // Once per owner update: ages the definition's frame-data cache, applies the hold, moves
    // the cursor to tick and fires the sound events of the frames passed. Nothing without a
    // definition or a cursor.
    void Advance(uint32_t tick, int32_t hold);

private:
    void FireFrameEvents(uint32_t frameIndex) const;
};

// A new player from the process-wide pool of player blocks (the heap once the pool is used up).
// Any thread.
[[nodiscard]] SharedPtr<AnimatedModel> MakeAnimatedModel();

} // namespace hvn
