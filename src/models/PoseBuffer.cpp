/*
 * Keeps bone transforms, colours and texture values in one aligned block, so a single free
 * releases all three. Reserve discards the old contents and fills the new arrays with defaults;
 * CopyFrom and Grow build on it and then copy values over those defaults.
 */
#include "models/PoseBuffer.h"

#include "core/Allocator.h"

#include <cstring>

namespace hvn {

namespace {

constexpr uint64_t RoundUp16(uint64_t bytes)
{
    // Rounds up to a multiple of 16: 20 bytes become 35 & ~15 = 32, and 32 stays 32. This keeps
    // each array in the block 16-byte aligned.
    return (bytes + 15) & ~uint64_t(15);
}

} // namespace

void PoseBuffer::Release()
{
    // The transform pointer is the start of the block; the other two point inside it and are never
    // freed themselves.
    MemFree(m_transforms);
    m_transforms = nullptr;
    m_colours = nullptr;
    m_textures = nullptr;
    m_transformCount = 0;
    m_colourCount = 0;
    m_textureCount = 0;
}

void PoseBuffer::Reserve(uint64_t t, uint64_t c, uint64_t x)
{
    // Returning here leaves existing values untouched, so callers can't count on defaults after
    // every call.
    if (m_transformCount >= t && m_colourCount >= c && m_textureCount >= x)
        return;
    Release();
    uint64_t transformBytes = RoundUp16(t * sizeof(BoneTransform));
    uint64_t colourBytes = RoundUp16(c * sizeof(float));
    uint64_t textureBytes = RoundUp16(x * sizeof(float));
    uint64_t total = transformBytes + colourBytes + textureBytes;
    auto* block = static_cast<uint8_t*>(MemAllocAligned(total, 16));
    if (block == nullptr)
        AllocationFailure("PoseBuffer: out of memory", total);
    m_transforms = reinterpret_cast<BoneTransform*>(block);
    m_colours = reinterpret_cast<float*>(block + transformBytes);
    m_textures = reinterpret_cast<float*>(block + transformBytes + colourBytes);
    m_transformCount = t;
    m_colourCount = c;
    m_textureCount = x;
    for (uint64_t i = 0; i < t; ++i)
        m_transforms[i] = BoneTransform::Identity();
    for (uint64_t i = 0; i < c; ++i)
        m_colours[i] = kDefaultColour[i % 4];
    for (uint64_t i = 0; i < x; ++i)
        m_textures[i] = kDefaultTexture[i % 8];
}

void PoseBuffer::CopyFrom(const PoseBuffer& source)
{
    if (&source == this)
        return;
    Release();
    Reserve(source.m_transformCount, source.m_colourCount, source.m_textureCount);
    // An empty source makes Reserve return without allocating, leaving nothing to copy.
    if (m_transforms == nullptr)
        return;
    std::memcpy(m_transforms, source.m_transforms, m_transformCount * sizeof(BoneTransform));
    std::memcpy(m_colours, source.m_colours, m_colourCount * sizeof(float));
    std::memcpy(m_textures, source.m_textures, m_textureCount * sizeof(float));
}

void PoseBuffer::Grow(uint64_t n)
{
    if (m_transformCount >= n)
        return;
    // Reserve frees the block before allocating, so the values wait in a temporary copy. Growing
    // from 3 transforms to 5 restores the first 3 and leaves the last 2 as identity.
    PoseBuffer old;
    old.CopyFrom(*this);
    Release();
    Reserve(n, n, n);
    auto keep = [](uint64_t a, uint64_t b) { return a < b ? a : b; };
    if (old.m_transforms != nullptr) {
        std::memcpy(m_transforms, old.m_transforms, keep(n, old.m_transformCount) * sizeof(BoneTransform));
        std::memcpy(m_colours, old.m_colours, keep(n, old.m_colourCount) * sizeof(float));
        std::memcpy(m_textures, old.m_textures, keep(n, old.m_textureCount) * sizeof(float));
    }
}

} // namespace hvn
