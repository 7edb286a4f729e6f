#include "camera/CameraPath.h"

#include "CameraTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace hvn {
namespace {

using namespace camera_test;

constexpr float kNoSpeed[3] = { 0.0f, 0.0f, 0.0f };
constexpr float kJump[3] = { std::numeric_limits<float>::infinity(), 0.0f, 0.0f };

CameraPath TimedPath(const std::vector<CameraCurve>& curves, double start, double end, double duration)
{
    CameraPath path(CameraPath::kTimed);
    for (const CameraCurve& curve : curves) {
        path.AppendSegment(curve);
        path.startSpeeds.push_back(start);
        path.endSpeeds.push_back(end);
        path.durations.push_back(duration);
    }
    return path;
}

// The decoded two-segment timed path, frame by frame, against the float64 reference model.
TEST(CameraPathTest, TimedPathFollowsTheReferenceFrameByFrame)
{
    const CameraCase& c = FindCase("path", "timed");
    PacketBuffer buffer = BufferOf(c.body, c.body.size());
    CameraPath path(CameraPath::kTimed);
    ASSERT_TRUE(path.Decode(buffer));
    EXPECT_EQ(buffer.Remaining(), 0u);
    ASSERT_EQ(path.segments.size(), 2u);
    const std::vector<double>& segments = c.values.at("segments");
    const std::vector<double>& distances = c.values.at("distances");
    ASSERT_EQ(segments.size(), distances.size());
    for (size_t frame = 0; frame < distances.size(); ++frame) {
        path.Advance(kNoSpeed, kJump, 0.05f);
        ASSERT_EQ(path.segmentIndex, int32_t(segments[frame])) << "frame " << frame;
        // Single-precision time steps against double: well within a unit over thousands.
        ASSERT_NEAR(path.distance, distances[frame], 0.05 + 2e-5 * distances[frame]) << "frame " << frame;
    }
    EXPECT_TRUE(path.pendingEvents.empty());
}

// The decoded piece-rate and accelerated paths, frame by frame, against the float64 reference:
// the segment exactly, the piece position of the piece rule to rounding, and the distance within
// what the chord table and the reference's arc length may differ by.
TEST(CameraPathTest, PieceRateAndAcceleratedPathsFollowTheReference)
{
    struct Case {
        const char* name;
        int32_t rule;
    };
    const Case cases[] = { { "pieces", CameraPath::kPieceRate }, { "accelerated", CameraPath::kAccelerated } };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const CameraCase& c = FindCase("path", k.name);
        PacketBuffer buffer = BufferOf(c.body, c.body.size());
        CameraPath path(k.rule);
        ASSERT_TRUE(path.Decode(buffer));
        EXPECT_EQ(buffer.Remaining(), 0u);
        const std::vector<double>& s = c.values.at("speed");
        const std::vector<double>& a = c.values.at("acceleration");
        const float speed[3] = { float(s.at(0)), float(s.at(1)), float(s.at(2)) };
        const float acceleration[3] = { float(a.at(0)), float(a.at(1)), float(a.at(2)) };
        const float dt = float(c.values.at("dt").at(0));
        const std::vector<double>& segments = c.values.at("segments");
        const std::vector<double>& positions = c.values.at("positions");
        const std::vector<double>& distances = c.values.at("distances");
        ASSERT_EQ(segments.size(), distances.size());
        bool reachedEnd = false;
        for (size_t frame = 0; frame < distances.size(); ++frame) {
            path.Advance(speed, acceleration, dt);
            ASSERT_EQ(path.segmentIndex, int32_t(segments[frame])) << "frame " << frame;
            if (k.rule == CameraPath::kPieceRate) {
                ASSERT_NEAR(path.fractionalPosition, positions[frame], 1e-6) << "frame " << frame;
            }
            ASSERT_NEAR(path.distance, distances[frame], 0.5 + 1e-5 * distances[frame]) << "frame " << frame;
            reachedEnd = reachedEnd || path.IsAtEnd();
        }
        EXPECT_TRUE(reachedEnd);
        EXPECT_FALSE(path.Advance(speed, acceleration, dt));
    }
}

TEST(CameraPathTest, TimedSpeeds)
{
    struct Case {
        double duration;
        float seconds;
        double distance;
    };
    // Length 1000 with start = end = 1: the duration in seconds to cross, or 1 unit/s without one.
    const Case cases[] = { { 4.0, 1.0f, 250.0 }, { 4.0, 2.0f, 500.0 }, { 0.0, 1.0f, 1.0 }, { 2.0, 0.05f, 25.0 } };
    for (const Case& c : cases) {
        CameraPath path = TimedPath({ StraightCurve({ { 0, 0, 0 }, { 1000, 0, 0 } }) }, 1.0, 1.0, c.duration);
        for (int frame = 0; frame < int(std::lround(c.seconds / 0.05f)); ++frame)
            EXPECT_TRUE(path.Advance(kNoSpeed, kJump, 0.05f));
        EXPECT_NEAR(path.distance, c.distance, 1e-3 * c.distance) << c.duration << " " << c.seconds;
    }
}

// A 0.05 s frame is three sub-steps of 0.02, 0.02 and 0.01 s: the accelerated rule moves its
// whole speed in each, the piece rule moves by each sub-step's share. A frame of a whole number
// of sub-steps takes exactly that many.
TEST(CameraPathTest, FrameIsThreeSubSteps)
{
    const float speed[3] = { 7.0f, 0.0f, 0.0f };
    const std::pair<float, double> frames[] = { { 0.05f, 21.0 }, { 0.02f, 7.0 }, { 0.04f, 14.0 } };
    for (const auto& [dt, moved] : frames) {
        CameraPath accelerated(CameraPath::kAccelerated);
        accelerated.AppendSegment(StraightCurve({ { 0, 0, 0 }, { 5000, 0, 0 } }));
        accelerated.Advance(speed, kJump, dt);
        EXPECT_NEAR(accelerated.distance, moved, 1e-6) << dt;
    }

    CameraPath pieces(CameraPath::kPieceRate);
    pieces.AppendSegment(StraightCurve({ { 0, 0, 0 }, { 100, 0, 0 }, { 400, 0, 0 }, { 410, 0, 0 }, { 1000, 0, 0 } }));
    pieces.startSpeeds.push_back(0.25);
    pieces.endSpeeds.push_back(0.25);
    pieces.Advance(kNoSpeed, kJump, 0.05f);
    EXPECT_NEAR(pieces.fractionalPosition, 0.625, 1e-6);
}

// The timed rule blends from the start speed to the end speed over the segment's length, a
// segment of length 1 or less included.
TEST(CameraPathTest, TimedSpeedBlendsOnShortSegmentsToo)
{
    for (double length : { 0.5, 1.0, 8.0 }) {
        SCOPED_TRACE(length);
        CameraPath path = TimedPath({ StraightCurve({ { 0, 0, 0 }, { length, 0, 0 } }) }, 1.0, 3.0, 0.0);
        path.Advance(kNoSpeed, kJump, 0.02f);
        // From distance 0 the start speed alone: 1 unit a second for 0.02 s.
        EXPECT_NEAR(path.distance, 0.02, 1e-6);
        path.distance = length / 2;
        path.Advance(kNoSpeed, kJump, 0.02f);
        EXPECT_NEAR(path.distance, length / 2 + 2.0 * 0.02, 1e-6);
    }
}

// Segments pushed on the public list by hand, without waits or speeds: they hold no wait, and a
// missing speed is 0.
TEST(CameraPathTest, SegmentsAddedByHandHoldNoWaitAndMissingSpeedsAreZero)
{
    CameraPath timed(CameraPath::kTimed);
    timed.segments.push_back(StraightCurve({ { 0, 0, 0 }, { 10, 0, 0 } }));
    timed.segments.push_back(StraightCurve({ { 10, 0, 0 }, { 20, 0, 0 } }));
    timed.startSpeeds = { 100.0, 100.0 };
    timed.endSpeeds = { 100.0, 100.0 };
    timed.durations = { 0.0, 0.0 };
    EXPECT_TRUE(timed.Advance(kNoSpeed, kJump, 0.05f));
    EXPECT_NEAR(timed.distance, 5.0, 1e-4);
    for (int i = 0; i < 10; ++i)
        timed.Advance(kNoSpeed, kJump, 0.05f);
    EXPECT_TRUE(timed.IsAtEnd());

    for (int32_t rule : { CameraPath::kTimed, CameraPath::kPieceRate }) {
        SCOPED_TRACE(rule);
        CameraPath bare(rule);
        bare.AppendSegment(StraightCurve({ { 0, 0, 0 }, { 10, 0, 0 }, { 20, 0, 0 } }));
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(bare.Advance(kNoSpeed, kJump, 0.05f));
        EXPECT_EQ(bare.distance, 0.0);
        EXPECT_EQ(bare.speed, 0.0);
    }
}

TEST(CameraPathTest, AcceleratedRule)
{
    // The camera's defaults: no maximum speed, jumping acceleration: the path does not move.
    CameraPath still(CameraPath::kAccelerated);
    still.AppendSegment(StraightCurve({ { 0, 0, 0 }, { 1000, 0, 0 } }));
    for (int i = 0; i < 20; ++i)
        still.Advance(kNoSpeed, kJump, 0.05f);
    EXPECT_EQ(still.distance, 0.0);

    // a = 100: +2 per sub-step up to |maxSpeed| = 5, braking once a / 2 exceeds what is left.
    const float maxSpeed[3] = { 3.0f, 4.0f, 0.0f };
    const float acceleration[3] = { 60.0f, 80.0f, 0.0f };
    CameraPath path(CameraPath::kAccelerated);
    path.AppendSegment(StraightCurve({ { 0, 0, 0 }, { 200, 0, 0 } }));
    const double expectedSpeeds[] = { 2.0, 4.0, 5.0, 5.0 };
    for (double v : expectedSpeeds) {
        path.Advance(maxSpeed, acceleration, 0.02f);
        EXPECT_NEAR(path.speed, v, 1e-6);
    }
    while (200.0 - path.distance >= 50.0)
        path.Advance(maxSpeed, acceleration, 0.02f);
    path.Advance(maxSpeed, acceleration, 0.02f);
    EXPECT_NEAR(path.speed, 3.0, 1e-6);
}

TEST(CameraPathTest, PieceRateMovesOnePiecePerTickWhateverTheirLengths)
{
    CameraPath path(CameraPath::kPieceRate);
    path.AppendSegment(StraightCurve({ { 0, 0, 0 }, { 10, 0, 0 }, { 2000, 0, 0 }, { 2010, 0, 0 } }));
    path.startSpeeds.push_back(1.0);
    path.endSpeeds.push_back(1.0);
    // 50 x the single-precision sub-step falls a hair short of a whole piece.
    const double expected[] = { 10.0, 2000.0, 2010.0 };
    for (double d : expected) {
        EXPECT_TRUE(path.Advance(kNoSpeed, kJump, 0.02f));
        EXPECT_NEAR(path.distance, d, 1e-3);
    }
    EXPECT_TRUE(path.Advance(kNoSpeed, kJump, 0.02f));
    EXPECT_EQ(path.distance, path.segments[0].TotalLength());
    EXPECT_FALSE(path.Advance(kNoSpeed, kJump, 0.02f));

    CameraPath stuck(CameraPath::kPieceRate);
    stuck.AppendSegment(StraightCurve({ { 0, 0, 0 }, { 10, 0, 0 } }));
    stuck.startSpeeds.push_back(0.0);
    stuck.endSpeeds.push_back(1.0);
    for (int i = 0; i < 10; ++i)
        stuck.Advance(kNoSpeed, kJump, 0.05f);
    EXPECT_EQ(stuck.distance, 0.0);
}

// Waits of 1.5 s before the first segment and 1 s at the joint; each segment takes 1 s.
TEST(CameraPathTest, WaitsHoldAtSegmentStarts)
{
    CameraPath path = TimedPath({ StraightCurve({ { 0, 0, 0 }, { 100, 0, 0 } }), StraightCurve({ { 100, 0, 0 }, { 200, 0, 0 } }) },
                                1.0, 1.0, 1.0);
    path.waits = { 1.5f, 1.0f };
    struct Check {
        int frames;
        int32_t segment;
        double distance;
        double tolerance;
    };
    const Check checks[] = {
        { 29, 0, 0.0, 0.0 },   // 1.45 s: still waiting
        { 31, 0, 5.0, 0.01 },  // 1.55 s: 0.05 s of motion
        { 60, 1, 0.0, 0.0 },   // 3.0 s: in the wait at the joint
        // 3.6 s: 0.1 s into the second segment, less the sub-step that the first segment's last
        // hair of distance used whole.
        { 72, 1, 9.0, 1.01 },
    };
    int done = 0;
    for (const Check& check : checks) {
        for (; done < check.frames; ++done)
            path.Advance(kNoSpeed, kJump, 0.05f);
        EXPECT_EQ(path.segmentIndex, check.segment) << check.frames;
        EXPECT_NEAR(path.distance, check.distance, check.tolerance) << check.frames;
    }
}

TEST(CameraPathTest, RestsAtTheEndAndPostsAppendedEventsOnce)
{
    CameraPath path = TimedPath({ StraightCurve({ { 0, 0, 0 }, { 10, 0, 0 } }), StraightCurve({ { 10, 0, 0 }, { 20, 0, 0 } }) },
                                1.0, 1.0, 0.1);
    std::vector<int32_t> events;
    int advancing = 0;
    while (path.Advance(kNoSpeed, kJump, 0.05f) && advancing < 100)
        ++advancing;
    EXPECT_LT(advancing, 100);
    EXPECT_TRUE(path.IsAtEnd());
    EXPECT_LT(Distance(path.CurrentPoint(), { 20, 0, 0 }), 1e-9);
    EXPECT_FALSE(path.Advance(kNoSpeed, kJump, 0.05f));
    EXPECT_TRUE(path.TakeEvents(events));
    EXPECT_EQ(events, (std::vector<int32_t> { -1 }));
    EXPECT_FALSE(path.TakeEvents(events));
    EXPECT_EQ(events.size(), 1u);
}

TEST(CameraPathTest, EmptyOrUnknownPathsDoNotMove)
{
    CameraPath empty(CameraPath::kTimed);
    EXPECT_FALSE(empty.Advance(kNoSpeed, kJump, 0.05f));
    EXPECT_EQ(empty.CurrentPoint(), (Vector3d {}));
    EXPECT_EQ(empty.CurrentRoll(), 0.0);

    CameraPath unknown(7);
    unknown.AppendSegment(StraightCurve({ { 0, 0, 0 }, { 10, 0, 0 } }));
    EXPECT_FALSE(unknown.Advance(kNoSpeed, kJump, 0.05f));

    const uint8_t none[] = { 0 };
    PacketBuffer buffer = PacketBuffer::FromBytes(none, 1);
    CameraPath decoded(CameraPath::kAccelerated);
    ASSERT_TRUE(decoded.Decode(buffer));
    EXPECT_EQ(decoded.ready, 1);
    EXPECT_FALSE(decoded.IsReady());
}

// Broken frame times end the call: NaN moves nothing, a huge one stops after its sub-step cap.
TEST(CameraPathTest, BrokenFrameTimesReturn)
{
    for (float dt : { std::numeric_limits<float>::quiet_NaN(), 1e30f, std::numeric_limits<float>::infinity(), -1.0f }) {
        CameraPath path = TimedPath({ StraightCurve({ { 0, 0, 0 }, { 1e6, 0, 0 } }) }, 1.0, 1.0, 0.0);
        path.Advance(kNoSpeed, kJump, dt);
        EXPECT_TRUE(path.distance >= 0.0 && path.distance <= 1e6) << dt;
    }
}

TEST(CameraPathTest, TruncatedOrNonFiniteBodiesLeaveThePathUnchanged)
{
    const CameraCase& c = FindCase("path", "timed");
    const auto expectUnchanged = [](const std::vector<uint8_t>& body) {
        CameraPath path = TimedPath({ StraightCurve({ { 0, 0, 0 }, { 10, 0, 0 } }) }, 2.0, 3.0, 4.0);
        path.distance = 5.0;
        PacketBuffer buffer = BufferOf(body, body.size());
        EXPECT_FALSE(path.Decode(buffer));
        EXPECT_EQ(path.segments.size(), 1u);
        EXPECT_EQ(path.distance, 5.0);
        EXPECT_EQ(path.durations, (std::vector<double> { 4.0 }));
    };
    for (size_t n = 0; n < c.body.size(); ++n)
        expectUnchanged(std::vector<uint8_t>(c.body.begin(), c.body.begin() + long(n)));
    // The first segment's wait, the float after its curve, not a number.
    {
        PacketBuffer reader = BufferOf(c.body, c.body.size());
        (void)reader.ReadU8();
        CameraCurve curve;
        ASSERT_TRUE(curve.Decode(reader));
        const size_t at = size_t(reader.Position());
        ASSERT_LE(at + 4, c.body.size());
        std::vector<uint8_t> body = c.body;
        // A quiet NaN, high byte first as the body's floats are.
        const uint8_t nan[4] = { 0x7F, 0xC0, 0x00, 0x00 };
        std::copy(nan, nan + 4, body.begin() + long(at));
        expectUnchanged(body);
    }
    // The last float of the body is the second segment's duration: make it infinite.
    std::vector<uint8_t> body = c.body;
    body[body.size() - 4] = 0x7F;
    body[body.size() - 3] = 0x80;
    body[body.size() - 2] = 0x00;
    body[body.size() - 1] = 0x00;
    expectUnchanged(body);
}

} // namespace
} // namespace hvn
