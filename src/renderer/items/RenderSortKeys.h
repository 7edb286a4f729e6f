#pragma once

#include "renderer/passes/RenderItem.h"
#include "shaders/ShaderEffectSet.h"

#include <cstdint>

namespace hvn {

struct PassProgramSlot;
class Renderer;
class ShaderProgramCache;
class UniformBlockBinder;
class VertexAttributeSet;

// Builds the 64-bit keys render items are filed under. A key packs the drawable kind's category
// byte C, the program id P of its pass slot, a layer byte L and the rounded view depth D, in the
// order of the destination bucket's sort mode (bit 63 first):
//   0: C, D, ~L, P          (depth ascending)
//   1: C, ~D, L, P          (depth descending)
//   2: C, P, D, ~L          (program, then depth ascending)
//   3: C, P, ~D, L          (program, then depth descending)
//   4: D, C, ~L, P          (depth first, ascending)
//   5: ~D, C, L, P          (depth first, descending)
// with C 8 bits, P 16, L 8 and D 32. D is the low 32 bits of depth + 0.5 truncated, for a depth
// above 0 only: 0, negative and NaN depths leave D at 0 (so ~D is all ones). Other modes give 0.
// Inline: model and terrain submission pack thousands of keys a frame.
[[nodiscard]] inline uint32_t SortKeyDepth(float depth);
// The same with D given (SortKeyDepth of the depth), for a caller filing one depth under many keys.
[[nodiscard]] inline RenderSortKey PackRenderSortKeyWithDepthField(uint32_t mode, uint8_t category,
                                                                   uint16_t programId, uint8_t layer,
                                                                   uint32_t depthField)
{
    const uint64_t c = category;
    const uint64_t p = programId;
    const uint64_t l = layer;
    const uint64_t notL = uint8_t(~layer);
    const uint64_t d = depthField;
    const uint64_t notD = 0xFFFFFFFFu - d;
    switch (mode) {
    case 0: return c << 56 | d << 24 | notL << 16 | p;
    case 1: return c << 56 | notD << 24 | l << 16 | p;
    case 2: return c << 56 | p << 40 | d << 8 | notL;
    case 3: return c << 56 | p << 40 | notD << 8 | l;
    case 4: return d << 32 | c << 24 | notL << 16 | p;
    case 5: return notD << 32 | c << 24 | l << 16 | p;
    default: return 0;
    }
}
[[nodiscard]] inline RenderSortKey PackRenderSortKey(uint32_t mode, uint8_t category, uint16_t programId,
                                                     uint8_t layer, float depth)
{
    return PackRenderSortKeyWithDepthField(mode, category, programId, layer, SortKeyDepth(depth));
}

// The depth field of a depth: see PackRenderSortKey.
[[nodiscard]] inline uint32_t SortKeyDepth(float depth)
{
    // 2^64 as a float: a value this large has no unsigned 64-bit form, but its low 32 bits are 0.
    constexpr float kTwoTo64 = 18446744073709551616.0f;
    if (!(depth > 0.0f))
        return 0;
    const float rounded = depth + 0.5f;
    if (!(rounded < kTwoTo64))
        return 0;
    return uint32_t(uint64_t(rounded));
}

// The category bytes of the drawable kinds.
inline constexpr uint8_t kModelPartCategory = 2;
inline constexpr uint8_t kTerrainCategory = 4;

// How a model part's material relates to the renderer's materials.
enum class PartMaterialUse : uint8_t {
    Own = 0,
    // The renderer's default material: drawn without alpha unless asked to.
    Default = 1,
    // The renderer's second special material: a fixed alpha-test threshold in the depth passes.
    Special = 2,
};

// What the mesh-part key rules read of a part.
struct MeshPartKeyFacts {
    // The part's flag word: bit 0 or 5 allows the normal map.
    uint64_t flagWord = 0;
    PartMaterialUse material = PartMaterialUse::Own;
    // The part's asynchronous task handle and its two status bytes.
    bool hasTask = false;
    uint8_t taskStatus[2] {0, 2};
    bool hasAtlas = false;
    // The animation byte of the part's geometry: above 1 the vertices animate.
    uint8_t animationByte = 0;
    // The layer byte of the first entry of the part's layer list; 255 for an empty list.
    uint8_t layer = 255;

    // A task still running or not in its final state.
    [[nodiscard]] bool TaskAnimating() const { return hasTask && (taskStatus[0] != 0 || taskStatus[1] != 2); }
};

// What a key builder needs of the renderer. Without a cache the slot is not prepared and the key
// takes whatever program the slot already holds.
struct SortKeyServices {
    ShaderProgramCache* cache = nullptr;
    UniformBlockBinder* effectObjects = nullptr;
    const VertexAttributeSet* modelLayout = nullptr;
    const VertexAttributeSet* quadLayout = nullptr;
    // The particle format the particle programs link against.
    const VertexAttributeSet* particleLayout = nullptr;
    // The HDR-scale flag of the renderer's innermost view record.
    bool hdrScaleView = false;
};

// The services of `renderer`: its program cache and effect objects, and the mesh and quad formats
// of its shared geometry (null until CreateSharedGeometry built them, so that model parts get no
// program before then). The formats live as long as the renderer. Main thread.
[[nodiscard]] SortKeyServices RendererKeyServices(Renderer& renderer);

// The program kinds and pass tags the model part builders prepare their slots with.
inline constexpr uint32_t kStippleModelProgram = 1;
inline constexpr uint32_t kAlphaTestModelProgram = 2;
inline constexpr uint32_t kQuadBillboardProgram = 5;
inline constexpr int32_t kQuadBatchPassTag = 4;
inline constexpr int32_t kStipplePassTag = 8;

// The effect rules of a mesh part, before its slot is prepared: the normal map is allowed exactly
// when bit 0 or 5 of the flag word is set (not for the stipple program, which leaves it as it
// is); the active set is computed; a part whose material is the default one and that was not
// asked for alpha leaves ALPHA_ENABLED out, every other part adds it; ANIMATION_VERTEX comes with
// an animating task on the alpha path, else exactly with an animation byte above 1;
// TEXTURE_ATLAS is active exactly when the part has an atlas and allows the normal map or took
// the alpha path, whether or not the view has it.
void ApplyMeshPartEffectRules(PassProgramSlot& slot, const MeshPartKeyFacts& facts, const ShaderEffectSet& viewEffects,
                              bool alpha, bool stipple);
// The effect rules of a quad batch part: LOW_PRECISION allowed exactly with the low-precision
// flag, SUNLIGHT_DIRECT_LIGHTING exactly when the view has LIGHT_SCATTERING; the active set
// loses HDR_SCALE unless the view record scales HDR.
void ApplyQuadBatchEffectRules(PassProgramSlot& slot, bool lowPrecision, const ShaderEffectSet& viewEffects,
                               bool hdrScaleView);

// The builders: apply the rules, prepare the slot (when the services have a cache) and answer the
// key for the bucket's mode. The mesh part's pass tag is the caller's (3 or 9); the stipple
// builder takes the category from the caller (1 or 16).
[[nodiscard]] RenderSortKey MakeMeshPartSortKey(uint32_t mode, PassProgramSlot& slot, const MeshPartKeyFacts& facts,
                                                const SortKeyServices& services, const ShaderEffectSet& viewEffects,
                                                float depth, int32_t passTag, bool alpha);
[[nodiscard]] RenderSortKey MakeMeshPartStippleSortKey(uint32_t mode, PassProgramSlot& slot,
                                                       const MeshPartKeyFacts& facts, const SortKeyServices& services,
                                                       const ShaderEffectSet& viewEffects, float depth,
                                                       uint8_t category, bool alpha);
[[nodiscard]] RenderSortKey MakeQuadBatchSortKey(uint32_t mode, PassProgramSlot& slot, bool lowPrecision, uint8_t layer,
                                                 const SortKeyServices& services, const ShaderEffectSet& viewEffects,
                                                 float depth);

} // namespace hvn
