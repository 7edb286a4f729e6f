/*
 * Shows the items lying on one tile as up to three models standing on the terrain. All items are
 * kept in one list; OrderLayers sorts it by worth and RefreshContents copies the few to show into
 * a second list, which RequestModels fills with model instances. Update then grounds the node and
 * gives each modelled copy its matrix, which drawing, screen bounds and picking read. The height
 * kNotPlaced is the shared signal for work to redo: on the node it asks for grounding, in
 * m_placedHeight for a new placement.
 */
#include "scene/ItemStackEntity.h"

#include "core/BoundingBox.h"
#include "core/HeapShared.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/ItemDefinition.h"
#include "core/Lcg30.h"
#include "models/Model.h"
#include "models/ModelInstance.h"
#include "models/ModelPick.h"
#include "scene/MapSquare.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"
#include "scene/TileFlagGrid.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

namespace hvn {

namespace {

// World units to map squares and tiles: x = 33,280 lies in square 1 (33,280 >> 15) and tile 65
// (33,280 >> 9).
constexpr int32_t kSquareShift = 15;
constexpr int32_t kTileShift = 9;
// Offsets of a randomly placed item: within this many units of the tile centre on each axis.
constexpr float kRandomSpan = 128.0f;

template <typename Parts>
void SetPartsHighlight(Parts& parts, bool on)
{
    for (size_t i = 0; i < size_t(parts.Size()); ++i) {
        if (!parts[i])
            continue;
        uint32_t& flags = parts[i]->renderFlags;
        flags = on ? (flags | ItemStackEntity::kHighlightFlag) : (flags & ~ItemStackEntity::kHighlightFlag);
    }
}

template <typename Parts>
bool AnyPartHighlighted(const Parts& parts)
{
    for (size_t i = 0; i < size_t(parts.Size()); ++i)
        if (parts[i] && (parts[i]->renderFlags & ItemStackEntity::kHighlightFlag) != 0)
            return true;
    return false;
}

// m := translation(offset) x m: a move along m's own axes.
void TranslateInOwnAxes(Matrix44& m, const Vector3f& offset)
{
    // The offset is carried through the matrix's first three rows, so under a scale of 2 an x
    // offset of 10 moves the origin by 20. Only cells 12 to 14 change.
    for (int32_t column = 0; column < 3; ++column)
        m.m[12 + column] += offset.x * m.m[column] + offset.y * m.m[4 + column] + offset.z * m.m[8 + column];
}

// m := rotation about y by angle x m.
void TurnInOwnAxes(Matrix44& m, float angle)
{
    const float s = std::sin(angle), c = std::cos(angle);
    Matrix44 turn;
    // Only the x/z cells are set, so the rest of a new Matrix44 has to be identity; the product
    // then keeps m's translation and the item turns on the spot.
    turn.m[0] = c;
    turn.m[2] = -s;
    turn.m[8] = s;
    turn.m[10] = c;
    Matrix44::Multiply(m, turn, m);
}

} // namespace

bool ReadItemStackTraits(const ConfigDefinitions& registry, int32_t itemId, ItemStackTraits& out)
{
    constexpr uint32_t kItemType = 10;
    const SharedRef<ItemDefinition>& item = *registry.GetForTypeIndex<ItemDefinition>(kItemType, itemId);
    if (!item)
        return false;
    out.value = item->value;
    out.stackable = item->stackMode == 1;
    // The record's switch of opcode 157: a payload-free flag, clear by default, that neither the
    // templates copy nor the world-only strip touches, a property of the item's own record.
    out.randomPlacement = item->flagE;
    // The item's flag of opcode 15: set when decoding starts, cleared by opcode 15 and by a
    // nonzero opcode-96 byte; an item whose record is absent keeps it clear.
    out.flag = item->flagS;
    return true;
}

ItemStackEntity::ItemStackEntity(SceneNode* node, SceneRef scene, ItemStackServices* services, int32_t level,
                                 const Vector3f& at)
    : SceneEntity(node, std::move(scene), int32_t(EntityKind::ItemStack), level)
    , m_services(services)
{
    // The position comes first because GroundToTerrain reads the node's world position to find the
    // map square.
    node->SetLocalPosition(at);
    node->MarkSubtreeDirty();
    m_entries.reserve(kReservedEntries);
    m_visible.reserve(kReservedVisible);
    GroundToTerrain();
    node->ClearFlags(SceneNode::kTestOrientedBox);
}

ItemStackEntity::~ItemStackEntity()
{
    Dispose();
}

SharedPtr<ItemStackEntity> ItemStackEntity::Make(SceneNode* node, SceneRef scene, ItemStackServices* services,
                                                 int32_t level, const Vector3f& at)
{
    SharedPtr<ItemStackEntity> stack = MakeHeapShared<ItemStackEntity>(node, std::move(scene), services, level, at);
    if (stack)
        node->owner = stack.Get();
    return stack;
}

// Takes a height only from terrain whose detail band has reached its target; otherwise the node
// gets kNotPlaced and Update tries again. Either way m_placedHeight is reset, so entries are
// placed anew against the new height.
void ItemStackEntity::GroundToTerrain()
{
    SceneNode* node = Node();
    const SceneRef& scene = GetScene();
    if (scene) {
        const Vector3f position = node->GetWorldPosition();
        const int32_t x = int32_t(position.x);
        const int32_t z = int32_t(position.z);
        const MapSquare* square = MapSquare::FromCell(*scene, x >> kSquareShift, z >> kSquareShift);
        const TerrainEntity* terrain = square != nullptr ? square->terrain.Get() : nullptr;
        if (terrain != nullptr && terrain->detailBand == terrain->targetDetailBand) {
            node->SetLocalHeight(GetCurrentHeight(position, 2));
            node->MarkSubtreeDirty();
            if (node->localPosition.y != kNotPlaced)
                upperLevel = TileFlagGrid(*scene).FindCoveringLevel(Level(), x >> kTileShift, z >> kTileShift);
            m_placedHeight = kNotPlaced;
            return;
        }
    }
    node->SetLocalHeight(kNotPlaced);
    node->MarkSubtreeDirty();
    m_placedHeight = kNotPlaced;
}

// Stackable items weigh value times amount plus one: value 5 and amount 3 give 20, where a
// non-stackable item gives 5. A product of 3,000,000,000 wraps to -1,294,967,296 and sorts as
// negative. On failure `priority` is not written.
bool ItemStackEntity::EffectivePriority(const ItemStackEntry& entry, int32_t& priority)
{
    ItemStackTraits traits;
    if (m_services == nullptr || !m_services->GetItemTraits(entry.itemId, traits))
        return false;
    // Wrapping 32-bit product, as the values are compared signed.
    priority = traits.stackable ? int32_t(uint32_t(traits.value) * (uint32_t(entry.amount) + 1u)) : traits.value;
    return true;
}

void ItemStackEntity::OrderLayers()
{
    // Keys are read once per entry rather than once per comparison.
    struct Key {
        bool loaded;
        int32_t priority;
        size_t index;
    };
    std::vector<Key> keys;
    keys.reserve(m_entries.size());
    for (size_t i = 0; i < m_entries.size(); ++i) {
        Key key { false, 0, i };
        key.loaded = EffectivePriority(m_entries[i], key.priority);
        keys.push_back(key);
    }
    // Entries without traits come first, then falling priority: an unloaded item with 5 and 20
    // ends as unloaded, 20, 5. Unloaded entries compare equal to each other, which keeps the
    // ordering strict as std::sort requires; the order among equals is unspecified.
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (!a.loaded)
            return b.loaded;
        if (!b.loaded)
            return false;
        return b.priority < a.priority;
    });
    std::vector<ItemStackEntry> sorted;
    sorted.reserve(std::max(m_entries.capacity(), kReservedEntries));
    for (const Key& key : keys)
        sorted.push_back(std::move(m_entries[key.index]));
    m_entries = std::move(sorted);
    // After the sort the last entry has loaded exactly when any has.
    if (!keys.empty() && keys.back().loaded)
        m_ordered = 1;
    RefreshContents();
}

// Appends without merging, so adding one item id twice gives two entries. The shown copies do not
// change until OrderLayers or RefreshContents runs.
void ItemStackEntity::AddEntry(int32_t itemId, int32_t amount)
{
    ItemStackEntry entry;
    entry.itemId = itemId;
    entry.amount = amount;
    m_entries.push_back(std::move(entry));
    m_ordered = 0;
}

// Removes just the first entry with the id; duplicates stay, and so does a shown copy until the
// contents are refreshed.
bool ItemStackEntity::RemoveEntry(int32_t itemId)
{
    const auto found = std::find_if(m_entries.begin(), m_entries.end(),
                                    [itemId](const ItemStackEntry& entry) { return entry.itemId == itemId; });
    if (found == m_entries.end())
        return false;
    m_entries.erase(found);
    return true;
}

void ItemStackEntity::ReleaseContents()
{
    m_visible.clear();
}

// Rebuilds the shown list as copies of at most three entries with different ids. The first two are
// the earliest distinct ones, while the third is overwritten by each later match: ids 7, 7, 4, 9,
// 2 give 7, 4, 2. Models are attached to the copies, so RequestModels has to run again afterwards.
// Without a scene the old copies stay.
void ItemStackEntity::RefreshContents()
{
    if (!GetScene())
        return;
    ReleaseContents();
    const ItemStackEntry* first = nullptr;
    const ItemStackEntry* second = nullptr;
    const ItemStackEntry* third = nullptr;
    for (const ItemStackEntry& entry : m_entries) {
        if (first == nullptr)
            first = &entry;
        else if (second == nullptr) {
            if (entry.itemId != first->itemId)
                second = &entry;
        } else if (entry.itemId != first->itemId && entry.itemId != second->itemId)
            third = &entry;
    }
    for (const ItemStackEntry* entry : {first, second, third})
        if (entry != nullptr)
            m_visible.push_back(*entry);
    m_placedHeight = kNotPlaced;
}

bool ItemStackEntity::RequestModels()
{
    bool shown = false;
    for (ItemStackEntry& entry : m_visible) {
        // Asks again on each call until the fetch is ready and holds something; the outcome is
        // read from `loading` below instead of from the return value.
        if ((!entry.loading.IsReady() || !entry.loading.HoldsAnything()) && m_services != nullptr)
            (void)m_services->RequestItemModel(entry.itemId, entry.amount, entry.loading);
        const SharedPtr<Model>& source = entry.loading.GetModel();
        // Each copy needs an instance of its own because lighting, world matrix and highlight
        // flags are written into it.
        if (source && !entry.model && entry.loading.IsReady()) {
            SharedPtr<Model> instance;
            // A copy that could not be finalised is asked for again on a later tick.
            if (CreateModelInstance(instance, *source, ModelCopyMode::ShareGeometry))
                entry.model = std::move(instance);
        }
        if (entry.model)
            shown = true;
    }
    return shown;
}

bool ItemStackEntity::PlaceEntry(ItemStackEntry& entry, const ItemStackTraits* traits)
{
    SceneNode* node = Node();
    // Starting from the node's matrix on every placement keeps offsets from adding up. The entry
    // must already have its model, whose bounds are read below.
    entry.matrix = node->UpdateWorldMatrix();
    float offsetX = kTileCentre;
    float offsetZ = kTileCentre;
    const bool random = traits != nullptr && traits->randomPlacement;
    if (random) {
        // A draw of 0.25 gives (0.25 - 0.5) * 128 = -32 units from the tile centre, and 0.5 gives
        // the centre itself.
        offsetX = (Lcg30::Shared().Next() - 0.5f) * kRandomSpan + kTileCentre;
        offsetZ = (Lcg30::Shared().Next() - 0.5f) * kRandomSpan + kTileCentre;
    }
    const float rise = GetHeightAtOffset(offsetX, offsetZ, 2) - node->localPosition.y;
    TranslateInOwnAxes(entry.matrix, {offsetX, rise, offsetZ});
    if (random)
        TurnInOwnAxes(entry.matrix, (Lcg30::Shared().Next() - 0.5f) * 2.0f * std::numbers::pi_v<float>);
    // The box is fitted only where the centre height for argument 0 equals the one Update measured
    // with argument 2. A missing scene or a failed fit unplaces the stack and ends Update's pass.
    if (GetHeightAtOffset(kTileCentre, kTileCentre, 0) == m_placedHeight) {
        const SceneRef& scene = GetScene();
        if (!scene || !scene->FitBoxToGround(GetRenderLevel(), entry.model->bounds, entry.matrix, 0)) {
            Unplace();
            return false;
        }
    }
    // Added after the fit, which therefore works on the unlifted box.
    entry.matrix.m[13] += kLift;
    return true;
}

void ItemStackEntity::Update(Renderer*, int32_t, const Matrix44&)
{
    SceneNode* node = Node();
    if (node->localPosition.y == kNotPlaced) {
        GroundToTerrain();
        if (node->localPosition.y == kNotPlaced) {
            m_placed = 0;
            return;
        }
        m_placedHeight = kNotPlaced;
    }
    const float centre = GetHeightAtOffset(kTileCentre, kTileCentre, 2);
    if (centre == kNotPlaced) {
        m_placed = 0;
        return;
    }
    // Random items draw fresh offsets on each placement, so a placed stack whose centre height is
    // unchanged must keep its matrices.
    const bool replace = m_placed == 0 || centre != m_placedHeight;
    if (replace) {
        m_placedHeight = centre;
        m_placed = 0;
    }
    const uint64_t now = m_services != nullptr ? m_services->NowMilliseconds() : 0;
    for (size_t i = m_visible.size(); i-- > 0;) {
        ItemStackEntry& entry = m_visible[i];
        if (!entry.model) {
            // Makes the next Update place the stack again, so this entry gets a matrix once its
            // model has arrived.
            m_placedHeight = kNotPlaced;
            continue;
        }
        ItemStackTraits traits;
        const bool known = m_services != nullptr && m_services->GetItemTraits(entry.itemId, traits);
        if (replace && !PlaceEntry(entry, known ? &traits : nullptr))
            return;
        if (entry.resolved == ItemStackEntry::kUnresolved && known)
            entry.resolved = traits.flag ? 0 : 1;
        (void)ApplySquareLighting(entry.model->lighting, now);
        if (m_services != nullptr && m_services->Overlays() != nullptr)
            m_services->Overlays()->Add(entry.model);
        m_placed = 1;
    }
}

// Needs a placed stack and at least one model; no level is compared here, so SubmitScreenBounds
// does that itself.
bool ItemStackEntity::IsVisibleOnLevel() const
{
    if (m_placed == 0 || Node()->localPosition.y == kNotPlaced)
        return false;
    return std::any_of(m_visible.begin(), m_visible.end(), [](const ItemStackEntry& entry) { return bool(entry.model); });
}

void ItemStackEntity::SubmitForRender(RenderSubmission& submission)
{
    WorldViewInfo view;
    if (!IsVisibleOnLevel() || m_services == nullptr || !m_services->ResolveView(submission, view))
        return;
    if ((view.flags & (WorldViewInfo::kFlagSecondary | WorldViewInfo::kFlagShadow)) != 0)
        return;
    const Scene& scene = *GetScene();
    const bool maskActive = scene.hiddenTiles.stamp != 0 && scene.hiddenTiles.count > 0;
    for (size_t i = m_visible.size(); i-- > 0;) {
        ItemStackEntry& entry = m_visible[i];
        if (!entry.model || !entry.IsPlaced())
            continue;
        // An active tile mask replaces the covering-level test below. Without it, a stack on level
        // 1 covered at level 2 is skipped when the visible level is 0, but drawn when it is 1 or
        // when upperLevel is -1.
        if (maskActive) {
            const int32_t tileX = int32_t(entry.matrix.m[12]) / 512;
            const int32_t tileZ = int32_t(entry.matrix.m[14]) / 512;
            if (Level() != -1 && scene.hiddenTiles.IsHidden(scene, Level(), tileX, tileZ))
                continue;
        } else if (upperLevel != -1 && scene.visibleLevel < Level() && upperLevel >= scene.visibleLevel) {
            continue;
        }
        RenderInstance::SetWorldMatrix(*entry.model, entry.matrix);
        if (entry.model->state == ModelState::Finalised)
            m_services->SubmitModel(*entry.model, submission);
    }
}

void ItemStackEntity::SubmitScreenBounds(SceneView* sceneView, SceneNode&)
{
    StackScreenView view;
    if (!IsVisibleOnLevel() || m_services == nullptr || !m_services->ResolveScreen(sceneView, view))
        return;
    BoundingBox box = BoundingBox::Empty();
    for (const ItemStackEntry& entry : m_visible) {
        if (!entry.model)
            continue;
        BoundingBox world = entry.model->bounds;
        BoundingBox::Transform(world, entry.matrix);
        BoundingBox::AddBox(box, world);
    }
    Matrix44 viewProjection;
    Matrix44::Multiply(viewProjection, view.view, view.projection);
    const bool projected =
        ScreenBounds::Project(m_screenBounds, view.projection, viewProjection, view.width, view.height, box);
    SceneNode* node = Node();
    BoundingBox local = box;
    // Only the parent's translation is taken off, which yields local bounds as long as the parent
    // has no rotation or scale.
    if (node->parent != nullptr && !local.IsEmpty()) {
        const Matrix44& parentMatrix = node->parent->UpdateWorldMatrix();
        local.min.x -= parentMatrix.m[12];
        local.min.y -= parentMatrix.m[13];
        local.min.z -= parentMatrix.m[14];
        local.max.x -= parentMatrix.m[12];
        local.max.y -= parentMatrix.m[13];
        local.max.z -= parentMatrix.m[14];
    }
    node->SetLocalBounds(local);
    if (!projected || view.targets == nullptr || Level() != view.currentLevel ||
        view.targets->size() >= view.capacity)
        return;
    SharedPtr<ItemStackEntity> self = SharedFromThis();
    if (self)
        view.targets->push_back(SharedPtr<SceneEntity>(self));
}

void ItemStackEntity::Dispose()
{
    m_visible.clear();
    m_entries.clear();
}

void ItemStackEntity::StartHighlightPulse(int32_t stamp)
{
    m_highlight.markTick = stamp;
    m_highlight.Restart();
}

void ItemStackEntity::SetHighlightTick(int32_t stamp)
{
    m_highlight.markTick = stamp;
}

// Runs in style mode 2, and in mode 1 only while the service reports mode-one highlighting. The
// mark follows consecutive stamps: from 40, stamp 41 advances it and 43 does not unless forced. A
// negative intensity keeps the stored distance.
void ItemStackEntity::UpdateHighlight(int32_t stamp, bool force, float intensity)
{
    if (m_services == nullptr)
        return;
    const uint32_t mode = m_services->HighlightStyleMode(kHighlightEntry);
    if (mode != 2 && !(mode == 1 && m_services->ModeOneHighlighting()))
        return;
    if (force || stamp == m_highlight.markTick + 1)
        m_highlight.markTick = stamp;
    if (intensity >= 0.0f)
        m_highlight.distance = intensity;
}

// Writes to the current instances only, so a model attached later starts without this change and
// the caller has to set it again.
void ItemStackEntity::SetHighlighted(bool on)
{
    for (ItemStackEntry& entry : m_visible) {
        if (!entry.model)
            continue;
        SetPartsHighlight(entry.model->meshParts, on);
        SetPartsHighlight(entry.model->quadParts, on);
    }
}

bool ItemStackEntity::IsHighlighted() const
{
    return std::any_of(m_visible.begin(), m_visible.end(), [](const ItemStackEntry& entry) {
        return entry.model && (AnyPartHighlighted(entry.model->meshParts) || AnyPartHighlighted(entry.model->quadParts));
    });
}

int32_t ItemStackEntity::TestPick(const PickQuery& query)
{
    bool modelled = false;
    for (const ItemStackEntry& entry : m_visible) {
        if (!entry.model || !entry.IsPlaced() || !HasPickTriangles(*entry.model))
            continue;
        modelled = true;
        if (entry.model->PickTest(PickScratchFor(query), entry.matrix, false))
            return 1;
    }
    // The box is a fallback for when no entry had triangles to test; a miss against real triangles
    // stays a miss even inside the box.
    return modelled ? 0 : TestPickBox(query);
}

} // namespace hvn
