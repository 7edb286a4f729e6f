/*
 * Turns ticks into a frame number for a timeline, and fires the sound events of the frames passed.
 * Prepare has to succeed before Advance does anything, since it builds the cursor from the
 * source's frames. From there Advance applies the sequence's hold behaviour, calls Step, which
 * hands over to StepRange or StepLengths, and then walks the event lists up to the new frame. The
 * cursor keeps two times: ticks, which choose the frame, and a start time in nanoseconds, set
 * further back when playback begins part-way. A frame equal to the frame count means the cursor
 * has run off the end.
 */
#include "models/AnimationPlayer.h"

#include "core/Lcg30.h"
#include "core/PoolCapacities.h"
#include "core/PooledShared.h"
#include "definitions/SequenceDefinition.h"
#include "models/AnimatedMesh.h"

#include <algorithm>
#include <cstdlib>

namespace hvn {

// The end of a range is exclusive: 10 to 14 gives 4 frames, and an empty or reversed range gives 0
// instead of a wrapped unsigned number.
uint32_t FrameTimeline::FrameCount() const
{
    if (hasRange)
        return rangeEnd > rangeStart ? uint32_t(rangeEnd - rangeStart) : 0;
    return uint32_t(lengths.size());
}

void AnimationCursor::Init(SharedPtr<const FrameTimeline> frames, int32_t mode, uint32_t startDelay, int32_t tick,
                           bool randomStart, int32_t loopBackFrames, uint32_t mostLoops, bool flag)
{
    timeline = std::move(frames);
    loopMode = mode;
    loopBack = loopBackFrames;
    wrapToZero = flag;
    maxLoops = mostLoops;
    loopsDone = 0;
    finished = false;
    resume = false;
    delay = startDelay;
    frameStartTick = tick;
    lastTick = tick;
    frame = 0;
    nextFrame = 1;
    clock = AnimationClock::Now();

    const uint32_t count = FrameCount();
    // With one frame or none there is nothing to choose, so no random number is drawn.
    if (randomStart && count > 1) {
        const auto chosen = uint32_t(NextRandom(int32_t(std::min<uint32_t>(count - 1, 0x7FFFFFFF))));
        uint64_t before = 0;
        if (HasRange()) {
            // A keyframe range plays one frame per tick.
            before = chosen;
        } else {
            // Adds up the ticks of the frames skipped, so that the clock can be set back as if
            // they had been played.
            for (uint32_t f = 0; f < chosen; ++f)
                before += timeline->lengths[f];
            const uint32_t length = timeline->lengths[chosen];
            const auto into = uint32_t(NextRandom(int32_t(std::min<uint32_t>(length, 0x7FFFFFFF))));
            // The chosen frame has played `into` of its ticks already, as the clock says.
            frameStartTick = int32_t(int64_t(tick) - into);
            before += into;
        }
        const uint64_t back = before * kNanosecondsPerAnimationTick;
        // Clamped at 0, because the unsigned subtraction would otherwise wrap to a time far in the
        // future.
        clock = clock > back ? clock - back : 0;
        frame = chosen;
        nextFrame = chosen + 1;
    }
    // On the last frame, or with a single one, there is no following frame to name, so nextFrame
    // stays on the current one.
    if (nextFrame >= count)
        nextFrame = frame;
}

void AnimationCursor::Start(int32_t tick, uint32_t delayTicks)
{
    // Resuming keeps the frame, the loop count and the clock, and replaces just the delay and the
    // finished mark. The flag is cleared, so the next Start begins at frame 0 unless it is set
    // again.
    if (resume) {
        resume = false;
        // Only a timeline with frames has a last frame to step back onto.
        const uint32_t count = FrameCount();
        if (count > 0 && frame == count)
            frame = count - 1;
        delay = delayTicks;
        finished = false;
        return;
    }
    frame = 0;
    nextFrame = FrameCount() > 1 ? 1 : 0;
    frameStartTick = tick;
    lastTick = tick;
    delay = delayTicks;
    loopsDone = 0;
    finished = false;
    // The clock starts when the delay ends, so it lies in the future until then.
    clock = AnimationClock::Now() + uint64_t(delayTicks) * kNanosecondsPerAnimationTick;
}

void AnimationCursor::ComputeNextFrame()
{
    const uint32_t count = FrameCount();
    if (uint64_t(frame) + 1 < count) {
        nextFrame = frame + 1;
        return;
    }
    // Stepping past the last frame goes back loopBack frames: with 10 frames, loopBack 4 and frame
    // 9 the candidate is 6, the first of the last four. The sum is signed so that a candidate
    // below 0 or past the end can be seen; nextFrame then stays on the current frame.
    int64_t candidate = loopBack == -1 && wrapToZero ? 0 : int64_t(frame) - loopBack + 1;
    nextFrame = candidate >= 0 && candidate < int64_t(count) ? uint32_t(candidate) : frame;
}

uint32_t AnimationCursor::ElapsedFrameTicks() const
{
    // A range plays one frame per tick, so the frame number is itself the tick count.
    if (HasRange())
        return frame;
    uint64_t sum = 0;
    if (timeline) {
        // The frame can equal the frame count once playback has ended, hence the bound on the sum.
        const size_t before = std::min<size_t>(frame, timeline->lengths.size());
        for (size_t i = 0; i < before; ++i)
            sum += timeline->lengths[i];
    }
    sum += uint32_t(lastTick - frameStartTick);
    return uint32_t(sum);
}

bool AnimationCursor::LoopBackInside() const
{
    // Accepts 1 up to the frame count. This keeps count - loopBack from wrapping below zero, and
    // rules out 0 and the -1 that stands for playing once.
    return loopBack > 0 && uint32_t(loopBack) <= FrameCount();
}

// Ticks taken by one pass over the last loopBack frames. It indexes lengths by the frame count, so
// it is for timelines without a range; StepLengths is its caller here.
uint64_t AnimationCursor::LoopLength() const
{
    if (!LoopBackInside())
        return 0;
    const uint32_t count = FrameCount();
    uint64_t sum = 0;
    for (uint32_t i = count - uint32_t(loopBack); i < count; ++i)
        sum += timeline->lengths[i];
    return sum;
}

void AnimationCursor::Step(int32_t tick)
{
    // A second call within the same tick changes nothing, so it cannot spend the delay or the
    // frame's time twice.
    if (tick == lastTick || finished)
        return;
    if (!timeline) {
        finished = true;
        return;
    }
    // A tick before the frame's start (the owner's clock went back) moves nothing.
    int64_t elapsed = std::max<int64_t>(int64_t(tick) - frameStartTick, 0);
    lastTick = tick;
    // The delay is used up piecemeal by moving the frame's start along. With delay 5 and start
    // 100, tick 103 leaves delay 2 and start 103; tick 106 then has 3 elapsed, of which 1 is left
    // for the frames.
    if (delay != 0 && elapsed <= int64_t(delay)) {
        frameStartTick = tick;
        delay -= uint32_t(elapsed);
        return;
    }
    elapsed -= delay;
    delay = 0;
    if (HasRange())
        StepRange(elapsed, tick);
    else
        StepLengths(elapsed, tick);
}

void AnimationCursor::StepRange(int64_t elapsed, int32_t tick)
{
    // Returning before frameStartTick is written matters when the tick lies before it: the start
    // stays where it was and frames move again once the tick has passed it.
    if (elapsed == 0)
        return;
    // One frame per tick. The end is the frame count (end − start), so that the frame stays an
    // index into the range whatever its start; whole loops are taken in one go.
    const uint32_t count = FrameCount();
    const bool loops = loopBack != -1 && loopMode != kNeverLoop;
    frameStartTick = tick;
    while (elapsed > 0) {
        if (uint64_t(frame) + 1 < count) {
            // Goes at most to the last frame; the step over the end is taken singly below, where
            // looping is decided.
            const int64_t move = std::min<int64_t>(elapsed, int64_t(count) - 1 - frame);
            frame += uint32_t(move);
            elapsed -= move;
            if (elapsed == 0)
                break;
        }
        ++frame;
        --elapsed;
        if (!loops || !LoopBackInside() || frame < uint32_t(loopBack)) {
            finished = true;
            break;
        }
        // For 10 frames, loopBack 4, frame 8 and 7 ticks: one tick reaches frame 9, one wraps to
        // 6, one whole pass takes 4 more, and the last tick ends on frame 7 with two loops
        // counted.
        frame -= uint32_t(loopBack);
        if (loopMode == kCountLoops)
            ++loopsDone;
        // From the loop start, every loopBack ticks come back to it.
        if (elapsed >= loopBack) {
            const int64_t passes = elapsed / loopBack;
            elapsed -= passes * loopBack;
            if (loopMode == kCountLoops)
                loopsDone += uint32_t(passes);
        }
    }
    ComputeNextFrame();
}

void AnimationCursor::StepLengths(int64_t elapsed, int32_t tick)
{
    const uint32_t count = FrameCount();
    const std::vector<uint32_t>& lengths = timeline->lengths;
    const uint64_t loopLength = LoopLength();

    // After a long gap, whole loops are taken by division instead of frame by frame. The frames
    // before the loop have to be walked first, as they are not part of what repeats.
    if (elapsed > kFastForwardTicks && LoopBackInside()) {
        const uint32_t loopStart = count - uint32_t(loopBack);
        while (frame < loopStart && int64_t(lengths[frame]) < elapsed) {
            elapsed -= lengths[frame];
            ++frame;
        }
        // A loop of frames that all last 0 ticks has nothing to divide by: the step below
        // then ends after one pass over it.
        if (frame >= loopStart && loopLength != 0) {
            if (loopMode == kCountLoops)
                loopsDone += uint32_t(uint64_t(elapsed) / loopLength);
            // A whole loop from any frame inside it comes back to that same frame, so the
            // remainder can be counted on from the current frame.
            elapsed = int64_t(uint64_t(elapsed) % loopLength);
        }
        ComputeNextFrame();
    }

    // The comparison is strict, so a frame is kept through its full length: with lengths 3 and 2,
    // 3 elapsed ticks stay on frame 0, and 4 move to frame 1 with 1 tick spent.
    while (frame < count && int64_t(lengths[frame]) < elapsed) {
        elapsed -= lengths[frame];
        ++frame;
        if (frame >= count) {
            // A loop-back outside the frames finishes as playing once does, on the end.
            if (loopBack == -1 || loopMode == kNeverLoop || !LoopBackInside()) {
                finished = true;
                return;
            }
            frame -= uint32_t(loopBack);
            if (loopMode == kCountLoops)
                ++loopsDone;
            // The frame has already gone back, so a cursor that has used up its loops rests on the
            // loop start, not past the end.
            if (loopsDone >= maxLoops || frame >= count) {
                finished = true;
                return;
            }
            // Nothing in the loop takes time: the rest of the ticks are spent where it starts.
            if (loopLength == 0)
                elapsed = 0;
        }
        ComputeNextFrame();
    }
    if (frame >= count) {
        // Only a timeline without frames gets here: there is nothing to play.
        finished = true;
        return;
    }
    // Ticks left over count towards the current frame: with 1 left at tick 100 the start becomes
    // 99, and tick 101 then sees 2 elapsed.
    frameStartTick = int32_t(int64_t(tick) - elapsed);
}

// Places a cursor where it would be `elapsed` ticks after its start, with `loops` already counted.
// Ticks within startDelay leave the rest as delay; those beyond it are skipped through the frames.
void TimedTrack::Restart(AnimationCursor& cursor, int32_t tick, uint32_t elapsed, uint32_t loops, uint32_t startDelay)
{
    cursor.loopsDone = loops;
    cursor.finished = false;
    cursor.frame = 0;
    uint32_t skip = 0;
    if (elapsed < startDelay) {
        cursor.delay = startDelay - elapsed;
    } else {
        cursor.delay = 0;
        skip = elapsed - startDelay;
    }
    cursor.lastTick = tick;
    if (!cursor.timeline) {
        cursor.finished = true;
        return;
    }
    const uint32_t count = cursor.FrameCount();
    const bool looping = cursor.loopBack != -1 && cursor.loopMode != AnimationCursor::kNeverLoop;
    uint64_t consumed = 0;

    if (cursor.HasRange()) {
        uint64_t frame = skip;
        if (looping && cursor.loopBack > 0 && uint32_t(cursor.loopBack) <= count && frame >= count) {
            const uint64_t loopStart = count - uint32_t(cursor.loopBack);
            const uint64_t over = frame - loopStart;
            const uint64_t passes = over / uint32_t(cursor.loopBack);
            // With 10 frames, loopBack 4 and 15 ticks to skip, the loop starts at 6 and 9 ticks
            // lie past that: two passes and frame 7.
            frame = loopStart + over % uint32_t(cursor.loopBack);
            if (cursor.loopMode == AnimationCursor::kCountLoops)
                cursor.loopsDone += uint32_t(passes);
        }
        cursor.frame = uint32_t(std::min<uint64_t>(frame, count));
        cursor.finished = cursor.loopsDone >= cursor.maxLoops || frame >= count;
        cursor.frameStartTick = tick;
        consumed = skip;
    } else {
        const std::vector<uint32_t>& lengths = cursor.timeline->lengths;
        uint32_t frame = 0;
        bool loopHasLength = false;
        // Found out beforehand, because a loop whose frames all last 0 ticks would keep the walk
        // below from ending.
        if (cursor.loopBack > 0 && uint32_t(cursor.loopBack) <= count) {
            for (uint32_t i = count - uint32_t(cursor.loopBack); i < count; ++i)
                loopHasLength = loopHasLength || lengths[i] != 0;
        }
        while (frame < count && lengths[frame] < skip) {
            skip -= lengths[frame];
            consumed += lengths[frame];
            ++frame;
            if (frame < count)
                continue;
            if (!looping || cursor.loopBack <= 0 || uint32_t(cursor.loopBack) > count) {
                cursor.finished = true;
                break;
            }
            frame -= uint32_t(cursor.loopBack);
            if (cursor.loopMode == AnimationCursor::kCountLoops)
                ++cursor.loopsDone;
            if (cursor.loopsDone >= cursor.maxLoops || frame >= count) {
                cursor.finished = true;
                break;
            }
            // A loop without length cannot use up the skip: stop at its start.
            if (!loopHasLength)
                skip = 0;
        }
        cursor.frame = frame;
        cursor.frameStartTick = int32_t(int64_t(tick) - skip);
    }
    // The frame was set directly, so nextFrame has to be worked out again from it.
    cursor.ComputeNextFrame();
    const uint64_t now = AnimationClock::Now() + uint64_t(cursor.delay) * kNanosecondsPerAnimationTick;
    const uint64_t back = consumed * kNanosecondsPerAnimationTick;
    cursor.clock = now > back ? now - back : 0;
}

SharedPtr<AnimatedModel> AnimatedModel::Create(AnimationSource& source, int32_t animationId, uint32_t startDelay,
                                              int32_t mode, bool randomStart, bool flag)
{
    SharedPtr<AnimatedModel> made = MakeAnimatedModel();
    // A null model is handed on to the caller, who has to check for it.
    if (!made)
        return made;
    made->animationId = animationId;
    made->startDelay = startDelay;
    made->loopMode = mode;
    made->randomStart = randomStart;
    made->wrapToZero = flag;
    made->definition = source.Definition(animationId);
    return made;
}

bool AnimatedModel::Prepare(AnimationSource& source, int32_t frameKey, const SharedPtr<Model>& frameModel, int32_t tick)
{
    // Create may have found no definition, so it is asked for again here.
    if (!definition)
        definition = source.Definition(animationId);
    if (!definition)
        return false;
    // Once a cursor exists the call succeeds without looking at frameKey, so a different key does
    // not replace the frames.
    if (cursor)
        return true;
    // Nothing is kept of frames asked for another key: the source is asked for this one.
    modelKey = frameKey;
    SharedPtr<const FrameTimeline> frames = source.Frames(*definition, frameKey, frameModel);
    // A failure here leaves no cursor, so a later call tries again.
    if (!frames || frames->FrameCount() == 0)
        return false;
    AnimationCursorRef made = AnimationCursorRef::Create();
    // The sequence's loop-back frame count (-1 plays once) and its most loops.
    made->Init(std::move(frames), loopMode, startDelay, tick, randomStart, definition->number2,
               uint32_t(definition->byte8), wrapToZero);
    cursor = std::move(made);
    // -1 lies before the first frame, so even frame 0 counts as not yet fired.
    lastEventFrame = -1;
    return true;
}

void AnimatedModel::Advance(uint32_t tick, int32_t hold)
{
    if (!cursor || !definition)
        return;
    definition->meshCache.ExpireIdle(kAnimationCacheMaxAge);

    // The sequence's hold behaviour: 1 pauses it while held, 3 ends it.
    const int32_t holdMode = definition->mode9;
    if (holdMode == 3 && hold > 0) {
        done = true;
        return;
    }
    if (holdMode == 1) {
        if (hold > 0) {
            // The delay equals the ticks already spent on the frame, so Step uses them up without
            // moving on: start 100 and tick 103 give delay 3, then start 103 with the same frame.
            cursor->delay = uint32_t(std::max<int64_t>(int64_t(int32_t(tick)) - cursor->frameStartTick, 0));
            cursor->clock = uint64_t(cursor->delay) * kNanosecondsPerAnimationTick + AnimationClock::Now();
        } else {
            cursor->delay = 0;
        }
    }
    cursor->Step(int32_t(tick));
    // Events wait until the delay has run out.
    if (cursor->delay != 0)
        return;

    const auto current = int32_t(cursor->frame);
    if (current != lastEventFrame && definition->extension) {
        const int32_t tableLength = int32_t(definition->extension->frameLists.Size());
        // One step can pass several frames, and their events fire too: from 2 to 5, frames 3, 4
        // and 5 do. Frame 0 starts the walk afresh.
        int32_t f = current == 0 ? 0 : lastEventFrame + 1;
        // The frame after the last one fired goes first, also after a wrap to an earlier frame.
        do {
            if (f >= tableLength)
                break;
            FireFrameEvents(uint32_t(f));
            ++f;
        } while (f <= current);
    }
    lastEventFrame = current;
}

// The caller ensures that the extension exists and that f lies inside frameLists. A frame with an
// empty list fires nothing.
void AnimatedModel::FireFrameEvents(uint32_t f) const
{
    const SequenceDefinition::Extension& table = *definition->extension;
    const Vector<int32_t>& alternatives = table.frameLists.Data()[f];
    const auto n = int32_t(alternatives.Size());
    if (n == 0)
        return;
    // The first entry packs three values: 0x1234 gives sound 18 from the upper bits, paramA 20
    // from the low five and paramB 1 from the three between.
    const auto first = uint32_t(alternatives.Data()[0]);
    int32_t soundId = int32_t(first >> 8);
    const int32_t paramA = int32_t(first & 0x1F);
    const int32_t paramB = int32_t((first >> 5) & 0x7);
    if (n > 1) {
        const int32_t i = NextRandom(n);
        // Entries after the first are plain sound ids, used without unpacking; paramA and paramB
        // still come from the first.
        if (i > 0)
            soundId = alternatives.Data()[i];
    }
    const int32_t frameByte = f < table.frameBytes.Size() ? int32_t(table.frameBytes.Data()[f]) : 255;
    int32_t randomValue = 256;
    // Both bounds must exist for this frame, otherwise 256 is passed on.
    if (f < table.frameValuesA.Size() && f < table.frameValuesB.Size()) {
        const double lower = table.frameValuesA.Data()[f];
        const double upper = table.frameValuesB.Data()[f];
        randomValue = int32_t(lower + (upper - lower) * (double(std::rand()) / 2147483648.0));
    }
    // Tested after the random draws, so those advance the generators even when no callback is set.
    if (soundCallback)
        soundCallback(soundId, paramB, frameByte, table.number22, paramA, randomValue);
}

namespace {
// Serves as a template argument that sets this pool's type apart, so it needs no body.
struct AnimatedModelPoolTag;
}

SharedPtr<AnimatedModel> MakeAnimatedModel()
{
    return MakePooledShared<AnimatedModel, PoolCapacity::kAnimator, AnimatedModelPoolTag>();
}

} // namespace hvn
