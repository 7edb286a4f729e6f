/*
 * Builds the mirror matrix and the default float arrays once, during static initialisation, and
 * afterwards only hands out const references to them. Static initialisers in other source files
 * must not rely on either, since C++ leaves the order between source files open.
 */
#include "models/AnimationTables.h"

namespace hvn {

namespace {

constexpr float kRectangle[kDefaultRectangleFloats] = { 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f };

Matrix44 MakeAxisMirror()
{
    Matrix44 m;
    m.m[10] = -1.0f;
    return m;
}

FloatArray Zeros(size_t count)
{
    FloatArray array;
    array.ResetZeroed(count);
    return array;
}

FloatArray Repeated(const float* record, size_t recordFloats, size_t copies)
{
    FloatArray array;
    array.ResetZeroed(recordFloats * copies);
    // The record repeats by the remainder of the index: with 4 floats per record, element 9 is
    // record[1].
    for (size_t i = 0; i < array.Count(); ++i)
        array[i] = record[i % recordFloats];
    return array;
}

DefaultFloatArrays MakeArrays()
{
    static constexpr float kUnitX[4] = { 1.0f, 0.0f, 0.0f, 0.0f };
    DefaultFloatArrays arrays;
    arrays.zeros4 = Zeros(4);
    arrays.zeros1600 = Zeros(1600);
    arrays.rectangle = Repeated(kRectangle, kDefaultRectangleFloats, 1);
    arrays.rectangles400 = Repeated(kRectangle, kDefaultRectangleFloats, 400);
    // 800 records of 3 vectors with 4 floats each make 9,600 floats.
    arrays.unitX800 = Repeated(kUnitX, 4, 800 * 3);
    arrays.zeros128 = Zeros(128);
    arrays.rectangles10 = Repeated(kRectangle, kDefaultRectangleFloats, 10);
    return arrays;
}

constexpr int32_t kTransformKinds[kTransformKindCount] = { 0, 1, 2, 3, 99, 5, 6, 7, 8, 9, 10 };

// Made before main in this order and destroyed at exit in reverse.
const Matrix44 kAxisMirror = MakeAxisMirror();
const DefaultFloatArrays kDefaultArrays = MakeArrays();

} // namespace

const Matrix44& AxisMirror()
{
    return kAxisMirror;
}

int32_t TransformKindOf(int32_t kind)
{
    // The range test comes before the lookup: 4 gives 99, while -1 and 11 both give -1.
    return kind >= 0 && kind < kTransformKindCount ? kTransformKinds[kind] : -1;
}

const DefaultFloatArrays& DefaultAnimationArrays()
{
    return kDefaultArrays;
}

} // namespace hvn
