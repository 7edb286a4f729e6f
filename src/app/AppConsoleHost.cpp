/*
 * Gives the console access to the application by forwarding each question to KilnApp or one of its
 * subsystem objects. Nothing is cached: pointers are fetched at each call and may be null, and the
 * plain number queries turn a missing object into 0. Control also runs the other way, as the
 * application's mode changes arrive here and go on to the console set with SetConsole. The
 * application must outlive this object, since the destructor still calls it.
 */
#include "app/AppConsoleHost.h"

#include "app/AppVarStoreEvents.h"
#include "app/AppWindow.h"
#include "app/KilnApp.h"
#include "camera/ControlledCamera.h"
#include "console/OverlayManager.h"
#include "console/ClientConsole.h"
#include "core/AnyValue.h"
#include "core/Clock.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/VariableDefinition.h"
#include "gl/GlProbeDriver.h"
#include "gl/RenderDevice.h"
#include "gl/RendererDescription.h"
#include "handlers/HandlerContext.h"
#include "login/DirectLogin.h"
#include "login/LoginBlock.h"
#include "login/LoginManager.h"
#include "login/PlayerRecords.h"
#include "renderer/HalfSizeSceneTarget.h"
#include "renderer/Renderer.h"
#include "scene/SceneManager.h"
#include "settings/GraphicsSettings.h"
#include "vars/PlayerVarDomain.h"
#include "vars/VarStore.h"

namespace hvn {

AppConsoleHost::AppConsoleHost(KilnApp& app)
    : m_app(app)
{
}

// The application would otherwise keep a listener pointer to a destroyed object and call it on the
// next mode change. Adding the listener is not done by the constructor, so whoever makes this
// object has to do that.
AppConsoleHost::~AppConsoleHost()
{
    m_app.RemoveModeListener(this);
}

// With no console set the change is dropped, not stored, so a console set later has to read the
// mode through CurrentMode.
void AppConsoleHost::OnModeChanged(AppMode current, AppMode next)
{
    if (m_console != nullptr)
        m_console->OnAppModeChange(int32_t(current), int32_t(next));
}

// The live drawing surface wins over the settings; the configured width and height serve only
// until a window object exists.
void AppConsoleHost::WindowSize(int32_t& width, int32_t& height) const
{
    if (m_app.GetWindow() != nullptr) {
        // A headless run's window object has no native window: its frames have the size of the
        // main context's own surface.
        m_app.DrawSurfaceSize(width, height);
        return;
    }
    width = m_app.GetWindowSettings().width;
    height = m_app.GetWindowSettings().height;
}

const DisplayScale& AppConsoleHost::Scale() const
{
    return m_app.GetDisplayScale();
}

// The answer 0 stands for no language set, so a caller cannot tell it from a language whose id is
// 0.
int32_t AppConsoleHost::LanguageId() const
{
    const LocaleRecord* language = m_app.Params().Language();
    return language != nullptr ? int32_t(language->id) : 0;
}

int32_t AppConsoleHost::Environment() const
{
    const int32_t* environment = m_app.Params().Environment();
    return environment != nullptr ? *environment : 0;
}

// Reads the clock at the moment of the call, not a time stored for the frame, so two calls within
// one frame may differ.
uint64_t AppConsoleHost::FrameMilliseconds() const
{
    return MonotonicMilliseconds();
}

int32_t AppConsoleHost::ClientId() const
{
    const LoginDetails* details = m_app.SubsystemObjects().loginDetails.get();
    return details != nullptr ? int32_t(details->clientId) : 0;
}

int32_t AppConsoleHost::CurrentMode() const
{
    return int32_t(m_app.Mode());
}

const LocalPlayerInfo* AppConsoleHost::LocalPlayer() const
{
    const PlayerRecords* records = m_app.SubsystemObjects().playerRecords.get();
    return records != nullptr ? records->player.get() : nullptr;
}

// Finds the definition by domain and id first, then uses it to address the value in the player's
// variables. On false the caller's value is left untouched, so the result must be checked before
// the value is used.
bool AppConsoleHost::PlayerVariable(uint32_t id, TypedValue& value)
{
    // The player's variables are the registry's variables of domain 0.
    constexpr int32_t kPlayerDomain = 0;
    const ConfigDefinitions* registry = m_app.SubsystemObjects().definitions.get();
    PlayerVarDomain* variables = m_app.GetPlayerVars();
    // A registry object can exist before it is ready, so both are tested before any definition is
    // asked for.
    if (registry == nullptr || !registry->IsReady() || variables == nullptr)
        return false;
    const SharedRef<VariableDefinition>* definition = registry->GetByDomain<VariableDefinition>(kPlayerDomain, int32_t(id));
    if (definition == nullptr || !*definition)
        return false;
    value = variables->GetValue(VarRef::From(**definition));
    return true;
}

// Works like PlayerVariable, but the id names a bit definition, which is first turned into a
// reference to a range of bits. If that conversion fails the answer is false and value stays as it
// was.
bool AppConsoleHost::PlayerVariableBit(uint32_t id, int32_t& value)
{
    const ConfigDefinitions* registry = m_app.SubsystemObjects().definitions.get();
    PlayerVarDomain* variables = m_app.GetPlayerVars();
    if (registry == nullptr || !registry->IsReady() || variables == nullptr)
        return false;
    const SharedRef<VariableBitDefinition>* definition = registry->GetDirectTypeDefinition<VariableBitDefinition>(int32_t(id));
    VarBitRef bits;
    if (definition == nullptr || !*definition || !VarBitRef::From(**definition, bits))
        return false;
    value = variables->GetBits(bits);
    return true;
}

// The two points are answered independently, so one can be refreshed while the other keeps the
// caller's value. Without an active camera neither changes, so callers should set both before the
// call.
void AppConsoleHost::CameraCoordinates(AnyCoord& position, AnyCoord& lookAt)
{
    const Subsystems& s = m_app.SubsystemObjects();
    ControlledCamera* camera = s.handlerContext ? s.handlerContext->world.ActiveCamera() : nullptr;
    if (camera == nullptr)
        return;
    // Each point keeps what it holds when its controller cannot answer.
    Vector3d point;
    if (camera->GetEyePosition(point)) {
        position.x = float(point.x);
        position.y = float(point.y);
        position.z = float(point.z);
    }
    if (camera->GetTargetPosition(point)) {
        lookAt.x = float(point.x);
        lookAt.y = float(point.y);
        lookAt.z = float(point.z);
    }
}

ServerConnectionManager* AppConsoleHost::Connections() const
{
    return m_app.GetConnections();
}

LoginManager* AppConsoleHost::Login() const
{
    return m_app.GetLogin();
}

const SessionLogin* AppConsoleHost::Session() const
{
    return m_app.SubsystemObjects().sessionLogin.get();
}

WorldEndpointList* AppConsoleHost::Endpoints() const
{
    return m_app.GetWorldEndpoints();
}

DirectLoginRecord* AppConsoleHost::DirectLoginCredentials() const
{
    AppVarStoreEvents* events = m_app.SubsystemObjects().varStoreEvents.get();
    return events != nullptr ? &events->Record() : nullptr;
}

// The store is a member of the variable store, so the pointer is good only as long as that object
// lives. The null test comes first because the address of a member of a null object would not be
// null in general.
SettingsStore* AppConsoleHost::DirectLoginStore() const
{
    VarStore* vars = m_app.GetVarStore();
    return vars != nullptr ? &vars->directLogin : nullptr;
}

ArchiveStore* AppConsoleHost::Archives() const
{
    return m_app.GetArchiveStore();
}

const SystemInfo* AppConsoleHost::System() const
{
    return m_app.GetSystemInfo();
}

// An empty optional means there are no settings to ask, which keeps that case apart from every
// stored key value, 0 included.
std::optional<int32_t> AppConsoleHost::ConsoleKeyJavaStyle() const
{
    GraphicsSettings* settings = m_app.GetGraphicsSettings();
    if (settings == nullptr)
        return std::nullopt;
    return settings->ConsoleKeyJavaStyle().GetValue();
}

// The login manager and the saved record are both required, and without either the call ends
// without printing anything. The session may be null and is passed on as it is.
void AppConsoleHost::RunSavedDirectLogin(const std::function<void(const char* text, int32_t level)>& print)
{
    LoginManager* login = m_app.GetLogin();
    DirectLoginRecord* record = DirectLoginCredentials();
    if (login == nullptr || record == nullptr)
        return;
    DirectLogin(*login, *record, Session(), CurrentMode(), print);
}

void AppConsoleHost::ShowOverlays(OverlayView view)
{
    OverlayManager* manager = m_app.GetOverlays();
    if (manager == nullptr)
        return;
    switch (view) {
    case OverlayView::Frames: manager->DisplayFps(); break;
    case OverlayView::FramesFull: manager->DisplayFpsFull(); break;
    case OverlayView::FramesSmall: manager->DisplayFpsSmall(); break;
    }
}

void AppConsoleHost::DescribeRenderer(const std::function<void(std::string_view line)>& printLine)
{
    // The description asks the context current on this thread, which the main thread has once
    // the render device exists.
    if (RenderDevice::Get() == nullptr)
        return;
    GlProbeDriver driver;
    PrintRendererDescription(driver, printLine);
}

// Unavailable means that the scene manager, its half-size target or the renderer is missing and
// nothing was tried. Failed means that the target was asked to switch and could not.
SceneCaptureToggle AppConsoleHost::ToggleSceneCapture()
{
    const Subsystems& s = m_app.SubsystemObjects();
    HalfSizeSceneTarget* target = s.sceneManager ? s.sceneManager->HalfSizeTarget() : nullptr;
    if (target == nullptr || !s.renderer)
        return SceneCaptureToggle::Unavailable;
    switch (target->ToggleCapture(*s.renderer)) {
    case HalfSizeSceneTarget::Toggle::SwitchedOn:
        return SceneCaptureToggle::SwitchedOn;
    case HalfSizeSceneTarget::Toggle::SwitchedOff:
        return SceneCaptureToggle::SwitchedOff;
    case HalfSizeSceneTarget::Toggle::Failed:
        break;
    }
    return SceneCaptureToggle::Failed;
}

} // namespace hvn
