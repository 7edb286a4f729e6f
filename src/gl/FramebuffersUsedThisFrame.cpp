/*
 * Keeps one mutex-guarded set of framebuffer pointers for the process, drained in one step.
 */
#include "gl/FramebuffersUsedThisFrame.h"

namespace hvn {

FramebuffersUsedThisFrame& FramebuffersUsedThisFrame::Instance()
{
    static FramebuffersUsedThisFrame set;
    return set;
}

void FramebuffersUsedThisFrame::Insert(FrameBuffer* frameBuffer)
{
    std::lock_guard lock(m_mutex);
    m_members.insert(frameBuffer);
}

void FramebuffersUsedThisFrame::Remove(FrameBuffer* frameBuffer)
{
    std::lock_guard lock(m_mutex);
    m_members.erase(frameBuffer);
}

bool FramebuffersUsedThisFrame::Contains(FrameBuffer* frameBuffer) const
{
    std::lock_guard lock(m_mutex);
    return m_members.count(frameBuffer) != 0;
}

std::vector<FrameBuffer*> FramebuffersUsedThisFrame::TakeAll()
{
    // Copy and clear share one lock, so a framebuffer inserted by another thread lands in this
    // result or stays for the next call.
    std::lock_guard lock(m_mutex);
    std::vector<FrameBuffer*> members(m_members.begin(), m_members.end());
    m_members.clear();
    return members;
}

}
