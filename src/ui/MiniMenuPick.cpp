// The world view's pick: the tile option and the picked entities' options.

#include "scene/SceneEntity.h"
#include "ui/InterfaceManager.h"
#include "ui/InterfaceStore.h"
#include "ui/MiniMenu.h"
#include "ui/WorldPickHost.h"

namespace hvn {

void MiniMenu::PickAtMouse(float mouseX, float mouseY, float viewWidth, float viewHeight, WorldPickHost& world,
                           const WorldOptionContext& context, InterfaceManager* interfaces, int32_t stamp)
{
    WorldPickInput input;
    if (!world.FillPickInput(input))
        return;
    const OptionTargeting& targeting = context.targeting;
    input.marchTerrain = !targeting.active || (targeting.mask & kTargetTiles) != 0;
    input.camera.viewWidth = viewWidth;
    input.camera.viewHeight = viewHeight;
    input.highlightFrame = stamp;
    WorldPickResult result;
    if (!PickWorld(input, mouseX, mouseY, result, m_lastGroundPoint))
        return;

    if (result.hasTile) {
        const int32_t tileX = result.tileX;
        const int32_t tileY = result.tileY;
        if (targeting.active) {
            bool sourceExists = false;
            if (interfaces != nullptr) {
                const InterfaceManager::TargetSource source = interfaces->TargetModeSource();
                ArchiveStatus status = ArchiveStatus::NotFound;
                const ComponentPtr component =
                    interfaces->Store().GetComponentOrChild(status, source.uid, source.childId);
                sourceExists = status == ArchiveStatus::Ready && component;
            }
            if (sourceExists) {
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
    for (const SharedPtr<SceneEntity>& picked : result.picked)
        world.AddPickedOptions(*this, *picked, context, stamp);
}

} // namespace hvn
