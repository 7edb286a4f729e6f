#pragma once

#include "login/DirectLogin.h"
#include "vars/VarStoreEventHost.h"

namespace hvn {

class KilnApp;
class SettingsStore;

// The application's side of the client-variable store's event handlers: tasks go to the main
// thread's queue, the console toggle is the one the console registered, and the direct login
// uses the record saved in the store's "directlogin" section.
//
// RunOnMainThread from any thread; the rest on the main thread.
class AppVarStoreEvents final : public VarStoreEventHost {
public:
    AppVarStoreEvents(KilnApp& app, SettingsStore& directLoginStore);

    void RunOnMainThread(std::function<void()> task) override;
    void ToggleConsole() override;
    [[nodiscard]] int32_t CurrentMode() const override;
    [[nodiscard]] bool IsLiveEnvironment() const override;
    void DirectLogin() override;
    void ProcessComponentEvent(const InterfaceEvent& event) override;
    void ResetPressState() override;

    [[nodiscard]] DirectLoginRecord& Record() { return m_record; }

private:
    KilnApp& m_app;
    DirectLoginRecord m_record;
};

} // namespace hvn
