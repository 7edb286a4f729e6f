#include "console/WidgetEventQueue.h"

#include "core/Assertions.h"
#include "core/Thread.h"

namespace hvn {

WidgetEventQueue& WidgetEventQueue::Instance()
{
    static WidgetEventQueue queue;
    return queue;
}

void WidgetEventQueue::Post(std::function<void()> task)
{
    KILN_ASSERT(IsMainThread());
    m_pending.push_back(std::move(task));
}

void WidgetEventQueue::RunAll()
{
    KILN_ASSERT(IsMainThread());
    // The two vectors trade places so that their blocks are reused frame after frame.
    m_running.swap(m_pending);
    for (std::function<void()>& task : m_running)
        task();
    m_running.clear();
}

} // namespace hvn
