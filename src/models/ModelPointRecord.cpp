/*
 * Applies matrix, offset and rotation changes in place to the point coordinates of an attachment
 * record. The point loops run to MovedPoints(), so points past that count keep their old values.
 * The overloads taking a raw matrix or a RotateNormals argument only forward to the ones that do
 * the work.
 */
#include "models/ModelPointRecord.h"

#include "core/Matrix44.h"
#include "core/Vector3f.h"

namespace hvn {

void ModelPointRecord::TransformByMatrix(const Matrix44& m)
{
    for (int i = 0; i < MovedPoints(); ++i) {
        ModelPoint& p = points[i];
        // Held in a temporary because each new coordinate can depend on all three old ones.
        const Vector3f moved = Matrix44::TransformPoint({ p.x, p.y, p.z }, m);
        p.x = moved.x;
        p.y = moved.y;
        p.z = moved.z;
    }
}

void ModelPointRecord::TransformPoints(const float m[16])
{
    Matrix44 matrix;
    for (int i = 0; i < 16; ++i)
        matrix.m[i] = m[i];
    TransformByMatrix(matrix);
}

void ModelPointRecord::Translate(float x, float y, float z)
{
    for (int i = 0; i < MovedPoints(); ++i) {
        points[i].x += x;
        points[i].y += y;
        points[i].z += z;
    }
}

void ModelPointRecord::RotateByQuaternion(const Quaternion& q)
{
    for (int i = 0; i < MovedPoints(); ++i) {
        ModelPoint& p = points[i];
        Vector3f v { p.x, p.y, p.z };
        Vector3f::RotateByQuaternion(v, q);
        p.x = v.x;
        p.y = v.y;
        p.z = v.z;
    }
}

void ModelPointRecord::Rotate(const Quaternion& q, RotateNormals)
{
    // The RotateNormals argument has no effect, as a record holds no normals.
    RotateByQuaternion(q);
}

void ModelPointRecord::RotateQuarterTurns(uint8_t turns)
{
    for (int i = 0; i < MovedPoints(); ++i)
        ModelMath::TurnQuarter(points[i].x, points[i].z, turns);
}

void ModelPointRecord::RotateQuarterTurns(uint8_t turns, RotateNormals)
{
    RotateQuarterTurns(turns);
}

} // namespace hvn
