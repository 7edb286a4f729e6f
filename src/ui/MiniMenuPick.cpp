// The world view's pick: the tile option and the picked entities' options.

#include "scene/SceneEntity.h"
#include "ui/InterfaceManager.h"
#include "ui/InterfaceStore.h"
#include "ui/MiniMenu.h"
#include "ui/WorldPickHost.h"

namespace hvn {

// Picks afresh and keeps the result for later offers. The old pick is cleared first, so a failed
// input fill or a failed pick leaves nothing to offer again. Entities are kept as weak pointers,
// so the kept pick does not hold them alive; AddPickOptions skips those that have gone.
void MiniMenu::PickAtMouse(float mouseX, float mouseY, float viewWidth, float viewHeight, WorldPickHost& world,
                           const WorldOptionContext& context, InterfaceManager* interfaces, int32_t stamp)
{
    ClearKeptPick();
    WorldPickInput input;
    if (!world.FillPickInput(input))
        return;
    // Terrain is marched only when a tile could be offered, that is outside target mode or when
    // the target mask accepts tiles.
    input.marchTerrain = !context.targeting.active || (context.targeting.mask & kTargetTiles) != 0;
    input.camera.viewWidth = viewWidth;
    input.camera.viewHeight = viewHeight;
    input.highlightFrame = stamp;
    WorldPickResult result;
    if (!PickWorld(input, mouseX, mouseY, result, m_lastGroundPoint))
        return;
    m_keptTile = { result.hasTile, result.tileX, result.tileY };
    m_keptEntityPicks.reserve(result.picked.Size());
    for (const SharedPtr<SceneEntity>& picked : result.picked)
        m_keptEntityPicks.emplace_back(picked);
    AddPickOptions(world, context, interfaces, stamp);
}

// Offers the last pick again without a new one, so the entities and the tile may date from an
// earlier call while the context is the caller's current one.
void MiniMenu::AddKeptPickOptions(WorldPickHost& world, const WorldOptionContext& context,
                                  InterfaceManager* interfaces, int32_t stamp)
{
    AddPickOptions(world, context, interfaces, stamp);
}

// False as soon as one kept entity has gone. The tile is not looked at, and a pick with no
// entities holds.
bool MiniMenu::KeptPickHolds() const
{
    for (const WeakPtr<SceneEntity>& kept : m_keptEntityPicks) {
        if (!kept.Lock())
            return false;
    }
    return true;
}

void MiniMenu::ClearKeptPick()
{
    m_keptTile = {};
    m_keptEntityPicks.clear();
}

void MiniMenu::AddPickOptions(WorldPickHost& world, const WorldOptionContext& context, InterfaceManager* interfaces,
                              int32_t stamp)
{
    const OptionTargeting& targeting = context.targeting;
    // The target mode is read again at every offer: a kept tile pick made before target mode
    // began (or after it ended) follows the mode of now.
    const bool tileOption = !targeting.active || (targeting.mask & kTargetTiles) != 0;
    if (m_keptTile.valid && tileOption) {
        const int32_t tileX = m_keptTile.tileX;
        const int32_t tileY = m_keptTile.tileY;
        if (targeting.active) {
            // The component that started target mode may have been removed since. Its lookup must
            // report Ready and also return a component; otherwise target mode is cancelled and no
            // tile option is offered by this call.
            bool sourceExists = false;
            if (interfaces != nullptr) {
                const InterfaceManager::TargetSource source = interfaces->TargetModeSource();
                ArchiveStatus status = ArchiveStatus::NotFound;
                const ComponentPtr component =
                    interfaces->Store().GetComponentOrChild(status, source.uid, source.childId);
                sourceExists = status == ArchiveStatus::Ready && component;
            }
            if (sourceExists) {
                // Codes 59 and 60 both get click cross kind 1 in ActivateOption.
                AddEntityOption(targeting.opText.c_str(), " -> ", targeting.cursor, 59, {}, 0, tileX, tileY,
                                tileY | tileX << 16, true, nullptr, false, 3);
            } else if (interfaces != nullptr) {
                interfaces->CancelTargetMode();
            }
        } else if (m_faceHereMode) {
            AddEntityOption(faceText.CStr(), "", faceCursor, 60, {}, 0, tileX, tileY, tileX << 16 | tileY, true,
                            nullptr, false, 3);
        } else {
            AddWalkOption(tileX, tileY, 0);
        }
    }
    // By index: a producer that makes the menu forget the pick ends the walk instead of leaving
    // it on freed storage.
    for (size_t i = 0; i < m_keptEntityPicks.size(); ++i) {
        if (const SharedPtr<SceneEntity> picked = m_keptEntityPicks[i].Lock())
            world.AddPickedOptions(*this, *picked, context, stamp);
    }
}

} // namespace hvn
