#pragma once

#include "app/AppMode.h"
#include "login/LoginHost.h"
#include "net/ServerConnectionManager.h"

#include <bitset>

namespace hvn {

class KilnApp;
struct Subsystems;

// What the connections and the login machines ask of the application: its mode, the archive
// index words of the login block, where the client variables of a game login go, and whether the
// login machines leave the lobby connection to the message pump. It also passes every mode change
// on to the connections, the world endpoints and both login machines.
//
// Main thread only.
class AppLoginHost final : public LoginHost, public ConnectionHost, public AppModeListener {
public:
    AppLoginHost(KilnApp& app, Subsystems& subsystems)
        : m_app(app)
        , m_subsystems(subsystems)
    {
    }

    // LoginHost and ConnectionHost share these two.
    [[nodiscard]] int32_t CurrentMode() const override;
    void ChangeMode(int32_t mode) override;

    [[nodiscard]] bool ArchiveIndexWords(std::array<uint32_t, 43>& words) override;
    [[nodiscard]] bool ApplyVariableBlock(PacketBuffer& entries) override;
    void ClearLoginVariables() override;
    void PrintLoginResult(int code, const String& text, int level) override;
    // The login server's page goes to the desktop's opener, which refuses anything but a plain
    // http or https address.
    void OpenUrl(const String& url) override;
    void LoginEnded(int32_t kind, int32_t result) override;
    void LoginAttemptRetried(int32_t kind, int32_t attempt, bool connectFailed) override;
    // Keeps the text a game login hands over as client parameter 22.
    void SetParameter22(const String& text) override;
    // Window size, display mode, settings block, identifier and machine description as they
    // are now.
    void RefreshLoginDetails() override;

    [[nodiscard]] bool LoginIdle() const override;
    [[nodiscard]] bool SessionLoginReading() const override;
    [[nodiscard]] bool ScriptHooksPending() const override { return false; }
    // Said on standard error and in the status log: a server that sends what the client cannot
    // take is otherwise seen only by what fails to happen.
    void MessageRefused(int32_t opcode, int32_t size) override;
    void ConnectionDropped(bool game) override;

    void OnModeChanged(AppMode current, AppMode next) override;

    // The archives whose index heads the login block's word list, in its order; 0 is a zero word.
    static constexpr uint8_t kIndexWordArchives[43] = { 0, 1, 2, 3, 5, 0, 8, 0, 12, 13, 14, 16, 17, 18, 19,
        20, 21, 22, 23, 0, 0, 26, 27, 28, 29, 0, 0, 0, 0, 0, 40, 0, 42, 47, 48, 49, 52, 0, 54, 55, 56, 58, 59 };

private:
    KilnApp& m_app;
    Subsystems& m_subsystems;
    // The opcodes whose refusal has been said.
    std::bitset<1024> m_refusedSaid;
};

} // namespace hvn
