#pragma once

#include <cstdint>

namespace hvn {

class ArchiveHandleTable;
struct ArchiveHandle;

// What the render device reports about compressed textures; the archives of S3TC and ETC2
// textures are prefetched only when the device can use them.
struct TextureSupport {
    bool s3tc = false;
    bool etc2 = false;
};

// The three registration forms. Each makes a new handle for the id (replacing an earlier one).
// Form 1: not translated; the HTTP flag and row form given.
ArchiveHandle& RegisterArchive(ArchiveHandleTable& table, uint32_t id, uint8_t requestClass, uint8_t contentKind,
                               bool http, uint8_t rowForm);
// Form 2: translated, plain rows, not over HTTP.
ArchiveHandle& RegisterArchiveDefault(ArchiveHandleTable& table, uint32_t id, uint8_t requestClass,
                                      uint8_t contentKind);
// Form 3: the translated flag and the row form given; not over HTTP.
ArchiveHandle& RegisterArchiveWithRowForm(ArchiveHandleTable& table, uint32_t id, uint8_t requestClass,
                                          bool translated, uint8_t contentKind, uint8_t rowForm);

// Registers every archive of the game.
void RegisterGameArchives(ArchiveHandleTable& table, TextureSupport textures);

} // namespace hvn
