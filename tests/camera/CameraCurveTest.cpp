/*
 * Checks the camera's piecewise curve: how long it is, which position belongs to a distance along
 * it, and what point and roll are found there. A position is a piece's index plus the fraction
 * within that piece, and rolls belong to the joints, so there is one more roll than there are
 * pieces. Lengths are measured on demand and then kept, so a large part of the tests changes the
 * pieces after a measurement and looks for stale answers. The rest covers cutting and extending
 * curves and decoding packet bodies, where a failed decode must leave the old curve in place.
 */
#include "camera/CameraCurve.h"

#include "CameraTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace hvn {
namespace {

using namespace camera_test;

double LongestChord(CameraCurve& curve)
{
    double longest = 0.0;
    for (CurvePiece& piece : curve.pieces) {
        // Called for its side effect: measuring fills `chords`, which is empty until then and
        // would leave the result at 0.
        piece.Length();
        for (double chord : piece.chords)
            longest = std::max(longest, chord);
    }
    return longest;
}

// Lengths against the 100,000-segment reference agree within one chord, and the point reached at
// an arc distance lies within one chord of the reference point at that distance.
TEST(CameraCurveTest, ReferenceCurvesMeasureAndMapDistancesWithinOneChord)
{
    // Counts the cases that really ran, since a change of kind names would otherwise let the loop
    // skip everything and pass.
    int seen = 0;
    for (const CameraCase& c : CameraCases()) {
        if (c.kind != "curve")
            continue;
        ++seen;
        SCOPED_TRACE(c.name);
        PacketBuffer buffer = BufferOf(c.body, c.body.size());
        CameraCurve curve;
        ASSERT_TRUE(curve.Decode(buffer));
        EXPECT_EQ(buffer.Remaining(), 0u);
        const std::vector<double>& lengths = c.values.at("lengths");
        ASSERT_EQ(curve.pieces.size(), lengths.size());
        for (size_t i = 0; i < lengths.size(); ++i) {
            CurvePiece& piece = curve.pieces[i];
            // The mean chord of the piece, which serves as the tolerance for its length.
            const double chord = piece.Length() / double(piece.chords.size());
            EXPECT_GE(piece.chords.size(), 20u);
            EXPECT_NEAR(piece.Length(), lengths[i], chord);
        }
        // Distances cross piece borders, so the longest chord of the whole curve is the allowance
        // here, not that of a single piece.
        const double tolerance = LongestChord(curve);
        const std::vector<double>& distances = c.values.at("distances");
        const std::vector<double>& points = c.values.at("points");
        for (size_t k = 0; k < distances.size(); ++k) {
            const Vector3d got = curve.PointAt(curve.PositionAtDistance(distances[k]));
            // The reference points are stored flat, three numbers to a distance.
            const Vector3d want { points[3 * k], points[3 * k + 1], points[3 * k + 2] };
            EXPECT_LE(Distance(got, want), tolerance) << "distance " << distances[k];
        }
        const std::vector<double>& rolls = c.values.at("rolls");
        ASSERT_EQ(curve.rolls.size(), rolls.size());
        for (size_t i = 0; i < rolls.size(); ++i)
            EXPECT_NEAR(curve.rolls[i], rolls[i], 1e-8);
    }
    EXPECT_EQ(seen, 4);
}

TEST(CameraCurveTest, StraightPieceHasOneChordPerTwentyUnits)
{
    struct Case {
        double length;
        size_t chords;
    };
    // One chord per 20 units, cut down to a whole number and never below 20: 2010 / 20 = 100.5
    // gives 100, while 10 units still get 20 chords.
    const Case cases[] = {
        { 1000.0, 50 }, { 399.0, 20 }, { 10.0, 20 }, { 2010.0, 100 },
    };
    for (const Case& c : cases) {
        CameraCurve curve = StraightCurve({ { 0, 0, 0 }, { c.length, 0, 0 } });
        // Has to come first, because Length() fills the `chords` and `length` that the next checks
        // read directly.
        EXPECT_EQ(curve.pieces[0].Length() > 0.0, true);
        EXPECT_EQ(curve.pieces[0].chords.size(), c.chords) << c.length;
        EXPECT_NEAR(curve.pieces[0].length, c.length, 1e-9 * c.length);
        EXPECT_NEAR(curve.PositionAtDistance(c.length / 2.0), 0.5, 1e-12);
    }
}

TEST(CameraCurveTest, PositionsAtTheEndsAndBeyond)
{
    CameraCurve curve = StraightCurve({ { 0, 0, 0 }, { 1000, 0, 0 }, { 1000, 0, 500 } });
    const double total = curve.TotalLength();
    struct Case {
        double distance;
        double u;
    };
    // The pieces are 1000 and 500 long, so 1250 lies 250 / 500 into the second one, at 1.5.
    // Distances outside the curve stop at its ends, and a NaN counts as the far end.
    const Case cases[] = {
        { 0.0, 0.0 }, { -5.0, 0.0 }, { 1000.0, 1.0 }, { 1250.0, 1.5 }, { total, 2.0 }, { total + 1e6, 2.0 },
        { std::numeric_limits<double>::quiet_NaN(), 2.0 },
    };
    for (const Case& c : cases)
        EXPECT_NEAR(curve.PositionAtDistance(c.distance), c.u, 1e-9) << c.distance;
    // Position 2.0 names a third piece that does not exist; it must be read as the end of the
    // second.
    const Vector3d end = curve.PointAt(curve.PositionAtDistance(total));
    EXPECT_LT(Distance(end, { 1000, 0, 500 }), 1e-9);
    // With no pieces there is nothing to index, so an empty curve answers 0 and the zero point.
    EXPECT_EQ(CameraCurve {}.PositionAtDistance(10.0), 0.0);
    EXPECT_EQ(CameraCurve {}.PointAt(0.3), (Vector3d {}));
}

// A piece of one repeated point has only zero chords: positions stay finite.
TEST(CameraCurveTest, ZeroLengthPieceNeverDividesByAZeroChord)
{
    CameraCurve curve;
    curve.pieces.emplace_back(Vector3d { 5, 5, 5 }, Vector3d { 5, 5, 5 }, Vector3d { 5, 5, 5 }, Vector3d { 5, 5, 5 });
    curve.pieces.push_back(StraightPiece({ 5, 5, 5 }, { 105, 5, 5 }));
    curve.rolls = { 0.0, 1.0, 2.0 };
    // 1e-300 is the smallest step past the zero-length piece, where dividing by one of its chords
    // would give an infinity or NaN.
    for (double d : { 0.0, 1e-300, 50.0, 100.0 }) {
        const double u = curve.PositionAtDistance(d);
        EXPECT_TRUE(std::isfinite(u)) << d;
        EXPECT_TRUE(std::isfinite(curve.PointAt(u).x));
    }
}

TEST(CameraCurveTest, RollIsLinearBetweenJointsAndFinalAlongTheLastPiece)
{
    CameraCurve curve = StraightCurve({ { 0, 0, 0 }, { 100, 0, 0 }, { 200, 0, 0 } });
    struct Case {
        double u;
        double roll;
    };
    // The last piece holds the final roll throughout instead of running toward it. The roll
    // therefore climbs to 0.99 just before joint 1 and is 2 at the joint itself, not 1.
    const Case cases[] = { { 0.0, 0.0 }, { 0.5, 0.5 }, { 0.99, 0.99 }, { 1.0, 2.0 }, { 1.5, 2.0 }, { 7.0, 2.0 } };
    for (const Case& c : cases)
        EXPECT_NEAR(curve.RollAt(c.u), c.roll, 1e-12) << c.u;
}

TEST(CameraCurveTest, SubCurveTakesPiecesAndRolls)
{
    CameraCurve curve = StraightCurve({ { 0, 0, 0 }, { 100, 0, 0 }, { 200, 50, 0 }, { 300, 0, 90 }, { 400, 0, 0 }, { 500, 70, 0 } });
    struct Case {
        int32_t first;
        int32_t last;
        size_t pieces;
        int firstPiece;
        std::vector<double> rolls;
    };
    // First and last are joints, so 3 to 4 is the single piece 3 with rolls 3 and 4. A reversed
    // pair is swapped, a last of -1 means the final joint, and numbers beyond the curve are pulled
    // back to its ends: 4 to 9 becomes 4 to 5.
    const Case cases[] = {
        { 3, 4, 1, 3, { 3.0, 4.0 } },
        { 4, 2, 2, 2, { 2.0, 3.0, 4.0 } },
        { 0, -1, 5, 0, { 0, 1, 2, 3, 4, 5 } },
        { 4, 9, 1, 4, { 4.0, 5.0 } },
        { -3, 1, 1, 0, { 0.0, 1.0 } },
        { 1, -1, 4, 1, { 1.0, 2.0, 3.0, 4.0, 5.0 } },
        { 0, 2, 2, 0, { 0.0, 1.0, 2.0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << ".." << c.last);
        CameraCurve sub = CameraCurve::SubCurve(curve, c.first, c.last);
        ASSERT_EQ(sub.pieces.size(), c.pieces);
        EXPECT_EQ(sub.rolls, c.rolls);
        EXPECT_EQ(sub.pieces[0].p0, curve.pieces[size_t(c.firstPiece)].p0);
        // The last piece taken is first + count - 1 in the source: for joints 4 to 2 that is 2 + 2
        // - 1 = piece 3, ending at joint 4.
        EXPECT_EQ(sub.pieces.back().p3, curve.pieces[size_t(c.firstPiece) + c.pieces - 1].p3);
    }
    // Of two pieces, the second alone.
    CameraCurve two = StraightCurve({ { 0, 0, 0 }, { 100, 0, 0 }, { 200, 50, 0 } });
    CameraCurve second = CameraCurve::SubCurve(two, 1, 2);
    ASSERT_EQ(second.pieces.size(), 1u);
    EXPECT_EQ(second.pieces[0].p0, two.pieces[1].p0);
    EXPECT_EQ(second.rolls, (std::vector<double> { 1.0, 2.0 }));
}

TEST(CameraCurveTest, AppendPointMirrorsTheIncomingHandle)
{
    CameraCurve curve = StraightCurve({ { 0, 0, 0 }, { 300, 0, 0 } });
    // The straight piece arrives at (300, 0, 0) from a handle at (200, 0, 0). Mirrored through the
    // joint this gives 2 * 300 - 200 = 400 for the new outgoing handle, so the path has no kink
    // there.
    curve.AppendPoint({ 300, 0, 300 }, { 300, 0, 200 }, 9.0);
    ASSERT_EQ(curve.pieces.size(), 2u);
    EXPECT_EQ(curve.pieces[1].p0, (Vector3d { 300, 0, 0 }));
    EXPECT_EQ(curve.pieces[1].p1, (Vector3d { 400, 0, 0 }));
    EXPECT_EQ(curve.pieces[1].p2, (Vector3d { 300, 0, 200 }));
    EXPECT_EQ(curve.rolls.back(), 9.0);
    CameraCurve empty;
    // Without a last joint there is nowhere to start a piece from, so the call must do nothing.
    empty.AppendPoint({ 1, 2, 3 }, { 1, 2, 3 }, 1.0);
    EXPECT_TRUE(empty.pieces.empty());
}

TEST(CameraCurveTest, CopiedPieceMeasuresAgain)
{
    CurvePiece piece = StraightPiece({ 0, 0, 0 }, { 1000, 0, 0 });
    piece.Measure();
    const CurvePiece copy = piece;
    // A length of -1 marks a piece as unmeasured. Copies carry the control points but not the
    // measurement.
    EXPECT_EQ(copy.length, -1.0);
    EXPECT_TRUE(copy.chords.empty());
    CurvePiece assigned;
    // Measured beforehand so that the assignment has an old result to discard; on a fresh piece
    // the check would prove nothing.
    assigned.Measure();
    assigned = piece;
    EXPECT_EQ(assigned.length, -1.0);
}

// Assigning a piece made before the curve last measured itself constructs nothing: the
// assignment alone must make the curve measure again.
TEST(CameraCurveTest, AssigningAnEarlierPieceMeasuresTheCurveAgain)
{
    const CurvePiece shorter = StraightPiece({ 0, 0, 0 }, { 50, 0, 0 });
    CameraCurve curve;
    curve.pieces.push_back(StraightPiece({ 0, 0, 0 }, { 300, 0, 0 }));
    curve.pieces.push_back(StraightPiece({ 300, 0, 0 }, { 300, 0, 300 }));
    curve.rolls = { 0.0, 1.0, 2.0 };
    ASSERT_DOUBLE_EQ(curve.TotalLength(), 600.0);
    curve.pieces[0] = shorter;
    EXPECT_DOUBLE_EQ(curve.TotalLength(), 350.0);
    // The first piece is now 50 long, so 200 lies 150 into the 300 of the second: 1 + 150 / 300 =
    // 1.5.
    EXPECT_DOUBLE_EQ(curve.PositionAtDistance(200.0), 1.5);
}

// A curve keeps the running lengths of its pieces between calls: every way of changing the
// pieces afterwards must give the answers of a curve built fresh with the same pieces.
TEST(CameraCurveTest, LengthsFollowEveryChangeToThePieces)
{
    // Builds the pieces from their control points alone, so no measurement comes along from the
    // changed curve.
    const auto fresh = [](const CameraCurve& like) {
        CameraCurve curve;
        for (const CurvePiece& piece : like.pieces)
            curve.pieces.emplace_back(piece.p0, piece.p1, piece.p2, piece.p3);
        curve.rolls = like.rolls;
        return curve;
    };
    struct Case {
        const char* change;
        void (*apply)(CameraCurve&);
    };
    const Case cases[] = {
        { "append a point", [](CameraCurve& c) { c.AppendPoint({ 900, 0, 300 }, { 800, 0, 0 }, 0.0); } },
        { "assign a piece", [](CameraCurve& c) { c.pieces[0] = StraightPiece({ 0, 0, 0 }, { 50, 0, 0 }); } },
        { "drop and add at the same place",
          [](CameraCurve& c) {
              // Leaves the same number of pieces in the same storage, so neither the count nor the
              // address would reveal that the last piece is a different one.
              c.pieces.pop_back();
              c.pieces.emplace_back(Vector3d { 300, 0, 0 }, Vector3d { 300, 0, 500 }, Vector3d { 300, 0, 900 },
                                    Vector3d { 300, 0, 1400 });
          } },
        { "replace the whole list", [](CameraCurve& c) { c = CameraCurve::SubCurve(c, 1, -1); } },
        { "clear", [](CameraCurve& c) { c.pieces.clear(); } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.change);
        CameraCurve curve;
        curve.pieces.push_back(StraightPiece({ 0, 0, 0 }, { 300, 0, 0 }));
        curve.pieces.push_back(StraightPiece({ 300, 0, 0 }, { 300, 0, 300 }));
        // Room for later pieces keeps the vector from reallocating, so a moved buffer cannot give
        // the change away.
        curve.pieces.reserve(8);
        curve.rolls = { 0.0, 1.0, 2.0 };
        // These two queries make the curve store its lengths. Without them it would measure for
        // the first time after the change and could not be stale.
        ASSERT_DOUBLE_EQ(curve.TotalLength(), 600.0);
        ASSERT_DOUBLE_EQ(curve.PositionAtDistance(450.0), 1.5);
        test.apply(curve);
        // The changed curve answers first: making the expected one makes pieces too.
        const double distances[] = { 0.0, 40.0, 299.0, 450.0, 700.0, 1500.0 };
        std::vector<double> answers { curve.TotalLength() };
        for (const double d : distances) {
            answers.push_back(curve.PositionAtDistance(d));
            // Dividing by 300 turns the distances into positions from 0 to 5, which reach past the
            // end of the curves tested here.
            answers.push_back(curve.DistanceAtPosition(d / 300.0));
        }
        CameraCurve expected = fresh(curve);
        std::vector<double> expectedAnswers { expected.TotalLength() };
        for (const double d : distances) {
            expectedAnswers.push_back(expected.PositionAtDistance(d));
            expectedAnswers.push_back(expected.DistanceAtPosition(d / 300.0));
        }
        EXPECT_EQ(answers, expectedAnswers);
    }
}

// The bytes of one joint: seven floats counting up from `base`, high byte first, 28 bytes
// together.
std::vector<uint8_t> JointBytes(float base)
{
    std::vector<uint8_t> out;
    for (int i = 0; i < 7; ++i) {
        const float v = base + float(i);
        uint32_t bits = 0;
        std::memcpy(&bits, &v, 4);
        for (int b = 3; b >= 0; --b)
            out.push_back(uint8_t(bits >> (8 * b)));
    }
    return out;
}

// Joints 0 and 1 are always read; N - 1 pieces beyond that.
TEST(CameraCurveTest, DecodeReadsAtLeastTwoJoints)
{
    struct Case {
        uint8_t count;
        size_t joints;
        size_t pieces;
    };
    // A count of 0 or 1 still takes two joints from the body, because a single piece needs both of
    // its ends.
    const Case cases[] = { { 0, 2, 1 }, { 1, 2, 1 }, { 2, 2, 1 }, { 3, 3, 2 }, { 5, 5, 4 } };
    for (const Case& c : cases) {
        std::vector<uint8_t> body { c.count };
        for (size_t j = 0; j < c.joints; ++j) {
            const std::vector<uint8_t> joint = JointBytes(float(10 * j));
            body.insert(body.end(), joint.begin(), joint.end());
        }
        // A byte that belongs to no joint. It must be left over after decoding, which shows that
        // not a joint too many was read.
        body.push_back(0xEE);
        PacketBuffer buffer = BufferOf(body, body.size());
        CameraCurve curve;
        ASSERT_TRUE(curve.Decode(buffer)) << int(c.count);
        EXPECT_EQ(curve.pieces.size(), c.pieces);
        EXPECT_EQ(curve.rolls.size(), c.pieces + 1);
        EXPECT_EQ(buffer.Remaining(), 1u);
    }
}

void ExpectUnchangedOnFailure(const std::vector<uint8_t>& body, const char* what)
{
    // Begins with a recognisable curve, since with an empty one a decode that cleared the old
    // pieces before failing would go unnoticed.
    CameraCurve curve = StraightCurve({ { 1, 2, 3 }, { 400, 5, 6 } });
    PacketBuffer buffer = BufferOf(body, body.size());
    EXPECT_FALSE(curve.Decode(buffer)) << what;
    ASSERT_EQ(curve.pieces.size(), 1u) << what;
    EXPECT_EQ(curve.pieces[0].p0, (Vector3d { 1, 2, 3 })) << what;
    EXPECT_EQ(curve.rolls, (std::vector<double> { 0.0, 1.0 })) << what;
}

TEST(CameraCurveTest, HostileBodiesLeaveTheCurveUnchanged)
{
    for (const CameraCase& c : CameraCases()) {
        if (c.kind != "curve")
            continue;
        for (size_t n = 0; n < c.body.size(); ++n)
            ExpectUnchangedOnFailure(std::vector<uint8_t>(c.body.begin(), c.body.begin() + long(n)), c.name.c_str());
        // A NaN in every float of the body.
        for (size_t at = 1; at + 4 <= c.body.size(); at += 4) {
            std::vector<uint8_t> body = c.body;
            body[at] = 0x7F;
            body[at + 1] = 0xC0;
            body[at + 2] = 0x00;
            body[at + 3] = 0x00;
            ExpectUnchangedOnFailure(body, "nan");
        }
    }
    // 32,767 joints announced with two joints and 10 bytes behind them.
    std::vector<uint8_t> body { 0xFF, 0xFF };
    for (int j = 0; j < 2; ++j) {
        const std::vector<uint8_t> joint = JointBytes(1.0f);
        body.insert(body.end(), joint.begin(), joint.end());
    }
    body.insert(body.end(), 10, 0);
    ExpectUnchangedOnFailure(body, "32767 joints");
    // A count the body cannot hold marks the body bad, so nothing after it is read.
    PacketBuffer buffer = BufferOf(body, body.size());
    CameraCurve curve;
    EXPECT_FALSE(curve.Decode(buffer));
    EXPECT_TRUE(buffer.HasError());
}

} // namespace
} // namespace hvn
