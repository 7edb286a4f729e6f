/*
 * Drives the camera's target and eye controllers directly, with no camera around them. Packet
 * bodies from the shared camera cases go through Decode, with the fixture's resolver standing
 * between an entity's kind and index and the entities a test has made, and the decoded fields are
 * compared with the values stored beside the body. The blending tests pass the clock in as a plain
 * number, so a result depends on the given time and not on when the test runs. Other tests fill
 * the controllers through Bind, Aim or their public fields and then check smoothing, pitch limits,
 * flight steps, ground probing and the factories.
 */
#include "camera/CameraControllers.h"

#include "CameraTestSupport.h"
#include "core/Quaterniond.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

namespace hvn {
namespace {

using namespace camera_test;

class CameraControllersTest : public EntityTest {
protected:
    // The returned callback captures the fixture by pointer, so it may be used only while the test
    // object lives. It searches the entities at the time of the call, which means a test can add
    // or drop entities after handing it out.
    CameraEntityResolver Resolver()
    {
        return [this](int32_t kind, int32_t index) -> SharedPtr<SceneEntity> {
            // Recorded before the search, so a request that finds nothing is still in the list.
            resolved.push_back({ kind, index });
            for (const SharedPtr<TestEntity>& e : entities) {
                if (e->GetEntityType() == kind && e->GetEntityIndex() == index)
                    return e;
            }
            return {};
        };
    }
    std::vector<std::pair<int32_t, int32_t>> resolved;
};

// Every prefix of a body fails and leaves the controller as it was (checked by `same`); a NaN
// written over each float position does too.
template <typename Controller, typename DecodeFn, typename SameFn>
void ExpectHostileBodiesRefused(const std::vector<uint8_t>& body, const std::vector<size_t>& floats, DecodeFn decode,
                                SameFn same)
{
    // Stops one byte short of the full body, since the whole body is valid. The length 0 is
    // included, and a fresh controller per length keeps one failed decode from hiding what the
    // next one wrote.
    for (size_t n = 0; n < body.size(); ++n) {
        Controller controller;
        PacketBuffer buffer = BufferOf(body, n);
        EXPECT_FALSE(decode(controller, buffer)) << n;
        EXPECT_TRUE(same(controller)) << n;
    }
    for (size_t at : floats) {
        std::vector<uint8_t> nan = body;
        // The bytes 7F C0 00 00 are a quiet NaN with the high byte first. Each entry of `floats`
        // is therefore the offset of a float's first byte, and an offset that is off by one would
        // damage two neighbouring values instead.
        nan[at] = 0x7F;
        nan[at + 1] = 0xC0;
        nan[at + 2] = 0;
        nan[at + 3] = 0;
        Controller controller;
        PacketBuffer buffer = BufferOf(nan, nan.size());
        EXPECT_FALSE(decode(controller, buffer)) << "NaN at " << at;
        EXPECT_TRUE(same(controller)) << "NaN at " << at;
    }
}

TEST_F(CameraControllersTest, FixedAndFreeFlightBodies)
{
    const CameraCase& fixed = FindCase("fixed", "point");
    FixedTargetController target;
    PacketBuffer buffer = BufferOf(fixed.body, fixed.body.size());
    ASSERT_TRUE(target.Decode(buffer, Resolver()));
    const std::vector<double>& p = fixed.values.at("point");
    EXPECT_EQ(target.wanted, (Vector3d { p[0], p[1], p[2] }));
    EXPECT_TRUE(target.IsReady());
    FixedEyeController eye;
    // The first decode has consumed the buffer, so the second controller needs a new one over the
    // same bytes.
    buffer = BufferOf(fixed.body, fixed.body.size());
    ASSERT_TRUE(eye.Decode(buffer, Resolver(), 0));
    EXPECT_EQ(eye.wanted, (Vector3d { p[0], p[1], p[2] }));
    // The three offsets are the x, y and z floats. Spoiling only z must still leave `wanted` at
    // zero, so the decode may not store x and y before all three are accepted.
    ExpectHostileBodiesRefused<FixedTargetController>(
        fixed.body, { 0, 4, 8 }, [&](FixedTargetController& c, PacketBuffer& b) { return c.Decode(b, Resolver()); },
        [](FixedTargetController& c) { return c.ready == 0 && c.wanted == Vector3d {}; });

    const CameraCase& flight = FindCase("flight", "orientation");
    FreeFlightTargetController free;
    buffer = BufferOf(flight.body, flight.body.size());
    ASSERT_TRUE(free.Decode(buffer, Resolver()));
    const std::vector<double>& q = flight.values.at("orientation");
    // The case holds doubles while the body carries floats, hence the narrowing before the
    // comparison.
    EXPECT_FLOAT_EQ(free.orientation.y, float(q[1]));
    EXPECT_FLOAT_EQ(free.orientation.w, float(q[3]));
    ExpectHostileBodiesRefused<FreeFlightTargetController>(
        flight.body, { 0, 4, 8, 12 }, [&](FreeFlightTargetController& c, PacketBuffer& b) { return c.Decode(b, Resolver()); },
        [](FreeFlightTargetController& c) { return c.ready == 0 && c.orientation == Quaternion {}; });
}

TEST_F(CameraControllersTest, FollowBodyResolvesItsEntityAndTurnsItsOffset)
{
    const CameraCase& c = FindCase("follow", "entity");
    // Kind and index come from the case so that the resolver can match them. The third argument is
    // the entity's level, which the decode is expected to copy into renderLevel.
    SharedPtr<TestEntity> entity = MakeEntity(int32_t(c.values.at("kind")[0]), int32_t(c.values.at("index")[0]), 2);
    entity->position = { 1000.0f, 50.0f, 2000.0f };
    FollowTargetController follow;
    PacketBuffer buffer = BufferOf(c.body, c.body.size());
    ASSERT_TRUE(follow.Decode(buffer, Resolver()));
    // Comparing the whole list also proves that the entity was asked for exactly once. The index
    // 513 is 0x0201, so reading its bytes in the wrong order would give 258 and fail here.
    EXPECT_EQ(resolved, (std::vector<std::pair<int32_t, int32_t>> { { 2, 513 } }));
    EXPECT_EQ(follow.GetEntity().Get(), entity.Get());
    EXPECT_EQ(follow.renderLevel, 2);
    EXPECT_EQ(follow.entityFrame, 1);
    // Turned a quarter about y, the offset (0, 400, -25.5) points along -x.
    Quaterniond quarter;
    Quaterniond::FromAxisAngle(quarter, { 0, 1, 0 }, std::numbers::pi / 2);
    // The node stores its rotation as floats, which is why the turned result is allowed 1e-4 while
    // the unturned one further down must hold to 1e-9.
    entity->Node()->rotation = { float(quarter.x), float(quarter.y), float(quarter.z), float(quarter.w) };
    Vector3d wanted;
    ASSERT_TRUE(follow.GetWantedLookAt(wanted));
    EXPECT_NEAR(wanted.x, 1000.0 - 25.5, 1e-4);
    EXPECT_NEAR(wanted.y, 450.0, 1e-4);
    EXPECT_NEAR(wanted.z, 2000.0, 1e-4);
    // With entityFrame off the offset is added along the world axes although the entity is still
    // turned: z becomes 2000 - 25.5 = 1974.5.
    follow.entityFrame = 0;
    ASSERT_TRUE(follow.GetWantedLookAt(wanted));
    EXPECT_NEAR(wanted.z, 2000.0 - 25.5, 1e-9);
    // A gone entity reports no points to smooth.
    SmoothingPoints points;
    EXPECT_TRUE(follow.GetSmoothingPoints(points));
    // The fixture's list and the local pointer both keep the entity alive, so both must let go.
    // The controller's own reference is expected not to keep it.
    entities.clear();
    entity = {};
    EXPECT_FALSE(follow.GetSmoothingPoints(points));

    // An entityIndex of -1 is the unbound state. Kind and index precede the floats in the body, so
    // a decode that stored them as it read would be caught when a later float is cut off or NaN.
    ExpectHostileBodiesRefused<FollowTargetController>(
        c.body, { 3, 7, 11 }, [&](FollowTargetController& f, PacketBuffer& b) { return f.Decode(b, Resolver()); },
        [](FollowTargetController& f) { return f.ready == 0 && f.entityIndex == -1 && f.offset == Vector3d {}; });
}

TEST_F(CameraControllersTest, OrbitBodyWithDurationZeroJumps)
{
    const CameraCase& c = FindCase("orbit", "entity");
    OrbitEyeController orbit;
    PacketBuffer buffer = BufferOf(c.body, c.body.size());
    // No entity has been made, so the resolver returns an empty pointer. The decode must succeed
    // all the same and keep the kind and index it read.
    ASSERT_TRUE(orbit.Decode(buffer, Resolver(), 5000));
    EXPECT_EQ(buffer.Remaining(), 0u);
    const std::vector<double>& q = c.values.at("orientation");
    EXPECT_FLOAT_EQ(float(orbit.wantedOrientation.y), float(q[1]));
    // The jump has to reach the current orientation as well as the wanted one, otherwise the
    // per-frame smoothing would still turn the camera after it.
    EXPECT_FLOAT_EQ(float(orbit.currentOrientation.w), float(q[3]));
    EXPECT_EQ(orbit.OffsetAt(5000), (Vector3d { 0, 300, 2000 }));
    EXPECT_EQ(orbit.alignWithEntity, 1);
    EXPECT_EQ(orbit.parameter, 321);
    EXPECT_EQ(orbit.blendDuration, 0);
    EXPECT_EQ(orbit.entityKind, 1);
    EXPECT_EQ(orbit.entityIndex, 7);
    // Seven floats start at byte 3, three for the offset and four for the orientation, and more
    // fields follow them. A body cut inside those last fields must leave the offset and
    // orientation untouched too.
    ExpectHostileBodiesRefused<OrbitEyeController>(
        c.body, { 3, 7, 11, 15, 19, 23, 27 },
        [&](OrbitEyeController& o, PacketBuffer& b) { return o.Decode(b, Resolver(), 0); },
        [](OrbitEyeController& o) { return o.ready == 0 && o.offsetEnd == Vector3d {} && o.wantedOrientation == Quaterniond {}; });
}

TEST_F(CameraControllersTest, OrbitBlendsOffsetAndOrientationOverItsDuration)
{
    OrbitEyeController orbit;
    orbit.Bind({}, { 0, 0, 1000 }, Quaterniond {});
    Quaterniond half;
    Quaterniond::FromAxisAngle(half, { 0, 1, 0 }, 1.0);
    // The start is taken before the times and the end are overwritten, because OffsetAt computes
    // from those same fields. Reading it afterwards would mix the old offset with the new blend.
    orbit.offsetStart = orbit.OffsetAt(1000);
    orbit.offsetStartTime = 1000;
    orbit.offsetEndTime = 1400;
    orbit.offsetEnd = { 0, 0, 2000 };
    orbit.BlendOrientation(half, 400, 1000);
    EXPECT_EQ(orbit.OffsetAt(900), (Vector3d { 0, 0, 1000 }));
    // 100 of 400 ms is a quarter of the way, so z is 1000 + 0.25 * 1000 = 1250. Before the start
    // time the old offset holds, and from the end time on the new one.
    EXPECT_EQ(orbit.OffsetAt(1100), (Vector3d { 0, 0, 1250 }));
    EXPECT_EQ(orbit.OffsetAt(1400), (Vector3d { 0, 0, 2000 }));
    // The blend mixes the components without normalising. Halfway, y is sin(0.5) / 2 = 0.2397,
    // whereas a normalised mix would give 0.2474, far outside the tolerance.
    EXPECT_NEAR(orbit.OrientationAt(1200).y, half.y * 0.5, 1e-7);
    EXPECT_EQ(orbit.OrientationAt(1400), half);
    // A fixed offset skips the blend: the same moment that gave 1250 above now gives the end
    // value.
    orbit.fixedOffset = 1;
    EXPECT_EQ(orbit.OffsetAt(1100), (Vector3d { 0, 0, 2000 }));
}

// The orbit turns its current orientation toward the wanted one by min(sqrt(50 dt rate^2), 1) of
// the way (normalised linear mix, the shorter way round), at once with rate 1, not at all in a
// frame of no time; with the align flag the wanted one is first turned by the entity's heading.
TEST_F(CameraControllersTest, OrbitSmoothingTurnsTowardTheWantedOrientation)
{
    Quaterniond wanted;
    Quaterniond::FromAxisAngle(wanted, { 0, 1, 0 }, 1.0);
    Quaterniond start;
    Quaterniond::FromAxisAngle(start, { 1, 0, 0 }, 0.25);
    // Computes the expected orientation independently of the controller: mix the four components
    // by w, then scale back to unit length.
    const auto mixed = [&](const Quaterniond& to, double w) {
        const Quaterniond m { start.x + (to.x - start.x) * w, start.y + (to.y - start.y) * w,
                              start.z + (to.z - start.z) * w, start.w + (to.w - start.w) * w };
        const double length = std::sqrt(m.x * m.x + m.y * m.y + m.z * m.z + m.w * m.w);
        return Quaterniond { m.x / length, m.y / length, m.z / length, m.w / length };
    };
    Quaterniond quarterTurn;
    Quaterniond::FromAxisAngle(quarterTurn, { 0, 1, 0 }, std::numbers::pi / 2.0);
    struct Case {
        const char* name;
        double rate;
        double seconds;
        bool negatedWanted;
        bool align;
        Quaterniond expected;
        int32_t fixedOffset;
    };
    // With rate 0.5 over 0.01 s the weight is sqrt(50 * 0.01 * 0.25) = sqrt(0.125), about 0.354.
    // Rate 2 over 0.1 s gives sqrt(20), about 4.47, and is cut to 1. Rate 1 over 0.001 s would
    // give only 0.224 by the formula, yet must arrive at once; those are also the rows that expect
    // fixedOffset to be set.
    const Case cases[] = {
        { "rate one", 1.0, 0.001, false, false, wanted, 1 },
        { "part of the way", 0.5, 0.01, false, false, mixed(wanted, std::sqrt(0.125)), 0 },
        { "the shorter way round", 0.5, 0.01, true, false, mixed(wanted, std::sqrt(0.125)), 0 },
        { "no time", 0.5, 0.0, false, false, start, 0 },
        { "weight capped at one", 2.0, 0.1, false, false, wanted, 0 },
        { "aligned with the entity", 1.0, 0.001, false, true, Quaterniond::Multiply(quarterTurn, wanted), 1 },
    };
    for (const Case& c : cases) {
        SharedPtr<TestEntity> target = MakeEntity(1, 7);
        target->position = { 100.0f, 20.0f, -300.0f };
        Quaternion heading;
        const Quaterniond& q = quarterTurn;
        heading = { float(q.x), float(q.y), float(q.z), float(q.w) };
        target->Node()->SetRotation(heading);
        OrbitEyeController orbit;
        // A quaternion and its negation describe the same rotation. The negated row expects the
        // same result as the plain one, so the controller must flip the sign before mixing or it
        // would turn the long way round.
        orbit.Bind(target, { 0, 0, 1000 }, c.negatedWanted ? Quaterniond { -wanted.x, -wanted.y, -wanted.z, -wanted.w }
                                                           : wanted);
        // Set after Bind, so the turn begins from this orientation and not from whatever Bind left
        // there.
        orbit.currentOrientation = start;
        orbit.alignWithEntity = c.align ? 1 : 0;
        // Differs from the entity's position, so the checks below can tell the point being
        // smoothed from the point it moves toward.
        orbit.basePoint = { 1, 2, 3 };
        SmoothingPoints points;
        ASSERT_TRUE(orbit.GetSmoothingPoints(points, c.rate, c.seconds)) << c.name;
        EXPECT_EQ(orbit.fixedOffset, c.fixedOffset) << c.name;
        EXPECT_NEAR(orbit.currentOrientation.x, c.expected.x, 1e-6) << c.name;
        EXPECT_NEAR(orbit.currentOrientation.y, c.expected.y, 1e-6) << c.name;
        EXPECT_NEAR(orbit.currentOrientation.z, c.expected.z, 1e-6) << c.name;
        EXPECT_NEAR(orbit.currentOrientation.w, c.expected.w, 1e-6) << c.name;
        // The camera smooths the base point toward the entity's position.
        EXPECT_EQ(points.output, &orbit.basePoint) << c.name;
        ASSERT_NE(points.wanted, nullptr) << c.name;
        EXPECT_EQ(*points.wanted, (Vector3d { 100, 20, -300 })) << c.name;
        EXPECT_EQ(points.velocity, &orbit.velocity) << c.name;
    }

    // Not ready, or its entity gone: nothing to smooth.
    OrbitEyeController unready;
    SmoothingPoints points;
    EXPECT_FALSE(unready.GetSmoothingPoints(points, 0.5, 0.01));
    OrbitEyeController orphan;
    {
        // Two owners have to go: pop_back drops the fixture's reference to the entity made last,
        // and the end of the scope drops the local one.
        SharedPtr<TestEntity> gone = MakeEntity(1, 8);
        orphan.Bind(gone, { 0, 0, 1000 }, wanted);
        entities.pop_back();
    }
    EXPECT_FALSE(orphan.GetSmoothingPoints(points, 0.5, 0.01));
}

// A body with a duration blends from the offset and orientation of that moment to its own over
// the duration (from the frame clock on); even a duration of 1 ms starts at the old values.
TEST_F(CameraControllersTest, OrbitBodyWithADurationBlendsFromTheMomentsOffsetAndOrientation)
{
    const CameraCase& c = FindCase("orbit", "entity");
    const std::vector<double>& q = c.values.at("orientation");
    // Narrowed to float and widened again, because the body carries floats. Only then can the end
    // of the blend be compared for exact equality.
    const Quaterniond bodyOrientation { float(q[0]), float(q[1]), float(q[2]), float(q[3]) };
    for (const int32_t duration : { 400, 1 }) {
        std::vector<uint8_t> body = c.body;
        // The next lines patch bytes 34 and 35, so a body of another length has to stop the test
        // before they write to the wrong place.
        ASSERT_EQ(body.size(), 36u);
        // The duration is the last two bytes, high byte first: 400 is 0x0190 and becomes 01 90.
        body[34] = uint8_t(duration >> 8);
        body[35] = uint8_t(duration);
        OrbitEyeController orbit;
        orbit.Bind({}, { 0, 0, 1000 }, Quaterniond {});
        PacketBuffer buffer = BufferOf(body, body.size());
        ASSERT_TRUE(orbit.Decode(buffer, Resolver(), 1000)) << duration;
        EXPECT_EQ(orbit.OffsetAt(1000), (Vector3d { 0, 0, 1000 })) << duration;
        EXPECT_EQ(orbit.OrientationAt(1000), Quaterniond {}) << duration;
        EXPECT_EQ(orbit.OffsetAt(1000 + uint64_t(duration)), (Vector3d { 0, 300, 2000 })) << duration;
        EXPECT_EQ(orbit.OrientationAt(1000 + uint64_t(duration)), bodyOrientation) << duration;
        // A blend of 1 ms has no whole millisecond between its ends, so only the long one has a
        // midpoint to check: halfway from (0, 0, 1000) to (0, 300, 2000) is (0, 150, 1500).
        if (duration == 400) {
            EXPECT_EQ(orbit.OffsetAt(1200), (Vector3d { 0, 150, 1500 }));
            const Quaterniond half = orbit.OrientationAt(1200);
            EXPECT_NEAR(half.y, bodyOrientation.y * 0.5, 1e-6);
            EXPECT_NEAR(half.w, 1.0 + (bodyOrientation.w - 1.0) * 0.5, 1e-6);
        }
    }
}

// With the pitch limit a rotation may reach 1024 and 3079 but not 1023 or 3080 (16384 units).
TEST_F(CameraControllersTest, OrbitPitchLimit)
{
    // A full turn is 16384 units, so the limits of 1024 and 3079 lie at 22.5 and about 67.7
    // degrees.
    constexpr double kUnit = 2.0 * std::numbers::pi / 16384.0;
    struct Case {
        double pitch;
        bool accepted;
    };
    // The pitches sit on half units so that rounding in the quaternion maths cannot push them over
    // a whole number. Units are cut down, not rounded: 3079.5 counts as 3079 and passes, 1023.5
    // counts as 1023 and does not.
    const Case cases[] = { { 1023.5, false }, { 1024.5, true }, { 3079.5, true }, { 3080.5, false }, { 2000.0, true } };
    for (const Case& c : cases) {
        OrbitEyeController orbit;
        orbit.blendDuration = 0;
        orbit.wantedOrientation = QuaternionFromPitchYaw(1500, 0);
        int32_t pitch = 0;
        int32_t yaw = 0;
        OrbitEyeController::PitchYawUnits(orbit.wantedOrientation, pitch, yaw);
        ASSERT_NEAR(pitch, 1500, 1);
        const Quaterniond before = orbit.wantedOrientation;
        Quaterniond tilt;
        // Rotate takes a relative turn, so the tilt covers only the distance from the starting
        // 1500. A positive turn about x lowers the pitch, hence the minus sign: reaching 2000
        // needs -500 units.
        Quaterniond::FromAxisAngle(tilt, { 1, 0, 0 }, -(c.pitch - 1500.0) * kUnit);
        EXPECT_EQ(orbit.Rotate(tilt, 0), c.accepted) << c.pitch;
        if (c.accepted) {
            OrbitEyeController::PitchYawUnits(orbit.wantedOrientation, pitch, yaw);
            EXPECT_EQ(pitch, int32_t(c.pitch)) << c.pitch;
        } else {
            // Exact equality, because a refused rotation may not move the orientation even
            // slightly.
            EXPECT_EQ(orbit.wantedOrientation, before);
        }
    }
    // Without the limit any pitch is taken.
    OrbitEyeController free;
    free.pitchLimited = 0;
    Quaterniond tilt;
    Quaterniond::FromAxisAngle(tilt, { 1, 0, 0 }, 1.0);
    EXPECT_TRUE(free.Rotate(tilt, 0));
}

TEST_F(CameraControllersTest, FollowEyeOrientationReadsBackAsItsAngles)
{
    int32_t pitch = 0;
    int32_t yaw = 0;
    // 8192 units are half a turn. The trip through a quaternion and back may lose a unit to
    // rounding, so one unit either way is accepted.
    OrbitEyeController::PitchYawUnits(QuaternionFromPitchYaw(1024, 8192), pitch, yaw);
    EXPECT_NEAR(pitch, 1024, 1);
    EXPECT_NEAR(yaw, 8192, 1);
}

TEST_F(CameraControllersTest, FreeFlightStepClampsOnlyBoundedAxes)
{
    FreeFlightTargetController flight;
    flight.bounds[1] = 100.0; // min y
    flight.bounds[5] = 150.0; // max z
    flight.forward = 1000.0f;
    flight.strafe = -30.0f;
    // Forward moves along z and strafe along x from the origin. Unbounded x keeps -30, y is lifted
    // from 0 to its minimum of 100, and z is cut from 1000 to 150. The whole queued movement is
    // applied even with an argument of 0.
    EXPECT_TRUE(flight.Step(0.0f));
    EXPECT_EQ(flight.nextPosition, (Vector3d { -30.0, 100.0, 150.0 }));
    EXPECT_EQ(flight.forward, 0.0f);
    // The step used up the queued movement, so a second one has nothing to do and says so.
    EXPECT_FALSE(flight.Step(0.0f));

    // A zero vector has no direction to normalise; the result must be the default orientation, not
    // NaN.
    flight.SetOrientationFromDirection(0.0f, 0.0f, 0.0f);
    EXPECT_EQ(flight.orientation, Quaternion {});
    // The orientation turns the camera's z axis onto the direction, whichever way it points.
    const Vector3d directions[] = { { 1, 0, 0 }, { 0, 0, -3 }, { 0.3, -0.5, 0.8 }, { 0, 2, 0 }, { 0, -1, 0 } };
    // The list includes the awkward directions: straight back, where the shortest turn from z has
    // no unique axis, and straight up and down, where a construction based on the y axis
    // degenerates. Several are not of unit length, so the method has to normalise.
    for (const Vector3d& d : directions) {
        flight.SetOrientationFromDirection(float(d.x), float(d.y), float(d.z));
        const Quaternion& q = flight.orientation;
        const Vector3d f = Quaterniond::Rotate({ q.x, q.y, q.z, q.w }, { 0, 0, 1 });
        const Vector3d want = Vector3d::Normalized(d);
        EXPECT_NEAR(f.x, want.x, 1e-5) << d.x << " " << d.y << " " << d.z;
        EXPECT_NEAR(f.y, want.y, 1e-5) << d.x << " " << d.y << " " << d.z;
        EXPECT_NEAR(f.z, want.z, 1e-5) << d.x << " " << d.y << " " << d.z;
    }
}

// Aiming puts the orbit on the entity and blends its offset and orientation over the duration
// from where they stand; a duration of 0 jumps.
TEST_F(CameraControllersTest, AimBindsTheEntityAndBlendsOrJumps)
{
    SharedPtr<TestEntity> player = MakeEntity(2, 11, -3);
    Quaterniond turned;
    Quaterniond::FromAxisAngle(turned, { 0.0, 1.0, 0.0 }, 1.0);
    const Vector3d from { 0, 100, 1000 };
    const Vector3d to { 0, 300, 2000 };

    OrbitEyeController orbit;
    orbit.Bind({}, from, Quaterniond {});
    orbit.Aim(player, to, turned, 1000, 4000);
    EXPECT_EQ(orbit.ready, 1);
    EXPECT_EQ(orbit.GetEntity().Get(), player.Get());
    EXPECT_EQ(orbit.entityKind, 2);
    EXPECT_EQ(orbit.entityIndex, 11);
    EXPECT_EQ(orbit.level, 0) << "a level below 0 counts as 0";
    EXPECT_EQ(orbit.OffsetAt(4000), from);
    // Half of the 1000 ms that began at 4000 has passed, so both moving components stand midway: y
    // = 200 and z = 1500.
    EXPECT_EQ(orbit.OffsetAt(4500), (Vector3d { 0, 200, 1500 }));
    EXPECT_EQ(orbit.OffsetAt(5000), to);
    const Quaterniond halfway = orbit.OrientationAt(4500);
    EXPECT_NEAR(halfway.y, turned.y / 2, 1e-6);
    // The orbit was bound with the identity, whose w is 1, so halfway is the plain mean of 1 and
    // the new w.
    EXPECT_NEAR(halfway.w, (1.0 + turned.w) / 2, 1e-6);

    OrbitEyeController jumped;
    jumped.Bind({}, from, Quaterniond {});
    jumped.Aim(player, to, turned, 0, 4000);
    EXPECT_EQ(jumped.OffsetAt(4000), to);
    EXPECT_NEAR(jumped.OrientationAt(4000).y, turned.y, 1e-12);
    EXPECT_NEAR(jumped.currentOrientation.y, turned.y, 1e-12);
}

// The ground probe under the orbit's wanted eye: read one level higher on a raised tile (tile =
// world unit >> 9) when levels count; refused where no height is known or the eye is far out or
// not finite.
TEST_F(CameraControllersTest, OrbitProbeReadsTheGroundUnderTheWantedEye)
{
    class Ground final : public CameraGround {
    public:
        bool GetGroundHeight(int32_t level, double, double, double& height) override
        {
            // Only levels 0 and 1 have a height. The level 1 row on the raised tile therefore asks
            // for level 2 and gets no answer.
            if (level < 0 || level > 1)
                return false;
            height = level == 0 ? 100.0 : 700.0;
            return true;
        }
        // One raised tile, covering x from 1536 to 2047 and z from 2560 to 3071. The row at x =
        // 2048 is the first unit beyond it.
        bool IsRaisedTile(int32_t tileX, int32_t tileZ) override { return tileX == 3 && tileZ == 5; }
    } ground;
    struct Case {
        const char* name;
        Vector3d eye;
        int32_t level;
        bool levelCounts;
        bool answered;
        double count;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // On the raised tile 1546 >> 9 = 3 and 3060 >> 9 = 5, so the height comes from level 1: 700 -
    // 50 + 614 = 1264 instead of 664. The ground above ignores x and z, so refusing the far and
    // infinite eyes is up to Probe itself.
    const Case cases[] = {
        // name                       eye                       level counts answered count
        {"plain tile",                {1000, 50, 1000},         0,    true,  true,  100 - 50 + 614.0},
        {"raised tile",               {3 * 512 + 10, 50, 5 * 512 + 500}, 0, true, true, 700 - 50 + 614.0},
        {"raised, levels not counted", {3 * 512 + 10, 50, 5 * 512 + 500}, 0, false, true, 100 - 50 + 614.0},
        {"next tile over",            {4 * 512, 50, 5 * 512},   0,    true,  true,  100 - 50 + 614.0},
        {"the orbit's own level",    {1000, 50, 1000},         1,    true,  true,  700 - 50 + 614.0},
        {"no height a level up",        {3 * 512 + 10, 50, 5 * 512 + 500}, 1, true, false, 0},
        {"far out",                   {2e9, 50, 1000},          0,    true,  false, 0},
        {"not finite",                {1000, 50, inf},          0,    true,  false, 0},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        OrbitEyeController orbit;
        // With the base point at the origin and no rotation, the offset is the wanted eye position
        // itself.
        orbit.Bind({}, t.eye, Quaterniond {});
        orbit.basePoint = {};
        orbit.level = t.level;
        double count = -1.0;
        EXPECT_EQ(orbit.Probe(ground, t.levelCounts, count), t.answered);
        if (t.answered) {
            EXPECT_DOUBLE_EQ(count, t.count);
        }
    }
}

TEST_F(CameraControllersTest, FactoriesKnowTheirTypes)
{
    // Runs one past both ends of the target types, 0 to 6, and of the eye types, 0 to 4, where the
    // factories must return an empty pointer.
    for (int32_t type = -1; type <= 7; ++type) {
        const SharedPtr<CameraTargetController> target = CameraTargetController::Create(type);
        EXPECT_EQ(bool(target), type >= 0 && type <= 6) << type;
        if (target) {
            EXPECT_EQ(target->Type(), type);
        }
        const SharedPtr<CameraEyeController> eye = CameraEyeController::Create(type);
        EXPECT_EQ(bool(eye), type >= 0 && type <= 4) << type;
    }
    auto path = CameraEyeController::Create(3);
    // The static cast checks nothing at run time; it relies on eye type 3 and target type 6 being
    // the path controllers.
    EXPECT_EQ(static_cast<PathEyeController*>(path.Get())->path.interpolation, CameraPath::kTimed);
    auto target = CameraTargetController::Create(6);
    EXPECT_EQ(static_cast<PathTargetController*>(target.Get())->path.interpolation, CameraPath::kPieceRate);
}

} // namespace
} // namespace hvn
