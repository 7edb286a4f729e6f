// The interface tick: input lists, the root interface, keyboard delivery, the component pass and
// the hook lists, in their fixed order.

#include "ui/InterfaceManager.h"

#include "core/ReportHook.h"
#include "ui/BasicComponents.h"
#include "ui/DecodedInterface.h"
#include "ui/FocusTarget.h"
#include "ui/InterfaceHost.h"
#include "ui/InterfaceStore.h"
#include "vars/ControllerState.h"
#include "vars/KeyboardState.h"
#include "vars/MouseState.h"

#include <cmath>

namespace hvn {

// The lists hold one tick's input: they are emptied first, then refilled from the rings. Tick
// calls this on its early exits as well, so input that arrives while no root interface is open is
// dropped at the next drain instead of reaching the interface that opens later.
void InterfaceManager::DrainEventRing()
{
    m_wheelNotches = 0;
    m_keys.Clear();
    m_characters.Clear();
    m_controllerEvents.Clear();
    if (m_mouse != nullptr) {
        // Only whole notches leave the total and the fraction waits for later movement. A total of
        // 2.6 gives -2 notches and keeps 0.6; a total of -1.5 gives 1 and keeps -0.5.
        const float whole = std::trunc(m_mouse->wheelTotal);
        m_mouse->wheelTotal -= whole;
        m_wheelNotches = -int32_t(whole);
    }
    if (m_keyboard != nullptr) {
        KeyEvent event;
        while (m_keyboard->keyRing.Read(event))
            m_keys.PushBack(event);
        while (m_keyboard->characterRing.Read(event))
            m_characters.PushBack(event);
    }
    if (m_controller != nullptr) {
        ControllerButtonEvent event;
        const bool camera = m_host.CameraTakesController();
        // The ring is read even while the camera has the controller, so those presses are
        // discarded and do not surface once the camera lets go.
        while (m_controller->buttonRing.Read(event)) {
            if (!camera)
                m_controllerEvents.PushBack(event);
        }
    }
}

// Tries once to open the root. A status other than Ready or NotFound changes nothing, so the next
// Tick tries again.
void InterfaceManager::LoadRoot()
{
    ArchiveStatus status = ArchiveStatus::NotFound;
    const SharedPtr<DecodedInterface>& tree = m_store.GetInterface(status, m_rootId, 0);
    if (status == ArchiveStatus::Ready && tree) {
        m_root = tree;
        m_host.LeaveStartupPresentation();
        m_host.CanvasSize(m_canvasWidth, m_canvasHeight);
        // The path names the interface being walked, so each push around a layout or component
        // walk needs its pop.
        m_path.push_back(m_rootId);
        LayoutComponents(OpenList(*m_root), m_canvasWidth, m_canvasHeight, true);
        m_path.pop_back();
        m_runner.RunInterfaceLoadHooks(m_rootId);
    } else if (status == ArchiveStatus::NotFound) {
        m_host.LeaveStartupPresentation();
        // With the id at -1, Tick stops asking for this root until another id is set.
        m_rootId = -1;
        m_heldComponent.Reset();
    }
}

// Hands the tick's events to the focus owner before the component pass sees them. With no owner,
// or one that does not want text, both lists stay whole for that pass.
void InterfaceManager::DeliverKeys()
{
    FocusTarget* owner = FocusOwner();
    if (owner == nullptr || !owner->WantsTextInput())
        return;
    size_t keyIndex = 0;
    size_t charIndex = 0;
    while (keyIndex < m_keys.Size() || charIndex < m_characters.Size()) {
        // Merged by time; a key event goes before a typed character of the same time.
        const bool takeKey = charIndex == m_characters.Size() ||
                             (keyIndex < m_keys.Size() && m_keys[keyIndex].time <= m_characters[charIndex].time);
        // Keys at times 5 and 9 with characters at 5 and 7 go out as key 5, character 5, character
        // 7, key 9.
        const KeyEvent event = takeKey ? m_keys[keyIndex++] : m_characters[charIndex++];
        // A refused event has already left its list. It becomes the held key with a fresh
        // countdown, and the events behind it go to the component pass.
        if (!owner->HandleKeyEvent(event)) {
            m_heldKey = event;
            m_heldKeyCountdown = kHeldKeyTicks;
            break;
        }
        // Handling an event can move or drop the focus, so the owner is looked up again before the
        // next one.
        owner = FocusOwner();
        if (owner == nullptr)
            break;
    }
    // The handed-over events leave their lists; the rest stay for the component pass.
    Vector<KeyEvent> rest;
    for (size_t i = keyIndex; i < m_keys.Size(); ++i)
        rest.PushBack(m_keys[i]);
    m_keys = std::move(rest);
    Vector<KeyEvent> restCharacters;
    for (size_t i = charIndex; i < m_characters.Size(); ++i)
        restCharacters.PushBack(m_characters[i]);
    m_characters = std::move(restCharacters);
}

void InterfaceManager::Tick(uint8_t frameFlag)
{
    m_clickMarker.AdvanceTick();
    // 1-3: text-input transmissions count down; entries whose component is gone leave.
    for (size_t i = 0; i < m_transmits.Size(); ++i) {
        // The count drops before the test, so an entry with 1 tick left transmits now.
        if (--m_transmits[i].ticksLeft <= 0)
            TransmitTextInput(m_transmits[i]);
    }
    {
        SmallVector<DeferredOp, 10> kept;
        for (const DeferredOp& op : m_deferredOps) {
            if (op.component.Lock())
                kept.PushBack(op);
        }
        m_deferredOps = kept;
        SmallVector<TransmitEntry, 2> keptTransmits;
        for (const TransmitEntry& entry : m_transmits) {
            if (entry.component.Lock())
                keptTransmits.PushBack(entry);
        }
        m_transmits = keptTransmits;
    }
    // 4: the console step belongs to the console, which runs it from the application tick.

    // 5: the root interface.
    if (!m_root) {
        // Without definitions or a root id there is nothing to lay out, and the rest of the tick
        // relies on m_root being set.
        if (!m_host.DefinitionsReady() || m_rootId == -1) {
            DrainEventRing();
            return;
        }
        LoadRoot();
        if (!m_root) {
            DrainEventRing();
            return;
        }
    }

    // 6: the canvas size.
    int32_t width = 0;
    int32_t height = 0;
    m_host.CanvasSize(width, height);
    // LoadRoot stores the size it laid out for, so a root opened in this tick is laid out again
    // only if the size changed or a relayout was requested.
    if (width != m_canvasWidth || height != m_canvasHeight || m_relayoutRequested) {
        m_canvasWidth = width;
        m_canvasHeight = height;
        m_path.push_back(m_rootId);
        LayoutComponents(OpenList(*m_root), width, height, true);
        m_path.pop_back();
        m_relayoutRequested = false;
    }

    // 7-9.
    if (!m_target.active)
        m_cursorToShow = -1;
    DrainEventRing();
    // In this mode layout and input draining still happen, but keys, components, hook lists and
    // drags do not. The tick time is not stored either, so the next full tick measures its elapsed
    // time across the whole gap.
    if (m_host.CurrentMode() == 40)
        return;

    // 10: the pass over the root interface, held by this reference while it runs.
    const SharedPtr<DecodedInterface> root = m_root;
    float px = -1.0f;
    float py = -1.0f;
    if (m_mouse != nullptr) {
        // The oldest queued press decides the point, so hit testing uses the place that was
        // pressed even if the pointer has moved on since. Without a mouse the point stays at -1,
        // -1.
        if (const MouseEvent* press = m_mouse->buttonRing.Oldest()) {
            px = press->scaledX;
            py = press->scaledY;
        } else {
            px = m_mouse->scaledX;
            py = m_mouse->scaledY;
        }
    }
    if (m_drag.source.Lock() && m_drag.freeBounds) {
        m_drag.rectX = 0;
        m_drag.rectY = 0;
        m_drag.rectWidth = width;
        m_drag.rectHeight = height;
    }
    m_drag.dropTarget = ComponentWeakPtr();
    m_drag.sourceSeen = false;
    // A drag with free bounds has the whole canvas as its rectangle and no container to wait for,
    // so its container counts as seen from the start.
    m_drag.containerSeen = m_drag.freeBounds;

    // This runs before DeliverKeys, so a key held in this tick starts counting down in the next.
    // The count goes on for an event without a key or while the key's tick flag is set; otherwise
    // it drops to 0 and the key is cleared a tick later.
    if (m_heldKeyCountdown == 0) {
        m_heldKey.key = -1;
        m_heldKey.character = -1;
    } else if (m_heldKey.key == -1 ||
               (m_keyboard != nullptr && m_heldKey.key >= 0 && m_heldKey.key < KeyboardState::kKeyCount &&
                m_keyboard->tick[size_t(m_heldKey.key)])) {
        --m_heldKeyCountdown;
    } else {
        m_heldKeyCountdown = 0;
    }
    DeliverKeys();

    m_hovered = ComponentWeakPtr();
    FocusTarget* owner = FocusOwner();
    if (owner == nullptr || !owner->ContainsPoint(int32_t(px), int32_t(py))) {
        m_path.push_back(m_rootId);
        (void)HitTest(OpenList(*root), 0, 0, 0, 0, width, height, px, py);
        m_path.pop_back();
    } else {
        // A focus owner under the pointer takes the hover itself, and the hit test is skipped.
        m_hovered = owner->GetOwner();
    }

    m_path.push_back(m_rootId);
    RunFrameList(OpenList(*root), root.Get(), 0, 0, 0, 0, width, height, px, py, frameFlag);
    m_path.pop_back();

    // A focus set since the flags were last cleared wins over a request to clear it.
    if (m_clearFocusRequest && !m_focusSet)
        ClearKeyboardFocus();
    if (FocusTarget* holder = FocusOwner())
        holder->Tick();
    m_clearFocusRequest = false;
    m_focusSet = false;

    // 11: the hook lists.
    (void)RunHookListUntilEmpty(m_tickList);
    (void)RunHookListUntilEmpty(m_releaseList);
    (void)RunHookListUntilEmpty(m_mainList);

    // 12-13: pointer contacts and the drag.
    m_previousHeldPointers = m_heldPointers;
    // The component pass above still saw the previous count. RunScrollDragPass compares the two
    // counts to notice a new touch during momentum.
    m_heldPointers = m_host.HeldPointerCount();
    if (m_drag.source.Lock()) {
        ++m_drag.ticks;
        // A drag survives its first tick unseen.
        if (!m_drag.sourceSeen || !m_drag.containerSeen) {
            if (m_drag.ticks > 1)
                EndDrag();
        } else if (GestureAxisStarted() || ScrollAxisStarted()) {
            // A started gesture or scroll axis takes the pointer over from the drag;
            // RunScrollDragPass gives way in the other direction once the drag has started.
            EndDrag();
        } else {
            RunDragPass();
        }
    } else if (m_drag.started || m_drag.container.Lock()) {
        // The source is gone but drag state remains, so it is cleared here.
        EndDrag();
    }

    // 14: the scroll-drag with the time since the previous tick (none before the first), then
    // the gesture steps.
    const uint64_t now = m_host.NowNanoseconds();
    // The times are unsigned, so a clock that has not advanced must give 0 and not a huge wrapped
    // difference.
    const int64_t elapsed = m_lastTickNanoseconds != 0 && now > m_lastTickNanoseconds
                                ? int64_t(now - m_lastTickNanoseconds)
                                : 0;
    m_lastTickNanoseconds = now;
    RunScrollDragPass(elapsed);
    RunStepGesture();

    // 15: with nothing held the drag ends.
    if (m_heldPointers == 0) {
        if (m_previousHeldPointers > 0)
            m_pressCancelled = false;
        const bool buttonHeld = m_mouse != nullptr &&
                                (m_mouse->buttonHeld[0] || m_mouse->buttonHeld[1] || m_mouse->buttonHeld[2]);
        // A scroll-drag with momentum is spared, since it runs on after release until its speed
        // decays.
        if (!buttonHeld && m_scroll.component.Lock() && !m_scroll.momentum)
            EndScrollDrag();
        if (!buttonHeld && m_gesture.target.Lock())
            ResetGesture();
        if (!buttonHeld && m_drag.source.Lock())
            EndDrag();
    }
}

} // namespace hvn
