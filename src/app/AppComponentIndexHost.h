#pragma once

#include "ui/ComponentChangeTarget.h"
#include "vars/ComponentIndex.h"

namespace hvn {

struct Subsystems;

// The application's side of the queued component and variable changes: the components of the
// loaded interfaces, the synchronised client variables with their definitions, the destination
// markers the server's world target fades, the active connection and the frame clock.
//
// Main thread only.
class AppComponentIndexHost final : public ComponentIndexHost {
public:
    explicit AppComponentIndexHost(Subsystems& subsystems)
        : m_subsystems(subsystems)
    {
    }

    // The component of a uid in an interface the store has loaded; null while the interfaces do
    // not exist, the interface is not loaded (it is not loaded for the change) or the index names
    // no component. The answer stays valid until the next call or the end of the queue's pass.
    ChangeableComponent* FindComponent(int32_t uid) override;
    bool FindVariable(int32_t id, VarRef& out) override;
    VarDomain* SyncedVars() override;
    // FIXME: the change notifier's two variable rings are not yet kept; the interface change
    // log's rings are fed by their own messages.
    void NoteVariableChanged(int32_t, int32_t) override {}
    // Without a source point (x or z -1) every destination marker not yet fading starts its fade.
    // FIXME: with a source point the world target record (x, z and its set flag) is not kept, and
    // the markers are not searched for the selector's target: what they do with a match or with
    // the target point is not yet known.
    void SetWorldTarget(const AnyCoord& source, uint64_t selector, const AnyCoord& target) override;
    SharedPtr<ServerConnection> ActiveConnection() override;
    uint64_t NowMilliseconds() const override;
    // Lets go of the last component found, so that no component outlives its interface here.
    void ChangesApplied() override { m_target.Release(); }

private:
    Subsystems& m_subsystems;
    ComponentChangeTarget m_target;
};

} // namespace hvn
