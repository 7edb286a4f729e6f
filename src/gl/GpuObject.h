#pragma once

#include <cstdint>

namespace hvn {

// Header of a GL object that recorded commands may still use after its owner destroyed it: the
// context generation it was created in and whether the render thread must be told of its
// destruction. Created and destroyed on any thread.
class GpuObject {
public:
    // Any thread, from the object's destructor or release: while the main context records
    // frames, a tracked object destroyed off that context's owner thread is marked destroyed
    // under `key`, so that the commands already recorded for it skip it. Otherwise nothing.
    void NotifyDestroyed(const void* key) const;

    uint64_t generation = 0;
    bool tracked = false;
};

}
