#pragma once

#include "script/ScriptSources.h"

namespace hvn {

class ArchiveStore;
struct ArchiveHandle;

// Trigger lookups in the script archive's index held by the archive store. Main thread only.
class StoreTriggerIndex final : public ScriptTriggerIndex {
public:
    StoreTriggerIndex(ArchiveStore& store, ArchiveHandle& scripts)
        : m_store(store)
        , m_scripts(scripts)
    {
    }
    [[nodiscard]] ArchiveStatus FindScript(uint32_t hash, uint32_t& id) override;

private:
    ArchiveStore& m_store;
    ArchiveHandle& m_scripts;
};

} // namespace hvn
