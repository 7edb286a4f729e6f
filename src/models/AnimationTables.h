#pragma once

#include "core/CountedArray.h"
#include "core/Matrix44.h"

#include <cstdint>

namespace hvn {

// Process-wide constant tables of the animation and geometry code, made before main runs in the
// order listed and destroyed at exit in reverse. Read-only after start-up: any thread.

// Turns positions and rotations between the file convention and the engine's: rotation rows
// (1, 0, 0), (0, 1, 0), (0, 0, -1), no translation.
[[nodiscard]] const Matrix44& AxisMirror();

// The transform kind a stored kind stands for: kind 4 is 99, every other kind 0 .. 10 itself;
// -1 for a kind outside the table.
[[nodiscard]] int32_t TransformKindOf(int32_t kind);
inline constexpr int32_t kTransformKindCount = 11;

using FloatArray = CountedArray<float>;

// The default rectangle record: 0, 0, 1, 1, 0, 0, 0, 0.
inline constexpr int32_t kDefaultRectangleFloats = 8;

// The owned float arrays of animation tracks and vertex-attribute conversion.
struct DefaultFloatArrays {
    FloatArray zeros4;             // 4 floats 0
    FloatArray zeros1600;          // 1,600 floats 0
    FloatArray rectangle;          // one default rectangle record
    FloatArray rectangles400;      // 400 default rectangle records
    FloatArray unitX800;           // 800 records of three (1, 0, 0, 0) vectors
    FloatArray zeros128;           // 128 floats 0
    FloatArray rectangles10;       // 10 default rectangle records
};

[[nodiscard]] const DefaultFloatArrays& DefaultAnimationArrays();

} // namespace hvn
