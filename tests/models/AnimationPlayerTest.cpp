/*
 * Checks how animation cursors move over frame timelines and how players turn that movement into
 * sounds. Small helpers build a timeline and a started cursor; the tests then step the cursor to
 * absolute ticks and compare its frame, loops and finished state with tables or with a reference
 * model's data. Player tests add a definition, either set directly or delivered by a source
 * through Create and Prepare, and call Advance, which steps the cursor and fires the sound
 * callback. The animation clock, the shared random generator and the object pools outlive a single
 * test, so tests that read the clock set it first.
 */
#include "models/AnimationPlayer.h"

#include "core/HeapShared.h"
#include "core/Lcg30.h"
#include "core/PoolCapacities.h"
#include "core/PacketBuffer.h"
#include "definitions/SequenceDefinition.h"
#include "models/AnimatedMesh.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

namespace hvn {
namespace {

// One entry per frame, in ticks. A cursor leaves a frame when more ticks than its length have
// passed, so a zero-length frame is passed as soon as one tick is left, and an empty list means no
// frames.
SharedPtr<const FrameTimeline> Lengths(std::vector<uint32_t> lengths)
{
    auto timeline = MakeHeapShared<FrameTimeline>();
    timeline->lengths = std::move(lengths);
    return timeline;
}

// The end is exclusive: Range(10, 20) has ten frames, which the cursor numbers 0 to 9. They take
// one tick each, so from a start at tick 0 the cursor is on frame 9 at tick 9 and past the end at
// tick 10.
SharedPtr<const FrameTimeline> Range(uint16_t start, uint16_t end)
{
    auto timeline = MakeHeapShared<FrameTimeline>();
    timeline->hasRange = true;
    timeline->rangeStart = start;
    timeline->rangeEnd = end;
    return timeline;
}

// The tests fill this by position, as in { 0, 4, false, 99 }, so changing the order of the fields
// changes the meaning of their tables.
struct CursorSetup {
    // Mode 0 counts loops towards maxLoops, mode 2 does not loop at all, and modes 1 and 7 loop
    // without counting.
    int32_t loopMode = 0;
    // Number of frames to go back from the end: with ten frames and 4, frame 9 is followed by
    // frame 6. With -1, or a value above the frame count, the animation plays once.
    int32_t loopBack = -1;
    // Matters on the last frame when there is no loop to take: the next frame is then 0 instead of
    // the last frame itself.
    bool wrapToZero = false;
    uint32_t maxLoops = 99;
};

// The timeline has to be in place before Start, because Start already works out nextFrame from it:
// 1 for two frames, 0 for a single one.
AnimationCursor MakeCursor(SharedPtr<const FrameTimeline> timeline, CursorSetup setup, int32_t tick = 0,
                           uint32_t delay = 0)
{
    AnimationCursor c;
    c.timeline = std::move(timeline);
    c.loopMode = setup.loopMode;
    c.loopBack = setup.loopBack;
    c.wrapToZero = setup.wrapToZero;
    c.maxLoops = setup.maxLoops;
    c.Start(tick, delay);
    return c;
}

// The independent model's cursor states after random tick jumps over random timelines (zero
// lengths, ranges, loop-backs inside and outside the frames, delays, ticks going back).
TEST(AnimationCursor, StepsAsTheReferenceModelOverRandomTimelines)
{
    std::ifstream in(std::string(KILN_ANIMATION_STEPS) + "/steps.json");
    ASSERT_TRUE(in.good());
    Json::Value root;
    in >> root;
    const Json::Value& cases = root["cases"];
    // Without a lower bound, a file with a missing or empty case list would pass, since the loop
    // below would have nothing to check.
    ASSERT_GE(cases.size(), 100u);
    for (Json::ArrayIndex i = 0; i < cases.size(); ++i) {
        const Json::Value& c = cases[i];
        SharedPtr<const FrameTimeline> timeline;
        // A case describes its frames either by a range or by a list of lengths, and a null range
        // selects the list.
        if (c["range"].isNull()) {
            std::vector<uint32_t> lengths;
            for (const Json::Value& l : c["lengths"])
                lengths.push_back(l.asUInt());
            timeline = Lengths(lengths);
        } else {
            timeline = Range(uint16_t(c["range"][0].asUInt()), uint16_t(c["range"][1].asUInt()));
        }
        AnimationCursor cursor = MakeCursor(timeline,
                                            { c["loopMode"].asInt(), c["loopBack"].asInt(), c["wrapToZero"].asBool(),
                                              c["maxLoops"].asUInt() },
                                            c["startTick"].asInt(), c["delay"].asUInt());
        // The steps of a case run on one cursor, so each result also depends on the state left by
        // the steps before it.
        for (const Json::Value& s : c["steps"]) {
            cursor.Step(s["tick"].asInt());
            // Comparing the whole state as one tuple makes a failure print every field of the
            // cursor at once.
            const auto got = std::make_tuple(cursor.frame, cursor.nextFrame, cursor.loopsDone, cursor.finished,
                                             cursor.delay, cursor.frameStartTick);
            const auto want = std::make_tuple(s["frame"].asUInt(), s["next"].asUInt(), s["loops"].asUInt(),
                                              s["finished"].asBool(), s["delay"].asUInt(), s["frameStart"].asInt());
            ASSERT_EQ(got, want) << "case " << i << " tick " << s["tick"].asInt();
            // A cursor that played to its end rests on the frame count itself, for example frame 2
            // of two frames, so the index bounds hold just while it is still playing.
            if (!cursor.finished && cursor.FrameCount() > 0) {
                ASSERT_LT(cursor.frame, cursor.FrameCount()) << "case " << i;
                ASSERT_LT(cursor.nextFrame, cursor.FrameCount()) << "case " << i;
            }
        }
    }
}

// Each row steps a new cursor once from tick 0, so tick is also the number of ticks there are to
// spend.
struct StepRow {
    const char* what;
    std::vector<uint32_t> lengths;
    CursorSetup setup;
    int32_t tick;
    uint32_t frame;
    uint32_t loops;
    bool finished;
    int32_t spent; // ticks spent in the frame reached
};

TEST(AnimationCursor, StepTableAtTheBoundaries)
{
    // In the first row 1000 is 166 loops of 6 ticks plus 4; frame 0 uses 2, and the 2 left are not
    // more than frame 1's length, so the cursor stays there. With 100 ticks the loops are walked
    // one by one and the third one ends the animation. With 101 the division gives 16 loops and 5
    // ticks, which is frame 2 with 1 tick spent, and the limit of 3 does not end it.
    const StepRow rows[] = {
        { "fast-forward: 166 whole loops of 6, then frame 1 with 2 ticks spent", { 2, 2, 2 }, { 0, 3, false, 1000000 },
          1000, 1, 166, false, 2 },
        { "100 ticks are walked, not divided: the most loops end it", { 2, 2, 2 }, { 0, 3, false, 3 }, 100, 0, 3, true,
          0 },
        { "101 ticks divide past the most loops", { 2, 2, 2 }, { 0, 3, false, 3 }, 101, 2, 16, false, 1 },
        { "a frame ends only when its length is below the ticks left", { 5, 5 }, { 0, -1 }, 5, 0, 0, false, 5 },
        { "one tick more moves on", { 5, 5 }, { 0, -1 }, 6, 1, 0, false, 1 },
        { "playing once finishes on the end", { 5, 5 }, { 0, -1 }, 11, 2, 0, true, 0 },
        { "mode 2 never loops", { 1, 1 }, { 2, 2 }, 3, 2, 0, true, 0 },
        { "mode 1 loops without counting", { 1, 1 }, { 1, 2, false, 1 }, 7, 0, 0, false, 1 },
        { "loop-back above the frames finishes on the end", { 1, 1 }, { 0, 3 }, 5, 2, 0, true, 0 },
        { "loop of zero lengths, counted: one pass", { 1, 0, 0 }, { 0, 2 }, 50, 1, 1, false, 0 },
        { "loop of zero lengths, uncounted: one pass", { 1, 0, 0 }, { 1, 2 }, 50, 1, 0, false, 0 },
        { "loop of zero lengths, fast-forward: no division", { 1, 0, 0 }, { 0, 2 }, 500, 1, 1, false, 0 },
        { "loop of zero lengths, fast-forward, uncounted", { 0, 0 }, { 7, 2 }, 5000, 0, 0, false, 0 },
        { "all frames zero, never looping", { 0, 0 }, { 2, 2 }, 5000, 2, 0, true, 0 },
        { "no frames at all", {}, { 0, 1 }, 10, 0, 0, true, 0 },
    };
    // In the zero-length rows the looped frames add up to 0 ticks, so looping could go on forever
    // and dividing by the loop's length is impossible. With { 1, 0, 0 } and a loop of 2, frame 0
    // takes one tick, frames 1 and 2 take none, and the cursor goes back to frame 1 and stops
    // there after a single pass.
    for (const StepRow& row : rows) {
        AnimationCursor c = MakeCursor(Lengths(row.lengths), row.setup);
        c.Step(row.tick);
        EXPECT_EQ(c.frame, row.frame) << row.what;
        EXPECT_EQ(c.loopsDone, row.loops) << row.what;
        EXPECT_EQ(c.finished, row.finished) << row.what;
        // The start tick of a finished cursor is not compared, so the spent value of such a row is
        // not read.
        if (!row.finished) {
            EXPECT_EQ(row.tick - c.frameStartTick, row.spent) << row.what;
        }
    }
}

TEST(AnimationCursor, RangesStartingAboveZeroStayInsideTheirFrames)
{
    // Frames 10 .. 20 are ten frames: the cursor counts 0 .. 9 and loops back from 10.
    AnimationCursor looping = MakeCursor(Range(10, 20), { 0, 4 });
    // Going tick by tick visits every frame and wrap, which would show an index that still had the
    // range's start of 10 added to it.
    for (int32_t t = 1; t <= 200; ++t) {
        looping.Step(t);
        ASSERT_FALSE(looping.finished);
        ASSERT_LT(looping.frame, 10u) << t;
        ASSERT_LT(looping.nextFrame, 10u) << t;
    }
    // 9 ticks to the last frame, then 191 over a 4-frame loop from frame 6.
    EXPECT_EQ(looping.frame, 6u + (200 - 10) % 4);
    // Tick 10 makes the first loop and lands on frame 6. The 190 ticks after it are 47 loops of 4
    // plus 2, giving frame 8 and 48 loops.
    EXPECT_EQ(looping.loopsDone, 1u + (200 - 10) / 4);

    AnimationCursor once = MakeCursor(Range(10, 20), { 0, -1 });
    once.Step(9);
    EXPECT_EQ(once.frame, 9u);
    EXPECT_FALSE(once.finished);
    // The tenth tick passes the last frame. The cursor finishes with its frame equal to the frame
    // count, one above the last valid index.
    once.Step(10);
    EXPECT_TRUE(once.finished);
    EXPECT_EQ(once.frame, 10u);
}

TEST(AnimationCursor, NextFrameAndElapsedTicks)
{
    struct Row {
        uint32_t count;
        int32_t loopBack;
        bool wrap;
        uint32_t frame;
        uint32_t next;
    } rows[] = {
        { 10, 4, false, 9, 6 }, { 10, -1, false, 9, 9 }, { 10, -1, true, 9, 0 },
        { 10, 11, false, 9, 9 }, { 1, -1, false, 0, 0 }, { 10, 4, false, 3, 4 },
    };
    for (const Row& r : rows) {
        AnimationCursor c = MakeCursor(Lengths(std::vector<uint32_t>(r.count, 1)), { 0, r.loopBack, r.wrap });
        // The frame is written directly so that ComputeNextFrame is checked without any stepping.
        // In the first row, 9 + 1 - 4 gives 6.
        c.frame = r.frame;
        c.ComputeNextFrame();
        EXPECT_EQ(c.nextFrame, r.next) << r.count << " " << r.loopBack << " " << r.frame;
    }
    AnimationCursor c = MakeCursor(Lengths({ 3, 4, 5 }), {}, 100);
    // Of the 10 ticks since the start, frame 0 uses 3 and frame 1 uses 4, leaving 3 in frame 2.
    // ElapsedFrameTicks adds the lengths of the passed frames back in, so it returns 10 and not 3.
    c.Step(110);
    EXPECT_EQ(c.frame, 2u);
    EXPECT_EQ(c.ElapsedFrameTicks(), 10u);
}

TEST(AnimationCursor, StartSetsTheClockAfterTheDelay)
{
    AnimationClock::Set(1000);
    // A tick is 20,000,000 ns on the clock, so the delay of 5 ticks sets the cursor's clock
    // 100,000,000 ns ahead.
    AnimationCursor c = MakeCursor(Lengths({ 2, 2 }), {}, 7, 5);
    EXPECT_EQ(c.clock, 1000u + 100000000u);
    EXPECT_EQ(c.nextFrame, 1u);
    // Tick 12 is the start tick 7 plus the delay of 5: the delay is used up and frame 0 has only
    // just begun.
    c.Step(12);
    EXPECT_EQ(c.frame, 0u);
    EXPECT_EQ(c.delay, 0u);
    // Three ticks after the delay are more than frame 0's length of 2, so the cursor moves on.
    c.Step(15);
    EXPECT_EQ(c.frame, 1u);
    AnimationClock::Set(0);
}

// A restart at elapsed ticks puts the cursor where the same cursor started that many ticks
// earlier and stepped by one jump of at most 100 ticks would stand.
TEST(TimedTrack, RestartAgreesWithStepping)
{
    // The lists include zero lengths inside, at the beginning and within loops, and a single frame
    // that is shorter than most of the loop-backs below.
    const std::vector<std::vector<uint32_t>> timelines = { { 2, 3, 4 }, { 1, 0, 2, 5 }, { 7 }, { 0, 0, 3 } };
    const CursorSetup setups[] = { { 0, -1 }, { 0, 2, false, 99 }, { 1, 1 }, { 2, 3 }, { 0, 3, false, 2 } };
    for (const auto& lengths : timelines) {
        for (const CursorSetup& setup : setups) {
            // The range stays well under the 100 ticks up to which Step walks the frames. Above
            // that Step divides and can run past maxLoops, so the two ways would no longer have to
            // agree.
            for (uint32_t elapsed = 0; elapsed <= 40; ++elapsed) {
                AnimationCursor stepped = MakeCursor(Lengths(lengths), setup, 500 - int32_t(elapsed));
                stepped.Step(500);
                AnimationCursor restarted = MakeCursor(Lengths(lengths), setup, 0);
                TimedTrack::Restart(restarted, 500, elapsed, 0, 0);
                ASSERT_EQ(restarted.finished, stepped.finished) << elapsed;
                ASSERT_EQ(restarted.loopsDone, stepped.loopsDone) << elapsed;
                // Once finished, only the finished flag and the loop count have to agree; the
                // place where the cursor rests is left open.
                if (stepped.finished)
                    continue;
                ASSERT_EQ(restarted.frame, stepped.frame) << elapsed;
                ASSERT_EQ(restarted.nextFrame, stepped.nextFrame) << elapsed;
                ASSERT_EQ(restarted.frameStartTick, stepped.frameStartTick) << elapsed;
                ASSERT_EQ(restarted.ElapsedFrameTicks(), stepped.ElapsedFrameTicks()) << elapsed;
                // With no loop taken, the passed frames plus the ticks in the current one must add
                // up to the whole elapsed time.
                if (setup.loopBack == -1) {
                    ASSERT_EQ(restarted.ElapsedFrameTicks(), elapsed) << elapsed;
                }
            }
        }
    }
}

TEST(TimedTrack, RestartBeforeTheStartWaitsAndZeroLoopsEnd)
{
    AnimationCursor c = MakeCursor(Lengths({ 2, 2 }), { 0, 2 });
    // The arguments after the tick are the ticks already elapsed, the loops already done and the
    // start delay. Of the delay of 10, 3 ticks are over, so 7 remain and frame 0 has not begun.
    TimedTrack::Restart(c, 50, 3, 4, 10);
    EXPECT_EQ(c.frame, 0u);
    EXPECT_EQ(c.delay, 7u);
    EXPECT_EQ(c.loopsDone, 4u);
    EXPECT_FALSE(c.finished);

    // A loop that takes no time cannot use up the skip, whatever the loop mode.
    for (int32_t mode : { 0, 1, 5 }) {
        // Frame 0 takes one tick, and the looped frames 1 and 2 take none of the other 99,999.
        // Restart has to give up after a pass and stay on frame 1 instead of counting loops up to
        // the limit.
        AnimationCursor z = MakeCursor(Lengths({ 1, 0, 0 }), { mode, 2, false, 1000000 });
        TimedTrack::Restart(z, 50, 100000, 0, 0);
        EXPECT_FALSE(z.finished) << mode;
        EXPECT_EQ(z.frame, 1u) << mode;
    }
    AnimationCursor r = MakeCursor(Range(10, 20), { 0, 4, false, 1000 });
    // Passing the ten frames makes the first loop and lands on frame 6. The 13 ticks left are
    // three more loops and 1 tick, hence frame 7 and four loops.
    TimedTrack::Restart(r, 50, 23, 0, 0);
    // Ten frames to the end, then 13 ticks over the 4-frame loop: stepping gives the same.
    EXPECT_EQ(r.frame, 7u);
    EXPECT_EQ(r.loopsDone, 4u);
}

// A player over a definition with a frame sound table; the callback records what it is given.
struct PlayerFixture {
    SharedPtr<SequenceDefinition> definition = MakeHeapShared<SequenceDefinition>(nullptr, 12);
    AnimatedModel player;
    std::vector<std::vector<int32_t>> events;

    explicit PlayerFixture(std::vector<uint32_t> lengths, CursorSetup setup = {}, int32_t mode = 0)
    {
        definition->mode9 = mode;
        player.definition = definition;
        player.cursor = AnimationCursorRef::Create(MakeCursor(Lengths(std::move(lengths)), setup));
        // The callback keeps a pointer to this fixture, so a copied or moved fixture would still
        // record into the old one. Fixtures are therefore built in place and stay there.
        player.soundCallback = [this](int32_t id, int32_t b, int32_t byte, int32_t value, int32_t a, int32_t random) {
            events.push_back({ id, b, byte, value, a, random });
        };
    }
    // Frames 0 .. n-1 each with one sound: id 100 + frame, A = frame, B = 5.
    void SoundTable(size_t n)
    {
        definition->extension = MakeHeapShared<SequenceDefinition::Extension>();
        definition->extension->number22 = 42;
        definition->extension->frameLists.Resize(n);
        // The first entry of a frame is a packed word: id from bit 8 up, B in bits 5 to 7, A in
        // the low five bits. Frame 1 gives 101 << 8 | 5 << 5 | 1 = 26017. A frame number of 32 or
        // more would run into B.
        for (size_t f = 0; f < n; ++f)
            definition->extension->frameLists.Data()[f].PushBack(int32_t((100 + f) << 8 | 5 << 5 | f));
    }
    std::vector<int32_t> Ids() const
    {
        std::vector<int32_t> ids;
        for (const auto& e : events)
            ids.push_back(e[0]);
        return ids;
    }
};

TEST(AnimatedModel, HoldsAndFinishedCursors)
{
    // With mode 3, a nonzero second argument to Advance ends the player at once. The cursor is not
    // stepped, so its frame and last tick stay at 0.
    PlayerFixture ends({ 1, 1 }, {}, 3);
    ends.player.Advance(5, 1);
    EXPECT_TRUE(ends.player.done);
    EXPECT_EQ(ends.player.cursor->frame, 0u);
    EXPECT_EQ(ends.player.cursor->lastTick, 0);

    // With mode 1 the same argument only pauses. The last held tick is 1 + 42 * 7 = 295, and held
    // time must not count towards the frame, or the cursor would have moved by much more than one
    // frame on release.
    PlayerFixture pauses({ 1, 1, 1 }, { 0, 3 }, 1);
    for (uint32_t t = 1; t <= 300; t += 7)
        pauses.player.Advance(t, 1);
    EXPECT_EQ(pauses.player.cursor->frame, 0u);
    EXPECT_FALSE(pauses.player.done);
    pauses.player.Advance(297, 0); // two ticks after the last held one
    EXPECT_EQ(pauses.player.cursor->frame, 1u);

    PlayerFixture finished({ 1, 1 });
    finished.SoundTable(2);
    finished.player.Advance(10, 0);
    ASSERT_TRUE(finished.player.cursor->finished);
    const size_t fired = finished.events.size();
    const uint32_t frame = finished.player.cursor->frame;
    // A finished cursor is left alone: later ticks neither move it nor fire its sounds again.
    finished.player.Advance(20, 0);
    EXPECT_EQ(finished.events.size(), fired);
    EXPECT_EQ(finished.player.cursor->frame, frame);

    AnimatedModel empty;
    empty.Advance(10, 0); // neither definition nor cursor: nothing to do
    EXPECT_EQ(empty.lastEventFrame, -1);
}

TEST(AnimatedModel, SoundEventsOncePerPassFromFrameZeroAfterAWrapNeverPastTheTable)
{
    PlayerFixture p({ 1, 1, 1, 1 }, { 0, 4, false, 99 });
    p.SoundTable(3); // shorter than the four frames
    p.player.Advance(0, 0);
    EXPECT_EQ(p.Ids(), (std::vector<int32_t> { 100 }));
    p.player.Advance(3, 0); // frames 1 and 2
    EXPECT_EQ(p.Ids(), (std::vector<int32_t> { 100, 101, 102 }));
    p.player.Advance(3, 0); // same tick: nothing
    p.player.Advance(4, 0); // frame 3 lies past the table
    EXPECT_EQ(p.events.size(), 3u);
    p.player.Advance(5, 0); // wrapped to frame 0
    EXPECT_EQ(p.Ids(), (std::vector<int32_t> { 100, 101, 102, 100 }));
    // Frame 0 began at tick 4, so 6 ticks are walked: frames 0 to 3 and 0 again use 5, and 1 is
    // spent in frame 1. Sounds fire from the frame after the last fired one up to the current
    // frame, so a jump over a whole loop does not repeat them.
    p.player.Advance(10, 0); // frames 1 .. 3, 0 and 1 in one jump: only frame 1 after the last fired
    EXPECT_EQ(p.Ids(), (std::vector<int32_t> { 100, 101, 102, 100, 101 }));
    ASSERT_EQ(p.player.cursor->frame, 1u);
    // The first alternative's packed parameters, the missing byte table and bounds, the value.
    EXPECT_EQ(p.events[1], (std::vector<int32_t> { 101, 5, 255, 42, 1, 256 }));
}

TEST(AnimatedModel, AlternativesAndBoundedRandomValues)
{
    PlayerFixture p(std::vector<uint32_t>(8, 1), { 0, 8, false, 1000000 });
    p.SoundTable(8);
    Vector<int32_t>& frame0 = p.definition->extension->frameLists.Data()[0];
    // Entries after the first are plain ids, not packed words: the callback receives 7001 and 7002
    // unchanged.
    frame0.PushBack(7001);
    frame0.PushBack(7002);
    // Bound tables of lengths 3 and 7: only frames 0 .. 2 have both.
    auto& lower = p.definition->extension->frameValuesA;
    auto& upper = p.definition->extension->frameValuesB;
    lower.Resize(3);
    upper.Resize(7);
    for (size_t f = 0; f < 7; ++f) {
        if (f < 3)
            lower.Data()[f] = 200;
        upper.Data()[f] = 300;
    }
    p.definition->extension->frameBytes.Resize(2);
    p.definition->extension->frameBytes.Data()[0] = 255;
    p.definition->extension->frameBytes.Data()[1] = 9;

    std::vector<int32_t> chosen;
    for (uint32_t pass = 0; pass < 60; ++pass) {
        // This is a copy, so drawing from it below leaves the shared generator untouched. It
        // predicts which of the three alternatives Advance picks, which works as long as that
        // choice is the first draw Advance makes.
        Lcg30 before = Lcg30::Shared();
        const size_t at = p.events.size();
        // A pass lasts 8 ticks. Tick pass * 8 + 1 is the first on frame 0, and tick pass * 8 + 8
        // reaches frame 7, so the next pass starts with a wrap.
        p.player.Advance(pass * 8 + 1, 0); // frame 0 of this pass
        ASSERT_GT(p.events.size(), at);
        const int32_t i = int32_t(before.NextBelow(3));
        ASSERT_EQ(p.events[at][0], i == 0 ? 100 : 7000 + i) << pass;
        chosen.push_back(i);
        p.player.Advance(pass * 8 + 8, 0); // frames 1 .. 7
    }
    EXPECT_NE(std::find(chosen.begin(), chosen.end(), 1), chosen.end());
    EXPECT_NE(std::find(chosen.begin(), chosen.end(), 2), chosen.end());
    for (const auto& e : p.events) {
        const int32_t frame = e[0] >= 7000 ? 0 : e[0] - 100;
        // A random value needs both bounds, and the upper one is exclusive: 200 and 300 give 200
        // to 299. Frames 3 to 6 have only an upper bound and frame 7 has neither, so they get 256.
        if (frame < 3) {
            EXPECT_GE(e[5], 200);
            EXPECT_LE(e[5], 299);
        } else {
            EXPECT_EQ(e[5], 256) << frame;
        }
        // Frame 1 has its own byte; frames past the two-entry table get 255, the same value that
        // frame 0 stores.
        EXPECT_EQ(e[2], frame == 1 ? 9 : 255);
    }
}

TEST(AnimatedModel, AgesTheDefinitionsCache)
{
    // One very long frame keeps the cursor playing through all 1000 ticks, so aging is the only
    // thing that happens.
    PlayerFixture p({ 1000000 });
    auto& cache = p.definition->meshCache;
    cache.Put(MakeHeapShared<DerivedResource>(), 1);
    // This second reference is what keeps entry 2 in the cache when entry 1, held by the cache
    // alone, is dropped at tick 1000.
    SharedPtr<DerivedResource> held = MakeHeapShared<DerivedResource>();
    cache.Put(held, 2);
    for (uint32_t t = 1; t <= 999; ++t)
        p.player.Advance(t, 0);
    EXPECT_TRUE(cache.Contains(1));
    p.player.Advance(1000, 0);
    EXPECT_FALSE(cache.Contains(1));
    EXPECT_TRUE(cache.Contains(2)); // held elsewhere
    EXPECT_EQ(cache.Remaining(), SequenceDefinition::kMeshCacheBudget - 1);
}

// Plays a decoded sequence's frames for its definition alone.
class DecodedSource final : public AnimationSource {
public:
    explicit DecodedSource(SharedPtr<SequenceDefinition> definition) : m_definition(std::move(definition)) {}
    SharedPtr<SequenceDefinition> Definition(int32_t) override { return m_definition; }
    // Builds a new timeline from the decoded durations on every call and ignores the frame key and
    // the model.
    SharedPtr<const FrameTimeline> Frames(const SequenceDefinition& definition, int32_t, const SharedPtr<Model>&) override
    {
        std::vector<uint32_t> lengths(definition.frameDurations.Data(),
                                      definition.frameDurations.Data() + definition.frameDurations.Size());
        return Lengths(lengths);
    }

private:
    SharedPtr<SequenceDefinition> m_definition;
};

// A sequence record (lengths with a zero one, loop-back, most loops, a sound table shorter than
// the frames with a frame without sound) decoded and played tick by tick for 200 ticks: the
// frame and the sounds of every tick as the reference model plays them.
TEST(AnimatedModel, ADecodedSequencePlaysAsTheReferenceModel)
{
    std::ifstream in(std::string(KILN_ANIMATION_STEPS) + "/steps.json");
    ASSERT_TRUE(in.good());
    Json::Value root;
    in >> root;
    const Json::Value& playback = root["playback"];
    const std::string hex = playback["record"].asString();
    std::vector<uint8_t> bytes;
    // Two hex digits make one byte; an odd digit at the end is skipped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    PacketBuffer record = PacketBuffer::FromBytes(bytes.data(), bytes.size());
    auto definition = MakeHeapShared<SequenceDefinition>(nullptr, 12);
    ASSERT_EQ(definition->DecodeRecord(record), ArchiveStatus::Ready);
    definition->PostDecode();

    DecodedSource source(definition);
    AnimatedModel player;
    player.animationId = 12;
    std::vector<int32_t> fired;
    player.soundCallback = [&](int32_t id, int32_t, int32_t, int32_t, int32_t, int32_t) { fired.push_back(id); };
    // The player was given only an animation id, so Prepare has to fetch the definition from the
    // source before it can make the cursor.
    ASSERT_TRUE(player.Prepare(source, 0, nullptr, 0));
    const Json::Value& ticks = playback["ticks"];
    ASSERT_EQ(ticks.size(), 200u);
    bool finishedSeen = false;
    for (Json::ArrayIndex t = 0; t < ticks.size(); ++t) {
        // Clearing before each tick ties the sounds to the very tick that fired them, so one fired
        // a tick early or late fails.
        fired.clear();
        player.Advance(t, 0);
        std::vector<int32_t> want;
        for (const Json::Value& id : ticks[t]["sounds"])
            want.push_back(id.asInt());
        ASSERT_EQ(player.cursor->frame, ticks[t]["frame"].asUInt()) << t;
        ASSERT_EQ(player.cursor->finished, ticks[t]["finished"].asBool()) << t;
        ASSERT_EQ(fired, want) << t;
        // Makes sure the 200 ticks reach the end of the sequence, so that both playing and
        // finishing are compared.
        finishedSeen = finishedSeen || player.cursor->finished;
    }
    EXPECT_TRUE(finishedSeen);
}

TEST(AnimationCursor, StartAndNextFrameEdgeCases)
{
    // A fresh start with a delay of 5 ticks starts 100,000,000 ns after the clock.
    AnimationClock::Set(777);
    AnimationCursor delayed = MakeCursor(Lengths({ 2, 2, 2 }), {}, 3, 5);
    EXPECT_EQ(delayed.clock, 777u + 100000000u);
    EXPECT_EQ(delayed.nextFrame, 1u);
    // One frame: the next frame is frame 0.
    EXPECT_EQ(MakeCursor(Lengths({ 4 }), {}).nextFrame, 0u);

    struct Row {
        const char* what;
        uint32_t frames;
        int32_t loopBack;
        bool wrap;
        uint32_t frame;
        uint32_t next;
    };
    const Row rows[] = {
        { "inside the frames",            10, -1, false, 3, 4 },
        { "loop of 4 from the last",      10, 4,  false, 9, 6 },
        { "once without wrap holds",      10, -1, false, 9, 9 },
        { "once with wrap goes to 0",     10, -1, true,  9, 0 },
        { "a loop longer than the clip",  10, 12, false, 9, 9 },
    };
    for (const Row& row : rows) {
        AnimationCursor c = MakeCursor(Lengths(std::vector<uint32_t>(row.frames, 1)), { 0, row.loopBack, row.wrap });
        c.frame = row.frame;
        c.ComputeNextFrame();
        EXPECT_EQ(c.nextFrame, row.next) << row.what;
    }
}

TEST(AnimationCursor, ResumedStartKeepsItsPlaceAndStepsBackFromTheEnd)
{
    AnimationClock::Set(1000);
    AnimationCursor c = MakeCursor(Lengths({ 1, 1, 1, 1 }), {}, 10);
    // Frame 4 of four frames is where a cursor rests after playing to its end. A resumed start
    // steps it back to 3, the last valid frame.
    c.frame = 4;
    c.nextFrame = 3;
    c.finished = true;
    c.resume = true;
    AnimationClock::Set(5000);
    // Resuming takes over only the new delay. The clock stays at 1000 and the ticks at 10,
    // although the clock now reads 5000 and the call passes tick 50. The flag is used up by this
    // one start.
    c.Start(50, 7);
    EXPECT_FALSE(c.resume);
    EXPECT_FALSE(c.finished);
    EXPECT_EQ(c.frame, 3u);
    EXPECT_EQ(c.nextFrame, 3u);
    EXPECT_EQ(c.delay, 7u);
    EXPECT_EQ(c.clock, 1000u);
    EXPECT_EQ(c.frameStartTick, 10);
    EXPECT_EQ(c.lastTick, 10);
    // The next start is a fresh one again.
    c.Start(60, 0);
    EXPECT_EQ(c.frame, 0u);
    EXPECT_EQ(c.clock, 5000u);
}

TEST(AnimationCursor, ResumedCursorWithoutFramesDoesNotStepBelowZero)
{
    AnimationCursor c = MakeCursor(Lengths({}), {});
    c.resume = true;
    // The frame is already equal to the frame count of 0, as if at the end. Stepping back from
    // there would wrap the unsigned frame round to 4294967295.
    c.Start(1, 0);
    EXPECT_EQ(c.frame, 0u);
}


// Random starts with the shared generator at a given seed; the rows are printed by the independent
// model tools/animation_start_reference.py.
TEST(AnimationCursor, RandomStartAsTheReferenceModel)
{
    struct Row {
        uint32_t seed;
        std::vector<uint32_t> lengths;
        bool hasRange;
        uint16_t rangeStart;
        uint16_t rangeEnd;
        int32_t tick;
        uint64_t clock;
        uint32_t frame;
        uint32_t nextFrame;
        int32_t frameStartTick;
        uint64_t endClock;
    };
    // A random start moves the clock back by the time already played. In the second row frames 0
    // and 1 took 3 + 4 = 7 ticks, which is 140,000,000 ns. In the third the cursor is 7 ticks into
    // frame 0, so the frame start goes from tick 7 to 0 as well. In the last row 233 ticks are
    // more than the clock holds, so it stops at 0 instead of wrapping.
    const Row rows[] = {
        { 1u, {3, 4, 5, 6, 7}, false, 0, 0, 100, 1000000000000ull, 0, 1, 100, 1000000000000ull },
        { 625341585u, {3, 4, 5, 6, 7}, false, 0, 0, 100, 1000000000000ull, 2, 3, 100, 999860000000ull },
        { 123456789u, {10, 1, 1, 50}, false, 0, 0, 7, 1000000000000ull, 0, 1, 0, 999860000000ull },
        { 987654321u, {2, 2}, false, 0, 0, 0, 1000000000000ull, 0, 1, 0, 1000000000000ull },
        { 42u, {9}, false, 0, 0, 50, 1000000000000ull, 0, 0, 50, 1000000000000ull },
        { 42u, {}, false, 0, 0, 50, 1000000000000ull, 0, 0, 50, 1000000000000ull },
        { 99u, {0, 0, 0, 0}, false, 0, 0, 5, 1000000000000ull, 2, 3, 5, 1000000000000ull },
        { 31337u, {}, true, 10, 20, 300, 1000000000000ull, 8, 9, 300, 999840000000ull },
        { 31337u, {}, true, 10, 11, 300, 1000000000000ull, 0, 0, 300, 1000000000000ull },
        { 5u, {1000, 1000, 1000}, false, 0, 0, 0, 600000000ull, 0, 1, -233, 0ull },
    };
    // The loop below replaces the shared generator, so its state is kept here and put back at the
    // end. The checks in between are EXPECT, which do not leave the test on a failure, so the
    // restore is still reached.
    const Lcg30 saved = Lcg30::Shared();
    for (const Row& row : rows) {
        Lcg30::Shared() = Lcg30(row.seed, 0x01C64E6Du);
        AnimationClock::Set(row.clock);
        SharedPtr<const FrameTimeline> frames = row.hasRange ? Range(row.rangeStart, row.rangeEnd) : Lengths(row.lengths);
        AnimationCursor cursor;
        // The arguments are the loop mode, the delay, the tick, the random start switch, the
        // loop-back, the most loops and the wrap. The delay of 3 is stored but does not show in
        // the expected clocks.
        cursor.Init(frames, 7, 3, row.tick, true, 2, 9, true);
        EXPECT_EQ(cursor.frame, row.frame) << row.seed;
        EXPECT_EQ(cursor.nextFrame, row.nextFrame) << row.seed;
        EXPECT_EQ(cursor.frameStartTick, row.frameStartTick) << row.seed;
        EXPECT_EQ(cursor.lastTick, row.tick) << row.seed;
        EXPECT_EQ(cursor.clock, row.endClock) << row.seed;
        EXPECT_EQ(cursor.loopMode, 7);
        EXPECT_EQ(cursor.delay, 3u);
        EXPECT_EQ(cursor.loopBack, 2);
        EXPECT_EQ(cursor.maxLoops, 9u);
        EXPECT_TRUE(cursor.wrapToZero);
        EXPECT_FALSE(cursor.finished);
    }
    Lcg30::Shared() = saved;
}

TEST(AnimationCursor, RandomStartOverFiveFramesNeverPicksTheLastAndOffStartsAtZero)
{
    std::vector<int> seen(5, 0);
    for (int i = 0; i < 400; ++i) {
        AnimationCursor cursor;
        cursor.Init(Lengths({1, 1, 1, 1, 1}), 0, 0, 0, true, -1, 0, false);
        // Must come before the count below, which uses the frame as an index into five entries.
        ASSERT_LT(cursor.frame, 5u);
        ++seen[cursor.frame];
        EXPECT_EQ(cursor.nextFrame, cursor.frame + 1);
    }
    EXPECT_EQ(seen[4], 0);
    for (int f = 0; f < 4; ++f)
        EXPECT_GT(seen[size_t(f)], 0) << f;

    // A copy of the generator taken before the three starts. Their states can be compared
    // afterwards because a start without a choice to make must not use up a draw.
    const Lcg30 before = Lcg30::Shared();
    AnimationCursor plain;
    plain.Init(Lengths({1, 1, 1, 1, 1}), 0, 0, 0, false, -1, 0, false);
    EXPECT_EQ(plain.frame, 0u);
    EXPECT_EQ(plain.nextFrame, 1u);
    AnimationCursor single;
    single.Init(Lengths({4}), 0, 0, 0, true, -1, 0, false);
    EXPECT_EQ(single.frame, 0u);
    EXPECT_EQ(single.nextFrame, 0u);
    AnimationCursor none;
    none.Init(Lengths({}), 0, 0, 0, true, -1, 0, false);
    EXPECT_EQ(none.frame, 0u);
    EXPECT_EQ(none.nextFrame, 0u);
    // None of the three drew from the shared generator.
    EXPECT_EQ(Lcg30::Shared().State(), before.State());
}

// Definitions and frames by id that the test releases step by step; frames are asked per key.
class StagedSource final : public AnimationSource {
public:
    // Knows id 4 only, and returns null for it as well until the test sets the definition.
    SharedPtr<SequenceDefinition> Definition(int32_t id) override { return id == 4 ? definition : nullptr; }
    SharedPtr<const FrameTimeline> Frames(const SequenceDefinition&, int32_t frameKey, const SharedPtr<Model>&) override
    {
        // The key is recorded even if no frames are returned, so the test can count the failed
        // requests too.
        askedKeys.push_back(frameKey);
        return frameKey == readyKey ? frames : nullptr;
    }
    SharedPtr<SequenceDefinition> definition;
    SharedPtr<const FrameTimeline> frames;
    int32_t readyKey = -1;
    std::vector<int32_t> askedKeys;
};

TEST(AnimatedModel, CreateBindsTheDefinitionAndPrepareWaitsForFramesOfTheCurrentKey)
{
    StagedSource source;
    SharedPtr<AnimatedModel> early = AnimatedModel::Create(source, 4, 6, 2, false, true);
    ASSERT_TRUE(early);
    EXPECT_FALSE(early->definition);
    // Without a definition Prepare returns before it asks for frames, which is why no key has been
    // recorded.
    EXPECT_FALSE(early->Prepare(source, 1, nullptr, 10));
    EXPECT_TRUE(source.askedKeys.empty());

    source.definition = MakeHeapShared<SequenceDefinition>(nullptr, 4);
    source.definition->number2 = 3;
    source.definition->byte8 = 5;
    SharedPtr<AnimatedModel> player = AnimatedModel::Create(source, 4, 6, 2, false, true);
    EXPECT_EQ(player->definition.Get(), source.definition.Get());
    // Pending frames: false every time, no cursor.
    EXPECT_FALSE(player->Prepare(source, 1, nullptr, 10));
    EXPECT_FALSE(player->Prepare(source, 1, nullptr, 11));
    EXPECT_FALSE(player->cursor);
    // Frames without a frame make no cursor either.
    source.frames = Lengths({});
    source.readyKey = 1;
    EXPECT_FALSE(player->Prepare(source, 1, nullptr, 12));
    // Frames of another key: the new key is asked for.
    source.frames = Lengths({2, 3, 4});
    source.readyKey = 2;
    EXPECT_FALSE(player->Prepare(source, 1, nullptr, 13));
    ASSERT_TRUE(player->Prepare(source, 2, nullptr, 14));
    EXPECT_EQ(player->modelKey, 2);
    // Four waiting calls asked for key 1 and the successful one for key 2. The early player added
    // nothing to the list.
    EXPECT_EQ(source.askedKeys, (std::vector<int32_t> {1, 1, 1, 1, 2}));
    ASSERT_TRUE(player->cursor);
    const AnimationCursor& cursor = *player->cursor;
    // Loop mode and delay come from the arguments of Create, loop-back and most loops from number2
    // and byte8 of the definition, and the start tick from the Prepare call that succeeded.
    EXPECT_EQ(cursor.loopMode, 2);
    EXPECT_EQ(cursor.delay, 6u);
    EXPECT_TRUE(cursor.wrapToZero);
    EXPECT_EQ(cursor.loopBack, 3);
    EXPECT_EQ(cursor.maxLoops, 5u);
    EXPECT_EQ(cursor.frameStartTick, 14);
    EXPECT_EQ(cursor.frame, 0u);
    EXPECT_EQ(cursor.nextFrame, 1u);
    // Once made, the cursor stays and nothing more is asked.
    EXPECT_TRUE(player->Prepare(source, 9, nullptr, 15));
    EXPECT_EQ(source.askedKeys.size(), 5u);
}

TEST(AnimatedModel, PlayersAndCursorsComeFromTheHeapOncePoolsAreFull)
{
    StagedSource source;
    source.definition = MakeHeapShared<SequenceDefinition>(nullptr, 4);
    source.frames = Lengths({1, 1});
    source.readyKey = 0;
    std::vector<SharedPtr<AnimatedModel>> players;
    players.reserve(size_t(PoolCapacity::kAnimator) + 1);
    // Runs one time more than the capacity, and the players stay in the vector, so the last cursor
    // cannot find a free place in the pool.
    for (int32_t i = 0; i <= PoolCapacity::kAnimator; ++i) {
        players.push_back(AnimatedModel::Create(source, 4, 0, 0, false, false));
        ASSERT_TRUE(players.back());
        ASSERT_TRUE(players.back()->Prepare(source, 0, nullptr, 0));
    }
    // Earlier tests may still hold pooled players, so at least the last one is on the heap.
    EXPECT_TRUE(players.back()->cursor.IsFromHeap());
    EXPECT_FALSE(players.front()->cursor.IsFromHeap());
    players.clear(); // ASan reports any heap block or cursor not given back
    // Destroying the players has freed their places, so a new cursor comes from the pool again.
    SharedPtr<AnimatedModel> again = AnimatedModel::Create(source, 4, 0, 0, false, false);
    ASSERT_TRUE(again->Prepare(source, 0, nullptr, 0));
    EXPECT_FALSE(again->cursor.IsFromHeap());
}

} // namespace
} // namespace hvn
