#pragma once

#include "core/SharedPtr.h"
#include "core/Vector.h"

namespace hvn {

class GpuQuery;

// The occlusion queries of a model's mesh parts, one ring of four GL queries per part. Main
// thread.
struct PartQueryList {
    // Deletes the GL names of every query in order (at once on the render thread, otherwise
    // handed to it), then drops the references; the list is empty.
    void Clear();

    Vector<SharedPtr<GpuQuery>> queries;
};

} // namespace hvn
