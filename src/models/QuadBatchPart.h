#pragma once

#include "core/SharedPtr.h"
#include "core/Vector.h"
#include "models/MeshPart.h"
#include "models/ModelGeometry.h"
#include "models/PartTextureSet.h"
#include "models/PoseBuffer.h"
#include "models/RenderObject.h"
#include "models/Transformable.h"

#include <cstdint>

namespace hvn {

class Animator;
class Model;
class TextureAtlas;
struct BatchAtlasSettings;

// Why two quad batches may not be merged (Mergeable when they may); the values are the reason
// codes merges report.
enum class QuadMergeCheck : uint8_t {
    Mergeable = 0,
    // The merged index list would pass 65,535 indices.
    TooManyIndices = 4,
    // The two label counts together pass 32.
    TooManyLabels = 6,
    // The two billboard label counts together pass 10.
    TooManyBillboardLabels = 7,
    // The two bone palettes together pass 56 bones.
    TooManyBones = 8,
    // The merged material list does not fit one page of the packing atlas.
    SeparateAtlasPages = 9,
};

// A batch of camera-facing quads of a model. Owned by its model through a QuadBatchPartRef.
// Built and changed by the thread that builds the model, before it is published.
class QuadBatchPart final : public RenderObject, public Transformable {
public:
    // The most quads a batch may hold: six 16-bit indices per quad reach 4q + 3 = 65535 here.
    static constexpr uint32_t kMaxQuads = 16384;

    QuadBatchPart(Model* owner, uint16_t batchCount);
    // A copy for another model: draw ranges and render data copied, the geometry shared or
    // deep-copied; no pose and no animation binding.
    QuadBatchPart(const QuadBatchPart& source, Model* owner, GeometrySharing sharing);
    // Takes over the source's geometry and draw ranges (the source keeps neither); render data
    // copied with the per-pass programs shared; render flags unchanged; texture bindings, pose
    // and animator empty, frame stamp reset. Used to move a part from one model into another.
    struct MoveTag {};
    QuadBatchPart(MoveTag, QuadBatchPart& source, Model* owner);
    QuadBatchPart(const QuadBatchPart&) = delete;
    QuadBatchPart& operator=(const QuadBatchPart&) = delete;
    ~QuadBatchPart() override;

    void TransformPoints(const float m[16]) override;
    void Translate(float x, float y, float z) override;
    void Rotate(const Quaternion& q, RotateNormals rotateNormals) override;
    void RotateQuarterTurns(uint8_t turns, RotateNormals rotateNormals) override;

    // Appends the other part as MeshPart::Merge does; the key of a draw range includes its second
    // material, and render-data flags are not merged.
    [[nodiscard]] MergeStatus Merge(const QuadBatchPart& other, LabelMode mode);
    // Whether the other part may be merged into this one: with checkGeometry the index count,
    // and with checkLimits as well the bone palettes, label and billboard label counts (in that
    // order); then whether both parts' material requests (made under `settings`) share one page
    // of the packing atlas: the estimate for lists of fewer than 1,344 requests, else the packing
    // simulation, which leaves what it placed in the atlas (or empties it when they do not fit).
    // The thread that owns the packing atlas.
    [[nodiscard]] QuadMergeCheck CanMergeWith(const QuadBatchPart& other, bool checkGeometry, bool checkLimits,
                                              TextureAtlas& packing, const BatchAtlasSettings& settings) const;

    Model* owner;
    SharedPtr<QuadGeometry> geometry;
    PassRenderData renderData;
    PoseBuffer pose;
    Animator* animator = nullptr;
    int32_t animationFrameStamp = 2147483647;
    Vector<DrawRange> drawRanges;
    Vector<PartTextureBinding> textureBindings;
    // Set by Model::ApplyMaterials: the pipeline state key and shader effect id quads draw with.
    uint64_t stateKey = 0;
    uint64_t effectId = 0;
    uint64_t quadKeyA = 0;
    uint64_t quadKeyB = 0;
    uint32_t options = 0; // bit 0x10: materials applied
    // The texture set the part draws with, handed out from its model's part resources.
    SharedPtr<PartTextureSet> textureSet;
};

} // namespace hvn
