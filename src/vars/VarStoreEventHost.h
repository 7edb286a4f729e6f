#pragma once

#include <cstdint>
#include <functional>

namespace hvn {

// What the client-variable store's event handlers ask of the application.
//
// Called on the thread that delivers the event; RunOnMainThread may be called from any thread,
// the rest only from tasks it runs on the main thread.
class VarStoreEventHost {
public:
    virtual void RunOnMainThread(std::function<void()> task) = 0;
    virtual void ToggleConsole() = 0;
    // The application mode as its number (10 is the login screen).
    [[nodiscard]] virtual int32_t CurrentMode() const = 0;
    [[nodiscard]] virtual bool IsLiveEnvironment() const = 0;
    // Logs straight into the game world with the saved direct-login record.
    virtual void DirectLogin() = 0;

protected:
    ~VarStoreEventHost() = default;
};

} // namespace hvn
