#pragma once

#include "vars/ComponentIndex.h"

namespace hvn {

struct Subsystems;

// The application's side of the queued component and variable changes: the synchronised client
// variables with their definitions, the active connection and the frame clock.
//
// Main thread only.
class AppComponentIndexHost final : public ComponentIndexHost {
public:
    explicit AppComponentIndexHost(Subsystems& subsystems)
        : m_subsystems(subsystems)
    {
    }

    // FIXME: interface components reach the queue once the interface layer adapts them to
    // ChangeableComponent; until then component changes are dropped like those of an interface
    // that is not loaded.
    ChangeableComponent* FindComponent(int32_t) override { return nullptr; }
    bool FindVariable(int32_t id, VarRef& out) override;
    VarDomain* SyncedVars() override;
    // FIXME: the scripts' change notifier rings come with the script engine's notifier.
    void NoteVariableChanged(int32_t, int32_t) override {}
    // FIXME: the world target goes to the scene's world object list once the scene exists.
    void SetWorldTarget(const AnyCoord&, uint64_t, const AnyCoord&) override {}
    SharedPtr<ServerConnection> ActiveConnection() override;
    uint64_t NowMilliseconds() const override;

private:
    Subsystems& m_subsystems;
};

} // namespace hvn
