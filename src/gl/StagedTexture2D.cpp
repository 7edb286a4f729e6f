/*
 * Defers small texture uploads by copying their pixels into mapped pixel buffers, grouped in
 * nodes, and issuing the GL uploads some frames later. UploadRegion chooses between staging and a
 * direct upload, and Stage appends to the node opened in the current frame. OnFrame, which must be
 * called regularly, closes and fences that node, lets ApplyStaged upload the nodes that are due,
 * and disposes of finished ones from the front. The staging mutex guards the node list and is
 * taken before a node's own mutex.
 */
#include "gl/StagedTexture2D.h"

#include "gl/GlFunctions.h"
#include "gl/GpuTextureCommon.h"
#include "gl/RecyclePools.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/TextureFormat.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>

namespace hvn {

using texture_detail::CallingGl;

namespace {

// A node whose fence has not signalled this many frames after its lifetime ran out is waited for.
constexpr int32_t kStalledFrames = -60;
// A tenth of a second.
constexpr uint64_t kStallWaitNanoseconds = 100000000;

}

StagedTexture2D::StagedTexture2D()
    : GpuResource(GpuResourceKind::Device)
{
    m_target = GL_TEXTURE_2D;
}

StagedTexture2D::~StagedTexture2D()
{
    DropAllNodes();
    // The listener and resource bases leave the device's lists in their own destructors.
}

bool StagedTexture2D::StagingAvailable()
{
    const DeviceCapabilities& caps = RenderDevice::CurrentCaps();
    return caps.pixelBufferObjects && caps.syncObjects;
}

size_t StagedTexture2D::NodeCount()
{
    std::lock_guard lock(m_stagingMutex);
    return m_nodes.size();
}

void StagedTexture2D::Release()
{
    DropAllNodes();
    ReleaseGLTexture();
}

// Only the staging side is dropped here; Release also frees the texture itself.
void StagedTexture2D::ReleaseGLObjects()
{
    DropAllNodes();
}

void StagedTexture2D::OnDeviceReset(int32_t phase)
{
    if (phase == 0)
        DropAllNodes();
}

void StagedTexture2D::UploadRegion(int32_t level, int32_t x, int32_t y, uint32_t width, uint32_t height,
                                   uint32_t format, const void* data)
{
    UploadRegion(level, x, y, width, height, format, data, StagedUploadMode::Supersede);
}

void StagedTexture2D::UploadRegion(int32_t level, int32_t x, int32_t y, uint32_t width, uint32_t height,
                                   uint32_t format, const void* data, StagedUploadMode mode)
{
    if (!StagingAvailable()) {
        GpuTexture::UploadRegion(level, x, y, width, height, format, data);
        return;
    }
    bool stages = width <= kMaxStagedSide && height <= kMaxStagedSide && mode != StagedUploadMode::Direct;
    // Direct uploads retire older regions too, or the staged pixels would land later on top of the
    // newer ones. Only an identical level and rectangle matches; a partly overlapping region stays
    // pending. Retired regions remain in the list because their bytes still count towards the
    // offsets in ApplyStaged.
    if (mode != StagedUploadMode::Append) {
        // The newer pixels replace whatever is still waiting for the same rectangle.
        std::lock_guard lock(m_stagingMutex);
        for (StagingNode& node : m_nodes) {
            for (StagedRegion& region : node.regions) {
                if (region.level == level && region.x == x && region.y == y && region.width == width
                    && region.height == height)
                    region.pending = false;
            }
        }
    }
    if (stages)
        Stage(level, x, y, width, height, data);
    else
        GpuTexture::UploadRegion(level, x, y, width, height, format, data);
}

void StagedTexture2D::Stage(int32_t level, int32_t x, int32_t y, uint32_t width, uint32_t height, const void* data)
{
    uint32_t format = m_desc.format;
    uint32_t length = TextureFormatSize(width, height, format);
    const TextureFormatInfo* info = FindTextureFormat(format);
    if (!info || length == 0)
        return;
    std::lock_guard lock(m_stagingMutex);
    StagingNode* target = nullptr;
    for (StagingNode& node : m_nodes) {
        // Only a node opened since the last frame call still accepts regions.
        if (node.framesLeft == kNodeLifetime && node.capacity >= node.used + length) {
            target = &node;
            break;
        }
    }
    if (!target) {
        target = &m_nodes.emplace_back();
        // A region larger than the usual node gets a node of its own size. At 32 bits per pixel
        // the usual size is 4 * kNodePixels bytes; at 4 bits the division gives 0, so the node
        // fits just this region.
        target->capacity = std::max(length, info->bitsPerPixel / 8 * kNodePixels);
        StampContextGeneration(target->generation);
    }
    uint32_t offset = target->used;
    std::lock_guard nodeLock(target->mutex);
    // Failing here leaves the region list and the used count untouched, so the two still agree.
    if (!MapNodeBuffer(*target))
        return;
    // Regions are packed in list order without gaps, and ApplyStaged recomputes their offsets from
    // that order. Lengths of 4096 and 1024 start at 0 and 4096, and the next region at 5120.
    target->regions.push_back(StagedRegion {x, y, width, height, level, true});
    target->used += length;
    std::memcpy(target->mapped + offset, data, length);
}

bool StagedTexture2D::MapNodeBuffer(StagingNode& node)
{
    // The whole capacity is mapped once, and the pointer serves each region until OnFrame unmaps
    // it.
    if (node.mapped)
        return true;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (node.buffer.Name() == 0 && !PixelUnpackBufferPool::Acquire(node.buffer, node.capacity))
            return false;
        void* pointer = node.buffer.Map(GL_PIXEL_UNPACK_BUFFER, GL_STATIC_DRAW, GL_STREAM_DRAW,
                                        BufferMapMode::Unsynchronized, 0, node.capacity);
        if (pointer) {
            node.mapped = static_cast<uint8_t*>(pointer);
            return true;
        }
        // A buffer that cannot be mapped is never handed out again; a fresh one gets one more try.
        (void)node.buffer.Unmap(GL_PIXEL_UNPACK_BUFFER);
        node.buffer.SetFlags(node.buffer.Flags() | GpuBuffer::kNeverRecycled);
        node.buffer.Recycle();
    }
    return false;
}

void StagedTexture2D::OnFrame()
{
    std::lock_guard lock(m_stagingMutex);
    if (Name() == 0 || m_nodes.empty())
        return;
    for (StagingNode& node : m_nodes) {
        std::lock_guard nodeLock(node.mutex);
        // The first decrement closes the node to Stage. With a lifetime of 3 the count runs 2, 1,
        // 0, so the node becomes due on the third call.
        --node.framesLeft;
        if (!node.mapped)
            continue;
        if (node.buffer.Unmap(GL_PIXEL_UNPACK_BUFFER)) {
            (void)node.fence.Insert();
        } else {
            // The mapped contents were lost: this node's pixels are dropped.
            node.buffer.SetFlags(node.buffer.Flags() | GpuBuffer::kNeverRecycled);
            // Zero lets the node pass the lifetime check in ApplyStaged, which then marks it done.
            node.framesLeft = 0;
            node.buffer.Recycle();
            node.regions.clear();
        }
        node.mapped = nullptr;
    }

    RenderDevice* device = RenderDevice::Get();
    RenderContext* main = device ? device->MainContext() : nullptr;
    // The recorded work locks the staging mutex, which this method already holds, so it is handed
    // over only when the main context does not run commands immediately.
    bool handToRenderThread = RenderDevice::CurrentCaps().vendor == GpuVendor::Qualcomm && main && !main->RunsImmediately();
    if (!handToRenderThread) {
        ApplyStaged();
    } else {
        texture_detail::RunOrRecord([this](RenderContext& context) {
            // The texture may be gone by the time this runs, so its liveness is checked before any
            // member is touched.
            if (!context.IsObjectLive(this) || Name() == 0)
                return;
            std::lock_guard renderLock(m_stagingMutex);
            if (!m_nodes.empty())
                ApplyStaged();
        });
    }

    // Recorded work may finish a node after this loop, in which case a later call disposes of it.
    while (!m_nodes.empty() && m_nodes.front().done.load(std::memory_order_seq_cst)) {
        StagingNode& node = m_nodes.front();
        {
            // The inner scope unlocks the node before pop_front destroys its mutex.
            std::lock_guard nodeLock(node.mutex);
            DisposeNode(node);
        }
        m_nodes.pop_front();
    }
}

// The caller holds the staging mutex. Nodes are visited oldest first, and one that is still
// waiting ends the pass, so newer pixels do not overtake it.
void StagedTexture2D::ApplyStaged()
{
    const GlFunctions& gl = CallingGl();
    const DeviceCapabilities& caps = RenderDevice::CurrentCaps();
    for (StagingNode& node : m_nodes) {
        if (node.done.load(std::memory_order_seq_cst))
            continue;
        std::lock_guard nodeLock(node.mutex);
        if (node.fence.handle != 0) {
            if (caps.syncObjects && node.fence.handle != 1) {
                void* sync = reinterpret_cast<void*>(node.fence.handle);
                int32_t status = -1;
                gl.GetSynciv(sync, GL_SYNC_STATUS, 1, nullptr, &status);
                // The status starts at -1, so a query that writes nothing counts as unsignalled;
                // IsSync then lets a handle that is no longer a sync object through instead of
                // waiting on it.
                if (status != GL_SIGNALED && gl.IsSync(sync)) {
                    // Long overdue: give the GPU a bounded wait so the node is not stuck forever.
                    if (node.framesLeft < kStalledFrames)
                        (void)gl.ClientWaitSync(sync, GL_SYNC_FLUSH_COMMANDS_BIT, kStallWaitNanoseconds);
                    return;
                }
            } else if (!caps.syncObjects && node.framesLeft < kStalledFrames) {
                gl.Finish();
            }
            node.fence.Delete();
        }
        if (node.framesLeft > 0)
            return;
        if (node.buffer.Name() == 0) {
            // Its buffer was lost while mapped: nothing to apply.
            node.done.store(true, std::memory_order_seq_cst);
            continue;
        }
        gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, node.buffer.Name());
        int32_t bound = 0;
        // The upload below passes byte offsets as pointers, which are only valid with this buffer
        // bound. If the bind did not take, the node is not marked done and is tried again in a
        // later pass.
        gl.GetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &bound);
        if (static_cast<uint32_t>(bound) != node.buffer.Name())
            continue;
        uintptr_t offset = 0;
        for (const StagedRegion& region : node.regions) {
            if (region.pending)
                UploadSubImageNow(region.level, region.x, region.y, region.width, region.height, m_desc.format,
                                  reinterpret_cast<const void*>(offset));
            // Advanced for retired regions as well, since their bytes still lie in the buffer.
            offset += TextureFormatSize(region.width, region.height, m_desc.format);
        }
        // Left bound, the buffer would make GL read the client pointer of a later direct upload as
        // an offset.
        gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        node.done.store(true, std::memory_order_seq_cst);
    }
}

void StagedTexture2D::DisposeNode(StagingNode& node)
{
    // Reached when a node is dropped before OnFrame has unmapped it; its pixels are discarded.
    if (node.mapped) {
        (void)node.buffer.Unmap(GL_PIXEL_UNPACK_BUFFER);
        node.mapped = nullptr;
        node.buffer.Recycle();
        CallingGl().Flush();
    }
    node.regions.clear();
    node.fence.Delete();
    node.buffer.Recycle();
    node.buffer.DeleteGLName(GL_PIXEL_UNPACK_BUFFER);
}

void StagedTexture2D::DropAllNodes()
{
    std::lock_guard lock(m_stagingMutex);
    // Pending regions are lost, not uploaded. Each node is unlocked again before clear destroys
    // the mutexes.
    for (StagingNode& node : m_nodes) {
        std::lock_guard nodeLock(node.mutex);
        DisposeNode(node);
    }
    m_nodes.clear();
}

}
