#pragma once

#include "core/Quaternion.h"

#include <cstdint>

namespace hvn {

enum class RotateNormals : uint8_t { No, Yes };

// What model operations move: the parts of a model and its attachment records. Every operation
// marks a part's geometry changed when it finishes, also when there is nothing to move; the one
// exception is RotateQuarterTurns with 0 turns, which returns at once. Arithmetic is in 32-bit
// floats. Called by the thread that builds the model, before it is published.
class Transformable {
public:
    // Every position p becomes M (p, 1), M a column-major 4x4 matrix; the fourth row is ignored,
    // so a projective matrix does not divide. Normals and tangents stay.
    virtual void TransformPoints(const float m[16]) = 0;
    virtual void Translate(float x, float y, float z) = 0;
    // Rotates by the unit quaternion; mesh normals and tangents turn too with the flag.
    virtual void Rotate(const Quaternion& q, RotateNormals rotateNormals) = 0;
    // Turns about the vertical axis by 1, 2 or 3 quarter turns; other counts above 0 move
    // nothing but still mark the geometry changed.
    virtual void RotateQuarterTurns(uint8_t turns, RotateNormals rotateNormals) = 0;

protected:
    Transformable() = default;
    Transformable(const Transformable&) = default;
    Transformable& operator=(const Transformable&) = default;
    // Objects are never destroyed through this interface.
    ~Transformable() = default;
};

namespace ModelMath {

// v + 2 (w t + u x t) with u the quaternion's vector part and t = u x v, in this order of float
// operations.
void RotatePoint(float& x, float& y, float& z, const Quaternion& q);

// The quarter-turn mapping of (x, z) about the vertical axis; negation flips the sign bit, so
// 0 becomes -0. A turn count other than 1, 2 or 3 changes nothing.
void TurnQuarter(float& x, float& z, uint8_t turns);

} // namespace ModelMath

} // namespace hvn
