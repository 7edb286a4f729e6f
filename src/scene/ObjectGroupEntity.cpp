/*
 * Runs one merged model that stands for many placed objects, and gives items with their own
 * transform a separate node and object. The constructor builds those from the item records. After
 * that Update drives sounds, highlights, lighting and particle attachments, while SubmitForRender
 * resolves a view, checks that the group belongs in it and draws the model through an item filter.
 * Both paths write to the first item flag map, whose changes also add or withdraw the items'
 * footprint offsets in the scene. Dispose removes the offsets still in place and empties the
 * items, so a second call finds none to remove.
 */
#include "scene/ObjectGroupEntity.h"

#include "core/FrameClock.h"
#include "core/Lcg30.h"
#include "core/PooledShared.h"
#include "definitions/SceneryDefinition.h"
#include "models/Model.h"
#include "models/ModelHighlight.h"
#include "models/ModelInstance.h"
#include "scene/MapSquare.h"
#include "scene/PlacedObject.h"
#include "scene/PlacedObjectTraits.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"
#include "scene/SceneObjectState.h"
#include "scene/SoundEmitterBackend.h"
#include "scene/TileFlagGrid.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace hvn {

namespace {

// LightFromFirstItem relies on this size: 64 tiles of 512 units make 32768, which is the step of
// its shift by 15.
constexpr int32_t kGroupTileUnits = 512;
constexpr uint8_t kShapeWallA = 10;
constexpr uint8_t kShapeWallB = 11;
constexpr uint8_t kShapeGroundDecoration = 22;
// Mesh parts of group models carry this flag.
constexpr uint32_t kGroupPartFlag = 0x800;
// Node flag of a group without attachments.
constexpr uint8_t kNoAttachmentsFlag = 0x80;
// Node marks of an item's new node and its subtree.
constexpr uint8_t kItemNodeMarks = SceneNode::kBoundsDirty | SceneNode::kMatrixDirty | SceneNode::kRotationScaleDirty;
// Start value of the search for the pulsing item. An item takes the place by having a smaller half
// phase than the value held so far.
constexpr float kNoNearestItem = 100000.0f;
constexpr uint64_t kFadeInMilliseconds = 300;
// View flag bits.
constexpr uint32_t kViewMain = 0x01;
constexpr uint32_t kViewShadow = 0x04;
constexpr uint32_t kViewOwnLevel = 0x20;
// This mask includes kViewShadow (0x04), so shadow views count as wide in ChooseView.
constexpr uint32_t kViewWideMask = 0x84;
constexpr uint32_t kViewHiddenRegionMask = 0x110;
// The reference level with which every tested item is shown.
constexpr int32_t kAllLevels = 4;

// These shapes are judged over their whole footprint in the level and hidden-tile tests; other
// shapes are judged by one tile.
bool RaisesByModel(uint8_t shape) { return shape == kShapeWallA || shape == kShapeWallB; }

// ApplyFootprintOffset does nothing for a shape outside these three.
bool Contributes(uint8_t shape) { return RaisesByModel(shape) || shape == kShapeGroundDecoration; }

// A quaternion holds half the angle, so a quarter turn enters as pi/4. Rotation 1 gives y and w of
// about 0.707; rotation 2 gives y = 1 and w near 0. The direction matches TurnBox: (x, z) goes to
// (z, -x).
Quaternion QuarterTurns(uint8_t rotation)
{
    const float half = float(rotation) * std::numbers::pi_v<float> / 4.0f;
    return Quaternion {0.0f, std::sin(half), 0.0f, std::cos(half)};
}

// The box turned by `turns` quarter turns clockwise seen from above (negative: the other way).
BoundingBox TurnBox(const BoundingBox& box, int32_t turns)
{
    BoundingBox out = box;
    // Brings negative counts into 0..3, as % keeps the sign: -1 becomes 3, and three turns one way
    // equal one turn back.
    turns = ((turns % 4) + 4) % 4;
    for (int32_t i = 0; i < turns; ++i) {
        const float minX = out.min.x;
        const float maxX = out.max.x;
        // (x, z) -> (z, -x)
        out.min.x = out.min.z;
        out.max.x = out.max.z;
        // Negating swaps the ends of the range, so the old maximum gives the new minimum. One turn
        // of x 0..2, z 0..1 gives x 0..1, z -2..0.
        out.min.z = -maxX;
        out.max.z = -minX;
    }
    return out;
}

void MoveBox(BoundingBox& box, const Vector3f& by)
{
    box.min.x += by.x;
    box.min.y += by.y;
    box.min.z += by.z;
    box.max.x += by.x;
    box.max.y += by.y;
    box.max.z += by.z;
}

int32_t DrawBetween(int32_t low, int32_t high) { return low + NextRandom(high - low); }

// May be null, so callers test the result before using it.
PlacedObjectServices* Services() { return PlacedObjectHooks::Installed().services; }

// A new group's model fades in from -1 to 0 over 300 ms from now on the frame clock when the
// scene fades new scenery in; otherwise it shows at once (start, target and value 0).
void StartModelFade(Model& groupModel, bool fadeIn)
{
    if (!fadeIn) {
        groupModel.fade = SmoothedFloat {};
        groupModel.drawParams.fade = 0.0f;
        return;
    }
    const uint64_t now = FrameClock::Global().NowMilliseconds();
    // The value must be set to -1 before the target is given, because the fade runs from the
    // current value.
    groupModel.SetSmoothedValue(-1.0f);
    groupModel.fade.SetTarget(0.0f, kFadeInMilliseconds, now);
    // Written at once so that a draw before the next fade step already uses the start value.
    groupModel.drawParams.fade = groupModel.fade.ValueAt(now);
}

} // namespace

// Item objects.

ItemObjectEntity::ItemObjectEntity(SceneNode* node, SceneRef scene, const GroupItem& item)
    : ObjectEntity(node, std::move(scene), int32_t(EntityKind::ItemObject), item.level, kItemObject)
    , levelCopy(item.level)
    , tileX(item.tileX)
    , tileZ(item.tileZ)
    , definition(item.definition)
    , flagByte(item.flagByte)
    , shape(item.shape)
    , rotation(item.rotation)
    , firstOffset(item.firstOffset)
    , secondOffset(item.secondOffset)
    , modelId(item.modelId)
{
    // Packs the first offset into the high and the second into the low 16 bits: 2 and 3 give
    // 0x00020003. The uint16_t casts stop a negative second offset from spreading its sign into
    // the high half.
    footprintValue = int32_t(uint16_t(item.secondOffset)) | int32_t(uint32_t(uint16_t(item.firstOffset)) << 16);
    if (node != nullptr)
        node->SetLocalBounds(item.box);
}

SharedPtr<ItemObjectEntity> ItemObjectEntity::Create(SceneNode* node, SceneRef scene, GroupItem& item)
{
    SharedPtr<ItemObjectEntity> created =
        MakePooledShared<ItemObjectEntity, kPoolCapacity, PoolTag>(node, std::move(scene), item);
    // On failure the node has not been adopted and the item is unchanged, so the caller still has
    // to release the node.
    if (!created)
        return created;
    // The weak self reference needs a shared owner, so it cannot be filled in the constructor.
    created->InitWeakSelf(SharedPtr<ObjectEntity>(created));
    created->m_adoptedNode = node;
    item.itemObject = created;
    // UpdateAttachments reads this flag: items left at 0 have their attachments flagged whatever
    // the map says.
    item.definitionFlag = item.definition && ObjectTraits::DrawsInMainViews(*item.definition) ? 1 : 0;
    return created;
}

int32_t ItemObjectEntity::GetDefinitionId() const { return definition ? definition->Id() : -1; }

void ItemObjectEntity::GetPlacement(ObjectPlacement& out) const
{
    out = ObjectPlacement {};
    out.shape = shape;
    out.rotation = rotation;
    out.orientation = QuarterTurns(rotation);
    if (Node() != nullptr)
        out.translation = Node()->localPosition;
}

int32_t ItemObjectEntity::GetSizeX() const
{
    return definition ? FootprintOf(*definition, rotation).width : 0;
}

int32_t ItemObjectEntity::GetSizeZ() const
{
    return definition ? FootprintOf(*definition, rotation).depth : 0;
}

void ItemObjectEntity::StartHighlightPulse(int32_t tick)
{
    fade.markTick = tick;
    fade.Restart();
}

// The scene is given the same tile, size and offsets for adding and for withdrawing. Changing the
// definition, rotation, tile or offsets while the footprint is in place would make the later
// removal differ from what was added.
void ItemObjectEntity::ApplyFootprintOffset(int32_t mode)
{
    if (skip != 0 || !Contributes(shape) || !definition || !GetScene())
        return;
    const int32_t level = GetRenderLevel();
    if (mode == 1)
        GetScene()->AddFootprintOffset(level, tileX, tileZ, GetSizeX(), GetSizeZ(), firstOffset, secondOffset);
    else
        GetScene()->RemoveFootprintOffset(level, tileX, tileZ, GetSizeX(), GetSizeZ(), firstOffset, secondOffset);
}

// Groups.

ObjectGroupEntity::ObjectGroupEntity(SceneNode* node, SceneRef scene, uint8_t showInFlag1, uint8_t hideInFlag4,
                                     SharedPtr<Model> groupModel, std::vector<GroupItem> groupItems)
    : ObjectEntity(node, std::move(scene), int32_t(EntityKind::SceneryBatch), 0, kSceneryBatch)
    , showInFlag1Views(showInFlag1)
    , hideInFlag4Views(hideInFlag4)
    , items(std::move(groupItems))
    , model(std::move(groupModel))
{
    // Room for one entry per item, the most a map needs when item ids are distinct.
    for (ItemFlagMap& map : maps)
        map.Reserve(items.size());
    const Vector3f groupPosition = node != nullptr ? node->GetWorldPosition() : Vector3f {};
    for (GroupItem& item : items) {
        if (item.hasTransform == 0) {
            // Without a transform the box only moves from the group's space to its place in the
            // world, and the item gets no node or object.
            MoveBox(item.box, groupPosition);
            continue;
        }
        // Moving the pivot to the origin and turning the box back by the item's rotation gives
        // node-local bounds. The node's own rotation and position, set below, put the box back in
        // place. The order matters: turning first would swing the box about the wrong point.
        MoveBox(item.box, Vector3f {-item.pivot.x, -item.pivot.y, -item.pivot.z});
        item.box = TurnBox(item.box, -int32_t(item.rotation));
        SceneNode* itemNode = AllocateSceneNode(8);
        // The item stays in the list without an object; code that uses itemObject therefore tests
        // it for null.
        if (itemNode == nullptr)
            continue;
        if (node != nullptr)
            node->AddChild(*itemNode);
        // GetScene() is used because the scene parameter was moved into the base class and no
        // longer holds the reference.
        SharedPtr<ItemObjectEntity> itemObject = ItemObjectEntity::Create(itemNode, GetScene(), item);
        // Create adopts the node only on success, so here it must be released by hand.
        if (!itemObject) {
            SceneNode::Release(itemNode);
            continue;
        }
        // The position of the record in the items vector. It holds as long as the vector is not
        // reordered or shortened.
        itemObject->recordIndex = size_t(&item - items.data());
        // The item object gives its node back when it ends.
        itemNode->SetRotation(QuarterTurns(item.rotation));
        itemNode->SetLocalPosition(item.pivot);
        itemNode->SetFlags(kItemNodeMarks);
        itemNode->MarkSubtree(kItemNodeMarks);
        // The node keeps a plain pointer; the shared reference that keeps the object alive is the
        // one in the item record.
        itemNode->owner = itemObject.Get();
    }
    if (model) {
        // An empty model box leaves the node's bounds as they were.
        if (node != nullptr && !model->bounds.IsEmpty())
            node->SetLocalBounds(model->bounds);
        StartModelFade(*model, GetScene() && GetScene()->fadeNewScenery != 0);
        for (MeshPartRef& meshPart : model->meshParts)
            meshPart->renderFlags |= kGroupPartFlag;
    }
    boxQueryFlag = 1;
}

// The qualified name states that the group's own Dispose runs, since virtual calls in a destructor
// do not reach further derived classes.
ObjectGroupEntity::~ObjectGroupEntity() { ObjectGroupEntity::Dispose(); }

SharedPtr<ObjectGroupEntity> ObjectGroupEntity::Create(SceneNode* node, SceneRef scene, uint8_t showInFlag1,
                                                       uint8_t hideInFlag4, SharedPtr<Model> groupModel,
                                                       std::vector<GroupItem> groupItems)
{
    SharedPtr<ObjectGroupEntity> created = MakePooledShared<ObjectGroupEntity, kPoolCapacity, PoolTag>(
        node, std::move(scene), showInFlag1, hideInFlag4, std::move(groupModel), std::move(groupItems));
    if (created)
        created->InitWeakSelf(SharedPtr<ObjectEntity>(created));
    return created;
}

void ObjectGroupEntity::Update(Renderer* renderer, int32_t tick, const Matrix44& worldMatrix)
{
    (void)renderer;
    UpdateVoicePositions();
    // An updateTime of 0 means no update has run yet. Updates at ticks 1000 and 1003 give 0 and
    // then 3, so the first one does not count all earlier ticks as elapsed.
    const int32_t elapsed = updateTime == 0 ? 0 : tick - updateTime;
    updateTime = tick;
    PlayOneShots(elapsed);
    PlacedObjectServices* services = Services();
    UpdateItemHighlights(tick, services != nullptr ? services->FrameSeconds() : 0.0f);
    LightFromFirstItem(uint64_t(uint32_t(tick)));
    if (model && services != nullptr) {
        if (OverlayInstanceList* overlays = services->Overlays())
            overlays->Add(model);
    }
    UpdateAttachments(worldMatrix);
    if (Node() != nullptr) {
        // The flag is set again on each update, so it follows attachments that come and go.
        if (attachments.empty())
            Node()->SetFlags(kNoAttachmentsFlag);
        else
            Node()->ClearFlags(kNoAttachmentsFlag);
    }
}

void ObjectGroupEntity::PlayOneShots(int32_t elapsed)
{
    // Keeps one timer per sound entry; timers added for new entries start at 0.
    soundTimers.resize(sounds.size(), 0);
    for (size_t i = 0; i < sounds.size(); ++i) {
        const GroupSoundEntry& entry = sounds[i];
        if (entry.candidates.empty())
            continue;
        // A timer at 0 is already due, so a new entry plays on its first update. If the delay then
        // drawn is 50, it plays again once 50 ticks have been taken off. Overshoot is not carried
        // over, because the timer is overwritten with a fresh delay.
        soundTimers[i] -= elapsed;
        if (soundTimers[i] >= 1)
            continue;
        const auto count = uint32_t(entry.candidates.size());
        const uint32_t r = Lcg30::Shared().Step();
        const size_t pick = size_t((uint64_t(count - 1) * (r >> 15)) >> 15);
        const float at[3] {entry.position.x, entry.position.y, entry.position.z};
        const int32_t finalValue = DrawBetween(entry.finalLow, entry.finalHigh);
        // Distances are in tiles and are scaled to world units. The outer one is added to the
        // inner here: inner 2 and outer 5 give 1024 and 3584. The looping sounds below pass the
        // outer distance alone.
        PlaySound(entry.candidates[pick], entry.volume, entry.flags, entry.innerDistance * kGroupTileUnits,
                  (entry.outerDistance + entry.innerDistance) * kGroupTileUnits, at, 0, kOneShotGroup, kOneShotKind,
                  entry.level, finalValue);
        soundTimers[i] = DrawBetween(entry.delayLow, entry.delayHigh);
    }
}

bool ObjectGroupEntity::UpdateVoicePositions()
{
    // When the base class reports false, the loops are neither checked nor started.
    if (!SoundEmitter::UpdateVoicePositions())
        return false;
    SoundEmitterBackend* backend = Backend();
    for (const GroupSoundEntry& entry : sounds) {
        // A negative id means the entry has no looping sound.
        if (entry.loopingSoundId < 0)
            continue;
        bool playing = false;
        for (size_t i = 0; i < kSlotCount && !playing; ++i) {
            EmitterVoiceInfo info;
            if (Slot(i) == nullptr || backend == nullptr || !backend->DescribeVoice(Slot(i), info) ||
                info.soundId != entry.loopingSoundId)
                continue;
            // Set even for a silent voice, so that the sound is not started again in the same
            // update that stops it.
            playing = true;
            // A voice gone silent is stopped; a later update starts the sound again once it is gone.
            if (info.gain <= 0.0f)
                backend->StopVoiceInSlot(*this, Slot(i));
        }
        if (playing)
            continue;
        const float at[3] {entry.position.x, entry.position.y, entry.position.z};
        PlaySound(entry.loopingSoundId, entry.volume, 1, entry.innerDistance * kGroupTileUnits,
                  entry.outerDistance * kGroupTileUnits, at, -1, kLoopGroup, kLoopKind, entry.level,
                  DrawBetween(entry.finalLow, entry.finalHigh));
    }
    return true;
}

// Turns the item objects' fades into at most two highlights on the shared model. Settled items get
// the steady flag and the strongest sets the first highlight's alpha; of the unsettled ones a
// single item is chosen to drive the second, pulsing highlight. The flags go into map 1, which
// tells the draw which items are marked.
void ObjectGroupEntity::UpdateItemHighlights(int32_t tick, float seconds)
{
    if (!model || !GetScene())
        return;
    const HighlightSettings& settings = HighlightSettings::Process();
    // With highlights switched off both model highlights are taken away, as nothing later in this
    // method would run to do it.
    if (!settings.AllEnabled()) {
        ClearShownModelHighlight(*model);
        if (model->drawParams.secondHighlightScale > 0.0f)
            ClearModelSecondHighlight(*model);
        return;
    }
    const HighlightStyle& style = HighlightStyleTable::Process().styles[kHighlightStyle];
    ItemFlagMap& flags = Map(1);
    GroupItem* nearest = nullptr;
    float maxAlpha = 0.0f;
    float pulse = 0.0f;
    float carried = 0.0f;
    float nearestDistance = kNoNearestItem;
    const uint8_t both = kExtraSteady | kExtraPulsing;
    for (GroupItem& item : items) {
        ItemObjectEntity* object = item.itemObject.Get();
        // Items without an object have no fade, so flags left for their id are cleared.
        if (object == nullptr) {
            flags.ClearExtraFlags(item.itemId, both);
            continue;
        }
        HighlightFade& fade = object->fade;
        // Stamping has to come before Advance, which reads the fade's state for this tick.
        if (style.mode == HighlightStyle::kModeStamped)
            fade.markTick = tick;
        fade.Advance(settings, tick, seconds);
        // An item without a definition, or with noHighlight set, gets strength 0 once its fade has
        // settled; the factor is not applied while the fade is still running.
        const float pulses = object->definition && object->definition->noHighlight == 0 ? 1.0f : 0.0f;
        if (style.mode == HighlightStyle::kModeOff) {
            flags.ClearExtraFlags(item.itemId, both);
            continue;
        }
        float strength = 0.0f;
        if (!fade.IsSettled() || style.mode != HighlightStyle::kModeByDistance) {
            strength = fade.IsSettled() ? fade.intensity * pulses : fade.intensity;
        } else {
            // The stored distance is already squared. It is compared with squared limits, and the
            // root is taken only for items that pass. A value of 0 counts as no distance.
            const float d2 = fade.distance;
            if (d2 == 0.0f || d2 >= settings.maxSquaredDistance) {
                flags.ClearExtraFlags(item.itemId, both);
                continue;
            }
            const float d = std::sqrt(d2);
            // Strength rises from 0.6 close by to 1 at the radius, then falls by 0.001 per unit.
            // With a radius of 1000 and a near limit of 1000000, a distance of 500 gives 0.8 and
            // 1400 gives 0.6.
            strength = d2 > settings.nearSquaredDistance
                           ? 1.0f - std::min((d - settings.distanceRadius) * 0.001f, 1.0f)
                           : d / settings.distanceRadius * 0.4f + 0.6f;
        }
        if (strength <= 0.0f) {
            flags.ClearExtraFlags(item.itemId, both);
            continue;
        }
        if (!fade.IsSettled()) {
            // The smallest half phase wins, so nearestDistance holds a phase value and not a
            // distance. Phases 0.4 and 1.2 compare as 0.2 and 0.6, and the first is chosen. On a
            // tie the earlier item stays.
            const float s = std::max(0.5f * fade.phase, 0.0f);
            if (s < nearestDistance) {
                if (nearest != nullptr)
                    flags.ClearExtraFlags(nearest->itemId, kExtraPulsing);
                nearest = &item;
                nearestDistance = s;
                // Folds the phase into a rise and a fall: 0.25 stays 0.25, 1 is the peak and 1.5
                // gives 0.5.
                pulse = fade.phase < 1.0f ? std::max(fade.phase, 0.0f) : 2.0f - fade.phase;
                ItemFlagMap::FlagBytes bytes = flags.FindOrInsert(item.itemId);
                bytes.extraFlags = uint8_t(bytes.extraFlags | kExtraPulsing);
                carried = strength;
            }
            continue;
        }
        flags.ClearExtraFlags(item.itemId, kExtraPulsing);
        // The model has a single first highlight, so its alpha comes from the strongest settled
        // item.
        maxAlpha = std::max(strength, maxAlpha);
        ItemFlagMap::FlagBytes bytes = flags.FindOrInsert(item.itemId);
        bytes.extraFlags = uint8_t(bytes.extraFlags | kExtraSteady);
    }
    // With no settled item the chosen pulsing item lends its strength, so the first highlight is
    // still shown under the pulse.
    if (maxAlpha == 0.0f)
        maxAlpha = carried;
    if (maxAlpha <= 0.0f) {
        ClearShownModelHighlight(*model);
        if (model->drawParams.secondHighlightScale > 0.0f)
            ClearModelSecondHighlight(*model);
        return;
    }
    const float k = HighlightAlphaFactor(style.width);
    HighlightOutput first;
    first.width = style.width;
    std::copy(std::begin(style.colour), std::end(style.colour), first.colour);
    // Replaces the alpha copied from the style, so it must follow the copy.
    first.colour[3] = k * maxAlpha;
    SetModelHighlight(*model, first);
    if (nearest != nullptr) {
        const std::array<float, 4> rgba = PulseColour(style.colour, pulse, k * carried);
        HighlightOutput second;
        std::copy(rgba.begin(), rgba.end(), second.colour);
        // The outline swells with the pulse: the style's width at 0, one and a half times at 0.5
        // and twice at 1.
        second.width = (pulse + 1.0f) * style.width;
        SetModelSecondHighlight(*model, second);
    }
}

void ObjectGroupEntity::LightFromFirstItem(uint64_t now)
{
    if (!model || !GetScene() || items.empty())
        return;
    const GroupItem& first = items.front();
    // The centre of the first item in units, shifted down to a map square index. Tile 63 with size
    // 1 gives 32512 and square 0; tile 70 gives 36096 and square 1.
    const auto x = int32_t(float(first.tileX * kGroupTileUnits + (first.sizeX * kGroupTileUnits) / 2)) >> 15;
    const auto z = int32_t(float(first.tileZ * kGroupTileUnits + (first.sizeZ * kGroupTileUnits) / 2)) >> 15;
    const MapSquare* square = MapSquare::FromCell(*GetScene(), x, z);
    // The model keeps the lighting it had when there is no square at that place.
    if (square == nullptr)
        return;
    SphericalHarmonicsLighting::SampleRamp(model->lighting, square->ambientTransitionStart, square->ambientFrom,
                                           square->ambientTransitionEnd, square->ambientTo, now);
}

void ObjectGroupEntity::UpdateAttachments(const Matrix44& worldMatrix)
{
    if (!model || (model->triangleAttachments.Size() == 0 && model->pointAttachments.Size() == 0))
        return;
    ItemFlagMap& first = Map(1);
    // The list is kept between updates and rebuilt when the first map has changed. FollowFirstMap
    // sets the mark.
    if (first.dirty != 0) {
        first.dirty = 0;
        drawnItemFlags.clear();
        for (const ItemFlagMap::Entry& entry : first.Entries())
            drawnItemFlags.push_back(HiddenAttachment {entry.itemId, entry.flags});
        for (const GroupItem& item : items) {
            if (item.definitionFlag != 0)
                continue;
            // The search needs the list ordered by item id. It takes that order from the map's
            // entries, and inserting at the found position keeps it.
            auto at = std::lower_bound(drawnItemFlags.begin(), drawnItemFlags.end(), item.itemId,
                                       [](const HiddenAttachment& e, int32_t id) { return e.key < id; });
            if (at == drawnItemFlags.end() || at->key != item.itemId)
                at = drawnItemFlags.insert(at, HiddenAttachment {item.itemId, 0});
            // Overrides the flags copied from the map, so these items are marked even when the map
            // has no entry for them.
            at->flag = 1;
        }
    }
    PlacedObjectServices* services = Services();
    ParticleBatchFinder* finder = services != nullptr ? services->ParticleBatches() : nullptr;
    if (finder != nullptr)
        model->UpdateParticleEmitters(*finder, attachments, worldMatrix, drawnItemFlags);
}

void ObjectGroupEntity::SetFrameMark(bool mark)
{
    if (model)
        model->SetDrawn(mark);
}

bool ObjectGroupEntity::HasFrameMark() const
{
    if (!model)
        return false;
    return std::any_of(model->meshParts.begin(), model->meshParts.end(), [](const MeshPartRef& meshPart) {
        return (meshPart->renderFlags & RenderFlag::kDrawn) != 0;
    });
}

// Flags 0x20 give map 3 at the view's own level, 0x24 map 2 at that level, 0x04 map 2 at level 4,
// and 0x10 map 1 at the scene's visible level. Flags 0x40 give map 0, which means no filter.
ObjectGroupEntity::ViewChoice ObjectGroupEntity::ChooseView(const ObjectViewInfo& view) const
{
    const bool wide = (view.flags & (kViewWideMask | kViewMain)) != 0;
    if ((view.flags & kViewOwnLevel) != 0)
        return {wide ? size_t(2) : size_t(3), view.level};
    if (wide)
        return {2, kAllLevels};
    if ((view.flags & kViewHiddenRegionMask) != 0)
        return {1, GetScene() ? GetScene()->visibleLevel : kAllLevels};
    return {0, 0};
}

bool ObjectGroupEntity::AdmitToView(const ObjectViewInfo& view)
{
    if (!IsVisibleOnLevel())
        return false;
    // A main view takes the group only when showInFlag1Views is set and detailBand is at most 2.
    if ((view.flags & kViewMain) != 0 && (showInFlag1Views == 0 || detailBand > 2))
        return false;
    if ((view.flags & kViewShadow) != 0) {
        if (hideInFlag4Views != 0)
            return false;
        if (nearLightDecided == 0 && GetScene())
            nearLightDecided = GetScene()->IsNearMarkedLight(*this) ? 1 : 0;
        if (nearLightFlag == 0)
            return false;
    }
    return true;
}

void ObjectGroupEntity::ShowItem(ItemFlagMap& map, GroupItem& item, bool shown, bool followItemObject)
{
    if (shown) {
        // The number passed is 1 for the first map and 0 for any other. That is enough, since
        // these overloads are also given the map and only ask whether the number is 1.
        if (followItemObject)
            ClearItemFlags(&map == &Map(1) ? 1 : 0, item, kEntryHidden, map);
        else
            (void)map.ClearFlags(item.itemId, kEntryHidden);
        return;
    }
    // Tells PrepareItemFlags that the map hides something. Showing an item does not reset it, so
    // the test methods do that themselves.
    map.active = 1;
    if (followItemObject) {
        SetItemFlags(&map == &Map(1) ? 1 : 0, item, kEntryHidden, map);
        return;
    }
    ItemFlagMap::FlagBytes bytes = map.FindOrInsert(item.itemId);
    bytes.flags = uint8_t(bytes.flags | kEntryHidden);
}

// Hides items above the reference level unless their tiles are linked to the ground. It changes
// the map's bits only, leaving item objects and footprints alone.
void ObjectGroupEntity::TestItemLevels(ItemFlagMap& map, int32_t referenceLevel)
{
    const TileFlagGrid tiles(*GetScene());
    for (GroupItem& item : items) {
        // An item on level 2 with topLevel 3 is tested at reference level 1 but not at 2, as it is
        // then no longer above it. Items that are not tested are shown, which also clears a hidden
        // bit from an earlier view.
        const bool tested = item.topLevel != -1 && item.topLevel >= referenceLevel && item.level > referenceLevel;
        if (!tested || referenceLevel == kAllLevels) {
            ShowItem(map, item, true, false);
            continue;
        }
        int32_t result = tiles.GetFlags(item.level, item.tileX, item.tileZ);
        if (RaisesByModel(item.shape)) {
            for (int32_t x = 0; x < item.sizeX && result > 0; ++x) {
                for (int32_t z = 0; z < item.sizeZ && result > 0; ++z) {
                    const int32_t flags = tiles.GetFlags(item.level, item.tileX + x, item.tileZ + z);
                    // Combining with & keeps only the bits that all tiles share, so one tile
                    // without the ground link hides the item. A negative answer counts as no bits,
                    // and both loops stop once nothing is left.
                    result = flags < 0 ? 0 : (result & flags);
                }
            }
        }
        const bool shown = result > 0 && (result & TileFlagGrid::kGroundLinked) != 0;
        ShowItem(map, item, shown, false);
    }
    // At this level the loop has just shown all items, so the map no longer needs to act as a
    // filter.
    if (referenceLevel == kAllLevels)
        map.active = 0;
}

void ObjectGroupEntity::TestHiddenRegion(ItemFlagMap& map)
{
    Scene& scene = *GetScene();
    // While upper levels are hidden, a map still active from an earlier pass is tested once more
    // even when the marks are gone, so that its items are shown again.
    const bool marks = scene.hiddenTiles.stamp != 0 && scene.hiddenTiles.count > 0;
    if (scene.upperLevelsHidden == 0 || !(marks || map.active != 0))
        return;
    // Cleared first because ShowItem sets it again for a hidden item; it ends at 1 only if at
    // least one is hidden.
    map.active = 0;
    for (GroupItem& item : items) {
        bool hidden = false;
        if (item.level != -1) {
            // A 3 by 2 wall item is checked on up to six tiles and is hidden by the first hidden
            // one. Other shapes are checked on their own tile.
            const bool large = RaisesByModel(item.shape) && (item.sizeX > 1 || item.sizeZ > 1);
            const int32_t sizeX = large ? item.sizeX : 1;
            const int32_t sizeZ = large ? item.sizeZ : 1;
            for (int32_t x = 0; x < sizeX && !hidden; ++x) {
                for (int32_t z = 0; z < sizeZ && !hidden; ++z)
                    hidden = scene.hiddenTiles.IsHidden(scene, item.level, item.tileX + x, item.tileZ + z);
            }
        }
        // Here the item object follows the change, so hiding an item in map 1 also withdraws its
        // footprint from the scene.
        ShowItem(map, item, !hidden, true);
    }
}

const ItemFlagMap* ObjectGroupEntity::PrepareItemFlags(const ObjectViewInfo& view)
{
    const ViewChoice choice = ChooseView(view);
    // Views of their own level hide roofs whatever the scene's setting says.
    const bool roofs = (view.flags & kViewOwnLevel) != 0 || (GetScene() && GetScene()->roofsHidden != 0);
    if (choice.map == 0 || !GetScene())
        return nullptr;
    ItemFlagMap& map = Map(choice.map);
    // Views with main or hidden-region bits skip the level test. ChooseView picks map 1 for
    // hidden-region bits, so a main view on map 2 runs neither test.
    if ((view.flags & (kViewHiddenRegionMask | kViewMain)) == 0)
        TestItemLevels(map, choice.referenceLevel);
    else if (choice.map == 1)
        TestHiddenRegion(map);
    // Each map remembers the roof state it was last brought to, so the items are walked only when
    // that state flips.
    if (uint8_t(roofs ? 1 : 0) != map.groupState) {
        for (GroupItem& item : items) {
            if (item.roof == 0)
                continue;
            if (roofs)
                SetItemFlags(choice.map, item, kEntryRoof);
            else
                ClearItemFlags(choice.map, item, kEntryRoof);
        }
        map.groupState = roofs ? 1 : 0;
    }
    // Highlight bits count as well, so a highlighted item reaches the draw even when nothing is
    // hidden.
    const bool marked = std::any_of(map.Entries().begin(), map.Entries().end(), [](const ItemFlagMap::Entry& e) {
        return (e.flags & kEntryShown) != 0 || e.extraFlags != 0;
    });
    // The || operators bind before ?:, so any one of the three conditions returns the map. Null
    // means that all items are drawn.
    return map.active != 0 || roofs || marked ? &map : nullptr;
}

void ObjectGroupEntity::SubmitToView(const ObjectViewInfo& view, SceneDrawTarget& target)
{
    if (!AdmitToView(view))
        return;
    const ItemFlagMap* filter = PrepareItemFlags(view);
    if (model && Node() != nullptr) {
        // The drawn matrix follows the node: the merged model is in its square's own units.
        RenderInstance::SetWorldMatrix(*model, Node()->UpdateWorldMatrix());
        // A model that is not finalised is left out, but the attachments below are still drawn.
        if (model->state == ModelState::Finalised)
            target.DrawModelItems(*model, filter);
    }
    for (const SharedPtr<ParticleBatch>& batch : attachments) {
        if (batch)
            (void)target.DrawAttached(*batch);
    }
}

void ObjectGroupEntity::SubmitForRender(RenderSubmission& submission)
{
    PlacedObjectServices* services = Services();
    if (services == nullptr)
        return;
    ObjectViewInfo view;
    SceneDrawTarget* target = nullptr;
    // Without a resolved view and a target there is nothing to draw into, so the submission is
    // dropped.
    if (!services->ResolveView(submission, view, target) || target == nullptr)
        return;
    SubmitToView(view, *target);
}

void ObjectGroupEntity::SetItemFlags(size_t map, GroupItem& item, uint8_t bits)
{
    SetItemFlags(map, item, bits, Map(map));
}

void ObjectGroupEntity::ClearItemFlags(size_t map, GroupItem& item, uint8_t bits)
{
    ClearItemFlags(map, item, bits, Map(map));
}

void ObjectGroupEntity::SetItemFlags(size_t map, GroupItem& item, uint8_t bits, ItemFlagMap& flags)
{
    ItemFlagMap::FlagBytes bytes = flags.FindOrInsert(item.itemId);
    // Copied before the write, because bytes refers to the stored entry and would otherwise show
    // the new value.
    const uint8_t before = bytes.flags;
    // Repeated calls end here, so the footprint and the dirty mark are touched only by a real
    // change.
    if ((before & bits) == bits)
        return;
    bytes.flags = uint8_t(before | bits);
    if (map == 1)
        FollowFirstMap(item, before, bytes.flags);
}

void ObjectGroupEntity::ClearItemFlags(size_t map, GroupItem& item, uint8_t bits, ItemFlagMap& flags)
{
    const ItemFlagMap::Entry* entry = flags.Find(item.itemId);
    // Read before ClearFlags changes the entry, since FollowFirstMap needs the old value to see
    // whether the last flag went.
    const uint8_t before = entry != nullptr ? entry->flags : 0;
    if (!flags.ClearFlags(item.itemId, bits) || map != 1)
        return;
    FollowFirstMap(item, before, uint8_t(before & ~bits));
}

// The item object's footprint is in the scene exactly while its first-map flags are all clear:
// it is withdrawn when the first flag is set and restored when the last one clears, however the
// bits are set and cleared.
void ObjectGroupEntity::FollowFirstMap(GroupItem& item, uint8_t before, uint8_t after)
{
    if (ItemObjectEntity* object = item.itemObject.Get()) {
        object->hiddenByBit2 = (after & kEntryHidden) != 0 ? 1 : 0;
        object->hiddenByOtherBits = (after & ~kEntryHidden) != 0 ? 1 : 0;
        // Only the steps from and to 0 touch the scene. Flags going 0, 2, 6, 4, 0 withdraw the
        // footprint at the first step and restore it at the last, so roof and hidden bits together
        // never withdraw it twice.
        if (before == 0 && after != 0)
            object->ApplyFootprintOffset(2);
        else if (before != 0 && after == 0)
            object->ApplyFootprintOffset(1);
    }
    // Set for items without an object too, because UpdateAttachments hides attachments by item id.
    Map(1).dirty = 1;
}

void ObjectGroupEntity::Dispose()
{
    if (GetScene()) {
        for (const GroupItem& item : items) {
            if (!item.ContributesOffset())
                continue;
            const ItemFlagMap::Entry* entry = Map(1).Find(item.itemId);
            // An item object with a flag set has already withdrawn its footprint through
            // FollowFirstMap; removing it again here would take it off the tiles twice.
            if (entry != nullptr && (entry->flags & (kEntryShown | kEntryHidden | kEntryRoof)) != 0)
                continue;
            GetScene()->RemoveFootprintOffset(item.footprintLevel, item.tileX, item.tileZ, item.sizeX, item.sizeZ,
                                              item.firstOffset, item.secondOffset);
        }
    }
    // Highlight flags are cleared while the items and the model still exist, as both are let go
    // just below.
    if (model) {
        for (const GroupItem& item : items)
            Map(1).ClearExtraFlags(item.itemId, kExtraSteady | kExtraPulsing);
        ClearShownModelHighlight(*model);
    }
    model = SharedPtr<Model>();
    // Drops the records' references to the item objects, which give back their nodes when they
    // end.
    items.clear();
    attachments.clear();
    StopAll();
}

} // namespace hvn
