#include "app/VarStoreModeLink.h"

#include "app/KilnApp.h"
#include "vars/VarStore.h"

namespace hvn {

VarStoreModeLink::VarStoreModeLink(KilnApp& app, VarStore& store) : m_app(app), m_store(store)
{
}

VarStoreModeLink::~VarStoreModeLink()
{
    m_app.RemoveModeListener(this);
}

void VarStoreModeLink::OnModeChanged(AppMode current, AppMode next)
{
    m_store.OnAppModeChange(int32_t(current), int32_t(next));
}

} // namespace hvn
