// The application's side of input: the joystick subsystem, the signals and their listeners, the
// console key and the input records of the client-variable store.
#include "app/KilnApp.h"
#include "audio/AudioManager.h"
#include "app/AppVarStoreEvents.h"

#include "core/InputState.h"
#include "core/ReportHook.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "settings/GraphicsSettings.h"
#include "app/AppGraphicsTargets.h"
#include "login/LaunchTables.h"
#include "login/LauncherConnection.h"
#include "app/VarStoreModeLink.h"
#include "settings/Locale.h"
#include "storage/InstanceLock.h"
#include "vars/PlayerVarDomain.h"
#include "vars/VarStore.h"
#include "vars/VarType.h"
#include "vars/VarTypeCatalog.h"
#include "core/HslToRgbTable.h"
#include "definitions/PaletteColour.h"
#include "definitions/ValueTypeCatalog.h"
#include "scene/SceneManager.h"

#include <cstdio>
#include <SDL2/SDL.h>

#include <atomic>

namespace hvn {

namespace {

// Set by the first touch of the process and never cleared.
std::atomic<bool> g_touchSeen {false};

} // namespace

bool KilnApp::TouchInputSeen()
{
    return g_touchSeen.load(std::memory_order_relaxed);
}

bool KilnApp::InitInput()
{
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) < 0)
        Report(nullptr, __FILE__, __LINE__, "kiln: joysticks are unavailable: %s", SDL_GetError());
    else
        (void)SDL_JoystickEventState(SDL_ENABLE);

    m_subsystems.inputDispatcher.SetOwnSignals(&m_subsystems.inputSignals);
    m_subsystems.inputSignals.SetDispatcher(&m_subsystems.inputDispatcher);
    if (!m_subsystems.inputDispatcher.DefaultSignals())
        m_subsystems.inputDispatcher.SetDefaultSignals(&m_subsystems.inputSignals);

    // The callables are stored once; connecting the same callable again keeps one entry.
    if (!m_subsystems.audioRecoveryListener) {
        // A device that came or went: the audio manager opens the output it lacks or restarts
        // a stopped one.
        m_subsystems.audioRecoveryListener = [this] {
            AudioManager* audio = m_subsystems.audio.get();
            if (audio == nullptr)
                return true;
            const bool wasOn = audio->IsConfigured();
            audio->RetryOutput();
            if (!wasOn && audio->IsConfigured())
                std::fprintf(stderr, "sound: output device found, sound on\n");
            return true;
        };
    }
    if (!m_subsystems.firstTouchListener) {
        m_subsystems.firstTouchListener = [](const int64_t&, const float&, const float&) {
            g_touchSeen.store(true, std::memory_order_relaxed);
            return false;
        };
    }
    m_subsystems.inputSignals.audioDeviceNotice.Connect(&m_subsystems.audioRecoveryListener);
    m_subsystems.inputSignals.touchDown.Connect(&m_subsystems.firstTouchListener);

    ReportStartupProgress(6);

    return !m_exitPending;
}

void KilnApp::CreateVarStore()
{
    if (m_subsystems.varStore)
        return;
    VarTypeRegistry::Build();
    // Definition records that carry typed values look their types up here.
    ValueTypeCatalog::Install(&VarTypeCatalog::Instance());
    // Surface colours come from the HSL colour table, built on first use.
    SetHslTableSource(static_cast<const uint32_t* (*)()>(&BuildHslToRgbTable));
    m_subsystems.playerVars = std::make_unique<PlayerVarDomain>();
    m_subsystems.varStore = std::make_unique<VarStore>(m_subsystems.inputSignals);
    VarStore& store = *m_subsystems.varStore;
    store.OpenStores(m_params.Game() ? m_params.Game()->displayName : GameById(0).displayName);
    store.SetPlayerVars(m_subsystems.playerVars.get());
    // Only the first client instance prefetches, so that two clients never fetch the same
    // groups into the files they share.
    store.SetPrefetch([this] { return m_subsystems.prefetch.get(); }, InstanceLock::InstanceNumber() == 0);
    m_subsystems.varStoreModeLink = std::make_unique<VarStoreModeLink>(*this, store, &m_subsystems.keyedRecords);
    m_subsystems.varStoreEvents = std::make_unique<AppVarStoreEvents>(*this, store.directLogin);
    if (m_subsystems.sceneManager)
        m_subsystems.sceneManager->SetVariables(&store);
    store.SetEventHost(m_subsystems.varStoreEvents.get());
    store.SubscribeToEvents(m_subsystems.eventTables);
    m_subsystems.varStore->SetDisplayScale(&GetDisplayScale(), [](int32_t& width, int32_t& height) {
        RenderDevice* device = RenderDevice::Get();
        RenderContext* context = device ? device->MainContext() : nullptr;
        width = context ? context->Width() : 0;
        height = context ? context->Height() : 0;
    });
}

void KilnApp::CreateGraphicsSettings()
{
    if (m_subsystems.graphicsSettings)
        return;
    RenderDevice* device = RenderDevice::Get();
    AppWindow* window = GetWindow();
    // FIXME: the window starts windowed until the window-mode option opens it full screen.
    m_subsystems.graphicsTargets = std::make_unique<AppGraphicsTargets>(m_subsystems.renderer.get(),
        device ? &device->Caps() : nullptr, window ? window->Window() : nullptr, false);
    AppGraphicsTargets& targets = *m_subsystems.graphicsTargets;
    const GameRecord& game = m_params.Game() ? *m_params.Game() : GameById(0);
    // Holding "s" while the stored settings load starts with the graphics defaults, for a player
    // whose stored choices keep the client from showing anything.
    m_subsystems.graphicsSettings = std::make_unique<GraphicsSettings>(game, targets.renderer, targets.effects,
        m_launcherGraphicsFlag, [] { return IsKeyDown(SDLK_s); });
    InstallLanguageChangeCallback();
}

void KilnApp::ApplyGraphicsSettings()
{
    GraphicsSettings* settings = m_subsystems.graphicsSettings.get();
    if (!settings)
        return;
    SetFrameCaps(FrameCapFromOption(settings->MaxForegroundFps().GetValue()),
        FrameCapFromOption(settings->MaxBackgroundFps().GetValue()));
}

void KilnApp::ResetInputState()
{
    m_subsystems.inputSignals.ClearSlots();
    if (!m_subsystems.varStore)
        return;
    MouseState& mouse = m_subsystems.varStore->mouse;
    mouse.buttonHeld = {};
    mouse.ClearRings();
    m_subsystems.varStore->touchTranslator.Release();
}

bool KilnApp::IsLiveEnvironment() const
{
    // Without the parameter the client is treated as live, so that the console stays behind Alt.
    const int32_t* environment = m_params.Environment();
    return !environment || *environment == kLiveEnvironment;
}

std::optional<int32_t> KilnApp::ConsoleKeyPressSetting() const
{
    if (!m_subsystems.graphicsSettings)
        return std::nullopt;
    return m_subsystems.graphicsSettings->ConsoleKeyPress().GetValue();
}

void KilnApp::PostConsoleToggle()
{
    m_mainTasks.RunOnMainThread(*this, [](KilnApp& app) {
        if (app.m_consoleToggle)
            app.m_consoleToggle();
    });
}

} // namespace hvn
