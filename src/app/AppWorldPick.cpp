/*
 * Lists what can be picked in the current view, and turns a picked entity into menu options.
 * FillPickInput takes the last view's matrices, then lists NPCs, players, item stacks and scene
 * objects, writing a ground circle and a fallback box onto the entities themselves.
 * AddPickedOptions goes the other way: it branches on the entity's kind, builds a plain option
 * source and hands it to the menu. Characters take a longer path that also offers others standing
 * at the same spot, with a stamp per character marking the build that last listed it. Tables and
 * services are asked for at each call, and an absent one counts as empty.
 */
#include "app/AppWorldPick.h"

#include "definitions/ItemDefinition.h"
#include "definitions/SceneryDefinition.h"
#include "definitions/TransformableDefinition.h"
#include "handlers/EntityTables.h"
#include "login/LocalPlayerInfo.h"
#include "scene/Character.h"
#include "scene/ItemStackEntity.h"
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

// World units along one side of a tile, so tile 3 runs from 1536 up to 2048.
constexpr int32_t kTileUnits = 512;

// The location options of an object (a placed object or an item of a group) on its tile; false
// without a definition.
bool LocationSourceOf(const ObjectEntity& object, int32_t tileX, int32_t tileZ, LocationOptionSource& source);

// The length is passed along, so the copy does not depend on a terminating zero.
std::string ToStd(const String& text)
{
    return std::string(text.CStr(), text.Length());
}

// The plain name in its title: a title without a name position is not shown.
std::string PlayerDisplayName(const PlayerServerState& state)
{
    const std::string plain = ToStd(state.displayName);
    // The sign has to be tested before the cast below, which would turn -1 into a very large
    // position.
    if (state.titleNamePosition < 0)
        return plain;
    return ComposeDisplayName(plain, ToStd(state.title), uint32_t(state.titleNamePosition));
}

// The option texts are appended while the other fields are assigned, so source must be fresh:
// reusing one would keep the previous object's options in front. On false nothing has been written
// to it.
bool LocationSourceOf(const ObjectEntity& object, int32_t tileX, int32_t tileZ, LocationOptionSource& source)
{
    const SharedPtr<ObjectDefinition>& definition = object.GetDefinitionRef();
    if (!definition)
        return false;
    source.definitionId = object.GetDefinitionId();
    source.tileX = tileX;
    // The option source calls the second ground axis Y; it is the tile's z here.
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
    // The flag alone is not enough: a node may have bounds that are empty, and such a box would
    // have no extent to pick.
    if (node.HasFlag(SceneNode::kHasBounds) && !node.GetWorldBounds().IsEmpty()) {
        const BoundingBox& box = node.GetWorldBounds();
        min = { box.min.x, box.min.y, box.min.z };
        max = { box.max.x, box.max.y, box.max.z };
        return;
    }
    const float ground = node.GetWorldPosition().y;
    // For tile 3 with size 2 the box runs from 1536 to 2560 along that axis. A size of 0 or less
    // is treated as one tile, so the box keeps some width.
    min = { float(tileX * kTileUnits), ground, float(tileZ * kTileUnits) };
    max = { min.x + float(std::max(sizeX, 1) * kTileUnits), ground + AppWorldPickHost::kDefaultObjectHeight,
            min.z + float(std::max(sizeZ, 1) * kTileUnits) };
}

// Lists an entity's ground shape for the pick steps, the circle around the box's floor, and the
// box that answers for it while its model has no triangles.
void StandForPick(SceneEntity& entity, const Vector3f& min, const Vector3f& max)
{
    // The footprint is reset before it is filled, so no shape from an earlier listing stays behind
    // in fields not set here.
    EntityFootprint& footprint = entity.footprint;
    footprint = {};
    footprint.centreX = int32_t((min.x + max.x) * 0.5f);
    footprint.centreZ = int32_t((min.z + max.z) * 0.5f);
    // Half the longer side. A box from 1536 to 2560 in x and 1024 to 1536 in z gets centre (2048,
    // 1280) and radius 512: the circle reaches past the short sides, while the corners of a square
    // box lie outside it.
    footprint.circleRadius = int32_t(std::max(max.x - min.x, max.z - min.z) * 0.5f);
    entity.pickBox = { min, max, true };
}

} // namespace

// Leaves level untouched when there is no local player, so the result has to be checked before it
// is read.
bool ScenePickGround::LocalPlayerLevel(int32_t& level) const
{
    if (m_player == nullptr)
        return false;
    level = m_player->Level();
    return true;
}

// Without a scene no tile counts as raised.
bool ScenePickGround::TileRaised(int32_t tileX, int32_t tileZ) const
{
    return m_scene != nullptr && TileFlagGrid(*m_scene).IsRaisedTile(tileX, tileZ);
}

// The position is cut to whole units before the lookup. Without a scene, or when the height is not
// ready, the answer is -FLT_MAX, lower than any real ground, so callers get a number in every case
// and can tell this one by its value.
float ScenePickGround::GroundHeight(int32_t level, float x, float z) const
{
    int32_t height = WorldState::kUnknownHeight;
    if (m_scene == nullptr || m_scene->GetGroundHeight(height, level, int32_t(x), int32_t(z), 1, 0) != ArchiveStatus::Ready)
        return -FLT_MAX;
    return float(height);
}

// Rebuilds the whole input for one pick. The entity list is emptied first, so a false answer
// leaves no entities from an earlier view behind, though the other fields may still be old.
// Listing also writes to the live entities through StandForPick, so their footprints and boxes are
// those of the latest fill.
bool AppWorldPickHost::FillPickInput(WorldPickInput& input)
{
    input.entities.clear();
    const WorldState* world = m_sources.world ? m_sources.world() : nullptr;
    const PickGround* ground = m_sources.ground ? m_sources.ground() : nullptr;
    // Without a stored view there are no matrices to aim with, and without ground nothing to
    // measure against. Other sources may be missing; their part of the list just stays empty.
    if (world == nullptr || !world->lastViewSet || ground == nullptr)
        return false;
    input.first = world->lastView.view;
    input.second = world->lastView.projection;
    input.camera.viewProjection = world->lastView.viewProjection;
    input.ground = ground;
    input.pool = m_sources.pool ? m_sources.pool() : nullptr;
    input.tolerance = 0;

    const EntityHashTable* npcs = m_sources.npcs ? m_sources.npcs() : nullptr;
    const EntityTable* players = m_sources.players ? m_sources.players() : nullptr;
    const LocalPlayerInfo* local = m_sources.localPlayer ? m_sources.localPlayer() : nullptr;
    // Stays 0 when there is no local player or its slot in the table is empty.
    input.localSize = 0;
    if (local != nullptr && players != nullptr) {
        if (const CharacterRef& self = players->Slot(local->playerIndex))
            input.localSize = self->Size();
    }
    Scene* scene = m_sources.scene ? m_sources.scene() : nullptr;
    input.scene = scene;
    if (npcs != nullptr) {
        npcs->ForEach([&](int32_t, const CharacterRef& character) {
            // The kind test makes the static_cast below valid: the table hands out general
            // characters, and only this kind is a NonPlayerCharacter.
            if (!character || character->Kind() != int32_t(EntityKind::NonPlayerCharacter))
                return;
            if (static_cast<const NonPlayerCharacter&>(*character).IsPickable())
                ListCharacter(input, *character);
        });
    }
    if (players != nullptr)
        players->ForEachActive([&](const CharacterRef& character) { ListCharacter(input, *character); });
    ListItemStacks(input);
    if (scene != nullptr && scene->Root() != nullptr)
        ListPlacedObjects(input, *scene->Root());
    return true;
}

// Gives a character a box centred on its position and lists it. Hidden characters and those
// without a scene node are left out, for NPCs and players alike.
void AppWorldPickHost::ListCharacter(WorldPickInput& input, Character& character)
{
    if (character.IsHidden() || character.Node() == nullptr)
        return;
    // The list holds shared pointers, so a listed character stays alive for as long as the input
    // does, even if its table lets it go.
    SharedPtr<SceneEntity> entity = character.SharedCharacter();
    if (!entity)
        return;
    const Vector3f foot = character.GetPositionXZ();
    // A height of 0 or less means none is reported, and the default is used so that the box is not
    // flat.
    const int32_t reported = character.GetHeight();
    const float height = reported > 0 ? float(reported) : kDefaultCharacterHeight;
    // Half the side of the character's square: size 1 gives 256 units to each side and size 3
    // gives 768. Sizes below 1 count as 1.
    const float halfWidth = float(std::max(character.Size(), 1) * kTileUnits / 2);
    StandForPick(character, { foot.x - halfWidth, foot.y, foot.z - halfWidth },
                 { foot.x + halfWidth, foot.y + height, foot.z + halfWidth });
    input.entities.push_back(std::move(entity));
}

// Skips stacks with no entries or no node: the first have nothing to offer and the second no
// position. AddItemStackOptions derives its tile from the same node corner.
void AppWorldPickHost::ListItemStacks(WorldPickInput& input)
{
    const TileEntityRegistry* stacks = m_sources.itemStacks ? m_sources.itemStacks() : nullptr;
    if (stacks == nullptr)
        return;
    for (const auto& [tile, stack] : stacks->Entries()) {
        if (!stack || stack->Entries().empty() || stack->Node() == nullptr)
            continue;
        // The node stands on the tile's corner; a stack off the ground (height -1) still lies on
        // its tile for the pick.
        const Vector3f corner = stack->Node()->GetWorldPosition();
        StandForPick(*stack, corner, { corner.x + kTileUnits, corner.y + kItemStackHeight, corner.z + kTileUnits });
        input.entities.push_back(stack);
    }
}

// Walks the scene tree from the given node, parent before children, and lists the placed objects
// and group items that can be picked. The node's owner decides what it is; a node without an
// owner, or with one of another kind, is only passed through.
void AppWorldPickHost::ListPlacedObjects(WorldPickInput& input, SceneNode& node)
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
        // The shared pointer is taken before the object is prepared, so an object that cannot be
        // shared is left as it was and not listed.
        SharedPtr<SceneEntity> entity = object->SharedFromThis();
        if (entity) {
            object->PreparePick();
            StandForPick(*object, min, max);
            input.entities.push_back(std::move(entity));
        }
    } else if (node.owner != nullptr && node.owner->Kind() == int32_t(EntityKind::ItemObject)) {
        auto& item = static_cast<ItemObjectEntity&>(*node.owner);
        const SharedPtr<ObjectDefinition>& definition = item.GetDefinitionRef();
        SharedPtr<SceneEntity> entity = item.SharedFromThis();
        // The order of the tests matters: the definition is dereferenced only once HasDefinition
        // has answered true.
        if (item.HasDefinition() && ObjectTraits::Pickable(*definition) && entity) {
            Vector3f min;
            Vector3f max;
            PickBoxOf(node, item.tileX, item.tileZ, item.GetSizeX(), item.GetSizeZ(), min, max);
            StandForPick(item, min, max);
            // An item answers only by its own sub-mesh of the group's model, never by its box.
            item.pickBox = {};
            input.entities.push_back(std::move(entity));
        }
    }
    // Children are visited whatever became of the node itself, so an object that cannot be picked
    // does not hide pickable ones below it.
    for (SceneNode* child : node.Children()) {
        if (child != nullptr)
            ListPlacedObjects(input, *child);
    }
}

// Finds or creates the stamp of one character. The kind sits above the low 16 bits and the index
// within them, so kind 1 with index 5 has the key 65541, and an NPC and a player with the same
// index do not share a stamp. Indexes that differ only above 16 bits would share one.
int32_t* AppWorldPickHost::StampOf(int32_t kind, int32_t index)
{
    // A fresh entry holds a stamp no build uses, so the first build always adds.
    auto [at, inserted] = m_stamps.try_emplace(kind << 16 | (index & 0xFFFF), INT32_MIN);
    return &at->second;
}

// Stacks and locations go straight to one menu call with their own option source. Characters go
// through AddGatheredCharacterOptions instead, and they alone use the stamp.
void AppWorldPickHost::AddPickedOptions(MiniMenu& menu, SceneEntity& picked, const WorldOptionContext& context,
                                        int32_t stamp)
{
    // The kind picks the producer; the class is checked as well, so an entity of a kind it does
    // not carry adds nothing.
    switch (EntityKind(picked.Kind())) {
    case EntityKind::ItemStack:
        if (const auto* stack = dynamic_cast<const ItemStackEntity*>(&picked))
            AddItemStackOptions(menu, *stack, context);
        return;
    case EntityKind::PlacedObject: {
        const auto* object = dynamic_cast<const PlacedObject*>(&picked);
        // A location without a definition has no options.
        LocationOptionSource source;
        if (object != nullptr
            && LocationSourceOf(*object, object->PlacementValues().tileX, object->PlacementValues().tileZ, source))
            menu.AddLocationOptions(source, context);
        return;
    }
    case EntityKind::ItemObject: {
        const auto* item = dynamic_cast<const ItemObjectEntity*>(&picked);
        LocationOptionSource source;
        if (item != nullptr && LocationSourceOf(*item, item->tileX, item->tileZ, source))
            menu.AddLocationOptions(source, context);
        return;
    }
    case EntityKind::NonPlayerCharacter:
    case EntityKind::PlayerCharacter:
        if (const auto* character = dynamic_cast<const Character*>(&picked)) {
            // Entity kinds and table references use separate numberings, so the kind is translated
            // here before a reference is built from it.
            const int32_t kind = picked.Kind() == int32_t(EntityKind::NonPlayerCharacter) ? EntityRef::kNpc
                                                                                          : EntityRef::kPlayer;
            AddGatheredCharacterOptions(menu, *character, kind, context, stamp);
        }
        return;
    default:
        return;
    }
}

// Offers the picked character together with the others at its spot. It takes a plain snapshot of
// each character, lets GatherCharacterOptions choose among the snapshots, and adds options for
// each one chosen through the callback.
void AppWorldPickHost::AddGatheredCharacterOptions(MiniMenu& menu, const Character& picked, int32_t kind,
                                                   const WorldOptionContext& context, int32_t stamp)
{
    const EntityHashTable* npcs = m_sources.npcs ? m_sources.npcs() : nullptr;
    const EntityTable* players = m_sources.players ? m_sources.players() : nullptr;
    // Only a character its table still holds is offered.
    const CharacterRef pickedCharacter =
        EntityRef::Resolve({ npcs, players }, EntityRef::Make(kind, picked.CharacterIndex()));
    // Comparing the addresses matters as well as finding something: if the index now belongs to
    // another character, the lookup succeeds but the picked one is gone, and nothing is offered.
    if (!pickedCharacter || pickedCharacter.Get() != &picked)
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
        // The stamp is copied by value, so a snapshot shows it as it was before this build added
        // anything. Looking it up also creates the entry for a character not seen before.
        spot.menuStamp = *StampOf(spotKind, spot.index);
        return spot;
    };
    // Both lists are filled before any option is added. The picked character is found among them
    // too, since it is still in its table.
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
    // The picked character's own level is the fallback when the local player or its table slot is
    // missing.
    int32_t localLevel = pickedCharacter->Level();
    if (local != nullptr && players != nullptr) {
        if (const CharacterRef& self = players->Slot(local->playerIndex))
            localLevel = self->Level();
    }
    // The callback passes on only kind and index, and AddCharacterOptions resolves them in the
    // tables again, so no character pointer is carried inside a snapshot.
    GatherCharacterOptions(spotOf(kind, *pickedCharacter), npcSpots, playerSpots, localLevel, stamp,
                           [&](const CharacterSpot& spot) { AddCharacterOptions(menu, spot.kind, spot.index, context, stamp); });
}

// Collects the stack's item ids and gives the menu a function for looking their definitions up, so
// names and option texts are copied only for the items the menu asks about.
void AppWorldPickHost::AddItemStackOptions(MiniMenu& menu, const ItemStackEntity& stack,
                                           const WorldOptionContext& context)
{
    if (stack.Node() == nullptr)
        return;
    GroundStackOptionSource source;
    // The tile's centre: the options name the tile the node's corner opens.
    const Vector3f corner = stack.Node()->GetWorldPosition();
    // Half a tile in from the corner keeps the point clear of the tile's edge: a corner at 1536
    // gives 1792, well inside tile 3.
    source.worldX = corner.x + float(kTileUnits / 2);
    source.worldZ = corner.z + float(kTileUnits / 2);
    for (const ItemStackEntry& entry : stack.Entries())
        source.itemIds.push_back(entry.itemId);
    source.settingsColours[0] = m_sources.itemNameColours[0];
    source.settingsColours[1] = m_sources.itemNameColours[1];
    // The lookup below returns pointers into this member, so they are good only until the next
    // stack is offered. Clearing here also drops texts of items from the stack before.
    m_itemOptions.clear();
    // Null tells the menu that the item has no definition at the moment, which also covers a
    // source without an item lookup.
    source.definition = [this](int32_t itemId) -> const GroundItemOptionDefinition* {
        const SharedPtr<ItemDefinition> item = m_sources.itemDefinition ? m_sources.itemDefinition(itemId)
                                                                        : SharedPtr<ItemDefinition> {};
        if (!item)
            return nullptr;
        // The texts are kept in the member because the menu receives a pointer: a local copy would
        // be gone as soon as this function returned.
        GroundItemOptionDefinition& options = m_itemOptions[itemId];
        options.name = ToStd(item->name);
        for (size_t i = 0; i < ItemDefinition::kGroundOptions; ++i)
            options.groundOps[i] = ToStd(item->groundOptions[i]);
        return &options;
    };
    menu.AddGroundItemOptions(source, context);
}

// Adds the options of one character, found by kind and index. The reference is resolved anew, and
// an empty slot adds nothing. NPCs and players then part ways, each with its own option source and
// menu call.
void AppWorldPickHost::AddCharacterOptions(MiniMenu& menu, int32_t kind, int32_t index,
                                           const WorldOptionContext& context, int32_t stamp)
{
    const EntityHashTable* npcs = m_sources.npcs ? m_sources.npcs() : nullptr;
    const EntityTable* players = m_sources.players ? m_sources.players() : nullptr;
    const CharacterRef character = EntityRef::Resolve({ npcs, players }, EntityRef::Make(kind, index));
    if (!character)
        return;
    if (kind == EntityRef::kNpc) {
        // The reference's kind only says which table was searched; the character's own kind is
        // what the cast below relies on.
        if (character->Kind() != int32_t(EntityKind::NonPlayerCharacter))
            return;
        const auto& npc = static_cast<const NonPlayerCharacter&>(*character);
        const SharedPtr<TransformableDefinition>& definition = npc.ActiveDefinition();
        // An NPC whose definition has not arrived has no options yet.
        if (!definition)
            return;
        // A local copy of the option texts. The source below only points to it, so the menu has to
        // finish with it before AddNpcOptions returns.
        NpcOptionDefinition options;
        for (size_t i = 0; i < TransformableDefinition::kOptions; ++i)
            options.ops[i] = ToStd(definition->options[i]);
        NpcOptionSource source;
        // The options act on this character: their destination mark follows it.
        source.target = WeakPtr<MenuTargetEntity>(npc.SharedFromThis());
        source.name = ToStd(npc.Name());
        source.entityIndex = index;
        source.definition = &options;
        // The address is passed here, not the value, so the menu works on the stored stamp itself
        // and later builds find what it leaves there.
        source.menuStamp = StampOf(kind, index);
        menu.AddNpcOptions(source, context, false, stamp);
        return;
    }
    // Guards the player cast in the same way as the NPC test above.
    if (character->Kind() != int32_t(EntityKind::PlayerCharacter))
        return;
    auto& player = static_cast<PlayerCharacter&>(*character);
    const LocalPlayerInfo* local = m_sources.localPlayer ? m_sources.localPlayer() : nullptr;
    PlayerOptionSource source;
    // A weak reference, so a menu left open does not keep a player alive who has gone.
    source.target = WeakPtr<MenuTargetEntity>(player.SharedFromThis());
    source.displayName = PlayerDisplayName(player.server);
    // Compares table indexes; with no local player known, no one is marked as the local one.
    source.isLocalPlayer = local != nullptr && local->playerIndex == index;
    source.combatLevel = player.server.level;
    source.entityIndex = index;
    source.menuStamp = StampOf(kind, index);
    menu.AddPlayerOptions(source, context, stamp);
}

} // namespace hvn
