#pragma once

#include "gl/DeviceListener.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuResource.h"
#include "gl/TextureDesc.h"
#include "core/FixedString.h"
#include "core/SharedPtr.h"
#include "core/String.h"

#include <cstdint>
#include <vector>

namespace hvn {

using RenderTargetPtr = SharedPtr<FrameBuffer>;

// A pool of framebuffers reused across passes and frames: acquiring answers a framebuffer that
// nobody else holds and whose description matches exactly (renamed to the new name), or creates
// one. At its entry limit the set evicts one free entry before it creates another. A framebuffer
// that leaves the set is kept alive until the frame being recorded has executed.
//
// No lock: acquire, release, the per-frame pass and the device-wide operations all run on the
// main (recording) thread.
class RenderTargetSet final : public GpuResource, public DeviceListener {
public:
    static constexpr uint32_t kDefaultEntryLimit = 128;
    // Flags every framebuffer of a set is created with: held by a set, pooled.
    static constexpr uint32_t kSetFlags = FrameBuffer::kHeldBySet | FrameBuffer::kPooled;

    struct Entry {
        RenderTargetPtr frameBuffer;
        // Per-frame passes during which the entry was free.
        int32_t idlePasses = 0;
        // Set when a target was given back; cleared by the per-frame pass while another holder
        // exists.
        bool returned = false;
        FixedString<64> name;
        uint32_t target = 0;
        TextureDesc colourDesc;
        int32_t colourCount = 0;
        TextureDesc depthDesc;
        uint32_t flags = 0;

        [[nodiscard]] bool IsFree() const { return frameBuffer && frameBuffer.UseCount() == 1; }
    };

    // Registers with the device as a resource and as a per-frame listener when a device exists.
    explicit RenderTargetSet(const char* name, uint32_t entryLimit = kDefaultEntryLimit);
    // Evicts the free entries, drops the rest, and leaves the device.
    ~RenderTargetSet() override;

    // A framebuffer for the description; empty when creation failed. The flags stored and
    // compared are `flags` with the set's flags added, so persistent and discardable requests
    // never share an entry.
    [[nodiscard]] RenderTargetPtr Acquire(const char* name, uint32_t target, const TextureDesc& colourDesc,
                                          int32_t colourCount, const TextureDesc& depthDesc, uint32_t flags = 0);
    [[nodiscard]] RenderTargetPtr AcquireWithFlags(const char* name, uint32_t target, const TextureDesc& colourDesc,
                                                   int32_t colourCount, const TextureDesc& depthDesc,
                                                   uint32_t extraFlags)
    {
        return Acquire(name, target, colourDesc, colourCount, depthDesc, extraFlags);
    }
    // Gives a target back; the caller's reference is always emptied. A framebuffer of no set
    // only loses the caller's reference: its GL objects go with the last one.
    void Release(RenderTargetPtr& frameBuffer);
    // Removes the first free entry; false when none is free.
    bool EvictOne();
    // The per-frame pass: with an idle limit of 0 or more, free entries idle that long go; then
    // free entries count one more idle pass and held ones lose their returned mark.
    void AgeEntries();
    void EvictAllFree();
    void ReleaseAll();
    // EvictAllFree, then ReleaseAll: the set is empty afterwards.
    void Clear();

    void OnFrame() override { AgeEntries(); }
    void ReleaseGLObjects() override { Clear(); }
    void OnDeviceReset(int32_t phase) override
    {
        if (phase == 0)
            Clear();
    }

    void SetIdleLimit(int32_t limit) { m_idleLimit = limit; }
    [[nodiscard]] int32_t IdleLimit() const { return m_idleLimit; }
    [[nodiscard]] uint32_t EntryLimit() const { return m_entryLimit; }
    [[nodiscard]] uint32_t PeakEntryCount() const { return m_peakEntryCount; }
    [[nodiscard]] const std::vector<Entry>& Entries() const { return m_entries; }
    [[nodiscard]] const char* Name() const { return m_name.CStr(); }

private:
    // Clears the held-by-a-set mark and keeps the framebuffer alive for the frame being recorded,
    // so that the set's reference may go.
    static void Retire(const RenderTargetPtr& frameBuffer);
    void RemoveAt(size_t index);

    std::vector<Entry> m_entries;
    uint32_t m_entryLimit;
    uint32_t m_peakEntryCount = 0;
    int32_t m_idleLimit = -1;
    String m_name;
};

}
