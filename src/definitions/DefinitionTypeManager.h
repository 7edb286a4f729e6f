#pragma once

#include "archive/ArchiveStatus.h"
#include "archive/DataBlock.h"
#include "definitions/DefinitionTypeDescriptor.h"
#include "definitions/ResourceCaches.h"

#include <cstdint>

namespace hvn {

struct ArchiveHandle;
class RecordSource;

// The request class the definition caches ask with when the archive handle has none of its own:
// the last served of the four classes.
inline constexpr uint8_t kDefinitionRequestClass = 3;

// The manager of one definition type: where its records live (the record source, the archive
// handle and the type's group shift), how many ids it has, and the fetch of one record. The cache
// operations are given by TypedDefinitionManager, which owns the type's cache; lookups call the
// cache's Get directly.
//
// Main thread only.
class DefinitionTypeManager {
public:
    // Computes the counts from the archive index. The caller has seen RequireIndex answer Ready
    // for the archive; before that the counts stay 0 (and the group count 1).
    DefinitionTypeManager(RecordSource* source, ArchiveHandle* archive, const DefinitionTypeDescriptor* descriptor,
                          const uint32_t* language = nullptr);
    DefinitionTypeManager(const DefinitionTypeManager&) = delete;
    DefinitionTypeManager& operator=(const DefinitionTypeManager&) = delete;
    virtual ~DefinitionTypeManager() = default;

    virtual void SetCapacity(uint32_t entries) = 0;
    // One loading step of the cache; Ready once it has everything it loads ahead.
    [[nodiscard]] virtual ArchiveStatus Load() = 0;
    virtual void Clear() = 0;
    // Drops cached definitions idle for at least maxAge ticks that only the cache holds.
    virtual void AgeOut(uint32_t maxAge) = 0;
    [[nodiscard]] virtual bool IsLoaded() const = 0;
    // The ids settled so far by a loading cache.
    [[nodiscard]] virtual uint32_t LoadProgress() const = 0;

    // The bytes of id's record: Ready with `out` filled; Pending while the index or the group is on
    // its way (it has been requested); NotFound when the index does not list the file.
    [[nodiscard]] ArchiveStatus FetchRecord(DataBlockRef& out, ArchiveHandle& archive, uint32_t id,
                                            uint8_t requestClass, bool urgent);
    // The request class of the type's fetches: the handle's own when it carries one.
    [[nodiscard]] uint8_t RequestClass() const;

    [[nodiscard]] uint32_t GroupOf(uint32_t id) const;
    [[nodiscard]] uint32_t FileOf(uint32_t id) const;

    [[nodiscard]] RecordSource* Source() const { return m_source; }
    [[nodiscard]] ArchiveHandle* Archive() const { return m_archive; }
    [[nodiscard]] const DefinitionTypeDescriptor* Descriptor() const { return m_descriptor; }
    // The client's language id (0 English, 1 German, 2 French, 3 Portuguese, 6 Spanish). An id past
    // the language tables (a damaged setting) is taken as English, so no text table is read out of
    // its bounds.
    static constexpr uint32_t kLanguageSlots = 7;
    [[nodiscard]] uint32_t Language() const
    {
        return m_language != nullptr && *m_language < kLanguageSlots ? *m_language : 0;
    }
    // The number of file slots of the type: the sum of the file-id limits of its groups.
    [[nodiscard]] uint32_t EntryCount() const { return m_entryCount; }
    // One past the largest id of the type.
    [[nodiscard]] uint32_t IdLimit() const { return m_idLimit; }
    [[nodiscard]] uint32_t GroupCount() const { return m_groupCount; }

    // What the registry added to this type's front end (resource caches, links, flags). Clear
    // and AgeOut of the typed managers reach its resource caches too.
    [[nodiscard]] FrontEndMembers& FrontEnd() { return m_frontEnd; }
    [[nodiscard]] const FrontEndMembers& FrontEnd() const { return m_frontEnd; }
    // The render device dropped its objects: a type whose resources are device objects drops
    // them, and nothing else; other types keep everything.
    void ReleaseDeviceResources()
    {
        if (m_frontEnd.deviceTracked)
            m_frontEnd.ClearResources();
    }

private:
    void ComputeCounts();

    RecordSource* m_source = nullptr;
    ArchiveHandle* m_archive = nullptr;
    const DefinitionTypeDescriptor* m_descriptor = nullptr;
    const uint32_t* m_language = nullptr;
    uint32_t m_entryCount = 0;
    uint32_t m_idLimit = 0;
    uint32_t m_groupCount = 1;
    FrontEndMembers m_frontEnd;
};

} // namespace hvn
