/*
 * Fills an archive handle table with the fixed set of archives the game uses. RegisterGameArchives
 * first derives two request classes from the device's texture support, then calls one of three
 * helpers for each id. Each helper has the table make the handle, writes the same five fields and
 * returns the handle by reference, so the helpers differ only in which fields the caller chooses.
 */
#include "app/ArchiveRegistrations.h"

#include "archive/ArchiveHandle.h"
#include "archive/ModelArchive.h"

namespace hvn {

ArchiveHandle& RegisterArchive(ArchiveHandleTable& table, uint32_t id, uint8_t requestClass, uint8_t contentKind,
                               bool http, uint8_t rowForm)
{
    // All five fields are written below, so the result does not depend on the values a new handle
    // starts with.
    ArchiveHandle& handle = table.Register(id);
    handle.requestClass = requestClass;
    handle.translated = false;
    handle.contentKind = contentKind;
    handle.http = http;
    handle.rowForm = rowForm;
    return handle;
}

// Gives the same handle as RegisterArchiveWithRowForm called with translated true and row form 1.
ArchiveHandle& RegisterArchiveDefault(ArchiveHandleTable& table, uint32_t id, uint8_t requestClass,
                                      uint8_t contentKind)
{
    ArchiveHandle& handle = table.Register(id);
    handle.requestClass = requestClass;
    handle.translated = true;
    handle.contentKind = contentKind;
    handle.http = false;
    handle.rowForm = 1;
    return handle;
}

ArchiveHandle& RegisterArchiveWithRowForm(ArchiveHandleTable& table, uint32_t id, uint8_t requestClass,
                                          bool translated, uint8_t contentKind, uint8_t rowForm)
{
    ArchiveHandle& handle = table.Register(id);
    handle.requestClass = requestClass;
    handle.translated = translated;
    handle.contentKind = contentKind;
    handle.http = false;
    handle.rowForm = rowForm;
    return handle;
}

void RegisterGameArchives(ArchiveHandleTable& table, TextureSupport textures)
{
    // The content kinds 2, 3 and 4 mark the three texture formats (DXT, PNG sets, ETC).
    uint8_t dxtClass = textures.s3tc ? 2 : 3;
    // A device reports ETC2 only when S3TC does not work.
    uint8_t etcClass = textures.etc2 ? 2 : 3;

    RegisterArchive(table, 1, 0, 0, false, 1);
    // In this form the translated flag stands between the request class and the content kind.
    // Flags and small numbers convert to each other silently, so swapped arguments would still
    // compile.
    RegisterArchiveWithRowForm(table, 2, 0, true, 0, 1);
    RegisterArchiveWithRowForm(table, 3, 0, true, 0, 1);
    RegisterArchive(table, 5, 0, 0, false, 1);
    // The models every model requester fetches (placed scenery, item icons, markers).
    RegisterArchive(table, kModelArchive, 0, 0, false, 1);
    // Row form 2 is used for this archive and for 47; the others registered here take 1.
    RegisterArchiveWithRowForm(table, 8, 2, false, 0, 2);
    RegisterArchive(table, 10, 0, 0, false, 1);
    RegisterArchiveWithRowForm(table, 12, 0, true, 0, 1);
    RegisterArchiveWithRowForm(table, 13, 0, false, 0, 1);
    RegisterArchive(table, 14, 3, 0, false, 1);
    // The upper bound is included: the seven archives 16 to 22 share these settings.
    for (uint32_t id = 16; id <= 22; ++id)
        RegisterArchiveDefault(table, id, 0, 0);
    // Outside the loop because its request class is 2, not 0.
    RegisterArchiveDefault(table, 23, 2, 0);
    RegisterArchiveDefault(table, 24, 0, 0);
    RegisterArchiveDefault(table, 25, 0, 0);
    RegisterArchive(table, 26, 0, 0, false, 1);
    RegisterArchive(table, 27, 0, 0, false, 1);
    RegisterArchiveWithRowForm(table, 28, 0, false, 0, 1);
    RegisterArchive(table, 29, 0, 0, false, 1);
    // The one archive registered with the HTTP flag set.
    RegisterArchive(table, 40, 3, 0, true, 1);
    RegisterArchiveDefault(table, 41, 1, 0);
    RegisterArchiveDefault(table, 42, 0, 0);
    RegisterArchive(table, 47, 1, 0, false, 2);
    RegisterArchive(table, 48, 1, 0, false, 1);
    RegisterArchiveDefault(table, 49, 0, 0);
    // Registered with or without S3TC; only the request class changes, 2 with it and 3 without.
    RegisterArchive(table, 52, dxtClass, 2, false, 1);
    // The PNG sets depend on neither texture flag and take class 2 on every device.
    RegisterArchive(table, 54, 2, 3, false, 1);
    RegisterArchive(table, 55, etcClass, 4, false, 1);
    RegisterArchive(table, 56, 1, 0, false, 1);
    RegisterArchiveDefault(table, 57, 0, 0);
    RegisterArchiveWithRowForm(table, 58, 0, false, 0, 1);
    RegisterArchive(table, 59, 0, 0, false, 1);
    RegisterArchive(table, 60, 1, 0, false, 1);
}

} // namespace hvn
