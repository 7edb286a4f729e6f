#include "app/AppWorldPick.h"

#include "core/HeapShared.h"
#include "core/Vector4f.h"
#include "definitions/ItemDefinition.h"
#include "definitions/SceneryDefinition.h"
#include "definitions/TransformableDefinition.h"
#include "handlers/EntityTables.h"
#include "login/LocalPlayerInfo.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "models/ModelGeometry.h"
#include "models/ModelPick.h"
#include "scene/Character.h"
#include "scene/CharacterObjectState.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/ObjectGroupEntity.h"
#include "scene/PlacedObject.h"
#include "scene/PlacedObjectTraits.h"
#include "scene/PlayerCharacter.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"
#include "scene/TileEntityRegistry.h"
#include "scene/TileFlagGrid.h"
#include "ui/MiniMenu.h"
#include "world/WorldState.h"

#include <algorithm>
#include <cfloat>
#include <string>

namespace hvn {

namespace {

constexpr int32_t kTileUnits = 512;

// Where a segment enters the rectangle, by clipping it against each edge in turn.
bool SegmentMeetsRect(float x0, float y0, float x1, float y1, float left, float top, float right, float bottom)
{
    float from = 0.0f;
    float to = 1.0f;
    const float dx = x1 - x0;
    const float dy = y1 - y0;
    const float p[4] { -dx, dx, -dy, dy };
    const float q[4] { x0 - left, right - x0, y0 - top, bottom - y0 };
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0.0f) {
            if (q[i] < 0.0f)
                return false;
            continue;
        }
        const float t = q[i] / p[i];
        if (p[i] < 0.0f)
            from = std::max(from, t);
        else
            to = std::min(to, t);
        if (from > to)
            return false;
    }
    return true;
}

// Whether the model has triangles to test yet: a mesh part with vertices and indices.
bool HasPickTriangles(const Model& model)
{
    for (const MeshPartRef& ref : model.meshParts) {
        if (!ref || !ref->geometry)
            continue;
        const MeshGeometry& geometry = *ref->geometry;
        if (!geometry.indexLists[0].IsEmpty() && (!geometry.positions.IsEmpty() || !geometry.packedPositions.IsEmpty()))
            return true;
    }
    return false;
}

// The query a pool worker tests models with; its arrays only grow, from pick to pick.
PickQuery& ModelPickQuery()
{
    thread_local PickQuery query;
    return query;
}

// The location options of an object (a placed object or an item of a group) on its tile; false
// without a definition.
bool LocationSourceOf(const ObjectEntity& object, int32_t tileX, int32_t tileZ, LocationOptionSource& source);

std::string ToStd(const String& text)
{
    return std::string(text.CStr(), text.Length());
}

// The plain name in its title: a title without a name position is not shown.
std::string PlayerDisplayName(const PlayerServerState& state)
{
    const std::string plain = ToStd(state.displayName);
    if (state.titleNamePosition < 0)
        return plain;
    return ComposeDisplayName(plain, ToStd(state.title), uint32_t(state.titleNamePosition));
}

bool LocationSourceOf(const ObjectEntity& object, int32_t tileX, int32_t tileZ, LocationOptionSource& source)
{
    const SharedPtr<ObjectDefinition>& definition = object.GetDefinitionRef();
    if (!definition)
        return false;
    source.definitionId = object.GetDefinitionId();
    source.tileX = tileX;
    source.tileY = tileZ;
    source.name = ToStd(definition->name);
    for (const String& op : definition->optionTexts)
        source.ops.push_back(ToStd(op));
    return true;
}

// The box a pickable of `node` spans: its world bounds once it has some, else `size` tiles from
// the south-west corner of tile (tileX, tileZ) on the node's ground and the default object height up.
void PickBoxOf(SceneNode& node, int32_t tileX, int32_t tileZ, int32_t sizeX, int32_t sizeZ, Vector3f& min, Vector3f& max)
{
    if (node.HasFlag(SceneNode::kHasBounds) && !node.GetWorldBounds().IsEmpty()) {
        const BoundingBox& box = node.GetWorldBounds();
        min = { box.min.x, box.min.y, box.min.z };
        max = { box.max.x, box.max.y, box.max.z };
        return;
    }
    const float ground = node.GetWorldPosition().y;
    min = { float(tileX * kTileUnits), ground, float(tileZ * kTileUnits) };
    max = { min.x + float(std::max(sizeX, 1) * kTileUnits), ground + AppWorldPickHost::kDefaultObjectHeight,
            min.z + float(std::max(sizeZ, 1) * kTileUnits) };
}

} // namespace

BoxPickable::~BoxPickable() = default;

void BoxPickable::AddModel(PickModelPlacement placement)
{
    if (!placement.model || !HasPickTriangles(*placement.model))
        return;
    // A group's shared model stands for all its items: only a whole model's box is this one's.
    const BoundingBox& bounds = placement.model->bounds;
    if (placement.subMesh == -1 && !bounds.IsEmpty()) {
        for (int corner = 0; corner < 8; ++corner) {
            const Vector4f local { (corner & 1) != 0 ? bounds.max.x : bounds.min.x,
                                   (corner & 2) != 0 ? bounds.max.y : bounds.min.y,
                                   (corner & 4) != 0 ? bounds.max.z : bounds.min.z, 1.0f };
            const Vector4f world = Matrix44::Transform(local, placement.world);
            m_min = { std::min(m_min.x, world.x), std::min(m_min.y, world.y), std::min(m_min.z, world.z) };
            m_max = { std::max(m_max.x, world.x), std::max(m_max.y, world.y), std::max(m_max.z, world.z) };
        }
    }
    m_models.push_back(std::move(placement));
}

std::optional<BoxPickable::BoxScreenRect> BoxPickable::ScreenRect(const PickCamera& camera) const
{
    BoxScreenRect rect { FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX };
    for (int corner = 0; corner < 8; ++corner) {
        const Vector4f point { (corner & 1) != 0 ? m_max.x : m_min.x, (corner & 2) != 0 ? m_max.y : m_min.y,
                               (corner & 4) != 0 ? m_max.z : m_min.z, 1.0f };
        const Vector4f clip = Matrix44::Transform(point, camera.viewProjection);
        if (!(clip.w > 0.0f))
            return std::nullopt;
        const float x = (clip.x / clip.w + 1.0f) * 0.5f * camera.viewWidth;
        const float y = (1.0f - clip.y / clip.w) * 0.5f * camera.viewHeight;
        rect.left = std::min(rect.left, x);
        rect.right = std::max(rect.right, x);
        rect.top = std::min(rect.top, y);
        rect.bottom = std::max(rect.bottom, y);
    }
    return rect;
}

bool BoxPickable::ScreenTest(const PickCamera& camera, float mouseX, float mouseY, int32_t tolerance) const
{
    const std::optional<BoxScreenRect> rect = ScreenRect(camera);
    if (!rect)
        return false;
    const float grow = float(std::max(tolerance, 0));
    return mouseX >= rect->left - grow && mouseX <= rect->right + grow && mouseY >= rect->top - grow
        && mouseY <= rect->bottom + grow;
}

QuickPick BoxPickable::QuickTest(const PickCamera& camera, float mouseX, float mouseY) const
{
    const std::optional<BoxScreenRect> rect = ScreenRect(camera);
    if (!rect)
        return QuickPick::Miss;
    if (!m_models.empty())
        return QuickPick::Candidate;
    if (mouseX >= rect->left && mouseX <= rect->right && mouseY >= rect->top && mouseY <= rect->bottom)
        return QuickPick::Hit;
    return QuickPick::Candidate;
}

bool BoxPickable::PreciseTest(const PickCamera& camera, const PickProbe& probe) const
{
    if (!m_models.empty()) {
        // The models project with y upwards, as the probe is given.
        PickQuery& query = ModelPickQuery();
        query.viewProjection = camera.viewProjection;
        query.viewportWidth = camera.viewWidth;
        query.viewportHeight = camera.viewHeight;
        query.pointMode = probe.IsPoint();
        query.point = { probe.startX, probe.startY };
        query.segmentStart = { probe.startX, probe.startY };
        query.segmentEnd = { probe.endX, probe.endY };
        query.projectionCache = nullptr;
        for (const PickModelPlacement& placed : m_models) {
            const bool hit = placed.subMesh == -1 ? placed.model->PickTest(query, placed.world, placed.firstHit)
                                                  : placed.model->PickTestSubMesh(query, placed.world, placed.subMesh);
            if (hit)
                return true;
        }
        return false;
    }
    const std::optional<BoxScreenRect> rect = ScreenRect(camera);
    if (!rect)
        return false;
    // The rectangle's y runs down from the top of the view.
    return SegmentMeetsRect(probe.startX, camera.viewHeight - probe.startY, probe.endX, camera.viewHeight - probe.endY,
                            rect->left, rect->top, rect->right, rect->bottom);
}

bool ScenePickGround::LocalPlayerLevel(int32_t& level) const
{
    if (m_player == nullptr)
        return false;
    level = m_player->Level();
    return true;
}

bool ScenePickGround::TileRaised(int32_t tileX, int32_t tileZ) const
{
    return m_scene != nullptr && TileFlagGrid(*m_scene).IsRaisedTile(tileX, tileZ);
}

float ScenePickGround::GroundHeight(int32_t level, float x, float z) const
{
    int32_t height = WorldState::kUnknownHeight;
    if (m_scene == nullptr || m_scene->GetGroundHeight(height, level, int32_t(x), int32_t(z), 1, 0) != ArchiveStatus::Ready)
        return -FLT_MAX;
    return float(height);
}

bool AppWorldPickHost::FillPickInput(WorldPickInput& input)
{
    m_pickables.clear();
    const WorldState* world = m_sources.world ? m_sources.world() : nullptr;
    const PickGround* ground = m_sources.ground ? m_sources.ground() : nullptr;
    if (world == nullptr || !world->lastViewSet || ground == nullptr)
        return false;
    input.first = world->lastView.view;
    input.second = world->lastView.projection;
    input.camera.viewProjection = world->lastView.viewProjection;
    input.camera.cameraX = world->lastView.eye.x;
    input.camera.cameraZ = world->lastView.eye.z;
    input.ground = ground;
    input.pool = m_sources.pool ? m_sources.pool() : nullptr;
    input.tolerance = 0;

    const EntityHashTable* npcs = m_sources.npcs ? m_sources.npcs() : nullptr;
    const EntityTable* players = m_sources.players ? m_sources.players() : nullptr;
    const LocalPlayerInfo* local = m_sources.localPlayer ? m_sources.localPlayer() : nullptr;
    input.localSize = 0;
    if (local != nullptr && players != nullptr) {
        if (const CharacterRef& self = players->Slot(local->playerIndex))
            input.localSize = self->Size();
    }

    auto add = [this](int32_t kind, int32_t index, Character& character, bool firstHit) {
        if (character.IsHidden())
            return;
        const Vector3f foot = character.GetPositionXZ();
        const int32_t reported = character.GetHeight();
        const float height = reported > 0 ? float(reported) : kDefaultCharacterHeight;
        const float halfWidth = float(std::max(character.Size(), 1) * kTileUnits / 2);
        auto box = MakeHeapShared<BoxPickable>(kind, index, foot, halfWidth, height);
        // The model the character shows, where it stands now.
        const CharacterObjectState* animation = character.Animation();
        if (animation != nullptr && animation->shownModel && character.Node() != nullptr)
            box->AddModel({ animation->shownModel, character.Node()->UpdateWorldMatrix(), -1, firstHit });
        m_pickables.push_back(std::move(box));
    };
    if (npcs != nullptr) {
        npcs->ForEach([&](int32_t key, const CharacterRef& character) {
            if (!character || character->Kind() != int32_t(EntityKind::NonPlayerCharacter))
                return;
            const auto& npc = static_cast<const NonPlayerCharacter&>(*character);
            if (npc.IsPickable())
                add(EntityRef::kNpc, key, *character, npc.PicksByFirstHit());
        });
    }
    if (players != nullptr) {
        players->ForEachActive([&](const CharacterRef& character) {
            add(EntityRef::kPlayer, character->CharacterIndex(), *character, false);
        });
    }
    ListItemStacks();
    if (Scene* scene = m_sources.scene ? m_sources.scene() : nullptr) {
        if (SceneNode* root = scene->Root())
            ListPlacedObjects(*root);
    }
    input.pickables = m_pickables;
    return true;
}

void AppWorldPickHost::ListItemStacks()
{
    const TileEntityRegistry* stacks = m_sources.itemStacks ? m_sources.itemStacks() : nullptr;
    if (stacks == nullptr)
        return;
    int32_t index = 0;
    for (const auto& [tile, stack] : stacks->Entries()) {
        if (!stack || stack->Entries().empty() || stack->Node() == nullptr)
            continue;
        // The node stands on the tile's corner; a stack off the ground (height -1) still lies on
        // its tile for the pick.
        const Vector3f corner = stack->Node()->GetWorldPosition();
        const Vector3f max { corner.x + kTileUnits, corner.y + kItemStackHeight, corner.z + kTileUnits };
        auto pickable = MakeHeapShared<ItemStackPickable>(index++, corner, max, stack->WeakSelfRef());
        // The items shown on the ground, once their models are placed.
        for (const ItemStackEntry& entry : stack->VisibleEntries()) {
            if (entry.model && entry.IsPlaced())
                pickable->AddModel({ entry.model, entry.matrix });
        }
        m_pickables.push_back(std::move(pickable));
    }
}

void AppWorldPickHost::ListPlacedObjects(SceneNode& node)
{
    auto* object = node.owner != nullptr && node.owner->Kind() == int32_t(EntityKind::PlacedObject)
        ? dynamic_cast<PlacedObject*>(node.owner)
        : nullptr;
    if (object != nullptr && object->IsPickable()) {
        // Without a model yet the object's footprint stands for it.
        const PlacedObject::Values& values = object->PlacementValues();
        Vector3f min;
        Vector3f max;
        PickBoxOf(node, values.tileX, values.tileZ, object->GetSizeX(), object->GetSizeZ(), min, max);
        const int32_t index = int32_t(m_pickables.size());
        auto pickable = MakeHeapShared<PlacedObjectPickable>(index, min, max, object->WeakSelfRef());
        pickable->AddModel({ object->PickModel(), node.UpdateWorldMatrix() });
        m_pickables.push_back(std::move(pickable));
    } else if (node.owner != nullptr && node.owner->Kind() == int32_t(EntityKind::ItemObject)) {
        ListItemObject(static_cast<ItemObjectEntity&>(*node.owner), node);
    }
    for (SceneNode* child : node.Children()) {
        if (child != nullptr)
            ListPlacedObjects(*child);
    }
}

void AppWorldPickHost::ListItemObject(ItemObjectEntity& item, SceneNode& node)
{
    const SharedPtr<ObjectDefinition>& definition = item.GetDefinitionRef();
    if (!item.HasDefinition() || !ObjectTraits::Pickable(*definition))
        return;
    Vector3f min;
    Vector3f max;
    PickBoxOf(node, item.tileX, item.tileZ, item.GetSizeX(), item.GetSizeZ(), min, max);
    const int32_t index = int32_t(m_pickables.size());
    auto pickable = MakeHeapShared<ItemObjectPickable>(index, min, max, item.WeakSelfRef());
    // The item's own sub-mesh of the group's model, placed where the group draws it.
    const ObjectGroupEntity* group = item.Group();
    const GroupItem* record = item.GroupRecord();
    if (group != nullptr && group->model && record != nullptr)
        pickable->AddModel({ group->model, group->model->worldMatrix, record->modelId });
    m_pickables.push_back(std::move(pickable));
}

int32_t* AppWorldPickHost::StampOf(int32_t kind, int32_t index)
{
    // A fresh entry holds a stamp no build uses, so the first build always adds.
    auto [at, inserted] = m_stamps.try_emplace(kind << 16 | (index & 0xFFFF), INT32_MIN);
    return &at->second;
}

void AppWorldPickHost::AddPickedOptions(MiniMenu& menu, const Pickable& picked, const WorldOptionContext& context,
                                        int32_t stamp)
{
    if (const auto* stack = dynamic_cast<const ItemStackPickable*>(&picked)) {
        AddItemStackOptions(menu, *stack, context);
        return;
    }
    if (const auto* object = dynamic_cast<const PlacedObjectPickable*>(&picked)) {
        AddPlacedObjectOptions(menu, *object, context);
        return;
    }
    if (const auto* item = dynamic_cast<const ItemObjectPickable*>(&picked)) {
        AddItemObjectOptions(menu, *item, context);
        return;
    }
    const auto* boxPick = dynamic_cast<const BoxPickable*>(&picked);
    if (boxPick == nullptr)
        return;
    const BoxPickable& box = *boxPick;
    const int32_t kind = box.PickKind();
    if (kind != EntityRef::kNpc && kind != EntityRef::kPlayer)
        return;
    const EntityHashTable* npcs = m_sources.npcs ? m_sources.npcs() : nullptr;
    const EntityTable* players = m_sources.players ? m_sources.players() : nullptr;
    const CharacterRef pickedCharacter = EntityRef::Resolve({ npcs, players }, EntityRef::Make(kind, box.Index()));
    if (!pickedCharacter)
        return;

    // Everyone who stands in the picked character's footprint gets their options too.
    auto spotOf = [this](int32_t spotKind, const Character& character) {
        CharacterSpot spot;
        spot.kind = spotKind;
        spot.index = character.CharacterIndex();
        const Vector3f position = character.GetPositionXZ();
        spot.x = position.x;
        spot.z = position.z;
        spot.size = character.Size();
        spot.level = character.Level();
        spot.active = !character.IsHidden();
        spot.menuStamp = *StampOf(spotKind, spot.index);
        return spot;
    };
    std::vector<CharacterSpot> npcSpots;
    std::vector<CharacterSpot> playerSpots;
    if (npcs != nullptr) {
        npcs->ForEach([&](int32_t, const CharacterRef& c) {
            if (c)
                npcSpots.push_back(spotOf(EntityRef::kNpc, *c));
        });
    }
    if (players != nullptr)
        players->ForEachActive([&](const CharacterRef& c) { playerSpots.push_back(spotOf(EntityRef::kPlayer, *c)); });
    const LocalPlayerInfo* local = m_sources.localPlayer ? m_sources.localPlayer() : nullptr;
    int32_t localLevel = pickedCharacter->Level();
    if (local != nullptr && players != nullptr) {
        if (const CharacterRef& self = players->Slot(local->playerIndex))
            localLevel = self->Level();
    }
    GatherCharacterOptions(spotOf(kind, *pickedCharacter), npcSpots, playerSpots, localLevel, stamp,
                           [&](const CharacterSpot& spot) { AddCharacterOptions(menu, spot.kind, spot.index, context, stamp); });
}

void AppWorldPickHost::AddItemStackOptions(MiniMenu& menu, const ItemStackPickable& picked,
                                           const WorldOptionContext& context)
{
    const SharedPtr<ItemStackEntity> stack = picked.stack.Lock();
    if (!stack || stack->Node() == nullptr)
        return;
    GroundStackOptionSource source;
    // The tile's centre: the options name the tile the node's corner opens.
    const Vector3f corner = stack->Node()->GetWorldPosition();
    source.worldX = corner.x + float(kTileUnits / 2);
    source.worldZ = corner.z + float(kTileUnits / 2);
    for (const ItemStackEntry& entry : stack->Entries())
        source.itemIds.push_back(entry.itemId);
    source.settingsColours[0] = m_sources.itemNameColours[0];
    source.settingsColours[1] = m_sources.itemNameColours[1];
    m_itemOptions.clear();
    source.definition = [this](int32_t itemId) -> const GroundItemOptionDefinition* {
        const SharedPtr<ItemDefinition> item = m_sources.itemDefinition ? m_sources.itemDefinition(itemId)
                                                                        : SharedPtr<ItemDefinition> {};
        if (!item)
            return nullptr;
        GroundItemOptionDefinition& options = m_itemOptions[itemId];
        options.name = ToStd(item->name);
        for (size_t i = 0; i < ItemDefinition::kGroundOptions; ++i)
            options.groundOps[i] = ToStd(item->groundOptions[i]);
        return &options;
    };
    menu.AddGroundItemOptions(source, context);
}

void AppWorldPickHost::AddPlacedObjectOptions(MiniMenu& menu, const PlacedObjectPickable& picked,
                                              const WorldOptionContext& context)
{
    const SharedPtr<ObjectEntity> entity = picked.object.Lock();
    if (!entity || !entity->IsPlacedObject())
        return;
    const auto& object = static_cast<const PlacedObject&>(*entity);
    // A location without a definition has no options.
    LocationOptionSource source;
    if (LocationSourceOf(object, object.PlacementValues().tileX, object.PlacementValues().tileZ, source))
        menu.AddLocationOptions(source, context);
}

void AppWorldPickHost::AddItemObjectOptions(MiniMenu& menu, const ItemObjectPickable& picked,
                                            const WorldOptionContext& context)
{
    const SharedPtr<ObjectEntity> entity = picked.item.Lock();
    if (!entity || entity->Kind() != int32_t(EntityKind::ItemObject))
        return;
    const auto& item = static_cast<const ItemObjectEntity&>(*entity);
    LocationOptionSource source;
    if (LocationSourceOf(item, item.tileX, item.tileZ, source))
        menu.AddLocationOptions(source, context);
}

void AppWorldPickHost::AddCharacterOptions(MiniMenu& menu, int32_t kind, int32_t index,
                                           const WorldOptionContext& context, int32_t stamp)
{
    const EntityHashTable* npcs = m_sources.npcs ? m_sources.npcs() : nullptr;
    const EntityTable* players = m_sources.players ? m_sources.players() : nullptr;
    const CharacterRef character = EntityRef::Resolve({ npcs, players }, EntityRef::Make(kind, index));
    if (!character)
        return;
    if (kind == EntityRef::kNpc) {
        if (character->Kind() != int32_t(EntityKind::NonPlayerCharacter))
            return;
        const auto& npc = static_cast<const NonPlayerCharacter&>(*character);
        const SharedPtr<TransformableDefinition>& definition = npc.ActiveDefinition();
        // An NPC whose definition has not arrived has no options yet.
        if (!definition)
            return;
        NpcOptionDefinition options;
        for (size_t i = 0; i < TransformableDefinition::kOptions; ++i)
            options.ops[i] = ToStd(definition->options[i]);
        NpcOptionSource source;
        source.name = ToStd(npc.Name());
        source.entityIndex = index;
        source.definition = &options;
        source.menuStamp = StampOf(kind, index);
        menu.AddNpcOptions(source, context, false, stamp);
        return;
    }
    if (character->Kind() != int32_t(EntityKind::PlayerCharacter))
        return;
    auto& player = static_cast<PlayerCharacter&>(*character);
    const LocalPlayerInfo* local = m_sources.localPlayer ? m_sources.localPlayer() : nullptr;
    PlayerOptionSource source;
    source.target = WeakPtr<MenuTargetEntity>(player.SharedFromThis());
    source.displayName = PlayerDisplayName(player.server);
    source.isLocalPlayer = local != nullptr && local->playerIndex == index;
    source.combatLevel = player.server.level;
    source.entityIndex = index;
    source.menuStamp = StampOf(kind, index);
    menu.AddPlayerOptions(source, context, stamp);
}

} // namespace hvn
