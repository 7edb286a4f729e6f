#pragma once

#include <cstdint>
#include <functional>

namespace hvn {

// An interface event as the input side reports it. It names a component when both ids are set
// (neither is -1); the rest is what the component-event processing reads.
struct InterfaceEvent {
    int32_t interfaceUid = -1;
    int32_t componentId = -1;
    int32_t kind = 0;
    int32_t x = 0;
    int32_t y = 0;

    [[nodiscard]] bool NamesComponent() const { return interfaceUid != -1 && componentId != -1; }
};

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
    // The interface manager's processing of an event that names a component.
    virtual void ProcessComponentEvent(const InterfaceEvent& event) = 0;
    // The interface manager forgets its press: no held component, every press record empty.
    virtual void ResetPressState() = 0;

protected:
    ~VarStoreEventHost() = default;
};

} // namespace hvn
