/*
 * Passes each mode change to the variable store first, then to the record table if there is one.
 */
#include "app/VarStoreModeLink.h"

#include "app/KeyedRecordTable.h"
#include "app/KilnApp.h"
#include "vars/VarStore.h"

namespace hvn {

VarStoreModeLink::VarStoreModeLink(KilnApp& app, VarStore& store, KeyedRecordTable* records)
    : m_app(app)
    , m_store(store)
    , m_records(records)
{
}

VarStoreModeLink::~VarStoreModeLink()
{
    // The constructor does not add the link, yet this removes it, so the application must outlive
    // it.
    m_app.RemoveModeListener(this);
}

void VarStoreModeLink::OnModeChanged(AppMode current, AppMode next)
{
    m_store.OnAppModeChange(int32_t(current), int32_t(next));
    if (m_records != nullptr)
        m_records->OnModeChanged(int32_t(current), int32_t(next));
}

} // namespace hvn
