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
    // Draws the children inside the insets, then the interface open inside the container.
    void Draw(const DrawPass& pass, int32_t x, int32_t y, float opacity) override;
};

// Type 11: children stacked in one direction with a fixed spacing.
class PanelComponent : public ComponentWithScroll {
public:
    PanelComponent(InterfaceStore* store, uint16_t contentKind)
        : ComponentWithScroll(store, 11, contentKind)
    {
    }

    void Decode(PacketBuffer& buffer, int32_t version) override;
    void Draw(const DrawPass& pass, int32_t x, int32_t y, float opacity) override;
    // Takes "panel.spacing" from the skin (or its parent) when it has one.
    void ApplySkin() override;
    void ChildrenChanged() override { relayout = 1; }
    [[nodiscard]] bool NeedsChildLayout(int32_t /*query*/) override { return relayout != 0; }
    // Sizes and places the children along the stacking axis, static ones first, with one running
    // position; without force it does nothing unless a relayout is pending.
    [[nodiscard]] bool LayoutChildren(bool force) override;

    // True: top to bottom; false: left to right.
    bool vertical = false;
    int32_t spacing = 0;
    uint8_t relayout = 0;
};

// Type 15: children placed in cells of a grid.
class GridComponent : public ComponentWithScroll {
public:
    GridComponent(InterfaceStore* store, uint16_t contentKind) : ComponentWithScroll(store, 15, contentKind) {}

    void Decode(PacketBuffer& buffer, int32_t version) override;
    void Draw(const DrawPass& pass, int32_t x, int32_t y, float opacity) override;
    // Takes "grid.spacing" from the skin (or its parent) when it has one.
    void ApplySkin() override;
    void ChildrenChanged() override { relayout = 1; }
    [[nodiscard]] bool NeedsChildLayout(int32_t /*query*/) override { return relayout != 0; }
    // Places the children cell by cell, row after row, centring the grid; children beyond the
    // last row go to (width, height), out of view.
    [[nodiscard]] bool LayoutChildren(bool force) override;

    int32_t spacing = 0;
    // Columns and rows, or the cell width and height in cell-size mode.
    int32_t columns = 0;
    int32_t rows = 0;
    bool cellSizeMode = false;
    uint8_t relayout = 0;
};

} // namespace hvn
