#include "models/ModelPointRecord.h"

namespace hvn {

void ModelPointRecord::TransformPoints(const float m[16])
{
    for (int i = 0; i < MovedPoints(); ++i) {
        ModelPoint& p = points[i];
        float x = p.x;
        float y = p.y;
        float z = p.z;
        p.x = m[0] * x + m[4] * y + (m[8] * z + m[12]);
        p.y = m[1] * x + m[5] * y + (m[9] * z + m[13]);
        p.z = m[2] * x + m[6] * y + (m[10] * z + m[14]);
    }
}

void ModelPointRecord::Translate(float x, float y, float z)
{
    for (int i = 0; i < MovedPoints(); ++i) {
        points[i].x += x;
        points[i].y += y;
        points[i].z += z;
    }
}

void ModelPointRecord::Rotate(const Quaternion& q, RotateNormals)
{
    for (int i = 0; i < MovedPoints(); ++i)
        ModelMath::RotatePoint(points[i].x, points[i].y, points[i].z, q);
}

void ModelPointRecord::RotateQuarterTurns(uint8_t turns, RotateNormals)
{
    for (int i = 0; i < MovedPoints(); ++i)
        ModelMath::TurnQuarter(points[i].x, points[i].z, turns);
}

} // namespace hvn
