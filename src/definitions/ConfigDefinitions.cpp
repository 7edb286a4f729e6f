/*
 * Builds and serves the table of definition managers as a state machine that BuildTypes steps once
 * per call, after pumping the loader tasks. CreateRow makes a manager, keeps ownership in m_owned
 * and publishes a raw pointer in m_table, which counting, ageing and lookups read. Counting copies
 * that table into m_pending, and PumpPending loads those managers until none is left. Archive
 * polling keeps its marks in m_archiveStates, which outlives Reset, while the progress functions
 * combine the state, the work totals and the task counters.
 */
#include "definitions/ConfigDefinitions.h"

#include "archive/ArchiveHandle.h"
#include "definitions/RecordSource.h"

#include <algorithm>
#include <utility>

namespace hvn {

namespace {

// Group shift per type number: the types with archives of their own pack group and file in the id.
constexpr int32_t ShiftOf(uint32_t type)
{
    // A shift of 8 leaves 256 ids to a group, so id 1000 is group 3, file 232.
    switch (type) {
    case 6: case 8: case 10: case 13: return 8;
    case 9: case 12: case 85: return 7;
    case 26: return 5;
    default: return 0;
    }
}

// Type numbers this client has no type for.
constexpr bool IsUnusedType(uint32_t type)
{
    switch (type) {
    case 0: case 14: case 15: case 16: case 19: case 20: case 21: case 22: case 23: case 24: case 25:
    case 37: case 38: case 39: case 43: case 44: case 45: case 50: case 51: case 53: case 55: case 56:
    case 57: case 58: case 59: case 71: case 73: case 74: case 78: case 79: case 81: case 82: case 84:
        return true;
    default:
        return false;
    }
}

// A known type's number equals its slot (12 gives {12, 7}), and an unused one gives {-1, 0}.
// CreateRow indexes m_table by this number, so a build row must not name an unused type.
const std::array<DefinitionTypeDescriptor, kDefinitionTypeSlots> kDescriptors = [] {
    std::array<DefinitionTypeDescriptor, kDefinitionTypeSlots> table {};
    for (uint32_t k = 0; k < kDefinitionTypeSlots; ++k)
        table[k] = IsUnusedType(k) ? DefinitionTypeDescriptor { -1, 0 } : DefinitionTypeDescriptor { int32_t(k), ShiftOf(k) };
    return table;
}();

} // namespace

std::array<int32_t, kDefinitionTypeSlots> ConfigDefinitions::DefaultVariants()
{
    std::array<int32_t, kDefinitionTypeSlots> variants;
    variants.fill(int32_t(DefinitionCacheKind::Paged));
    variants[34] = int32_t(DefinitionCacheKind::Lru);
    variants[83] = int32_t(DefinitionCacheKind::Preloaded);
    return variants;
}

const DefinitionTypeDescriptor& ConfigDefinitions::Descriptor(uint32_t type)
{
    static const DefinitionTypeDescriptor none { -1, 0 };
    return type < kDefinitionTypeSlots ? kDescriptors[type] : none;
}

const DomainTag* ConfigDefinitions::Tag(int32_t domain)
{
    // GetByTag compares addresses, so the tags live in one static array that is filled once and
    // never moves. Entry 3, for example, pairs domain 5 with the descriptor of type 65.
    static const std::array<DomainTag, kDomainCount> tags = [] {
        std::array<DomainTag, kDomainCount> made {};
        for (int32_t d = 0; d < kDomainCount; ++d)
            made[size_t(d)] = DomainTag { kDomainIndexes[d], &Descriptor(uint32_t(kDomainTypes[d])) };
        return made;
    }();
    for (const DomainTag& tag : tags)
        if (tag.domain == domain)
            return &tag;
    return nullptr;
}

const std::vector<RegistryTypeRow>& ConfigDefinitions::MainChain()
{
    // Every row here uses archive 2, which lets BuildTypes check that index once for the whole
    // chain. A row moved to another archive would need its own check.
    static const std::vector<RegistryTypeRow> rows = {
        { 11, 2, 640 }, { 41, 2, 128 }, { 40, 2, 4 },   { 5, 2, 32 },   { 69, 2, 512 }, { 66, 2, 128 },
        { 67, 2, 128 }, { 62, 2, 128 }, { 65, 2, 128 }, { 61, 2, 128 }, { 60, 2, 128 }, { 80, 2, 128 },
        { 32, 2, 64 },  { 1, 2, 128 },  { 4, 2, 128 },  { 46, 2, 32 },  { 72, 2, 32 },  { 3, 2, 32 },
        { 36, 2, 0 },   { 34, 2, 256 }, { 35, 2, 32 },  { 77, 2, 64 },  { 31, 2, 32 },  { 29, 2, 4 },
        { 76, 2, 16 },  { 33, 2, 64 },  { 83, 2, 0 },
    };
    return rows;
}

const std::vector<RegistryTypeRow>& ConfigDefinitions::SeparateChain()
{
    // Each row has an archive of its own, so these types can appear in different calls as their
    // indexes arrive.
    static const std::vector<RegistryTypeRow> rows = {
        { 8, 17, 128 }, { 10, 19, 368 }, { 13, 21, 256 }, { 6, 16, 256 },
        { 9, 18, 128 }, { 12, 20, 256 }, { 26, 22, 128 }, { 85, 57, 256 },
    };
    return rows;
}

const std::vector<uint32_t>& ConfigDefinitions::WatchedArchives(bool sideTasks)
{
    static const std::vector<uint32_t> base = { 2, 57, 16, 17, 18, 19, 20, 21, 22, 28, 13, 58, 59 };
    // Starts from a copy of the base list, so an archive added there is watched in both modes.
    static const std::vector<uint32_t> extended = [] {
        std::vector<uint32_t> all = base;
        for (uint32_t a : { 12u, 3u, 8u, 24u, 25u, 27u, 29u, 26u })
            all.push_back(a);
        return all;
    }();
    return sideTasks ? extended : base;
}

ConfigDefinitions::ConfigDefinitions(RecordSource* source, std::array<ArchiveHandle*, kRegistryArchiveSlots> handles,
                                     const std::array<int32_t, kDefinitionTypeSlots>& variants,
                                     const CreatorTable& creators, TaskFactory tasks, const uint32_t* language)
    : m_source(source)
    , m_handles(handles)
    , m_variants(variants)
    , m_creators(creators)
    , m_taskFactory(std::move(tasks))
    , m_language(language)
{
}

ConfigDefinitions::~ConfigDefinitions()
{
    // Tasks may hold the registry's managers' definitions: they go first.
    m_tasks.clear();
    // These are raw pointers into m_owned and must go before the managers they point at.
    m_pending.clear();
    m_table.fill(nullptr);
    // Later managers may refer to earlier ones (sequences to flag sets): destroy in reverse.
    for (size_t i = m_owned.size(); i-- > 0;)
        m_owned[i].reset();
}

void ConfigDefinitions::PumpTasks()
{
    // After an erase the next task has moved into slot i, so i stays put. If B of A, B, C
    // finishes, C takes slot 1 and still runs in this pass.
    for (size_t i = 0; i < m_tasks.size();) {
        if (m_tasks[i]->Run())
            m_tasks.erase(m_tasks.begin() + std::ptrdiff_t(i));
        else
            ++i;
    }
    if (m_tasks.empty())
        m_tasks.shrink_to_fit();
}

bool ConfigDefinitions::CreateRow(const RegistryTypeRow& row, bool checkArchive)
{
    // True means there is nothing to wait for: the manager exists, was just made, or is not wanted
    // (variant 0, no creator, no archive handle). False asks the caller to try again on a later
    // call.
    const uint32_t type = uint32_t(row.type);
    if (m_owned[type])
        return true;
    const int32_t variant = m_variants[type];
    const Creator creator = m_creators[type];
    if (variant == 0 || creator == nullptr)
        return true;
    ArchiveHandle* archive = Handle(row.archive);
    if (archive == nullptr)
        return true;
    if (checkArchive && m_source->RequireIndex(*archive) != ArchiveStatus::Ready)
        return false;
    std::unique_ptr<DefinitionTypeManager> made =
        creator(*this, DefinitionCacheKind(variant), archive, &Descriptor(type), row.capacity);
    if (!made)
        return false;
    ApplyFrontEnd(type, *made);
    m_owned[type] = std::move(made);
    // m_owned keeps the manager alive; m_table only refers to it and must be cleared before the
    // owner lets go.
    m_table[uint32_t(Descriptor(type).typeNumber)] = m_owned[type].get();
    return true;
}

void ConfigDefinitions::ApplyFrontEnd(uint32_t type, DefinitionTypeManager& manager)
{
    FrontEndMembers members = MakeFrontEndMembers(type);
    switch (type) {
    case 10: case 35: case 69: case 85:
        members.registry = this;
        break;
    case 12:
        // A raw link to another manager. BuildTypes holds type 12 back until slot 77 is filled, so
        // the link is set when this runs.
        members.linked = m_owned[77].get();
        break;
    default:
        break;
    }
    if (type == 6 || type == 9 || type == 10)
        members.keepOptions = m_keepOptions;
    // Replaces the whole member set, so every field has to be filled in before this move.
    manager.FrontEnd() = std::move(members);
}

void ConfigDefinitions::BuildTypes()
{
    // Tasks run before the state step, so those queued below get their first Run on the next call.
    PumpTasks();
    switch (m_state) {
    case State::Queueing:
        if (m_taskFactory)
            m_taskFactory(*this, m_queueSideTasks, m_tasks);
        // Each task lowers this once through AddTaskItems; LoadingPercent uses the item counts
        // only when it reaches zero.
        m_tasksUnsized = int32_t(m_tasks.size());
        m_table.fill(nullptr);
        m_state = State::Creating;
        break;
    case State::Creating: {
        // One early poll asks for the watched indexes while managers are still being made. The
        // answer can be dropped because the Waiting state polls again.
        if (!m_archivesRequested && m_source->MasterIndexPresent()) {
            (void)PollArchiveIndexes();
            m_archivesRequested = true;
        }
        bool allReady = false;
        ArchiveHandle* main = Handle(kMainArchive);
        if (main != nullptr && m_source->RequireIndex(*main) == ArchiveStatus::Ready) {
            // This runs again on every call in this state; CreateRow returns at once for types
            // that already exist.
            for (const RegistryTypeRow& row : MainChain())
                (void)CreateRow(row, false);
            // Only a ready main archive can set this; the separate chain below can only take it
            // back.
            allReady = true;
        }
        // The record caches need no archive of their own: their sources fill in as the file-table
        // tasks run.
        if (!m_records)
            m_records = std::make_unique<DualSourceCache>(*FileTableOf(24), *FileTableOf(25), m_valueKinds);
        for (const RegistryTypeRow& row : SeparateChain()) {
            const uint32_t type = uint32_t(row.type);
            // Disabled types are passed over and do not hold up the build. Once made, type 85 is
            // skipped here too, so the delay it causes below lasts a single call.
            if (m_owned[type] || m_variants[type] == 0 || m_creators[type] == nullptr)
                continue;
            // Sequences reach the flag sets through their manager: they wait for it.
            if (type == 12 && m_owned[77] == nullptr) {
                allReady = false;
                continue;
            }
            if (!CreateRow(row, true)) {
                allReady = false;
                continue;
            }
            // The last archive to arrive: let the counting stage see a settled table next call.
            if (type == 85)
                allReady = false;
        }
        if (allReady)
            m_state = State::Counting;
        break;
    }
    case State::Counting:
        // Copies the table with its null slots, which PumpPending steps over.
        m_pending.assign(m_table.begin(), m_table.end());
        m_workTotal = 0;
        for (DefinitionTypeManager* manager : m_table)
            if (manager != nullptr)
                m_workTotal += manager->EntryCount() + manager->GroupCount();
        m_state = State::Waiting;
        break;
    case State::Waiting:
        // The poll comes first so that the archive countdowns keep moving while tasks are still
        // running; with the operands swapped, polling would stop until the task list was empty.
        if (PollArchiveIndexes() && m_tasks.empty())
            m_state = State::Ready;
        break;
    case State::Ready:
        // Ageing waits until the pending list is empty, so no manager is aged while another is
        // still loading. The call that empties the list does not age either.
        if (!m_pending.empty())
            PumpPending();
        else
            for (DefinitionTypeManager* manager : m_table)
                if (manager != nullptr)
                    manager->AgeOut(kAgeOutTicks);
        break;
    }
}

void ConfigDefinitions::PumpPending()
{
    // Summed afresh on each call, because LoadProgress is a manager's running total and adding it
    // to the old sum would count it twice.
    m_loadedTotal = 0;
    bool unfinished = false;
    for (DefinitionTypeManager* manager : m_pending) {
        if (manager == nullptr)
            continue;
        if (!manager->IsLoaded()) {
            (void)manager->Load();
            // Set even if this Load finishes the manager. The list is therefore dropped only on a
            // later call that finds every manager already loaded.
            unfinished = true;
        }
        m_loadedTotal += manager->LoadProgress();
    }
    if (!unfinished) {
        m_pending.clear();
        m_pending.shrink_to_fit();
    }
}

void ConfigDefinitions::Reset()
{
    m_state = State::Queueing;
    m_workTotal = 0;
    m_loadedTotal = 0;
    // Cleared so that the new tasks' totals are not added to those of the old build. The unsized
    // count is set again when the tasks are queued.
    m_itemsTotal = 0;
    m_itemsLoaded = 0;
    m_pending.clear();
    m_pending.shrink_to_fit();
    // Tasks of the old build may refer to the old managers: they are dropped before them, and the
    // next build queues new ones.
    m_tasks.clear();
    // Lookups read this table, so its pointers are cleared before the managers are destroyed.
    m_table.fill(nullptr);
    m_records.reset();
    for (size_t i = m_owned.size(); i-- > 0;)
        m_owned[i].reset();
}

bool ConfigDefinitions::PollArchiveIndexes()
{
    bool ready = true;
    bool first = false;
    // The block is made once, when the master index is there, and every archive watched in that
    // call is then marked as listed.
    if (m_archiveStates == nullptr) {
        if (!m_source->MasterIndexPresent())
            return false;
        m_archiveStates = std::make_unique<DefinitionData>(kRegistryArchiveSlots);
        first = true;
    }
    // No early exit on an archive that is not ready: each one has to be visited for its countdown
    // to advance. The flag starts true and is only ever lowered.
    for (uint32_t archive : WatchedArchives(m_queueSideTasks))
        CheckArchiveIndex(ready, first, archive);
    return ready;
}

void ConfigDefinitions::CheckArchiveIndex(bool& ready, bool first, uint32_t archive)
{
    ArchiveHandle* handle = Handle(archive);
    if (handle == nullptr)
        return;  // an archive the client does not register is never waited for
    DefinitionData& states = *m_archiveStates;
    // An archive added to the watch list after the block was made (the side list) starts watched.
    if (first || states.MarkOf(archive) == DefinitionData::Absent)
        states.SetMark(archive, DefinitionData::Listed);
    // The index is requested only when the countdown allows it. In between, an archive not marked
    // Done still keeps the result false.
    if (states.PollUpdateCountdown(archive)) {
        if (m_source->RequireIndex(*handle) == ArchiveStatus::Ready) {
            states.SetMark(archive, DefinitionData::Done);
        } else {
            ready = false;
            states.SetWaiting(archive);
        }
    } else if (states.MarkOf(archive) != DefinitionData::Done) {
        ready = false;
    }
}

void ConfigDefinitions::OnDeviceReset(int32_t phase)
{
    if (phase == 0)
        ReleaseGLObjects();
}

void ConfigDefinitions::ReleaseGLObjects()
{
    // Only the caches are dropped; the managers stay in the table, and pointers to them stay
    // valid.
    for (DefinitionTypeManager* manager : m_table)
        if (manager != nullptr)
            manager->Clear();
}

uint32_t ConfigDefinitions::TypesToBuild() const
{
    uint32_t n = 0;
    for (const std::vector<RegistryTypeRow>* chain : { &MainChain(), &SeparateChain() })
        for (const RegistryTypeRow& row : *chain)
            n += m_variants[uint32_t(row.type)] != 0 && m_creators[uint32_t(row.type)] != nullptr;
    return n;
}

float ConfigDefinitions::LoadingPercent() const
{
    float build = 0.0f;
    switch (m_state) {
    case State::Queueing:
        build = 1.0f;
        break;
    case State::Creating:
    case State::Counting: {
        const uint32_t wanted = TypesToBuild();
        uint32_t made = 0;
        for (DefinitionTypeManager* manager : m_table)
            made += manager != nullptr;
        // Runs from 1 to 11: with 5 of 20 managers made it is 1 + 10 * 5 / 20 = 3.5.
        build = wanted == 0 ? 1.0f : 1.0f + 10.0f * float(std::min(made, wanted)) / float(wanted);
        break;
    }
    case State::Waiting:
        build = 11.0f;
        break;
    case State::Ready:
        // Runs from 11 to 45: half the work loaded gives 11 + 17 = 28. Testing for zero work first
        // avoids a division by zero.
        build = m_pending.empty() || m_workTotal == 0
                    ? 45.0f
                    : 11.0f + 34.0f * float(std::min(m_loadedTotal, m_workTotal)) / float(m_workTotal);
        break;
    }
    // The loader tasks' share: their loaded items of all their items, counted once every task
    // has announced its total (before that the total still grows and the share would fall back),
    // and all of it once every task has finished.
    float tasks = 0.0f;
    // While queueing, an empty list means the tasks are not queued yet, so it must not count as
    // finished.
    if (m_state != State::Queueing && m_tasks.empty())
        tasks = 30.0f;
    else if (m_tasksUnsized == 0 && m_itemsTotal > 0)
        tasks = 30.0f * float(std::min(m_itemsLoaded, m_itemsTotal)) / float(m_itemsTotal);
    // The largest shares add up to 25 + 45 + 30 = 100.
    return 25.0f + build + tasks;
}

const ConfigDefinitions::FileTable* ConfigDefinitions::FileTableOf(uint32_t archive) const
{
    for (size_t i = 0; i < kFileTableArchives.size(); ++i)
        if (kFileTableArchives[i] == archive)
            return &m_fileTables[i];
    return nullptr;
}

ConfigDefinitions::FileTable* ConfigDefinitions::FileTableOf(uint32_t archive)
{
    // The cast removes only the const that as_const added to reach the other overload.
    return const_cast<FileTable*>(std::as_const(*this).FileTableOf(archive));
}

CursorDefinition ConfigDefinitions::GetCursorDefinition(int32_t id) const
{
    if (m_state != State::Ready)
        return {};
    auto at = std::lower_bound(m_cursors.begin(), m_cursors.end(), id,
                               [](const auto& entry, int32_t value) { return entry.first < value; });
    // The search stops at the first id not below the wanted one, so both tests are needed: among
    // 1, 4, 9, asking for 5 stops at 9 and gives the empty definition.
    return at != m_cursors.end() && at->first == id ? at->second : CursorDefinition {};
}

void ConfigDefinitions::SetCursorDefinition(int32_t id, const CursorDefinition& definition)
{
    auto at = std::lower_bound(m_cursors.begin(), m_cursors.end(), id,
                               [](const auto& entry, int32_t value) { return entry.first < value; });
    if (at != m_cursors.end() && at->first == id)
        at->second = definition;
    else
        m_cursors.insert(at, {id, definition});
}

double ConfigDefinitions::Progress() const
{
    // Covers the zero total before the division below: a ready registry without work is complete,
    // and any earlier state reports 0.
    if (m_state != State::Ready || m_workTotal == 0)
        return m_state == State::Ready ? 1.0 : 0.0;
    if (m_pending.empty())
        return 1.0;
    const double share = double(m_loadedTotal) / double(m_workTotal);
    // Capped because the loaded sum is taken later than the total and may exceed it.
    return share > 1.0 ? 1.0 : share;
}

void ConfigDefinitions::AddTaskItems(int32_t total)
{
    m_itemsTotal += total;
    // A task with no items must still call this once, or the count stays above zero and the tasks'
    // share stays at 0 until every task has finished.
    if (m_tasksUnsized > 0)
        --m_tasksUnsized;
}

} // namespace hvn
