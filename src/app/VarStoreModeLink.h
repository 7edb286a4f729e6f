#pragma once

#include "app/AppMode.h"

namespace hvn {

class KilnApp;
class VarStore;

// Hands the application's mode changes to the client-variable store. Start-up appends it to the
// application's listeners; it leaves them when it is released.
//
// Main thread only.
class VarStoreModeLink final : public AppModeListener {
public:
    VarStoreModeLink(KilnApp& app, VarStore& store);
    ~VarStoreModeLink();
    VarStoreModeLink(const VarStoreModeLink&) = delete;
    VarStoreModeLink& operator=(const VarStoreModeLink&) = delete;

    void OnModeChanged(AppMode current, AppMode next) override;

private:
    KilnApp& m_app;
    VarStore& m_store;
};

} // namespace hvn
