#pragma once

#include "core/SharedPtr.h"
#include "core/Vector.h"
#include "gl/GpuResource.h"

namespace hvn {

// The renderer's list of shared references to GPU objects, dropped before a device reset so the
// objects release their GL names with the old context. Registers with the device (when one
// exists) on construction. Main thread.
class GpuRefList final : public GpuResource {
public:
    static constexpr size_t kReserved = 10;

    GpuRefList();
    ~GpuRefList() override;

    template <typename T>
    void Add(const SharedPtr<T>& object)
    {
        if (!object)
            return;
        object.Block()->AddRef();
        m_blocks.PushBack(object.Block());
    }

    [[nodiscard]] size_t Size() const { return m_blocks.Size(); }
    [[nodiscard]] size_t Capacity() const { return m_blocks.Capacity(); }

    // Drops every reference; the list's storage stays.
    void ReleaseGLObjects() override;
    // Phase 0 drops every reference; other phases keep them.
    void OnDeviceReset(int32_t phase) override;

private:
    void DropAll();

    Vector<SharedControlBlock*> m_blocks;
};

}
