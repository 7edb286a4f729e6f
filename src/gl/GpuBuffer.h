#pragma once

#include "gl/GpuObject.h"

#include <cstdint>

namespace hvn {

// A GL buffer object: its name, the bytes in use and the size of its storage. Creation and
// deletion run on a thread with a current GL context.
class GpuBuffer : public GpuObject {
public:
    // Flag bits.
    static constexpr uint32_t kDynamic = 1;
    static constexpr uint32_t kKeepInPool = 2;
    static constexpr uint32_t kUntracked = 4;
    static constexpr uint32_t kNeverRecycled = 8;

    GpuBuffer() = default;
    GpuBuffer(const GpuBuffer&) = delete;
    GpuBuffer& operator=(const GpuBuffer&) = delete;
    // Deletes the GL name when one is left (on a thread with a current GL context).
    ~GpuBuffer();

    // Creates the GL storage of `size` bytes, filled from `data` when it is not null. Immutable
    // storage is used where the device offers it (and its vendor's drivers handle it well);
    // storage that can be written after creation is created writable, so later uploads work on
    // either kind. Answers whether a GL name was obtained; without one nothing else is issued.
    [[nodiscard]] bool CreateGLBuffer(uint32_t target, uint32_t usage, uint32_t dynamicUsage, uint32_t size,
                                      uint32_t flags, const void* data);
    // Deletes the GL name (and marks the buffer destroyed for frames recorded before).
    void Release();

    [[nodiscard]] uint32_t Name() const { return m_name; }
    [[nodiscard]] uint32_t Size() const { return m_size; }
    [[nodiscard]] uint32_t Capacity() const { return m_capacity; }
    [[nodiscard]] uint32_t Flags() const { return m_flags; }
    [[nodiscard]] bool IsMapped() const { return m_mapped; }

private:
    uint32_t m_name = 0;
    uint32_t m_size = 0;
    uint32_t m_capacity = 0;
    uint32_t m_flags = 0;
    bool m_mapped = false;
};

}
