#pragma once

#include "core/SharedPtr.h"
#include "core/Vector.h"
#include "renderer/passes/PreRenderQueue.h"
#include "renderer/passes/RenderItem.h"
#include "textures/SelfReleasingPool.h"
#include "textures/TextureAtlas.h"

#include <array>
#include <cstdint>
#include <vector>

namespace hvn {

class MaterialTable;
class RenderItemLists;
class ShaderProgram;
class TextureManager;
struct MaterialRecord;

// What a group of a batch is drawn as; its material id selects the group's material (-1: the
// table's default).
struct SortedGroupDefinition {
    int32_t materialId = -1;
};

// One positioned record of a group, drawn back to front. `depth` is written by Submit; `drawData`
// is what the batch's drawer draws for the record.
struct SortedRecord {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float depth = 0.0f;
    uint64_t drawData = 0;
};

// Elements of compatible materials whose records are sorted together.
struct SortedGroup {
    static constexpr size_t kInlineRecords = 128;

    const SortedGroupDefinition* definition = nullptr;
    SmallVector<SortedRecord, kInlineRecords> records;
    // The records are neither measured nor sorted.
    uint8_t skipSort = 0;
    // The packed settings-slot coordinate of the group's material ((slot / 42) x 256 + slot mod
    // 42), 0 while the material is not resident.
    int16_t settingsSlot = 0;

    [[nodiscard]] int32_t MaterialId() const { return definition != nullptr ? definition->materialId : -1; }
};

// What the view's collection hands every batch besides the lists, the materials and the view.
struct BatchDrawSettings {
    // Pass 0 takes batches (those whose flag kTakesPass0 is set).
    bool pass0Enabled = false;
    // Copied into each pass's draw record.
    uint32_t drawFlags = 0;
    // The manager whose shared atlases keep the batches' materials resident (null: no binding).
    TextureManager* textures = nullptr;
    // Where batches queue their pre-render work (null: none is queued).
    PreRenderQueue* preRender = nullptr;
};

// The draw record of a batch for one of its passes 0, 2 and 4.
struct BatchPassDraw {
    uint32_t drawFlags = 0;
    int32_t materialGroupKey = -1;
    // The pass's sort id of the batch's program, 0 while it has none.
    uint16_t sortId = 0;
    SharedPtr<ShaderProgram> program;
};

class DepthSortedBatch;

// The render item a batch files into one pass bucket. Items come from one pool of 256 for the
// process (the heap when it is empty) and go back there when the lists release them.
class DepthSortedBatchItem final : public RenderItem {
public:
    static constexpr int32_t kPoolCapacity = 256;

    explicit DepthSortedBatchItem(DepthSortedBatch* owner)
        : batch(owner)
    {
    }
    ~DepthSortedBatchItem() override = default;

    void Release() override;
    // Hands the pass to the batch's Draw.
    void Draw(Renderer* renderer, const DrawState& drawState, const RenderView& view, uint32_t passId,
              const ShaderEffectSet& effects) override;

    DepthSortedBatch* batch = nullptr;
};
using DepthSortedBatchItemPool = SelfReleasingPool<DepthSortedBatchItem, DepthSortedBatchItem::kPoolCapacity>;

// The renderer's list of live batches; a batch enters at construction and leaves at destruction
// (the last entry takes its place). Main thread only.
class DepthSortedBatchRegistry {
public:
    void Add(DepthSortedBatch* batch) { m_batches.push_back(batch); }
    void Remove(DepthSortedBatch* batch);
    [[nodiscard]] const std::vector<DepthSortedBatch*>& Batches() const { return m_batches; }

private:
    std::vector<DepthSortedBatch*> m_batches;
};

// A renderable of groups whose records must be drawn back to front (translucent pieces of
// models). Once per view Submit measures every record's view depth, sorts each group's records
// farthest first, keeps the groups' materials resident in a shared atlas (rebuilt only after the
// materials changed), gives each group its settings slot and files one render item per pass 0,
// 2 and 4 of the view, keyed by the batch's depth as that pass's bucket sorts. The batch must
// outlive the lists it filed into until they are emptied. Main thread only.
class DepthSortedBatch : public Drawable, public PreRenderRequest {
public:
    // Bit of Drawable::flags: pass 0 takes the batch (when the draw settings enable it).
    static constexpr uint32_t kTakesPass0 = 1;
    // Bits of materialFlags.
    static constexpr uint64_t kAltLayoutMaterials = 1;
    // The bucket of every pass the batch files into.
    static constexpr uint32_t kBucket = 2;

    // `registry` (may be null) lists the batch while it lives.
    explicit DepthSortedBatch(DepthSortedBatchRegistry* registry = nullptr);
    ~DepthSortedBatch() override;

    // The collection step of a view: see the class comment. Nothing when the batch is hidden, its
    // pass mask misses the view's, or no record has a measurable depth.
    void Submit(RenderItemLists& lists, const MaterialTable& materials, const RenderView& view,
                const BatchDrawSettings& settings);
    // The drawable form: Submit with the renderer's materials and `drawSettings`; nothing without
    // a renderer.
    void SubmitToRenderLists(RenderItemLists& lists, Renderer* renderer, const RenderView& view,
                             const ShaderEffectSet& effects) override;

    // Drawing one pass of the batch and its pre-render work belong to its owner's class; the
    // batch itself draws nothing.
    virtual void Draw(Renderer* /*renderer*/, const DrawState& /*drawState*/, const RenderView& /*view*/,
                      uint32_t /*passId*/, const ShaderEffectSet& /*effects*/)
    {
    }
    void RunPreRender() override {}

    // The sort key of a batch at depth code `depth` (see DepthCode) in pass `passId` whose bucket
    // sorts in `sortMode`, with program sort id `sortId`: modes 0, 2 and 4 carry the depth, 1, 3
    // and 5 its complement, pass 0 always the complement; 0 for other modes.
    [[nodiscard]] static uint64_t SortKey(uint32_t passId, uint32_t sortMode, uint32_t depth, uint16_t sortId);
    // The 32-bit depth code of a mid depth: the depth plus 0.5 truncated, saturated at
    // 0xffffffff (also for infinity); 0 for a depth that is not above 0 or is NaN.
    [[nodiscard]] static uint32_t DepthCode(float midDepth);
    // The record's absolute view-space depth |x m02 + y m12 + z m22 + m32|.
    [[nodiscard]] static float RecordDepth(const SortedRecord& record, const float* viewMatrix);

    // Collects the materials of the groups, acquires a binding for them and gives every group its
    // settings slot (see the class comment); Submit calls it when materialsDirty is set.
    void RebuildMaterials(const MaterialTable& materials, TextureManager* textures);

    // How often the materials were rebuilt.
    [[nodiscard]] uint32_t MaterialRebuilds() const { return m_materialRebuilds; }

    uint64_t materialFlags = 0;
    int32_t materialGroupKey = -1;
    uint32_t passMask = 0;
    SharedPtr<AtlasBinding> binding;
    uint8_t materialsDirty = 1;
    uint8_t hidden = 0;
    std::vector<SortedGroup> groups;
    float minDepth = 0.0f;
    float maxDepth = 0.0f;
    // The draw records of passes 0, 2 and 4.
    std::array<BatchPassDraw, 3> passDraws {};
    // What SubmitToRenderLists hands Submit.
    BatchDrawSettings drawSettings;

private:
    [[nodiscard]] static int32_t PassDrawIndex(uint32_t passId);
    // Measures every record; false when none was measurable.
    bool MeasureDepths(const float* viewMatrix);
    void SortRecords();
    void SubmitItems(RenderItemLists& lists, const RenderView& view, const BatchDrawSettings& settings);

    DepthSortedBatchRegistry* m_registry = nullptr;
    uint32_t m_materialRebuilds = 0;
    // Scratch of the material rebuild; keeps its room.
    std::vector<const MaterialRecord*> m_collected;
    std::vector<AtlasMaterialRequest> m_requests;
};

} // namespace hvn
