#pragma once
// The golden records written by tools/definition_fixtures.py, read by name.

#include "archive/ArchiveStatus.h"
#include "core/PacketBuffer.h"
#include "definitions/Definition.h"
#include "support/TreePaths.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace hvn::test {

inline std::vector<uint8_t> GoldenRecord(const std::string& name)
{
    std::ifstream in(std::string(KILN_GOLDEN_RECORDS) + "/" + name + ".rec", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> GoldenNames()
{
    std::ifstream in(std::string(KILN_GOLDEN_RECORDS) + "/index.txt");
    std::vector<std::string> names;
    std::string name;
    while (in >> name)
        names.push_back(name);
    return names;
}

// Decodes the bytes into the definition and runs PostDecode after a Ready loop.
inline ArchiveStatus DecodeBytes(Definition& definition, const std::vector<uint8_t>& bytes)
{
    PacketBuffer record = PacketBuffer::View(bytes.data(), bytes.size());
    ArchiveStatus status = definition.DecodeRecord(record);
    if (status == ArchiveStatus::Ready)
        definition.PostDecode();
    return status;
}

} // namespace hvn::test
