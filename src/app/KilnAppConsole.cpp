// The start-up step that creates the developer tools: the overlays and the client console.
#include "app/KilnApp.h"

#include "app/AppConsoleHost.h"
#include "app/AppDebugQueries.h"
#include "app/Subsystems.h"
#include "archive/ArchiveStore.h"
#include "archive/QuillMessages.h"
#include "console/ClientConsole.h"
#include "console/SystemInfo.h"
#include "core/TextEncoding.h"
#include "handlers/EntityTables.h"
#include "handlers/HandlerContext.h"
#include "login/LocalPlayerInfo.h"
#include "login/PlayerRecords.h"
#include "scene/Character.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "settings/Locale.h"

namespace hvn {

namespace {

// The server's texts arrive as UTF-8; the console works in Windows-1252 bytes.
String ToConsoleBytes(const String& text)
{
    String bytes;
    size_t position = 0;
    while (position < text.Length()) {
        uint32_t codePoint = Utf8DecodeNext(text.Begin(), position, text.Length());
        if (codePoint == 0)
            break;
        char byte = char(CodePointToCp1252(codePoint));
        bytes.Append(&byte, &byte + 1);
    }
    return bytes;
}

} // namespace

bool LocalPlayerDebugPosition(const PlayerRecords* records, const EntityTable* players, float& x, float& z,
                              int32_t& level)
{
    const LocalPlayerInfo* local = records != nullptr ? records->player.get() : nullptr;
    if (local == nullptr || players == nullptr)
        return false;
    // Held for the query: the entity's slot may be emptied while the position is read.
    const CharacterRef character = players->Slot(local->playerIndex);
    if (!character || character->Node() == nullptr)
        return false;
    const Vector3f position = character->GetWorldPosition();
    x = position.x;
    z = position.z;
    level = character->Level();
    return true;
}

bool TileGroundHeight(const Scene* scene, int32_t level, int32_t tileX, int32_t tileZ, int32_t& height)
{
    if (scene == nullptr)
        return false;
    // The ground query takes world units: a tile's height is the one at its corner.
    constexpr int32_t kTileUnits = 512;
    int32_t ground = 0;
    if (scene->GetGroundHeight(ground, level, tileX * kTileUnits, tileZ * kTileUnits, 1, 0) != ArchiveStatus::Ready)
        return false;
    height = ground;
    return true;
}

bool KilnApp::ConstructConsole()
{
    ConstructOverlays();

    ReportStartupProgress(21);
    if (m_exitPending)
        return false;

    Subsystems& s = m_subsystems;
    if (!s.consoleHost)
        s.consoleHost = std::make_unique<AppConsoleHost>(*this);
    // A console registers its input layer by name and removes that name when it goes, so a
    // console made before goes first: afterwards it would take the new console's layer with it.
    if (s.console) {
        RemoveModeListener(s.consoleHost.get());
        s.consoleHost->SetConsole(nullptr);
        s.console.reset();
    }
    const char* folder = m_params.Game() ? m_params.Game()->displayName : GameById(0).displayName;
    s.console = std::make_unique<ClientConsole>(*s.consoleHost, s.inputDispatcher, folder);
    String prompt;
    prompt.Printf("%s ", m_systemInfo ? m_systemInfo->osName.CStr() : "");
    s.console->SetPrompt(prompt.CStr());
    s.consoleHost->SetConsole(s.console.get());
    AddModeListener(s.consoleHost.get());

    // The console key and the server's console lines reach the console while it exists.
    SetConsoleToggle([this] {
        if (ClientConsole* console = m_subsystems.console.get())
            console->OnConsoleKey();
    });
    if (s.handlerContext) {
        s.handlerContext->runConsoleLine = [this](const String& line) {
            if (ClientConsole* console = m_subsystems.console.get())
                console->ExecuteFromServer(ToConsoleBytes(line));
        };
        s.handlerContext->completeConsole = [this](const String& prefix, uint32_t matches,
                                                   std::vector<String> candidates) {
            ClientConsole* console = m_subsystems.console.get();
            if (console == nullptr)
                return;
            for (String& candidate : candidates)
                candidate = ToConsoleBytes(candidate);
            console->ApplyServerCompletion(ToConsoleBytes(prefix), matches, std::move(candidates));
        };
        DebugHooks& debug = s.handlerContext->debugHooks;
        // Game messages of the console kinds print their text as typed: the console's lines are
        // Windows-1252 bytes, as its font draws them.
        debug.print = [this](int32_t level, const String& text) {
            if (ClientConsole* console = m_subsystems.console.get())
                console->PrintWithLevel(level, "%s", ToConsoleBytes(text).CStr());
        };
        // A game message of the input kind replaces what the player was typing.
        debug.setConsoleInput = [this](const String& text) {
            if (ClientConsole* console = m_subsystems.console.get())
                console->EditLine().ReplaceLine(ToConsoleBytes(text));
        };
        debug.toggleConsole = [this] {
            if (ClientConsole* console = m_subsystems.console.get())
                console->ToggleVisible();
        };
        // The archive connection belongs to the transport's thread: these travel as messages.
        debug.probeArchiveConnection = [this] {
            if (ArchiveStore* store = m_subsystems.archiveStore.get())
                store->ControlConnection(QuillControl::SendProbe);
        };
        debug.closeArchiveConnection = [this] {
            if (ArchiveStore* store = m_subsystems.archiveStore.get())
                store->ControlConnection(QuillControl::Disconnect);
        };
        debug.localPlayerPosition = [this](float& x, float& z, int32_t& level) {
            return LocalPlayerDebugPosition(m_subsystems.playerRecords.get(), m_subsystems.playerTable.get(), x, z,
                                            level);
        };
        debug.groundHeight = [this](int32_t level, int32_t tileX, int32_t tileZ, int32_t& height) {
            const SceneManager* scenes = m_subsystems.sceneManager.get();
            return TileGroundHeight(scenes != nullptr ? scenes->GetCurrentScene().Get() : nullptr, level, tileX, tileZ,
                                    height);
        };
    }

    ReportStartupProgress(24);
    if (m_exitPending)
        return false;

    ApplyDiagnostics();
    return true;
}

} // namespace hvn
