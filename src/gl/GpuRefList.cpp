/*
 * Holds counted references to shared objects and gives them up when the device releases its GL
 * objects, in reset phase 0 and on destruction, with one Release per entry.
 */
#include "gl/GpuRefList.h"

#include "gl/RenderDevice.h"

namespace hvn {

GpuRefList::GpuRefList()
    : GpuResource(GpuResourceKind::Device)
{
    m_blocks.Reserve(kReserved);
    if (RenderDevice* device = RenderDevice::Get())
        device->RegisterResource(*this);
}

GpuRefList::~GpuRefList()
{
    DropAll();
    m_blocks.ClearAndFree();
}

void GpuRefList::DropAll()
{
    // Taken out first: a dropped object's destructor may reach this list again.
    Vector<SharedControlBlock*> dropped;
    dropped.Reserve(m_blocks.Size());
    for (SharedControlBlock* block : m_blocks)
        dropped.PushBack(block);
    m_blocks.Clear();
    for (SharedControlBlock* block : dropped)
        block->Release();
}

void GpuRefList::ReleaseGLObjects()
{
    DropAll();
}

void GpuRefList::OnDeviceReset(int32_t phase)
{
    // Other phases have nothing to do, since the list is not refilled here.
    if (phase == 0)
        DropAll();
}

}
