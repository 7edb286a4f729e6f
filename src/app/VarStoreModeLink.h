#pragma once

#include "app/AppMode.h"

namespace hvn {

class KeyedRecordTable;
class KilnApp;
class VarStore;

// Hands the application's mode changes to the client-variable store, and to the keyed record
// table when there is one. Start-up appends it to the application's listeners; it leaves them
// when it is released.
//
// Main thread only.
class VarStoreModeLink final : public AppModeListener {
public:
    // `records` is borrowed (may be null) and outlives the link.
    VarStoreModeLink(KilnApp& app, VarStore& store, KeyedRecordTable* records = nullptr);
    ~VarStoreModeLink();
    VarStoreModeLink(const VarStoreModeLink&) = delete;
    VarStoreModeLink& operator=(const VarStoreModeLink&) = delete;

    void OnModeChanged(AppMode current, AppMode next) override;

private:
    KilnApp& m_app;
    VarStore& m_store;
    KeyedRecordTable* m_records;
};

} // namespace hvn
