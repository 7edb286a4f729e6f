/*
 * Answers what the hint code asks of the application by looking up the needed subsystem in the
 * shared Subsystems record at the time of the call. Nothing is cached here, so a subsystem made
 * later or replaced is picked up by the next call, and a missing one gives an empty or negative
 * answer. Drawing goes through the world entity views, characters come from the entity tables, and
 * arrow models are built with the character models' request context.
 */
#include "app/AppHintServices.h"

#include "app/AppCharacterModels.h"
#include "app/AppWorldEntityViews.h"
#include "app/Subsystems.h"
#include "core/FrameClock.h"
#include "handlers/EntityTables.h"
#include "login/PlayerRecords.h"
#include "models/Model.h"
#include "models/build/ModelBuildInput.h"
#include "models/requests/DefinitionModels.h"
#include "scene/Character.h"
#include "scene/SceneManager.h"

namespace hvn {

namespace {

// One tick is 20 ms, so TickCount goes up by 50 each second.
constexpr uint64_t kTickMs = 20;

} // namespace

uint64_t AppHintServices::NowMilliseconds() const
{
    return FrameClock::Global().NowMilliseconds();
}

int32_t AppHintServices::TickCount() const
{
    // The mask keeps the low 31 bits, so the count wraps round to 0 and is never negative. A clock
    // of 1000 ms gives 1000 / 20 = 50.
    return int32_t((NowMilliseconds() / kTickMs) & 0x7FFFFFFF);
}

OverlayInstanceList* AppHintServices::Overlays()
{
    return m_subsystems.overlayInstances.get();
}

bool AppHintServices::ResolveView(RenderSubmission& submission, WorldViewInfo& view)
{
    const AppWorldEntityViews* views = m_subsystems.worldEntityViews.get();
    return views != nullptr && views->Resolve(submission, view);
}

void AppHintServices::SubmitModel(Model& model, RenderSubmission& submission)
{
    if (AppWorldEntityViews* views = m_subsystems.worldEntityViews.get())
        views->Submit(model, submission);
}

WorldIconCanvas* AppHintServices::IconCanvas()
{
    AppWorldEntityViews* views = m_subsystems.worldEntityViews.get();
    return views != nullptr ? views->IconCanvas() : nullptr;
}

SceneRef AppHintServices::CurrentScene()
{
    SceneManager* scenes = m_subsystems.sceneManager.get();
    return scenes != nullptr ? scenes->GetCurrentScene() : SceneRef();
}

bool AppHintServices::RendererReady() const
{
    // The character models are made with the renderer, the asset queue and the models archive.
    return m_subsystems.renderer != nullptr && m_subsystems.characterModels != nullptr;
}

ArchiveStatus AppHintServices::LoadArrowModel(int32_t group, SharedPtr<Model>& out)
{
    const AppCharacterModels* models = m_subsystems.characterModels.get();
    if (models == nullptr || group < 0)
        return ArchiveStatus::NotFound;
    SharedPtr<Model> model = MakePooledModel();
    if (!model)
        return ArchiveStatus::Pending;
    model->modelId = group;
    const ArchiveStatus status = DefinitionModels::BuildEmptyModel(*model, models->ModelRequests());
    // The caller's pointer is written only on Ready. On another status it keeps its old value and
    // this function's reference to the model is dropped.
    if (status == ArchiveStatus::Ready)
        out = std::move(model);
    return status;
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
    // The cast is valid only once IsCharacter has said yes; other entities count as having no
    // height.
    return character.IsCharacter() ? float(static_cast<Character&>(character).GetHeight()) : 0.0f;
}

} // namespace hvn
