#pragma once

#include "core/Quaternion.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace hvn {

struct DeviceCapabilities;
struct SamplerState;

// The sampler of shadow maps: depth comparison where the device has shadow samplers, else linear
// filtering where depth textures filter, else nearest; clamped, no bias, no anisotropy, LOD 0.
void SetShadowMapDefaults(SamplerState& state, const DeviceCapabilities& caps);

// The orientations of the six cube-map faces seen from `base`: face k = base x A_k x B_k, with A
// a quarter turn (or none, or a half turn for face 5) and B a half turn that makes the face
// upright.
[[nodiscard]] std::array<Quaternion, 6> MakeCubeFaceOrientations(const Quaternion& base);

// Appends `pointer` unless it is null, already listed, or the list is at its capacity: the list
// never grows here, so its owner reserves what it needs.
template <typename T>
void AddUnique(std::vector<T*>& list, T* pointer)
{
    if (!pointer || list.size() >= list.capacity())
        return;
    if (std::find(list.begin(), list.end(), pointer) != list.end())
        return;
    list.push_back(pointer);
}

// Records kept ascending by a 64-bit key with unique keys. Insert takes a position hint (where
// the caller expects the key) and checks it before falling back to a binary search; a record
// whose key is present already is dropped and the present one kept. Answers the record's
// position. One thread at a time.
template <typename Record>
class SortedRecordVector {
public:
    using Iterator = typename std::vector<Record>::iterator;

    Iterator Insert(Iterator hint, Record&& record)
    {
        const uint64_t key = record.key;
        const bool hintFits = hint == m_records.end()
                                  ? (m_records.empty() || m_records.back().key < key)
                                  : (key < hint->key && (hint == m_records.begin() || std::prev(hint)->key < key));
        if (hintFits)
            return m_records.insert(hint, std::move(record));
        auto at = std::lower_bound(m_records.begin(), m_records.end(), key,
                                   [](const Record& entry, uint64_t wanted) { return entry.key < wanted; });
        if (at != m_records.end() && at->key == key)
            return at;
        return m_records.insert(at, std::move(record));
    }
    Iterator Insert(Record&& record) { return Insert(m_records.end(), std::move(record)); }

    [[nodiscard]] Iterator begin() { return m_records.begin(); }
    [[nodiscard]] Iterator end() { return m_records.end(); }
    [[nodiscard]] size_t Size() const { return m_records.size(); }
    [[nodiscard]] const Record& operator[](size_t index) const { return m_records[index]; }

private:
    std::vector<Record> m_records;
};

}

namespace hvn {

class AtlasGrid;
class GpuTexture;
class ShaderProgram;
struct PipelineState;

// What a draw needs of a texture atlas: its cell grid, its texture and the texture of per-image
// settings the shaders read.
struct TextureAtlasBinding {
    const AtlasGrid* grid = nullptr;
    GpuTexture* texture = nullptr;
    GpuTexture* settings = nullptr;
};

// Binds the atlas texture to "uTextureAtlas" at `atlasUnit` and the settings texture to
// "uTextureAtlasSettings" at `settingsUnit` in the draw's texture list, and sets "uAtlasMeta" to
// (cells per side, cell size, 1 / texture size, shader count - 1). Nothing without an atlas or
// with an atlas unit of -1. Recording thread.
void BindTextureAtlas(PipelineState& state, ShaderProgram& program, const TextureAtlasBinding& atlas,
                      int32_t atlasUnit, int32_t settingsUnit);

// A model's skinning data as the model programs read it: three vec4 rows per bone (a 3 x 4
// transform), one colour delta per label and, for billboards, one vec4 per billboard label. Any
// array may be missing (null or count 0); the program then gets the process-wide defaults.
struct BoneUniformData {
    const float* boneTransforms = nullptr;
    int32_t boneCount = 0;
    const float* labelDeltas = nullptr;
    int32_t labelCount = 0;
    const float* billboardLabelTransforms = nullptr;
    int32_t billboardLabelCount = 0;
};

// The defaults: kDefaultBoneCount identity bones, kDefaultLabelCount zero colour deltas and
// zero billboard label transforms. They fill the model programs' fixed arrays exactly.
inline constexpr int32_t kDefaultBoneCount = 56;
inline constexpr int32_t kDefaultLabelCount = 32;

// Sets "uBoneTransforms" (always sent: it changes with nearly every model), "uLabelDeltas" and,
// when the program has it, "uBillboardLabelTransforms" (both through the uniform value cache).
// `bones` may be null: every array then comes from the defaults. Recording thread.
void SetBoneUniforms(const BoneUniformData* bones, ShaderProgram& program);

}
