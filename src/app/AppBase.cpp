/*
 * Applies the start options before Start, and runs queued main-thread tasks before each OnFrame.
 */
#include "app/AppBase.h"

#include "core/Thread.h"

namespace hvn {

bool AppBase::Init(const StartOptions& options)
{
    ApplyStartOptions(options);
    return Start(options);
}

void AppBase::Frame(float dt)
{
    SetThreadName("Main");
    RunMainThreadTasks();
    OnFrame();
}

} // namespace hvn
