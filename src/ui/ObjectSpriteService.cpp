/*
 * Finds or makes a slot for each distinct request, asks it for the sprite and drops it once the
 * answer is no longer Pending. Slots are asked only within Request, so a pending icon is collected
 * by repeating the same request.
 */
#include "ui/ObjectSpriteService.h"

#include "renderer/icons/ObjectSpriteSlot.h"
#include "textures/sprites/SpriteRef.h"

namespace hvn {

ObjectSpriteService::ObjectSpriteService(ObjectSpriteHost& host, IconRegistry registry)
    : m_host(host), m_registry(std::move(registry))
{
}

ObjectSpriteService::~ObjectSpriteService() = default;

ObjectSprites::IconResult ObjectSpriteService::Request(const IconRequest& request)
{
    // Outline and appearance are set only when a slot is created, so they must be part of its key.
    const SlotKey slotKey {request.itemId, request.count, request.outline, request.shadowColour,
                           request.playerAppearance};
    std::unique_ptr<ObjectSpriteSlot>& slot = m_slots[slotKey];
    if (!slot) {
        slot = std::make_unique<ObjectSpriteSlot>();
        slot->SetOutline(request.outline, int32_t(request.shadowColour));
        slot->SetUseResourceSet(request.playerAppearance);
    }
    bool changed = false;
    IconResult result;
    result.status = slot->GetSprite(m_host, request.itemId, request.count, changed);
    if (result.status == ArchiveStatus::Ready) {
        result.sprite = slot->Sprite();
        result.renderedNew = slot->RenderedNew();
        result.key = int64_t(slot->Key());
    }
    // Erasing destroys the slot and invalidates the reference, so the result is filled in first.
    if (result.status != ArchiveStatus::Pending)
        m_slots.erase(slotKey);
    return result;
}

void ObjectSpriteService::RegisterIcon(int64_t key)
{
    // Calling an empty std::function would throw.
    if (m_registry)
        m_registry(key);
}

} // namespace hvn
