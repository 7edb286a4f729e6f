/*
 * Turns raw bytes, written inline or read from a case file, into an interface record list and
 * decodes such a list into an interface the caller supplies.
 */
#pragma once
// Decoding records in the interface tests: records from bytes or from the writer's case files.

#include "archive/DataBlock.h"
#include "ui/DecodedInterface.h"
#include "ui/InterfaceStore.h"
#include "support/TreePaths.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kiln_test {

inline std::vector<uint8_t> ReadCase(const std::string& name)
{
    // A file that cannot be opened gives an empty vector, not an error.
    std::ifstream in(std::string(KILN_UI_CASES) + "/" + name + ".rec", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline hvn::InterfaceRecordTable::RecordList Records(const std::vector<std::vector<uint8_t>>& records)
{
    hvn::InterfaceRecordTable::RecordList list;
    // An empty entry becomes a null block but still takes its place, so later records keep their
    // position.
    for (const auto& bytes : records)
        list.push_back(bytes.empty() ? hvn::DataBlockRef() : hvn::MakeSharedBlock(bytes));
    return list;
}

inline void Decode(hvn::DecodedInterface& target, const std::vector<std::vector<uint8_t>>& records,
                   int32_t interfaceId = 5)
{
    hvn::InterfaceStore::DecodeInterface(target, nullptr, interfaceId, 0, Records(records), hvn::MakeRecordComponent);
}

} // namespace kiln_test
