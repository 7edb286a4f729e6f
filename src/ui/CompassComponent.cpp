#include "ui/CompassComponent.h"

#include "ui/ComponentDraw.h"
#include "ui/ComponentServices.h"
#include "ui/InterfaceStore.h"
#include "ui/OverlayPainter.h"
#include "ui/WorldViewServices.h"

namespace hvn {

CompassComponent::CompassComponent(InterfaceStore* store, uint16_t contentKind)
    : GraphicComponent(store, contentKind)
{
}

CompassComponent::~CompassComponent() = default;

WorldViewServices* CompassComponent::Services() const
{
    ComponentServices* services = store != nullptr ? store->Services() : nullptr;
    return services != nullptr ? services->WorldViewLink() : nullptr;
}

void CompassComponent::Update(int32_t, int32_t, bool, bool, bool, uint8_t)
{
    WorldViewServices* services = Services();
    if (services == nullptr)
        return;
    if (m_sprite && services->DescribeSprite(m_sprite).loaded)
        return;
    // Retried every update until the archive answers and the file decodes; an entry the atlas
    // dropped is fetched again the same way.
    SpriteRefPtr loaded = services->LoadCompassSprite();
    if (loaded)
        m_sprite = std::move(loaded);
}

void CompassComponent::Draw(const DrawPass& pass, int32_t x, int32_t y, float)
{
    Canvas2DOverlayPainter painter(pass.canvas);
    DrawWith(painter, x, y);
}

void CompassComponent::DrawWith(OverlayPainter& painter, int32_t x, int32_t y)
{
    WorldViewServices* services = Services();
    if (services == nullptr || !m_sprite)
        return;
    const OverlaySprite sprite = services->DescribeSprite(m_sprite);
    float yaw = 0.0f;
    if (!sprite.loaded || !services->CameraYaw(yaw))
        return;
    // Centred on the decoded box whatever the sprite's own size; colour and alpha are not applied.
    const int32_t left = x - (sprite.width - width) / 2;
    const int32_t top = y - (sprite.height - height) / 2;
    painter.DrawRotatedQuad(left, top, left + sprite.width, top + sprite.height, 0xffffffffu, sprite, yaw);
}

} // namespace hvn
