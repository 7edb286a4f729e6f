#pragma once

#include "app/AppMode.h"

namespace hvn {

class KilnApp;
class VarStore;

// Hands the application's mode changes to the client-variable store for as long as it lives.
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
