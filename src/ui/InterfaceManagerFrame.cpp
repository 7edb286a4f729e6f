// The per-frame component pass and the hook events it raises.

#include "ui/InterfaceManager.h"

#include "core/ReportHook.h"
#include "ui/BasicComponents.h"
#include "ui/ButtonComponent.h"
#include "ui/CheckboxComponent.h"
#include "ui/ChangeLog.h"
#include "ui/ComponentHooks.h"
#include "ui/ComponentWithScroll.h"
#include "ui/DecodedInterface.h"
#include "ui/FocusTarget.h"
#include "ui/GraphicProperties.h"
#include "ui/InterfaceHost.h"
#include "ui/InterfaceLink.h"
#include "ui/InterfaceMessages.h"
#include "ui/InterfaceStore.h"
#include "ui/ListComponent.h"
#include "ui/WorldMapComponent.h"
#include "net/ServerConnection.h"
#include "core/PacketBuffer.h"
#include "vars/ControllerState.h"
#include "vars/KeyboardState.h"
#include "vars/MouseState.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace hvn {

namespace {

// Visits the component tree once per frame and turns pointer, keyboard, controller and change
// state into hook requests. RunFrame finds the interface that owns the list, RunFrameList takes a
// snapshot and VisitComponent handles one component, then calls RunFrameList again for its
// children and for an interface open on it. A Visit carries the clipped rectangle and pointer
// results of one component to PointerHooks. Components visited later lie over earlier ones, so an
// opaque one cancels pointer requests already queued. The walk also fills in the drag positions in
// m_drag that drawing uses.
constexpr uint16_t kFrameOverlayContentKind = 1405;
// Hooks 0 to 16: pointer, keyboard and controller hooks.
constexpr uint64_t kPointerHookMask = (uint64_t(1) << 17) - 1;
// Hooks 17 to 51: the change hooks and the others the pass looks at after the pointer hooks.
constexpr uint64_t kChangeHookMask = ((uint64_t(1) << 52) - 1) & ~kPointerHookMask;
// The change hooks of the serial kinds 1 to 11, in the order the pass tests them.
constexpr uint8_t kSerialHooks[ChangeLog::kSerialKindCount] = { 24, 25, 26, 27, 28, 31, 30, 32, 33, 34, 42 };
// The change hooks of id rings 1 to 6.
constexpr uint8_t kRingHooks[ChangeLog::kIdRingCount] = { 21, 22, 23, 18, 19, 20 };
// A controller axis counts beyond about a fifth of its range.
constexpr int32_t kAxisDeadZone = 6553;

} // namespace

// Results worked out once for one component and shared by the steps of its visit. right and bottom
// are the component's own edges, while left, top, clipRight and clipBottom are those edges cut to
// the parent's clip. The press fields stay at their defaults unless the tick's press lies in that
// cut rectangle.
struct InterfaceManager::Visit {
    int32_t ax = 0;
    int32_t ay = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t left = 0;
    int32_t top = 0;
    int32_t clipRight = 0;
    int32_t clipBottom = 0;
    float px = 0.0f;
    float py = 0.0f;
    bool inside = false;
    bool pressed = false;
    bool pressInside = false;
    bool pressCaptured = false;
    bool motionInside = false;
    float pressX = 0.0f;
    float pressY = 0.0f;
};

void InterfaceManager::RunFrame(const Vector<ChildEntry>& list, int32_t x, int32_t y, int32_t left, int32_t top,
                                int32_t right, int32_t bottom, float px, float py, uint8_t frameFlag)
{
    // The list's interface, when loaded, is held for the walk so that its own components need no
    // reference each.
    SharedPtr<DecodedInterface> owner;
    // The first entry with a child names the interface for the whole list. When that interface is
    // not loaded the owner is null, and every component in the snapshot then gets its own
    // reference.
    for (const ChildEntry& entry : list) {
        if (entry.child) {
            owner = m_store.LoadedInterface(int32_t(entry.child->interfaceId));
            break;
        }
    }
    RunFrameList(list, owner.Get(), x, y, left, top, right, bottom, px, py, frameFlag);
}

void InterfaceManager::RunFrameList(const Vector<ChildEntry>& list, const DecodedInterface* owner, int32_t x,
                                    int32_t y, int32_t left, int32_t top, int32_t right, int32_t bottom, float px,
                                    float py, uint8_t frameFlag)
{
    // The walk goes over a snapshot: hooks run at once and the close of a stale link may change
    // the list being walked or drop the last reference to what it held. A component the owner's
    // table holds lives as long as the owner (a decoded table never changes), which the caller
    // holds; any other gets a strong reference in the snapshot. The snapshots of the whole walk
    // share one stack, so a visit neither allocates nor touches a reference count for the passive
    // components that make up most of a tree.
    const size_t base = m_walkStack.size();
    // Cuts the stack back to its old size on every way out. A deeper list has therefore removed
    // its entries by the time its visit returns, and the indexes of this list stay right.
    struct Truncate {
        std::vector<WalkEntry>& stack;
        size_t size;
        ~Truncate() { stack.erase(stack.begin() + std::ptrdiff_t(size), stack.end()); }
    } truncate { m_walkStack, base };
    for (const ChildEntry& entry : list) {
        WalkEntry& snapshot = m_walkStack.emplace_back();
        Component* c = entry.child.Get();
        snapshot.component = c;
        snapshot.hidden = entry.hidden;
        // A valid index is not enough: the slot must hold this very object, or the owner would be
        // keeping a different component alive.
        const bool ownerHolds = c != nullptr && owner != nullptr && c->componentIndex < owner->components.Size() &&
                                owner->components[c->componentIndex].child.Get() == c;
        if (c != nullptr && !ownerHolds)
            snapshot.held = entry.child;
    }
    const size_t end = m_walkStack.size();
    // By index: deeper lists push onto the same stack and may move it.
    for (size_t i = base; i < end; ++i) {
        Component* c = m_walkStack[i].component;
        if (m_walkStack[i].hidden || c == nullptr ||
            (c->contentKind == kFrameOverlayContentKind && !m_host.OverlaysEnabled()))
            continue;
        // Tested on the plain pointer, before a reference is taken, so components that take no
        // part cost no reference count.
        if (!TakesPart(*c))
            continue;
        // An empty held means the owner test passed, so owner cannot be null here. The local copy
        // keeps the component alive through its visit and stays valid when deeper lists move the
        // stack.
        const ComponentPtr component =
            m_walkStack[i].held ? m_walkStack[i].held : owner->components[c->componentIndex].child;
        VisitComponent(component, owner, x, y, left, top, right, bottom, px, py, frameFlag);
    }
}

void InterfaceManager::VisitComponent(const ComponentPtr& component, const DecodedInterface* owner, int32_t x,
                                      int32_t y, int32_t left, int32_t top, int32_t right, int32_t bottom, float px,
                                      float py, uint8_t frameFlag)
{
    Component& c = *component;
    Visit v;
    v.px = px;
    v.py = py;
    v.ax = x + c.computedX;
    v.ay = y + c.computedY;
    // Type 9 reaches one unit further: with a computed width of 0 at ax 50 its right edge is 51,
    // so the rectangle is not empty and can still be hit.
    const int32_t extra = c.type == 9 ? 1 : 0;
    v.right = v.ax + c.computedWidth + extra;
    v.bottom = v.ay + c.computedHeight + extra;
    v.left = std::max(left, v.ax);
    v.top = std::max(top, v.ay);
    v.clipRight = std::min(right, v.right);
    v.clipBottom = std::min(bottom, v.bottom);
    const bool clipEmpty = v.clipRight <= v.left || v.clipBottom <= v.top;

    // Noted before the early return below, so a drag source that is clipped away entirely still
    // counts as seen.
    if (m_drag.source.Lock().Get() == &c) {
        m_drag.sourceSeen = true;
        m_drag.seenX = float(v.ax);
        m_drag.seenY = float(v.ay);
    }
    // A component clipped to nothing is visited only for its key triggers. For the others this
    // return leaves out the children as well.
    if (c.keyTriggers == nullptr && clipEmpty)
        return;
    if (c.type == 5) {
        const auto& graphic = static_cast<const GraphicComponent&>(c).graphic;
        if ((graphic.flags & 0x10) != 0 && c.alpha == 255)
            (void)c.SpriteKey();
    }

    // Left and top belong to the rectangle, right and bottom do not: between 10 and 20, the point
    // 10 is inside and 20 is outside. Neighbours that share an edge therefore never both take the
    // pointer. An empty rectangle contains no point.
    auto within = [&v](float qx, float qy) {
        return qx >= float(v.left) && qy >= float(v.top) && qx < float(v.clipRight) && qy < float(v.clipBottom);
    };
    FocusTarget* focus = FocusOwner();
    // The focus target's own area hides the pointer from components under it. Types above 9 must
    // also be the one in m_hovered, so being under the pointer is not enough for them.
    v.inside = within(px, py) && (focus == nullptr || !focus->ContainsPoint(int32_t(px), int32_t(py))) &&
               (c.type <= 9 || m_hovered.Lock().Get() == &c);

    if (v.inside) {
        // Must come before this component adds anything of its own: it clears the menu options and
        // pointer requests of those visited earlier, while this component's, added further down,
        // survive.
        if (c.opaque)
            OpaqueStep();
        if (!m_target.active) {
            // The last component visited under the pointer decides. Its own cursor wins, an opaque
            // one without a cursor resets to -1, and one that is neither leaves the earlier choice
            // standing.
            if (c.hoverCursor != Component::kUnset)
                m_cursorToShow = c.hoverCursor;
            else if (c.opaque)
                m_cursorToShow = -1;
        }
        if (!m_host.MenuBlocksInterfaces() && !(m_root && m_root->loadFlag))
            m_host.MenuCollectOptions(ChildEntry { 0, component });
        v.pressed = (m_mouse != nullptr && m_mouse->buttonHeld[0]) || m_host.HeldPointerCount() > 0;
    }

    // The tick's press.
    const MouseEvent* press = m_mouse != nullptr ? m_mouse->buttonRing.Oldest() : nullptr;
    if (press != nullptr && within(press->scaledX, press->scaledY)) {
        v.pressX = press->scaledX;
        v.pressY = press->scaledY;
        if (press->kind == 0) {
            // Types up to 9 take the press by its own position, even if the pointer has since
            // moved off. Other types must also have the pointer inside now.
            v.pressInside = v.inside || c.type <= 9;
            v.pressCaptured = focus != nullptr && focus->ContainsPoint(int32_t(press->scaledX), int32_t(press->scaledY));
            if (v.pressCaptured)
                v.pressInside = false;
            // A press on any component other than the focus owner asks for the focus to be
            // cleared.
            if (v.pressInside && (focus == nullptr || !focus->IsOwner(component)))
                m_clearFocusRequest = true;
            if (m_clearFocusRequest && focus != nullptr) {
                // A text input waiting to be sent goes now, before it loses focus.
                ComponentPtr holder = focus->GetOwner();
                if (holder && holder->type == 13) {
                    for (TransmitEntry& entry : m_transmits) {
                        if (entry.component.Lock().Get() == holder.Get())
                            TransmitTextInput(entry);
                    }
                }
            }
            // A new press of kind 0 allows drags again after a press of kind 2 has cancelled them.
            // While the flag is set, the drag start further down is left out.
            m_pressCancelled = false;
        } else if (press->kind == 2) {
            m_pressCancelled = true;
            ResetGesture();
            if (m_scroll.component.Lock())
                EndScrollDrag();
        }
    }
    if (m_mouse != nullptr && m_host.HeldPointerCount() == 1) {
        // With exactly one pointer held, its newest movement can stand in for the press. Movement
        // over the focus target's area hands the press to the focus owner, as a press there does.
        if (const MouseEvent* motion = m_mouse->moveRing.Newest()) {
            v.motionInside = within(motion->scaledX, motion->scaledY);
            if (focus != nullptr && focus->ContainsPoint(int32_t(motion->scaledX), int32_t(motion->scaledY)))
                v.pressCaptured = true;
        }
    }

    if (c.keyTriggers != nullptr && !m_host.ConsoleOpen() && (focus == nullptr || !focus->WantsTextInput()))
        KeyTriggers(component);

    if (!m_pressCancelled) {
        // Drag start: a press on the component (or on the focus holder that captured it).
        if (!m_drag.started && !GestureAxisStarted() && !ScrollAxisStarted()) {
            ComponentPtr candidate;
            if (v.pressCaptured && focus != nullptr)
                candidate = focus->GetOwner();
            else if (v.pressInside || m_heldPointers > m_previousHeldPointers)
                candidate = component;
            const ComponentHooks* candidateHooks = candidate ? candidate->Hooks() : nullptr;
            if (candidateHooks != nullptr &&
                (candidateHooks->Find(48) || candidateHooks->Find(47) || candidateHooks->Find(49))) {
                // A gesture component takes a pair of contacts and starts nothing else.
                if (m_gesture.ids[0] != -1 && m_gesture.ids[1] != -1 && !m_gesture.target.Lock())
                    m_gesture.target = candidate;
            } else if (candidate) {
                // The newest movement gives the start point if it lies in this component,
                // otherwise the press does. The start is then made relative to the visited
                // component: a point at 130 with ax 100 starts at 30.
                const float sx = v.motionInside && m_mouse != nullptr && m_mouse->moveRing.Newest() != nullptr
                                     ? m_mouse->moveRing.Newest()->scaledX
                                     : v.pressX;
                const float sy = v.motionInside && m_mouse != nullptr && m_mouse->moveRing.Newest() != nullptr
                                     ? m_mouse->moveRing.Newest()->scaledY
                                     : v.pressY;
                const int32_t startX = int32_t(sx - float(v.ax));
                const int32_t startY = int32_t(sy - float(v.ay));
                const bool menuInTheWay = m_host.MenuShown() && m_host.MenuBlocksInterfaces();
                // A blocking menu or a running scroll drag stops only the scroll drag from
                // starting; BeginDrag is called either way.
                if (!menuInTheWay && candidate->HasDragHooks() && !ScrollDragRunning())
                    StartScrollDrag(candidate, startX, startY);
                BeginDrag(candidate, startX, startY, m_root);
            }
        }
    }
    if (v.inside) {
        ComponentPtr source = m_drag.source.Lock();
        if (source && source.Get() != &c) {
            // The order matters: an opaque component first removes a target found beneath it, then
            // may become the target itself through settings bit 0x200000. The drag source is never
            // its own target.
            if (c.opaque)
                m_drag.dropTarget = ComponentWeakPtr();
            if (GetComponentSettings(c).settings & 0x200000)
                m_drag.dropTarget = component;
        }
    }
    // The rectangle is the container's full one, not the clipped one.
    if (m_drag.container.Lock().Get() == &c) {
        m_drag.rectX = v.ax;
        m_drag.rectY = v.ay;
        m_drag.rectWidth = v.right - v.ax;
        m_drag.rectHeight = v.bottom - v.ay;
        m_drag.containerSeen = true;
    }

    if (GraphicComponent::IsPlainGraphic(c))
        static_cast<GraphicComponent&>(c).GraphicComponent::Update(v.ax, v.ay, v.pressInside, v.pressed, v.inside,
                                                                   frameFlag);
    else
        c.Update(v.ax, v.ay, v.pressInside, v.pressed, v.inside, frameFlag);

    if (c.Hooks() != nullptr) {
        const uint64_t mask = c.Hooks()->Table().PresenceMask();
        // PointerHooks needs the old hovered and held values to notice a change, so they are
        // written here only for a component without pointer hooks.
        if (mask & kPointerHookMask)
            PointerHooks(component, v);
        else {
            const bool menuInTheWay = !m_drag.source.Lock() && m_host.MenuBlocksInterfaces();
            c.hovered = menuInTheWay ? 0 : (v.inside ? 1 : 0);
            c.held = (m_drag.source.Lock() || menuInTheWay) ? 0 : ((v.pressed || v.pressInside) ? 1 : 0);
        }
        TypeEvents(component);
        // Hook 37 depends on no input and is queued at every visit.
        if (const ComponentHook* hook = c.Hooks()->Find(37))
            m_tickList.Add(*hook, EventKeyOf(c), component);
        // While messages are held back the component's counters are not moved on, so the changes
        // made meanwhile are still found by a later pass.
        if ((mask & kChangeHookMask) && !m_host.MessageHeldBack())
            ChangeHooks(component);
        if (mask & kPointerHookMask)
            KeyboardHooks(component);
    } else {
        c.hovered = v.inside ? 1 : 0;
        c.held = v.pressInside ? 1 : 0;
    }

    ComponentWithScroll* container = ComponentRef::IsContainer(component);
    if (container == nullptr)
        return;
    // Scrolling moves the children against the scroll offset: with ax 100 and ScrollX 30, a child
    // whose computedX is 50 lands at 120. Type 0 also shifts them by its insets.
    int32_t cx = v.ax - c.ScrollX();
    int32_t cy = v.ay - c.ScrollY();
    if (c.type == 0) {
        cx += container->insetLeft;
        cy += container->insetTop;
    }
    // Static children go first, then script children, then the open interface. With OpaqueStep
    // this order decides who gets the pointer, so it has to match what lies on top. The clip
    // passed on is already cut to this component.
    RunFrameList(container->StaticChildrenInDrawOrder(), owner, cx, cy, v.left, v.top, v.clipRight, v.clipBottom,
                 px, py, frameFlag);
    RunFrameList(container->ScriptChildrenInDrawOrder(), owner, cx, cy, v.left, v.top, v.clipRight, v.clipBottom,
                 px, py, frameFlag);
    if (c.Uid() != -1) {
        LinkPtr link = FindLink(uint32_t(c.Uid()));
        if (link && link->state == InterfaceLink::Open) {
            ArchiveStatus status = ArchiveStatus::NotFound;
            const SharedPtr<DecodedInterface> tree = m_store.GetInterface(status, link->interfaceId, 0);
            if (status == ArchiveStatus::Ready && tree) {
                // A link whose target check fails is closed in the middle of the walk, which is
                // one reason the lists above are walked as snapshots.
                if (!link->CheckTarget()) {
                    CloseSubInterface(link, true, false);
                } else if (InterfaceOnPath(link->interfaceId)) {
                    Report(nullptr, __FILE__, __LINE__,
                           "Interface %d is open inside itself; the component pass does not enter it again",
                           link->interfaceId);
                } else {
                    // Every push needs its pop, as InterfaceOnPath reads this stack to recognise
                    // an interface that is already being walked.
                    m_path.push_back(link->interfaceId);
                    RunFrameList(OpenList(*tree), tree.Get(), cx, cy, v.left, v.top, v.clipRight, v.clipBottom,
                                 px, py, frameFlag);
                    m_path.pop_back();
                }
            }
        }
    }
    // Runs after the children have been visited, so sizes and positions changed here reach their
    // visits only in the next pass.
    if (container->NeedsChildLayout(0)) {
        for (const Vector<ChildEntry>* list :
             { &container->StaticChildrenInDrawOrder(), &container->ScriptChildrenInDrawOrder() }) {
            const Vector<ChildEntry> children = *list;
            for (const ChildEntry& entry : children) {
                if (ComponentRef::IsContainer(entry.child))
                    LayoutContainer(entry.child, false, false);
            }
        }
    }
}

// Takes the pointer away from everything visited before an opaque component. Only m_mainList is
// gone through, so the release and leave events in m_releaseList still go out.
void InterfaceManager::OpaqueStep()
{
    for (HookRequest& request : m_mainList.Requests()) {
        if (request.pointer) {
            // The request is marked and stays in the list. Clearing hovered makes the component
            // count as newly entered the next time the pointer reaches it.
            request.cancelled = 1;
            if (request.component)
                request.component->hovered = 0;
        }
    }
    // A drag still at tick 0 is dropped, so one begun beneath does not carry on. As this runs
    // before the drag start of the same visit, the opaque component can begin its own.
    if (m_drag.source.Lock() && m_drag.ticks == 0)
        EndDrag();
    // An opaque component over the world map ends its hover, pending click and drag.
    if (m_mapLink != nullptr)
        m_mapLink->ResetPointer();
    m_host.PointerOverOpaqueComponent();
    m_host.MenuClearCollected();
}

// Compares the held and hovered flags of the last pass with this visit and raises a hook for each
// change. Hook 0 marks the start of a hold, 1 its continuation and 2 its end; 4, 5 and 6 do the
// same for hovering. Positions are relative to the component's corner. Ends go to m_releaseList,
// the rest to m_mainList.
void InterfaceManager::PointerHooks(const ComponentPtr& component, const Visit& v)
{
    Component& c = *component;
    const uint64_t key = EventKeyOf(c);
    const int32_t mx = int32_t(v.px - float(v.ax));
    const int32_t my = int32_t(v.py - float(v.ay));
    auto raise = [&](uint8_t kind, HookRequestList& list, int32_t x, int32_t y) {
        if (const ComponentHook* hook = c.Hooks()->Find(kind))
            list.AddWithMouse(*hook, key, component, x, y, 1);
    };
    bool inside = v.inside;
    // Tested before a menu can clear inside, so the wheel still reaches a component while a menu
    // blocks the other pointer events. The notches travel as the y value.
    if (inside && m_wheelNotches != 0) {
        if (const ComponentHook* hook = c.Hooks()->Find(9))
            m_mainList.AddWithMouse(*hook, key, component, 0, m_wheelNotches, 1);
    }
    const bool dragging = bool(m_drag.source.Lock());
    const bool menuInTheWay = !dragging && m_host.MenuBlocksInterfaces();
    // Both cases end a hold. Only the menu also ends the hover; during a drag, components under
    // the pointer go on getting hover events.
    if (dragging || menuInTheWay) {
        if (menuInTheWay)
            inside = false;
        if (c.held) {
            c.held = 0;
            raise(2, m_releaseList, mx, my);
        }
    } else {
        // A press can start and end in one pass: if the button is already up, hook 0 is followed
        // directly by hook 2. If it is still down, hooks 0, 1 and 3 are raised together.
        if (!c.held && v.pressInside) {
            c.held = 1;
            raise(0, m_mainList, int32_t(v.pressX - float(v.ax)), int32_t(v.pressY - float(v.ay)));
        }
        if (c.held) {
            // pressed needs the pointer inside, so moving off the component ends the hold even
            // with the button down. Coming back with it still down raises only hook 3, since no
            // new press sets held.
            if (v.pressed) {
                raise(1, m_mainList, mx, my);
                raise(3, m_mainList, mx, my);
            } else {
                c.held = 0;
                raise(2, m_releaseList, mx, my);
            }
        } else if (v.pressed) {
            raise(3, m_mainList, mx, my);
        }
    }
    if (c.hovered && inside) {
        // hoverEvents silences hooks 4 and 5 only. The hovered flag is kept up to date regardless,
        // and hook 6 is still raised on leaving.
        if (hoverEvents)
            raise(5, m_mainList, mx, my);
    } else if (c.hovered && !inside) {
        c.hovered = 0;
        raise(6, m_releaseList, mx, my);
    } else if (!c.hovered && inside) {
        c.hovered = 1;
        if (hoverEvents) {
            raise(4, m_mainList, mx, my);
            raise(5, m_mainList, mx, my);
        }
    }
}

// Turns the state that a component's type has gathered into hook requests, then marks that state
// as delivered so the next pass does not repeat it. The component must have hooks, as the table is
// read without a null test.
void InterfaceManager::TypeEvents(const ComponentPtr& component)
{
    Component& c = *component;
    const uint64_t key = EventKeyOf(c);
    const ComponentHook* stateHook = c.Hooks()->Find(50);
    switch (c.type) {
    case 10: {
        auto& button = static_cast<ButtonComponent&>(c);
        // A cancelled click drops its deferred operations before the click state is looked at, so
        // they cannot be replayed below.
        if (button.clickCancelled) {
            DropDeferredOps(component);
            button.clickCancelled = 0;
        }
        if (button.state != ButtonComponent::kClicked)
            break;
        ReplayDeferredOps(component);
        int32_t first = 0;
        int32_t second = 0;
        button.DeliveryValues(first, second);
        if (stateHook != nullptr)
            m_mainList.AddWithMouse(*stateHook, key, component, first, second, 0);
        // Leaving kClicked makes the click go out once, even if the button stays in this state for
        // several passes.
        button.state = ButtonComponent::kDelivered;
        break;
    }
    case 12: {
        auto& box = static_cast<CheckboxComponent&>(c);
        if (!box.clickPending)
            break;
        ReplayDeferredOps(component);
        const int32_t state = box.ticked ? 1 : 0;
        // The hook gets the new state and its opposite: 1 and 0 when ticked, 0 and 1 when not.
        if (stateHook != nullptr)
            m_mainList.AddWithMouse(*stateHook, key, component, state, state ^ 1, 0);
        box.clickPending = 0;
        break;
    }
    case 16: {
        auto& list = static_cast<ListComponent&>(c);
        const ComponentHook* hook = c.Hooks()->Find(52);
        const bool transmit = (GetComponentSettings(c).settings & 0x1000000) != 0;
        const int32_t uid = c.Uid();
        // 0xffff takes the place of the child id for a component that is not dynamic.
        const int32_t child = c.IsDynamic() ? c.dynamicChildId : 0xffff;
        for (const ListComponent::Event& event : list.events) {
            if (hook != nullptr)
                m_mainList.AddWithMouse(*hook, key, component, event.value, event.kind, 0);
            // Only events of kind 0 and 1 are sent to the server, and only with settings bit
            // 0x1000000; the hook above gets every kind. Without a connection the message is
            // dropped, as the events are cleared afterwards.
            if (transmit && (event.kind == 0 || event.kind == 1)) {
                if (SharedPtr<ServerConnection> connection = m_host.ActiveConnection()) {
                    (void)SendInterfaceMessage(*connection, InterfaceMessages::kComponentOpValue,
                                               [&](PacketBuffer& body) {
                                                   InterfaceMessages::WriteComponentOpValue(body, uid, child,
                                                                                            event.value, event.kind);
                                               });
                }
            }
        }
        list.events.Clear();
        break;
    }
    case 13: {
        auto& input = static_cast<TextInputComponent&>(c);
        if (input.eventState != 1 && !input.changed)
            break;
        if (GetComponentSettings(c).settings & 0x1000000) {
            bool listed = false;
            for (TransmitEntry& entry : m_transmits) {
                if (entry.component.Lock().Get() == &c) {
                    listed = true;
                    // An entry already waiting is sent without further delay when eventState is 1
                    // or the change is immediate. An ordinary change leaves its countdown alone,
                    // so steady typing does not keep putting the message off.
                    if (input.eventState == 1 || input.immediate)
                        entry.ticksLeft = 0;
                }
            }
            // At most one entry waits for each input. A new one starts at 100, or at 0 for an
            // immediate change.
            if (!listed && input.changed)
                QueueTextInputTransmit(component, input.immediate ? 0 : 100);
        }
        if (const ComponentHook* hook = c.Hooks()->Find(51)) {
            HookRequest& request = m_mainList.Add(*hook, key, component);
            request.eventText = input.CurrentText();
            // mouseX carries the reason for the event here: 1 for eventState 1, 2 for an immediate
            // change and 0 for an ordinary one. The first reason wins if both hold.
            request.mouseX = input.eventState == 1 ? 1 : input.immediate ? 2 : 0;
        }
        if (input.eventState == 1)
            input.eventState = 2;
        input.changed = 0;
        input.immediate = 0;
        break;
    }
    default:
        break;
    }
}

// Compares the component's counters with the change log and raises each matching hook at most once
// per pass, however many changes came in. Rings carry ids that a hook can filter by; the serial
// kinds carry only the time of their last change.
void InterfaceManager::ChangeHooks(const ComponentPtr& component)
{
    if (m_changeLog == nullptr)
        return;
    Component& c = *component;
    ComponentHooks& hooks = c.MutableHooks();
    const uint64_t key = EventKeyOf(c);
    for (int ring = 0; ring < ChangeLog::kIdRingCount; ++ring) {
        const uint8_t kind = kRingHooks[ring];
        const int list = kind - ComponentHooks::kFirstIdListHook;
        const ChangeLog::IdRing& log = m_changeLog->rings[size_t(ring)];
        uint32_t& seen = hooks.lastCounters[list];
        const ComponentHook* hook = hooks.Find(kind);
        if (hook == nullptr || log.counter <= seen)
            continue;
        const Vector<int32_t>& watch = hooks.IdList(list);
        // An empty watch list matches any change. If more than kRingSize entries are new, some
        // were overwritten unread, so the hook is raised without a look at the ids rather than
        // miss one.
        bool raise = watch.IsEmpty() || log.counter - seen > ChangeLog::kRingSize;
        // Entries run from seen up to but not including counter: with seen 5 and counter 8,
        // numbers 5, 6 and 7 are checked, each at its number modulo the ring size.
        for (uint32_t n = seen; !raise && n < log.counter; ++n) {
            const int32_t id = log.ids[n % ChangeLog::kRingSize];
            raise = std::find(watch.begin(), watch.end(), id) != watch.end();
        }
        if (raise)
            m_mainList.Add(*hook, key, component);
        seen = log.counter;
    }
    for (int kind = 0; kind < ChangeLog::kSerialKindCount; ++kind) {
        // An equal serial counts as changed, so a change stamped with the serial the last pass
        // ended on is not lost.
        if (hooks.lastSerial > m_changeLog->serials[size_t(kind)])
            continue;
        if (const ComponentHook* hook = hooks.Find(kSerialHooks[kind]))
            m_mainList.Add(*hook, key, component);
    }
    // Moved on only after the loop, because all kinds are compared with the same old value.
    hooks.lastSerial = m_changeLog->serial;
}

void InterfaceManager::KeyboardHooks(const ComponentPtr& component)
{
    Component& c = *component;
    const uint64_t key = EventKeyOf(c);
    if (!m_keys.IsEmpty() || !m_characters.IsEmpty()) {
        FocusTarget* focus = FocusOwner();
        if (focus != nullptr && focus->WantsTextInput())
            return;
        if (const ComponentHook* hook = c.Hooks()->Find(10)) {
            size_t k = 0;
            size_t t = 0;
            // Merges two lists that must each be in time order, taking the key first on a tie.
            // Keys at 5 and 9 with characters at 5 and 7 come out as key 5, character 5, character
            // 7, key 9.
            while (k < m_keys.Size() || t < m_characters.Size()) {
                const bool takeKey =
                    t == m_characters.Size() || (k < m_keys.Size() && m_keys[k].time <= m_characters[t].time);
                const KeyEvent& event = takeKey ? m_keys[k++] : m_characters[t++];
                HookRequest& request = m_mainList.Add(*hook, key, component);
                request.keyCode = event.key;
                request.keyChar = event.character;
            }
        }
    }
    if (m_controller == nullptr || m_host.CameraTakesController())
        return;
    auto raise = [&](const ComponentHook* hook, int32_t b, int32_t a) {
        HookRequest& request = m_mainList.Add(*hook, key, component);
        request.valueB = b;
        request.valueA = a;
    };
    if (const ComponentHook* hook = c.Hooks()->Find(11)) {
        for (const ControllerButtonEvent& event : m_controllerEvents)
            raise(hook, event.button, event.state);
    }
    if (const ComponentHook* hook = c.Hooks()->Find(13)) {
        for (int axis = 0; axis < ControllerState::kAxisCount; ++axis) {
            const int32_t value = m_controller->axes[size_t(axis)];
            // The limit itself does not count: 6553 raises nothing, 6554 and -6554 do. The hook is
            // raised again at each pass for as long as the axis stays out there.
            if (std::abs(value) > kAxisDeadZone)
                raise(hook, axis, value);
        }
    }
    if (const ComponentHook* hook = c.Hooks()->Find(14)) {
        for (int trigger = 0; trigger < 2; ++trigger) {
            if (m_controller->hats[size_t(trigger)] != 0)
                raise(hook, trigger, m_controller->hats[size_t(trigger)]);
        }
        // Buttons share hook 14 and its index range with the two triggers. valueA tells them
        // apart: a trigger is raised only with a value other than 0, a button always with 0.
        if (m_controller->buttonsHeld != 0) {
            for (int button = 0; button < ControllerState::kButtonCount; ++button) {
                if (m_controller->buttons[size_t(button)])
                    raise(hook, button, 0);
            }
        }
    }
}

// Fires a slot when its character was typed or one of its key codes is held with the right
// modifiers, and uses nextFire to space the repeats. A nextFire of 0 means the slot is at rest, so
// its next firing is the first of a series. The caller must have checked that keyTriggers is set.
void InterfaceManager::KeyTriggers(const ComponentPtr& component)
{
    KeyTriggerTable& table = *component->keyTriggers;
    const int32_t tick = m_host.TickCounter();
    const uint32_t modifiers = m_keyboard != nullptr ? m_keyboard->tickModifiers : 0;
    // Bits 1, 2 and 4 require Ctrl, Alt and Shift, and bit 8 requires that none of them is down.
    // Extra modifiers are allowed: mask 1 passes with Ctrl and Shift together, and mask 0 passes
    // with anything.
    auto maskSatisfied = [modifiers](int32_t mask) {
        const bool shift = modifiers & KeyboardState::Shift;
        const bool alt = modifiers & KeyboardState::Alt;
        const bool ctrl = modifiers & KeyboardState::Ctrl;
        if ((mask & 8) && (shift || alt || ctrl))
            return false;
        if ((mask & 2) && !alt)
            return false;
        if ((mask & 1) && !ctrl)
            return false;
        if ((mask & 4) && !shift)
            return false;
        return true;
    };
    for (int slot = 0; slot < KeyTriggerTable::kSlotCount; ++slot) {
        bool fire = false;
        bool stop = false;
        const int32_t character = table.character[slot];
        if (character > 0) {
            bool typed = false;
            for (const KeyEvent& event : m_characters)
                typed = typed || event.character == character;
            // The character in m_heldKey does not fire this way. One that comes too early skips
            // the whole slot, key codes included.
            if (typed && character != m_heldKey.character) {
                if (tick < table.nextFire[slot])
                    continue;
                fire = true;
            }
        }
        if (!fire) {
            bool anyHeld = false;
            for (size_t k = 0; k < table.keyCodes[slot].Size() && !fire && !stop; ++k) {
                const int32_t code = table.keyCodes[slot][k];
                const bool isHeld = m_keyboard != nullptr && code >= 0 && code < KeyboardState::kKeyCount &&
                                    m_keyboard->tick[size_t(code)];
                if (!isHeld)
                    continue;
                // The key in m_heldKey blocks the slot. It also puts the slot at rest, unless an
                // earlier code in the list is held with the wrong modifiers.
                if (code == m_heldKey.key) {
                    if (!anyHeld)
                        table.nextFire[slot] = 0;
                    stop = true;
                    break;
                }
                // Stopping here leaves nextFire untouched, so the wait goes on while the key is
                // down.
                if (tick < table.nextFire[slot]) {
                    stop = true;
                    break;
                }
                if (maskSatisfied(table.modifierMasks[slot][k]))
                    fire = true;
                else
                    anyHeld = true;
            }
            if (!fire) {
                // With none of the slot's keys down the slot returns to rest, so the next press
                // fires at once instead of waiting out an old interval.
                if (!stop && !anyHeld)
                    table.nextFire[slot] = 0;
                continue;
            }
        }
        // Slots 0 to 9 run operations 1 to 10. Higher slots enter target mode, after ending one
        // that is still active.
        if (slot < 10) {
            ExecuteComponentOp(component, component->Uid(), component->IsDynamic() ? component->dynamicChildId : 0xffff,
                               slot + 1, String());
        } else {
            CancelTargetModeIfActive();
            const String opBase(component->opBaseText.CStr());
            EnterTargetMode(component, &opBase);
        }
        const int32_t interval = table.interval[slot];
        // Without an interval the slot fires once and then waits until releasing the keys sets
        // nextFire back to 0.
        if (interval <= 0)
            table.nextFire[slot] = std::numeric_limits<int32_t>::max();
        else if (table.nextFire[slot] != 0)
            table.nextFire[slot] = tick + interval;
        else
            table.nextFire[slot] = tick + interval + table.extraDelay[slot];
    }
}

} // namespace hvn
