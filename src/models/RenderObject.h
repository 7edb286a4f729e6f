#pragma once

#include <cstdint>

namespace hvn {

// Bits of RenderObject::renderFlags, copied by the renderer into every render item of the object.
namespace RenderFlag {
inline constexpr uint32_t kMarked = 0x01;
inline constexpr uint32_t kMaterialFlag = 0x02;  // a mesh part's copy of render-data flag 0x100
inline constexpr uint32_t kUnfiltered = 0x04;    // drawn without the pass filter
inline constexpr uint32_t kDrawn = 0x08;
inline constexpr uint32_t kAnimated = 0x10;
} // namespace RenderFlag

// Bits of PassRenderData::flags that the model side reads or writes.
namespace RenderDataFlag {
inline constexpr uint64_t kRenderFlag0 = 0x80;  // mirrored into renderFlags bit 0
inline constexpr uint64_t kRenderFlag1 = 0x100; // mirrored into renderFlags bit 1
inline constexpr uint64_t kNoRenderData = 0x400; // mirrors the geometry's noRenderData
} // namespace RenderDataFlag

// The per-pass render state of a render object. The model side sets its flags word; the pass
// entries are filled by the render side.
struct PassRenderData {
    uint64_t flags = 0;
    uint32_t passMask = 0; // bit k set when pass entry k is in use
};

// Base of everything the renderer collects render items from. Model parts reach the render lists
// through their model rather than the render-object list, so they only carry the flags.
class RenderObject {
public:
    explicit RenderObject(uint32_t flags) : renderFlags(flags) {}
    RenderObject(const RenderObject&) = default;
    RenderObject& operator=(const RenderObject&) = default;
    virtual ~RenderObject() = default;

    uint32_t renderFlags;
};

} // namespace hvn
