#pragma once

#include "core/Vector.h"

#include <cstdint>

namespace hvn {

class Canvas2D;
class DrawServices;
struct ChildEntry;

// The walk that draws lists of components: the interface manager implements it, and containers
// call it to draw their children and the interface open inside them with the walk's own clip,
// culling, holder and drag rules.
//
// Main thread only.
class ChildDrawer {
public:
    // Narrows the clip to the rectangle, draws the list's entries at origin + their positions,
    // and restores the clip.
    virtual void DrawChildren(const Vector<ChildEntry>& list, int32_t originX, int32_t originY, int32_t clipX,
                              int32_t clipY, int32_t clipWidth, int32_t clipHeight, float opacity) = 0;
    // Draws the interface open inside the component with this uid, if any.
    virtual void DrawOpenInterface(int32_t uid, int32_t originX, int32_t originY, int32_t clipX, int32_t clipY,
                                   int32_t clipWidth, int32_t clipHeight, float opacity) = 0;

protected:
    ~ChildDrawer() = default;
};

// What a component draws with: the canvas the walk holds, and the walk itself for children.
// The services are null where the walk has none: components then draw only what needs nothing
// from them.
struct DrawPass {
    Canvas2D& canvas;
    ChildDrawer& children;
    DrawServices* services = nullptr;
};

} // namespace hvn
