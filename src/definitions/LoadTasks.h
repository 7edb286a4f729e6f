#pragma once

#include "archive/ArchiveStatus.h"
#include "core/Vector.h"
#include "definitions/ConfigDefinitions.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

struct ArchiveHandle;
class DefinitionData;
class RecordSource;

// A loader task over the groups of one archive. The first runs wait for the archive's index;
// then every group the index lists is marked wanted, the registry learns the item total, and
// each run asks (once the whole archive may be fetched) for every wanted group whose retry
// countdown has run out. A group that is still on its way is asked again after the countdown; a
// group that cannot be had (the store answers NotFound, or its bytes do not decode) is reported
// once and skipped, so that it does not hold the registry in loading for ever. A group still not
// there after many retries is reported once and then waited for.
//
// Main thread only, inside the registry's task pump.
class ArchiveLoadTask : public LoadTask {
public:
    // Retries of one group after which the wait is reported.
    static constexpr uint32_t kRetriesBeforeReport = 600;

    ArchiveLoadTask(ConfigDefinitions& registry, RecordSource& source, ArchiveHandle& archive);
    ~ArchiveLoadTask() override;

    [[nodiscard]] bool Run() final;

    [[nodiscard]] int32_t Total() const { return m_total; }
    [[nodiscard]] int32_t Loaded() const { return m_loaded; }
    // Groups given up on (reported and skipped).
    [[nodiscard]] int32_t Skipped() const { return m_skipped; }

    // What fetching one group gave: stored, still on its way, or not to be had.
    enum class Fetch : uint8_t { Ready, Pending, Failed };

protected:

    // The destination is sized for groupCount groups (the largest listed id + 1).
    virtual void Prepare(uint32_t groupCount) = 0;
    // Fetches and stores one group.
    [[nodiscard]] virtual Fetch FetchGroup(uint32_t group) = 0;
    // Runs once when every group is settled, before the task answers true.
    virtual void Complete() {}
    // Whether a listed group is loaded at all.
    [[nodiscard]] virtual bool Wants(uint32_t) const { return true; }

    // The group's whole bytes, handed over by the store (which keeps no copy).
    [[nodiscard]] ArchiveStatus TakeGroup(DataBlockRef& out, uint32_t group);
    // File `file` of a group taken whole; false when the group's offsets do not hold it.
    [[nodiscard]] bool FileOfGroup(const DataBlock& group, uint32_t groupId, uint32_t file,
                                   const uint8_t*& bytes, size_t& length) const;

    ConfigDefinitions& m_registry;
    RecordSource& m_source;
    ArchiveHandle& m_archive;

private:
    [[nodiscard]] bool Setup();

    bool m_sized = false;
    // The archive's index answered NotFound: the task ends with nothing loaded.
    bool m_unavailable = false;
    int32_t m_total = 0;
    int32_t m_loaded = 0;
    int32_t m_skipped = 0;
    std::vector<uint32_t> m_groups;
    std::vector<uint32_t> m_retries;
    std::unique_ptr<DefinitionData> m_marks;
};

// The client scripts: file 0 of every group, one byte buffer per group id.
class GroupDataLoadTask final : public ArchiveLoadTask {
public:
    GroupDataLoadTask(ConfigDefinitions& registry, RecordSource& source, ArchiveHandle& archive,
                      std::vector<Vector<uint8_t>>& table);

protected:
    void Prepare(uint32_t groupCount) override;
    [[nodiscard]] Fetch FetchGroup(uint32_t group) override;

private:
    std::vector<Vector<uint8_t>>& m_table;
};

// A file table: per group id, every file slot's bytes (an empty buffer for a file the index does
// not list).
class GroupFilesLoadTask final : public ArchiveLoadTask {
public:
    GroupFilesLoadTask(ConfigDefinitions& registry, RecordSource& source, ArchiveHandle& archive,
                       ConfigDefinitions::FileTable& table);

protected:
    void Prepare(uint32_t groupCount) override;
    [[nodiscard]] Fetch FetchGroup(uint32_t group) override;

private:
    ConfigDefinitions::FileTable& m_table;
};

// The attribute nodes: one node per group, linked to their parents once all are known, then
// handed to the registry in one swap.
class AttributeNodeLoadTask final : public ArchiveLoadTask {
public:
    AttributeNodeLoadTask(ConfigDefinitions& registry, RecordSource& source, ArchiveHandle& archive,
                          IdSortedVector<AttributeNode>& destination);

protected:
    void Prepare(uint32_t groupCount) override;
    [[nodiscard]] Fetch FetchGroup(uint32_t group) override;
    void Complete() override;

private:
    IdSortedVector<AttributeNode>& m_destination;
    IdSortedVector<AttributeNode> m_nodes;
};

// The eight global records, each decoded into the registry's record of its group.
class GlobalRecordsLoadTask final : public ArchiveLoadTask {
public:
    GlobalRecordsLoadTask(ConfigDefinitions& registry, RecordSource& source, ArchiveHandle& archive,
                          GlobalRecords& destination);

protected:
    void Prepare(uint32_t groupCount) override;
    [[nodiscard]] Fetch FetchGroup(uint32_t group) override;
    [[nodiscard]] bool Wants(uint32_t group) const override;

private:
    GlobalRecords& m_destination;
};

// What loads the fonts once their metric archive's index is there: the text library fills it in.
// One step per registry step; it announces its work to the registry itself (AddTaskItems, once)
// and answers true when every font is loaded and the list is in the registry.
class FontLoader {
public:
    virtual ~FontLoader() = default;
    [[nodiscard]] virtual bool LoadStep(ConfigDefinitions& registry, RecordSource& source, ArchiveHandle& archive) = 0;
};

// The font task: waits for the font archive's index, then runs the registry's font loader until it
// has finished. Without a loader there is nothing to decode and the task ends once the archive is
// there; an archive that cannot be had ends it at once, reported.
class FontLoadTask final : public LoadTask {
public:
    FontLoadTask(ConfigDefinitions& registry, RecordSource& source, ArchiveHandle& archive);
    [[nodiscard]] bool Run() override;

private:
    ConfigDefinitions& m_registry;
    RecordSource& m_source;
    ArchiveHandle& m_archive;
    bool m_sized = false;
};

} // namespace hvn
