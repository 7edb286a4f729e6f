// The component draw walk: clip, culling, and the deferral of a dragged component.

#include "ui/InterfaceManager.h"

#include "ui/BasicComponents.h"
#include "ui/ComponentDraw.h"
#include "ui/DecodedInterface.h"
#include "ui/InterfaceHost.h"
#include "ui/InterfaceLink.h"
#include "ui/InterfaceStore.h"

#include "renderer/canvas/Canvas2D.h"
#include "renderer/canvas/ClipRect.h"

namespace hvn {

namespace {

// Draws a list of components under a merged clip rectangle and puts the caller's clip back
// afterwards. Each entry is placed relative to the list's origin, then either drawn or told
// through NotDrawn that it was culled. The source of a drag may be passed over once, leaving its
// list origin in m_drag for a later draw on top. An interface open on a component goes through the
// same list walk, with its id on m_path meanwhile so that it cannot be entered again inside
// itself.
constexpr uint16_t kOverlayContentKind = 1405;

// Render modes 0 and 2 draw a dragged component on top of everything, after the screen pass.
bool DefersWhileDragged(uint8_t renderMode, uint32_t settings)
{
    if (renderMode == 0 || renderMode == 2)
        return true;
    if (renderMode == 3)
        return false;
    // Any mode other than 0, 2 and 3 leaves the choice to bit 23 of the component's settings.
    return (settings & (1u << 23)) != 0;
}

} // namespace

void InterfaceManager::DrawComponentList(const Vector<ChildEntry>& list, int32_t x, int32_t y, int32_t clipX,
                                         int32_t clipY, int32_t clipWidth, int32_t clipHeight, float opacity)
{
    if (m_canvas == nullptr)
        return;
    const ClipRect saved = m_canvas->Clip();
    m_canvas->MergeClipRect(clipX, clipY, clipWidth, clipHeight, false);
    if (m_canvas->Clip().width <= 0 || m_canvas->Clip().height <= 0) {
        saved.Apply(*m_canvas);
        return;
    }
    const Vector<ChildEntry> entries = list;
    const ComponentPtr source = m_drag.source.Lock();
    // One pass for the whole list: what it asks of the services holds for every entry.
    const DrawPass pass {*m_canvas, *this, m_drawServices};
    for (const ChildEntry& entry : entries) {
        if (entry.hidden || !entry.child)
            continue;
        Component& c = *entry.child;
        if (c.contentKind == kOverlayContentKind && !m_host.OverlaysEnabled())
            continue;
        int32_t sx = x + c.computedX;
        int32_t sy = y + c.computedY;
        if (source.Get() == &c) {
            if (DefersWhileDragged(c.dragRenderMode, GetComponentSettings(c).settings) && !m_drag.deferred) {
                // The stored point is the origin of the list, not the component's own position, so
                // computedX and computedY still have to be added. With the flag set, the next
                // visit falls through and draws.
                m_drag.deferred = true;
                m_drag.deferredX = float(x);
                m_drag.deferredY = float(y);
                continue;
            }
            // The position follows the drag only once the frame pass has met the drag container
            // and stored its rectangle. Mode 3 keeps the component at its laid out place.
            if (m_drag.started && m_drag.containerSeen && c.dragRenderMode != 3) {
                float dx = 0.0f;
                float dy = 0.0f;
                GetDraggedPosition(dx, dy);
                sx = int32_t(dx);
                sy = int32_t(dy);
            }
        }
        const int32_t width = c.GetWidth();
        const int32_t height = c.GetHeight();
        const ClipRect& clip = m_canvas->Clip();
        if (width < 1 || height < 1) {
            // Edges that only touch the clip still count as visible: with clip.left 100, a
            // component at 40 of width 60 ends at 100 and is drawn, while one of width 59 is
            // culled.
            c.NotDrawn(m_drawServices);
        } else if (!clip.IsOff() &&
                   (sx + width < clip.left || sx > clip.right || sy > clip.bottom || sy + height < clip.top)) {
            c.NotDrawn(m_drawServices);
        } else if (GraphicComponent::IsPlainGraphic(c)) {
            // Lists hold graphics by the thousand: their Draw is called without the virtual call.
            static_cast<GraphicComponent&>(c).GraphicComponent::Draw(pass, sx, sy, opacity);
        } else {
            c.Draw(pass, sx, sy, opacity);
        }
    }
    saved.Apply(*m_canvas);
}

const Component* InterfaceManager::DraggedComponent() const
{
    if (!m_drag.started)
        return nullptr;
    const ComponentPtr source = m_drag.source.Lock();
    // The strong reference ends with this call, so the caller gets a plain pointer that does not
    // keep the component alive.
    return source && source->dragRenderMode == 0 ? source.Get() : nullptr;
}

void InterfaceManager::DrawSubInterface(int32_t uid, int32_t x, int32_t y, int32_t clipX, int32_t clipY,
                                        int32_t clipWidth, int32_t clipHeight, float opacity)
{
    LinkPtr link = FindLink(uint32_t(uid));
    if (!link || link->state != InterfaceLink::Open)
        return;
    // Without this test an interface that contains itself would recurse without end.
    if (InterfaceOnPath(link->interfaceId))
        return;
    ArchiveStatus status = ArchiveStatus::NotFound;
    const SharedPtr<DecodedInterface> tree = m_store.GetInterface(status, link->interfaceId, 0);
    if (status != ArchiveStatus::Ready || !tree)
        return;
    m_path.push_back(link->interfaceId);
    DrawComponentList(OpenList(*tree), x, y, clipX, clipY, clipWidth, clipHeight, opacity);
    m_path.pop_back();
}

} // namespace hvn
