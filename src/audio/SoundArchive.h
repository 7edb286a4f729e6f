#pragma once

#include "archive/ArchiveStatus.h"
#include "archive/DataBlock.h"

#include <cstdint>

namespace hvn {

class ArchiveHandleTable;
class ArchiveStore;

// Where sounds come from: file 0 of a group of the whole-sound or the streamed-sound archive.
// Main thread.
class SoundArchive {
public:
    static constexpr uint32_t kWholeSounds = 14;
    static constexpr uint32_t kStreamedSounds = 40;

    virtual ~SoundArchive() = default;
    // Ready with the file's bytes in `out`; Pending (ask again on a later update); NotFound.
    [[nodiscard]] virtual ArchiveStatus FetchGroup(DataBlockRef& out, uint32_t archive, uint32_t group) = 0;
    // Asks for a group ahead of its use, keeping no data: Ready once it is cached, Pending while
    // it is on its way, NotFound for a source that cannot fetch ahead.
    virtual ArchiveStatus RequestGroup(uint32_t /*archive*/, uint32_t /*group*/) { return ArchiveStatus::NotFound; }
};

// The running client's sound archive: the archive store, through the handles of archives 14 and
// 40, each asked with its own request class. Both outlive this object.
class StoreSoundArchive final : public SoundArchive {
public:
    StoreSoundArchive(ArchiveStore& store, ArchiveHandleTable& handles) : m_store(store), m_handles(handles) {}

    // NotFound for an archive without a registered handle.
    [[nodiscard]] ArchiveStatus FetchGroup(DataBlockRef& out, uint32_t archive, uint32_t group) override;
    ArchiveStatus RequestGroup(uint32_t archive, uint32_t group) override;

private:
    ArchiveStore& m_store;
    ArchiveHandleTable& m_handles;
};

} // namespace hvn
