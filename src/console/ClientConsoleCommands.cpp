// The client console's three command sets and their bodies: the debug set of the lobby and game
// modes, the login set and the common set.
#include "console/ClientConsole.h"

#include "archive/ArchiveStore.h"
#include "console/ClientConsoleHost.h"
#include "console/SystemInfo.h"
#include "core/AnyValue.h"
#include "login/DirectLogin.h"
#include "login/LoginManager.h"
#include "login/OAuthSession.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"
#include "net/WorldEndpointList.h"
#include "settings/SettingsStore.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace hvn {

namespace {

constexpr int32_t kModeLoginScreen = 10;
constexpr int32_t kModeLobby = 20;
constexpr int32_t kWorldPortBase = 40000;
constexpr int32_t kAlternatePortBase = 50000;
// Lobby ids are numbered apart from world ids: lobby n is world n + 1099.
constexpr int32_t kLobbyWorldOffset = 1099;

// strtol in base 10: a text that is no number reads as 0.
int32_t ReadId(const String& text)
{
    return int32_t(std::strtol(text.CStr(), nullptr, 10));
}

// An id argument of the variable commands: base-10 digits taken as an unsigned 32-bit number.
// False for a text that does not start with a number, which names no variable.
bool ReadVariableId(const String& text, uint32_t& id)
{
    const char* begin = text.CStr();
    char* end = nullptr;
    const long value = std::strtol(begin, &end, 10);
    if (end == begin)
        return false;
    id = uint32_t(value);
    return true;
}

std::string ValueText(const TypedValue& value)
{
    if (value.baseType == &kVarBaseTypeInt)
        return std::to_string(int32_t(value.value.AsU32()));
    if (value.baseType == &kVarBaseTypeLong)
        return std::to_string(int64_t(value.value.AsU64()));
    if (value.baseType == &kVarBaseTypeString) {
        // Appended in place: GCC 12's optimiser misreads the copy inside a concatenation with a
        // temporary as overlapping (-Wrestrict).
        const String& text = value.value.AsString();
        std::string quoted;
        quoted.reserve(text.Length() + 2);
        quoted += '"';
        quoted.append(text.Begin(), text.End());
        quoted += '"';
        return quoted;
    }
    if (value.baseType == &kVarBaseTypeCoord)
        return CoordinateText(value.value.AsCoord());
    return "Undefined";
}

// Environment variables whose names say they hold credentials are never shown: the process is
// started with its access and refresh tokens in the environment.
bool NamesCredential(const String& name)
{
    std::string upper(name.Begin(), name.End());
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    for (const char* word : {"TOKEN", "SECRET", "PASSWORD", "KEY"}) {
        if (upper.find(word) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

std::string CoordinateText(const AnyCoord& coordinate)
{
    const int32_t x = int32_t(coordinate.x);
    const int32_t y = int32_t(coordinate.y);
    const int32_t z = int32_t(coordinate.z);
    char text[96];
    std::snprintf(text, sizeof text, "%d,%d,%d,%d,%d (+%d,+%d,Y=%d)", coordinate.level, x >> 15, z >> 15,
                  (x >> 9) & 63, (z >> 9) & 63, x % 512, z % 512, y);
    return text;
}

void ClientConsole::PlayerVariableCommand(const StringList& tokens)
{
    if (tokens.Size() == 0)
        return;
    uint32_t id = 0;
    TypedValue value;
    if (!ReadVariableId(tokens[0], id)) {
        PrintWithLevel(3, "Unknown %s %s", "pvar", tokens[0].CStr());
        return;
    }
    if (!m_clientHost.PlayerVariable(id, value)) {
        PrintWithLevel(3, "Unknown %s %d", "pvar", int32_t(id));
        return;
    }
    PrintWithLevel(2, "pvar[%d] = %s", int32_t(id), ValueText(value).c_str());
}

void ClientConsole::PlayerVariableBitCommand(const StringList& tokens)
{
    if (tokens.Size() == 0)
        return;
    uint32_t id = 0;
    int32_t value = 0;
    if (!ReadVariableId(tokens[0], id)) {
        PrintWithLevel(3, "Unknown %s %s", "pvarbit", tokens[0].CStr());
        return;
    }
    if (!m_clientHost.PlayerVariableBit(id, value)) {
        PrintWithLevel(3, "Unknown %s %d", "pvarbit", int32_t(id));
        return;
    }
    PrintWithLevel(2, "pvarbit[%d] = %d", int32_t(id), value);
}

void ClientConsole::CameraPositionCommand()
{
    AnyCoord position { -1, 0.0f, 0.0f, 0.0f };
    AnyCoord lookAt { -1, 0.0f, 0.0f, 0.0f };
    m_clientHost.CameraCoordinates(position, lookAt);
    PrintWithLevel(2, "Pos: %s", CoordinateText(position).c_str());
    PrintWithLevel(2, "Look: %s", CoordinateText(lookAt).c_str());
}

bool ClientConsole::LoginAccepts() const
{
    LoginManager* login = m_clientHost.Login();
    return login != nullptr && AcceptsDirectLogin(*login, m_clientHost.Session(), m_clientHost.CurrentMode());
}

void ClientConsole::RegisterDebugCommands()
{
    RegisterCommand(String("deletequillcaches"), [this](const StringList&) {
        if (ArchiveStore* archives = m_clientHost.Archives())
            archives->DeleteCaches();
    });
    SetFallbackHandler([this](const String& line, bool forwardFlag, bool completion) {
        ForwardToServer(line, forwardFlag, completion);
    });
    // The player's rights are read now, at the mode change: a later login with other rights
    // changes the set at the next mode change.
    RegisterCommand(String("getcamerapos"), [this](const StringList&) { CameraPositionCommand(); });
    if (IsLive() && (m_clientHost.LocalPlayer() == nullptr || Rights() <= 1))
        return;
    RegisterCommand(String("getclientpvar"), [this](const StringList& tokens) { PlayerVariableCommand(tokens); });
    RegisterCommand(String("getclientpvarbit"),
                    [this](const StringList& tokens) { PlayerVariableBitCommand(tokens); });
    RegisterCommand(String("360camera"), [this](const StringList&) {
        // Left on without its targets the capture would draw into nothing while the effects it
        // switched off stay off: the host switches it off again and the player is told.
        if (m_clientHost.ToggleSceneCapture() == SceneCaptureToggle::Failed)
            PrintWithLevel(4, "Unable to create the 360 camera targets");
    });
    RegisterCommand(String("clientdrop"), [this](const StringList&) { DropActiveStream(); });
    RegisterCommand(String("debugcamera"), [this](const StringList&) { ToggleDebugCamera(); });
    RegisterCommand(String("toggleoverlays"), [](const StringList&) {
        // FIXME: invert the entity overlay layer's enabled flag once the layer exists.
    });
    RegisterCommand(String("copydevicetoken"),
                    [this](const StringList&) { PrintWithLevel(1, "Copied device token to clipboard"); });
}

void ClientConsole::RegisterLoginCommands()
{
    if (!IsLive()) {
        RegisterCommand(String("setlobby"), [this](const StringList& tokens) { SetLobbyCommand(tokens); });
        RegisterCommand(String("setworld"), [this](const StringList& tokens) { SetWorldCommand(tokens); });
        RegisterCommand(String("review"), [](const StringList&) {});
        RegisterCommand(String("openshop"), [this](const StringList& tokens) {
            if (tokens.Size() == 0) {
                PrintWithLevel(3, "Usage: openshop <id> (eg: openshop 1)");
                return;
            }
            // The shop has no client-side window in this system: the id is read and nothing else.
            (void)ReadId(tokens[0]);
        });
        RegisterCommand(String("disableautoworldselect"), [this](const StringList&) {
            if (m_clientHost.CurrentMode() != kModeLoginScreen)
                return;
            // FIXME: set the login manager's flag once it selects worlds by itself.
            PrintLine("Auto world select disabled");
        });
        RegisterCommand(String("enabledesktopsso"), [this](const StringList&) {
            if (m_clientHost.CurrentMode() != kModeLoginScreen)
                return;
            // FIXME: set the login manager's flag once it has the desktop one-time login.
            PrintLine("Enabled OTL on Desktop");
        });
        RegisterCommand(String("directlogin-game-sso"), [this](const StringList&) { GameSsoCommand(); });
        RegisterSensitiveCommand(String("directlogin"), [this](const StringList& tokens) { DirectLoginCommand(tokens); },
                                 1);
        RegisterSensitiveCommand(String("dl"), [this](const StringList& tokens) { DirectLoginCommand(tokens); }, 1);
    }
    RegisterCommand(String("env-getvar"), [this](const StringList& tokens) { PrintEnvironmentVariable(tokens); });
    RegisterCommand(String("directlogin-lobby-sso"), [this](const StringList&) { LobbySsoCommand(); });
}

void ClientConsole::RegisterCommonCommands()
{
    auto help = [this](const StringList&) {
        PrintLine("commands - This command");
        PrintLine("cls - Clear console");
        PrintLine("displayfps - Toggle FPS and other information");
        PrintLine("renderer - Print graphics renderer information");
        PrintLine("getcamerapos - Print location and direction of camera for use in bug reports");
    };
    RegisterCommand(String("help"), help);
    RegisterCommand(String("commands"), help);
    RegisterCommand(String("cls"), [this](const StringList&) { ClearOutput(); });
    RegisterCommand(String("displayfps"), [this](const StringList&) { m_clientHost.ShowOverlays(OverlayView::Frames); });
    RegisterCommand(String("displayfpsfull"),
                    [this](const StringList&) { m_clientHost.ShowOverlays(OverlayView::FramesFull); });
    RegisterCommand(String("displayfpssmall"),
                    [this](const StringList&) { m_clientHost.ShowOverlays(OverlayView::FramesSmall); });
    RegisterCommand(String("cpu"), [this](const StringList&) { PrintCpu(); });
    RegisterCommand(String("renderer"), [this](const StringList&) {
        m_clientHost.DescribeRenderer([this](std::string_view line) {
            PrintLine("%.*s", int(line.size()), line.data());
        });
    });
}

void ClientConsole::PrintCpu()
{
    const SystemInfo* info = m_clientHost.System();
    if (info == nullptr)
        return;
    PrintLine("CPU BrandName: %s", info->brandName.CStr());
    PrintLine("CPU VendorName: %s", info->vendorName.CStr());
    PrintLine("CPU Signature: %i", int(info->signature));
    PrintLine("PhysicalProcessors Count: %i", int(info->physicalProcessors));
    PrintLine("LogicalProcessors Count: %i", int(info->logicalProcessors));
    PrintLine("Physical MemorySize: %i", int(info->memorySize));
}

void ClientConsole::PrintEnvironmentVariable(const StringList& tokens)
{
    if (tokens.Size() != 1) {
        PrintWithLevel(3, "Usage: env-getvar <key> (eg: 'env-getvar PATH' )");
        return;
    }
    const char* value = NamesCredential(tokens[0]) ? nullptr : std::getenv(tokens[0].CStr());
    if (value == nullptr || *value == 0) {
        PrintWithLevel(4, "Unable to get process environment variable");
        return;
    }
    PrintLine("'%s' is mapped to '%s'", tokens[0].CStr(), value);
}

void ClientConsole::DropActiveStream()
{
    ServerConnectionManager* connections = m_clientHost.Connections();
    if (connections == nullptr)
        return;
    SharedPtr<ServerConnection> connection = connections->ActiveConnection();
    // The socket stays open in the retired slot; the connection goes on without a stream.
    if (connection && connection->Stream() != nullptr)
        connection->ParkStream();
}

void ClientConsole::SetWorldCommand(const StringList& tokens)
{
    int32_t mode = m_clientHost.CurrentMode();
    if (mode != kModeLoginScreen && mode != kModeLobby)
        return;
    int32_t id = tokens.Size() >= 2 ? ReadId(tokens[0]) : -1;
    if (id == -1 || tokens[1].IsEmpty()) {
        PrintWithLevel(3, "Usage: setworld <id> <server> (eg: setworld 72 %s)", m_serverNames.exampleWorldServer.CStr());
        return;
    }
    WorldEndpointList* endpoints = m_clientHost.Endpoints();
    if (endpoints == nullptr)
        return;
    String host(tokens[1]);
    host.Append(m_serverNames.hostSuffix);
    (void)endpoints->SetWorld(id, host.CStr(), uint16_t(kWorldPortBase + id), uint16_t(kAlternatePortBase + id));
    PrintLine("Client configured to connect to World node %d on %s", int(id), tokens[1].CStr());
}

void ClientConsole::SetLobbyCommand(const StringList& tokens)
{
    if (m_clientHost.CurrentMode() != kModeLoginScreen)
        return;
    int32_t id = tokens.Size() >= 2 ? ReadId(tokens[0]) : -1;
    if (id == -1 || tokens[1].IsEmpty()) {
        PrintWithLevel(3, "Usage: setlobby <id> <server> (eg: setlobby 25 %s)", m_serverNames.exampleLobbyServer.CStr());
        return;
    }
    if (SettingsStore* store = m_clientHost.DirectLoginStore()) {
        std::string idText = std::to_string(id);
        (void)store->SetBytes("lobbyID", idText.data(), idText.size());
        (void)store->SetBytes("host", tokens[1].Begin(), tokens[1].Length());
    }
    WorldEndpointList* endpoints = m_clientHost.Endpoints();
    if (endpoints == nullptr)
        return;
    String host(tokens[1]);
    host.Append(m_serverNames.hostSuffix);
    int32_t world = id + kLobbyWorldOffset;
    endpoints->SetLobby(world, host.CStr(), uint16_t(kWorldPortBase + world), uint16_t(kAlternatePortBase + world));
    PrintLine("Client configured to connect to Lobby node %d on %s", int(id), tokens[1].CStr());
}

void ClientConsole::DirectLoginCommand(const StringList& tokens)
{
    if (tokens.Size() < 2)
        return;
    const String& user = tokens[0];
    const String& password = tokens[1];
    // The record keeps the user name in the "directlogin" store and the password in memory
    // only, so the console key with Shift can repeat the login in this process.
    if (DirectLoginRecord* record = m_clientHost.DirectLoginCredentials())
        record->Save(user, password);
    String code = tokens.Size() > 2 ? tokens[2] : String();
    if (!LoginAccepts()) {
        PrintWithLevel(3, "No direct login was started: the login manager is busy");
        return;
    }
    m_clientHost.Login()->BeginDirectLogin(user, password, code);
    PrintLine("Attempting direct login as: %s", user.CStr());
}

void ClientConsole::GameSsoCommand()
{
    if (m_clientHost.CurrentMode() != kModeLoginScreen) {
        PrintWithLevel(3, "Warning - Command only available on login screen");
        return;
    }
    LoginManager* login = m_clientHost.Login();
    if (login == nullptr || login->WebSession().accessToken.IsEmpty()) {
        PrintWithLevel(3, "Warning - We do not have OAuth2 credentials, command ignored");
        return;
    }
    if (LoginAccepts()) {
        login->SetTokenMode(true);
        login->ClearCredentials();
        login->BeginGameLogin(false, String(), false);
    }
    PrintLine("Attempting to login to world using OAuth2 credentials");
}

void ClientConsole::LobbySsoCommand()
{
    if (m_clientHost.CurrentMode() != kModeLoginScreen) {
        PrintWithLevel(3, "Warning - Command only available on login screen");
        return;
    }
    LoginManager* login = m_clientHost.Login();
    if (login == nullptr || login->WebSession().accessToken.IsEmpty()) {
        PrintWithLevel(3, "Warning - We do not have OAuth2 credentials, command ignored");
        return;
    }
    if (LoginAccepts())
        login->StartLobbyLogin(String(), false);
    PrintLine("Attempting to login to lobby");
}

} // namespace hvn
