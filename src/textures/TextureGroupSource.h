#pragma once

#include "archive/ArchiveStatus.h"
#include "archive/DataBlock.h"
#include "textures/TextureSource.h"

#include <array>
#include <cstdint>

namespace hvn {

class ArchiveStore;
struct ArchiveHandle;

// Where the texture readers and the sprite cache get a group's file 0 from. The archive store
// serves the client; tests hand in groups directly. Main thread only.
class TextureGroupSource {
public:
    virtual ~TextureGroupSource() = default;
    // Makes sure the group is cached or on its way; copies nothing.
    [[nodiscard]] virtual ArchiveStatus RequestGroup(TextureArchive archive, int32_t group) = 0;
    // Ready with a copy of the group's file 0 in `out`.
    [[nodiscard]] virtual ArchiveStatus FetchGroup(DataBlockRef& out, TextureArchive archive, int32_t group) = 0;
};

// The archive store's groups of the four texture archives. An archive without a handle answers
// NotFound.
class ArchiveTextureGroups final : public TextureGroupSource {
public:
    // Request class of texture reads: the urgent foreground class.
    static constexpr uint8_t kRequestClass = 1;

    ArchiveTextureGroups(ArchiveStore& store, ArchiveHandle* dds, ArchiveHandle* ktx, ArchiveHandle* raw,
                         ArchiveHandle* sprite);

    [[nodiscard]] ArchiveStatus RequestGroup(TextureArchive archive, int32_t group) override;
    [[nodiscard]] ArchiveStatus FetchGroup(DataBlockRef& out, TextureArchive archive, int32_t group) override;

private:
    ArchiveStore& m_store;
    std::array<ArchiveHandle*, 4> m_handles;
};

} // namespace hvn
