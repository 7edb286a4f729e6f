/*
 * Fills the material and texture-definition tables from archive files, each in a single pass once
 * its group is Ready. Both passes share the same gate: return if the table is loaded or a pointer
 * is null, request the group, then size the table by the file id limit. Materials are decoded and
 * converted straight into their records, while texture definitions go through a scratch vector
 * first. Because a filled table closes the gate, a pass that sized its table is not repeated, and
 * the caller simply calls again until AreStaticTablesLoaded answers true.
 */
#include "renderer/StaticTableLoader.h"

#include "textures/MaterialRecord.h"
#include "archive/StaticTableSource.h"

namespace hvn {

namespace {

// Both tables live in group 0 of their archive.
constexpr uint32_t kTableGroup = 0;

} // namespace

StaticTableLoader::StaticTableLoader(StaticTableSource* source, ArchiveHandle* materialArchive,
                                     ArchiveHandle* textureDefinitionArchive, MaterialTable& materials,
                                     TextureDefinitionTable& textureDefinitions)
    : m_source(source)
    , m_materialArchive(materialArchive)
    , m_textureDefinitionArchive(textureDefinitionArchive)
    , m_materials(materials)
    , m_textureDefinitions(textureDefinitions)
{
}

void StaticTableLoader::LoadMaterials(int32_t deviceLevel)
{
    if (m_materials.Count() != 0 || m_source == nullptr || m_materialArchive == nullptr)
        return;
    if (m_source->RequestGroup(*m_materialArchive, kTableGroup) != ArchiveStatus::Ready)
        return;
    const uint32_t count = m_source->FileIdLimit(*m_materialArchive, kTableGroup);

    // The default record is rebuilt before the count is looked at, so it is usable even when the
    // group turns out to have no files.
    MaterialRecord& fallback = m_materials.MutableDefault();
    fallback = MaterialRecord {};
    MaterialRecord::Convert(fallback, -1, m_defaultDefinition, deviceLevel);

    Vector<MaterialRecord>& records = m_materials.Records();
    if (count == 0) {
        // Published as not loaded: the stage runs again next frame.
        records.ClearAndFree();
        m_lastMaterialDecodes = 0;
        return;
    }
    if (records.Size() == count) {
        MaterialRecord::InitArray(records.Data(), count);
    } else {
        records.ClearAndFree();
        records.Reserve(count);
        records.AppendZeros(count);  // value-initialised records hold InitArray's defaults
    }
    // Definition i feeds record i alone, so each file is decoded into one definition and
    // converted at once rather than through a table of every definition: the same records,
    // without a second table-sized block to allocate and touch in the loading frame.
    uint32_t decoded = 0;
    for (uint32_t file = 0; file < count; ++file) {
        DataBlockRef data;
        if (m_source->FetchOrRequestFile(data, *m_materialArchive, kTableGroup, file) != ArchiveStatus::Ready || !data)
            continue;
        // Each file starts from a fresh copy of the default, so nothing carries over from the file
        // before it.
        MaterialDefinition definition = m_defaultDefinition;
        if (!MaterialDefinition::Decode(definition, int32_t(file), data->Bytes()))
            continue;
        MaterialRecord::Convert(records[file], int32_t(file), definition, deviceLevel);
        // Counts converted records only: with three files of which one is not Ready, the result is
        // 2.
        ++decoded;
    }
    m_lastMaterialDecodes = decoded;
}

void StaticTableLoader::LoadTextureDefinitions()
{
    if (m_textureDefinitions.IsLoaded() || m_source == nullptr || m_textureDefinitionArchive == nullptr)
        return;
    if (m_source->RequestGroup(*m_textureDefinitionArchive, kTableGroup) != ArchiveStatus::Ready)
        return;
    const uint32_t count = m_source->FileIdLimit(*m_textureDefinitionArchive, kTableGroup);
    // Decoding goes to scratch entries because a file that breaks off leaves the fields it had
    // already set; the table must not receive those.
    m_textureDecodes.Clear();
    m_textureDecodes.AppendZeros(count);
    for (uint32_t file = 0; file < count; ++file) {
        if (m_source->RequireIndex(*m_textureDefinitionArchive) != ArchiveStatus::Ready)
            continue;
        DataBlockRef data;
        if (m_source->FetchOrRequestFile(data, *m_textureDefinitionArchive, kTableGroup, file) != ArchiveStatus::Ready
            || !data)
            continue;
        (void)TextureDefinition::Decode(m_textureDecodes[file], data->Bytes());
    }

    m_textureDefinitions.Reset(count);
    for (uint32_t i = 0; i < count; ++i) {
        const TextureDefinition& decoded = m_textureDecodes[i];
        // This test stands in for Decode's ignored result: valid is 1 only after opcode 0 was
        // reached. Skipped entries keep the defaults Reset gave them.
        if (decoded.valid == 0)
            continue;
        TextureDefinition& entry = m_textureDefinitions.At(i);
        entry = decoded;
        // Set after the copy, which would otherwise overwrite it with the scratch entry's 0.
        entry.index = int32_t(i);
    }
    m_textureDecodes.ClearAndFree();
}

bool StaticTableLoader::AreStaticTablesLoaded() const
{
    return m_materials.Count() != 0 && m_textureDefinitions.IsLoaded();
}

} // namespace hvn
