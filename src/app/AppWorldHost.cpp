/*
 * Carries out the steps of the world's update and reset on the application's objects. Most methods
 * forward to one object in m_objects or one hook in m_hooks, and where that is absent they give an
 * empty answer or do nothing. The calls that work on the current scene are stricter and need one
 * to exist. Characters are stepped in two moves: a position in the active list gives an index,
 * then the step looks the character up again by that index. Two small links pass application mode
 * changes on to the tile paths, the effects and the world state.
 */
#include "app/AppWorldHost.h"

#include "app/AppWorldEffects.h"

#include "app/Subsystems.h"
#include "handlers/HandlerContext.h"

#include "core/Assertions.h"
#include "handlers/EntityTables.h"
#include "scene/HintManager.h"
#include "login/LocalPlayerInfo.h"
#include "net/ClientMessage.h"
#include "net/ServerConnection.h"
#include "scene/Character.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/PlacementChangeQueue.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/TileEntityRegistry.h"
#include "scene/TilePathSlots.h"

namespace hvn {

namespace {

// The logged-in table's message that tells the server how long the world took to load.
constexpr int kLoadAcknowledgementMessage = 59;

} // namespace

// The modes do not matter here: any change empties the slots.
void TilePathSlotsModeLink::OnModeChanged(AppMode, AppMode)
{
    m_slots.Clear();
}

// Both objects are looked up at each change, as either may be absent. The effects hear of the
// change before the world state does.
void WorldStateModeLink::OnModeChanged(AppMode current, AppMode next)
{
    if (m_subsystems.worldEffects)
        m_subsystems.worldEffects->OnAppModeChange(int32_t(current), int32_t(next));
    if (m_subsystems.handlerContext)
        m_subsystems.handlerContext->world.OnAppModeChange(int32_t(current), int32_t(next), m_subsystems.sceneManager.get());
}

AppWorldHost::AppWorldHost(const Objects& objects, Hooks hooks)
    : m_objects(objects)
    , m_hooks(std::move(hooks))
{
}

void AppWorldHost::ClearOverlayInstances()
{
    if (m_objects.overlays != nullptr)
        m_objects.overlays->Clear();
}

// Without player info the default-made value goes back, with `present` left as it was made.
WorldLocalPlayer AppWorldHost::LocalPlayer()
{
    WorldLocalPlayer local;
    const LocalPlayerInfo* info = m_hooks.localPlayer ? m_hooks.localPlayer() : nullptr;
    if (info == nullptr)
        return local;
    local.present = true;
    local.targetReference = info->packedId;
    local.localIndex = info->playerIndex;
    return local;
}

size_t AppWorldHost::ActivePlayerCount()
{
    return m_objects.players ? m_objects.players->LocalList().size() : 0;
}

// False has two meanings: the position is past the list, or the slot it names is empty. With a
// list of 5 and 9 and slot 9 empty, position 1 sets playerIndex to 9 and answers false, while
// position 2 answers false and leaves playerIndex alone. The caller must use the index only after
// true.
bool AppWorldHost::ActivePlayer(size_t position, int32_t& playerIndex)
{
    if (!m_objects.players || position >= m_objects.players->LocalList().size())
        return false;
    playerIndex = m_objects.players->LocalList()[position];
    return bool(m_objects.players->Slot(playerIndex));
}

void AppWorldHost::StepPlayer(int32_t playerIndex, const CharacterStepValues& values)
{
    if (!m_objects.players)
        return;
    // Held for the step: a character's own update may empty its slot.
    const CharacterRef character = m_objects.players->Slot(playerIndex);
    // Without a clock hook the step runs at time 0. The host passes itself along so that the step
    // can call back into it.
    if (character)
        RunCharacterStep(*character, values, m_hooks.frameMilliseconds ? m_hooks.frameMilliseconds() : 0, *this);
}

size_t AppWorldHost::ActiveNpcCount()
{
    return m_objects.npcs ? m_objects.npcs->KnownCount() : 0;
}

// Follows ActivePlayer: npcIndex is written even when the table no longer finds that NPC, and the
// answer is then false.
bool AppWorldHost::ActiveNpc(size_t position, int32_t& npcIndex)
{
    if (!m_objects.npcs || position >= m_objects.npcs->KnownCount())
        return false;
    npcIndex = m_objects.npcs->Known(position);
    return bool(m_objects.npcs->Find(npcIndex));
}

void AppWorldHost::StepNpc(int32_t npcIndex, const CharacterStepValues& values)
{
    if (!m_objects.npcs)
        return;
    // Held by value for the whole step, as in StepPlayer.
    const CharacterRef character = m_objects.npcs->Find(npcIndex);
    if (!character)
        return;
    // The table hands out plain characters, so the kind has to be checked before the cast.
    if (character->Kind() == int32_t(EntityKind::NonPlayerCharacter)) {
        auto& npc = static_cast<NonPlayerCharacter&>(*character);
        // The size is taken from the base definition before each step, so the step works with the
        // current one. Without a definition the NPC keeps the size it has.
        if (const SharedPtr<TransformableDefinition>& definition = npc.BaseDefinition())
            (void)npc.SetSize(definition->size);
    }
    RunCharacterStep(*character, values, m_hooks.frameMilliseconds ? m_hooks.frameMilliseconds() : 0, *this);
}

// Packs the targets of the filled slots together and answers how many there are. Icons in slots 0
// and 3 with targets 12 and 40 give 12, 40 and a count of 2; entries from the count on are not
// written. HintManager::kSlots must not exceed the array's 8.
size_t AppWorldHost::HintIconTargets(int32_t (&targets)[8])
{
    size_t count = 0;
    if (!m_objects.hints)
        return count;
    for (int32_t slot = 0; slot < HintManager::kSlots; ++slot) {
        if (const HintIconEntity* icon = m_objects.hints->Icon(slot))
            targets[count++] = icon->Target().index;
    }
    return count;
}

void AppWorldHost::UpdateProjectiles(int32_t tick)
{
    if (!m_objects.effects)
        return;
    PathEffectList& projectiles = m_objects.effects->Projectiles();
    // The tables may have been made again since the last tick.
    projectiles.SetCharacters(CharacterTables {m_objects.npcs, m_objects.players});
    // The characters must be set before this, as the step may look up what a projectile follows or
    // aims at.
    projectiles.Step(tick, m_hooks.frameNumber ? m_hooks.frameNumber() : 0);
}

void AppWorldHost::UpdateItemStacks(int32_t)
{
    // FIXME: the stacks' highlight is not updated here: their services give no highlight style
    // table or selection yet.
    if (m_objects.itemStacks)
        m_objects.itemStacks->TickStacks();
}

// Still ticks without a scene manager, passing an empty scene reference.
void AppWorldHost::UpdateSpotEffects(int32_t tick)
{
    if (m_objects.effects)
        m_objects.effects->SpotEffects().Tick(tick, EffectController::NowSeconds(),
                                              m_objects.scenes ? m_objects.scenes->GetCurrentScene() : SceneRef());
}

// The queue's update runs with or without a scene, but the recheck waits until there is a current
// one.
void AppWorldHost::UpdatePlacementChanges()
{
    if (!m_objects.placements)
        return;
    m_objects.placements->Update();
    if (HasCurrentScene())
        m_objects.placements->Recheck();
}

void AppWorldHost::UpdateHints()
{
    if (m_objects.hints)
        m_objects.hints->Tick();
}

void AppWorldHost::UpdateModelEntities()
{
    if (m_objects.tilePaths)
        m_objects.tilePaths->RequestModels();
}

void AppWorldHost::UpdateMarkers()
{
    // FIXME: the marker manager is not held by the application yet.
}

int32_t AppWorldHost::AppMode()
{
    return m_hooks.appMode ? m_hooks.appMode() : 0;
}

bool AppWorldHost::HasDrawingSurface()
{
    return m_hooks.drawingSurface && m_hooks.drawingSurface();
}

double AppWorldHost::FrameDeltaSeconds()
{
    return m_hooks.frameDeltaSeconds ? m_hooks.frameDeltaSeconds() : 0.0;
}

// Returns a reference, so it cannot answer "none" as the other methods do: the manager is
// required.
SceneManager& AppWorldHost::Scenes()
{
    KILN_VERIFY(m_objects.scenes != nullptr);
    return *m_objects.scenes;
}

bool AppWorldHost::HasCurrentScene()
{
    return m_objects.scenes && m_objects.scenes->GetCurrentScene();
}

// Needs HasCurrentScene to be true beforehand, as do the other methods that reach into the current
// scene: neither the manager nor the scene is tested here.
void AppWorldHost::TickScene(int32_t tick)
{
    m_objects.scenes->GetCurrentScene()->Update(tick);
}

void AppWorldHost::ClearChangedAreas()
{
    m_objects.scenes->GetCurrentScene()->changedAreas.Clear();
}

// The index is checked against the table's length, so one equal to kDrawDistanceCount or above
// gives 0 and does not read past the end.
int32_t AppWorldHost::FocusThreshold()
{
    const Scene& scene = *m_objects.scenes->GetCurrentScene();
    const uint8_t index = scene.drawDistanceIndex;
    return index < Scene::kDrawDistanceCount ? scene.drawDistances[index] : 0;
}

int32_t AppWorldHost::UpdateMapSquares(int32_t tick, const Vector3f& focus, uint64_t flags, int32_t mode)
{
    // Held by value: building squares may replace the manager's current scene.
    const SceneRef scene = m_objects.scenes->GetCurrentScene();
    return scene->UpdateMapSquares(tick, focus, flags, mode);
}

// Answers by reference, so the case without player info needs an empty slot that outlives the
// call; a local empty pointer would dangle.
const SharedPtr<Character>& AppWorldHost::LocalCharacter()
{
    const LocalPlayerInfo* info = m_hooks.localPlayer ? m_hooks.localPlayer() : nullptr;
    return info != nullptr ? info->PlayerEntity(m_objects.players) : EmptyEntitySlot();
}

// Without a local character the default-made focus goes back.
WorldFocusCharacter AppWorldHost::FocusCharacter()
{
    WorldFocusCharacter focus;
    const CharacterRef& character = LocalCharacter();
    if (!character)
        return focus;
    focus.present = true;
    SceneNode* node = character->Node();
    // A character without a scene node has no world position of its own yet, so its target
    // position is used.
    focus.worldPosition = node != nullptr ? node->GetWorldPosition() : character->targetPosition;
    const TileCoordinates tile = character->GetTileCoordinates(false);
    focus.level = tile.level;
    focus.tileX = tile.x;
    focus.tileZ = tile.z;
    return focus;
}

void AppWorldHost::KeepSpotEffectLog()
{
    if (m_objects.effects)
        m_objects.effects->SpotEffects().logState = EffectController::LogState::KeepLog;
}

void AppWorldHost::ClearSpotEffects()
{
    if (m_objects.effects)
        m_objects.effects->SpotEffects().Clear();
}

void AppWorldHost::ClearProjectiles()
{
    if (m_objects.effects)
        m_objects.effects->Projectiles().Clear();
}

// Covers the players in the local list only. They give up their effect slots but stay in the
// table.
void AppWorldHost::ReleasePlayers()
{
    if (!m_objects.players)
        return;
    for (int32_t index : m_objects.players->LocalList()) {
        if (const CharacterRef& character = m_objects.players->Slot(index))
            character->ReleaseEffectSlots();
    }
}

void AppWorldHost::ClearItemStacks()
{
    if (m_objects.itemStacks)
        m_objects.itemStacks->Clear();
}

// Like ReleasePlayers, this leaves the NPCs in their table and only releases their effect slots.
void AppWorldHost::ReleaseNpcs()
{
    if (!m_objects.npcs)
        return;
    m_objects.npcs->ForEach([](int32_t, const CharacterRef& character) {
        if (character)
            character->ReleaseEffectSlots();
    });
}

void AppWorldHost::ClearModelEntities()
{
    if (m_objects.tilePaths)
        m_objects.tilePaths->Clear();
}

void AppWorldHost::ClearHints()
{
    // The world reset takes the icons and arrows away as a mode change into the current mode does.
    if (m_objects.hints)
        m_objects.hints->OnModeChanged(AppMode());
}

void AppWorldHost::ClearMarkers()
{
    // FIXME: the marker manager is not held by the application yet.
}

void AppWorldHost::ClearDefinitionCaches()
{
    if (m_hooks.clearDefinitionCaches)
        m_hooks.clearDefinitionCaches();
}

void AppWorldHost::ReloadCurrentScene()
{
    // FIXME: a scene without a map source has no in-place reload yet; it keeps its squares.
}

void AppWorldHost::RetireWorldConnection()
{
    // FIXME: the world connection keeps no reference pair to retire yet; only the pump runs.
    if (m_hooks.pumpConnections)
        m_hooks.pumpConnections();
}

// The connection is asked for at each call and not kept, so a replaced one is picked up at once.
bool AppWorldHost::IsConnected()
{
    ServerConnection* game = m_hooks.gameConnection ? m_hooks.gameConnection() : nullptr;
    return game != nullptr && game->IsConnected();
}

// Does nothing without a connection or when no message can be begun, and the caller is not told.
// The four bytes go out in the order given, so their byte order is the caller's to settle.
void AppWorldHost::SendLoadAcknowledgement(const std::array<uint8_t, 4>& body)
{
    ServerConnection* game = m_hooks.gameConnection ? m_hooks.gameConnection() : nullptr;
    if (game == nullptr)
        return;
    const SharedPtr<ClientMessage> message = ClientMessage::Begin(*game, kLoadAcknowledgementMessage);
    if (!message)
        return;
    message->Buffer().WriteBytes(body.data(), body.size());
    (void)ClientMessage::Send(*game, message);
}

void AppWorldHost::ResetPicking()
{
    if (m_objects.picking)
        m_objects.picking->Reset();
}

// The tables are put together from the current pointers at each call, and EntityRef decides which
// of them the reference points into.
SharedPtr<Character> AppWorldHost::ResolveCharacter(int32_t reference)
{
    return EntityRef::Resolve(CharacterTables { m_objects.npcs, m_objects.players }, reference);
}

} // namespace hvn
