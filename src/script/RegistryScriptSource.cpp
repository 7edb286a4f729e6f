/*
 * Serves a script's raw bytes as a view, without copying them; an id past the table's end gives an
 * empty span.
 */
#include "script/RegistryScriptSource.h"

#include "definitions/ConfigDefinitions.h"

namespace hvn {

std::span<const uint8_t> RegistryScriptSource::ScriptFile(uint32_t id)
{
    const std::vector<Vector<uint8_t>>& files = m_registry.ScriptFiles();
    if (id >= files.size())
        return {};
    const Vector<uint8_t>& file = files[id];
    return { file.Data(), file.Size() };
}

} // namespace hvn
