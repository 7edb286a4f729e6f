#pragma once

#include "ui/Containers.h"

#include <cstdint>
#include <memory>

namespace hvn {

class MapView;
class MinimapServices;
class OverlayPainter;

// Content kind 1338 on type 0: the map around the player, top-down, turned with the camera and
// zoomed with the wheel. The component owns the map view that draws the squares into "mb" and
// composes "mc"; it feeds it the focus, level, yaw and zoom each frame and shows the centre of
// "mc" in its rectangle. While the pointer is over it, it offers the option menu the tile under
// the pointer. Its children are not drawn.
//
// Main thread only.
class MinimapComponent final : public ContainerComponent {
public:
    static constexpr uint16_t kContentKind = 1338;
    static constexpr uint32_t kBlankColour = 0x000000ffu;
    // A camera focus farther than one square from the player is not followed.
    static constexpr float kFarFocus = 32768.0f;

    MinimapComponent(InterfaceStore* store, uint16_t contentKind);
    ~MinimapComponent() override;

    void Update(int32_t absoluteX, int32_t absoluteY, bool pressInside, bool pressed, bool inside,
                uint8_t frameFlag) override;
    void Draw(const DrawPass& pass, int32_t x, int32_t y, float opacity) override;
    // The frame's drawing on any painter (the canvas in Draw, a recorder in tests).
    void DrawWith(OverlayPainter& painter, int32_t x, int32_t y);

    // Null until the first drawn frame.
    [[nodiscard]] MapView* View() const { return m_mapView.get(); }
    // Lets go of the map view (the services it was made with are going); the next frame makes
    // another.
    void DropMapView();

    // Set by the factory: the minimap names itself the current one when it makes its map view.
    WeakPtr<Component> self;

private:
    [[nodiscard]] MinimapServices* Services() const;

    std::unique_ptr<MapView> m_mapView;
};

} // namespace hvn
