/*
 * Works out where an animation stands at a given clock time. FindSegment searches explicit key
 * times and reports the key, the fraction and the key that follows, while Sample treats poses as
 * one time unit apart, indexes them directly and blends two into the instance's pose. Both convert
 * ticks to float time units, then either wrap into the repeating tail or hold at the end.
 * MaxTargetIndices separately scans two frames for the largest indices they address.
 */
#include "models/KeyframeTrack.h"

#include "models/AnimationFrame.h"
#include "models/Skeleton.h"

#include <algorithm>
#include <cmath>

namespace hvn {

namespace {

constexpr int32_t kNoLoop = -1;

// 30,000,000 ticks give 1.5 units. A float has 24 bits of precision, so fractions get coarser as
// time grows and are gone from 2^24 units on.
float TimeUnits(uint64_t ticks)
{
    return float(ticks) * kTicksToTimeUnits;
}

// The whole part of a non-negative time, saturated to the 32-bit range instead of overflowing.
uint32_t WholeUnits(float time)
{
    constexpr float kLimit = 4294967040.0f; // the largest float below 2^32
    // The negated test also sends NaN to 0; converting NaN or an out-of-range float to an integer
    // is undefined.
    if (!(time > 0.0f))
        return 0;
    return time >= kLimit ? uint32_t(kLimit) : uint32_t(time);
}

// The last key whose time is at most `whole`; 0 when none is. A binary search that stays in
// range whatever order the stored times are in.
uint32_t LastKeyAtOrBefore(std::span<const uint32_t> times, uint32_t whole)
{
    // Keys below low passed the test and keys from high on failed it. For times 0, 10, 25 and
    // whole 12, low ends at 2 and the answer is key 1.
    size_t low = 0;
    size_t high = times.size();
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (times[middle] <= whole)
            low = middle + 1;
        else
            high = middle;
    }
    return low == 0 ? 0 : uint32_t(low - 1);
}

float SegmentFraction(const TimedTrackView& track, uint32_t key, float time)
{
    const std::span<const uint32_t> times = track.keyTimes;
    const float start = float(times[key]);
    // The last key has no successor, so its segment runs to the track's end time. From 10 to 25,
    // time 16 gives 6 / 15 = 0.4.
    const float end = key + 1 < times.size() ? float(times[key + 1]) : float(track.endTime);
    if (!(end > start))
        return 0.0f;
    return std::clamp((time - start) / (end - start), 0.0f, 1.0f);
}

// Only raises the maximum, so calls for several samples and frames add up.
void NoteMaximum(int32_t& maximum, std::span<const uint16_t> labels)
{
    for (uint16_t label : labels)
        maximum = std::max<int32_t>(maximum, label);
}

void NoteFrame(TargetIndexMaxima& maxima, const AnimationFrame* frame)
{
    if (!frame || !frame->IsReady())
        return;
    const Skeleton& skeleton = *frame->GetSkeleton();
    for (const AnimationSample& sample : frame->Samples()) {
        const uint32_t transform = uint32_t(sample.id);
        // The numbers are TransformKind values grouped by target: bones, colours, textures. Other
        // kinds address nothing themselves, though their link is still noted below.
        switch (skeleton.Kind(transform)) {
        case 0:
        case 1:
        case 2:
        case 3:
            NoteMaximum(maxima.bones, skeleton.Labels(transform));
            break;
        case 5:
        case 7:
            NoteMaximum(maxima.colours, skeleton.Labels(transform));
            break;
        case 8:
        case 9:
        case 10:
            NoteMaximum(maxima.textures, skeleton.Labels(transform));
            break;
        default:
            break;
        }
        // An origin's labels are bones whatever the linked sample moves.
        if (sample.link >= 0)
            NoteMaximum(maxima.bones, skeleton.Labels(uint32_t(sample.link)));
    }
}

} // namespace

float KeyframeTrack::FindSegment(uint32_t& key, KeyframePlayState& state, const TimedTrackView& track,
                                 uint64_t elapsedTicks, int32_t loopKeyCount, int32_t mode, bool wrapsToStart)
{
    const std::span<const uint32_t> times = track.keyTimes;
    const uint32_t count = uint32_t(times.size());
    // Handled first because the code below reads times[count - 1] or an earlier key.
    if (count == 0) {
        key = 0;
        state = {};
        return 0.0f;
    }
    float time = TimeUnits(elapsedTicks);
    uint32_t whole = WholeUnits(time);
    const uint32_t end = track.endTime;
    // The test for at least 1 comes before the cast, since a negative count would turn into a huge
    // unsigned one.
    const bool loopCountFits = loopKeyCount >= 1 && uint32_t(loopKeyCount) <= count;
    // An end after the loop start keeps the unsigned end - loopStart from wrapping and the fmod
    // divisor above zero.
    const bool looping = mode != kPlayOnceMode && loopKeyCount != kNoLoop && loopCountFits
                         && end > times[count - uint32_t(loopKeyCount)];

    if (looping) {
        const uint32_t loopStartKey = count - uint32_t(loopKeyCount);
        const uint32_t loopStart = times[loopStartKey];
        if (whole > loopStart) {
            // With keys 0, 10, 20, end 30 and loop count 2, the loop starts at 10. Time 35 becomes
            // 10 + fmod(25, 20) = 15, which is key 1 at fraction 0.5.
            time = float(loopStart) + std::fmod(time - float(loopStart), float(end - loopStart));
            whole = WholeUnits(time);
        }
        key = LastKeyAtOrBefore(times, whole);
        state.nextKey = key + 1 < count ? key + 1 : loopStartKey;
        state.valid = true;
        return SegmentFraction(track, key, time);
    }

    const bool wrapAfterLast = wrapsToStart && loopKeyCount == kNoLoop;
    // Shared by both ways of reaching the last key: past the end time and inside its final
    // segment.
    const auto afterLast = [&] {
        state.nextKey = 0;
        state.valid = wrapAfterLast;
    };
    if (whole >= end) {
        key = count - 1;
        afterLast();
        return 1.0f;
    }
    key = LastKeyAtOrBefore(times, whole);
    if (key + 1 < count) {
        state.nextKey = key + 1;
        state.valid = true;
    } else {
        afterLast();
    }
    return SegmentFraction(track, key, time);
}

float KeyframeTrack::Sample(PoseTrackInstance& instance, uint64_t nowTick, float defaultValue)
{
    const std::span<const std::span<const BonePose>> keys = instance.track.keyPoses;
    const uint32_t recordCount = uint32_t(std::min<size_t>(keys.size(), UINT32_MAX));
    const uint32_t length = std::min(instance.track.playLength, recordCount);
    if (length == 0)
        return defaultValue;

    // A time before the start counts as 0; the unsigned subtraction would otherwise wrap to a huge
    // value.
    const float time = nowTick < instance.startTick ? 0.0f : TimeUnits(nowTick - instance.startTick);
    uint32_t whole = WholeUnits(time);
    float fraction = time - float(whole);
    const int32_t loop = instance.loopKeyCount;
    const bool looping = instance.mode != kPlayOnceMode && loop != kNoLoop && loop >= 1 && uint32_t(loop) <= length;

    uint32_t first;
    uint32_t second;
    if (looping) {
        const uint32_t loopStart = length - uint32_t(loop);
        if (whole >= loopStart)
            whole = loopStart + (whole - loopStart) % uint32_t(loop);
        first = whole;
        // The bound is recordCount, not length: with 12 poses and a length of 10, key 9 blends
        // towards key 10, and only without a further pose towards the loop start.
        second = first + 1 < recordCount ? first + 1 : loopStart;
    } else {
        first = std::min(whole, length - 1);
        // Past the played length the blend stays fully at the second key, which is the last key
        // itself when nothing follows and there is no wrap.
        if (whole >= length)
            fraction = 1.0f;
        if (first + 1 < recordCount)
            second = first + 1;
        else
            second = instance.wrapsToStart && loop == kNoLoop ? 0 : first;
    }

    const std::span<const BonePose> from = keys[first];
    const std::span<const BonePose> to = keys[second];
    instance.pose.resize(from.size());
    // The two keys may differ in bone count, so only the shared bones are blended; the copy below
    // fills the rest from the first key.
    const uint32_t blended = uint32_t(std::min(from.size(), to.size()));
    BlendBonePoses(blended, instance.pose.data(), from.data(), to.data(), fraction);
    std::copy(from.begin() + blended, from.end(), instance.pose.begin() + blended);
    return fraction;
}

TargetIndexMaxima AnimationPair::MaxTargetIndices(const AnimationFrame* first, const AnimationFrame* second)
{
    // Both frames raise the same maxima, so the result covers either one; a category neither
    // addresses stays at -1.
    TargetIndexMaxima maxima;
    NoteFrame(maxima, first);
    NoteFrame(maxima, second);
    return maxima;
}

} // namespace hvn
