/*
 * Turns the client's live tables into the plain lists and values the map overlay draws: points for
 * item stacks, dots for characters, target markers, the destination flag and interface sprites.
 * The class is itself the source handed to m_overlay, which asks it through the
 * MinimapOverlaySource methods. The list methods append to the caller's vector without clearing
 * it, and they add nothing when their table is absent. The bool methods return false when there is
 * nothing to show. Apart from clearing the destination, which changes the session state and the
 * queued interface changes, the client's tables are only read.
 */
#include "app/AppMinimapOverlay.h"

#include "app/StartupHolders.h"
#include "core/DisplayName.h"
#include "definitions/ConfigDefinitions.h"
#include "handlers/EntityTables.h"
#include "handlers/HandlerContext.h"
#include "handlers/MarkerIconMessage.h"
#include "scene/ItemStackEntity.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/PlayerCharacter.h"
#include "scene/TileEntityRegistry.h"
#include "textures/sprites/SpriteAtlasPage.h"
#include "textures/sprites/SpriteCache.h"
#include "vars/ComponentIndex.h"

#include <utility>

namespace hvn {

namespace {

// The two marker types that can follow a character: type 1 is looked up in the NPC table and type
// 10 in the player table. Other types keep the position in their entry.
constexpr int32_t kNpcTarget = 1;
constexpr int32_t kPlayerTarget = 10;

} // namespace

// m_overlay receives this object while it is still being constructed. m_sources is declared first,
// so the hooks are already in place by then.
AppMinimapOverlay::AppMinimapOverlay(Sources sources)
    : m_sources(std::move(sources))
    , m_overlay(*this)
{
}

// Converts an atlas slot into corner coordinates: a uvLeft of 0.25 with a uvWidth of 0.125 gives
// s1 0.25 and s2 0.375. The size comes from the frame, not from the slot's rectangle.
// AppMinimapDefinitions uses this for element sprites too.
bool AppMinimapOverlay::MapSpriteOf(const hvn::SpriteFrame& frame, MapSceneSprite& out)
{
    const SpriteRefPtr& entry = frame.entry;
    // The order matters: the page is read only once the entry is known to be placed. On failure
    // out is left untouched.
    if (!entry || !entry->IsPlaced() || entry->slot < 0 || size_t(entry->slot) >= entry->page->slots.size()
        || !entry->page->texture)
        return false;
    const SpriteAtlasSlot& slot = entry->page->slots[size_t(entry->slot)];
    out.texture = entry->page->texture.Get();
    out.s1 = slot.uvLeft;
    out.t1 = slot.uvTop;
    out.s2 = slot.uvLeft + slot.uvWidth;
    out.t2 = slot.uvTop + slot.uvHeight;
    out.width = frame.width;
    out.height = frame.height;
    return true;
}

// Resolves in two steps: group selects a sprite id from the default interface definition, and
// index selects a frame of that sprite. False covers a bad index as well as a sprite that is not
// loaded or placed yet, so the caller may ask again.
bool AppMinimapOverlay::SpriteFrame(int32_t group, int32_t index, MapSceneSprite& out)
{
    const ConfigDefinitions* registry = m_sources.definitions ? m_sources.definitions() : nullptr;
    SpriteCache* sprites = m_sources.sprites ? m_sources.sprites() : nullptr;
    const DefaultInterfaceDefinition* defaults =
        registry != nullptr ? registry->GetDefaultInterfaceDefinition() : nullptr;
    if (sprites == nullptr || defaults == nullptr || group < 0 || size_t(group) >= defaults->ids.size())
        return false;
    const int32_t spriteId = defaults->ids[size_t(group)];
    // An id of -1 marks a group without a sprite, so nothing is loaded for it.
    if (spriteId == -1)
        return false;
    const SharedPtr<SharedSprite> sprite = sprites->Load(spriteId, true);
    // The frame index can be checked only after loading, since the sprite itself says how many
    // frames it has.
    if (!sprite || index < 0 || size_t(index) >= sprite->frames.size())
        return false;
    return MapSpriteOf(sprite->frames[size_t(index)], out);
}

void AppMinimapOverlay::TileEntities(int32_t level, std::vector<MinimapPoint>& out)
{
    const TileEntityRegistry* stacks = m_sources.stacks ? m_sources.stacks() : nullptr;
    if (stacks == nullptr)
        return;
    for (const auto& [tile, stack] : stacks->Entries()) {
        // Stacks on other levels and stacks without a scene node are passed over.
        if (!stack || stack->Level() != level || stack->Node() == nullptr)
            continue;
        const Vector3f at = stack->GetWorldPosition();
        out.push_back(MinimapPoint {at.x, at.z});
    }
}

void AppMinimapOverlay::Npcs(std::vector<MinimapNpcDot>& out)
{
    const EntityHashTable* npcs = m_sources.npcs ? m_sources.npcs() : nullptr;
    if (npcs == nullptr)
        return;
    for (size_t i = 0; i < npcs->KnownCount(); ++i) {
        MinimapNpcDot dot;
        const CharacterRef& character = npcs->Find(npcs->Known(i));
        if (!character) {
            dot.present = false;
            out.push_back(dot);
            return;
        }
        const auto* npc = dynamic_cast<const NonPlayerCharacter*>(character.Get());
        dot.hasDefinition = npc != nullptr && bool(npc->ActiveDefinition());
        // FIXME: the character definitions read name no minimap flag, second visibility flag or
        // map element; until they do no character is on the minimap.
        dot.onMinimap = false;
        dot.visible = false;
        dot.level = character->Level();
        // A character without a scene node still gets a dot, but its x and z keep their defaults.
        // Players() differs here and leaves such a character out.
        if (character->Node() != nullptr) {
            const Vector3f at = character->GetWorldPosition();
            dot.x = at.x;
            dot.z = at.z;
        }
        out.push_back(dot);
    }
}

void AppMinimapOverlay::Players(std::vector<MinimapPlayerDot>& out)
{
    const EntityTable* players = m_sources.players ? m_sources.players() : nullptr;
    if (players == nullptr)
        return;
    // Read once before the loop, so the whole list is judged against the same local index and the
    // same names. Without a hook the index is -1.
    const int32_t localIndex = m_sources.localIndex ? m_sources.localIndex() : -1;
    const PlayerNameList* names = m_sources.names ? m_sources.names() : nullptr;
    for (const int32_t index : players->LocalList()) {
        const CharacterRef& character = players->Slot(index);
        if (!character || character->Node() == nullptr)
            continue;
        MinimapPlayerDot dot;
        // Hidden players and players on other levels are still listed; the dot carries the facts
        // and the choice is left to the overlay.
        dot.hidden = character->IsHidden();
        dot.level = character->Level();
        const Vector3f at = character->GetWorldPosition();
        dot.x = at.x;
        dot.z = at.z;
        dot.local = index == localIndex;
        // FIXME: players carry no extra record with a highlight byte, minimap category or team
        // yet: every other player falls to the flag bytes and the name list.
        if (const auto* player = dynamic_cast<const PlayerCharacter*>(character.Get())) {
            // Any nonzero byte sets the flag, so 1 and 2 count alike.
            dot.firstFlag = player->server.flagByte != 0;
            dot.secondFlag = player->server.secondFlagByte != 0;
            if (names != nullptr) {
                for (const PlayerNameList::Entry& entry : names->entries) {
                    // Names are compared through DisplayName::Equals rather than byte by byte
                    // here, and the first match settles it.
                    if (DisplayName::Equals(player->server.displayName, entry.name)) {
                        dot.listed = true;
                        break;
                    }
                }
            }
        }
        out.push_back(dot);
    }
}

void AppMinimapOverlay::TargetMarkers(std::vector<MinimapTargetMarker>& out)
{
    const MarkerIconSet* markers = m_sources.markers ? m_sources.markers() : nullptr;
    if (markers == nullptr)
        return;
    const EntityHashTable* npcs = m_sources.npcs ? m_sources.npcs() : nullptr;
    const EntityTable* players = m_sources.players ? m_sources.players() : nullptr;
    for (const MarkerIconEntry& entry : markers->entries) {
        // An entry of type 0 is an empty slot and yields no marker.
        if (entry.type == 0)
            continue;
        MinimapTargetMarker marker;
        marker.type = entry.type;
        marker.targetIndex = entry.targetIndex;
        marker.sprite = entry.frame;
        marker.x = entry.x;
        marker.z = entry.z;
        // The entry's own x and z are already set at this point and stay in force for other marker
        // types and for a target index of -1.
        if ((entry.type == kNpcTarget || entry.type == kPlayerTarget) && entry.targetIndex != -1) {
            // A character target is drawn where the character stands.
            CharacterRef character;
            if (entry.type == kNpcTarget && npcs != nullptr)
                character = npcs->Find(entry.targetIndex);
            else if (entry.type == kPlayerTarget && players != nullptr)
                character = players->Slot(entry.targetIndex);
            // A missing table, an empty slot and a character without a node all end up as not
            // present. The marker is still added, with the entry's coordinates, so targetPresent
            // has to be checked before its position is taken as the character's.
            marker.targetPresent = bool(character) && character->Node() != nullptr;
            if (marker.targetPresent) {
                const Vector3f at = character->GetWorldPosition();
                marker.x = at.x;
                marker.z = at.z;
            }
        }
        out.push_back(marker);
    }
}

SharedRef<MapElementDefinition> AppMinimapOverlay::FindElement(int32_t elementId)
{
    return m_sources.element ? m_sources.element(elementId) : SharedRef<MapElementDefinition>();
}

// Leaves x and z untouched when it returns false, which happens without a player table, a valid
// index, a character or its scene node.
bool AppMinimapOverlay::LocalPlayer(float& x, float& z)
{
    const EntityTable* players = m_sources.players ? m_sources.players() : nullptr;
    const int32_t localIndex = m_sources.localIndex ? m_sources.localIndex() : -1;
    if (players == nullptr || localIndex < 0)
        return false;
    const CharacterRef& character = players->Slot(localIndex);
    if (!character || character->Node() == nullptr)
        return false;
    const Vector3f at = character->GetWorldPosition();
    x = at.x;
    z = at.z;
    return true;
}

bool AppMinimapOverlay::Destination(int32_t& x, int32_t& z, int32_t& variant)
{
    const MinimapState* state = m_sources.state ? m_sources.state() : nullptr;
    // Only destinationX is tested for the -1 that means no flag; AppMinimap::Reset writes that
    // value on a world change.
    if (state == nullptr || state->destinationX == -1)
        return false;
    x = state->destinationX;
    z = state->destinationZ;
    variant = state->destinationVariant;
    return true;
}

// The session state and the change queue are handled independently, so the queue is marked even
// when there is no state to clear.
void AppMinimapOverlay::ClearDestination()
{
    if (MinimapState* state = m_sources.state ? m_sources.state() : nullptr)
        state->ClearDestination();
    // A touch only: whatever the server sent for its world target stays and is applied once the
    // hold is over.
    if (ComponentIndex* changes = m_sources.changes ? m_sources.changes() : nullptr)
        changes->SetMarker(false, 0, 0, 0, 0, 0, 0, 0);
}

void AppMinimapOverlay::FlagAnchor(int32_t& x, int32_t& y)
{
    // FIXME: the client configuration's two flag offsets are not read; the flag sprite's top-left
    // corner sits on its point.
    x = 0;
    y = 0;
}

} // namespace hvn
