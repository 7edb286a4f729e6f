// Restarting a frame-length cursor midway through its sequence, against the independent python
// model of tools/timed_track_restart_reference.py.

#include "core/HeapShared.h"
#include "models/AnimationPlayer.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace hvn;

namespace {

TEST(TimedTrackRestartTest, AgreesWithTheReferenceModel)
{
    const std::string command = "/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/timed_track_restart_reference.py";
    // The deleter closes the pipe on every way out, including the early returns of the ASSERT
    // macros.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    std::string text;
    char chunk[4096];
    // The chunk has no terminating zero, so exactly n bytes are appended; 0 means end of output or
    // an error.
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe.get())) > 0;)
        text.append(chunk, n);
    std::istringstream lines(text);
    std::string line;
    int cases = 0;
    while (std::getline(lines, line)) {
        // A line holds nine inputs, a separator and six expected results. The frame lengths are
        // joined by commas without spaces, because >> stops at white space.
        std::istringstream in(line);
        std::string lengthText, bar;
        int32_t mode, loopBack, wrap, tick, frame, next, finished, startTick;
        uint32_t maxLoops, loops, elapsed, start, loopsAfter, delay;
        in >> lengthText >> mode >> loopBack >> wrap >> maxLoops >> loops >> tick >> elapsed >> start >> bar >> frame >> next
            >> finished >> loopsAfter >> startTick >> delay;
        ASSERT_FALSE(in.fail()) << line;
        auto timeline = MakeHeapShared<FrameTimeline>();
        std::istringstream numbers(lengthText);
        for (std::string n; std::getline(numbers, n, ',');)
            timeline->lengths.push_back(uint32_t(std::stoul(n)));
        AnimationCursor c;
        c.timeline = timeline;
        c.loopMode = mode;
        c.loopBack = loopBack;
        c.wrapToZero = wrap != 0;
        c.maxLoops = maxLoops;
        // Puts the cursor in a known state once its timeline and loop settings are in place;
        // Restart then moves it.
        c.Start(0, 0);
        TimedTrack::Restart(c, tick, elapsed, loops, start);
        EXPECT_EQ(c.finished, finished != 0) << line;
        EXPECT_EQ(c.loopsDone, loopsAfter) << line;
        EXPECT_EQ(c.delay, delay) << line;
        // The frame position is compared only while the cursor is still running.
        if (finished == 0) {
            EXPECT_EQ(int32_t(c.frame), frame) << line;
            EXPECT_EQ(int32_t(c.nextFrame), next) << line;
            EXPECT_EQ(c.frameStartTick, startTick) << line;
        }
        ++cases;
    }
    // popen succeeds even if the script cannot run, since it merely starts a shell; the count
    // turns missing output into a failure.
    EXPECT_EQ(cases, 15);
}

} // namespace
