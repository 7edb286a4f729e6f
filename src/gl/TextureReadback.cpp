/*
 * Brings rendered pixels back to the CPU through a ring of slots, so that a result can be fetched
 * some frames after it was requested. Start handles the write slot and moves both cursors, OnFrame
 * polls the fences and runs the countdowns, IsReady looks at the read slot's countdown, and Map
 * and Unmap give access to its pixels. The constructor picks one of three modes from the device's
 * capabilities, and the later steps branch on it. The slots, fences, countdowns and cursors are
 * guarded by m_mutex. Map does not test readiness itself, so IsReady comes first.
 */
#include "gl/TextureReadback.h"

#include "gl/GlFunctions.h"
#include "gl/GpuTexture.h"
#include "gl/GpuTextureCommon.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/TextureFormat.h"

#include <GL/glew.h>

namespace hvn {

using texture_detail::CallingGl;

namespace {

// A fence that never signals still lets its slot be read after this many polls.
constexpr int32_t kFencedCountdown = 60;
// Polls after the start (no fences) or after the fence signalled.
constexpr int32_t kUnfencedCountdown = 4;
constexpr int32_t kSignalledCountdown = 3;

}

TextureReadback::TextureReadback(int32_t slotCount, uint32_t width, uint32_t height, uint32_t format)
    : m_format(format)
    , m_readCursor(slotCount == 1 ? 0 : 1)
    , m_writeCursor(0)
    , m_slotCount(slotCount > 0 ? slotCount : 1)
    , m_width(width)
    , m_height(height)
{
    if (RenderDevice::Get())
        Register();
    StampContextGeneration(generation);
    tracked = true;
    const TextureFormatInfo* info = FindTextureFormat(format);
    // An unknown format gives 0; 640 x 480 in GL_RGBA8 gives 640 * 480 * 4 = 1228800 bytes.
    m_size = info ? width * height * (info->bitsPerPixel / 8) : 0;
    const DeviceCapabilities& caps = RenderDevice::CurrentCaps();
    size_t slots = size_t(m_slotCount);
    if (caps.intelMapTexture) {
        m_mode = Mode::MapTexture;
        m_slots.resize(slots);
    } else if (caps.pixelBufferObjects) {
        m_mode = Mode::PixelBuffer;
        // One framebuffer serves all requests here, as each result is kept in its own pack buffer.
        // The other two modes read from the framebuffers themselves and have one per slot.
        m_slots.resize(1);
        for (size_t i = 0; i < slots; ++i) {
            auto buffer = std::make_unique<GpuBuffer>();
            (void)buffer->CreateGLBuffer(GL_PIXEL_PACK_BUFFER, GL_STREAM_READ, GL_DYNAMIC_READ, m_size, 0, nullptr);
            m_packBuffers.push_back(std::move(buffer));
        }
    } else {
        m_mode = Mode::ReadPixels;
        m_slots.resize(slots);
        // All slots share this image, so a later Map overwrites the pixels that an earlier one
        // handed out.
        m_cpuImage.assign(m_size, 0);
    }
    m_fences.resize(slots);
    for (GpuFence& fence : m_fences)
        StampContextGeneration(fence.generation);
    m_countdowns.assign(slots, 0);
}

TextureReadback::~TextureReadback()
{
    // Destruction reports and releases happen outside the ring's lock: the render thread takes
    // the destroyed-object lock in its liveness check first and the ring's lock after it.
    NotifyDestroyed(this);
    std::vector<std::unique_ptr<GpuBuffer>> packBuffers;
    std::vector<SharedPtr<FrameBuffer>> slots;
    {
        std::lock_guard lock(m_mutex);
        for (GpuFence& fence : m_fences)
            fence.Delete();
        packBuffers.swap(m_packBuffers);
        slots.swap(m_slots);
    }
    // The pack buffers delete their names on this thread; the framebuffers go with their last
    // reference.
}

// Returns the address of the slot itself, which is used outside the lock and must not be kept:
// ReleaseSlots swaps the vector away, and Start may move the write cursor to another slot.
SharedPtr<FrameBuffer>* TextureReadback::CurrentFrameBuffer()
{
    std::lock_guard lock(m_mutex);
    size_t slot = m_mode == Mode::PixelBuffer ? 0 : size_t(m_writeCursor);
    return &m_slots[slot];
}

void TextureReadback::Start()
{
    std::lock_guard lock(m_mutex);
    if (m_slotCount == 1 && texture_detail::MainContextRecords()) {
        // One slot is read and written alike: the copy waits for the render thread, and the
        // cursors stay where the readers expect them.
        m_countdowns[size_t(m_writeCursor)] = kUnfencedCountdown;
        texture_detail::RunOrRecord([this](RenderContext& context) {
            // The object may be gone when the recording is played. This test has to come before
            // the lock, because m_mutex is a member and would be gone too.
            if (!context.IsObjectLive(this))
                return;
            std::lock_guard renderLock(m_mutex);
            StartLocked();
        });
        return;
    }
    StartLocked();
}

// Expects m_mutex to be held. The cursors move on even when no copy could be issued.
void TextureReadback::StartLocked()
{
    size_t slot = size_t(m_writeCursor);
    if (m_mode == Mode::PixelBuffer) {
        const GlFunctions& gl = CallingGl();
        const TextureFormatInfo* info = FindTextureFormat(m_format);
        GpuTexture* texture = nullptr;
        if (m_slots[0]) {
            const FrameBuffer::TextureList& colours = m_slots[0]->GetColourTextures();
            texture = colours.IsEmpty() ? nullptr : colours[0];
        }
        if (info && texture && texture->Name() != 0 && m_packBuffers[slot]->Name() != 0) {
            gl.BindBuffer(GL_PIXEL_PACK_BUFFER, m_packBuffers[slot]->Name());
            gl.BindTexture(GL_TEXTURE_2D, texture->Name());
            // With a pack buffer bound, the null pointer means offset 0 in that buffer, so GL
            // writes there and the call need not wait for the pixels.
            gl.GetTexImage(GL_TEXTURE_2D, 0, info->pixelFormat, info->pixelType, nullptr);
            texture_detail::RestoreUnitBinding();
            // A pack buffer left bound would make later pixel reads take their CPU pointers as
            // buffer offsets.
            gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        }
    }
    // In ReadPixels mode nothing has been read yet: the fence follows the commands issued so far,
    // and Map does the reading.
    if (m_mode != Mode::MapTexture) {
        if (RenderDevice::CurrentCaps().syncObjects) {
            m_fences[slot].Delete();
            if (m_fences[slot].Insert())
                m_countdowns[slot] = kFencedCountdown;
            else
                m_countdowns[slot] = kUnfencedCountdown;
        } else {
            m_fences[slot].handle = 0;
            m_countdowns[slot] = kUnfencedCountdown;
        }
    }
    // Both cursors move together, so their distance stays the same. Three slots begin with write 0
    // and read 1; one Start makes that 1 and 2, a second 2 and 0, so the first copy comes up for
    // reading after the second Start.
    m_readCursor = (m_readCursor + 1) % m_slotCount;
    m_writeCursor = (m_writeCursor + 1) % m_slotCount;
}

void TextureReadback::DeleteFences()
{
    std::lock_guard lock(m_mutex);
    for (GpuFence& fence : m_fences)
        fence.Delete();
}

size_t TextureReadback::InsertedFenceCount()
{
    std::lock_guard lock(m_mutex);
    size_t count = 0;
    for (const GpuFence& fence : m_fences)
        count += fence.handle != 0 ? 1 : 0;
    return count;
}

void TextureReadback::OnFrame()
{
    std::lock_guard lock(m_mutex);
    const DeviceCapabilities& caps = RenderDevice::CurrentCaps();
    for (size_t i = 0; i < m_fences.size(); ++i) {
        GpuFence& fence = m_fences[i];
        // Without a fence only the calls are counted; the value goes on below 0, which still reads
        // as ready.
        if (fence.handle == 0) {
            --m_countdowns[i];
            continue;
        }
        // A handle of 1 is not passed to GL as a sync object and is handled like a signalled
        // fence.
        if (caps.syncObjects && fence.handle != 1) {
            const GlFunctions& gl = CallingGl();
            void* sync = reinterpret_cast<void*>(fence.handle);
            // If the query writes nothing, -1 counts as not signalled and IsSync decides: a handle
            // that GL does not know as a sync object is treated as finished.
            int32_t status = -1;
            gl.GetSynciv(sync, GL_SYNC_STATUS, 1, nullptr, &status);
            if (status != GL_SIGNALED && gl.IsSync(sync)) {
                --m_countdowns[i];
                continue;
            }
        }
        fence.Delete();
        fence.handle = 0;
        // Three further calls bring the countdown to 0: a signal seen in call 10 makes the slot
        // ready after call 13. In MapTexture mode -1 is ready at once.
        m_countdowns[i] = m_mode == Mode::MapTexture ? -1 : kSignalledCountdown;
    }
}

bool TextureReadback::IsReady()
{
    std::lock_guard lock(m_mutex);
    return m_countdowns[size_t(m_readCursor)] <= 0;
}

FrameBuffer* TextureReadback::ReadSlotFrameBuffer()
{
    size_t slot = m_mode == Mode::PixelBuffer ? 0 : size_t(m_readCursor);
    return m_slots[slot].Get();
}

GpuTexture* TextureReadback::ReadSlotTexture()
{
    FrameBuffer* frameBuffer = ReadSlotFrameBuffer();
    if (!frameBuffer)
        return nullptr;
    const FrameBuffer::TextureList& colours = frameBuffer->GetColourTextures();
    return colours.IsEmpty() ? nullptr : colours[0];
}

void TextureReadback::Map(ReadbackImage& image)
{
    std::lock_guard lock(m_mutex);
    const TextureFormatInfo* info = FindTextureFormat(m_format);
    uint32_t pitch = info ? info->bitsPerPixel / 8 * m_width : 0;
    // Filled in before anything can fail, so an early return leaves null data beside valid sizes.
    // A row of 640 pixels in GL_RGBA8 has a pitch of 2560 bytes.
    image = ReadbackImage {nullptr, pitch, pitch, m_width, m_height, m_format, m_size, this};
    const GlFunctions& gl = CallingGl();
    switch (m_mode) {
    case Mode::MapTexture: {
        GpuTexture* texture = ReadSlotTexture();
        if (!texture || !glMapTexture2DINTEL)
            return;
        int32_t stride = 0;
        uint32_t layout = 0;
        image.data = glMapTexture2DINTEL(texture->Name(), 0, GL_MAP_READ_BIT, &stride, &layout);
        break;
    }
    case Mode::PixelBuffer: {
        GpuBuffer& buffer = *m_packBuffers[size_t(m_readCursor)];
        if (buffer.Name() == 0 || m_size == 0)
            return;
        image.data = buffer.Map(GL_PIXEL_PACK_BUFFER, GL_STREAM_READ, GL_DYNAMIC_READ, BufferMapMode::Read, 0, m_size);
        // A buffer that gave no pointer is not left mapped.
        if (!image.data)
            (void)buffer.Unmap(GL_PIXEL_PACK_BUFFER);
        break;
    }
    case Mode::ReadPixels: {
        FrameBuffer* frameBuffer = ReadSlotFrameBuffer();
        RenderContext* context = RenderDevice::CurrentThreadContext();
        if (!frameBuffer || !info || !context || m_cpuImage.empty())
            return;
        // The slot's framebuffer is bound only for the read, and the previous one is put back
        // afterwards.
        FrameBuffer* previous = context->Shadow().currentFrameBuffer;
        context->SetFrameBuffer(frameBuffer);
        gl.ReadPixels(0, 0, static_cast<int32_t>(m_width), static_cast<int32_t>(m_height), info->pixelFormat,
                      info->pixelType, m_cpuImage.data());
        context->SetFrameBuffer(previous);
        image.data = m_cpuImage.data();
        break;
    }
    }
    // Only a successful Map marks a slot, so Unmap after a failed one finds -1 and returns.
    if (image.data)
        m_mappedSlot = m_readCursor;
}

void TextureReadback::Unmap()
{
    std::lock_guard lock(m_mutex);
    if (m_mappedSlot < 0)
        return;
    if (m_mode == Mode::MapTexture) {
        if (GpuTexture* texture = ReadSlotTexture(); texture && glUnmapTexture2DINTEL)
            glUnmapTexture2DINTEL(texture->Name(), 0);
    } else if (m_mode == Mode::PixelBuffer) {
        (void)m_packBuffers[size_t(m_mappedSlot)]->Unmap(GL_PIXEL_PACK_BUFFER);
    }
    m_mappedSlot = -1;
}

void TextureReadback::ReleaseGLObjects()
{
    ReleaseSlots(nullptr);
}

void TextureReadback::ReleaseInto(RenderContext& list)
{
    ReleaseSlots(&list);
}

void TextureReadback::ReleaseSlots(RenderContext* list)
{
    NotifyDestroyed(this);
    std::vector<SharedPtr<FrameBuffer>> slots;
    {
        std::lock_guard lock(m_mutex);
        slots.swap(m_slots);
        // The vector keeps its length with empty pointers, so the cursors still index it after a
        // release.
        m_slots.resize(slots.size());
        if (RenderDevice::CurrentCaps().syncObjects) {
            for (GpuFence& fence : m_fences)
                fence.Delete();
        }
    }
    for (SharedPtr<FrameBuffer>& slot : slots) {
        // With a list, the framebuffer is handed to it to be kept alive past the Reset below;
        // without one, its GL objects are destroyed here.
        if (list)
            list->KeepAlive(slot);
        else if (slot)
            slot->DestroyGLObjects();
        slot.Reset();
    }
}

}
