#pragma once

#include "definitions/ConfigDefinitions.h"
#include "definitions/TypedDefinitionManager.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptRunner.h"
#include "script/ScriptVMState.h"

#include <cstdint>

namespace hvn {

// The definition registry of the running script's environment when it is ready (state 4), else
// null. Main thread only.
inline const ConfigDefinitions* ReadyDefinitions(const ScriptVMState& state)
{
    if (state.runner == nullptr)
        return nullptr;
    const ConfigDefinitions* registry = state.runner->Environment().Definitions();
    return registry != nullptr && registry->IsReady() ? registry : nullptr;
}

// The loaded record of id, or null when there is no ready registry, the type has no manager of
// class T or the id has no record. Operations never read a record that is not there.
template <typename T>
const T* FetchDefinition(const ScriptVMState& state, uint32_t type, int32_t id)
{
    const ConfigDefinitions* registry = ReadyDefinitions(state);
    if (registry == nullptr)
        return nullptr;
    const auto* manager = dynamic_cast<const TypedDefinitionManager<T>*>(registry->Manager(type));
    if (manager == nullptr)
        return nullptr;
    ArchiveStatus status = ArchiveStatus::NotFound;
    const SharedRef<T>* record = manager->Get(id, &status);
    if (status != ArchiveStatus::Ready || record == nullptr || !*record)
        return nullptr;
    return record->Get();
}

} // namespace hvn
