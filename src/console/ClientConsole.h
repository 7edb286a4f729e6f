#pragma once

#include "console/Console.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace hvn {

class ClientConsoleHost;
struct AnyCoord;

// A world coordinate as the debug commands print it: the level, the map square, the tile within
// the square, the offset within the tile and the height, in whole units truncated toward zero
// ("1,0,0,6,25 (+133,+0,Y=120)").
[[nodiscard]] std::string CoordinateText(const AnyCoord& coordinate);

// The server names the world and lobby commands build host names from: the domain suffix of
// the game's servers and the example names of their usage texts.
struct ConsoleServerNames {
    String hostSuffix = ".velmora-game.net";
    String exampleWorldServer = "world72";
    String exampleLobbyServer = "lobby25";
};

// The console of the game client: the plain console with the client's policy on top. It decides
// who may open it, prints the version banner and the introduction on the first opening, turns
// the console key into a console toggle (or a saved direct login with Shift), registers the
// command set of each application mode and sends the lines it does not handle itself to the game
// server (client message 86).
//
// Main thread only.
class ClientConsole final : public Console {
public:
    static constexpr int32_t kBuildNumber = 921;
    static constexpr int32_t kSubBuild = 1;
    // The client ids whose console opens in the live environment only for players with rights.
    static constexpr int32_t kRestrictedClientA = 7;
    static constexpr int32_t kRestrictedClientB = 8;
    static constexpr int32_t kServerCommandMessage = 86;
    // The longest line, after trimming, that fits message 86 with its flags and terminator.
    static constexpr size_t kMaxServerLine = 252;

    ClientConsole(ClientConsoleHost& host, InputDispatcher& dispatcher, std::string_view storeFolder);

    void ToggleVisible() override;
    [[nodiscard]] bool PageKeysBrowseHistory() override;
    bool OnMouseWheel(const DisplayScale& scale, float x, float y, float delta) override;

    // Runs "tele level,squareX,squareZ,tileX,tileZ" as a line forwarded on behalf of the client.
    void ExecuteTeleport(int32_t level, int32_t tileX, int32_t tileZ);
    // Rebuilds the registry for a mode (nothing when the mode is the last registered one).
    void RegisterCommands(int32_t mode);
    void OnAppModeChange(int32_t oldMode, int32_t newMode);
    // The console key's action (posted to the main thread by the input dispatcher).
    void OnConsoleKey();
    void ToggleDebugCamera();
    // The fallback of the modes with the debug set: sends the line to the game server.
    void ForwardToServer(const String& line, bool forwardFlag, bool completion);
    // A line the server asks the client to run. Only harmless display commands run; anything
    // else is refused with a warning and never reaches the server again.
    void ExecuteFromServer(const String& line);

    void SetServerNames(ConsoleServerNames names) { m_serverNames = std::move(names); }
    [[nodiscard]] const ConsoleServerNames& ServerNames() const { return m_serverNames; }
    [[nodiscard]] int32_t LastRegisteredMode() const { return m_lastRegisteredMode; }
    [[nodiscard]] bool BannerPrinted() const { return m_bannerPrinted; }

private:
    // Whether the player may open the console: always, but in the live environment clients 7
    // and 8 need a logged-in player with rights.
    [[nodiscard]] bool MayOpen() const;
    [[nodiscard]] bool IsLive() const;
    [[nodiscard]] int32_t Rights() const;

    // The three command sets.
    void RegisterDebugCommands();
    void RegisterLoginCommands();
    void RegisterCommonCommands();

    // Command bodies that need more than a line.
    void PrintCpu();
    void PrintEnvironmentVariable(const StringList& tokens);
    void DropActiveStream();
    void SetWorldCommand(const StringList& tokens);
    void SetLobbyCommand(const StringList& tokens);
    void DirectLoginCommand(const StringList& tokens);
    void GameSsoCommand();
    void LobbySsoCommand();
    void PlayerVariableCommand(const StringList& tokens);
    void PlayerVariableBitCommand(const StringList& tokens);
    void CameraPositionCommand();
    // Whether the login manager would take a new attempt now.
    [[nodiscard]] bool LoginAccepts() const;

    ClientConsoleHost& m_clientHost;
    int32_t m_lastRegisteredMode = 0;
    bool m_bannerPrinted = false;
    ConsoleServerNames m_serverNames;
};

} // namespace hvn
