// Dragging a component: the start, the bounding container, the dragged position and the per-tick
// drag pass with its hooks and the drop message.

#include "ui/InterfaceManager.h"

#include "core/PacketBuffer.h"
#include "net/ServerConnection.h"
#include "ui/ComponentHooks.h"
#include "ui/DecodedInterface.h"
#include "ui/InterfaceHost.h"
#include "ui/InterfaceMessages.h"
#include "ui/InterfaceStore.h"
#include "vars/MouseState.h"

#include <cstdlib>

namespace hvn {

// Starts nothing while an earlier drag still has its source, or while a menu is shown. The
// component must also have a nonzero depth in settings bits 18 to 20, have bit 23 set, or carry
// its own dragContainer.
void InterfaceManager::BeginDrag(const ComponentPtr& component, int32_t grabX, int32_t grabY,
                                 const SharedPtr<DecodedInterface>& tree)
{
    if (!component || m_drag.source.Lock() || m_host.MenuShown())
        return;
    const uint32_t settings = GetComponentSettings(*component).settings;
    if ((settings & (7u << 18)) == 0 && (settings & (1u << 23)) == 0 && !component->dragContainer.Lock())
        return;
    // Source and tree go into m_drag first, because FindDragContainer takes no component and reads
    // both from there.
    m_drag.source = component;
    m_drag.tree = tree;
    m_drag.freeBounds = false;
    bool freeBounds = false;
    ComponentPtr container = FindDragContainer(freeBounds);
    // The component's own dragContainer is only a fallback for when the settings name no ancestor.
    // If the search chose free bounds instead, the block below drops this fallback again.
    if (!container)
        container = component->dragContainer.Lock();
    m_drag.container = container;
    if (freeBounds) {
        m_drag.container = ComponentWeakPtr();
        m_drag.freeBounds = true;
    }
    m_drag.ticks = 0;
    m_drag.started = false;
    m_drag.grabX = float(grabX);
    m_drag.grabY = float(grabY);
}

// Walks up from the drag source by the number of parents its settings ask for. A null result has
// two meanings: with freeBounds true no container limits the drag, with freeBounds false the
// settings named none and the caller may use another.
ComponentPtr InterfaceManager::FindDragContainer(bool& freeBounds)
{
    freeBounds = false;
    ComponentPtr source = m_drag.source.Lock();
    if (!source)
        return ComponentPtr();
    const uint32_t settings = GetComponentSettings(*source).settings;
    auto boundByCanvas = [&]() {
        freeBounds = true;
        m_drag.container = ComponentWeakPtr();
        m_drag.freeBounds = true;
        return ComponentPtr();
    };
    if (settings & (1u << 23))
        return boundByCanvas();
    // The three bits give a depth of 0 to 7. Settings of 0x80000 shift down to 2, so the container
    // is the parent of the source's parent.
    const uint32_t depth = (settings >> 18) & 7;
    if (depth == 0)
        return ComponentPtr();
    SharedPtr<DecodedInterface> tree = m_drag.tree.Lock();
    const uint16_t firstParent = source->parentIndex;
    ComponentPtr current = source;
    for (uint32_t step = 0; step < depth; ++step) {
        const uint16_t p = current->parentIndex;
        if (!(p == Component::kUnset || p == firstParent) || !tree)
            return boundByCanvas();
        ArchiveStatus status = ArchiveStatus::NotFound;
        // A parent in another interface is found through the link that holds that interface.
        ComponentPtr next;
        if (current->interfaceId == uint16_t(tree->interfaceId)) {
            next = GetParentComponent(status, *current, *tree);
        } else {
            ArchiveStatus treeStatus = ArchiveStatus::NotFound;
            const SharedPtr<DecodedInterface> other = m_store.GetInterface(treeStatus, current->interfaceId, 0);
            // An interface that isn't Ready leaves next null, and the drag then falls back to free
            // bounds.
            if (treeStatus == ArchiveStatus::Ready && other)
                next = GetParentComponent(status, *current, *other);
        }
        if (!next)
            return boundByCanvas();
        current = next;
    }
    return current;
}

// Takes the grab offset from the pointer, then keeps the component inside the drag rectangle. With
// rectX 100, rectWidth 200, a width of 50, the pointer at 400 and grabX 10, x starts at 390 and is
// pulled back to 250.
void InterfaceManager::GetDraggedPosition(float& x, float& y) const
{
    float px = 0.0f;
    float py = 0.0f;
    m_host.PointerOnCanvas(px, py);
    ComponentPtr source = m_drag.source.Lock();
    const float w = source ? float(source->computedWidth) : 0.0f;
    const float h = source ? float(source->computedHeight) : 0.0f;
    x = px - m_drag.grabX;
    if (x < float(m_drag.rectX))
        x = float(m_drag.rectX);
    // The far edge is tested last, so it wins when the component is wider than the rectangle: x
    // then ends up left of rectX.
    if (x + w > float(m_drag.rectX + m_drag.rectWidth))
        x = float(m_drag.rectX + m_drag.rectWidth) - w;
    y = py - m_drag.grabY;
    if (y < float(m_drag.rectY))
        y = float(m_drag.rectY);
    if (y + h > float(m_drag.rectY + m_drag.rectHeight))
        y = float(m_drag.rectY + m_drag.rectHeight) - h;
}

// Ticks and grab offsets keep their old values here, since BeginDrag sets them for the next drag.
// Releasing source is what lets BeginDrag accept one.
void InterfaceManager::DragState::Reset()
{
    source.Release();
    tree.Release();
    started = false;
    container.Release();
    freeBounds = false;
}

void InterfaceManager::EndDrag()
{
    m_drag.Reset();
}

// Does one pass for the current drag. While held, it may start the drag and runs hook 7; on
// release, it ends as a click if the drag never started, otherwise as a drop.
void InterfaceManager::RunDragPass()
{
    ComponentPtr source = m_drag.source.Lock();
    if (!source)
        return;
    float dx = 0.0f;
    float dy = 0.0f;
    GetDraggedPosition(dx, dy);
    int32_t hookX = int32_t(dx);
    int32_t hookY = int32_t(dy);
    // With a container, hooks get a position within its scrolled content: dx 150, rectX 100 and
    // ScrollX 30 give 80. With free bounds they get the dragged position as it is.
    if (!m_drag.freeBounds) {
        ComponentPtr container = m_drag.container.Lock();
        hookX = int32_t(dx - float(m_drag.rectX) + float(container ? container->ScrollX() : 0));
        hookY = int32_t(dy - float(m_drag.rectY) + float(container ? container->ScrollY() : 0));
    }
    const bool buttonHeld = m_mouse != nullptr && (m_mouse->buttonHeld[0] || m_mouse->buttonHeld[1] || m_mouse->buttonHeld[2]);
    // A second held pointer makes this false even with a mouse button down, so the pass goes on as
    // if the component had been released.
    const bool held = (buttonHeld || m_heldPointers > 0) && m_heldPointers <= 1;
    const ComponentHooks* hooks = source->Hooks();
    if (held) {
        // Starting needs more than dragDelay ticks and a move beyond the dead zone on at least one
        // axis. With a dead zone of 5, a move of 5 is ignored and 6 starts the drag.
        if (!m_drag.started && !m_pressCancelled && m_drag.ticks > int32_t(source->dragDelay)) {
            const int32_t mx = int32_t(dx - m_drag.seenX);
            const int32_t my = int32_t(dy - m_drag.seenY);
            if (std::abs(mx) > source->dragDeadZone || std::abs(my) > source->dragDeadZone)
                m_drag.started = true;
        }
        // Runs on every held pass once started, including the one that started it, whether or not
        // the pointer moved.
        if (m_drag.started && hooks != nullptr) {
            if (const ComponentHook* hook = hooks->Find(7)) {
                HookRequest request(*hook, EventKeyOf(*source), source);
                request.mouseX = hookX;
                request.mouseY = hookY;
                m_runner.RunHook(request, HookRunner::kInstructionLimit);
            }
        }
        return;
    }
    if (!m_drag.started) {
        // GetDraggedPosition subtracts the grab offset, so adding it back turns the seen position
        // into a pointer position for the click.
        m_host.MenuRunPendingClick(m_drag.seenX + m_drag.grabX, m_drag.seenY + m_drag.grabY);
        EndDrag();
        return;
    }
    CancelTargetModeIfActive();
    ComponentPtr target = m_drag.dropTarget.Lock();
    ComponentPtr container = m_drag.container.Lock();
    if (target && container && !m_drag.freeBounds) {
        // The target counts only inside the drag container.
        bool within = false;
        // The walk begins at the target itself, so dropping on the container also counts.
        for (ComponentPtr walk = target; walk && !within; walk = walk->parent.Lock())
            within = walk.Get() == container.Get();
        if (!within)
            target.Reset();
    }
    // Hook 8 runs even without a valid target; dragTarget is then null and no drop message
    // follows.
    if (hooks != nullptr) {
        if (const ComponentHook* hook = hooks->Find(8)) {
            HookRequest request(*hook, EventKeyOf(*source), source);
            request.mouseX = hookX;
            request.mouseY = hookY;
            request.dragTarget = target;
            m_runner.RunHook(request, HookRunner::kInstructionLimit);
        }
    }
    if (target && (container || m_drag.freeBounds)) {
        if (SharedPtr<ServerConnection> connection = m_host.ActiveConnection()) {
            const int32_t targetUid = target->Uid();
            // 0xffff stands in for the child id when the component is not dynamic.
            const int32_t targetChild = target->IsDynamic() ? target->dynamicChildId : 0xffff;
            const int32_t sourceUid = source->Uid();
            const int32_t sourceChild = source->IsDynamic() ? source->dynamicChildId : 0xffff;
            const int32_t targetSprite = target->SpriteKey();
            const int32_t sourceSprite = source->SpriteKey();
            (void)SendInterfaceMessage(*connection, InterfaceMessages::kDrop, [&](PacketBuffer& body) {
                InterfaceMessages::WriteDrop(body, targetUid, targetChild, targetSprite, sourceUid, sourceChild,
                                             sourceSprite);
            });
        }
    }
    EndDrag();
}

} // namespace hvn

namespace hvn {

// An id of -1 means that contact is absent. With both present the positions are updated; otherwise
// the gesture ends.
void InterfaceManager::OnContactPair(const ContactPoint& first, const ContactPoint& second)
{
    const ContactPoint* contacts[2] = { &first, &second };
    if (first.id != -1 && second.id != -1) {
        // Until a target is set, each call seeds the start and reference points again, so
        // distances are measured from the last positions before tracking began.
        const bool tracking = m_gesture.target.Lock() && m_gesture.ids[0] != -1 && m_gesture.ids[1] != -1;
        for (int i = 0; i < 2; ++i) {
            const int32_t x = int32_t(contacts[i]->x + contacts[i]->offsetX);
            const int32_t y = int32_t(contacts[i]->y + contacts[i]->offsetY);
            m_gesture.currentX[i] = x;
            m_gesture.currentY[i] = y;
            if (!tracking) {
                m_gesture.startX[i] = m_gesture.referenceX[i] = x;
                m_gesture.startY[i] = m_gesture.referenceY[i] = y;
                m_gesture.ids[i] = contacts[i]->id;
            }
        }
        if (!tracking) {
            m_gesture.target = ComponentWeakPtr();
            m_gesture.horizontalStarted = false;
            m_gesture.verticalStarted = false;
        }
        return;
    }
    // A contact lifted: a gesture that stepped ends with hook 49.
    ComponentPtr target = m_gesture.target.Lock();
    if (target && (m_gesture.horizontalStarted || m_gesture.verticalStarted) && target->Hooks() != nullptr) {
        if (const ComponentHook* hook = target->Hooks()->Find(49))
            RunAtOnce(*hook, target);
    }
    ResetGesture();
}

// Turns the change in distance between the two contacts into single steps, separately for each
// axis. A started drag or scroll takes precedence and drops the gesture without running hook 49
// here.
void InterfaceManager::RunStepGesture()
{
    ComponentPtr target = m_gesture.target.Lock();
    if (!target)
        return;
    if (m_drag.started || ScrollAxisStarted()) {
        ResetGesture();
        return;
    }
    const ComponentHooks* hooks = target->Hooks();
    if (hooks == nullptr)
        return;
    const int32_t step = target->gestureStep;
    auto run = [&](uint8_t kind, int32_t* current, int32_t* reference, bool& started, bool horizontal) {
        const ComponentHook* hook = hooks->Find(kind);
        if (hook == nullptr || step <= 0)
            return;
        // At most ten steps a tick; the rest follow on later ticks.
        for (int n = 0; n < 10; ++n) {
            // Positive when the contacts have moved apart. References 100 and 200 with current 80
            // and 230 give 150 - 100 = 50. A change exactly equal to step does not count.
            const int32_t change = std::abs(current[0] - current[1]) - std::abs(reference[0] - reference[1]);
            if (!(change > step || change < -step))
                return;
            started = true;
            const float fraction = float(step) / float(std::abs(change));
            // Moves the reference only part of the way, so the remainder counts towards later
            // steps. In the case above, a step of 20 gives a fraction of 0.4, the references
            // become 92 and 212, and a change of 30 is left for another step.
            for (int i = 0; i < 2; ++i)
                reference[i] += int32_t(float(current[i] - reference[i]) * fraction);
            HookRequest request(*hook, EventKeyOf(*target), target);
            const int32_t direction = change > 0 ? 1 : -1;
            request.mouseX = horizontal ? direction : 0;
            request.mouseY = horizontal ? 0 : direction;
            m_runner.RunHook(request, HookRunner::kInstructionLimit);
            // The hook may have ended the gesture or removed its target, so no further steps are
            // run for it.
            if (!m_gesture.target.Lock())
                return;
        }
    };
    if (target->gestureAxes & 1)
        run(48, m_gesture.currentX, m_gesture.referenceX, m_gesture.horizontalStarted, true);
    if (target->gestureAxes & 2)
        run(47, m_gesture.currentY, m_gesture.referenceY, m_gesture.verticalStarted, false);
}

} // namespace hvn
