#pragma once

#include <cstdint>

namespace hvn {

class SharedControlBlock;

// When a keep-alive reference is dropped.
enum class KeepAliveRelease : int32_t {
    // On the render thread, as soon as the frame has executed.
    AfterExecution = 0,
    // On the recording side, when the frame's command list is next reset.
    AtReset = 1,
};

// A strong reference a recorded frame holds on a shared object, so that the object outlives the
// commands that use it. Owns one use count of `owner` while `owner` is set.
struct KeepAliveEntry {
    SharedControlBlock* owner = nullptr;
    const void* object = nullptr;
    KeepAliveRelease release = KeepAliveRelease::AfterExecution;

    // Drops the reference and clears the entry.
    void Release();
};

}
