#pragma once

#include "gl/GpuObject.h"

#include <cstdint>

namespace hvn {

// How a buffer is mapped; the value picks the access of glMapBufferRange and of glMapBuffer.
enum class BufferMapMode : uint32_t {
    Read = 0,
    // Part of the buffer, the rest kept.
    WritePart = 1,
    ReadWrite = 2,
    // The whole contents are replaced.
    ReplaceAll = 3,
    // Upload staging: no wait for the GPU.
    Unsynchronized = 5,
};

// A GL buffer object: its name, the bytes in use and the size of its storage. The GL target is
// not stored; every operation is given it. GL calls run on the calling thread, which must have a
// current context that shares the main context's objects, except where an operation says it is
// recorded: deletions always go to the main context, and uploads in modes 0, 2 and 4 made off
// the owner thread of a deferred main context are recorded for its render thread. A record is
// used by one thread at a time.
class GpuBuffer : public GpuObject {
public:
    // Flag bits.
    static constexpr uint32_t kDynamic = 1;
    static constexpr uint32_t kKeepInPool = 2;
    static constexpr uint32_t kUntracked = 4;
    static constexpr uint32_t kNeverRecycled = 8;

    GpuBuffer() = default;
    // Takes over the other record's GL name; see MoveAssign.
    GpuBuffer(GpuBuffer&& other) noexcept;
    // The same as MoveAssign; the target must hold no GL name.
    GpuBuffer& operator=(GpuBuffer&& other) noexcept;
    GpuBuffer(const GpuBuffer&) = delete;
    GpuBuffer& operator=(const GpuBuffer&) = delete;
    // Gives the GL name up (the deletion goes to the main context).
    ~GpuBuffer();

    // Creates the GL storage of `size` bytes, filled from `data` when it is not null. Immutable
    // storage is used where the device offers it (and its vendor's drivers handle it well);
    // storage that can be written after creation is created writable, so later uploads work on
    // either kind. Answers whether a GL name was obtained; without one nothing else is issued.
    [[nodiscard]] bool CreateGLBuffer(uint32_t target, uint32_t usage, uint32_t dynamicUsage, uint32_t size,
                                      uint32_t flags, const void* data);
    // A static vertex buffer.
    [[nodiscard]] bool CreateVertexBuffer(uint32_t size, const void* data);

    // Maps `length` bytes from `offset` (length 0: up to the size in use). Answers null when GL
    // gave no pointer; the buffer counts as mapped until Unmap either way.
    [[nodiscard]] void* Map(uint32_t target, uint32_t usage, uint32_t dynamicUsage, BufferMapMode mode,
                            uint32_t offset, uint32_t length);
    // False when GL reports that the contents were lost while mapped.
    [[nodiscard]] bool Unmap(uint32_t target);

    // Writes `length` bytes at `offset`. Modes 1, 3 and 5 run at once on the calling thread; the
    // others are recorded (with a copy of the data, so the caller may free it at once) when
    // called off the owner thread of a deferred main context. Mode 2 replaces the store, mode 4
    // writes without waiting for the GPU. A write through mapped memory that fails is made
    // again with glBufferSubData and the buffer is never recycled afterwards.
    void Upload(uint32_t target, uint32_t usage, uint32_t offset, uint32_t length, const void* data, uint32_t mode);
    // Replaces the contents from offset 0; recorded like Upload mode 2.
    void ReplaceContents(uint32_t target, uint32_t length, const void* data);

    // Gives up the GL name (the deletion goes to the main context) and zeroes size and capacity.
    void DeleteGLName(uint32_t target);
    // Drops the cached vertex arrays that use this vertex buffer, then deletes its GL name.
    void Release();
    // Hands a dynamic vertex buffer of the current context generation to the vertex buffer
    // pool, and releases any other. Main thread.
    void RecycleOrRelease();
    // The same for a pixel-unpack (upload staging) buffer and its pool. Main thread.
    void Recycle();
    // Takes over `source`'s GL name with the generation it was made in, its size, capacity,
    // flags and mapped state; the source keeps its other fields but no name. The target must
    // not hold a name.
    void MoveAssign(GpuBuffer& source);

    [[nodiscard]] uint32_t Name() const { return m_name; }
    [[nodiscard]] uint32_t Size() const { return m_size; }
    [[nodiscard]] uint32_t Capacity() const { return m_capacity; }
    [[nodiscard]] uint32_t Flags() const { return m_flags; }
    [[nodiscard]] bool IsMapped() const { return m_mapped; }
    [[nodiscard]] bool IsImmutable() const { return m_immutable; }
    // The bytes in use; a pooled buffer handed out keeps its capacity but takes a new size.
    void SetSize(uint32_t size) { m_size = size; }
    void SetFlags(uint32_t flags) { m_flags = flags; }
    // Forgets the GL name without deleting it, for owners whose GL objects are already gone.
    void AbandonGLName()
    {
        m_name = 0;
        m_size = 0;
        m_capacity = 0;
    }

protected:
    // Whether the pools may take the buffer: recycling on, a name, not mapped, dynamic, never
    // marked unrecyclable, and made in the main context's current generation.
    [[nodiscard]] bool IsPoolable() const;
    // Submits the command that drops cached vertex arrays using this buffer.
    void StripVertexArrays(bool asIndex) const;

private:
    // The immediate form of Upload (and of recorded uploads when they run).
    void UploadNow(uint32_t target, uint32_t usage, uint32_t offset, uint32_t length, const void* data,
                   uint32_t mode);

    uint32_t m_name = 0;
    // The device's context losses when the name was made.
    uint64_t m_nameLosses = 0;
    uint32_t m_size = 0;
    uint32_t m_capacity = 0;
    uint32_t m_flags = 0;
    bool m_mapped = false;
    // Created with glBufferStorage: its store cannot be replaced with glBufferData.
    bool m_immutable = false;
};

}
