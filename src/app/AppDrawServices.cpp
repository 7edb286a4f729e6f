/*
 * Supplies the drawing code with fonts, sprites, texts and limits taken from the subsystems, the
 * interface manager and the item definitions. The icon and model sources are made once with the
 * object, while the model picture renderer is made on demand and follows the current renderer.
 * Where a subsystem is missing, the answer is null, an empty text, false or the default of the
 * DrawServices base.
 */
#include "app/AppDrawServices.h"

#include "app/AppItemIcons.h"
#include "app/AppModelSources.h"
#include "app/Subsystems.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/GlobalRecords.h"
#include "gl/RenderDevice.h"
#include "net/WorldEndpoint.h"
#include "net/WorldEndpointList.h"
#include "text/FontCache.h"
#include "text/ItemLabel.h"
#include "textures/sprites/SpriteAtlas.h"
#include "ui/InterfaceManager.h"
#include "ui/ModelSpriteRenderer.h"

namespace hvn {

namespace {

// Presents a bare id and count as an item, which is the form the label builder reads, so a text
// can be made without a real item object.
class CountedItem final : public ItemLabelSource {
public:
    CountedItem(int32_t id, int32_t count) : m_id(id), m_count(count) {}
    [[nodiscard]] int32_t ItemId() const override { return m_id; }
    [[nodiscard]] int32_t ItemCount() const override { return m_count; }

private:
    int32_t m_id;
    int32_t m_count;
};

} // namespace

AppDrawServices::AppDrawServices(const Subsystems& subsystems, const InterfaceManager& manager,
                                 const ItemLabelDefinitions& items)
    : m_subsystems(subsystems), m_manager(manager), m_items(items), m_icons(std::make_unique<AppItemIcons>(subsystems))
    , m_modelSources(std::make_unique<AppModelSources>(subsystems))
{
}

// Defined here and not in the header because the unique_ptr members need the complete types of
// what they delete.
AppDrawServices::~AppDrawServices() = default;

ObjectSprites* AppDrawServices::Icons()
{
    return m_icons->Icons();
}

ModelSourceHost* AppDrawServices::ModelSources()
{
    return m_modelSources.get();
}

// The old object is dropped before a new one is made, as it is bound to the renderer it was built
// with. When the renderer goes away the comparison with null also fails, so the object is released
// and null is returned. The pointer must therefore be asked for again after a renderer change.
ModelSpriteRenderer* AppDrawServices::ModelSprites()
{
    Renderer* renderer = m_subsystems.renderer.get();
    if (m_modelSprites && m_modelSprites->ForRenderer() != renderer)
        m_modelSprites.reset();
    if (!m_modelSprites && renderer != nullptr)
        m_modelSprites = std::make_unique<ModelSpriteRenderer>(*renderer);
    return m_modelSprites.get();
}

Font* AppDrawServices::GetFont(int32_t fontId)
{
    FontCache* cache = FontCache::Instance();
    if (cache == nullptr || fontId < 0)
        return nullptr;
    // The cache keeps the font alive until it is evicted, which only a later GetFont can do.
    return cache->GetFont(fontId).Get();
}

Font* AppDrawServices::DefaultInterfaceFont()
{
    const ConfigDefinitions* registry = m_subsystems.definitions.get();
    const DefaultInterfaceDefinition* defaults =
        registry != nullptr ? registry->GetDefaultInterfaceDefinition() : nullptr;
    if (defaults == nullptr || defaults->FontId() == -1)
        return nullptr;
    return GetFont(defaults->FontId());
}

SpriteAtlas* AppDrawServices::Atlas()
{
    return m_subsystems.spriteAtlas.get();
}

int32_t AppDrawServices::Language() const
{
    return int32_t(m_subsystems.definitionLanguage);
}

// Indices 0 to 2 pick colour1 to colour3; any other index, or a missing record, gets the base
// class's colour. The mask drops the top byte, so 0xFF12AB34 is returned as 0x12AB34.
uint32_t AppDrawServices::CountColour(int32_t index) const
{
    const ConfigDefinitions* registry = m_subsystems.definitions.get();
    const GlobalRecord3* record = registry != nullptr ? registry->Globals().record3.get() : nullptr;
    if (record == nullptr || index < 0 || index > 2)
        return DrawServices::CountColour(index);
    const uint32_t colours[] = {record->colour1, record->colour2, record->colour3};
    return colours[index] & 0xFFFFFFu;
}

String AppDrawServices::ItemText(int32_t itemId, int32_t count)
{
    String text;
    // Clearing makes a failed build give an empty text, whatever the builder may have put there
    // before it failed.
    if (!ItemLabel::Build(text, CountedItem(itemId, count), m_items))
        text.Clear();
    return text;
}

// The tests run from left to right, so the record is read only after the lookup has filled it.
// Unknown items count as not stackable.
bool AppDrawServices::ItemStackable(int32_t itemId, int32_t /*count*/) const
{
    ItemLabelRecord record;
    return m_items.IsReady() && m_items.FindItem(itemId, record) && record.stackable;
}

uint32_t AppDrawServices::MaxTextureSize() const
{
    // A limit of 0 or less is treated like a missing device, so callers get the base class's limit
    // and not a zero size.
    if (RenderDevice* device = RenderDevice::Get(); device != nullptr && device->Caps().maxTextureSize > 0)
        return uint32_t(device->Caps().maxTextureSize);
    return DrawServices::MaxTextureSize();
}

bool AppDrawServices::TargetMode(String& verb, String& name) const
{
    return m_manager.TargetModeTexts(verb, name);
}

String AppDrawServices::WebBaseUrl() const
{
    const WorldEndpointList* endpoints = m_subsystems.worldEndpoints.get();
    if (endpoints == nullptr || !endpoints->Game())
        return String();
    return endpoints->Game()->BuildBaseUrl();
}

} // namespace hvn
