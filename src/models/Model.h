#pragma once

#include "core/BoundingBox.h"
#include "core/GroundFit.h"
#include "core/Quaternion.h"
#include "core/SharedPtr.h"
#include "core/SmoothedFloat.h"
#include "core/Vector.h"
#include "definitions/ResourceCaches.h"
#include "models/AnimationUpdateContext.h"
#include "models/BoneMap.h"
#include "models/ModelDrawParams.h"
#include "models/ModelPointRecord.h"
#include "models/ModelPools.h"
#include "models/PartQueryList.h"
#include "models/PartTextureSet.h"
#include "models/render/SphericalHarmonicsLighting.h"

#include <cstdint>
#include <span>
#include <vector>

namespace hvn {

class Animator;
class GpuQuerySet;
class ParticleBatch;
class ParticleBatchFinder;
struct PickQuery;
struct HiddenAttachment;
class MaterialTable;
class PacketBuffer;
class TextureManager;
struct AtlasBinding;
struct BatchAtlasSettings;
enum class AtlasKind : uint8_t;

// How far a model has come; a model is drawable only when Finalised.
enum class ModelState : uint8_t {
    Empty = 0,
    Decoded = 1,
    MaterialsApplied = 2,
    AtlasMaterialBuilt = 3,
    Finalised = 4,
};

enum class ModelDecodeStatus : uint8_t {
    Decoded,
    // The file ended inside a record: the model keeps the whole records before it and nothing of
    // the short one, stays in its previous state and takes no serial.
    Truncated,
};

// What a caller knows of the mesh coordinates a weld reads: Any, or that none of them is -0 or a
// signalling NaN, so that adding +0 to one changes none of its bits (positions a decode made from
// whole numbers times positive normal factors, say).
enum class MeshCoordinates : uint8_t {
    Any,
    Settled,
};

// How a copy holds its source's geometry: DeepCopy owns copies of the geometries and
// attachments (for changing them in place), ShareGeometry shares them (for drawing the same shape
// with model-level state of its own).
enum class ModelCopyMode : int32_t {
    DeepCopy = 1,
    ShareGeometry = 2,
};

// One part of a model's compiled render geometry: which part, how many draw ranges it has,
// and the extent of its arrays (what the upload reads).
struct CompiledPartEntry {
    enum class Kind : int32_t { Mesh = 0, QuadBatch = 1 };
    Kind kind = Kind::Mesh;
    int32_t partIndex = 0;
    int32_t drawRangeCount = 0;
    int32_t vertexCount = 0;
    int32_t indexCounts[5] {};
    int32_t faceCount = 0;
    int32_t firstSortKey = 0; // the sort key of the first draw range, -1 without ranges
    int32_t lastSortKey = 0;
    int32_t firstModelId = -1;
    int32_t levelCount = 0;
    int32_t boneSlotCount = 0;
    int32_t labelSlotCount = 0;
};
static_assert(sizeof(CompiledPartEntry) == 16 * sizeof(int32_t));

class MeshPart;
class QuadBatchPart;
struct AtlasMaterialRequest;

// The atlas requests of a part's materials at the texture detail: one per distinct material id of
// its draw ranges (both ids of a quad range), ascending. Any thread.
void AppendPartMaterialRequests(std::vector<AtlasMaterialRequest>& out, const MeshPart& part,
                                const MaterialTable& table, int32_t detail);
void AppendPartMaterialRequests(std::vector<AtlasMaterialRequest>& out, const QuadBatchPart& part,
                                const MaterialTable& table, int32_t detail);

// A model's fade between two values over a span of the animation clock (unsigned ns), evaluated
// into ModelDrawParams::fade each drawn frame: -1 hidden, between -1 and 0 fading, 0 fully shown
// (not fading). The default has ended at 0, so a model nobody fades is shown from its first
// frame; a fade-in sets -1 and moves to 0.
inline constexpr SmoothedFloat kModelNoFade { 0, 0.0f, 0, 0.0f };

// The process-wide model serial: answers the next number (0 first). Any thread.
int32_t NextModelSerial();

// Everything 3D that the client draws: mesh parts and quad batches decoded from one model file
// (or merged from several), with its attachment records. Models are shared by reference count;
// a model owns its parts, while parts of copies may share geometry. A model is changed only by
// the thread that builds it, before it is published.
class Model : public DerivedResource {
public:
    // Every member has its initialiser. The constructor is defined out of line so that a model
    // made as `Model()` (the pools and the marker's recycled copy make them so) is built in one
    // pass: a constructor defaulted here would first zero the whole object.
    Model();
    // Picks the constructor below.
    struct SharedGeometryCopyTag {};
    static constexpr SharedGeometryCopyTag kSharedGeometryCopy {};
    // The model that Model() followed by InitCopy(source, ModelCopyMode::ShareGeometry) gives,
    // each member written once: for a copy made in storage whose model was destroyed before
    // (the marker list's recycled block). The source is only read.
    Model(const Model& source, SharedGeometryCopyTag);
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;
    // Releases, in order: the attachments (point, then triangle), the quad batches, the mesh
    // parts, then the source ids.
    ~Model() override;

    // Releases everything the model holds and puts it back in the state of a new model.
    void InitEmpty();

    // Makes this model a copy of source, replacing what it held: box (radius stale), serial, model
    // id, source ids, state and parts (geometries shared or deep-copied by mode), attachments
    // (shared, or new records with equal values); the lighting is the default. A finalised
    // source gives a finalised copy: a deep copy builds its own GPU buffers. When it cannot
    // (finalising released the CPU records a rebuild needs) the copy stays AtlasMaterialBuilt
    // and the call answers false. Copying a model onto itself changes nothing. Runs on the
    // thread that makes the copy; the source is only read.
    [[nodiscard]] bool InitCopy(const Model& source, ModelCopyMode mode);

    // Makes the model drawable: the per-part effect sets, then BuildRenderData; the state becomes
    // Finalised only when every buffer was made, so a later call (after a device reset, say)
    // finishes the job. Needs a current GL context.
    [[nodiscard]] bool Finalise();
    // Uploads the parts: per mesh part one index buffer per level of detail worth keeping (a
    // level is kept when it has at most 98% of the indices of the one before and at least 200
    // fewer), the packed positions and the attribute records, with a layout per level; per quad
    // batch an index and a vertex buffer (16-bit when the box fits) with its layout, and the low
    // precision effect in every pass entry. The CPU records a draw no longer needs are released
    // (LOD 0's indices and the packed positions stay). Parts already uploaded are left alone. A
    // part whose buffers cannot all be made keeps its CPU records and gets no buffers, and the
    // call answers false; so does a mesh part whose attribute records were released already.
    // Needs a current GL context; does not change the state.
    [[nodiscard]] bool BuildRenderData();
    // Rebuilds the effect sets of every part for the passes; a hook the renderer fills in.
    void BuildPartEffectSets();

    // Decodes the model file held in data, read from its first byte whatever data's position,
    // replacing the model's parts and attachments. A part whose record is refused is dropped and
    // decoding goes on after it; see ModelDecodeStatus for a file that ends early.
    [[nodiscard]] ModelDecodeStatus Decode(PacketBuffer& data);
    // Decode followed by ScaleAndComputeBounds(scale[0], scale[1], scale[2]), or by
    // ComputeBounds() when scale is null, with the mesh positions scaled and bounded as they are
    // read: the same positions, boxes and flags as the two calls. On anything but Decoded only the
    // mesh parts kept have been scaled (as they were read), and no box is made.
    [[nodiscard]] ModelDecodeStatus DecodeAndComputeBounds(PacketBuffer& data, const float* scale);

    // The one model file this model is made of, given before decoding by callers that know it.
    void SetSourceIds(uint32_t sourceId);
    // The model files a composed model is made of, in composition order.
    void SetSourceIds(std::span<const int32_t> ids);

    // Whole-model edits, run while the model is being built. Mesh geometries whose positions are
    // already packed keep their shape but are still marked changed; quad geometries and
    // attachments always move. None of them changes `bounds` except Translate (a box that is not
    // empty moves with the model) and ComputeBounds.
    //
    // Multiplies every position and all three points of every attachment, whatever
    // hasThreePoints says.
    void Scale(float sx, float sy, float sz);
    void Translate(float x, float y, float z);
    // Turns positions, and the normals and tangents of mesh parts, by the unit quaternion.
    void Rotate(const Quaternion& q);
    // Moves positions by the matrix (Matrix44::TransformPoint); normals are left as they are.
    void TransformByMatrix(const Matrix44& m);
    // Turns positions, normals and tangents by quarter turns about the vertical axis (see
    // ModelMath::TurnQuarter).
    void RotateQuarterTurns(uint8_t turns);
    // Stores the byte in `changed` of every part geometry.
    void SetPartsRenderFlag(uint8_t value);
    // Recomputes every part geometry's box (from the packed positions when there are any, scaled
    // by positionScale) and the model's box from those and the attachment points.
    void ComputeBounds();
    // Scale(sx, sy, sz) followed by ComputeBounds(), with the mesh positions scaled in the pass
    // that bounds them: the same positions, boxes and flags as the two calls.
    void ScaleAndComputeBounds(float sx, float sy, float sz);
    // MeshGeometry::PackPositions over every mesh part; the boxes must be current.
    void QuantisePartPositions();
    // Moves every height after the ground: mode 1 adds the ground; mode 2 blends the ground into
    // what lies below threshold / 65,535 of the model's top; mode 4 puts the model's top on the
    // upper grid; mode 5 stretches the model between the two grids. The box must be current. Every
    // resulting height is whole. Where a mode has no ground to sample, no usable divisor (a top,
    // span or threshold of 0 or below) or is unknown, heights are only truncated.
    void ConformToGround(int32_t mode, int32_t threshold, int32_t sizeX, int32_t sizeZ, uint8_t turns,
                         HeightGrid ground, HeightGrid upper, int32_t baseHeight);
    // Writes the tag and the tile column and row each vertex lies in (relative to the base tile,
    // held within first .. first + count - 1 and at most 63) into its attribute record. Reads
    // float positions: a packed geometry is skipped, as is any index past the vertex arrays.
    void StampVertexTiles(uint8_t tag, uint8_t baseX, uint8_t baseZ, uint8_t firstX, uint8_t firstZ, uint8_t countX,
                          uint8_t countZ);

    // Colour and material variants. A pair list maps from[i] to to[i] for the shorter of the two
    // lists; later pairs see the results of earlier ones, so (A to B, B to C) turns A into C.
    void Recolour(const Vector<uint16_t>& from, const Vector<uint16_t>& to);
    // As Recolour on the draw ranges' material ids (both ids of a quad batch), 0xFFFF being -1.
    void Retexture(const Vector<uint16_t>& from, const Vector<uint16_t>& to);
    // Scales the 7-bit lightness of every face colour by factor / 128 (held at 127) and stores
    // the factor as every draw range's grey level.
    void ScaleLightness(uint16_t factor);

    // Gives every part its material from the table (the first draw range's material id; the
    // table's default record for -1, ids past the table and records not in use): alpha mode and
    // threshold, the material flags and values, one more texture binding; mesh parts also get
    // their render flags and vertex batch flags. A mesh part without a record in use, default
    // included, only becomes Blend. Texture slots depend on the Texturing setting as last
    // applied. The model's state becomes MaterialsApplied.
    void ApplyMaterials(const MaterialTable& table);
    // As above with the Texturing level given.
    void ApplyMaterials(const MaterialTable& table, int32_t texturingLevel);

    // The atlas family of the model's materials: Default unless atlasFlag is set; with it Rgba
    // when the device has neither S3TC nor ETC2, else Default.
    [[nodiscard]] AtlasKind GetAtlasKind() const;
    // The material ids of the draw ranges (both ids of each quad range, then the one id of each
    // mesh range), sorted ascending without duplicates.
    [[nodiscard]] Vector<int32_t> CollectMaterialIds() const;
    // Binds the model's materials to atlases and writes each vertex's settings slot: one binding
    // for the whole model when its texture requests fit one atlas page (estimated, else packed
    // into the thread's packing atlas), else one per part with draw ranges (quad parts first).
    // Sets mesh part flags 0x200 (a material kept at low detail) and, on parts without flag 0x1,
    // 0x10 and 0x20 (the material's second texture B and A); with `recolour` also writes the face
    // and quad colours. Ranges, indices and quads past their arrays are skipped. Without a
    // texture manager no binding is made and every slot is 0. The state becomes
    // AtlasMaterialBuilt. Main thread.
    void BuildMaterials(const MaterialTable& table, TextureManager* textures, bool recolour);
    // Folds compatible parts into fewer, so that they draw in fewer calls; runs after
    // ApplyMaterials and before BuildMaterials. Both part lists are first sorted by surface kind
    // (the alpha mode), then by the order byte of their first draw range, a part without ranges
    // first (not stable). Then each part takes, in list order, every later part of its geometry
    // tag and material state (flag bits 0x1, 0x80, 0x100, 0x400 and 0x2000, values, keys, the four
    // floats with a NaN matching anything, the threshold of alpha-tested parts) that stays within
    // 65,535 indices, 32 labels and 56 distinct bones, and whose materials share one page of the
    // thread's packing atlas (of the Rgba kind when atlasFlag is set) with its own; quad batches
    // are tested by QuadBatchPart::CanMergeWith. A blended part stops looking at the first part
    // of another material. A merged-away part goes back to its pool and the part that moved into
    // its place is looked at next. A merge the geometry refuses leaves both parts. Thread that
    // builds this model.
    void MergeParts(const BatchAtlasSettings& settings, bool useAltBorder);

    // Adds deep copies of the other model's parts (owned by this model) and shares its
    // attachments, so that this model draws what both drew. The state becomes the smaller
    // non-Empty one of the two (an Empty model takes the other's); a valid box of the other grows
    // this one; its source ids follow this model's. Nothing is welded or sorted: callers do that
    // afterwards. The other model is only read. Thread that builds this model.
    void Append(const Model& other);
    // Makes every vertex that lies at exactly the position of an earlier vertex (mesh parts in
    // list order, vertices in order) follow that vertex's bone, or lose its bone when the earlier
    // one has none; a part's bone map gains the bone with its next free slot when it lacks it,
    // but never a slot above 55. A bone slot without a pair in its part's bone map counts as no
    // bone. Bone vertex lists are left for SortDrawRanges to rebuild; quad batches are not
    // welded. Thread that builds this model.
    // Told that the coordinates are Settled, the weld reads their bits as they are; they must be.
    void WeldSeamBones(MeshCoordinates coordinates = MeshCoordinates::Any);
    // WeldSeamBones() followed by Translate(x, y, z), with the mesh positions moved in the weld's
    // own pass over them: the same positions, bone slots, maps, boxes and flags as the two calls.
    // Settled coordinates moved by +0 keep their bits, and so are not written.
    void WeldSeamBonesAndTranslate(float x, float y, float z, MeshCoordinates coordinates = MeshCoordinates::Any);
    // Lays every part out again in ascending sort key of its draw ranges (equal keys keep their
    // order): index lists, face arrays and vertex arrays are packed in that order, indices are
    // rebased by how far their range's vertices moved (modulo 2^16), bone vertex lists are
    // rebuilt from the bone slots and mesh parts get their model-id runs again. Quad batch parts
    // pack only their first index range and their vertex range. A part whose draw ranges do not
    // tile its arrays (a gap, an overlap, a range past a list) is left as it was and counted in
    // the answer. Thread that builds this model.
    uint32_t SortDrawRanges();
    // Builds compiledGeometry: one entry per part with its draw ranges' extent. Thread that
    // builds this model.
    void CompileGeometry();

    BoundingBox bounds = BoundingBox::Empty();
    // Taken from NextModelSerial each time the geometry is decoded or marked changed.
    int32_t serial = -1;
    // Copied into every draw range at decoding.
    int32_t modelId = -1;
    Vector<uint32_t> sourceIds;
    // The placed object this model was positioned for (-1: none), the template key of the
    // placement set it was copied from (-1: none), and, in a batch model, the placement ids of
    // every model added to it in order.
    int32_t placementId = -1;
    int32_t templateKey = -1;
    Vector<int32_t> placementIds;
    ModelState state = ModelState::Empty;
    // Moves on each time the model is emptied for reuse, so that a build request made for the
    // model before that can tell that its result no longer belongs to it.
    uint8_t generation = 0;
    SphericalHarmonicsLighting lighting = SphericalHarmonicsLighting::Default();
    Vector<MeshPartRef> meshParts;
    Vector<QuadBatchPartRef> quadParts;
    Vector<SharedPtr<ModelPointRecord>> triangleAttachments;
    Vector<SharedPtr<ModelPointRecord>> pointAttachments;
    // Set from the build request while the model is finished: whether its textures go through
    // the atlas, and the texture flag of its material build.
    uint8_t atlasFlag = 0;
    uint8_t textureFlag = 0;
    Vector<CompiledPartEntry> compiledGeometry;
    // The atlas bindings of the last BuildMaterials, in the order built.
    Vector<SharedPtr<AtlasBinding>> materialBindings;
    // What the parts' render items read when they draw; its model matrix is the instance's
    // combined matrix, local x world (see RenderInstance).
    ModelDrawParams drawParams;
    // An instance's placement: model space is moved by the local matrix, then placed by the world
    // matrix. Both identity when the model is made.
    Matrix44 worldMatrix;
    Matrix44 localMatrix;

    // Render state the renderer reads when the model submits its items (see ModelRenderState.cpp).
    // The part texture sets: one per part (quad parts first, then the mesh parts that are not
    // excluded), or one shared by every part; empty when the parts keep what they hold.
    Vector<SharedPtr<PartTextureSet>> partResources;
    // Indexed by label id; rebuilt by ComputeLabelCentres.
    Vector<LabelCentre> labelCentres;
    ModelFootprint footprint;
    // Above 0: the parts with render-data flag bit 12 draw in the object highlight pass; the mode
    // picks its buckets (0: two buckets, else one).
    float highlightPassValue = 0.0f;
    float highlightPassMode = 0.0f;
    // The model's occlusion queries, one per mesh part, when it is measured; null otherwise.
    SharedPtr<GpuQuerySet> occlusionQueries;

    // Replaces the part texture sets by the present entries of `resources`, in order.
    void SetPartResources(std::span<const SharedPtr<PartTextureSet>> resources);
    // Every part texture set is examined (no early exit): a set without a source, or whose source
    // has none of its ids pending, is marked loaded. True when all are loaded (or there are none).
    [[nodiscard]] bool AreResourcesReady();
    // Finalised, and either holding nothing to draw or with every texture set loaded.
    [[nodiscard]] bool IsReadyToDraw();
    // Every program held by a pass slot of a shown mesh part is ready; false when shown parts
    // hold no program at all.
    [[nodiscard]] bool AreProgramsReady() const;
    // Rebuilds labelCentres from the vertices of every labelled geometry. Vertex references past
    // a geometry's positions are skipped.
    void ComputeLabelCentres();
    // Sets the footprint of a model of sizeX by sizeZ tiles placed at `position`.
    void SnapToTileGrid(const Vector3f& position, int32_t sizeX, int32_t sizeZ);

    // While the model is shown (main thread). Once per drawn frame: the fade value at `now`
    // into drawParams.fade; each part's pose buffer made to hold its geometry's slots; and the
    // update of each animator not yet started for this frame started on the pool (an animator
    // shared by several parts starts once).
    void UpdateAnimationFrame(uint32_t frameId, uint64_t now);
    // After UpdateAnimationFrame, before the parts are drawn: waits for the update of each
    // part's animator and writes the animator's bone transforms into the part's pose through the
    // geometry's bone map (slots the map does not name keep what they held). Parts whose
    // animator has not evaluated yet, or whose update failed, keep their pose.
    void WriteAnimatedPoses();
    // Attaches an animator to the parts it can drive and sets their animated pass bits by its
    // render mode (0: 0x20, 1: 0x40, 2: none); null detaches it from skinned parts.
    void BindAsyncTask(Animator* animator);
    // Drops every part's animator; flags and masks stay.
    void DetachAnimator();
    // Sets or clears the marked (bit 0) or drawn (bit 3) render flag of every part.
    void SetMarked(bool on);
    void SetDrawn(bool on);
    // Hands the attachment records, moved into the world by `world`, to the renderer's particle
    // batches: each triangle record to the batch the renderer picks for it (flag 1 when its
    // visibility key is hidden in the sorted list, which may be empty), each single-point
    // record to every batch. Main thread, while the frame's render items are collected.
    void UpdateParticleEmitters(ParticleBatchFinder& renderer, std::vector<SharedPtr<ParticleBatch>>& batches,
                                const Matrix44& world, std::span<const HiddenAttachment> hidden);
    // UpdateParticleEmitters for an entity whose model animates: nothing at all (not even a
    // wait) without attachment records; else the animator's update under way is waited for and,
    // while the animator plays a node, every point with a vertex group (not -1) is first moved
    // by that group's current transform. A null animator places the points as they are.
    void UpdateAttachedEffects(ParticleBatchFinder& renderer, std::vector<SharedPtr<ParticleBatch>>& batches,
                               const Matrix44& world, Animator* animator, std::span<const HiddenAttachment> hidden);
    // Whether the pick query touches the model placed by matrix (written into the query's model
    // matrix and model-view-projection): per mesh part in order, parts whose geometry is not
    // pickable are skipped and animated parts with a pose are projected posed; the part's screen
    // rectangle must hold the point (bounds included) or meet the segment; with firstHit that
    // alone answers true, else the part's triangles decide (PickTriangles). Any thread with its
    // own query; the model is only read.
    [[nodiscard]] bool PickTest(PickQuery& query, const Matrix44& matrix, bool firstHit) const;
    // The triangles of one sub-mesh against the query, the model placed by matrix: subMeshId -1
    // tests every triangle of a part, any other id the index ranges of the part's draw ranges
    // with that model id (in order, over the vertices from their lowest first to their highest
    // end); a part without such a range is skipped. Otherwise as PickTest without firstHit.
    [[nodiscard]] bool PickTestSubMesh(PickQuery& query, const Matrix44& matrix, int32_t subMeshId) const;
    // The vertex group of the point being placed by UpdateAttachedEffects; cleared, not freed.
    BoneMap attachmentGroups;

    SmoothedFloat fade = kModelNoFade;
    // Holds value from now on with no transition: the target and the current fade become value
    // and the end time 0. Start a transition afterwards with fade.SetTarget.
    void SetSmoothedValue(float value);
    // Handed to every animator update the model starts, with the world transform as it was
    // when the frame's updates started.
    AnimationUpdateContext animationContext;
    Matrix44 animationWorld;
    PartQueryList queryList;

private:
    void ReleaseContents();
    // InitCopy's parts (cloned with this model as owner, geometries shared or deep-copied by
    // mode) and attachments (shared, or new records with equal values), appended to lists that
    // are empty.
    void CopyPartsAndAttachments(const Model& source, ModelCopyMode mode);
    // Scale's quads and attachments (everything but the mesh positions).
    void ScaleQuadsAndAttachments(float sx, float sy, float sz);
    // Translate's quads, attachments and box, with the mesh geometries only marked changed.
    void TranslateAllButMeshPositions(float x, float y, float z);
    // ComputeBounds, scaling the mesh positions by meshScale (three factors) as they are read
    // when it is not null.
    void ComputeBounds(const float* meshScale);
    // ComputeBounds' last steps: the quad geometries' boxes, and the model's box grown by them and
    // the attachment points.
    void AddQuadAndAttachmentBounds();
    [[nodiscard]] bool CanBuildRenderData() const;
    // Decode, the mesh positions scaled by meshScale's three finite factors and their parts' boxes
    // made as they are read when it is not null.
    [[nodiscard]] ModelDecodeStatus DecodeRecords(PacketBuffer& data, const float* meshScale);
    [[nodiscard]] bool DecodeMeshParts(PacketBuffer& data, uint32_t count, const float* meshScale);
    [[nodiscard]] bool DecodeQuadBatches(PacketBuffer& data, uint32_t count);
    [[nodiscard]] bool DecodeAttachments(PacketBuffer& data, uint32_t count, bool threePoints);
};

} // namespace hvn
