#include "app/AppIconPreloadHost.h"

#include "app/KilnApp.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/ItemDefinitionManager.h"
#include "renderer/Renderer.h"
#include "renderer/canvas/Canvas2D.h"

namespace hvn {

namespace {

// The definition type of items.
constexpr uint32_t kItemType = 10;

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
    return nullptr;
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
