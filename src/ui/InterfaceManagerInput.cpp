// The interface manager's pointer and keyboard services: hit test, keyboard focus, target mode,
// the window cursor, text-input transmission and the continue message.

#include "ui/InterfaceManager.h"

#include "core/PacketBuffer.h"
#include "core/ReportHook.h"
#include "net/ServerConnection.h"
#include "ui/BasicComponents.h"
#include "ui/ComponentHooks.h"
#include "ui/ComponentWithScroll.h"
#include "ui/DecodedInterface.h"
#include "ui/FocusTarget.h"
#include "ui/InterfaceHost.h"
#include "ui/InterfaceLink.h"
#include "ui/InterfaceMessages.h"
#include "ui/InterfaceStore.h"
#include "vars/MouseState.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace hvn {

namespace {

// Content kind of the developer overlay panels, visited only while overlays are enabled.
constexpr uint16_t kInputOverlayContentKind = 1405;

} // namespace

// Empty text is a valid 0. On failure value stays 0 and the result is false. With suffixes
// allowed, "12K" gives 12000 and "3M" gives 3000000; any other trailing text is ignored, so "12x"
// gives 12.
bool ParseInputNumber(const String& text, bool withSuffix, int32_t& value)
{
    value = 0;
    if (text.IsEmpty())
        return true;
    // strtol sets errno on overflow but does not reset it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text.CStr(), &end, 10);
    // Where long has 32 bits only ERANGE reveals an overflow; where it has 64 the comparisons with
    // the int32_t limits do.
    if (errno == ERANGE || parsed > INT32_MAX || parsed < INT32_MIN)
        return false;
    int64_t result = parsed;
    if (withSuffix && end != nullptr && *end != '\0') {
        // The magnitude is tested, so a negative amount cannot overflow either.
        const int64_t magnitude = result < 0 ? -result : result;
        if (*end == 'K') {
            // 2147483 * 1000 is 2147483000, which still fits an int32_t; 2147484 thousand would
            // not. The limit of 2147 for M follows in the same way.
            if (magnitude > 2147483)
                return false;
            result *= 1000;
        } else if (*end == 'M') {
            if (magnitude > 2147)
                return false;
            result *= 1000000;
        }
    }
    value = int32_t(result);
    return true;
}

// Walks from the end of the list, since later entries are drawn over earlier ones, and stops at
// the first hit. Without a hit m_hovered is left as it was.
bool InterfaceManager::HitTest(const Vector<ChildEntry>& list, int32_t x, int32_t y, int32_t left, int32_t top,
                               int32_t right, int32_t bottom, float px, float py)
{
    for (size_t i = list.Size(); i-- > 0;) {
        if (HitTestEntry(list[i], x, y, left, top, right, bottom, px, py))
            return true;
    }
    return false;
}

bool InterfaceManager::HitTestEntry(const ChildEntry& entry, int32_t x, int32_t y, int32_t left, int32_t top,
                                    int32_t right, int32_t bottom, float px, float py)
{
    if (entry.hidden || !entry.child)
        return false;
    const ComponentPtr component = entry.child;
    Component& c = *component;
    if (c.contentKind == kInputOverlayContentKind && !m_host.OverlaysEnabled())
        return false;
    // Refusing an entry also skips everything below it. Containers pass TakesPart by their type,
    // so their children are not lost this way.
    if (!TakesPart(c))
        return false;
    const int32_t ax = x + c.computedX;
    const int32_t ay = y + c.computedY;
    // The area is half open, so a type 9 component of width 0 would have none. With the extra
    // unit, one at x 10 covers 10 up to but not including 11.
    const int32_t extra = c.type == 9 ? 1 : 0;
    // The area is cut to that of the enclosing containers, so a child's scrolled-out part cannot
    // be hit. The cut rectangle is passed on to the children.
    const int32_t l = std::max(left, ax);
    const int32_t t = std::max(top, ay);
    const int32_t r = std::min(right, ax + c.computedWidth + extra);
    const int32_t b = std::min(bottom, ay + c.computedHeight + extra);
    if (!(l < r && t < b && float(l) <= px && px < float(r) && float(t) <= py && py < float(b)))
        return false;
    if (ComponentWithScroll* container = ComponentRef::IsContainer(component)) {
        // Children are placed relative to the scrolled content: a container at 100 scrolled by 30
        // has its origin at 70. Type 0 adds its insets, whose space LayoutLayer took from the
        // extents.
        int32_t cx = ax - c.ScrollX();
        int32_t cy = ay - c.ScrollY();
        if (c.type == 0) {
            cx += container->insetLeft;
            cy += container->insetTop;
        }
        if (c.Uid() != -1) {
            LinkPtr link = FindLink(uint32_t(c.Uid()));
            // The interface open in the container is tested before the container's own children.
            // One already on the path is skipped, as an interface open inside itself would recurse
            // without end.
            if (link && link->state == InterfaceLink::Open && !InterfaceOnPath(link->interfaceId)) {
                ArchiveStatus status = ArchiveStatus::NotFound;
                const SharedPtr<DecodedInterface> tree = m_store.GetInterface(status, link->interfaceId, 0);
                if (status == ArchiveStatus::Ready && tree) {
                    m_path.push_back(link->interfaceId);
                    const bool hit = HitTest(OpenList(*tree), cx, cy, l, t, r, b, px, py);
                    m_path.pop_back();
                    if (hit)
                        return true;
                }
            }
        }
        if (HitTest(container->ScriptChildrenInDrawOrder(), cx, cy, l, t, r, b, px, py))
            return true;
        if (HitTest(container->StaticChildrenInDrawOrder(), cx, cy, l, t, r, b, px, py))
            return true;
    }
    // Reached only when nothing inside was hit, so m_hovered becomes the innermost opaque
    // component. One that is not opaque lets the test go on to what lies behind it.
    if (c.opaque) {
        m_hovered = component;
        return true;
    }
    return false;
}

// A component matters to the pointer if it is a container, has hooks, is interactive, is the
// container of the current drag or has any setting. The settings lookup comes last, when the
// simpler tests have failed.
bool InterfaceManager::TakesPart(const Component& c) const
{
    if (ComponentRef::IsContainerType(c.type) || c.Hooks() != nullptr || c.interactive)
        return true;
    if (ComponentPtr container = m_drag.container.Lock(); container.Get() == &c)
        return true;
    return GetComponentSettings(c).settings != 0;
}

bool InterfaceManager::PrimaryButtonDown() const
{
    return m_mouse != nullptr && m_mouse->buttonHeld[0];
}

// Prefers the recorded mouse state and asks the host without one. The conversion drops the
// fraction towards zero: 12.9 becomes 12.
void InterfaceManager::PointerPosition(int32_t& x, int32_t& y)
{
    float px = -1.0f;
    float py = -1.0f;
    if (m_mouse != nullptr) {
        px = m_mouse->scaledX;
        py = m_mouse->scaledY;
    } else {
        m_host.PointerOnCanvas(px, py);
    }
    x = int32_t(px);
    y = int32_t(py);
}

// Looks only at the oldest event in the ring. If that is not of kind 0 the result is false, even
// if a press follows it, and x and y are not written.
bool InterfaceManager::PendingPress(int32_t& x, int32_t& y)
{
    const MouseEvent* press = m_mouse != nullptr ? m_mouse->buttonRing.Oldest() : nullptr;
    if (press == nullptr || press->kind != 0)
        return false;
    x = int32_t(press->scaledX);
    y = int32_t(press->scaledY);
    return true;
}

// The target is a plain pointer, so it may be used only while the component that owns it lives.
// The weak reference kept beside it tells whether it does.
FocusTarget* InterfaceManager::FocusOwner() const
{
    if (m_focusTarget == nullptr || !m_focusComponent.Lock())
        return nullptr;
    return m_focusTarget;
}

ComponentPtr InterfaceManager::FocusedComponent() const
{
    return m_focusTarget != nullptr ? m_focusComponent.Lock() : ComponentPtr();
}

// Both fields are reset before OnFocusLost, so a callback that asks for the focus finds none. The
// locked component keeps the target's owner alive during the call.
void InterfaceManager::ClearKeyboardFocus()
{
    m_clearFocusRequest = false;
    ComponentPtr alive = m_focusComponent.Lock();
    FocusTarget* target = m_focusTarget;
    m_focusComponent = ComponentWeakPtr();
    m_focusTarget = nullptr;
    if (alive && target != nullptr)
        target->OnFocusLost();
}

void InterfaceManager::SetKeyboardFocus(FocusTarget* target)
{
    // Setting the same target again does not send it OnFocusLost, but it does get OnFocusGained
    // once more.
    if (FocusOwner() != nullptr && FocusOwner() != target)
        ClearKeyboardFocus();
    ComponentPtr owner = target != nullptr ? target->GetOwner() : ComponentPtr();
    // A target without an owner cannot be watched for its end, so it does not get the focus and
    // m_focusSet becomes false.
    m_focusComponent = owner;
    m_focusTarget = owner ? target : nullptr;
    if (m_focusTarget != nullptr) {
        m_focusSet = true;
        m_focusTarget->OnFocusGained();
    } else {
        m_focusSet = false;
    }
}

// Records the component as the source of the target mode. A mode already active is overwritten
// without its hook 16, so a caller who wants that hook must cancel first.
void InterfaceManager::EnterTargetMode(const ComponentPtr& component, const String* name)
{
    if (!component)
        return;
    if (const ComponentHooks* hooks = component->Hooks()) {
        // Hook 15 is queued, not run, so the fields below are filled in before it executes.
        if (const ComponentHook* hook = hooks->Find(15))
            m_mainList.Add(*hook, EventKeyOf(*component), component);
    }
    const SettingsPair pair = GetComponentSettings(*component);
    m_target.active = 1;
    m_target.sourceUid = component->Uid();
    m_target.sourceChild = component->IsDynamic() ? component->dynamicChildId : -1;
    // Settings bits 11 to 17 form the mask: 0x1800 gives 3.
    m_target.mask = (pair.settings >> 11) & 0x7f;
    m_target.parameter = pair.targetParameter;
    m_target.objectId = component->SpriteKey();
    m_target.value = component->targetModeValue == Component::kUnset ? -1 : component->targetModeValue;
    m_target.verb = GetTargetVerb(*component);
    if (m_target.verb.IsEmpty())
        m_target.verb = "null";
    if (name != nullptr)
        m_target.name = *name;
    m_cursorToShow = component->targetModeCursor == Component::kUnset ? -1 : component->targetModeCursor;
    m_target.cursor = m_cursorToShow;
}

// The source is known only by its ids and may be gone by now. Hook 16 is then not queued, but the
// mode still ends.
void InterfaceManager::CancelTargetMode()
{
    ArchiveStatus status = ArchiveStatus::NotFound;
    const ComponentPtr source = m_store.GetComponentOrChild(status, m_target.sourceUid, m_target.sourceChild);
    if (status == ArchiveStatus::Ready && source && source->Hooks() != nullptr) {
        if (const ComponentHook* hook = source->Hooks()->Find(16))
            m_mainList.Add(*hook, EventKeyOf(m_target.sourceUid, m_target.sourceChild), source);
    }
    m_target.objectId = -1;
    m_cursorToShow = -1;
    m_target.active = 0;
}

void InterfaceManager::CancelTargetModeIfActive()
{
    if (m_target.active)
        CancelTargetMode();
}

// Gives an empty string if the target mask is 0 or the verb is all blanks. The scan only decides
// that: a verb with blanks around it is returned untrimmed.
String InterfaceManager::GetTargetVerb(const Component& component) const
{
    if (((GetComponentSettings(component).settings >> 11) & 0x7f) == 0)
        return String();
    const char* first = component.targetVerb.Begin();
    const char* last = component.targetVerb.End();
    auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
    while (first != last && blank(*first))
        ++first;
    while (last != first && blank(last[-1]))
        --last;
    return first == last ? String() : component.targetVerb;
}

int32_t InterfaceManager::GetOpCursor(const Component& component, int32_t option) const
{
    // Options count from 0 and operations from 1, so option 0 tests bit 1, the same bit
    // PerformComponentOp tests for op 1.
    const uint32_t settings = GetComponentSettings(component).settings;
    if ((settings >> (option + 1) & 1) == 0 && component.Hooks() != nullptr && component.Hooks()->Find(38) == nullptr)
        return -1;
    if (option >= 0 && size_t(option) < component.optionCursors.Size())
        return component.optionCursors[size_t(option)];
    return -1;
}

void InterfaceManager::UpdateCursor(int32_t cursorId)
{
    float px = 0.0f;
    float py = 0.0f;
    m_host.PointerOnCanvas(px, py);
    int32_t width = 0;
    int32_t height = 0;
    m_host.CanvasSize(width, height);
    // Outside the canvas the system arrow is shown. It is set only on the change, and the recorded
    // -1 makes the wanted cursor apply again when the pointer returns.
    if (px < 0.0f || py < 0.0f || px >= float(width) || py >= float(height)) {
        if (m_currentCursor != -1) {
            m_host.SetSystemArrow();
            m_currentCursor = -1;
        }
        return;
    }
    if (cursorId == m_currentCursor)
        return;
    if (cursorId == -1) {
        m_host.SetSystemArrow();
        m_currentCursor = -1;
        return;
    }
    CursorImage image;
    const ArchiveStatus status = m_host.CursorImageOf(cursorId, image);
    // m_currentCursor is left alone while the image loads, so the next call asks again.
    if (status == ArchiveStatus::Pending)
        return;
    if (status == ArchiveStatus::Ready && image.width > 0 && image.height > 0) {
        // SDL wants the hot spot inside the image.
        image.hotX = std::clamp(image.hotX, 0, image.width - 1);
        image.hotY = std::clamp(image.hotY, 0, image.height - 1);
        // When SDL refuses the image the previous cursor stays on the window.
        (void)m_host.SetColourCursor(image);
    }
    // Recorded even if the image was missing, empty or refused; otherwise each call would try the
    // same failing cursor again.
    m_currentCursor = cursorId;
}

void InterfaceManager::QueueTextInputTransmit(const ComponentPtr& component, int32_t ticks)
{
    m_transmits.PushBack(TransmitEntry { component, ticks });
}

void InterfaceManager::TransmitTextInput(TransmitEntry& entry)
{
    ComponentPtr component = entry.component.Lock();
    // Released before any test, so an entry is sent at most once, whichever return is taken.
    entry.component = ComponentWeakPtr();
    // The type must be tested before the static_cast below, which does not check it.
    if (!component || component->type != 13)
        return;
    if ((GetComponentSettings(*component).settings & 0x1000000) == 0)
        return;
    auto& input = static_cast<TextInputComponent&>(*component);
    SharedPtr<ServerConnection> connection = m_host.ActiveConnection();
    if (!connection)
        return;
    const int32_t uid = component->Uid();
    // The messages carry 0xffff as the child of a component that is not dynamic, where the target
    // mode state holds -1.
    const int32_t child = component->IsDynamic() ? component->dynamicChildId : 0xffff;
    const String text = input.CurrentText();
    // Nine digits reach at most 999999999 and fit an int32_t; ten may not, so longer mode 2 fields
    // go out as text.
    if (input.inputMode == 3 || (input.inputMode == 2 && input.maximumLength <= 9)) {
        const std::optional<int32_t> value = input.GetNumericValue();
        // Mode 3 sends nothing without a value, while mode 2 sends 0 in its place.
        if (input.inputMode == 3 && !value)
            return;
        (void)SendInterfaceMessage(*connection, InterfaceMessages::kComponentOpValue, [&](PacketBuffer& body) {
            InterfaceMessages::WriteComponentOpValue(body, uid, child, value.value_or(0), 1);
        });
        return;
    }
    (void)SendInterfaceMessage(*connection, InterfaceMessages::kTextInputText, [&](PacketBuffer& body) {
        InterfaceMessages::WriteTextInputText(body, uid, child, text);
    });
}

// Needs both a marked component and a connection. The marker is not cleared here, so a second call
// sends again.
void InterfaceManager::SendContinue()
{
    if (!m_continueMarker)
        return;
    SharedPtr<ServerConnection> connection = m_host.ActiveConnection();
    if (!connection)
        return;
    const int32_t uid = m_continueMarker->Uid();
    const int32_t child = m_continueMarker->IsDynamic() ? m_continueMarker->dynamicChildId : 0xffff;
    (void)SendInterfaceMessage(*connection, InterfaceMessages::kContinue,
                               [&](PacketBuffer& body) { InterfaceMessages::WriteContinue(body, uid, child); });
}

} // namespace hvn
