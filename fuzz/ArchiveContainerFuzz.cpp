// Feeds arbitrary bytes to the container decoders, group unpacking and file extraction, and the
// master index check. The first byte picks the decoder; the rest is its input. Any read outside
// the input is a finding.
#include "archive/Container.h"
#include "archive/GroupLayout.h"
#include "archive/MasterIndex.h"
#include "archive/MasterIndexKey.h"

#include <cstddef>
#include <cstdint>
#include <memory>

using namespace hvn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t selector = data[0];
    const std::span<const uint8_t> input(data + 1, size - 1);

    switch (selector % 3) {
    case 0: {
        DataBlock out;
        if (DecompressContainer(input, out) == ContainerResult::Ok && out.Size() > 1) {
            DataBlock unpacked;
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
        DataBlock file;
        (void)ExtractGroupFile(file, input, selector / 4);
        break;
    }
    case 2: {
        static const std::unique_ptr<MasterIndexKey> key = MasterIndexKey::BuiltIn();
        MasterIndex master;
        (void)DecodeMasterIndex(master, *key, input);
        break;
    }
    }
    return 0;
}
