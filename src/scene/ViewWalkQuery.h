#pragma once

#include <cstdint>

namespace hvn {

struct Frustum;

// What a view's walk of the scene graph asks a node's owner: the frame stamp the walk marks
// accepted nodes with, the view's frustum, the view index and the index of the view whose
// accepted nodes this walk is restricted to (the same index when it is not restricted).
struct ViewWalkQuery {
    int32_t frameStamp { 0 };
    const Frustum* frustum { nullptr };
    int32_t viewIndex { 1 };
    int32_t sourceIndex { 1 };
};

} // namespace hvn
