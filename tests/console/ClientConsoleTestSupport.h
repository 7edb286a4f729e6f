/*
 * Supplies the host and the fixture that the client console tests share. A test writes to the
 * host's public fields, and the console sees the new answers at its next call; the requests it
 * makes in return are counted or collected in other fields. The fixture builds the console on that
 * host and turns its lines and registry into standard strings and vectors for comparison.
 */
#pragma once

// A client console over a host whose answers the test sets: environment, client id, mode, the
// logged-in player and the borrowed subsystem objects (all null unless the test lends them).

#include "console/ClientConsole.h"
#include "console/ClientConsoleHost.h"
#include "console/SystemInfo.h"
#include "core/AnyValue.h"
#include "core/DisplayScale.h"
#include "core/InputDispatcher.h"
#include "login/LocalPlayerInfo.h"

#include "ConsoleTestSupport.h"
#include "settings/SettingsTestSupport.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace hvn::test {

// Owns only the player; the other subsystem pointers are borrowed, and the test must keep their
// objects alive as long as the console may ask for them.
class FakeClientConsoleHost final : public ClientConsoleHost {
public:
    void WindowSize(int32_t& width, int32_t& height) const override
    {
        width = 1000;
        height = 650;
    }
    const DisplayScale& Scale() const override { return scale; }
    int32_t LanguageId() const override { return language; }
    int32_t Environment() const override { return environment; }
    // A constant, so no time passes for the console between frames.
    uint64_t FrameMilliseconds() const override { return 1000; }

    int32_t ClientId() const override { return clientId; }
    int32_t CurrentMode() const override { return mode; }
    const LocalPlayerInfo* LocalPlayer() const override { return player.get(); }
    ServerConnectionManager* Connections() const override { return connections; }
    LoginManager* Login() const override { return login; }
    const SessionLogin* Session() const override { return nullptr; }
    WorldEndpointList* Endpoints() const override { return endpoints; }
    DirectLoginRecord* DirectLoginCredentials() const override { return record; }
    SettingsStore* DirectLoginStore() const override { return store; }
    ArchiveStore* Archives() const override { return nullptr; }
    const SystemInfo* System() const override { return &system; }
    std::optional<int32_t> ConsoleKeyJavaStyle() const override { return javaStyle; }
    // Calls print before it returns, so the line is stored by the time the console key's handler
    // continues.
    void RunSavedDirectLogin(const std::function<void(const char*, int32_t)>& print) override
    {
        ++savedLogins;
        print("saved login", 2);
    }
    void ShowOverlays(OverlayView view) override { overlayViews.push_back(view); }
    void DescribeRenderer(const std::function<void(std::string_view)>& printLine) override
    {
        printLine("GL_VERSION: 4.5 test");
    }
    // An id the test did not define gives false and leaves value as the caller passed it.
    bool PlayerVariable(uint32_t id, TypedValue& value) override
    {
        auto found = variables.find(id);
        if (found == variables.end())
            return false;
        value = found->second;
        return true;
    }
    bool PlayerVariableBit(uint32_t id, int32_t& value) override
    {
        auto found = variableBits.find(id);
        if (found == variableBits.end())
            return false;
        value = found->second;
        return true;
    }
    // The two coordinates are independent. One that is not set leaves the caller's argument
    // unchanged, so the caller's starting value is what stands for an unknown position.
    void CameraCoordinates(AnyCoord& position, AnyCoord& lookAt) override
    {
        if (cameraPosition)
            position = *cameraPosition;
        if (cameraLookAt)
            lookAt = *cameraLookAt;
    }
    SceneCaptureToggle ToggleSceneCapture() override
    {
        ++captureToggles;
        return captureResult;
    }

    // Logs a player in with the rights level (no player for -2).
    void SetPlayer(int32_t rights)
    {
        // Every call drops the old player first, so a pointer taken earlier from LocalPlayer() is
        // no longer valid. Rights 0 still creates a player; only -2 means none.
        player.reset();
        if (rights != -2) {
            player = std::make_unique<LocalPlayerInfo>();
            player->rights = rights;
        }
    }

    DisplayScale scale;
    int32_t language = 0;
    int32_t environment = 0;
    // With client 5 in environment 0 the console opens without a player, so tests that are not
    // about access need no login.
    int32_t clientId = 5;
    int32_t mode = 0;
    std::unique_ptr<LocalPlayerInfo> player;
    ServerConnectionManager* connections = nullptr;
    LoginManager* login = nullptr;
    WorldEndpointList* endpoints = nullptr;
    DirectLoginRecord* record = nullptr;
    SettingsStore* store = nullptr;
    SystemInfo system;
    std::optional<int32_t> javaStyle;
    int savedLogins = 0;
    std::vector<OverlayView> overlayViews;
    // The player variables and variable bits the registry defines, by id.
    std::map<uint32_t, TypedValue> variables;
    std::map<uint32_t, int32_t> variableBits;
    // What the world camera answers; none: it cannot tell.
    std::optional<AnyCoord> cameraPosition;
    std::optional<AnyCoord> cameraLookAt;
    // What the next capture switch answers, and how often it was asked.
    SceneCaptureToggle captureResult = SceneCaptureToggle::SwitchedOn;
    int captureToggles = 0;
};

struct ClientConsoleFixture {
    ClientConsoleFixture()
        : folder(UniqueName("clientconsole"))
    {
        (void)TestHome();
        // The home folder is set up before this line because the console gets its folder name
        // here. Each fixture has a name of its own, so tests do not share stored settings.
        console = std::make_unique<ClientConsole>(host, dispatcher, folder);
    }

    // Sets the mode as the application's mode change does: the console hears it first.
    void SetMode(int32_t mode)
    {
        // While the console handles the change, CurrentMode() still answers the old mode. Going
        // from 0 to 30, it is told (0, 30) while the host says 0.
        int32_t old = host.mode;
        console->OnAppModeChange(old, mode);
        host.mode = mode;
    }

    // The stored lines' texts, oldest first.
    std::vector<std::string> LineTexts() const
    {
        // Lines() holds the newest line first, hence the reverse walk.
        std::vector<std::string> texts;
        for (auto line = console->Lines().rbegin(); line != console->Lines().rend(); ++line)
            texts.emplace_back(line->text.Begin(), line->text.End());
        return texts;
    }
    // Uses the same order as LineTexts(), so equal indexes belong to the same line.
    std::vector<int32_t> LineLevels() const
    {
        std::vector<int32_t> levels;
        for (auto line = console->Lines().rbegin(); line != console->Lines().rend(); ++line)
            levels.push_back(line->level);
        return levels;
    }
    std::vector<std::string> CommandNames() const
    {
        std::vector<std::string> names;
        for (const Console::NamedCallable& entry : console->Registry())
            names.emplace_back(entry.name.Begin(), entry.name.End());
        return names;
    }
    // Compares whole names: "displayfp" is not found when only "displayfps" is registered.
    bool Has(const char* name) const
    {
        for (const std::string& entry : CommandNames()) {
            if (entry == name)
                return true;
        }
        return false;
    }

    // The console is declared last and so destroyed first, while the host and the dispatcher it
    // was given still exist.
    FakeClientConsoleHost host;
    InputDispatcher dispatcher;
    std::string folder;
    std::unique_ptr<ClientConsole> console;
};

} // namespace hvn::test
