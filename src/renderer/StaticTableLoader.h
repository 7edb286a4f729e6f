#pragma once

#include "core/Vector.h"
#include "textures/MaterialDefinition.h"
#include "renderer/TextureDefinition.h"

#include <cstdint>

namespace hvn {

class MaterialTable;
class StaticTableSource;
struct ArchiveHandle;

// Loads the material table and the texture-definition table from group 0 of their archives
// (file n holds the record of id n). The renderer's per-frame update runs each stage while its
// table is not loaded: nothing happens until the group is Ready, then the whole table is decoded
// in that one call. A file that is not Ready then keeps its defaults for good (its material
// record stays not valid, so readers get the default record); a group without files leaves the
// table unloaded and the stage runs again next frame. Main thread only.
class StaticTableLoader {
public:
    // The source, handles and tables are not owned and outlive the loader. A null source or
    // handle leaves that table unloaded.
    StaticTableLoader(StaticTableSource* source, ArchiveHandle* materialArchive,
                      ArchiveHandle* textureDefinitionArchive, MaterialTable& materials,
                      TextureDefinitionTable& textureDefinitions);

    // One pass of the material stage; nothing once the table is loaded. deviceLevel is the
    // render device's capability level (records keep whether it is above 2).
    void LoadMaterials(int32_t deviceLevel);
    // One pass of the texture-definition stage; nothing once the table is loaded.
    void LoadTextureDefinitions();

    // Both tables loaded: models and map squares may be built.
    [[nodiscard]] bool AreStaticTablesLoaded() const;

    // The definition every material without its own record falls back to (id -1).
    [[nodiscard]] const MaterialDefinition& DefaultDefinition() const { return m_defaultDefinition; }
    // Material files decoded by the last material pass (for progress displays and tests).
    [[nodiscard]] uint32_t LastMaterialDecodeCount() const { return m_lastMaterialDecodes; }

private:
    StaticTableSource* m_source;
    ArchiveHandle* m_materialArchive;
    ArchiveHandle* m_textureDefinitionArchive;
    MaterialTable& m_materials;
    TextureDefinitionTable& m_textureDefinitions;
    MaterialDefinition m_defaultDefinition;
    // Exists only during a pass.
    Vector<TextureDefinition> m_textureDecodes;
    uint32_t m_lastMaterialDecodes = 0;
};

} // namespace hvn
