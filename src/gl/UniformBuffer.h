#pragma once

#include "gl/GpuBuffer.h"

#include <cstdint>
#include <vector>

namespace hvn {

// A uniform block's buffer that may keep a copy of what it last uploaded, so that an unchanged
// block costs no GL call. Threads as for `GpuBuffer`.
class UniformBuffer : public GpuBuffer {
public:
    UniformBuffer() = default;
    ~UniformBuffer();

    // A dynamic uniform buffer of `size` bytes; with `keepCopy` the contents are compared
    // before each upload.
    [[nodiscard]] bool Create(uint32_t size, bool keepCopy);
    // Uploads the block unless the copy says it is unchanged. `length` is at most the size the
    // buffer was made for.
    void UpdateIfChanged(uint32_t length, const void* data);
    // Deletes the GL name and frees the copy.
    void Release();

    [[nodiscard]] uint32_t CopySize() const { return static_cast<uint32_t>(m_copy.size()); }

private:
    std::vector<uint8_t> m_copy;
};

}
