/*
 * Carries a box through a matrix by packing its axes and centre into one frame, multiplying, and
 * unpacking the rows.
 */
#include "core/OrientedBox.h"

namespace hvn {

void OrientedBox::Transform(OrientedBox& box, const Matrix44& m)
{
    Matrix44 frame;
    Matrix44::FromRotationTranslation(frame, box.axisX, box.axisY, box.axisZ, box.centre.Xyz());
    Matrix44::Multiply(frame, frame, m);
    box.axisX = { frame.m[0], frame.m[1], frame.m[2] };
    box.axisY = { frame.m[4], frame.m[5], frame.m[6] };
    box.axisZ = { frame.m[8], frame.m[9], frame.m[10] };
    // The centre's fourth component is left as it was.
    box.centre.x = frame.m[12];
    box.centre.y = frame.m[13];
    box.centre.z = frame.m[14];
}

} // namespace hvn
