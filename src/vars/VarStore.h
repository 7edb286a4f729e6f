#pragma once

#include "core/InputSignals.h"
#include "core/TouchSwipeRecognizer.h"
#include "vars/AppEventSubscription.h"
#include "settings/SettingsStore.h"
#include "vars/ClientVarDomain.h"
#include "vars/ControllerState.h"
#include "vars/KeyboardState.h"
#include "vars/MouseState.h"
#include "vars/StatTable.h"
#include "vars/TouchTranslator.h"
#include "vars/TwoPointerTracker.h"
#include "vars/VarStoreEventHost.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace hvn {

class DisplayScale;
class PlayerVarDomain;
class PrefetchTracker;

// The client-variable store: the client-variable domain with its saved values ("vt-cvar"), the
// server-provided temporary domain, the saved direct-login record ("directlogin"), the flags the
// tick keeps, and the input records that interfaces and client scripts read (keyboard, mouse,
// controller) with the recording callables that keep them current from the application's input
// signals. Its mode listener empties the player variables and sets the background prefetch's
// in-flight limit.
//
// Main thread only. The signals must outlive the store: the destructor disconnects from them.
class VarStore {
public:
    // Connects the recording callables to the signals and registers the touch translator.
    explicit VarStore(InputSignals& signals);
    ~VarStore();
    VarStore(const VarStore&) = delete;
    VarStore& operator=(const VarStore&) = delete;

    // The scale that maps mouse positions to the canvas, and where the current window size is
    // read from; both are borrowed. Without a scale positions are recorded unmapped.
    using WindowSize = std::function<void(int32_t& width, int32_t& height)>;
    void SetDisplayScale(const DisplayScale* scale, WindowSize windowSize);

    [[nodiscard]] InputSignals& Signals() const { return m_signals; }

    // Opens "vt-cvar" and "directlogin" (kind 1) in the game's settings subfolder.
    void OpenStores(std::string_view subfolder);

    // What the mode listener acts on, borrowed (either may be null). Only the first client
    // instance drives the prefetch: a later one never changes its limit.
    void SetPlayerVars(PlayerVarDomain* playerVars) { m_playerVars = playerVars; }
    // The prefetch is looked up at each mode change, since the application may rebuild it.
    using PrefetchLookup = std::function<PrefetchTracker*()>;
    void SetPrefetch(PrefetchLookup prefetch, bool firstInstance)
    {
        m_prefetch = std::move(prefetch);
        m_firstInstance = firstInstance;
    }

    // The prefetch in-flight limit of a mode: 500 on the login screen and in the lobby (10, 20,
    // 23), otherwise 0 so that the prefetch takes no new groups in game.
    [[nodiscard]] static int32_t PrefetchLimitFor(int32_t mode);
    // Told of every application mode change: entering 35, 36 or 37 zeroes the batch's applied
    // count, the player variables are emptied, and (first instance only) the prefetch gets the
    // mode's in-flight limit; entering the lobby (20) restarts the prefetch walk.
    void OnAppModeChange(int32_t current, int32_t next);
    // The key-event handler, given an event's code pair: (2, 4) toggles the developer console on
    // the main thread; (3, 4), only on the login screen (mode 10) and outside the live
    // environment, runs the direct login and then toggles the console, on the main thread.
    // Every other pair does nothing. The event always counts as handled: the answer is 1.
    // Without a host nothing happens.
    int32_t OnKeyEvent(int32_t first, int32_t second);
    // The interface-event handler: a copy of the event goes to the main thread, where an event
    // naming a component is handed to the interface manager's component-event processing and any
    // other resets the manager's press state. Without a host nothing happens.
    void OnInterfaceEvent(const InterfaceEvent& event);
    // The application side of the event handlers, borrowed.
    void SetEventHost(VarStoreEventHost* host) { m_eventHost = host; }
    // Puts the two handlers above into the application's event tables (key events first table,
    // interface events second); they leave them when the store goes, or on a second call, which
    // moves them to the new tables. From then on the swipes the store recognises are delivered
    // to those tables' key-event handlers. The tables must outlive the store.
    void SubscribeToEvents(AppEventTables& tables);

    // After a game login succeeded: the client variables are read afresh (saved ones from
    // "vt-cvar").
    void OnGameLoginSuccess() { clientVars.ResetForLogin(); }

    // The tick's reaction to a committed player variable whose definition has the client code:
    // code 5 sets the menu-on-click flag when the value is non-zero, code 6 the text-effects flag
    // when it is zero.
    void OnPlayerVarCommitted(int32_t clientCode, int32_t value);

    // Once the definitions are ready: one fresh entry per stat type (tenths flag 0), replacing an
    // earlier table.
    void BuildStatTable(const std::vector<const StatType*>& types);

    // The server-provided temporary domain: made empty (replacing any earlier one) and dropped by
    // server messages.
    VarDomain& CreateServerTempDomain();
    void DestroyServerTempDomain() { m_serverTemp.reset(); }
    [[nodiscard]] VarDomain* ServerTempDomain() const { return m_serverTemp.get(); }

    KeyboardState keyboard;
    MouseState mouse;
    ControllerState controller;
    // Registered with the signals' touch handlers for as long as the store lives.
    TouchTranslator touchTranslator;
    // Two-finger gestures; its feed is a touch handler for as long as the store lives.
    TwoPointerTracker twoPointerTracker;
    TwoPointerTouchFeed twoPointerFeed {twoPointerTracker};
    // Swipes, a touch handler for as long as the store lives. The key-event codes are a swipe's
    // direction and finger count: (2, 4) is four fingers down, (3, 4) four fingers left.
    TouchSwipeRecognizer swipeRecognizer;

    // The local player's stats.
    StatTable stats;
    // The client-variable domain (saved values in "vt-cvar").
    ClientVarDomain clientVars;
    // The saved direct-login record.
    SettingsStore directLogin;

    bool menuOnClick = false;
    bool textEffects = false;
    // Set when the language option turns to another language; the application's tick carries
    // the change out on the login screen and clears it.
    bool languageReloadRequested = false;
    int32_t requestedLanguage = 0;

private:
    void Connect();
    void Disconnect();
    // Calls op(signal, listener) for every recording callable.
    template <typename Op>
    void ForEachConnection(Op&& op);

    InputSignals& m_signals;
    PlayerVarDomain* m_playerVars = nullptr;
    PrefetchLookup m_prefetch;
    bool m_firstInstance = false;
    VarStoreEventHost* m_eventHost = nullptr;
    std::unique_ptr<AppEventSubscription> m_eventSubscription;
    // The tables the recognised swipes are delivered to: those of the subscription, or none.
    AppEventTables* m_eventTables = nullptr;
    SwipeListener m_onSwipe;
    std::unique_ptr<VarDomain> m_serverTemp;
    const DisplayScale* m_displayScale = nullptr;
    WindowSize m_windowSize;

    using Position = InputSignal<float, float>::Listener;
    // Key and text listeners answer false so that other listeners still see the event; the
    // others consume it.
    InputSignal<int32_t>::Listener m_onKeyDown;
    InputSignal<int32_t>::Listener m_onKeyUp;
    InputSignal<int32_t>::Listener m_onText;
    Position m_onButtonDown[MouseState::kButtonCount];
    Position m_onButtonUp[MouseState::kButtonCount];
    Position m_onMove;
    InputSignal<float, float, float, float>::Listener m_onWheel;
    InputSignal<int32_t, int32_t, bool>::Listener m_onJoystickButton;
    InputSignal<int32_t, int32_t, int16_t>::Listener m_onJoystickAxis;
    InputSignal<int32_t, bool, uint8_t>::Listener m_onJoystickTrigger;
};

} // namespace hvn
