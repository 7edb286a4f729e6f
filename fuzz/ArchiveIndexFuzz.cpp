// Feeds arbitrary bytes to the archive index decoder and runs the lookups over what it
// decoded. Any read outside the input is a finding.
#include "archive/ArchiveIndex.h"
#include "archive/NameHash.h"
#include "core/PacketBuffer.h"

#include <cstddef>
#include <cstdint>

using namespace hvn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PacketBuffer buffer = PacketBuffer::View(data, size);
    ArchiveIndex index;
    if (DecodeArchiveIndexFile(index, buffer) != IndexResult::Ok)
        return 0;
    for (uint32_t group : index.GroupIds()) {
        for (uint32_t file = 0; file < 8; ++file) {
            (void)index.FileExists(group, file);
            (void)index.FileSlotOf(group, file);
        }
        (void)index.DigestOf(group);
    }
    uint32_t group = 0;
    (void)index.FindGroupByNameHash(NameHash("main"), group);
    (void)index.FindGroupByNameHash(size > 0 ? int32_t(data[size - 1]) : 0, group);
    return 0;
}
