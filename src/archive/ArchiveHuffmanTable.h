#pragma once

#include "net/HuffmanCodec.h"

#include <cstdint>

namespace hvn {

class ArchiveStore;

// The chat code's length table as the archive carries it: the first file of the group of archive
// 10 named "huffman", one length byte per character. Not available while the archive's index or
// the group is on its way, and for an archive that lists no such group.
//
// Main thread only.
class ArchiveHuffmanTable final : public HuffmanTableSource {
public:
    static constexpr uint32_t kArchiveId = 10;
    static constexpr const char* kFileName = "huffman";

    explicit ArchiveHuffmanTable(ArchiveStore& store)
        : m_store(store)
    {
    }

    [[nodiscard]] bool FetchTable(Vector<uint8_t>& lengths) override;

private:
    ArchiveStore& m_store;
};

} // namespace hvn
