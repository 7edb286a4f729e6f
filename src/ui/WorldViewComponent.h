#pragma once

#include "ui/Containers.h"
#include "ui/HeadProjection.h"

#include <cstdint>

namespace hvn {

class OverlayPainter;
class WorldViewServices;

// Content kinds 1337 and 1403 on type 0: the interface component through which the 3D world is
// shown. Each tick it tells the scene manager where it is and, while it is the component under
// the pointer, lets the mini menu pick at the pointer; each frame it renders the world into its
// rectangle, draws the character overlays on top and masks what lies beyond the camera's largest
// view with black bars. Its children are drawn over the world, as those of any layer.
//
// Main thread only.
class WorldViewComponent final : public ContainerComponent {
public:
    static constexpr uint16_t kContentKind = 1337;
    static constexpr uint16_t kSecondContentKind = 1403;
    static constexpr uint32_t kBarColour = 0x000000ff;

    WorldViewComponent(InterfaceStore* store, uint16_t contentKind);
    ~WorldViewComponent() override;

    void Update(int32_t absoluteX, int32_t absoluteY, bool pressInside, bool pressed, bool inside,
                uint8_t frameFlag) override;
    void Draw(const DrawPass& pass, int32_t x, int32_t y, float opacity) override;
    // The frame's drawing on any painter (the canvas in Draw, a recorder in tests).
    void DrawWith(OverlayPainter& painter, int32_t x, int32_t y);

    // Set by the factory: hands the interface manager a shared reference of this component.
    WeakPtr<Component> self;
    // Excess of the component over the camera's largest view, 0 or more.
    int32_t barWidth = 0;
    int32_t barHeight = 0;
    // Window position of the pointer at the last pick.
    float lastPointerX = -1.0f;
    float lastPointerY = -1.0f;

private:
    [[nodiscard]] WorldViewServices* Services() const;
};

} // namespace hvn
