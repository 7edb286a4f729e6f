#pragma once

#include "core/DisplayScale.h"
#include "core/String.h"

#include <array>

#include <cstdint>
#include <functional>

namespace hvn {

struct FrameStats;
class InterfaceImageSequence;
class LoginManager;
class MiniMenu;
class SceneManager;
class ServerConnectionManager;
class VarStore;
struct LocalPlayerInfo;

// The machine description the platform operations read: the operating-system kind (3 on this
// client), the physical memory in MiB and the display values, which stay 0 until display code
// provides them.
struct ScriptSystemDescription {
    int32_t osKind = 0;
    uint32_t memoryMiB = 0;
    float displayF1 = 0.0f;
    float displayF2 = 0.0f;
    int32_t displayD = 0;
};

// The archive store's disk-cache figures.
struct ScriptDiskCache {
    bool present = false;
    uint32_t limit = 0;
    uint32_t use = 0;
};

// What the client-state, login and environment operations read and drive in the application.
// The application fills it with the objects it owns (which outlive the runner) and callables into
// its own state; a field left empty answers the neutral value (0, an empty text, nothing done).
// Main thread only.
struct ScriptClientState {
    // The application mode (10 login screen, 20 lobby, 30 in game, ...).
    std::function<int32_t()> mode;
    int32_t clientId = 0;
    int32_t affiliate = 0;
    // Whether a game session is active (the exit request waits for it to end).
    std::function<bool()> gameSessionActive;
    // Clears the application's running flag.
    std::function<void()> stopRunning;
    LoginManager* login = nullptr;
    ServerConnectionManager* connections = nullptr;
    // The local player's record; null before the first login.
    std::function<const LocalPlayerInfo*()> localPlayer;
    // The mouse and keyboard records.
    const VarStore* input = nullptr;
    ScriptSystemDescription system;
    // The application's SDL window (an SDL_Window*), null while there is none.
    std::function<void*()> window;
    // The archive store's overall progress.
    std::function<float()> archiveProgress;
    std::function<ScriptDiskCache()> diskCache;
    // False when the client runs against another environment than the default one.
    bool defaultEnvironment = true;
    // The option menu, null until the application has made it; and the interface manager's
    // switch that sends the hovered-option reads to the menu's top and second options instead of
    // its default one (empty: clear).
    MiniMenu* menu = nullptr;
    std::function<bool()> menuRecordSwitch;
    // The application's frame statistics; empty or null: none (every figure reads 0).
    std::function<const FrameStats*()> frameStats;
    // Asks the sprite archive for a sprite's group so that it is there when it is drawn; the
    // application requests only groups the archive's index lists. Empty: nothing is requested.
    std::function<void(int32_t spriteId)> requestSprite;
    // The developer console: a line of output at a level (1 normal, 4 the error colour), and the
    // replacement of its input line (the cursor at the end, a selection anchor kept inside the
    // text). Empty: the text goes nowhere.
    std::function<void(int32_t level, const String& text)> consolePrint;
    std::function<void(const String& text)> consoleReplaceInput;

    // The display scale's fixed interface canvas (width 0 when none is used); empty: none.
    std::function<DisplayScale::Rect()> fixedCanvas;
    // The render device's vendor code (see ScriptGpuVendorCode); empty: 0.
    std::function<int32_t()> gpuVendorCode;
    // The scene manager, whose script switch and mode the scene-switch operations set and read;
    // empty or null: the writes go nowhere and the reads answer 0.
    std::function<SceneManager*()> scenes;
    // The interface screen's image sequence; null: the restart only sets the shared values.
    InterfaceImageSequence* imageSequence = nullptr;
    // Whether the login service holds a login token; empty: none.
    std::function<bool()> loginTokenHeld;
    // Gives the loading screen the eleven values of its look (the seventh to ninth name its
    // three graphics); empty: the look goes nowhere.
    std::function<void(const std::array<int32_t, 11>& values)> loadingScreenLook;

    // Values the scripts themselves keep: the token state once they set it, and the request flag
    // they raise. The login method they chose and its session token live in the login manager.
    bool tokenStateSet = false;
    bool requestFlag = false;
};

// Process-wide values that scripts set and other subsystems read: the value the mini-menu passes
// to its target collection, and the delay after which a press counts as held. Main thread only.
// The vendor code scripts read for a GL vendor text: 1 when it names Intel, else 0.
[[nodiscard]] int32_t ScriptGpuVendorCode(const String& vendorText);

[[nodiscard]] int32_t MiniMenuCollectValue();
void SetMiniMenuCollectValue(int32_t value);
[[nodiscard]] int32_t LongPressDelayMs();
void SetLongPressDelayMs(int32_t value);

} // namespace hvn
