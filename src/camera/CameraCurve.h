#pragma once

#include "core/Vector3d.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace hvn {

class PacketBuffer;

// One cubic Bézier piece of a camera curve, with its chord table once measured. Copying or moving
// a piece carries only the four control points: the copy measures itself again on first use.
// Main thread only, like everything the camera owns.
struct CurvePiece {
    Vector3d p0;
    Vector3d p1;
    Vector3d p2;
    Vector3d p3;
    // Filled by Measure; one chord per 20 world units of rough length, at least 20.
    std::vector<double> chords;
    // The running sums of the chords (chordSums[m] = chords 0..m added in order), so that a
    // distance finds its chord by binary search with the same sums a walk would form.
    std::vector<double> chordSums;
    // Negative until measured.
    double length { -1.0 };

    CurvePiece() { NoteEdit(); }
    CurvePiece(const Vector3d& a, const Vector3d& b, const Vector3d& c, const Vector3d& d)
        : p0(a), p1(b), p2(c), p3(d)
    {
        NoteEdit();
    }
    CurvePiece(const CurvePiece& other) : p0(other.p0), p1(other.p1), p2(other.p2), p3(other.p3) { NoteEdit(); }
    CurvePiece(CurvePiece&& other) noexcept : p0(other.p0), p1(other.p1), p2(other.p2), p3(other.p3) { NoteEdit(); }
    CurvePiece& operator=(const CurvePiece& other);
    CurvePiece& operator=(CurvePiece&& other) noexcept { return *this = static_cast<const CurvePiece&>(other); }
    ~CurvePiece() = default;

    // The point at t in 0..1 (power form of the cubic). Inline: a path asks for one every frame.
    [[nodiscard]] Vector3d Evaluate(double t) const
    {
        const Vector3d c = (p1 - p0) * 3.0;
        const Vector3d b = (p2 - p1) * 3.0 - c;
        const Vector3d a = p3 - p0 - c - b;
        return a * (t * t * t) + b * (t * t) + c * t + p0;
    }
    void Measure();
    // The arc length, measuring first when needed.
    double Length();

    // Every piece made or assigned counts here, so that a curve can tell whether the pieces its
    // cached lengths were summed from may have changed.
    static uint64_t EditCount() { return g_pieceEdits.load(std::memory_order_relaxed); }

private:
    static void NoteEdit() { g_pieceEdits.fetch_add(1, std::memory_order_relaxed); }

    static inline std::atomic<uint64_t> g_pieceEdits { 1 };
};

// A chain of Bézier pieces with one roll angle (radians) per joint: k pieces hold k + 1 rolls.
// Paths travel it by distance; PositionAtDistance maps a distance to a fractional piece position
// u (integer part the piece, fraction the share of its arc length).
class CameraCurve {
public:
    std::vector<CurvePiece> pieces;
    std::vector<double> rolls;

    // The sum of the piece lengths (measuring unmeasured pieces).
    double TotalLength()
    {
        const std::vector<double>& ends = PieceEnds();
        return ends.empty() ? 0.0 : ends.back();
    }
    [[nodiscard]] double PositionAtDistance(double distance);
    // The distance that belongs to the fractional position u: the inverse of PositionAtDistance
    // to within one chord.
    [[nodiscard]] double DistanceAtPosition(double u);
    [[nodiscard]] Vector3d PointAt(double u) const;
    // The roll at u: linear between joints, the final joint's roll along the whole last piece.
    // 0 for a curve without rolls.
    [[nodiscard]] double RollAt(double u) const;

    // Reads a whole curve from a server body (smart joint count; joints 0 and 1 always; 28 bytes
    // per joint). A body that ends early, a count that needs more bytes than are left, or a
    // non-finite number leaves the curve unchanged and answers false.
    [[nodiscard]] bool Decode(PacketBuffer& buffer);

    // Adds the piece from the last joint to `point`, leaving along the mirror of the last piece's
    // incoming handle, and its roll. Does nothing on a curve without a piece.
    void AppendPoint(const Vector3d& point, const Vector3d& incomingHandle, double roll);

    // The pieces first .. last - 1 (last = -1: all) as a new curve of at least one piece; an
    // empty source gives an empty curve.
    [[nodiscard]] static CameraCurve SubCurve(const CameraCurve& curve, int32_t first, int32_t last);

private:
    // The running sums of the piece lengths (m_pieceEnds[i] = lengths 0..i added in order), kept
    // while no piece anywhere has been made or assigned since and the list has not moved, so that
    // a distance finds its piece by binary search with the sums a walk would form.
    const std::vector<double>& PieceEnds()
    {
        if (m_endsEdit == CurvePiece::EditCount() && m_endsData == pieces.data() && m_pieceEnds.size() == pieces.size())
            return m_pieceEnds;
        return SumPieceEnds();
    }
    const std::vector<double>& SumPieceEnds();

    std::vector<double> m_pieceEnds;
    const CurvePiece* m_endsData { nullptr };
    uint64_t m_endsEdit { 0 };
};

} // namespace hvn
