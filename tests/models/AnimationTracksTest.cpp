// Teardown of the animation tracks: what each track gives back, in which order, and that every
// block goes back exactly once through the allocator it came from.

#include "models/AnimationTracks.h"

#include "core/Allocator.h"
#include "core/HeapShared.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace hvn {
namespace {

// One event of the teardown log: a block served or given back, or a source ended.
struct Event {
    char kind = 0; // 'a' allocated, 'f' freed, 's' source ended
    const void* pointer = nullptr;
    int32_t tag = 0;
};

// A fixed log: recording must not allocate, since every allocation comes back here.
struct EventLog {
    Event events[4096];
    int32_t count = 0;
    void Add(char kind, const void* pointer, int32_t tag = 0)
    {
        if (count < 4096)
            events[count++] = Event {kind, pointer, tag};
    }
};

EventLog g_log;

// The current allocator while a test runs: serves from the C library and logs every call.
class LoggingAllocator final : public Allocator {
public:
    void* Allocate(uint64_t size, uint32_t, uint32_t) override { return Logged(aligned_alloc(16, Round(size))); }
    void* AllocateAligned(uint64_t size, uint32_t, uint64_t alignment, uint32_t) override
    {
        return Logged(aligned_alloc(alignment < 16 ? 16 : alignment, Round(size)));
    }
    void Free(void* pointer, uint32_t) override { Release(pointer); }
    void FreeAligned(void* pointer, uint32_t) override { Release(pointer); }
    uint32_t CaptureStackTrace(uint64_t*, uint32_t) override { return 0; }

private:
    static uint64_t Round(uint64_t size) { return (size + 15) & ~uint64_t(15); }
    static void* Logged(void* pointer)
    {
        g_log.Add('a', pointer);
        return pointer;
    }
    static void Release(void* pointer)
    {
        g_log.Add('f', pointer);
        free(pointer);
    }
};

// A source that notes its end with its tag.
class TaggedSource final : public TrackSource {
public:
    explicit TaggedSource(int32_t tag) : m_tag(tag) {}
    ~TaggedSource() override { g_log.Add('s', this, m_tag); }

private:
    int32_t m_tag;
};

class AnimationTracksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_log.count = 0;
        ASSERT_TRUE(GetAllocatorStack()->allocators.Push(&allocator));
    }
    void TearDown() override { GetAllocatorStack()->allocators.Pop(); }

    static SharedPtr<TrackSource> Source(int32_t tag) { return MakeHeapShared<TaggedSource>(tag); }

    // The events after `from`, in order, as text: "s1" a source ended, "f" plus the block's
    // name among `names` (or "f?" for another block, "f0" for null). Only the events logged
    // before the call count: the text's own blocks go through the logging allocator too, and an
    // allocator that hands a freed address straight out again would make them look like a
    // named block freed twice.
    static std::string Teardown(int32_t from, const std::vector<std::pair<const void*, char>>& names)
    {
        const int32_t to = g_log.count;
        std::string text;
        for (int32_t i = from; i < to; ++i) {
            const Event& event = g_log.events[i];
            if (event.kind == 's') {
                text += "s" + std::to_string(event.tag) + " ";
            } else if (event.kind == 'f') {
                char name = '?';
                for (const auto& [pointer, letter] : names) {
                    if (pointer == event.pointer)
                        name = letter;
                }
                // The source objects' own blocks are freed as they end.
                if (event.pointer == nullptr)
                    name = '0';
                if (name != '?')
                    text += std::string("f") + name + " ";
            }
        }
        return text;
    }

    // Each block, served before `from`, was not given back before it and was given back exactly
    // once from `from` on (until its address is served again).
    static void ExpectFreedOnce(int32_t from, const std::vector<const void*>& blocks)
    {
        for (const void* block : blocks) {
            int32_t allocation = -1;
            for (int32_t i = 0; i < from; ++i) {
                if (g_log.events[i].pointer == block && g_log.events[i].kind == 'a')
                    allocation = i;
            }
            EXPECT_GE(allocation, 0) << block;
            int32_t before = 0;
            int32_t after = 0;
            for (int32_t i = allocation + 1; i < g_log.count; ++i) {
                const Event& event = g_log.events[i];
                if (event.pointer != block)
                    continue;
                if (event.kind == 'a')
                    break;
                if (event.kind == 'f')
                    ++(i < from ? before : after);
            }
            EXPECT_EQ(before, 0) << block;
            EXPECT_EQ(after, 1) << block;
        }
        EXPECT_LT(g_log.count, 4096);
    }

    LoggingAllocator allocator;
};

TEST_F(AnimationTracksTest, KeyframesEndTheirFramesThenTheSource)
{
    auto* track = new TrackKeyframes();
    track->source = Source(1);
    track->frames.Resize(4);
    const void* frames = track->frames.Data();
    int32_t from = g_log.count;
    delete static_cast<AnimationTrack*>(track);
    EXPECT_EQ(Teardown(from, {{frames, 'k'}}), "fk s1 ");
    ExpectFreedOnce(from, {frames});
}

// A pose or rotation track ends its source before its output, and hands a null output to the
// allocator as well.
TEST_F(AnimationTracksTest, PoseAndRotationTracksEndTheSourceThenTheOutput)
{
    {
        auto* pose = new PoseTrack();
        pose->source = Source(2);
        ASSERT_TRUE(pose->output.Allocate(3, 48));
        const void* output = pose->output.Block();
        int32_t from = g_log.count;
        delete static_cast<AnimationTrack*>(pose);
        EXPECT_EQ(Teardown(from, {{output, 'o'}}), "s2 fo ");
        ExpectFreedOnce(from, {output});
    }
    {
        auto* rotation = new RotationTrack();
        rotation->source = Source(3);
        int32_t from = g_log.count;
        delete static_cast<AnimationTrack*>(rotation);
        EXPECT_EQ(Teardown(from, {}), "s3 f0 ");
    }
}

TEST_F(AnimationTracksTest, PairEndsItsSourcesSecondFirstThenItsTracksSecondFirst)
{
    auto* pair = new RotationTrackPair();
    pair->firstSource = Source(1);
    pair->secondSource = Source(2);
    pair->first.source = Source(3);
    pair->second.source = Source(4);
    ASSERT_TRUE(pair->first.output.Allocate(2, 16));
    ASSERT_TRUE(pair->second.output.Allocate(2, 16));
    const void* firstOutput = pair->first.output.Block();
    const void* secondOutput = pair->second.output.Block();
    int32_t from = g_log.count;
    delete static_cast<AnimationTrack*>(pair);
    EXPECT_EQ(Teardown(from, {{firstOutput, 'a'}, {secondOutput, 'b'}}), "s2 s1 s4 fb s3 fa ");
    ExpectFreedOnce(from, {firstOutput, secondOutput});
}

TEST_F(AnimationTracksTest, PathEndsItsTimesThenItsPointsAndSkipsEmptyArrays)
{
    struct Case {
        size_t points;
        size_t times;
        const char* expected;
    } cases[] = {
        {6, 2, "ft fp "},
        {6, 0, "fp "},
        {0, 2, "ft "},
        {0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        auto* path = new PathTrack();
        path->points.Resize(c.points);
        path->times.Resize(c.times);
        const void* points = path->points.Data();
        const void* times = path->times.Data();
        // Made before the teardown, so that their own blocks are not logged inside it.
        std::vector<std::pair<const void*, char>> names;
        if (points)
            names.push_back({points, 'p'});
        if (times)
            names.push_back({times, 't'});
        std::vector<const void*> blocks;
        for (const auto& [pointer, letter] : names)
            blocks.push_back(pointer);
        int32_t from = g_log.count;
        delete static_cast<AnimationTrack*>(path);
        EXPECT_EQ(Teardown(from, names), c.expected);
        ExpectFreedOnce(from, blocks);
    }
}

// A source shared with another holder outlives the track; an output that is allocated again
// gives its first block back once.
TEST_F(AnimationTracksTest, SharedSourcesOutliveTheTrackAndReallocatedOutputsFreeOnce)
{
    SharedPtr<TrackSource> shared = Source(7);
    int32_t from = g_log.count;
    const void* first = nullptr;
    const void* second = nullptr;
    {
        RotationTrack rotation;
        rotation.source = shared;
        ASSERT_TRUE(rotation.output.Allocate(1, 8));
        first = rotation.output.Block();
        int32_t afterFirst = g_log.count;
        ASSERT_TRUE(rotation.output.Allocate(5, 8));
        ExpectFreedOnce(afterFirst, {first});
        second = rotation.output.Block();
        EXPECT_EQ(rotation.output.Count(), 5u);
        int32_t end = g_log.count;
        EXPECT_FALSE(rotation.output.Allocate(0, 8));
        EXPECT_EQ(rotation.output.Block(), nullptr);
        EXPECT_FALSE(rotation.output.Allocate(0x7fffffff, 0x7fffffff));
        ExpectFreedOnce(end, {second});
    }
    EXPECT_EQ(shared.UseCount(), 1);
    EXPECT_EQ(Teardown(from, {}).find("s7"), std::string::npos);
    shared.Reset();
    EXPECT_NE(Teardown(from, {}).find("s7"), std::string::npos);
}

} // namespace
} // namespace hvn
