#pragma once

#include "core/Vector.h"

#include <cstdint>

namespace hvn {

class Canvas2D;
class Component;
class DrawServices;
class SpriteAtlas;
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
    // The component drawn at half opacity: the one being dragged, once its drag has started, when
    // its render mode is 0; null while there is none. Asked once per draw pass; only compared.
    [[nodiscard]] virtual const Component* DraggedComponent() const { return nullptr; }

protected:
    ~ChildDrawer() = default;
};

// What a component draws with: the canvas the walk holds, and the walk itself for children.
// The services are null where the walk has none: components then draw only what needs nothing
// from them. The services' sprite atlas and the walk's dragged component are asked once when the
// pass is made: a walk makes one pass per list, and its components draw through it without asking again.
struct DrawPass {
    DrawPass(Canvas2D& canvas, ChildDrawer& children, DrawServices* services = nullptr);

    Canvas2D& canvas;
    ChildDrawer& children;
    DrawServices* services = nullptr;
    // The services' atlas when the pass was made; null without services or atlas.
    SpriteAtlas* atlas = nullptr;
    // The walk's dragged component, drawn at half opacity; null while there is none.
    const Component* dragged = nullptr;
};

} // namespace hvn
