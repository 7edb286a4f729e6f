#include "app/AppHintServices.h"

#include "app/Subsystems.h"
#include "core/FrameClock.h"
#include "handlers/EntityTables.h"
#include "login/PlayerRecords.h"
#include "scene/Character.h"
#include "scene/SceneManager.h"

namespace hvn {

namespace {

constexpr uint64_t kTickMs = 20;

} // namespace

uint64_t AppHintServices::NowMilliseconds() const
{
    return FrameClock::Global().NowMilliseconds();
}

int32_t AppHintServices::TickCount() const
{
    return int32_t((NowMilliseconds() / kTickMs) & 0x7FFFFFFF);
}

SceneRef AppHintServices::CurrentScene()
{
    SceneManager* scenes = m_subsystems.sceneManager.get();
    return scenes != nullptr ? scenes->GetCurrentScene() : SceneRef();
}

bool AppHintServices::RendererReady() const
{
    // FIXME: the hint arrows' models come once the application hands its model store to world
    // entities; until then no arrow loads one.
    return false;
}

ArchiveStatus AppHintServices::LoadArrowModel(int32_t, SharedPtr<Model>&)
{
    return ArchiveStatus::NotFound;
}

bool AppHintServices::HintIcon(int32_t, WorldIcon&)
{
    // FIXME: the hint icon sprite list is not loaded by the application yet.
    return false;
}

SceneEntity* AppHintServices::LocalCharacter()
{
    const PlayerRecords* records = m_subsystems.playerRecords.get();
    if (records == nullptr || !records->player)
        return nullptr;
    return records->player->PlayerEntity(m_subsystems.playerTable.get()).Get();
}

SceneEntity* AppHintServices::FindNpc(int32_t index)
{
    return m_subsystems.npcTable ? m_subsystems.npcTable->Find(index).Get() : nullptr;
}

SceneEntity* AppHintServices::FindPlayer(int32_t index)
{
    return m_subsystems.playerTable ? m_subsystems.playerTable->Slot(index).Get() : nullptr;
}

float AppHintServices::CharacterHeight(SceneEntity& character)
{
    return character.IsCharacter() ? float(static_cast<Character&>(character).GetHeight()) : 0.0f;
}

} // namespace hvn
