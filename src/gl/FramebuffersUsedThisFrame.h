#pragma once

#include <mutex>
#include <set>
#include <vector>

namespace hvn {

class FrameBuffer;

// The process-wide set of framebuffers drawn or copied into during the current frame whose
// contents need not survive it; the frame's end invalidates them. Any thread, under its lock.
class FramebuffersUsedThisFrame {
public:
    [[nodiscard]] static FramebuffersUsedThisFrame& Instance();

    void Insert(FrameBuffer* frameBuffer);
    void Remove(FrameBuffer* frameBuffer);
    [[nodiscard]] bool Contains(FrameBuffer* frameBuffer) const;
    // Empties the set and answers its members in address order.
    [[nodiscard]] std::vector<FrameBuffer*> TakeAll();

private:
    mutable std::mutex m_mutex;
    std::set<FrameBuffer*> m_members;
};

}
