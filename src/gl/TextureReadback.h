#pragma once

#include "gl/DeviceListener.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuBuffer.h"
#include "gl/GpuFence.h"
#include "gl/GpuObject.h"
#include "core/SharedPtr.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace hvn {

class RenderContext;
class TextureReadback;

// What a reader of a read-back sees: valid between Map and Unmap.
struct ReadbackImage {
    const void* data = nullptr;
    uint32_t rowPitch = 0;
    uint32_t rowPitchAgain = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t format = 0;
    uint32_t size = 0;
    TextureReadback* readback = nullptr;
};

// Copies a rendered image back to the CPU a few frames later without waiting for the GPU: a
// ring of slots, each rendered into through a framebuffer, copied (where the device can) into a
// pixel-pack buffer guarded by a fence, and ready once its countdown of frames has run out.
//
// The mode follows the device: map-texture (GL_INTEL_map_texture: the CPU reads the slot's
// texture directly), pixel-buffer (one framebuffer, a pack buffer per slot) or read-pixels (a
// framebuffer per slot, copied with glReadPixels when mapped). Start, Map and Unmap run on a
// thread with a current context that shares the main context's objects; OnFrame on the main
// thread. One mutex guards the ring.
class TextureReadback final : public DeviceListener, public GpuObject {
public:
    enum class Mode : int32_t {
        MapTexture = 0,
        PixelBuffer = 1,
        ReadPixels = 2,
    };

    // Registers as a frame listener and builds the mode's buffers.
    TextureReadback(int32_t slotCount, uint32_t width, uint32_t height, uint32_t format);
    ~TextureReadback() override;

    // The framebuffer the owner renders the next image into (created by the owner when empty).
    [[nodiscard]] SharedPtr<FrameBuffer>* CurrentFrameBuffer();
    // The framebuffers of the ring: one per slot, or a single one in pixel-buffer mode, where
    // every image is rendered into it and copied out at once.
    [[nodiscard]] size_t SlotCount() const { return m_slots.size(); }
    [[nodiscard]] SharedPtr<FrameBuffer>* SlotFrameBuffer(size_t slot) { return &m_slots[slot]; }
    // Copies the write slot and advances the ring.
    void Start();
    // The per-frame poll of the fences and countdowns.
    void OnFrame() override;
    // Whether the read slot's image may be mapped.
    [[nodiscard]] bool IsReady();
    // Fills the view from the read slot; null data when nothing could be mapped.
    void Map(ReadbackImage& image);
    void Unmap();
    // Deletes the fences of the slots (their sync objects where the device has them); the
    // buffers and framebuffers stay. For a read-back handed back to a pool.
    void DeleteFences();
    // The slots whose fence is inserted and not yet deleted.
    [[nodiscard]] size_t InsertedFenceCount();
    // Drops the framebuffers and fences; the read-back is reported destroyed.
    void ReleaseGLObjects();
    // The same, except that the framebuffers are handed to the frame `list` records, which keeps
    // them alive until that frame has run (a recorded draw may still read them). Recording thread.
    void ReleaseInto(RenderContext& list);

    [[nodiscard]] Mode GetMode() const { return m_mode; }
    [[nodiscard]] int32_t ReadCursor() const { return m_readCursor; }
    [[nodiscard]] int32_t WriteCursor() const { return m_writeCursor; }
    [[nodiscard]] int32_t Countdown(int32_t slot) const { return m_countdowns[size_t(slot)]; }
    [[nodiscard]] uint32_t Size() const { return m_size; }

private:
    // Releases the slots: destroyed now, or kept alive by `list`'s frame when one is given.
    void ReleaseSlots(RenderContext* list);

    void StartLocked();
    [[nodiscard]] FrameBuffer* ReadSlotFrameBuffer();
    [[nodiscard]] GpuTexture* ReadSlotTexture();

    Mode m_mode = Mode::ReadPixels;
    std::vector<SharedPtr<FrameBuffer>> m_slots;
    std::vector<uint8_t> m_cpuImage;
    uint32_t m_format = 0;
    int32_t m_readCursor = 0;
    int32_t m_writeCursor = 0;
    int32_t m_slotCount = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_size = 0;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<GpuBuffer>> m_packBuffers;
    std::vector<GpuFence> m_fences;
    std::vector<int32_t> m_countdowns;
    // The slot whose pack buffer or texture is mapped, -1 when none.
    int32_t m_mappedSlot = -1;
};

}
