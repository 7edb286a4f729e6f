#pragma once

#include "gl/GpuObject.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hvn {

// One vertex attribute of a vertex format: where it is fed from and how it reads. The name is
// borrowed and must outlive every set built from the descriptor (static tables as a rule).
struct VertexAttributeDesc {
    // Usage code of an attribute that is never fed: its array stays disabled.
    static constexpr uint32_t kUsageNotFed = 15;

    uint32_t stream = 0;
    const char* name = nullptr;
    // Row of the vertex attribute format table.
    uint32_t format = 0;
    uint8_t normalised = 0;
    uint32_t usage = 0;
    // Index among the attributes of one usage (the texture coordinate set, for instance).
    uint32_t usageIndex = 0;
    // Hash of the name and the fields after it, computed once by Init.
    uint32_t hash = 0;

    // Stream 0 and the given fields, then the hash. Any thread.
    void Init(const char* attributeName, uint32_t attributeFormat, uint8_t attributeNormalised, uint32_t attributeUsage,
              uint32_t attributeUsageIndex)
    {
        Init(0, attributeName, attributeFormat, attributeNormalised, attributeUsage, attributeUsageIndex);
    }
    // The same for an attribute fed from another stream; the stream is the hash's seed, so equal
    // attributes of two streams hash apart. The name's bytes count as signed characters. Any
    // thread.
    void Init(uint32_t attributeStream, const char* attributeName, uint32_t attributeFormat,
              uint8_t attributeNormalised, uint32_t attributeUsage, uint32_t attributeUsageIndex);
};

// Mixes one value into a running 32-bit hash (the boost-style combine).
[[nodiscard]] constexpr uint32_t CombineHash(uint32_t seed, uint32_t value)
{
    return seed ^ (value + 0x9e3779b9u + (seed << 6) + (seed >> 2));
}

// A vertex format: its attributes, each attribute's byte offset in its stream, the eight stream
// strides and a hash that tells formats apart in vertex array keys. Built on one thread, then
// read by any.
class VertexAttributeSet : public GpuObject {
public:
    static constexpr int32_t kStreamCount = 8;

    VertexAttributeSet();
    ~VertexAttributeSet();
    VertexAttributeSet(const VertexAttributeSet&) = delete;
    VertexAttributeSet& operator=(const VertexAttributeSet&) = delete;

    // Copies the descriptors; the attributes of a stream are packed in order, each as large as
    // its format row says, so the offsets, strides and stream count follow from the list.
    void Assign(const VertexAttributeDesc* descriptors, int32_t count);
    // Zeroes the strides, stream count and hash; commands recorded for the set skip it.
    void Clear();

    [[nodiscard]] int32_t Count() const { return static_cast<int32_t>(m_attributes.size()); }
    [[nodiscard]] const VertexAttributeDesc& Attribute(int32_t index) const { return m_attributes[size_t(index)]; }
    [[nodiscard]] uint32_t Offset(int32_t index) const { return m_offsets[size_t(index)]; }
    [[nodiscard]] uint32_t Stride(int32_t stream) const { return m_strides[size_t(stream)]; }
    [[nodiscard]] int32_t StreamCount() const { return m_streamCount; }
    [[nodiscard]] uint32_t Hash() const { return m_hash; }

    // Same streams, strides, attributes (names compared as text) and offsets. Null equals null.
    [[nodiscard]] static bool Equal(const VertexAttributeSet* a, const VertexAttributeSet* b);

private:
    std::vector<VertexAttributeDesc> m_attributes;
    std::vector<uint32_t> m_offsets;
    std::array<uint32_t, kStreamCount> m_strides {};
    int32_t m_streamCount = 0;
    uint32_t m_hash = 0;
};

// Bytes one attribute of the given format row takes in its stream; 0 for a row outside the table.
[[nodiscard]] uint32_t VertexAttributeFormatSize(uint32_t format);

}
