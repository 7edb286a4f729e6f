/*
 * Loads whole archives at start-up, one group at a time, over repeated calls of Run that return
 * false until everything is settled. ArchiveLoadTask owns the loop, the retry marks and the
 * progress counts given to the registry; its subclasses supply Prepare to ready their storage,
 * FetchGroup to turn one group into data, and where needed Wants to choose groups and Complete to
 * publish the result. Setup must succeed before the loop starts, as it sizes what the loop indexes
 * by group id. FontLoadTask stands apart and hands its work to the registry's font loader when
 * there is one.
 */
#include "definitions/LoadTasks.h"

#include "archive/ArchiveHandle.h"
#include "archive/GroupLayout.h"
#include "core/PacketBuffer.h"
#include "core/ReportHook.h"
#include "definitions/DefinitionData.h"
#include "definitions/RecordSource.h"

#include <utility>

namespace hvn {

ArchiveLoadTask::ArchiveLoadTask(ConfigDefinitions& registry, RecordSource& source, ArchiveHandle& archive)
    : m_registry(registry)
    , m_source(source)
    , m_archive(archive)
{
}

ArchiveLoadTask::~ArchiveLoadTask() = default;

bool ArchiveLoadTask::Setup()
{
    // This task has changed none of its own state when the index is Pending, so Run can simply
    // call Setup again.
    const ArchiveStatus index = m_source.RequireIndex(m_archive);
    if (index == ArchiveStatus::Pending)
        return false;
    // An archive the servers do not have cannot be waited for: its data is left out, visibly.
    if (index == ArchiveStatus::NotFound) {
        Report(nullptr, __FILE__, __LINE__, "Kiln: archive %u cannot be had; its start-up data is left out",
               unsigned(m_archive.archiveId));
        m_unavailable = true;
    }
    // A negative id gives 0 groups, and Prepare still runs. A largest id of 41 gives 42, one slot
    // for each id from 0 to 41.
    const int32_t largest = m_unavailable ? -1 : m_source.LargestGroupId(m_archive);
    const uint32_t groupCount = largest < 0 ? 0 : uint32_t(largest) + 1;
    Prepare(groupCount);
    m_marks = std::make_unique<DefinitionData>(groupCount);
    m_groups.clear();
    for (uint32_t group = 0; group < groupCount; ++group) {
        if (!m_source.GroupListed(m_archive, group) || !Wants(group))
            continue;
        m_marks->SetMark(group, DefinitionData::Listed);
        m_groups.push_back(group);
    }
    // Indexed by group id like the marks, not by position in m_groups.
    m_retries.assign(groupCount, 0);
    m_total = int32_t(m_groups.size());
    // Announced once, since m_sized keeps Setup from running again. Run later reports one item for
    // each group it settles, failed ones included, so the two counts meet.
    m_registry.AddTaskItems(m_total);
    m_sized = true;
    return true;
}

bool ArchiveLoadTask::Run()
{
    if (!m_sized && !Setup())
        return false;
    // Complete runs here too, so an attribute node task still replaces its destination, with the
    // empty set Prepare left.
    if (m_unavailable) {
        Complete();
        return true;
    }
    if (!m_source.RequestWholeArchive(m_archive))
        return false;
    bool finished = true;
    for (uint32_t group : m_groups) {
        // A false poll means either a settled group or one whose next try is not due; only the
        // second keeps the task unfinished.
        if (!m_marks->PollUpdateCountdown(group)) {
            if (m_marks->MarkOf(group) != DefinitionData::Done)
                finished = false;
            continue;
        }
        const Fetch fetched = FetchGroup(group);
        if (fetched == Fetch::Pending) {
            m_marks->SetWaiting(group);
            finished = false;
            // Testing for equality reports a group once; it goes on being tried after that.
            if (++m_retries[group] == kRetriesBeforeReport)
                Report(nullptr, __FILE__, __LINE__,
                       "Kiln: archive %u group %u is still not there after %u tries; start-up waits for it",
                       unsigned(m_archive.archiveId), unsigned(group), unsigned(kRetriesBeforeReport));
            continue;
        }
        if (fetched == Fetch::Failed) {
            Report(nullptr, __FILE__, __LINE__, "Kiln: archive %u group %u cannot be loaded; it is left out",
                   unsigned(m_archive.archiveId), unsigned(group));
            // The group is still marked Done below, so one bad group does not hold up start-up.
            ++m_skipped;
        }
        m_marks->SetMark(group, DefinitionData::Done);
        ++m_loaded;
        m_registry.AddTaskItemsLoaded(1);
    }
    if (finished)
        Complete();
    return finished;
}

ArchiveStatus ArchiveLoadTask::TakeGroup(DataBlockRef& out, uint32_t group)
{
    ArchiveStatus status = m_source.TakeGroup(out, m_archive, group, m_archive.ownClass ? m_archive.requestClass : 0);
    // A store that answers Ready without bytes has nothing to give for the group.
    if (status == ArchiveStatus::Ready && !out)
        return ArchiveStatus::NotFound;
    return status;
}

bool ArchiveLoadTask::FileOfGroup(const DataBlock& group, uint32_t groupId, uint32_t file, const uint8_t*& bytes,
                                  size_t& length) const
{
    std::span<const uint8_t> all(group.Data(), group.Size());
    // A group with a single file is that file's bytes, with no layout to parse, and the file
    // argument is then not consulted. The result points into the group's block, so callers copy or
    // decode it before releasing the block.
    if (m_source.FileCount(m_archive, groupId) == 1) {
        bytes = all.data();
        length = all.size();
        return true;
    }
    std::span<const uint8_t> one;
    if (!GroupFileBytes(all, m_source.FileSlotOf(m_archive, groupId, file), one))
        return false;
    bytes = one.data();
    length = one.size();
    return true;
}

namespace {

// For statuses other than Ready; callers handle Ready first, as it would come out as Failed here.
ArchiveLoadTask::Fetch Outcome(ArchiveStatus status)
{
    return status == ArchiveStatus::Pending ? ArchiveLoadTask::Fetch::Pending : ArchiveLoadTask::Fetch::Failed;
}

void CopyInto(Vector<uint8_t>& target, const uint8_t* bytes, size_t length)
{
    target.AssignRange(bytes, bytes + length);
}

} // namespace

GroupDataLoadTask::GroupDataLoadTask(ConfigDefinitions& registry, RecordSource& source, ArchiveHandle& archive,
                                     std::vector<Vector<uint8_t>>& table)
    : ArchiveLoadTask(registry, source, archive)
    , m_table(table)
{
}

void GroupDataLoadTask::Prepare(uint32_t groupCount)
{
    // Clearing first drops old buffers, which resize alone would keep. Groups that are not
    // fetched, or that fail, are left with an empty buffer.
    m_table.clear();
    m_table.resize(groupCount);
}

ArchiveLoadTask::Fetch GroupDataLoadTask::FetchGroup(uint32_t group)
{
    DataBlockRef data;
    const ArchiveStatus status = TakeGroup(data, group);
    if (status != ArchiveStatus::Ready)
        return Outcome(status);
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    // A script shorter than two bytes cannot hold one.
    if (!FileOfGroup(*data, group, 0, bytes, length) || length < 2)
        return Fetch::Failed;
    // Copied because data lets go of its block on return.
    CopyInto(m_table[group], bytes, length);
    return Fetch::Ready;
}

GroupFilesLoadTask::GroupFilesLoadTask(ConfigDefinitions& registry, RecordSource& source, ArchiveHandle& archive,
                                       ConfigDefinitions::FileTable& table)
    : ArchiveLoadTask(registry, source, archive)
    , m_table(table)
{
}

void GroupFilesLoadTask::Prepare(uint32_t groupCount)
{
    m_table.clear();
    m_table.resize(groupCount);
}

ArchiveLoadTask::Fetch GroupFilesLoadTask::FetchGroup(uint32_t group)
{
    DataBlockRef data;
    const ArchiveStatus status = TakeGroup(data, group);
    if (status != ArchiveStatus::Ready)
        return Outcome(status);
    std::vector<Vector<uint8_t>>& files = m_table[group];
    files.clear();
    const uint32_t slots = m_source.FileIdLimit(m_archive, group);
    files.resize(slots);
    for (uint32_t file = 0; file < slots; ++file) {
        if (!m_source.FileExists(m_archive, group, file))
            continue;  // an unlisted file keeps its empty buffer
        const uint8_t* bytes = nullptr;
        size_t length = 0;
        if (!FileOfGroup(*data, group, file, bytes, length)) {
            // A group is kept whole or not at all: the files copied so far are dropped too.
            files.clear();
            return Fetch::Failed;
        }
        CopyInto(files[file], bytes, length);
    }
    return Fetch::Ready;
}

AttributeNodeLoadTask::AttributeNodeLoadTask(ConfigDefinitions& registry, RecordSource& source,
                                             ArchiveHandle& archive, IdSortedVector<AttributeNode>& destination)
    : ArchiveLoadTask(registry, source, archive)
    , m_destination(destination)
{
}

void AttributeNodeLoadTask::Prepare(uint32_t groupCount)
{
    // Nodes gather here, and the destination stays untouched until Complete.
    m_nodes = IdSortedVector<AttributeNode>();
    m_nodes.Reserve(groupCount);
}

ArchiveLoadTask::Fetch AttributeNodeLoadTask::FetchGroup(uint32_t group)
{
    DataBlockRef data;
    const ArchiveStatus status = TakeGroup(data, group);
    if (status != ArchiveStatus::Ready)
        return Outcome(status);
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    if (!FileOfGroup(*data, group, 0, bytes, length) || length < 2)
        return Fetch::Failed;
    SharedRef<AttributeNode> node = MakeAttributeNode(int32_t(group));
    if (!node)
        return Fetch::Pending;  // no memory now: try again later
    PacketBuffer in = PacketBuffer::View(bytes, length);
    if (!node->Decode(in))
        return Fetch::Failed;
    *m_nodes.Insert(int32_t(group)) = std::move(node);
    return Fetch::Ready;
}

void AttributeNodeLoadTask::Complete()
{
    // Parents are linked only once all groups are settled, because a parent can have the higher
    // id: node 3 with parent 8 is met first. A parent that was not loaded gives an empty
    // reference.
    for (size_t i = 0; i < m_nodes.Size(); ++i) {
        const SharedRef<AttributeNode>& node = m_nodes.At(i).value;
        if (!node || node->ParentId() == -1)
            continue;
        const SharedRef<AttributeNode>* parent = m_nodes.Find(node->ParentId());
        node->SetParent(parent != nullptr ? *parent : SharedRef<AttributeNode>());
    }
    // Publishes the whole set at once. Run must not be called again after it has returned true,
    // since a second Complete would swap the old set back.
    std::swap(m_nodes, m_destination);
}

GlobalRecordsLoadTask::GlobalRecordsLoadTask(ConfigDefinitions& registry, RecordSource& source,
                                             ArchiveHandle& archive, GlobalRecords& destination)
    : ArchiveLoadTask(registry, source, archive)
    , m_destination(destination)
{
}

// Nothing to ready: FetchGroup decodes straight into the destination.
void GlobalRecordsLoadTask::Prepare(uint32_t)
{
}

ArchiveLoadTask::Fetch GlobalRecordsLoadTask::FetchGroup(uint32_t group)
{
    DataBlockRef data;
    const ArchiveStatus status = TakeGroup(data, group);
    if (status != ArchiveStatus::Ready)
        return Outcome(status);
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    if (!FileOfGroup(*data, group, 0, bytes, length) || !m_destination.Decode(group, bytes, length))
        return Fetch::Failed;
    return Fetch::Ready;
}

// Groups refused here are neither fetched nor counted in the total.
bool GlobalRecordsLoadTask::Wants(uint32_t group) const
{
    for (uint32_t g : GlobalRecords::kGroups)
        if (g == group)
            return true;
    return false;
}

FontLoadTask::FontLoadTask(ConfigDefinitions& registry, RecordSource& source, ArchiveHandle& archive)
    : m_registry(registry)
    , m_source(source)
    , m_archive(archive)
{
}

bool FontLoadTask::Run()
{
    FontLoader* loader = m_registry.GetFontLoader();
    if (!m_sized) {
        const ArchiveStatus index = m_source.RequireIndex(m_archive);
        if (index == ArchiveStatus::Pending)
            return false;
        // Set as soon as the index is settled, so this block and its announcement run a single
        // time however often Run is called.
        m_sized = true;
        if (index == ArchiveStatus::NotFound) {
            m_registry.AddTaskItems(0);
            Report(nullptr, __FILE__, __LINE__, "Kiln: the font archive %u cannot be had; no font is loaded",
                   unsigned(m_archive.archiveId));
            return true;
        }
        // A loader announces its own work once it knows both font archives.
        if (loader == nullptr)
            m_registry.AddTaskItems(0);
    }
    if (loader != nullptr)
        return loader->LoadStep(m_registry, m_source, m_archive);
    // Without a loader the task ends as soon as the request for the whole archive reports true.
    return m_source.RequestWholeArchive(m_archive);
}

} // namespace hvn
