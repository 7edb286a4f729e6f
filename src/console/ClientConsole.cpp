// The client console: who may open it, the banner, the console key, the wheel teleport, the
// command set of each mode and the lines that go to the game server.
#include "console/ClientConsole.h"

#include "console/ClientConsoleHost.h"
#include "core/InputState.h"
#include "login/LocalPlayerInfo.h"
#include "net/ClientMessage.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"

#include <cmath>
#include <cstring>

namespace hvn {

namespace {

constexpr int32_t kRightCtrl = 0x400000e4;
constexpr int32_t kRightShift = 0x400000e5;

// The introduction printed under the banner, in Windows-1252 bytes, by language id (4 and 5 have
// none).
constexpr const char* kIntroductions[] = {
    "This is the developer console. To close, press the ALT-`, ALT-\xb2 or ALT-\xa7 keys on your keyboard.",
    "Das ist die Entwicklerkonsole. Zum Schlie\xdf" "en, die Tasten ALT+`, ALT+\xb2 oder ALT+\xa7 dr\xfc" "cken.",
    "Ceci est la console de d\xe9veloppement. Pour la fermer, appuyez sur les touches ALT+`, ALT+\xb2 ou ALT+\xa7.",
    "Este \xe9 o painel de controle do desenvolvedor. Para fechar, pressione ALT-`, ALT-\xb2 ou ALT-\xa7.",
    "",
    "",
    "Esta es la consola de desarrolador. Para cerrarla, pulsa las teclas ALT-`, ALT-\xb2 or ALT-\xa7 en tu teclado.",
};

const char* IntroductionFor(int32_t language)
{
    if (language < 0 || size_t(language) >= sizeof kIntroductions / sizeof kIntroductions[0])
        return "";
    return kIntroductions[language];
}

bool IsBlankOrTab(char c)
{
    return c == ' ' || c == '\t';
}

// The commands a server message may run: they only show or clear what the console and the
// overlays display.
constexpr const char* kServerRunnable[] = {
    "help", "commands", "cls", "displayfps", "displayfpsfull", "displayfpssmall", "cpu", "renderer",
};

} // namespace

ClientConsole::ClientConsole(ClientConsoleHost& host, InputDispatcher& dispatcher, std::string_view storeFolder)
    : Console(host, dispatcher, storeFolder)
    , m_clientHost(host)
{
}

bool ClientConsole::IsLive() const
{
    return m_clientHost.Environment() == 0;
}

int32_t ClientConsole::Rights() const
{
    const LocalPlayerInfo* player = m_clientHost.LocalPlayer();
    return player != nullptr ? player->rights : -1;
}

bool ClientConsole::MayOpen() const
{
    int32_t client = m_clientHost.ClientId();
    if (!IsLive() || (client != kRestrictedClientA && client != kRestrictedClientB))
        return true;
    return m_clientHost.LocalPlayer() != nullptr && Rights() >= 1;
}

void ClientConsole::ToggleVisible()
{
    // The test is made on closing too: a refused player cannot have it open in the first place.
    if (!MayOpen())
        return;
    Console::ToggleVisible();
    if (m_bannerPrinted)
        return;
    m_bannerPrinted = true;
    PrintLine("Client Version: %i-%i", int(kBuildNumber), int(kSubBuild));
    PrintWithLevel(1, "%s", IntroductionFor(m_clientHost.LanguageId()));
}

bool ClientConsole::PageKeysBrowseHistory()
{
    std::optional<int32_t> javaStyle = m_clientHost.ConsoleKeyJavaStyle();
    return javaStyle && *javaStyle == 1;
}

bool ClientConsole::OnMouseWheel(const DisplayScale& scale, float x, float y, float delta)
{
    // Left Ctrl with left Shift and the wheel moves the player a level up or down once the
    // player's entity exists; the world view that would answer its tile is not part of this
    // system yet, so the wheel always scrolls the console.
    // FIXME: read the player's tile and call ExecuteTeleport(level + wheel, x, z) once the local
    // player's entity exists.
    return Console::OnMouseWheel(scale, x, y, delta);
}

void ClientConsole::ExecuteTeleport(int32_t level, int32_t tileX, int32_t tileZ)
{
    String line;
    line.Printf("tele %d,%d,%d,%d,%d", int(level), int(tileX >> 6), int(tileZ >> 6), int(tileX & 63),
                int(tileZ & 63));
    Execute(line.CStr(), true, nullptr, -1);
}

void ClientConsole::OnAppModeChange(int32_t, int32_t newMode)
{
    RegisterCommands(newMode);
}

void ClientConsole::RegisterCommands(int32_t mode)
{
    if (mode != m_lastRegisteredMode) {
        ClearCommands();
        if (mode == 20 || mode == 30 || mode == 37)
            RegisterDebugCommands();
        RegisterLoginCommands();
        RegisterCommonCommands();
        m_lastRegisteredMode = mode;
    }
    // A popup of the previous mode's commands would offer ones that no longer exist.
    CloseMatchPopup();
}

void ClientConsole::OnConsoleKey()
{
    if (!IsLive() && (IsKeyDown(ConsoleKey::kLeftShift) || IsKeyDown(kRightShift))) {
        m_clientHost.RunSavedDirectLogin(
            [this](const char* text, int32_t level) { PrintWithLevel(level, "%s", text); });
    }
    if ((IsKeyDown(ConsoleKey::kLeftCtrl) || IsKeyDown(kRightCtrl)) && m_clientHost.LocalPlayer() != nullptr
        && Rights() > 1) {
        ToggleDebugCamera();
        return;
    }
    ToggleVisible();
}

void ClientConsole::ToggleDebugCamera()
{
    // FIXME: the free camera switches over the world view controller's cameras once the world
    // view exists; until then the toggle changes nothing.
}

void ClientConsole::ForwardToServer(const String& line, bool forwardFlag, bool completion)
{
    const char* first = line.Begin();
    const char* last = line.End();
    while (first < last && IsBlankOrTab(*first))
        ++first;
    while (last > first && IsBlankOrTab(last[-1]))
        --last;
    if (size_t(last - first) > kMaxServerLine)
        return;

    // A command that carries credentials is never sent, whether or not this mode registered it:
    // its arguments would otherwise reach the server in the clear.
    const char* word = first;
    while (word < last && !IsBlankOrTab(*word))
        ++word;
    for (const SensitiveCommand& sensitive : SensitiveCommands()) {
        if (sensitive.name.Length() == size_t(word - first)
            && std::memcmp(sensitive.name.Begin(), first, sensitive.name.Length()) == 0)
            return;
    }

    ServerConnectionManager* connections = m_clientHost.Connections();
    if (connections == nullptr)
        return;
    SharedPtr<ServerConnection> connection = connections->ActiveConnection();
    if (!connection)
        return;
    SharedPtr<ClientMessage> message = ClientMessage::Begin(*connection, kServerCommandMessage);
    if (!message)
        return;
    PacketBuffer& body = message->Buffer();
    body.WriteU8(forwardFlag ? 1 : 0);
    body.WriteU8(completion ? 1 : 0);
    // The console's text is Windows-1252 already, one byte per character.
    (void)body.WriteCString(first, size_t(last - first));
    (void)ClientMessage::Send(*connection, message);
}

void ClientConsole::ExecuteFromServer(const String& line)
{
    String name;
    String argumentText;
    StringList tokens;
    if (!ParseCommandLine(line, name, argumentText, tokens) || name.IsEmpty())
        return;
    bool allowed = false;
    for (const char* runnable : kServerRunnable)
        allowed = allowed || name == runnable;
    size_t position = FindCommand(name);
    bool registered = position < Registry().size() && Registry()[position].name == name
                      && Registry()[position].handler;
    if (!allowed || !registered) {
        // Only the command's name is shown: its arguments may be anything the server chose.
        PrintWithLevel(3, "The server asked to run the console command '%s', which it may not run", name.CStr());
        return;
    }
    CommandHandler handler = Registry()[position].handler;
    handler(tokens);
}

} // namespace hvn
