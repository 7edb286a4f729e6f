#pragma once

#include "archive/ArchiveStatus.h"

#include <cstdint>
#include <span>

namespace hvn {

// The raw files of the script archive that the definition registry holds. Main thread only.
class ScriptFileSource {
public:
    virtual ~ScriptFileSource() = default;
    // The file of a script id; an empty span when the registry has none (missing, or an id
    // beyond its file list). The bytes stay valid until the next call.
    [[nodiscard]] virtual std::span<const uint8_t> ScriptFile(uint32_t id) = 0;
};

// Name-hash lookups in the script archive's index, for triggers. Main thread only.
class ScriptTriggerIndex {
public:
    virtual ~ScriptTriggerIndex() = default;
    // Ready with the script id whose name hash is hash; Pending while the index is not loaded;
    // NotFound when no script has that name hash.
    [[nodiscard]] virtual ArchiveStatus FindScript(uint32_t hash, uint32_t& id) = 0;
};

} // namespace hvn
