#include "app/AppIconPreloadHost.h"

#include "app/AppInterfaces.h"
#include "app/KilnApp.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/ItemDefinitionManager.h"
#include "renderer/Renderer.h"
#include "renderer/canvas/Canvas2D.h"
#include "ui/ObjectSprites.h"

namespace hvn {

namespace {

// The definition type of items.
constexpr uint32_t kItemType = 10;

// Draws a remembered icon through the interfaces' icon service, asked afresh on every draw so
// that a service made again (a new renderer or atlas) is the one used.
class ServiceIconComponent final : public InventoryIconComponent {
public:
    explicit ServiceIconComponent(AppDrawServices& services) : m_services(services) {}

    void SetIcon(const ItemIconAtlasKey& icon) override { m_icon = icon; }

    // The key holds the stack variant's own id, so a count of 1 draws that definition.
    ArchiveStatus DrawIntoAtlas() override
    {
        ObjectSprites* icons = m_services.Icons();
        if (icons == nullptr)
            return ArchiveStatus::Pending;
        ObjectSprites::IconRequest request;
        request.itemId = m_icon.itemId;
        request.count = 1;
        request.outline = m_icon.outlineMode;
        request.shadowColour = m_icon.outlineColour;
        request.playerAppearance = m_icon.resourceSet;
        return icons->Request(request).status;
    }

private:
    AppDrawServices& m_services;
    ItemIconAtlasKey m_icon;
};

} // namespace

bool AppIconPreloadHost::DefinitionsSettled()
{
    return m_app.DefinitionsReady();
}

ArchiveStatus AppIconPreloadHost::FindItem(int32_t itemId)
{
    ConfigDefinitions* definitions = m_app.SubsystemObjects().definitions.get();
    auto* items = definitions ? dynamic_cast<ItemDefinitionManager*>(definitions->Manager(kItemType)) : nullptr;
    if (!items)
        return ArchiveStatus::NotFound;
    ArchiveStatus status = ArchiveStatus::NotFound;
    (void)items->Get(itemId, &status);
    return status;
}

std::unique_ptr<InventoryIconComponent> AppIconPreloadHost::CreateIconComponent()
{
    AppInterfaces* interfaces = m_app.GetInterfaces();
    if (interfaces == nullptr || interfaces->Services().Icons() == nullptr)
        return nullptr;
    return std::make_unique<ServiceIconComponent>(interfaces->Services());
}

void AppIconPreloadHost::PushClearedCanvasState()
{
    Renderer* renderer = m_app.SubsystemObjects().renderer.get();
    m_pushed = renderer != nullptr;
    if (m_pushed)
        renderer->Canvas().PushState(m_cleared);
}

void AppIconPreloadHost::PopCanvasState()
{
    Renderer* renderer = m_app.SubsystemObjects().renderer.get();
    if (m_pushed && renderer)
        renderer->Canvas().PopState();
    m_pushed = false;
}

} // namespace hvn
