#include "app/AppItemIcons.h"

#include "app/Subsystems.h"
#include "archive/ArchiveHandle.h"
#include "archive/ModelArchive.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/ItemDefinitionManager.h"
#include "models/requests/DefinitionModels.h"
#include "renderer/Renderer.h"
#include "renderer/icons/RendererObjectSpriteHost.h"
#include "textures/sprites/SpriteAtlas.h"
#include "ui/ObjectSpriteService.h"
#include "ui/PreloadList.h"

namespace hvn {

namespace {

// The definition type of items.
constexpr uint32_t kIconItemType = 10;

} // namespace

class AppItemIcons::Host final : public RendererObjectSpriteHost {
public:
    Host(const Subsystems& subsystems, Renderer& renderer, SpriteAtlas& atlas, ArchiveHandle& models)
        : RendererObjectSpriteHost(renderer, atlas)
        , m_subsystems(subsystems)
        , m_files(*subsystems.archiveStore, models)
    {
        m_render.materials = &renderer.Materials();
        m_render.textures = subsystems.textureManager.get();
        m_models.renderer = &m_render;
        m_models.queue = subsystems.assetQueue.get();
        m_models.files = &m_files;
    }

    // While the registry is not ready the item is Pending: the icon is asked for again later
    // instead of being drawn from an empty definition.
    SharedRef<ItemDefinition> FindItem(int32_t id, ArchiveStatus& status) override
    {
        ItemDefinitionManager* items = Items();
        if (items == nullptr) {
            status = ArchiveStatus::Pending;
            return SharedRef<ItemDefinition>();
        }
        status = ArchiveStatus::NotFound;
        const SharedRef<ItemDefinition>* found = items->Get(id, &status);
        if (status != ArchiveStatus::Ready || found == nullptr)
            return SharedRef<ItemDefinition>();
        return *found;
    }

    // FIXME: the player's appearance set is not kept by the application yet, so icons asked for
    // with it are built from the item's own models (their key still marks the request).
    ArchiveStatus RequestModel(const ItemDefinition& item, AssetHandle& handle, bool /*resourceSet*/) override
    {
        ItemDefinitionManager* items = Items();
        if (items == nullptr || items->FrontEnd().resources.empty())
            return ArchiveStatus::Pending;
        return DefinitionModels::RequestItemModel(item, items->FrontEnd().resources[0], m_models, handle);
    }

private:
    [[nodiscard]] ItemDefinitionManager* Items() const
    {
        ConfigDefinitions* registry = m_subsystems.definitions.get();
        if (registry == nullptr || !registry->IsReady())
            return nullptr;
        return dynamic_cast<ItemDefinitionManager*>(registry->Manager(kIconItemType));
    }

    const Subsystems& m_subsystems;
    ArchiveModelFiles m_files;
    ModelRenderContext m_render;
    ModelRequestContext m_models;
};

AppItemIcons::AppItemIcons(const Subsystems& subsystems) : m_subsystems(subsystems) {}

AppItemIcons::~AppItemIcons() = default;

ObjectSprites* AppItemIcons::Icons()
{
    const Subsystems& s = m_subsystems;
    Renderer* renderer = s.renderer.get();
    SpriteAtlas* atlas = s.spriteAtlas.get();
    if (renderer != m_renderer || atlas != m_atlas) {
        m_service.reset();
        m_host.reset();
        m_renderer = nullptr;
        m_atlas = nullptr;
    }
    if (m_service)
        return m_service.get();
    ArchiveHandle* models = s.archiveHandles ? s.archiveHandles->Find(kModelArchive) : nullptr;
    if (renderer == nullptr || atlas == nullptr || !s.definitions || !s.assetQueue || !s.archiveStore
        || models == nullptr)
        return nullptr;
    m_host = std::make_unique<Host>(s, *renderer, *atlas, *models);
    // Newly drawn icons join the application's icon list, so that the next start draws them ahead
    // and the atlas keeps them pinned meanwhile (the list takes them only once the warm-up is done).
    m_service = std::make_unique<ObjectSpriteService>(*m_host, [&s](int64_t key) {
        if (s.iconList)
            s.iconList->Use(key);
    });
    m_renderer = renderer;
    m_atlas = atlas;
    return m_service.get();
}

} // namespace hvn
