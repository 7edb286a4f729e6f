#include "gl/GpuBuffer.h"

#include "gl/GlFunctions.h"
#include "gl/GlSubmit.h"
#include "gl/RecyclePools.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/VertexArrayCache.h"
#include "core/Assertions.h"

#include <GL/glew.h>

#include <cstring>
#include <vector>

namespace hvn {

namespace {

bool IsReadUsage(uint32_t usage)
{
    return usage == GL_STREAM_READ || usage == GL_STATIC_READ || usage == GL_DYNAMIC_READ;
}

// Immutable storage and mapped writes are slower than mutable storage and glBufferSubData on
// AMD's and NVIDIA's drivers.
bool PrefersMappedStorage(const RenderDevice* device)
{
    if (!device)
        return false;
    const DeviceCapabilities& caps = device->Caps();
    return caps.mapBufferRange && caps.vendor != GpuVendor::AMD && caps.vendor != GpuVendor::NVIDIA;
}

bool UsesImmutableStorage(const RenderDevice* device)
{
    return device && device->Caps().bufferStorage && PrefersMappedStorage(device);
}

constexpr uint32_t kRangeAccess[6] = {
    GL_MAP_READ_BIT,
    GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT,
    GL_MAP_READ_BIT | GL_MAP_WRITE_BIT,
    GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT,
    0,
    GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT | GL_MAP_UNSYNCHRONIZED_BIT,
};
constexpr uint32_t kWholeAccess[6] = {GL_READ_ONLY, GL_WRITE_ONLY, GL_READ_WRITE, GL_WRITE_ONLY, 0, GL_WRITE_ONLY};

bool RunsAtOnce(uint32_t mode)
{
    return mode == 1 || mode == 3 || mode == 5;
}

// Whether work for the main context must be recorded rather than issued on this thread.
bool MainContextRecords()
{
    RenderDevice* device = RenderDevice::Get();
    RenderContext* main = device ? device->MainContext() : nullptr;
    return main && main->IsDeferred() && !main->IsOwnerThread();
}

void ForgetIfRecording(const void* object)
{
    RenderDevice* device = RenderDevice::Get();
    RenderContext* main = device ? device->MainContext() : nullptr;
    if (main && main->IsDeferred() && !main->IsOwnerThread())
        main->ForgetDestroyed(object);
}

// What a write needs of a buffer's store.
struct StoreView {
    uint32_t name;
    uint32_t capacity;
    bool immutable;
};

// Writes `length` bytes at `offset` of the store: through a mapping when the device prefers
// mapped storage, else (or when the mapping fails) with glBufferSubData. Answers false when a
// mapping was tried and failed.
bool WriteStore(const StoreView& store, uint32_t target, uint32_t usage, uint32_t offset, uint32_t length,
                const void* data, uint32_t mode)
{
    ApplyVertexArrayGuard(target);
    const GlFunctions& gl = CallingThreadGl();
    RenderDevice* device = RenderDevice::Get();
    bool mapped = true;
    if (PrefersMappedStorage(device)) {
        BufferMapMode mapMode = BufferMapMode::WritePart;
        if (mode == 2 || mode == 3)
            mapMode = BufferMapMode::ReplaceAll;
        else if (mode == 4 || mode == 5)
            mapMode = BufferMapMode::Unsynchronized;
        // Mapped storage implies glMapBufferRange.
        gl.BindBuffer(target, store.name);
        void* pointer = gl.MapBufferRange(target, offset, length, kRangeAccess[static_cast<size_t>(mapMode)]);
        if (pointer) {
            std::memcpy(pointer, data, length);
            bool kept = gl.UnmapBuffer(target) != 0;
            gl.BindBuffer(target, 0);
            if (kept)
                return true;
        } else {
            gl.BindBuffer(target, 0);
        }
        mapped = false;
    }
    gl.BindBuffer(target, store.name);
    // An immutable store cannot be orphaned (glBufferData fails on it and the write after it
    // would be the only one made); its contents are simply overwritten.
    if (mode == 2 && !store.immutable)
        gl.BufferData(target, static_cast<intptr_t>(store.capacity), nullptr, usage);
    gl.BufferSubData(target, offset, length, data);
    gl.BindBuffer(target, 0);
    return mapped;
}

// The recorded form of an upload: the data is copied (4-byte aligned), so the caller may reuse
// its memory at once; copying the command copies the data. A tracked buffer is reached through
// its address, which the destroyed-object set vouches for when the command runs. An untracked
// one is not in that set and may be gone (or its name handed to another buffer, as the pools
// do) by then, so its command carries the store itself; the name's deletion is recorded after
// the command, so the name is still valid when it runs.
struct UploadCommand {
    GpuBuffer* buffer;
    StoreView store;
    uint32_t target;
    uint32_t usage;
    uint32_t offset;
    uint32_t length;
    uint32_t mode;
    std::vector<uint32_t> data;
};

}

GpuBuffer::GpuBuffer(GpuBuffer&& other) noexcept
{
    MoveAssign(other);
}

GpuBuffer& GpuBuffer::operator=(GpuBuffer&& other) noexcept
{
    if (this != &other)
        MoveAssign(other);
    return *this;
}

GpuBuffer::~GpuBuffer()
{
    DeleteGLName(GL_ARRAY_BUFFER);
}

bool GpuBuffer::CreateGLBuffer(uint32_t target, uint32_t usage, uint32_t dynamicUsage, uint32_t size, uint32_t flags,
                               const void* data)
{
    tracked = (flags & kUntracked) == 0;
    ApplyVertexArrayGuard(target);
    const GlFunctions& gl = CallingThreadGl();
    RenderDevice* device = RenderDevice::Get();
    uint32_t name = 0;
    gl.GenBuffers(1, &name);
    bool immutable = false;
    if (name != 0) {
        gl.BindBuffer(target, name);
        uint32_t hint = (flags & kDynamic) != 0 ? dynamicUsage : usage;
        if (UsesImmutableStorage(device)) {
            // Read-back stores are only mapped for reading. Every other store may be written
            // after creation (uploads fall back to glBufferSubData when mapping fails), which an
            // immutable store allows only with the dynamic-storage bit.
            uint32_t storage = IsReadUsage(hint) ? GL_MAP_READ_BIT : GL_DYNAMIC_STORAGE_BIT | GL_MAP_WRITE_BIT;
            gl.BufferStorage(target, static_cast<intptr_t>(size), data, storage);
            immutable = true;
        } else {
            gl.BufferData(target, static_cast<intptr_t>(size), data, hint);
        }
        gl.BindBuffer(target, 0);
        (void)StampContextGeneration(generation);
    }
    m_name = name;
    m_nameLosses = CurrentContextLosses();
    m_size = size;
    m_capacity = size;
    m_flags = flags;
    m_immutable = immutable;
    if (name != 0 && tracked)
        ForgetIfRecording(this);
    return name != 0;
}

bool GpuBuffer::CreateVertexBuffer(uint32_t size, const void* data)
{
    return CreateGLBuffer(GL_ARRAY_BUFFER, GL_STATIC_DRAW, GL_DYNAMIC_DRAW, size, 0, data);
}

void* GpuBuffer::Map(uint32_t target, uint32_t usage, uint32_t dynamicUsage, BufferMapMode mode, uint32_t offset,
                     uint32_t length)
{
    ApplyVertexArrayGuard(target);
    if (length == 0)
        length = offset < m_size ? m_size - offset : 0;
    const GlFunctions& gl = CallingThreadGl();
    RenderDevice* device = RenderDevice::Get();
    auto index = static_cast<size_t>(mode);
    m_mapped = true;
    gl.BindBuffer(target, m_name);
    uint32_t hint = (m_flags & kDynamic) != 0 ? dynamicUsage : usage;
    void* pointer = nullptr;
    if (device && device->Caps().mapBufferRange) {
        pointer = gl.MapBufferRange(target, offset, length, kRangeAccess[index]);
    } else {
        if (mode == BufferMapMode::ReplaceAll && !m_immutable)
            gl.BufferData(target, static_cast<intptr_t>(m_capacity), nullptr, hint);
        pointer = gl.MapBuffer(target, kWholeAccess[index]);
        if (pointer)
            pointer = static_cast<uint8_t*>(pointer) + offset;
    }
    gl.BindBuffer(target, 0);
    return pointer;
}

bool GpuBuffer::Unmap(uint32_t target)
{
    m_mapped = false;
    ApplyVertexArrayGuard(target);
    const GlFunctions& gl = CallingThreadGl();
    gl.BindBuffer(target, m_name);
    bool kept = gl.UnmapBuffer(target) != 0;
    gl.BindBuffer(target, 0);
    return kept;
}

void GpuBuffer::Upload(uint32_t target, uint32_t usage, uint32_t offset, uint32_t length, const void* data,
                       uint32_t mode)
{
    if (RunsAtOnce(mode) || !MainContextRecords()) {
        UploadNow(target, usage, offset, length, data, mode);
        return;
    }
    if (m_name == 0 || length == 0)
        return;
    UploadCommand command {tracked ? this : nullptr, {m_name, m_capacity, m_immutable}, target, usage, offset, length,
                           mode, std::vector<uint32_t>((size_t(length) + 3) / 4)};
    std::memcpy(command.data.data(), data, length);
    SubmitToMainContext([command = std::move(command)](RenderContext& context) {
        if (GpuBuffer* buffer = command.buffer) {
            if (!context.IsObjectLive(buffer) || buffer->m_name == 0)
                return;
            buffer->UploadNow(command.target, command.usage, command.offset, command.length, command.data.data(),
                              command.mode);
            return;
        }
        (void)WriteStore(command.store, command.target, command.usage, command.offset, command.length,
                         command.data.data(), command.mode);
    });
}

void GpuBuffer::ReplaceContents(uint32_t target, uint32_t length, const void* data)
{
    Upload(target, GL_DYNAMIC_DRAW, 0, length, data, 2);
}

void GpuBuffer::UploadNow(uint32_t target, uint32_t usage, uint32_t offset, uint32_t length, const void* data,
                          uint32_t mode)
{
    if (m_name == 0 || length == 0)
        return;
    if (!WriteStore({m_name, m_capacity, m_immutable}, target, usage, offset, length, data, mode))
        m_flags |= kNeverRecycled;
}

void GpuBuffer::DeleteGLName(uint32_t target)
{
    if (m_name != 0) {
        NotifyDestroyed(this);
        uint32_t name = m_name;
        const uint64_t losses = m_nameLosses;
        SubmitToMainContext([target, name, losses](RenderContext& context) {
            // A name of a context a reset tore down may now be another buffer's.
            if (losses != CurrentContextLosses())
                return;
            ApplyVertexArrayGuard(target);
            const GlFunctions& gl = context.Gl();
            if (!gl.IsBuffer(name))
                return;
            gl.BindBuffer(target, name);
            gl.DeleteBuffers(1, &name);
            gl.BindBuffer(target, 0);
        });
        m_name = 0;
    }
    m_size = 0;
    m_capacity = 0;
}

void GpuBuffer::StripVertexArrays(bool asIndex) const
{
    if (m_name == 0 || !VertexArrayCache::Instance())
        return;
    const GpuBuffer* buffer = this;
    uint32_t name = m_name;
    SubmitToMainContext([buffer, name, asIndex](RenderContext&) {
        if (VertexArrayCache* cache = VertexArrayCache::Instance())
            cache->StripBuffer(buffer, name, asIndex);
    });
}

void GpuBuffer::Release()
{
    StripVertexArrays(false);
    DeleteGLName(GL_ARRAY_BUFFER);
}

bool GpuBuffer::IsPoolable() const
{
    RenderDevice* device = RenderDevice::Get();
    RenderContext* main = device ? device->MainContext() : nullptr;
    return device && device->Caps().bufferRecycling && m_name != 0 && !m_mapped && (m_flags & kDynamic) != 0 &&
           (m_flags & kNeverRecycled) == 0 && main && generation == main->Generation();
}

void GpuBuffer::RecycleOrRelease()
{
    if (IsPoolable())
        VertexBufferPool::Instance().Recycle(*this);
    else
        Release();
}

void GpuBuffer::Recycle()
{
    if (IsPoolable())
        PixelUnpackBufferPool::Instance().Recycle(*this);
    DeleteGLName(GL_PIXEL_UNPACK_BUFFER);
}

void GpuBuffer::MoveAssign(GpuBuffer& source)
{
    KILN_ASSERT(m_name == 0);
    // The generation goes with the name: a name made in a lost context must never look current
    // (and be pooled), nor a current one look lost.
    generation = source.generation;
    tracked = source.tracked;
    if (source.tracked)
        source.NotifyDestroyed(&source);
    m_size = source.m_size;
    m_capacity = source.m_capacity;
    m_mapped = source.m_mapped;
    m_flags = source.m_flags;
    m_immutable = source.m_immutable;
    m_name = source.m_name;
    m_nameLosses = source.m_nameLosses;
    source.m_name = 0;
    if (tracked)
        ForgetIfRecording(this);
}

}
