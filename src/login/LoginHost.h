#pragma once

#include "core/String.h"

#include <array>
#include <cstdint>

namespace hvn {

class PacketBuffer;

// What the login needs of the rest of the application: its mode, its tick rate, the archive
// index words, the client-variable store and a few hooks for what a login changes elsewhere.
// Main thread only.
class LoginHost {
public:
    [[nodiscard]] virtual int32_t CurrentMode() const = 0;
    // Changes the mode through the application, which tells every mode listener.
    virtual void ChangeMode(int32_t mode) = 0;
    [[nodiscard]] virtual int32_t TicksPerSecond() const { return 50; }
    [[nodiscard]] virtual uint32_t CycleCounter() const { return 0; }
    // Fills the 43 archive index words of the login block; false while any listed archive's
    // index is still on its way (the block waits for the next tick).
    [[nodiscard]] virtual bool ArchiveIndexWords(std::array<uint32_t, 43>& words) = 0;
    // Empties the client-variable store's per-login tables before a game login's blocks arrive.
    virtual void ClearLoginVariables() {}
    // Stores one block of client variables (after its last-block byte); false when it is
    // malformed.
    [[nodiscard]] virtual bool ApplyVariableBlock(PacketBuffer& entries) = 0;
    // A text the server sends with a refused login, for the console.
    virtual void PrintLoginResult(int code, const String& text, int level) {}
    virtual void OpenUrl(const String& url) {}
    // A game login's success stores its text as client parameter 22.
    virtual void SetParameter22(const String& text) {}
    // Told when a login succeeds and when the session ends (the launcher shows it).
    virtual void SetLoggedIn(bool loggedIn) {}
    // Told once whenever a login ends, with its kind (1 lobby, 2 game) and the result the
    // scripts now read; the application prints it so that a failed login never ends silently.
    virtual void LoginEnded(int32_t kind, int32_t result) {}
    // Told when an attempt got no answer in time (or its connection could not be made) and the
    // login tries again, with its kind and the number of the attempt that ended (1 for the
    // first): a slow server shows long before the login gives up.
    virtual void LoginAttemptRetried(int32_t kind, int32_t attempt, bool connectFailed) {}
    // Told before a login block is written, so that what the block says about this client (its
    // window, display mode and settings) is current.
    virtual void RefreshLoginDetails() {}

protected:
    ~LoginHost() = default;
};

} // namespace hvn
