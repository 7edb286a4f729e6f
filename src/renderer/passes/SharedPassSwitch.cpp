#include "renderer/passes/SharedPassSwitch.h"

#include <atomic>

namespace hvn {

namespace {

// Nothing else is published with it, so relaxed ordering is enough.
std::atomic<bool> g_sharedPassSwitch { true };

} // namespace

bool SharedPassSwitch()
{
    return g_sharedPassSwitch.load(std::memory_order_relaxed);
}

void SetSharedPassSwitch(bool on)
{
    g_sharedPassSwitch.store(on, std::memory_order_relaxed);
}

} // namespace hvn
