#pragma once
// An in-memory stand-in for the models archive of the model requesters.

#include "archive/ArchiveStatus.h"
#include "models/requests/DefinitionModels.h"

#include <cstdint>
#include <map>
#include <vector>

namespace hvn::test {

// Model files by id, each with the answer its group gives.
class MemoryModelFiles final : public ModelFileSource {
public:
    void Add(int32_t id, const std::vector<uint8_t>& bytes, ArchiveStatus status = ArchiveStatus::Ready)
    {
        m_files[id] = {bytes, status};
    }
    ArchiveStatus RequestModel(int32_t id) override
    {
        ++requests;
        auto found = m_files.find(id);
        return found == m_files.end() ? ArchiveStatus::NotFound : found->second.status;
    }
    ArchiveStatus FetchModel(int32_t id, ByteBufferList& out) override
    {
        auto found = m_files.find(id);
        if (found == m_files.end())
            return ArchiveStatus::NotFound;
        if (found->second.status == ArchiveStatus::Ready)
            out.Append(found->second.bytes.data(), found->second.bytes.size());
        return found->second.status;
    }
    int32_t requests = 0;

private:
    struct File {
        std::vector<uint8_t> bytes;
        ArchiveStatus status;
    };
    std::map<int32_t, File> m_files;
};

} // namespace hvn::test
