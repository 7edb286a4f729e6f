// The scroll-drag: a press on a component with drag hooks reports the pointer's movement to it
// (hooks 44 and 45) once an axis has passed its threshold, and after release keeps reporting with
// a decaying momentum until it is slow enough; hook 46 tells the end of the tracking.

#include "ui/InterfaceManager.h"

#include "ui/ComponentHooks.h"
#include "ui/InterfaceHost.h"
#include "vars/MouseState.h"

#include <algorithm>
#include <cmath>

namespace hvn {

namespace {

constexpr uint8_t kAxisRight = 1;
constexpr uint8_t kAxisLeft = 2;
constexpr uint8_t kAxisDown = 4;
constexpr uint8_t kAxisUp = 8;

// One axis of a tracking tick: a movement the component does not allow clears the axis; an axis
// that has not started starts once its accumulation passes the threshold in an allowed direction.
// Answers the movement to report (the tick's own movement, also on the tick the axis starts).
int32_t TrackAxis(int32_t delta, bool forwardAllowed, bool backwardAllowed, int32_t& accumulated, int32_t& reported,
                  bool& started, int32_t& threshold)
{
    if ((delta > 0 && !forwardAllowed) || (delta < 0 && !backwardAllowed)) {
        accumulated = 0;
        reported = 0;
        started = false;
        return 0;
    }
    accumulated += delta;
    if (started)
        return delta;
    if ((forwardAllowed && accumulated > threshold) || (backwardAllowed && accumulated < -threshold)) {
        started = true;
        threshold = 0;
        return delta;
    }
    return 0;
}

// The whole pixels of a momentum carry whose magnitude passed 1, taken out of it.
int32_t TakeWholePixels(double& carry)
{
    if (std::fabs(carry) <= 1.0)
        return 0;
    const double whole = std::trunc(carry);
    carry -= whole;
    return whole >= 2147483647.0 ? 2147483647 : whole <= -2147483648.0 ? -2147483647 - 1 : int32_t(whole);
}

} // namespace

void InterfaceManager::StartScrollDrag(const ComponentPtr& component, int32_t x, int32_t y)
{
    float px = 0.0f;
    float py = 0.0f;
    m_host.PointerOnCanvas(px, py);
    ScrollDragState next;
    next.component = component;
    next.pressX = x;
    next.pressY = y;
    next.lastX = int32_t(px);
    next.lastY = int32_t(py);
    next.thresholdX = component->scrollThresholdX;
    next.thresholdY = component->scrollThresholdY;
    next.decay = std::min(1.0, double(component->scrollDecay) * 0.01);
    next.stopSpeed = 1.0 / std::pow(10.0, double(component->scrollStopExponent));
    // The totals and velocities of the previous scroll-drag stay readable until they change.
    next.movement.reportedX = m_scroll.movement.reportedX;
    next.movement.reportedY = m_scroll.movement.reportedY;
    next.velocityX = m_scroll.velocityX;
    next.velocityY = m_scroll.velocityY;
    m_scroll = next;
}

void InterfaceManager::EndScrollDrag()
{
    ScrollDragState ended;
    ended.movement.reportedX = m_scroll.movement.reportedX;
    ended.movement.reportedY = m_scroll.movement.reportedY;
    ended.velocityX = m_scroll.velocityX;
    ended.velocityY = m_scroll.velocityY;
    ended.stopSpeed = 0.0;
    ended.decay = 1.0;
    m_scroll = ended;
}

void InterfaceManager::RunScrollDragHooks(int32_t dx, int32_t dy)
{
    ComponentPtr component = m_scroll.component.Lock();
    if (!component)
        return;
    auto run = [&](uint8_t kind) {
        const ComponentHooks* hooks = component->Hooks();
        const ComponentHook* hook = hooks != nullptr ? hooks->Find(kind) : nullptr;
        if (hook == nullptr)
            return;
        HookRequest request(*hook, EventKeyOf(*component), component);
        request.mouseX = dx;
        request.mouseY = dy;
        request.pointer = 1;
        m_runner.RunHook(request, HookRunner::kInstructionLimit);
    };
    if (dx != 0) {
        m_scroll.horizontalStarted = true;
        run(45);
    }
    if (dy != 0) {
        m_scroll.verticalStarted = true;
        run(44);
    }
}

void InterfaceManager::TrackScrollDrag(int64_t elapsed)
{
    ScrollDragState& s = m_scroll;
    s.elapsed += elapsed;
    float px = 0.0f;
    float py = 0.0f;
    m_host.PointerOnCanvas(px, py);
    const int32_t x = int32_t(px);
    const int32_t y = int32_t(py);
    const int32_t moveX = x - s.lastX;
    const int32_t moveY = y - s.lastY;
    s.lastX = x;
    s.lastY = y;
    ComponentPtr component = s.component.Lock();
    const uint8_t axes = component ? component->scrollAxes : 0;
    const int32_t dx = TrackAxis(moveX, (axes & kAxisRight) != 0, (axes & kAxisLeft) != 0, s.movement.accumulatedX,
                                 s.movement.reportedX, s.horizontalStarted, s.thresholdX);
    const int32_t dy = TrackAxis(moveY, (axes & kAxisDown) != 0, (axes & kAxisUp) != 0, s.movement.accumulatedY,
                                 s.movement.reportedY, s.verticalStarted, s.thresholdY);
    // The newest six samples make the release velocity; still ticks count as samples too.
    s.samples[s.writeIndex] = ScrollSample {elapsed, dx, dy};
    s.writeIndex = (s.writeIndex + 1) % ScrollDragState::kSamples;
    s.sampleCount = std::min(s.sampleCount + 1, ScrollDragState::kSamples);
    s.movement.reportedX += dx;
    s.movement.reportedY += dy;
    if (dx != 0 || dy != 0)
        RunScrollDragHooks(dx, dy);
}

void InterfaceManager::ReleaseScrollDrag(const ComponentPtr& component, int64_t elapsed)
{
    ScrollDragState& s = m_scroll;
    if (s.momentum) {
        s.velocityX *= 1.0 - s.decay;
        s.velocityY *= 1.0 - s.decay;
        if (std::fabs(s.velocityX) < s.stopSpeed && std::fabs(s.velocityY) < s.stopSpeed) {
            EndScrollDrag();
            return;
        }
        s.carryX += s.velocityX * double(elapsed);
        s.carryY += s.velocityY * double(elapsed);
        const int32_t wholeX = TakeWholePixels(s.carryX);
        const int32_t wholeY = TakeWholePixels(s.carryY);
        if (wholeX != 0 || wholeY != 0)
            RunScrollDragHooks(wholeX, wholeY);
        return;
    }
    if (!s.horizontalStarted && !s.verticalStarted) {
        m_host.MenuRunPendingClick(float(s.pressX), float(s.pressY));
        EndScrollDrag();
        return;
    }
    s.elapsed += elapsed;
    if (s.decay < 0.9999) {
        int64_t steps = 0;
        double sumX = 0.0;
        double sumY = 0.0;
        for (size_t i = 0; i < s.sampleCount; ++i) {
            steps += s.samples[i].step;
            sumX += s.samples[i].dx;
            sumY += s.samples[i].dy;
        }
        const double factor = steps > 0 ? 1.0 / double(steps) : 1.0;
        s.velocityX = sumX * factor;
        s.velocityY = sumY * factor;
        s.momentum = true;
        s.sampleCount = 0;
        s.writeIndex = 0;
    }
    const bool handled = component->ScrollDragEnded(s.movement, float(double(s.elapsed) * 1e-6));
    if (!handled && component->Hooks() != nullptr) {
        if (const ComponentHook* hook = component->Hooks()->Find(46))
            RunAtOnce(*hook, component);
    }
    if (!m_scroll.momentum)
        EndScrollDrag();
}

void InterfaceManager::RunScrollDragPass(int64_t elapsedNanoseconds)
{
    ComponentPtr component = m_scroll.component.Lock();
    if (!component)
        return;
    if (m_drag.started || GestureAxisStarted()) {
        EndScrollDrag();
        return;
    }
    // A touch stops a fling.
    if (m_scroll.momentum && m_previousHeldPointers == 0 && m_heldPointers >= 1) {
        EndScrollDrag();
        return;
    }
    const bool buttonHeld =
        m_mouse != nullptr && (m_mouse->buttonHeld[0] || m_mouse->buttonHeld[1] || m_mouse->buttonHeld[2]);
    if (buttonHeld || m_heldPointers > 0)
        TrackScrollDrag(elapsedNanoseconds);
    else
        ReleaseScrollDrag(component, elapsedNanoseconds);
}

} // namespace hvn
