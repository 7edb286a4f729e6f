#pragma once

#include "models/Bone.h"

#include <cstdint>
#include <span>
#include <vector>

namespace hvn {

class AnimationFrame;

// The animation clock counts 20,000,000 ticks (nanoseconds) per time unit, one 20 ms frame;
// ticks become time units by this single-precision factor.
inline constexpr float kTicksToTimeUnits = 5e-8f;
// The track mode that plays once whatever the loop count says.
inline constexpr int32_t kPlayOnceMode = 2;

// A track with explicit key times: K ascending key times and the end time E of the last key, in
// time units. Filled from archive data by the animation records.
struct TimedTrackView {
    std::span<const uint32_t> keyTimes;
    uint32_t endTime = 0;
};

// The key that follows the current one, as FindSegment leaves it.
struct KeyframePlayState {
    uint32_t nextKey = 0;
    bool valid = false;
};

// A pose track: one pose (one BonePose per bone) per time unit, of which the first playLength
// are played.
struct PoseTrackView {
    std::span<const std::span<const BonePose>> keyPoses;
    uint32_t playLength = 0;
};

// A playing pose track and the pose it last produced.
struct PoseTrackInstance {
    uint64_t startTick = 0;
    // The number of keys at the end that repeat; -1 plays once.
    int32_t loopKeyCount = -1;
    int32_t mode = 0;
    // Playing once, the key after the last is key 0 (with loopKeyCount -1).
    bool wrapsToStart = false;
    std::vector<BonePose> pose;
    PoseTrackView track;
};

class KeyframeTrack {
public:
    // The key whose segment holds the elapsed time, the fraction of the way to the next key
    // (or to the end time after the last key) and the key that follows. Playing once (mode
    // kPlayOnceMode or loop count -1), from the end time on the answer is the last key at
    // fraction 1; the key after the last is key 0 when wrapsToStart is set with loop count -1,
    // else there is none. Looping, times past the loop start S (key K - Lc) wrap into [S, E)
    // and the loop start follows the last key. A track without keys answers key 0, fraction 0
    // and no next key. A loop count outside 1 .. K or an end time not after S plays once; a
    // segment of zero or negative length gives fraction 0, and every fraction lies in [0, 1].
    // Any thread.
    static float FindSegment(uint32_t& key, KeyframePlayState& state, const TimedTrackView& track,
                             uint64_t elapsedTicks, int32_t loopKeyCount, int32_t mode, bool wrapsToStart);

    // Blends the instance's pose for the clock time nowTick (time 0 before its start) between
    // the key at the whole time and the next one by the fraction, and answers the fraction;
    // answers defaultValue and leaves the pose untouched when the track has no keys. The pose
    // takes the first key's bone count; bones the second key lacks keep the first key's pose.
    // The played length is clamped to the keys there are, and a loop count outside 1 .. that
    // length plays once. One thread per instance.
    static float Sample(PoseTrackInstance& instance, uint64_t nowTick, float defaultValue);
};

// The largest target index that the frames' samples address in each target category, for
// sizing a pose that receives both: bone indices (transform kinds 0 to 3, and the origin a
// sample links to), colour entries (5, 7) and texture entries (8 to 10). The targets of a
// sample are the labels of its transform. -1 where nothing is addressed.
struct TargetIndexMaxima {
    int32_t bones = -1;
    int32_t colours = -1;
    int32_t textures = -1;
};

class AnimationPair {
public:
    // Either frame may be null or not ready; it then addresses nothing. Any thread.
    [[nodiscard]] static TargetIndexMaxima MaxTargetIndices(const AnimationFrame* first, const AnimationFrame* second);
};

} // namespace hvn
