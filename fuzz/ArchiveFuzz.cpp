// Feeds arbitrary bytes to the archive decoders: containers, group unpacking and file
// extraction, archive indexes with their lookups, and master indexes. The first byte picks the
// decoder; the rest is its input. Any read outside the input is a finding.
#include "archive/ArchiveIndex.h"
#include "archive/Container.h"
#include "archive/GroupLayout.h"
#include "archive/MasterIndex.h"
#include "archive/MasterIndexKey.h"
#include "archive/NameHash.h"
#include "core/PacketBuffer.h"

#include <cstddef>
#include <cstdint>
#include <memory>

using namespace hvn;

// One input drives one decoder. The selector's remainder by 4 chooses the case and its higher bits
// supply the numeric arguments, so a mutation of the first byte alone can change both. Refused
// input is a normal outcome and still returns 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Without this, data[0] would be read from an empty input and size - 1 would wrap.
    if (size < 1)
        return 0;
    const uint8_t selector = data[0];
    const std::span<const uint8_t> input(data + 1, size - 1);

    switch (selector % 4) {
    case 0: {
        DataBlock out;
        if (DecompressContainer(input, out) == ContainerResult::Ok && out.Size() > 1) {
            DataBlock unpacked;
            // Bits 2 to 4 give 2 to 9 here and bits 5 to 7 give 0 to 7 below, independently:
            // selector 100 gives 3 and 3.
            if (UnpackGroupFiles(unpacked, out.Bytes(), 2 + selector / 4 % 8)) {
                DataBlock file;
                (void)ExtractGroupFile(file, unpacked.Bytes(), selector / 32);
            }
        }
        break;
    }
    case 1: {
        DataBlock unpacked;
        (void)UnpackGroupFiles(unpacked, input, 1 + selector / 4);
        // Extraction reads the raw input, not the unpacked block, so it runs even when unpacking
        // refuses.
        DataBlock file;
        (void)ExtractGroupFile(file, input, selector / 4);
        break;
    }
    case 2: {
        PacketBuffer buffer = PacketBuffer::View(input.data(), input.size());
        ArchiveIndex index;
        if (DecodeArchiveIndexFile(index, buffer) == IndexResult::Ok) {
            for (uint32_t group : index.GroupIds()) {
                // The range is fixed, whatever the group holds.
                for (uint32_t file = 0; file < 8; ++file) {
                    (void)index.FileExists(group, file);
                    (void)index.FileSlotOf(group, file);
                }
                (void)index.DigestOf(group);
            }
            uint32_t group = 0;
            (void)index.FindGroupByNameHash(NameHash("main"), group);
            (void)index.FindGroupByNameHash(int32_t(selector), group);
        }
        break;
    }
    case 3: {
        // Built on first use and kept for later inputs.
        static const std::unique_ptr<MasterIndexKey> key = MasterIndexKey::BuiltIn();
        MasterIndex master;
        (void)DecodeMasterIndex(master, *key, input);
        break;
    }
    }
    return 0;
}
