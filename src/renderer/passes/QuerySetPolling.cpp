/*
 * Runs the end-of-frame query poll by handing the device's main context to the lists'
 * PollQuerySets.
 */
#include "renderer/passes/QuerySetPolling.h"

#include "gl/RenderDevice.h"
#include "renderer/passes/RenderItemLists.h"

namespace hvn {

void QuerySetPolling::EndFrame()
{
    RenderDevice* device = RenderDevice::Get();
    if (RenderContext* main = device ? device->MainContext() : nullptr)
        m_lists.PollQuerySets(*main);
}

}
