#pragma once

#include "ui/ComponentWithScroll.h"

namespace hvn {

// Type 0 and the special kinds built on it: a plain panel of children.
class ContainerComponent : public ComponentWithScroll {
public:
    ContainerComponent(InterfaceStore* store, uint16_t contentKind) : ComponentWithScroll(store, 0, contentKind) {}

    // Scroll extent; the oldest layout carries the opaque flag here, and only version 6 carries
    // content insets.
    void Decode(PacketBuffer& buffer, int32_t version) override;
};

// Type 11: children stacked in one direction with a fixed spacing.
class LinearContainerComponent : public ComponentWithScroll {
public:
    LinearContainerComponent(InterfaceStore* store, uint16_t contentKind)
        : ComponentWithScroll(store, 11, contentKind)
    {
    }

    void Decode(PacketBuffer& buffer, int32_t version) override;

    // True: top to bottom; false: left to right.
    bool vertical = false;
    uint8_t spacing = 0;
};

// Type 15: children placed in cells of a grid.
class GridContainerComponent : public ComponentWithScroll {
public:
    GridContainerComponent(InterfaceStore* store, uint16_t contentKind) : ComponentWithScroll(store, 15, contentKind) {}

    void Decode(PacketBuffer& buffer, int32_t version) override;

    uint8_t spacing = 0;
    // Columns and rows, or the cell width and height in cell-size mode.
    uint16_t columns = 0;
    uint16_t rows = 0;
    bool cellSizeMode = false;
};

} // namespace hvn
