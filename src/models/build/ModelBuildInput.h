#pragma once

#include "assets/LockedPayload.h"
#include "core/SharedPtr.h"
#include "core/Vector.h"
#include "models/ModelBatch.h"

#include <cstdint>

namespace hvn {

class MaterialTable;
class Model;

// The component model files of one build request, in composition order: each entry owns one
// model file and carries a tag through unchanged.
class ByteBufferList {
public:
    struct Entry {
        Vector<uint8_t> data;
        uint64_t tag = 0;
    };

    void Reserve(size_t n) { m_entries.Reserve(n); }
    // Appends a copy of the bytes.
    void Append(const void* bytes, size_t length, uint64_t tag = 0);
    // Frees every buffer and the list.
    void Free() { m_entries.ClearAndFree(); }

    [[nodiscard]] size_t Size() const { return m_entries.Size(); }
    [[nodiscard]] bool IsEmpty() const { return m_entries.IsEmpty(); }
    [[nodiscard]] const Entry& operator[](size_t i) const { return m_entries[i]; }

private:
    Vector<Entry> m_entries;
};

// Per-slot replacements of colours (or material ids): for slot g, every base value base[g][k] is
// replaced by variants[g][k][choices[g]] when that candidate exists. Only slots and positions
// present in all three arrays take part.
struct SlotReplacementSet {
    Vector<uint8_t> choices;
    Vector<Vector<uint16_t>> base;
    Vector<Vector<Vector<uint16_t>>> variants;

    [[nodiscard]] bool IsEmpty() const { return choices.IsEmpty(); }
};

// What one model build request asks for: the component files to compose, the edits of each and
// of the whole, and the target model they are built into. Made by the request on the main thread
// (from a pool of 2,048, the heap beyond) and shared with its job; the job holds the mutex for
// the whole build, and the request's cancel only tries it. Everything but the mutex is written
// before the job starts and read by the job under the mutex.
//
// Other parts of the client know some fields by older names: modelData (components),
// replacementsOverridden (coloursOverridden), lightness (lightnessFactor), level (buildLevel) and
// mergeParts (bindTextures).
class ModelBuildInput final : public LockedPayload {
public:
    static constexpr uint8_t kNoTint = 0xFF; // a tint target of -1 keeps that field

    ModelBuildInput(ByteBufferList&& files, uint8_t bindTexturesFlag, uint8_t level, SharedPtr<Model> model);
    ~ModelBuildInput() override;

    // Borrowed from the asset context, which outlives every request.
    const MaterialTable* materialTable = nullptr;
    // What merging parts (bindTextures) tests their materials under: the texture manager's atlas
    // geometry and texture detail when the request was made (materialTable is filled in by the
    // job), and whether the device's compressed formats give the atlas its other border.
    BatchAtlasSettings mergeSettings;
    uint8_t mergeAltBorder = 0;

    ByteBufferList components;
    Vector<float> componentScales;
    Vector<Vector<float>> componentRotations;    // three angles in radians each
    Vector<Vector<float>> componentTranslations; // three each
    Vector<Vector<int32_t>> componentRecolourPairs; // (from, to) pairs, flattened
    Vector<Vector<int32_t>> componentRetexturePairs;
    float resultTranslation[3] {0.0f, 0.0f, 0.0f};
    Vector<Vector<float>> componentOffsets; // three each, after the mirror
    uint8_t mirror = 0;
    float scale[3] {1.0f, 1.0f, 1.0f};
    uint8_t coloursOverridden = 0;
    Vector<uint16_t> recolourFrom;
    Vector<uint16_t> recolourTo;
    Vector<uint8_t> recolourGuard;
    Vector<uint16_t> retextureFrom;
    Vector<uint16_t> retextureTo;
    SlotReplacementSet colourSlots;
    SlotReplacementSet materialSlots;
    uint16_t lightnessFactor = 0;
    int8_t tintHue = -1;
    int8_t tintSaturation = -1;
    int8_t tintLightness = -1;
    uint8_t tintAmount = 0;
    uint8_t bindTextures;
    uint8_t batchGroup = 0;
    uint8_t atlasFlag = 0;
    uint8_t textureFlag = 0;
    int32_t modelId = -1;
    uint8_t buildLevel;
    // Carried for the model's users: the placing caller's value (placed scenery), a further
    // definition byte, the definition's four lighting bytes, the id of the definition built, and
    // the marks of the simple and the item requester.
    uint8_t placementValue = 0;
    uint8_t extraByte = 0;
    uint8_t lightingBytes[4] {0, 0, 0, 0};
    int32_t definitionId = -1;
    uint8_t simpleModelMark = 0;
    uint8_t itemModelMark = 0;
    // Empty once the request is cancelled.
    SharedPtr<Model> target;
};

// A new build input from the process-wide pool (the heap when it is full). Any thread.
[[nodiscard]] SharedPtr<ModelBuildInput> MakeModelBuildInput(ByteBufferList&& files, uint8_t bindTextures,
                                                             uint8_t level, SharedPtr<Model> target);

// A new empty model from the process-wide model pool (the heap when it is full). Any thread.
[[nodiscard]] SharedPtr<Model> MakePooledModel();

} // namespace hvn
