#pragma once

#include "core/InlineNodeArena.h"
#include "core/OrientedBox.h"
#include "core/SharedPtr.h"
#include "core/Vector.h"
#include "models/ModelGeometry.h"
#include "models/PartSubmitTraits.h"
#include "models/PartTextureSet.h"
#include "models/PartSurfaceInputs.h"
#include "models/PoseBuffer.h"
#include "models/RenderObject.h"
#include "models/Transformable.h"

#include <cstdint>
#include <map>

namespace hvn {

class Animator;
class Model;
struct MaterialRecord;
class PacketBuffer;

// Material records by id, with its nodes in an arena (see InlineNodeArena).
using MaterialLookup = std::map<int32_t, const MaterialRecord*, std::less<int32_t>,
                                ArenaAllocator<std::pair<const int32_t, const MaterialRecord*>>>;

// A run of consecutive draw ranges of one model id in a part that was built from several
// models: the run's index range in each level of detail.
struct ModelIdRun {
    int32_t modelId = -1;
    DrawRange::Range indexRanges[kMeshLevelCount] {};
};

// How far a part lies from the camera, for sorting and culling: the smallest view depth of its
// box's corners (and that depth held at 0 or above) and the squared distance to the box's
// farthest corner.
struct PartViewDistances {
    float nearDepth = 0.0f;
    float clampedNearDepth = 0.0f;
    float farDistanceSquared = 0.0f;
};

// Whether a copied part shares its source's geometry or gets a deep copy of its own.
enum class GeometrySharing : uint8_t { DeepCopy, Share };

// How the geometry of one mesh part record ended.
enum class MeshPartDecodeStatus : uint8_t {
    Decoded,
    // The record is refused (bad index list count or length, an index past the vertices, a face
    // list shorter than its faces); the read position is where reading of the record stopped.
    Refused,
    // The data ended inside the record.
    Truncated,
};

// A triangle mesh of a model, with its own draw ranges and pose and a geometry that copies may
// share. Owned by its model through a MeshPartRef. Built and changed by the thread that builds the
// model, before it is published.
class MeshPart final : public Transformable, public RenderObject {
public:
    // A part for a model of partCount mesh parts (room for that many draw ranges, at most eight)
    // with an empty geometry from the geometry pool.
    MeshPart(Model* owner, uint16_t partCount);
    // A copy for another model: draw ranges, render data, pose and animation binding copied, the
    // geometry shared or deep-copied.
    MeshPart(const MeshPart& source, Model* owner, GeometrySharing sharing);
    // Takes over the source's geometry, draw ranges, model-id runs and the two references its
    // render data owns (the source keeps none of them); per-pass programs are shared, texture
    // bindings start empty and the levels of detail at 0; pose, animator and frame stamp are
    // copied. Render flags 0 and 1 follow render-data flags 0x80 and 0x100. Used to move a part
    // from one model into another.
    struct MoveTag {};
    MeshPart(MoveTag, MeshPart& source, Model* owner);
    MeshPart(const MeshPart&) = delete;
    MeshPart& operator=(const MeshPart&) = delete;
    ~MeshPart() override;

    void TransformPoints(const float m[16]) override;
    void Translate(float x, float y, float z) override;
    void Rotate(const Quaternion& q, RotateNormals rotateNormals) override;
    void RotateQuarterTurns(uint8_t turns, RotateNormals rotateNormals) override;

    // Packs the material flags into the batch-flags byte of every vertex attribute record (flag
    // 0x2 as bit 0, 0x4 bit 1, 0x8 bit 2, 0x200 or a see-through alpha mode bit 3, 0x10 bit 4,
    // 0x20 bit 5); writes nothing when all are clear.
    void WriteBatchFlags();
    // Writes each triangle's RGB colour (from the HSL table), tinted by its draw range's material
    // when the map holds one, and its alpha into the attribute records of its corners, and the
    // untinted colour as their base colour. A corner shared by triangles keeps the last one's
    // values. Index positions past the index list, vertices past the attribute records and faces
    // past the colour and alpha lists are skipped.
    void ApplyFaceColours(const std::map<int32_t, const MaterialRecord*>& materials);
    // The same with another ordered map of material ids to records (the build job's lookup,
    // whose nodes live inside it).
    template <typename Lookup>
    void ApplyFaceColours(const Lookup& materials);

    // Appends the other part (another part, left unchanged) so that both draw as one: its geometry
    // through MeshGeometry::Merge unless the two share one, its draw ranges moved past this part's
    // indices and vertices (a range whose key equals the last range's extends it), its texture
    // bindings and its render-data flags. Cached pass entries and uploaded buffers are dropped.
    // On anything but Merged this part is unchanged.
    [[nodiscard]] MergeStatus Merge(const MeshPart& other, LabelMode mode);

    // The part's distances from a camera at `camera` with the view matrix `view` (row vectors;
    // depth is the third column). The box is the model's (useModelBox) or the geometry's, moved
    // by the model's world transform into `box`. Main thread.
    [[nodiscard]] PartViewDistances ComputeViewDistances(OrientedBox& box, bool useModelBox, const Matrix44& view,
                                                         const Vector3f& camera) const;

    // Reads one mesh part's geometry from data's position, after the record's first seven bytes,
    // with the record's part flags. On Refused or Truncated the geometry is partly filled and the
    // caller drops the part.
    [[nodiscard]] static MeshPartDecodeStatus Decode(MeshGeometry& geometry, PacketBuffer& data, int32_t flags);
    // Decode, with each position multiplied by scale's three factors (which must be finite) as it
    // is read and the geometry's box made from the scaled positions in the same pass: on Decoded
    // the positions and box equal those of Decode followed by a scale of the positions and a box
    // over them, point by point in list order. The box is left as it was on anything else.
    [[nodiscard]] static MeshPartDecodeStatus DecodeScaledAndBounded(MeshGeometry& geometry, PacketBuffer& data,
                                                                     int32_t flags, const float* scale);

    SharedPtr<MeshGeometry> geometry;
    PassRenderData renderData;
    // The viewport map, environment cube and refraction the part draws with.
    PartSurfaceInputs surface;
    Model* owner;
    Vector<PartTextureBinding> textureBindings;
    Vector<DrawRange> drawRanges;
    // Empty unless the part's draw ranges came from models with ids (SortDrawRanges builds them).
    Vector<ModelIdRun> modelIdRuns;
    // The level of detail the renderer picked for each of its views.
    int32_t levelOfDetail[3] { 0, 0, 0 };
    PoseBuffer pose;
    Animator* animator = nullptr;
    int32_t animationFrameStamp = 2147483647; // no animation update yet
    // The texture set the part draws with, handed out from its model's part resources.
    SharedPtr<PartTextureSet> textureSet;
    PartSubmitTraits submitTraits;
};

// Flags of a mesh part record.
namespace MeshPartFlag {
inline constexpr int32_t kFaceColours = 0x01;
inline constexpr int32_t kFaceAlphas = 0x02;
inline constexpr int32_t kFaceLabels = 0x04;
inline constexpr int32_t kVertexBones = 0x08;
inline constexpr int32_t kNoRenderData = 0x10;
} // namespace MeshPartFlag

} // namespace hvn
