/*
 * Answers the queued component and variable changes from the subsystem objects, which are looked
 * up again on each call. A subsystem that does not exist shows as null, false or an empty pointer
 * and is not created here. FindComponent hands out the address of one member target that is bound
 * again for each uid, so a second call changes what the first pointer stands for.
 */
#include "app/AppComponentIndexHost.h"

#include "app/AppInterfaces.h"
#include "app/Subsystems.h"
#include "core/FrameClock.h"
#include "definitions/ConfigDefinitions.h"
#include "handlers/DestinationMarkers.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"
#include "vars/ClientVarBlock.h"
#include "vars/VarStore.h"

namespace hvn {

ChangeableComponent* AppComponentIndexHost::FindComponent(int32_t uid)
{
    AppInterfaces* interfaces = m_subsystems.interfaces.get();
    if (interfaces == nullptr || !m_target.Bind(interfaces->Store(), uid))
        return nullptr;
    return &m_target;
}

// One coordinate at -1 is enough to count as no source: x 3200 with z -1 starts the fade, and only
// a point with both other than -1 returns early.
void AppComponentIndexHost::SetWorldTarget(const AnyCoord& source, uint64_t, const AnyCoord&)
{
    // A target without a source point takes the destination away: the markers placed so far fade.
    if (int32_t(source.x) != -1 && int32_t(source.z) != -1)
        return;
    if (DestinationMarkers* markers = m_subsystems.destinationMarkers.get())
        markers->StartFade();
}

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
