/*
 * Turns item ids, definition ids, model files and character indices into model builds or build
 * requests. The functions that build go through Models(), which keeps one Context and makes it on
 * first need; lookups by character index go through CharacterAt(). While the Context cannot be
 * made, a build answers Pending, so the caller can ask again later, whereas NotFound means the
 * thing asked for is not there. Output arguments such as the variant id are only meaningful with
 * the result their function documents.
 */
#include "app/AppModelSources.h"

#include "app/AppCharacterModels.h"
#include "app/Subsystems.h"
#include "archive/ArchiveHandle.h"
#include "archive/ModelArchive.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/DefinitionTypeManager.h"
#include "definitions/ItemDefinition.h"
#include "definitions/TransformableDefinition.h"
#include "handlers/EntityTables.h"
#include "handlers/HandlerContext.h"
#include "handlers/PlayerListUpdate.h"
#include "login/LocalPlayerInfo.h"
#include "login/PlayerRecords.h"
#include "models/Model.h"
#include "models/requests/DefinitionModels.h"
#include "renderer/Renderer.h"
#include "scene/PlayerCharacter.h"
#include "ui/BasicComponents.h"
#include "ui/ModelCustomisation.h"

namespace hvn {

namespace {

// Passed both to the manager lookup and to the definition lookup, which must agree: the resource
// sets used for a build have to belong to the definition's own type.
constexpr uint32_t kTransformableType = 9;
// A component's own model list and replacement targets, cached apart from the definition's own
// models under a number taken from the customisation's stamp.
TransformVariant VariantOf(const ModelCustomisation& customisation)
{
    TransformVariant variant;
    // Takes the upper 32 bits of the stamp and brings them into a small range starting at 1: an
    // upper half of 0 gives 1, 32765 gives 32766 (the largest), and 40000 gives 7235.
    variant.number = 1 + int32_t((customisation.stamp >> 32) % 0x7FFEu);
    for (int32_t id : customisation.models)
        variant.modelIds.PushBack(id);
    // The casts here and below keep the low 16 bits, so a value of -1 is stored as 65535.
    for (int32_t value : customisation.valuesA)
        variant.recolourTargets.PushBack(uint16_t(value));
    for (int32_t value : customisation.valuesB)
        variant.retextureTargets.PushBack(uint16_t(value));
    return variant;
}

// Null both for an empty pointer and for a character that is not a player, so callers need only
// one check.
const PlayerCharacter* AsPlayerCharacter(const SharedPtr<Character>& character)
{
    return dynamic_cast<const PlayerCharacter*>(character.Get());
}

} // namespace

// The request context points into itself (the render context and the model files), so it is
// made in place and never moves.
struct AppModelSources::Context {
    Context(ArchiveStore& store, ArchiveHandle& models) : files(store, models) {}

    ArchiveModelFiles files;
    ModelRenderContext render;
    ModelRequestContext requests;
    // The renderer this context was made for. Models() compares it with the current one to tell
    // when the material table pointer in `render` belongs to a replaced renderer.
    const Renderer* renderer = nullptr;
};

// Only keeps the reference. The subsystems are looked up at each call, so they may be created
// after this object.
AppModelSources::AppModelSources(const Subsystems& subsystems) : m_subsystems(subsystems) {}

// Defined here because destroying the unique_ptr needs the complete Context type, which the header
// only declares.
AppModelSources::~AppModelSources() = default;

AppModelSources::Context* AppModelSources::Models()
{
    const Subsystems& s = m_subsystems;
    Renderer* renderer = s.renderer.get();
    // Must come before the early return below, or builds would go on reading the old renderer's
    // materials. A renderer that has gone away also differs, so the context is dropped then too.
    if (m_context && m_context->renderer != renderer)
        m_context.reset();
    if (m_context)
        return m_context.get();
    ArchiveHandle* models = s.archiveHandles ? s.archiveHandles->Find(kModelArchive) : nullptr;
    // Checked before anything is made, so there is never a half-filled context; the next call
    // simply tries again. The texture manager is not required: without one, `textures` is null.
    if (renderer == nullptr || models == nullptr || !s.assetQueue || !s.archiveStore)
        return nullptr;
    m_context = std::make_unique<Context>(*s.archiveStore, *models);
    m_context->render.materials = &renderer->Materials();
    m_context->render.textures = s.textureManager.get();
    m_context->requests.renderer = &m_context->render;
    m_context->requests.queue = s.assetQueue.get();
    m_context->requests.files = &m_context->files;
    m_context->renderer = renderer;
    return m_context.get();
}

bool AppModelSources::IsModelRenderingEnabled()
{
    Context* context = Models();
    // The qualifier is needed: inside the class the plain name finds this member, which takes no
    // argument.
    return context != nullptr && hvn::IsModelRenderingEnabled(&context->render);
}

ArchiveStatus AppModelSources::RequestItemModel(int32_t itemId, int32_t count, bool /*characterSet*/,
                                                AssetHandle& handle, int32_t& variantId)
{
    Context* context = Models();
    const ConfigDefinitions* registry = m_subsystems.definitions.get();
    if (context == nullptr || registry == nullptr || !registry->IsReady())
        return ArchiveStatus::Pending;
    // Starts as NotFound, so a lookup that leaves the status alone counts as a missing item.
    ArchiveStatus status = ArchiveStatus::NotFound;
    const SharedRef<ItemDefinition>* found = registry->GetForCurrentType<ItemDefinition>(itemId, &status);
    if (status != ArchiveStatus::Ready)
        return status;
    if (found == nullptr || !*found)
        return ArchiveStatus::NotFound;
    // The count picks the definition to show, which may be another item than the one asked for.
    // That one may itself still be loading, hence the second round of status checks.
    const SharedRef<ItemDefinition> shown = ItemDefinition::GetStackVariant(*found, count, &status);
    if (status != ArchiveStatus::Ready)
        return status;
    if (!shown)
        return ArchiveStatus::NotFound;
    DefinitionTypeManager* manager = registry->Manager(ConfigDefinitions::CurrentTypeIndex());
    if (manager == nullptr || manager->FrontEnd().resources.empty())
        return ArchiveStatus::NotFound;
    // FIXME: the shown character's model resource set is not kept by the application yet: an
    // item asked for with it is built from its own models.
    status = DefinitionModels::RequestItemModel(*shown, manager->FrontEnd().resources[0], context->requests, handle);
    // The id of the variant shown, not necessarily `itemId`. It is written only on Ready; with
    // other results the caller's value stays.
    if (status == ArchiveStatus::Ready)
        variantId = shown->Id();
    return status;
}

ArchiveStatus AppModelSources::BuildModelFile(const ModelComponent& component, SharedPtr<Model>& out)
{
    Context* context = Models();
    if (context == nullptr)
        return ArchiveStatus::Pending;
    // Asked before the file is fetched, so nothing is read while models cannot be drawn. The
    // caller sees the same Pending as for a missing context.
    if (!hvn::IsModelRenderingEnabled(&context->render))
        return ArchiveStatus::Pending;
    ByteBufferList files;
    const ArchiveStatus status = context->files.FetchModel(component.modelId, files);
    if (status != ArchiveStatus::Ready)
        return status;
    // Guards the access to the first file below, the only one used.
    if (files.IsEmpty())
        return ArchiveStatus::NotFound;
    // A file that does not decode is as good as missing: the component keeps what it shows.
    const ByteBufferList::Entry& file = files[0];
    return ModelSource::BuildComponentModel(component, file.data.begin(), file.data.Size(), *context->render.materials,
                                            context->render.textures, out);
}

ArchiveStatus AppModelSources::RequestDefinitionModel(int32_t definitionId, bool secondaryList,
                                                      const ModelCustomisation* customisation, AssetHandle& handle)
{
    Context* context = Models();
    const ConfigDefinitions* registry = m_subsystems.definitions.get();
    if (context == nullptr || registry == nullptr || !registry->IsReady())
        return ArchiveStatus::Pending;
    DefinitionTypeManager* manager = registry->Manager(kTransformableType);
    if (manager == nullptr || definitionId < 0)
        return ArchiveStatus::NotFound;
    const SharedRef<TransformableDefinition>& definition =
        *registry->GetForTypeIndex<TransformableDefinition>(kTransformableType, definitionId);
    if (!definition)
        return ArchiveStatus::NotFound;
    // The two lists are cached under the same keys, so each has a set of its own.
    std::vector<ResourceSet>& sets = manager->FrontEnd().resources;
    // Both sets must exist even when only the first is wanted.
    if (sets.size() < 2)
        return ArchiveStatus::NotFound;
    // Declared outside the branch because `own` points to it until the request below returns.
    // Without a customisation `own` stays null and the definition's own models are used.
    TransformVariant variant;
    const TransformVariant* own = nullptr;
    if (customisation != nullptr) {
        variant = VariantOf(*customisation);
        own = &variant;
    }
    // FIXME: a definition with a transform table is shown as itself: the player's variables do
    // not choose its variant yet (the world's characters are drawn the same way).
    const DefinitionModels::TransformResolver itself = [](const TransformableDefinition& d) { return &d; };
    if (secondaryList)
        return DefinitionModels::RequestTransformableAltModel(*definition, sets[1], context->requests, handle, own,
                                                              itself);
    return DefinitionModels::RequestTransformableModel(*definition, sets[0], context->requests, handle, own, itself);
}

AnimationSource* AppModelSources::Animations()
{
    // The characters' source: the registry's sequences with their frames built on the queue.
    AppCharacterModels* models = m_subsystems.characterModels.get();
    return models != nullptr ? models->Animations() : nullptr;
}

bool AppModelSources::HasKeyedRecord(int32_t key)
{
    return m_subsystems.keyedRecords.Has(key, 0);
}

// Index -1 is the local player, 0 and up are slots of the player table, and anything below -1 is a
// key of the preview characters. With a local index of 5, both -1 and 5 give slot 5 and set
// `ownIndex`; 3 gives slot 3 without it, and -2 is looked up as a key.
SharedPtr<Character> AppModelSources::CharacterAt(int32_t index, bool& ownIndex) const
{
    const Subsystems& s = m_subsystems;
    const int32_t localIndex =
        s.playerRecords && s.playerRecords->player ? s.playerRecords->player->playerIndex : int32_t(-1);
    // Set before any lookup, so it holds even when no character is returned. The test for 0 and up
    // keeps a preview key from matching a negative local index.
    ownIndex = index == -1 || (index >= 0 && index == localIndex);
    if (index >= -1) {
        // Without a known local player, -1 ends here rather than being used as a slot number.
        if (!s.playerTable || (index == -1 && localIndex < 0))
            return SharedPtr<Character>();
        return s.playerTable->Slot(index == -1 ? localIndex : index);
    }
    if (!s.handlerContext)
        return SharedPtr<Character>();
    // Looked up, never made: a key the server has not given a character shows nothing.
    static const PlayerTableServices kNoServices;
    return GetPreview(s.handlerContext->keyedCharacters, index, false, kNoServices);
}

// True for any character found; one that is not a player gets an empty name. On false `name` is
// left as it was, while `ownIndex` is still set.
bool AppModelSources::FindCharacter(int32_t index, std::string& name, bool& ownIndex)
{
    const SharedPtr<Character> character = CharacterAt(index, ownIndex);
    if (!character)
        return false;
    const PlayerCharacter* player = AsPlayerCharacter(character);
    name.assign(player != nullptr ? player->server.displayName.CStr() : "");
    return true;
}

ArchiveStatus AppModelSources::RequestCharacterModel(int32_t index, AssetHandle& handle)
{
    bool ownIndex = false;
    const SharedPtr<Character> character = CharacterAt(index, ownIndex);
    auto* player = dynamic_cast<PlayerCharacter*>(character.Get());
    // Comes before the context check, so a character with no appearance is NotFound even while
    // nothing can be built yet.
    if (player == nullptr || !player->appearanceModels)
        return ArchiveStatus::NotFound;
    Context* context = Models();
    if (context == nullptr)
        return ArchiveStatus::Pending;
    return player->appearanceModels->BuildModel(context->requests, handle);
}

bool AppModelSources::BindCharacterPasses(int32_t index, int32_t first, int32_t second)
{
    bool ownIndex = false;
    const SharedPtr<Character> character = CharacterAt(index, ownIndex);
    auto* player = dynamic_cast<PlayerCharacter*>(character.Get());
    // False when the index has no player; otherwise the player's own answer. No context is needed,
    // so this works before models can be built.
    return player != nullptr && player->SetResourcePasses(first, second);
}

} // namespace hvn
