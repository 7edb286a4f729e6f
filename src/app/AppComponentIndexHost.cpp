#include "app/AppComponentIndexHost.h"

#include "app/Subsystems.h"
#include "core/FrameClock.h"
#include "definitions/ConfigDefinitions.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"
#include "vars/ClientVarBlock.h"
#include "vars/VarStore.h"

namespace hvn {

bool AppComponentIndexHost::FindVariable(int32_t id, VarRef& out)
{
    const ConfigDefinitions* registry = m_subsystems.definitions.get();
    return registry != nullptr && ClientVariableLookup(*registry)(id, out);
}

VarDomain* AppComponentIndexHost::SyncedVars()
{
    return m_subsystems.varStore ? &m_subsystems.varStore->clientVars : nullptr;
}

SharedPtr<ServerConnection> AppComponentIndexHost::ActiveConnection()
{
    return m_subsystems.connections ? m_subsystems.connections->ActiveConnection() : SharedPtr<ServerConnection>();
}

uint64_t AppComponentIndexHost::NowMilliseconds() const
{
    return FrameClock::Global().NowMilliseconds();
}

} // namespace hvn
