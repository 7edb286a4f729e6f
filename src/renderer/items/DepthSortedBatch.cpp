/*
 * Turns groups of positioned records into depth-keyed render items, one for each pass of a view
 * that takes the batch. Submit measures depths first, since the record sort and the batch's key
 * are both built from them, then refreshes materials if they are marked dirty, and files pooled
 * items last. An item points back at its batch, so drawing later comes back through the item's
 * Draw. The measured depth range and the pass records live in the batch, and the next view's
 * submission overwrites them.
 */
#include "renderer/items/DepthSortedBatch.h"

#include "renderer/Renderer.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/passes/RenderPass.h"
#include "renderer/sceneview/RenderView.h"
#include "textures/MaterialRecord.h"
#include "textures/TextureManager.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace hvn {

namespace {

// Stands for "no depth counted": MeasureDepths starts its minimum here and ignores a record at
// exactly this depth.
constexpr float kLargest = std::numeric_limits<float>::max();

// The material record a group's material id selects: the table's record when it is valid, else
// the default record when that is valid, else none.
const MaterialRecord* ResolveMaterial(const MaterialTable& table, int32_t materialId)
{
    // Only id -1 asks for the default record here. For another id the result rests on what Lookup
    // returns, and an invalid record becomes null, which callers must handle.
    const MaterialRecord& record = materialId == -1 ? table.DefaultRecord() : table.Lookup(materialId);
    return record.valid ? &record : nullptr;
}

} // namespace

void DepthSortedBatchItem::Release()
{
    DepthSortedBatchItemPool::Release(this);
}

void DepthSortedBatchItem::Draw(Renderer* renderer, const DrawState& drawState, const RenderView& view,
                                uint32_t passId, const ShaderEffectSet& effects)
{
    if (batch != nullptr)
        batch->Draw(renderer, drawState, view, passId, effects);
}

void DepthSortedBatchRegistry::Remove(DepthSortedBatch* batch)
{
    // An unlisted batch changes nothing. The order of the remaining entries is not kept.
    const auto found = std::find(m_batches.begin(), m_batches.end(), batch);
    if (found == m_batches.end())
        return;
    *found = m_batches.back();
    m_batches.pop_back();
}

DepthSortedBatch::DepthSortedBatch(DepthSortedBatchRegistry* registry)
    : m_registry(registry)
{
    if (m_registry != nullptr)
        m_registry->Add(this);
}

DepthSortedBatch::~DepthSortedBatch()
{
    // The pass records first, then the atlas references, then the registry entry; the groups and
    // the remaining members go with the object.
    for (BatchPassDraw& draw : passDraws)
        draw.program.Reset();
    binding.Reset();
    if (m_registry != nullptr)
        m_registry->Remove(this);
}

float DepthSortedBatch::RecordDepth(const SortedRecord& record, const float* m)
{
    // Takes the third row of a column-major matrix. With m[10] = 1, m[14] = -20 and the other
    // terms 0, a record at z = 5 gets |5 - 20| = 15; dropping the sign gives one at z = 35 the
    // same depth.
    return std::fabs(record.x * m[2] + record.y * m[6] + record.z * m[10] + m[14]);
}

uint32_t DepthSortedBatch::DepthCode(float midDepth)
{
    // Negated so that NaN, which fails the comparison, leaves here too.
    if (!(midDepth > 0.0f))
        return 0;
    // Depths from 2^32 - 0.5 up (infinity included) do not fit the code: they take its largest
    // value rather than an undefined conversion.
    const double rounded = double(midDepth) + 0.5;
    if (rounded >= 4294967295.0)
        return 0xffffffffu;
    // The added half rounds to the nearest integer: 6.4 gives 6 and 6.5 gives 7.
    return uint32_t(rounded);
}

// The fields do not overlap, and the higher one decides the order. Modes 0, 1, 4 and 5 put the
// depth above the sort id, so the id only breaks ties; modes 2 and 3 put the id in bits 40 to 55,
// above the depth, so batches group by program first. In the complement modes a farther batch gets
// the smaller key: depth 10 in mode 1 with id 0 gives 0x02fffffff5000000.
uint64_t DepthSortedBatch::SortKey(uint32_t passId, uint32_t sortMode, uint32_t depth, uint16_t sortId)
{
    const uint64_t d = depth;
    const uint64_t di = uint32_t(~depth);
    const uint64_t e = sortId;
    if (passId == 0)
        return ((di << 24) | 0x0200000000000000ull) + e;
    switch (sortMode) {
    case 0: return (d << 24) | 0x0200000000ff0000ull | e;
    case 1: return (di << 24) | 0x0200000000000000ull | e;
    case 2: return (d << 8) | 0x02000000000000ffull | (e << 40);
    case 3: return (di << 8) | 0x0200000000000000ull | (e << 40);
    case 4: return (d << 32) | 0x02ff0000ull | e;
    case 5: return (di << 32) | 0x02000000ull | e;
    default: return 0;
    }
}

// Maps a pass id to its slot in passDraws; -1 makes SubmitItems pass over it.
int32_t DepthSortedBatch::PassDrawIndex(uint32_t passId)
{
    switch (passId) {
    case 0: return 0;
    case 2: return 1;
    case 4: return 2;
    default: return -1;
    }
}

bool DepthSortedBatch::MeasureDepths(const float* viewMatrix)
{
    float nearest = kLargest;
    float farthest = -kLargest;
    for (SortedGroup& group : groups) {
        if (group.skipSort)
            continue;
        // No branch on the depth: the compiler measures several records at once.
        for (SortedRecord& record : group.records) {
            const float depth = RecordDepth(record, viewMatrix);
            // Stored even when the depth is not counted below, because SortRecords still orders
            // that record.
            record.depth = depth;
            // NaN fails the first test.
            const bool counted = depth > 0.0f && depth != kLargest;
            // An uncounted depth is replaced by the starting value, which leaves the minimum and
            // maximum as they were.
            nearest = std::min(nearest, counted ? depth : kLargest);
            farthest = std::max(farthest, counted ? depth : -kLargest);
        }
    }
    minDepth = nearest;
    maxDepth = farthest;
    // The minimum moves only when a finite positive depth was counted, so a batch whose groups all
    // skip sorting returns false and is not filed.
    return minDepth != kLargest;
}

void DepthSortedBatch::SortRecords()
{
    // Depths are absolute values, so their bit patterns order as the numbers do; a NaN (from a
    // record at a NaN position) orders above infinity instead of breaking the sort's ordering.
    const auto farther = [](const SortedRecord& a, const SortedRecord& b) {
        // Greater-than puts the farthest record first. Records of equal depth may end up in either
        // order, as std::sort is not stable.
        return std::bit_cast<uint32_t>(a.depth) > std::bit_cast<uint32_t>(b.depth);
    };
    for (SortedGroup& group : groups) {
        if (!group.skipSort)
            std::sort(group.records.begin(), group.records.end(), farther);
    }
}

void DepthSortedBatch::Submit(RenderItemLists& lists, const MaterialTable& materials, const RenderView& view,
                              const BatchDrawSettings& settings)
{
    if (hidden || (passMask & view.ViewMask()) == 0)
        return;
    // Leaving here keeps materialsDirty set, so the rebuild waits for a view in which the batch
    // can be filed.
    if (!MeasureDepths(view.camera.view.m))
        return;
    SortRecords();
    // Must come before SubmitItems, which copies materialGroupKey into the pass records.
    if (materialsDirty)
        RebuildMaterials(materials, settings.textures);
    SubmitItems(lists, view, settings);
}

void DepthSortedBatch::SubmitToRenderLists(RenderItemLists& lists, Renderer* renderer, const RenderView& view,
                                           const ShaderEffectSet& /*effects*/)
{
    if (renderer != nullptr)
        Submit(lists, renderer->Materials(), view, drawSettings);
}

void DepthSortedBatch::RebuildMaterials(const MaterialTable& materials, TextureManager* textures)
{
    m_collected.clear();
    for (const SortedGroup& group : groups) {
        const MaterialRecord* record = ResolveMaterial(materials, group.MaterialId());
        if (record == nullptr)
            continue;
        // Groups sharing a material yield one entry, in order of first appearance; that order
        // matters for the two values derived below.
        const bool known = std::any_of(m_collected.begin(), m_collected.end(),
                                       [record](const MaterialRecord* other) { return other->id == record->id; });
        if (!known)
            m_collected.push_back(record);
    }
    materialFlags &= ~kAltLayoutMaterials;
    // Only the last distinct material collected decides this flag.
    if (!m_collected.empty() && m_collected.back()->altLayout != 0)
        materialFlags |= kAltLayoutMaterials;
    int32_t groupingValue = -1;
    // The last value other than -1 wins: 3, 5, -1 gives 5, and -1 remains when no material has
    // one.
    for (const MaterialRecord* record : m_collected) {
        if (record->groupingValue != -1)
            groupingValue = record->groupingValue;
    }

    binding.Reset();
    if (textures != nullptr) {
        m_requests.clear();
        for (const MaterialRecord* record : m_collected)
            m_requests.push_back(MaterialRequestFromRecord(*record, textures->TextureDetail(), 0));
        SortAtlasRequests(m_requests);
        binding = textures->AcquireAtlasBinding(AtlasKind::Default, m_requests);
        if (!binding) {
            // Nothing to draw with: the reserved material -1 stands in, so the batch always has a
            // binding.
            const AtlasMaterialRequest reserved;
            binding = textures->AcquireAtlasBinding(AtlasKind::Default, {&reserved, 1});
        }
    }
    materialGroupKey = groupingValue;

    const TextureAtlas* atlas = binding ? binding->atlas.Get() : nullptr;
    for (SortedGroup& group : groups) {
        // The slot stays 0 for the default id, without an atlas or for an unresolved material. By
        // the formula in the header, slot 100 packs as 2 x 256 + 16 = 528.
        const int32_t materialId = group.MaterialId();
        uint16_t packed = 0;
        if (materialId != -1 && atlas != nullptr && ResolveMaterial(materials, materialId) != nullptr)
            static_cast<void>(atlas->GetSettingsSlotXY(materialId, packed));
        group.settingsSlot = int16_t(packed);
    }
    // Slots are assigned only in this method, so code that adds a group or changes a definition
    // must set this again.
    materialsDirty = 0;
    ++m_materialRebuilds;
}

void DepthSortedBatch::SubmitItems(RenderItemLists& lists, const RenderView& view, const BatchDrawSettings& settings)
{
    // Halving before adding keeps two very large depths from overflowing. A range of 4 to 10 gives
    // 7.
    const float midDepth = minDepth * 0.5f + maxDepth * 0.5f;
    const uint32_t depth = DepthCode(midDepth);
    for (RenderPass* pass : view.Passes()) {
        const uint32_t passId = pass->Id();
        const int32_t index = PassDrawIndex(passId);
        if (index < 0)
            continue;
        if (passId == 0 && ((flags & kTakesPass0) == 0 || !settings.pass0Enabled))
            continue;
        BatchPassDraw& draw = passDraws[size_t(index)];
        draw.drawFlags = settings.drawFlags;
        draw.materialGroupKey = materialGroupKey;
        if (settings.preRender != nullptr)
            settings.preRender->Add(this);
        DepthSortedBatchItem* item = DepthSortedBatchItemPool::Take(this);
        // Without an item this pass is left out, though its draw record is already written and its
        // pre-render work queued.
        if (item == nullptr)
            continue;
        item->viewDepth = midDepth;
        item->flags = flags;
        const uint32_t sortMode = lists.Bucket(passId, kBucket).sortMode;
        lists.Add(SortKey(passId, sortMode, depth, draw.sortId), RenderItemPtr(item), this, kBucket, passId);
    }
}

} // namespace hvn
