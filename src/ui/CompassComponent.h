#pragma once

#include "textures/sprites/SpriteRef.h"
#include "ui/BasicComponents.h"

#include <cstdint>

namespace hvn {

class OverlayPainter;
class WorldViewServices;

// Content kind 1339 on type 5: the compass beside the minimap. It draws one fixed sprite, the
// compass sprite file rather than the one its record names, centred on its decoded box and
// turned by the camera's yaw every frame.
//
// Main thread only.
class CompassComponent final : public GraphicComponent {
public:
    static constexpr uint16_t kContentKind = 1339;

    CompassComponent(InterfaceStore* store, uint16_t contentKind);
    ~CompassComponent() override;

    // Loads the compass sprite while it is missing or no longer placed.
    void Update(int32_t absoluteX, int32_t absoluteY, bool pressInside, bool pressed, bool inside,
                uint8_t frameFlag) override;
    void Draw(const DrawPass& pass, int32_t x, int32_t y, float seconds) override;
    void DrawWith(OverlayPainter& painter, int32_t x, int32_t y);

    [[nodiscard]] const SpriteRefPtr& CompassSprite() const { return m_sprite; }

private:
    [[nodiscard]] WorldViewServices* Services() const;

    SpriteRefPtr m_sprite;
};

} // namespace hvn
