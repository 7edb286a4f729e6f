/*
 * Keeps input records current from the application's signals and turns mode changes, key events
 * and interface events into actions. The constructor fills listeners that write into the keyboard,
 * mouse and controller records, connects them and registers three touch handlers; the destructor
 * undoes this while the members still exist. A recognised swipe goes through m_onSwipe to the
 * event tables given to SubscribeToEvents, and from there can come back to OnKeyEvent. Console,
 * login and interface work is posted to the main thread through the event host, so those events
 * have no effect until SetEventHost has supplied one.
 */
#include "vars/VarStore.h"
#include "vars/VarStoreEventHost.h"

#include "core/DisplayScale.h"
#include "core/FrameClock.h"
#include "archive/PrefetchTracker.h"
#include "vars/PlayerVarDomain.h"

namespace hvn {

namespace {

uint64_t NowMs()
{
    return FrameClock::Global().NowMilliseconds();
}

} // namespace

// The touch translator takes the parameter rather than m_signals, because members are initialised
// in declaration order and m_signals is declared after it.
VarStore::VarStore(InputSignals& signals)
    : touchTranslator(signals)
    , m_signals(signals)
{
    // The scale and the window callback are read at each call, so SetDisplayScale takes effect
    // without rebuilding this function. With a scale but no window callback, the mapping is given
    // a size of 0 by 0.
    mouse.coordinateTransform = [this](float& x, float& y) {
        if (!m_displayScale)
            return;
        int32_t width = 0;
        int32_t height = 0;
        if (m_windowSize)
            m_windowSize(width, height);
        m_displayScale->WindowToCanvas(x, y, width, height);
    };

    m_onKeyDown = [this](const int32_t& keycode) {
        keyboard.OnKeyDown(keycode, NowMs());
        return false;
    };
    m_onKeyUp = [this](const int32_t& keycode) {
        keyboard.OnKeyUp(keycode);
        return false;
    };
    m_onText = [this](const int32_t& code) {
        keyboard.OnCharacter(code, NowMs());
        return false;
    };
    // The mouse listeners let the event pass, as the key listeners do: a listener that consumed
    // it would hide it from the other listeners of the application's set (the second mouse
    // recorder), depending only on where each listener happens to lie in the set.
    for (int32_t button = 0; button < MouseState::kButtonCount; ++button) {
        m_onButtonDown[button] = [this, button](const float& x, const float& y) {
            mouse.OnButtonDown(button, x, y, NowMs());
            return false;
        };
        m_onButtonUp[button] = [this, button](const float&, const float&) {
            mouse.OnButtonUp(button);
            return false;
        };
    }
    m_onMove = [this](const float& x, const float& y) {
        mouse.OnMove(x, y, NowMs());
        return false;
    };
    m_onWheel = [this](const float&, const float&, const float&, const float& dy) {
        mouse.OnWheel(dy);
        return true;
    };
    // The first argument is ignored here and in the axis and trigger listeners, so input from
    // several joysticks lands in the same controller record.
    m_onJoystickButton = [this](const int32_t&, const int32_t& button, const bool& pressed) {
        controller.OnButton(button, pressed ? 1 : 0);
        return true;
    };
    m_onJoystickAxis = [this](const int32_t&, const int32_t& axis, const int16_t& value) {
        controller.OnAxis(axis, value);
        return true;
    };
    m_onJoystickTrigger = [this](const int32_t&, const bool& second, const uint8_t& value) {
        controller.OnTrigger(second, value);
        return true;
    };
    // A recognised swipe is a key event of the application: its handlers, this store's among
    // them, are offered it until one takes it.
    m_onSwipe = [this](const SwipeEvent& swipe) {
        // Four fingers down arrives here as kind 2 and count 4, the pair for which OnKeyEvent
        // toggles the console. Before SubscribeToEvents there are no tables, and the answer is
        // false.
        return m_eventTables != nullptr && m_eventTables->DeliverKeyEvent(int32_t(swipe.kind), swipe.fingerCount);
    };
    swipeRecognizer.AddListener(&m_onSwipe);
    Connect();
    signals.AddTouchHandler(&touchTranslator);
    signals.AddTouchHandler(&twoPointerFeed);
    signals.AddTouchHandler(&swipeRecognizer);
}

VarStore::~VarStore()
{
    // First out of the event tables, so that no delivery reaches a store being taken apart.
    m_signals.RemoveTouchHandler(&swipeRecognizer);
    swipeRecognizer.RemoveListener(&m_onSwipe);
    // Cleared before the subscription is released, because m_onSwipe reads a null pointer as
    // nowhere to deliver to.
    m_eventTables = nullptr;
    m_eventSubscription.reset();
    directLogin.Close();
    clientVars.CloseStore();
    m_signals.RemoveTouchHandler(&twoPointerFeed);
    m_signals.RemoveTouchHandler(&touchTranslator);
    // The signals were given the addresses of listener members, so they have to be disconnected
    // before those members are destroyed.
    Disconnect();
}

void VarStore::SetDisplayScale(const DisplayScale* scale, WindowSize windowSize)
{
    m_displayScale = scale;
    m_windowSize = std::move(windowSize);
}

// Connect and Disconnect both walk this one list, so a listener added here is also removed again.
// The listener's address identifies it in both calls, which is why the members have to stay in
// place between them. The button arrays are indexed 0 for left, 1 for middle and 2 for right.
template <typename Op>
void VarStore::ForEachConnection(Op&& op)
{
    InputSignals& s = m_signals;
    op(s.keyDown, &m_onKeyDown);
    op(s.keyUp, &m_onKeyUp);
    op(s.text, &m_onText);
    op(s.leftDown, &m_onButtonDown[0]);
    op(s.middleDown, &m_onButtonDown[1]);
    op(s.rightDown, &m_onButtonDown[2]);
    op(s.leftUp, &m_onButtonUp[0]);
    op(s.middleUp, &m_onButtonUp[1]);
    op(s.rightUp, &m_onButtonUp[2]);
    op(s.mouseMove, &m_onMove);
    op(s.wheel, &m_onWheel);
    op(s.joystickButton, &m_onJoystickButton);
    op(s.joystickAxis, &m_onJoystickAxis);
    op(s.joystickTrigger, &m_onJoystickTrigger);
}

void VarStore::Connect()
{
    ForEachConnection([](auto& signal, const auto* listener) { signal.Connect(listener); });
}

void VarStore::Disconnect()
{
    ForEachConnection([](auto& signal, const auto* listener) { signal.Disconnect(listener); });
}

void VarStore::OpenStores(std::string_view subfolder)
{
    clientVars.OpenStore(subfolder);
    directLogin.Open(subfolder, 1, "directlogin");
}

int32_t VarStore::PrefetchLimitFor(int32_t mode)
{
    return mode == 10 || mode == 20 || mode == 23 ? PrefetchTracker::DefaultInFlightLimit : 0;
}

void VarStore::OnAppModeChange(int32_t /*current*/, int32_t next)
{
    // Only the mode being entered matters; the one being left is not consulted.
    if (next == 35 || next == 36 || next == 37)
        clientVars.appliedCount = 0;
    if (m_playerVars != nullptr)
        m_playerVars->Clear();
    // Clearing the player variables above happens for every instance, while what follows is
    // limited to the first one and needs a tracker to exist at this moment.
    PrefetchTracker* prefetch = m_prefetch ? m_prefetch() : nullptr;
    if (prefetch == nullptr || !m_firstInstance)
        return;
    // The limit goes in before the restart: coming from a mode with limit 0 into mode 20, the walk
    // starts again with the non-zero limit already set.
    prefetch->SetInFlightLimit(PrefetchLimitFor(next));
    if (next == 20)
        prefetch->Restart();
}

void VarStore::OnPlayerVarCommitted(int32_t clientCode, int32_t value)
{
    // The two codes have opposite senses: value 1 turns menuOnClick on for code 5, but turns
    // textEffects off for code 6. Other codes change nothing.
    if (clientCode == 5)
        menuOnClick = value != 0;
    else if (clientCode == 6)
        textEffects = value == 0;
}

void VarStore::BuildStatTable(const std::vector<const StatType*>& types)
{
    stats.Reset(0);
    stats.Reset(types.size());
    for (size_t i = 0; i < types.size(); ++i)
        stats[i] = StatTableEntry {types[i], false, 0, 1, 1};
}

VarDomain& VarStore::CreateServerTempDomain()
{
    // The assignment destroys the earlier domain, so references and pointers obtained before this
    // call must not be used afterwards.
    m_serverTemp = std::make_unique<VarDomain>();
    return *m_serverTemp;
}

int32_t VarStore::OnKeyEvent(int32_t first, int32_t second)
{
    // The login screen's mode number; the store does not see the application's mode type.
    constexpr int32_t kLoginScreenMode = 10;
    // The tasks below capture this local pointer instead of the store, so a queued task does not
    // touch the store; the host itself has to live until the task has run.
    VarStoreEventHost* host = m_eventHost;
    if (host == nullptr)
        return 1;
    if (first == 2 && second == 4) {
        host->RunOnMainThread([host] { host->ToggleConsole(); });
    } else if (first == 3 && second == 4) {
        if (host->CurrentMode() == kLoginScreenMode && !host->IsLiveEnvironment()) {
            // Both calls share one task, which keeps the login ahead of the console toggle.
            host->RunOnMainThread([host] {
                host->DirectLogin();
                host->ToggleConsole();
            });
        }
    }
    return 1;
}

void VarStore::SubscribeToEvents(AppEventTables& tables)
{
    // The old subscription is released first. Relying on the assignment alone would build the new
    // one while the old was still registered, leaving both handlers in place for a moment.
    m_eventSubscription.reset();
    m_eventSubscription = std::make_unique<AppEventSubscription>(
        tables, [this](int32_t first, int32_t second) { return OnKeyEvent(first, second); },
        [this](const InterfaceEvent& event) { OnInterfaceEvent(event); });
    m_eventTables = &tables;
}

void VarStore::OnInterfaceEvent(const InterfaceEvent& event)
{
    VarStoreEventHost* host = m_eventHost;
    if (host == nullptr)
        return;
    // The caller's record may be reused before the main thread gets to it.
    host->RunOnMainThread([host, event] {
        if (event.NamesComponent())
            host->ProcessComponentEvent(event);
        else
            host->ResetPressState();
    });
}

} // namespace hvn
