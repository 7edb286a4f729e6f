/*
 * Answers the scripts' camera questions by reading the application's objects through a borrowed
 * Subsystems reference at each call, so nothing is cached here. The local player is found in two
 * steps: the player record gives an index, and the player table gives the character in that slot.
 * The appearance lookup builds on that result, and an absent object turns into null, false or an
 * empty pointer.
 */
#include "app/AppScriptCamera.h"

#include "app/Subsystems.h"
#include "handlers/EntityTables.h"
#include "handlers/HandlerContext.h"
#include "login/LocalPlayerInfo.h"
#include "login/PlayerRecords.h"
#include "scene/PlayerCharacter.h"
#include "scene/SceneManager.h"
#include "script/ScriptGraphicsHost.h"

namespace hvn {

WorldState* AppScriptCamera::World()
{
    return m_subsystems.handlerContext ? &m_subsystems.handlerContext->world : nullptr;
}

bool AppScriptCamera::HasLocalPlayer() const
{
    return m_subsystems.playerRecords && m_subsystems.playerRecords->player;
}

SharedPtr<SceneEntity> AppScriptCamera::LocalPlayerEntity()
{
    // HasLocalPlayer covers both the record store and the player inside it, so only the table
    // still needs a test before the dereferences below.
    if (!HasLocalPlayer() || !m_subsystems.playerTable)
        return {};
    const CharacterRef& character = m_subsystems.playerTable->Slot(m_subsystems.playerRecords->player->playerIndex);
    return character ? SharedPtr<SceneEntity>(character) : SharedPtr<SceneEntity> {};
}

const Scene* AppScriptCamera::CurrentScene()
{
    return m_subsystems.sceneManager ? m_subsystems.sceneManager->GetCurrentScene().Get() : nullptr;
}

bool AppScriptCamera::DefaultAlternateCamera() const
{
    if (!m_subsystems.handlerContext)
        return false;
    const SceneHooks& hooks = m_subsystems.handlerContext->sceneHooks;
    return hooks.defaultAlternateCamera && hooks.defaultAlternateCamera();
}

ModelResourceSet* AppScriptCamera::LocalPlayerAppearance()
{
    SharedPtr<SceneEntity> entity = LocalPlayerEntity();
    auto* player = dynamic_cast<PlayerCharacter*>(entity.Get());
    return player != nullptr ? player->appearanceModels.get() : nullptr;
}

bool AppScriptCamera::WindowSize(int32_t& width, int32_t& height) const
{
    return m_graphics != nullptr && m_graphics->WindowSize(width, height);
}

} // namespace hvn
