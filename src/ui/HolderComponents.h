#pragma once

#include "ui/BasicComponents.h"
#include "ui/Containers.h"

#include <cstdint>

namespace hvn {

// Where the holder components publish their anchor point: the right edge of the last holder
// updated, 12 pixels above its top. Main thread only.
struct HolderAnchor {
    int32_t x = 0;
    int32_t y = 0;
};

// Content kind 1405 on type 0: an invisible container that publishes its anchor point every
// tick. It draws nothing, its children included; the child walk and the hit test visit it only
// while the holders are shown. Main thread only.
class ContainerHolderComponent final : public ContainerComponent {
public:
    ContainerHolderComponent(InterfaceStore* store, uint16_t contentKind) : ContainerComponent(store, contentKind) {}
    void Update(int32_t absoluteX, int32_t absoluteY, bool pressInside, bool pressed, bool inside,
                uint8_t frameFlag) override;
    void Draw(const DrawPass& pass, int32_t x, int32_t y, float opacity) override;
};

// Content kind 1405 on any other type: the text component's record and item slots, invisible,
// publishing its anchor point every tick. Main thread only.
class TextHolderComponent final : public TextComponent {
public:
    TextHolderComponent(InterfaceStore* store, uint16_t contentKind) : TextComponent(store, contentKind) {}
    void Update(int32_t absoluteX, int32_t absoluteY, bool pressInside, bool pressed, bool inside,
                uint8_t frameFlag) override;
    void Draw(const DrawPass& pass, int32_t x, int32_t y, float seconds) override;
};

} // namespace hvn
