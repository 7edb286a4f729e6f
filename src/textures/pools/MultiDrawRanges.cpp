/*
 * Collects index ranges as two parallel arrays, counts and byte offsets, which AddRange fills in
 * step so that Draw can hand both to the context in a single call.
 */
#include "textures/pools/MultiDrawRanges.h"

#include "gl/RenderContext.h"

namespace hvn {

// GL reads the offsets as pointers; on the platforms the client runs on both are 64 bits.
static_assert(sizeof(uint64_t) == sizeof(const void*));

uint64_t MultiDrawRanges::ByteOffset(uint32_t firstIndex, int32_t indexType)
{
    switch (indexType) {
    case kUnsignedInt: return uint64_t(firstIndex) * 4u;
    case kNoIndexType: return 0;
    case kUnsignedByte: return uint64_t(firstIndex);
    default: return uint64_t(firstIndex) * 2u;
    }
}

void MultiDrawRanges::AddRange(int32_t count, uint32_t firstIndex, int32_t indexType)
{
    m_counts.PushBack(count);
    m_offsets.PushBack(ByteOffset(firstIndex, indexType));
}

bool MultiDrawRanges::Draw(RenderContext& context, int32_t indexType) const
{
    if (m_counts.IsEmpty())
        return false;
    // The offsets were fixed by the type given to AddRange, so the caller has to pass that same
    // type here.
    if (indexType != kUnsignedByte && indexType != kUnsignedShort && indexType != kUnsignedInt)
        return false;
    context.MultiDrawElements(int32_t(m_counts.Size()), m_counts.Data(),
                              reinterpret_cast<const void* const*>(m_offsets.Data()), uint32_t(indexType));
    return true;
}

} // namespace hvn
