#pragma once

#include "core/SharedPtr.h"
#include "models/PartMaterial.h"
#include "shaders/PassStateTable.h"
#include "shaders/ShaderEffectSet.h"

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
inline constexpr uint64_t kMarkedSource = 0x80;    // mirrored into RenderFlag::kMarked
inline constexpr uint64_t kMaterialSource = 0x100; // mirrored into RenderFlag::kMaterialFlag
inline constexpr uint64_t kNoRenderData = 0x400; // mirrors the geometry's noRenderData
} // namespace RenderDataFlag

// The marked and material render flags follow their render-data sources (0x80 and 0x100)
// whenever a part is copied or merged.
inline uint32_t MirroredRenderFlags(uint32_t renderFlags, uint64_t dataFlags)
{
    const auto low = uint32_t((dataFlags >> 7) & 0x3);
    return (renderFlags & ~uint32_t(0x3)) | low;
}

// The per-pass render state of a render object: one program slot per render pass. The model side
// sets its flags word and the allowed effects; the render side prepares the slots. Used by the
// thread that owns the object.
struct PassRenderData {
    static constexpr uint32_t kPassCount = uint32_t(PassStateTable::kPassCount);

    // Empties every slot and drops its program.
    void Clear() { passes.Clear(); }

    // Bit 0 decides whether the pass effect sets carry the material feature; the bits of
    // PartMaterialFlag::kFromMaterial come from the part's material.
    uint64_t flags = 0;
    PassStateTable passes;
    uint32_t passMask = 0; // bit k set when pass entry k is in use

    // Taken from the part's material record by Model::ApplyMaterials.
    AlphaMode alphaMode = AlphaMode::Opaque;
    uint8_t alphaThreshold = 0; // AlphaTest discards at or below it
    uint64_t renderKey = 0;
    uint32_t auxA = 0;
    uint32_t auxB = 0;
    float paramA = 0.0f;
    float rate = 0.0f; // animation steps per unit of the material's period
    float paramB = 0.0f;
    float fourth = 0.0f;
    uint64_t auxValue = 0;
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
