/*
 * Joins the login flow to the application: it gathers what a login sends, applies the client
 * variables it brings back, and reports how attempts and connections end. Subsystem pointers are
 * looked up afresh on each call and tested for null, so a method works with whatever exists at
 * that moment. Failures go to standard error or the report hook, and several also to the status
 * log once the application has one. Mode changes arrive in OnModeChanged, which passes them on to
 * the subsystems in a fixed order.
 */
#include "app/AppLoginHost.h"

#include "app/AppInputReporter.h"
#include "app/ClientIdentity.h"
#include "app/KilnApp.h"
#include "app/MachineInfo.h"
#include "app/Subsystems.h"
#include "archive/ArchiveHandle.h"
#include "archive/ArchiveIndex.h"
#include "archive/ArchiveStore.h"
#include "core/PacketBuffer.h"
#include "core/ReportHook.h"
#include "definitions/ConfigDefinitions.h"
#include "login/LoginBlock.h"
#include "login/LoginManager.h"
#include "login/SessionLogin.h"
#include "login/WebLinks.h"
#include "net/WorldEndpointList.h"
#include "renderer/Renderer.h"
#include "settings/ClientSettingsBlock.h"
#include "settings/GraphicsSettings.h"
#include "vars/ClientVarBlock.h"
#include "vars/ComponentIndex.h"
#include "vars/VarStore.h"

#include <cstdio>

namespace hvn {

int32_t AppLoginHost::CurrentMode() const
{
    return static_cast<int32_t>(m_app.Mode());
}

void AppLoginHost::SetParameter22(const String& text) { m_app.Params().SetText(22, text); }

// The number must be that of an AppMode value, since the cast does not check it; CurrentMode gives
// its answer in the same numbering.
void AppLoginHost::ChangeMode(int32_t mode)
{
    m_app.SetMode(static_cast<AppMode>(mode));
}

// Returns false while any listed index is still pending, and the words are then incomplete: with
// entry 3 pending and entry 5 loaded, words[5] holds its checksum, words[3] is 0 and the caller
// has to ask again. Without a store or handle table nothing can be pending, so the answer is true
// with all words 0.
bool AppLoginHost::ArchiveIndexWords(std::array<uint32_t, 43>& words)
{
    ArchiveStore* store = m_subsystems.archiveStore.get();
    ArchiveHandleTable* handles = m_subsystems.archiveHandles.get();
    // Every listed index is asked for before answering, so one tick requests all that are missing.
    bool ready = true;
    for (size_t i = 0; i < words.size(); ++i) {
        words[i] = 0;
        // Word i belongs to the archive at the same position in the table, so the table needs at
        // least as many entries as words. Archive 0 marks a position whose word stays 0.
        uint8_t archive = kIndexWordArchives[i];
        if (archive == 0 || !store || !handles)
            continue;
        ArchiveHandle* handle = handles->Find(archive);
        if (!handle)
            continue;
        // Only Pending holds the answer back. With any other status the index is looked up, and if
        // there is none the word stays 0, so an index that failed to load does not keep the caller
        // waiting.
        if (store->RequireIndex(*handle) == ArchiveStatus::Pending) {
            ready = false;
            continue;
        }
        if (const ArchiveIndex* index = store->Index(archive))
            words[i] = index->ExpectedCrc();
    }
    return ready;
}

// An empty block succeeds before the store and registry are looked at, so a login without
// variables does not depend on the definitions being loaded.
bool AppLoginHost::ApplyVariableBlock(PacketBuffer& entries)
{
    if (entries.Remaining() == 0)
        return true;
    VarStore* store = m_subsystems.varStore.get();
    ConfigDefinitions* registry = m_subsystems.definitions.get();
    // Without the variable definitions a block that carries entries fails the login rather than
    // dropping the player's variables unseen.
    if (store == nullptr || registry == nullptr || !registry->IsReady()) {
        Report(nullptr, __FILE__, __LINE__,
               "kiln: login: a client-variable block of %zu bytes needs the variable definitions, which are not loaded",
               entries.Remaining());
        return false;
    }
    if (ApplyClientVariableBlock(entries, ClientVariableLookup(*registry), store->clientVars))
        return true;
    Report(nullptr, __FILE__, __LINE__, "kiln: login: a client-variable block names an unknown variable or is cut short");
    return false;
}

void AppLoginHost::ClearLoginVariables()
{
    if (VarStore* store = m_subsystems.varStore.get())
        store->OnGameLoginSuccess();
}

void AppLoginHost::PrintLoginResult(int code, const String& text, int level)
{
    // The console prints it once it exists; until then it goes to standard error.
    std::fprintf(stderr, "kiln: login result %d (level %d): %s\n", code, level, text.CStr());
}

void AppLoginHost::OpenUrl(const String& url)
{
    if (!OpenUrlInBrowser(url))
        std::fprintf(stderr, "kiln: login: the login server's web page was not opened\n");
}

void AppLoginHost::LoginEnded(int32_t kind, int32_t result)
{
    std::fprintf(stderr, "kiln: login: %s login ended with result %d (%s)\n",
                 kind == LoginManager::GameLogin ? "game" : "lobby", int(result), LoginManager::ResultMeaning(result));
    // Both successful results, a fresh login and a reconnection, are kept out of the status log,
    // because entries there are written as errors; standard error gets every result.
    if (StatusLog* log = m_app.GetStatusLog();
        log != nullptr && result != LoginManager::kResultLoggedIn && result != LoginManager::kResultReconnected) {
        const String text = String::CreateFormatted("%s login ended with result %d (%s)",
                                                    kind == LoginManager::GameLogin ? "game" : "lobby", int(result),
                                                    LoginManager::ResultMeaning(result));
        log->Error(text.CStr());
    }
}

void AppLoginHost::LoginAttemptRetried(int32_t kind, int32_t attempt, bool connectFailed)
{
    const String text = String::CreateFormatted(
        "%s login attempt %d %s; trying again", kind == LoginManager::GameLogin ? "game" : "lobby", int(attempt),
        connectFailed ? "could not connect" : "got no answer in time");
    std::fprintf(stderr, "kiln: login: %s\n", text.CStr());
    if (StatusLog* log = m_app.GetStatusLog())
        log->Error(text.CStr());
}

void AppLoginHost::MessageRefused(int32_t opcode, int32_t size)
{
    // Once per opcode: a server repeating what the client cannot take would flood the log.
    if (opcode >= 0 && size_t(opcode) < m_refusedSaid.size()) {
        if (m_refusedSaid.test(size_t(opcode)))
            return;
        m_refusedSaid.set(size_t(opcode));
    }
    std::fprintf(stderr, "kiln: server message %d (%d bytes) was refused and dropped\n", int(opcode), int(size));
    if (StatusLog* log = m_app.GetStatusLog()) {
        const String text = String::CreateFormatted("server message %d (%d bytes) refused", int(opcode), int(size));
        log->Error(text.CStr());
    }
}

void AppLoginHost::ConnectionDropped(bool game)
{
    const char* text = game ? "game connection lost" : "lobby connection lost";
    std::fprintf(stderr, "kiln: %s\n", text);
    if (StatusLog* log = m_app.GetStatusLog())
        log->Error(text);
}

// A source that is missing leaves its fields as they were, so details from an earlier refresh can
// remain.
void AppLoginHost::RefreshLoginDetails()
{
    LoginDetails* details = m_subsystems.loginDetails.get();
    // Leaving here also skips MarkSettingsSent, so settings that were put in no login details are
    // not marked as sent.
    if (details == nullptr)
        return;
    if (AppInputReporter* reports = m_subsystems.mouseEventReporter.get()) {
        details->displayMode = uint8_t(reports->WindowDisplayMode());
        int32_t width = 0;
        int32_t height = 0;
        reports->RenderSize(width, height);
        // The casts keep the low 16 bits, so sizes must lie within 0 to 65535: 1920 passes
        // unchanged, 65536 would become 0.
        details->windowWidth = uint16_t(width);
        details->windowHeight = uint16_t(height);
        details->graphicsOption = uint8_t(reports->AntialiasingMode());
        // The login block carries the settings: the game need not be told them again until
        // they change.
        reports->Reporter().MarkSettingsSent();
    }
    if (GraphicsSettings* settings = m_subsystems.graphicsSettings.get())
        details->graphicsSettings = MakeClientSettingsBlock(*settings);
    if (const ClientIdentity* identity = m_subsystems.clientIdentity.get())
        details->installId = identity->uid;
    // Without a renderer the machine details are still filled, with a null device, which
    // FillMachineInfo has to accept.
    const DeviceCapabilities* device = m_subsystems.renderer ? &m_subsystems.renderer->Capabilities() : nullptr;
    FillMachineInfo(details->machine, m_app.GetSystemInfo(), device);
}

bool AppLoginHost::LoginIdle() const
{
    // A missing login manager counts as idle, whereas SessionLoginReading answers false when its
    // object is missing.
    return !m_subsystems.login || m_subsystems.login->State() == 0;
}

bool AppLoginHost::SessionLoginReading() const
{
    // Has to stay equal to the number SessionLogin's State gives for this stage.
    constexpr int32_t kEstablished = 30;
    return m_subsystems.sessionLogin && m_subsystems.sessionLogin->State() == kEstablished;
}

void AppLoginHost::OnModeChanged(AppMode current, AppMode next)
{
    int32_t from = static_cast<int32_t>(current);
    int32_t to = static_cast<int32_t>(next);
    // The order matters when adding a subsystem: each one runs after those above it have already
    // handled the same change.
    if (m_subsystems.connections)
        m_subsystems.connections->OnAppModeChange(from, to);
    if (m_subsystems.worldEndpoints)
        m_subsystems.worldEndpoints->OnAppModeChange(from, to);
    if (m_subsystems.login)
        m_subsystems.login->OnAppModeChange(from, to);
    if (m_subsystems.sessionLogin)
        m_subsystems.sessionLogin->OnAppModeChange(from, to);
    if (m_subsystems.componentIndex)
        m_subsystems.componentIndex->OnAppModeChange(from, to);
    // Only entering the lobby is reported, not a change from Lobby to Lobby.
    if (next == AppMode::Lobby && current != AppMode::Lobby)
        std::fprintf(stderr, "kiln: login: reached the lobby\n");
}

} // namespace hvn
