#pragma once

#include <cstdint>

namespace hvn {

// Receives raw touch events: a finger id and a position per event. Handlers answer whether they
// consumed the event. Called on the thread that pumps input (the main thread).
class TouchListener {
public:
    virtual ~TouchListener() = default;

    virtual bool TouchDown(int64_t fingerId, float x, float y) = 0;
    virtual bool TouchUp(int64_t fingerId, float x, float y) = 0;
    virtual bool TouchMove(int64_t fingerId, float x, float y) = 0;

    // Time-based work between events; the input dispatch decides when it runs.
    virtual bool Update() { return true; }
};

} // namespace hvn
