#include "models/AnimatedMesh.h"

#include "core/PeriodicYield.h"
#include "core/PooledShared.h"
#include "core/Thread.h"
#include "core/ThreadPool.h"
#include "models/AnimationFrame.h"
#include "models/KeyframeTrack.h"
#include "models/SkeletalAnimation.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace hvn {

namespace {

struct MatrixKeyframePoolTag;

std::atomic<uint64_t> g_animationClock { 0 };

// How long a bake's caller watches its jobs' count before it waits on their futures.
constexpr auto kBakeWatch = std::chrono::milliseconds(2);

// Samples the clip at the whole frames [begin, end) into the baked frames.
void BakeClipFrames(const SkeletalAnimation& clip, std::span<std::vector<BonePose>> frames, uint64_t begin,
                    uint64_t end)
{
    CurveCursors cursors(clip);
    size_t boneCount = clip.Bones().size();
    for (uint64_t i = begin; i < end && i < frames.size(); ++i) {
        frames[i].assign(boneCount, BonePose {});
        SampleCurveClip(clip, frames[i], cursors, float(i));
        CooperativeYield::Checkpoint();
    }
}

} // namespace

uint64_t AnimationClock::Now()
{
    return g_animationClock.load(std::memory_order_acquire);
}

void AnimationClock::Advance(uint64_t nanoseconds)
{
    g_animationClock.fetch_add(nanoseconds, std::memory_order_acq_rel);
}

void AnimationClock::Set(uint64_t nanoseconds)
{
    g_animationClock.store(nanoseconds, std::memory_order_release);
}

SharedPtr<MatrixKeyframe> MakeMatrixKeyframe()
{
    return MakePooledShared<MatrixKeyframe, int32_t(kMatrixKeyframePoolCapacity), MatrixKeyframePoolTag>();
}

AnimatedMesh::~AnimatedMesh()
{
    // A bake that gave up may leave jobs running on the pool: they write into this asset.
    for (auto& job : m_jobs) {
        if (job.valid())
            job.wait();
    }
}

bool AnimatedMesh::Build(std::span<const SharedPtr<const AnimationFrame>> keyframes,
                         std::span<const int32_t> frameLengths, std::span<const BoneCentre> centres,
                         const SharedPtr<const SkeletalAnimation>& clip, ThreadPool* pool)
{
    size_t count = keyframes.size();
    m_frames.Resize(count, SharedRefArray<const AnimationFrame>::kMayReallocate
                               | SharedRefArray<const AnimationFrame>::kKeepReferences);
    for (size_t i = 0; i < count; ++i)
        m_frames[i] = keyframes[i];
    m_frameLengths.assign(count, 0);
    m_frameStarts.assign(count, 0);
    uint32_t sum = 0;
    // Frame lengths beyond the keyframes are ignored; missing ones count as 0, and so do
    // negative ones, which would make the key times run backwards.
    for (size_t i = 0; i < count; ++i) {
        int32_t length = i < frameLengths.size() ? std::max(frameLengths[i], 0) : 0;
        m_frameLengths[i] = length;
        m_frameStarts[i] = sum;
        sum += uint32_t(length);
    }
    if (clip)
        return BakeCurveClip(clip, pool != nullptr ? *pool : ThreadPool::Background());

    m_keys.clear();
    m_keys.reserve(count);
    int32_t largest = -1;
    for (size_t i = 0; i < count; ++i) {
        SharedPtr<MatrixKeyframe> key = MakeMatrixKeyframe();
        if (!key)
            AllocationFailure("AnimatedMesh: out of memory", sizeof(MatrixKeyframe));
        key->Build(keyframes[i], int32_t(m_frameStarts[i] + uint32_t(m_frameLengths[i])), centres);
        m_anyAlpha = m_anyAlpha || key->HasAlpha();
        if (key->HasColour())
            m_colourFree = false;
        largest = std::max(largest, key->LargestBoneIndex());
        m_keys.emplace_back(std::move(key));
    }
    m_largestBoneIndex = largest;
    m_totalLength = int32_t(sum);
    m_clip = nullptr;
    m_ready.store(true, std::memory_order_release);
    return true;
}

bool AnimatedMesh::BakeCurveClip(const SharedPtr<const SkeletalAnimation>& clipRef, ThreadPool& pool)
{
    SharedPtr<const SkeletalAnimation> clip = clipRef;
    // Frames 0 to the end frame inclusive, whatever the first frame is.
    auto n = uint32_t(float(clip->endFrame) + 1.0f);
    m_bakedFrames.assign(n, {});
    // One tick a baked frame: the starts follow the lengths, whatever the keyframes said.
    m_frameLengths.assign(n, 1);
    m_frameStarts.resize(n);
    for (uint32_t i = 0; i < n; ++i)
        m_frameStarts[i] = i;
    std::vector<WorkRange> ranges = pool.PartitionWork(n, 0);
    m_pendingJobs.store(uint32_t(ranges.size()), std::memory_order_seq_cst);

    std::span<std::vector<BonePose>> frames = m_bakedFrames;
    bool refused = false;
    for (const WorkRange& range : ranges) {
        m_jobs.push_back(pool.SubmitDeferred([this, clip, frames, range] {
            BakeClipFrames(*clip, frames, range.begin, range.end);
            m_pendingJobs.fetch_sub(1, std::memory_order_acq_rel);
        }));
    }
    // One wake-up for all ranges: woken one range at a time, each worker could take this
    // thread's core before the next range is queued.
    pool.WakeFor(uint32_t(ranges.size()));
    // The ranges end within a short while of each other. Waiting on each job's future in turn
    // sleeps once for every job not done when its turn comes, and each wake-up costs more than
    // a range takes on a virtual machine; the count of pending jobs is watched first instead.
    // The watch is bounded: a long bake, or one whose jobs a stopping pool dropped, goes on to
    // the futures below. Not for a pool of background workers: watching at this thread's own
    // priority takes processor time from the threads they give way to (the renderer's among
    // them) and brings their end no sooner.
    if (pool.Priority() == WorkerPriority::Normal) {
        const auto watchUntil = std::chrono::steady_clock::now() + kBakeWatch;
        while (m_pendingJobs.load(std::memory_order_acquire) != 0 && std::chrono::steady_clock::now() < watchUntil)
            std::this_thread::yield();
    }
    // A pool that is stopping drops the jobs it is given: their futures then hold a broken
    // promise, and the count of pending jobs would never reach 0. An asset worker's yield timer
    // is paused meanwhile: its signals would only wake the sleeping worker; and its turn at
    // running jobs goes to another worker until the bake is done.
    PeriodicYield::Pause paused;
    BlockingWait waiting;
    for (auto& job : m_jobs) {
        job.wait();
        try {
            job.get();
        } catch (const std::future_error&) {
            refused = true;
        }
    }
    m_jobs.clear();
    if (refused || m_pendingJobs.load(std::memory_order_acquire) != 0)
        return false;
    m_totalLength = int32_t(n);
    m_clip = std::move(clip);
    m_ready.store(true, std::memory_order_release);
    return true;
}

KeyframePair AnimatedMesh::FindKeyframePair(const AnimationRequest& play, uint64_t now) const
{
    KeyframePair pair;
    if (m_frameStarts.empty())
        return pair;
    TimedTrackView track { m_frameStarts, uint32_t(m_totalLength) };
    uint32_t key = 0;
    KeyframePlayState state;
    pair.t = KeyframeTrack::FindSegment(key, state, track, play.Elapsed(now), play.loopLength, play.mode,
                                        play.wrapsToStart);
    pair.a = int32_t(key);
    pair.b = state.valid ? int32_t(state.nextKey) : -1;
    return pair;
}

const MatrixKeyframe* AnimatedMesh::Key(int32_t index) const
{
    return index >= 0 && size_t(index) < m_keys.size() ? m_keys[size_t(index)].Get() : nullptr;
}

const AnimationFrame* AnimatedMesh::Frame(int32_t index) const
{
    return index >= 0 && uint64_t(index) < m_frames.Count() ? m_frames[uint64_t(index)].Get() : nullptr;
}

} // namespace hvn
