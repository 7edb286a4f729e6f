/*
 * Turns distance along a chain of cubic Bézier pieces into a position and back, so that a camera
 * can travel it at a chosen speed. The first distance query measures the pieces into chord tables
 * and sums their lengths; later ones search what is stored. Making or assigning a piece raises a
 * shared edit count, and a curve whose stamp is behind it sums its ends again when they are next
 * needed. PointAt and RollAt work without measuring. Decode, AppendPoint and SubCurve build the
 * chains, mirroring handles so that neighbouring pieces join smoothly.
 */
#include "camera/CameraCurve.h"

#include "core/PacketBuffer.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace hvn {

namespace {

// Two points of three floats and one roll: (3 + 3 + 1) x 4.
constexpr size_t kJointBytes = 28;
constexpr int32_t kMaxChords = 4096;

// The point is stored even when the answer is false; the caller has to discard it.
bool ReadPoint(PacketBuffer& buffer, Vector3d& out)
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    buffer.ReadVector3f(x, y, z);
    out = { x, y, z };
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

bool ReadRoll(PacketBuffer& buffer, double& out)
{
    const float roll = buffer.ReadF32();
    out = roll;
    return std::isfinite(roll);
}

// The handle mirrored about its joint, computed in single precision from the values read.
Vector3d MirrorF32(const Vector3d& joint, const Vector3d& handle)
{
    return { double(2.0f * float(joint.x) - float(handle.x)), double(2.0f * float(joint.y) - float(handle.y)),
             double(2.0f * float(joint.z) - float(handle.z)) };
}

} // namespace

// Even a self-assignment counts as an edit and drops the chord table.
CurvePiece& CurvePiece::operator=(const CurvePiece& other)
{
    NoteEdit();
    if (this != &other) {
        p0 = other.p0;
        p1 = other.p1;
        p2 = other.p2;
        p3 = other.p3;
    }
    chords.clear();
    chordSums.clear();
    length = -1.0;
    return *this;
}

// Works in two passes: 20 even steps of t give a rough length, which sets the size of the table. A
// rough length of 1,000 asks for 50 chords, each covering 0.02 of t; one of 410 asks for 20.5, cut
// to 20.
void CurvePiece::Measure()
{
    double rough = 0.0;
    Vector3d previous = Evaluate(0.0);
    for (int k = 1; k <= 20; ++k) {
        const Vector3d point = Evaluate(k * 0.05);
        rough += Vector3d::Length(point - previous);
        previous = point;
    }
    // One chord per 20 units, at least 20. The table is capped (a piece longer than 81,920 units,
    // some 160 tiles, is no camera move) so that a hostile body of many huge pieces cannot ask
    // for gigabytes; a non-finite rough length gets the minimum table.
    const double wanted = rough * 0.05;
    // The cap comes before the cast, as a double beyond the int32_t range has no defined
    // conversion.
    const int32_t count = (std::isfinite(wanted) && wanted > 20.0) ? int32_t(std::min(wanted, double(kMaxChords))) : 20;
    chords.clear();
    chords.reserve(size_t(count));
    chordSums.clear();
    chordSums.reserve(size_t(count));
    const double stepT = 1.0 / count;
    double total = 0.0;
    previous = Evaluate(0.0);
    for (int32_t i = 1; i <= count; ++i) {
        const Vector3d point = Evaluate(i * stepT);
        const double chord = Vector3d::Length(point - previous);
        chords.push_back(chord);
        total += chord;
        chordSums.push_back(total);
        previous = point;
    }
    length = total;
}

double CurvePiece::Length()
{
    // Zero is a measured length, so a piece collapsed to one point is not measured on every call.
    if (length < 0.0)
        Measure();
    return length;
}

const std::vector<double>& CameraCurve::SumPieceEnds()
{
    // Read before the loop: an edit made while summing would leave this stamp behind the counter,
    // and the next query would sum again.
    const uint64_t edits = CurvePiece::EditCount();
    m_pieceEnds.clear();
    m_pieceEnds.reserve(pieces.size());
    double total = 0.0;
    for (CurvePiece& piece : pieces) {
        total += piece.Length();
        m_pieceEnds.push_back(total);
    }
    m_endsData = pieces.data();
    m_endsEdit = edits;
    return m_pieceEnds;
}

// Finds the piece, then the chord, then the share of that chord. With straight, evenly spaced
// pieces of lengths 100 and 200, distance 155 falls in piece 1 with 55 left; its 20 chords of 10
// put that halfway through chord 5, so the answer is 1 + 5.5 / 20 = 1.275. A negative distance
// gives 0, one past the end the piece count.
double CameraCurve::PositionAtDistance(double distance)
{
    const std::vector<double>& ends = PieceEnds();
    // The first piece whose end lies beyond the distance; NaN finds none.
    const size_t i = size_t(std::upper_bound(ends.begin(), ends.end(), distance) - ends.begin());
    if (i == ends.size())
        return double(pieces.size());
    // Held by reference, since a copy would arrive without its chord table.
    const CurvePiece& piece = pieces[i];
    const double before = i > 0 ? ends[i - 1] : 0.0;
    // Summing the ends measured every piece.
    const double length = piece.length;
    const double local = distance - before;
    if (local <= 0.0)
        return double(i);
    // The subtraction can round up to the full length although the distance lies before the
    // piece's end.
    if (local >= length)
        return double(i + 1);
    // The first chord whose running sum exceeds the distance; the last one takes any distance
    // that no earlier chord claimed.
    const size_t n = piece.chords.size();
    const auto at = std::upper_bound(piece.chordSums.begin(), piece.chordSums.end() - 1, local);
    const size_t m = size_t(at - piece.chordSums.begin());
    const double sum = m > 0 ? piece.chordSums[m - 1] : 0.0;
    const double chord = piece.chords[m];
    // A zero chord cannot claim a distance, except through rounding: its share is 0.
    const double share = chord > 0.0 ? std::clamp((local - sum) / chord, 0.0, 1.0) : 0.0;
    // The chords cut t into n equal steps, so this fraction is the t that PointAt hands to
    // Evaluate.
    return double(i) + (double(m) + share) / double(n);
}

// With the same two pieces, u = 1.275 gives c = 5.5: 100 for piece 0, five whole chords and half
// of the sixth make 155. NaN and negative positions give 0.
double CameraCurve::DistanceAtPosition(double u)
{
    const double n = double(pieces.size());
    if (!(u > 0.0))
        return 0.0;
    if (u >= n)
        return TotalLength();
    const size_t k = size_t(u);
    double distance = k > 0 ? PieceEnds()[k - 1] : 0.0;
    CurvePiece& piece = pieces[k];
    // For k = 0 the ends were not asked for, so the piece may still have an empty table.
    piece.Length();
    const double c = (u - double(k)) * double(piece.chords.size());
    const size_t whole = std::min(size_t(c), piece.chords.size());
    for (size_t i = 0; i < whole; ++i)
        distance += piece.chords[i];
    if (whole < piece.chords.size())
        distance += (c - double(whole)) * piece.chords[whole];
    return distance;
}

Vector3d CameraCurve::PointAt(double u) const
{
    if (pieces.empty())
        return {};
    // NaN and negative positions are the start; the cast would otherwise be undefined.
    const double clamped = (u > 0.0) ? u : 0.0;
    if (clamped < double(pieces.size())) {
        const size_t k = size_t(clamped);
        return pieces[k].Evaluate(clamped - double(k));
    }
    return pieces.back().Evaluate(1.0);
}

// With three pieces and four rolls, u = 1.5 averages rolls 1 and 2, and from u = 2 on the answer
// is roll 3.
double CameraCurve::RollAt(double u) const
{
    if (rolls.empty())
        return 0.0;
    const double clamped = (u > 0.0) ? u : 0.0;
    if (pieces.size() >= 1 && clamped < double(pieces.size()) - 1.0) {
        const size_t k = size_t(clamped);
        if (k + 1 < rolls.size()) {
            const double f = clamped - double(k);
            return (1.0 - f) * rolls[k] + f * rolls[k + 1];
        }
    }
    return rolls.back();
}

// A joint comes as point, outgoing handle and roll. Mirroring the handle gives the incoming one
// that a piece ends with; only the first joint's handle is used as read. A count of 5 reads three
// joints after the first two and makes 4 pieces with 5 rolls.
bool CameraCurve::Decode(PacketBuffer& buffer)
{
    const uint16_t count = buffer.ReadSmart();
    // Filled aside and moved in at the end, so that a failure halfway through leaves this curve as
    // it was.
    CameraCurve decoded;
    Vector3d a;
    Vector3d b;
    Vector3d c;
    Vector3d d;
    double roll0 = 0.0;
    double roll1 = 0.0;
    // Every field is read in body order even after a non-finite one, so the reads stay in step.
    bool finite = ReadPoint(buffer, a);
    // The read stands left of &&, because a false flag there would skip it.
    finite = ReadPoint(buffer, b) && finite;
    finite = ReadRoll(buffer, roll0) && finite;
    finite = ReadPoint(buffer, c) && finite;
    finite = ReadPoint(buffer, d) && finite;
    finite = ReadRoll(buffer, roll1) && finite;
    if (buffer.HasError() || !finite)
        return false;
    const size_t further = count > 2 ? size_t(count) - 2 : 0;
    // Refuse a count the body cannot hold before reserving anything for it.
    if (further > buffer.Remaining() / kJointBytes) {
        buffer.SetError();
        return false;
    }
    decoded.pieces.reserve(further + 1);
    decoded.rolls.reserve(further + 2);
    decoded.pieces.emplace_back(a, b, MirrorF32(c, d), c);
    decoded.rolls.push_back(roll0);
    decoded.rolls.push_back(roll1);
    for (size_t i = 0; i < further; ++i) {
        Vector3d joint;
        Vector3d handle;
        double roll = 0.0;
        finite = ReadPoint(buffer, joint);
        finite = ReadPoint(buffer, handle) && finite;
        finite = ReadRoll(buffer, roll) && finite;
        if (buffer.HasError() || !finite)
            return false;
        const CurvePiece& last = decoded.pieces.back();
        const Vector3d start = last.p3;
        const Vector3d out = last.p3 * 2.0 - last.p2;
        decoded.pieces.emplace_back(start, out, MirrorF32(joint, handle), joint);
        decoded.rolls.push_back(roll);
    }
    *this = std::move(decoded);
    return true;
}

void CameraCurve::AppendPoint(const Vector3d& point, const Vector3d& incomingHandle, double roll)
{
    if (pieces.empty())
        return;
    // A copy, so that the arguments below do not point into a vector that emplace_back may
    // reallocate.
    const CurvePiece last = pieces.back();
    pieces.emplace_back(last.p3, last.p3 * 2.0 - last.p2, incomingHandle, point);
    rolls.push_back(roll);
}

// Of five pieces, first 1 and last 3 (or the two swapped) give pieces 1 and 2 with rolls 1 to 3;
// equal bounds give one piece. Only the first piece is copied whole: AppendPoint derives the start
// and outgoing handle of the others again.
CameraCurve CameraCurve::SubCurve(const CameraCurve& curve, int32_t first, int32_t last)
{
    const int32_t count = int32_t(curve.pieces.size());
    if (last == -1)
        last = count;
    if (last < first)
        std::swap(first, last);
    // Returning here for an empty source also keeps the clamp below from getting an upper bound of
    // -1.
    if ((first == 0 && last == count) || count <= 1)
        return curve;
    const int32_t s = std::clamp(first, 0, count - 1);
    CameraCurve result;
    result.pieces.push_back(curve.pieces[size_t(s)]);
    const auto rollOf = [&curve](int32_t i) { return size_t(i) < curve.rolls.size() ? curve.rolls[size_t(i)] : 0.0; };
    result.rolls.push_back(rollOf(s));
    result.rolls.push_back(rollOf(s + 1));
    const int32_t e = std::clamp(last, 0, count);
    for (int32_t k = s + 1; k < e; ++k)
        result.AppendPoint(curve.pieces[size_t(k)].p3, curve.pieces[size_t(k)].p2, rollOf(k + 1));
    return result;
}

} // namespace hvn
