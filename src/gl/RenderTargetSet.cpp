/*
 * Keeps framebuffers for reuse, treating an entry as free when its use count shows that the set
 * holds the only reference. Acquire hands out a second reference, so an entry stays busy until its
 * holders let go, through Release or by dropping the pointer. Release restarts the idle count that
 * AgeEntries raises and compares with the limit. Free entries pass through Retire before the set
 * drops them, so that they outlast the frame being recorded.
 */
#include "gl/RenderTargetSet.h"

#include "gl/RenderDevice.h"

namespace hvn {

namespace {

// The request's descriptions carry the render-target mark that the set's own attachments get.
TextureDesc AsRenderTarget(const TextureDesc& desc)
{
    // Stored and requested descriptions both pass through here, so the caller's own renderTarget
    // value never decides whether an entry matches.
    TextureDesc copy = desc;
    copy.renderTarget = true;
    return copy;
}

}

RenderTargetSet::RenderTargetSet(const char* name, uint32_t entryLimit)
    : GpuResource(GpuResourceKind::Late)
    , m_entryLimit(entryLimit)
    , m_name(name)
{
    m_entries.reserve(entryLimit);
    if (RenderDevice* device = RenderDevice::Get()) {
        device->RegisterResource(*this);
        Register();
    }
}

RenderTargetSet::~RenderTargetSet()
{
    Clear();
}

void RenderTargetSet::Retire(const RenderTargetPtr& frameBuffer)
{
    if (!frameBuffer)
        return;
    frameBuffer->ClearFlags(FrameBuffer::kHeldBySet);
    // The keep-alive has to be taken while the caller still holds its reference, before that one
    // is dropped.
    frameBuffer->KeepAliveForFrame();
}

void RenderTargetSet::RemoveAt(size_t index)
{
    Retire(m_entries[index].frameBuffer);
    // Moving the last entry into the gap avoids shifting the rest but changes their order:
    // removing index 1 of A, B, C, D leaves A, D, C.
    if (index + 1 != m_entries.size())
        std::swap(m_entries[index], m_entries.back());
    m_entries.pop_back();
}

RenderTargetPtr RenderTargetSet::Acquire(const char* name, uint32_t target, const TextureDesc& colourDesc,
                                         int32_t colourCount, const TextureDesc& depthDesc, uint32_t flags)
{
    TextureDesc colour = AsRenderTarget(colourDesc);
    TextureDesc depth = AsRenderTarget(depthDesc);
    uint32_t wanted = flags | kSetFlags;
    for (Entry& entry : m_entries) {
        if (entry.target != target || entry.colourCount != colourCount || entry.flags != wanted ||
            !(entry.colourDesc == colour) || !(entry.depthDesc == depth) || !entry.IsFree())
            continue;
        entry.frameBuffer->Rename(name);
        entry.name.AssignCString(name);
        return entry.frameBuffer;
    }
    // The limit is soft: when every entry is held, EvictOne removes nothing and the new
    // framebuffer is still added.
    if (m_entries.size() >= m_entryLimit)
        (void)EvictOne();
    RenderTargetPtr frameBuffer = FrameBuffer::CreateShared();
    if (!frameBuffer)
        return RenderTargetPtr();
    if (!frameBuffer->Create(name, target, &colour, static_cast<uint32_t>(colourCount), depth, wanted)) {
        Retire(frameBuffer);
        return RenderTargetPtr();
    }
    Entry entry;
    entry.frameBuffer = frameBuffer;
    entry.name.AssignCString(name);
    entry.target = target;
    entry.colourDesc = colour;
    entry.colourCount = colourCount;
    entry.depthDesc = depth;
    entry.flags = wanted;
    m_entries.push_back(std::move(entry));
    if (m_entries.size() > m_peakEntryCount)
        m_peakEntryCount = static_cast<uint32_t>(m_entries.size());
    return frameBuffer;
}

void RenderTargetSet::Release(RenderTargetPtr& frameBuffer)
{
    if (!frameBuffer)
        return;
    for (Entry& entry : m_entries) {
        if (entry.frameBuffer.Get() != frameBuffer.Get())
            continue;
        // Acquire leaves the count alone, so idle time is measured from this give-back.
        entry.idlePasses = 0;
        entry.returned = true;
        break;
    }
    // Other holders may still draw into a framebuffer of no set: only this reference goes.
    frameBuffer.Reset();
}

bool RenderTargetSet::EvictOne()
{
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].IsFree()) {
            RemoveAt(i);
            return true;
        }
    }
    return false;
}

void RenderTargetSet::AgeEntries()
{
    if (m_idleLimit >= 0) {
        // Order-keeping removal: the remaining entries keep their order.
        for (size_t i = 0; i < m_entries.size();) {
            // The test comes before the counting below. With a limit of 2, Release sets the count
            // to 0, the next two passes raise it to 1 and 2, and the third evicts. A limit of 0
            // evicts on the first pass that finds the entry free.
            if (m_entries[i].IsFree() && m_entries[i].idlePasses >= m_idleLimit) {
                Retire(m_entries[i].frameBuffer);
                m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
    }
    for (Entry& entry : m_entries) {
        if (entry.IsFree())
            ++entry.idlePasses;
        else
            entry.returned = false;
    }
}

void RenderTargetSet::EvictAllFree()
{
    for (size_t i = 0; i < m_entries.size();) {
        if (m_entries[i].IsFree()) {
            Retire(m_entries[i].frameBuffer);
            m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

void RenderTargetSet::ReleaseAll()
{
    for (Entry& entry : m_entries) {
        // A framebuffer that stays with its holder is no longer the set's.
        if (entry.frameBuffer)
            entry.frameBuffer->ClearFlags(FrameBuffer::kHeldBySet);
        // Held entries need no Retire: their holders' references keep them alive after the set
        // forgets them.
        if (entry.IsFree())
            Retire(entry.frameBuffer);
    }
    m_entries.clear();
}

void RenderTargetSet::Clear()
{
    EvictAllFree();
    ReleaseAll();
}

}
