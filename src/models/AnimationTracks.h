#pragma once

#include "core/CountedArray.h"
#include "core/SharedPtr.h"

#include <cstdint>

namespace hvn {

// What a track plays: keyframe data shared by every track that evaluates it.
class TrackSource {
public:
    virtual ~TrackSource() = default;
};

// Base of the animation tracks of an animator. A track is used by one thread at a time; its
// shared references are released with the atomic protocol of SharedPtr.
class AnimationTrack {
public:
    AnimationTrack() = default;
    AnimationTrack(const AnimationTrack&) = delete;
    AnimationTrack& operator=(const AnimationTrack&) = delete;
    virtual ~AnimationTrack() = default;
};

// The output block of a pose or rotation track: its entries followed by two arrays of 32-bit
// values, one block from the current allocator. The block goes back to the current allocator
// when the buffer ends, a null block included (the allocators ignore it).
class TrackOutputBuffer {
public:
    TrackOutputBuffer() = default;
    TrackOutputBuffer(const TrackOutputBuffer&) = delete;
    TrackOutputBuffer& operator=(const TrackOutputBuffer&) = delete;
    ~TrackOutputBuffer();

    // Replaces the block with one for `count` entries of `entryBytes` each and the two value
    // arrays, zeroed. False, with no block, when the size does not fit or memory runs out.
    [[nodiscard]] bool Allocate(uint32_t count, uint32_t entryBytes);

    [[nodiscard]] void* Block() const { return m_block; }
    [[nodiscard]] uint32_t Count() const { return m_count; }

private:
    void Free();

    void* m_block = nullptr;
    uint32_t m_count = 0;
};

// A track that evaluates keyframes of its source into a counted array of frame values. Ends
// the array first, then its reference to the source.
class TrackKeyframes : public AnimationTrack {
public:
    SharedPtr<TrackSource> source;
    CountedArray<float> frames;
};

// A pose track: its output, then the source it reads. Ends the source reference first, then
// the output.
class PoseTrack : public AnimationTrack {
public:
    TrackOutputBuffer output;
    SharedPtr<TrackSource> source;
};

// A rotation track, owning what a pose track owns, in the same order.
class RotationTrack : public AnimationTrack {
public:
    TrackOutputBuffer output;
    SharedPtr<TrackSource> source;
};

// Two rotation tracks played together, each with a source of its own. Ends the second source,
// the first, then the second track and the first.
class RotationTrackPair : public AnimationTrack {
public:
    RotationTrack first;
    RotationTrack second;
    SharedPtr<TrackSource> firstSource;
    SharedPtr<TrackSource> secondSource;
};

// A path track: its points and their times. Ends the times first, then the points.
class PathTrack : public AnimationTrack {
public:
    CountedArray<float> points;
    CountedArray<float> times;
};

} // namespace hvn
