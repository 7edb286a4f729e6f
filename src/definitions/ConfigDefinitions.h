#pragma once

#include "archive/ArchiveStatus.h"
#include "core/SharedPtr.h"
#include "definitions/DefinitionCache.h"
#include "definitions/DefinitionData.h"
#include "definitions/DefinitionTypeDescriptor.h"
#include "definitions/DefinitionTypeManager.h"
#include "definitions/DualSourceCache.h"
#include "definitions/TypedDefinitionManager.h"
#include "definitions/AttributeNode.h"
#include "definitions/GlobalRecords.h"
#include "definitions/IdSortedVector.h"
#include "core/Assertions.h"
#include "core/Vector.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace hvn {

struct ArchiveHandle;
class FontFace;
class FontLoader;
class RecordSource;

// A start-up job of the registry (script files, file tables, attribute nodes, fonts, global
// records): polled once per registry step until it answers true, then dropped.
//
// Main thread only.
class LoadTask {
public:
    virtual ~LoadTask() = default;
    // One step; true when the task has finished (loaded, or given up after reporting why).
    [[nodiscard]] virtual bool Run() = 0;
};

// The number of definition type numbers (0 to 85).
inline constexpr uint32_t kDefinitionTypeSlots = 86;
// Archives the registry may name; every number it uses is below this.
inline constexpr uint32_t kRegistryArchiveSlots = 64;

// One row of the registry's build: the type, the archive of its records and the cache capacity.
// Rows of the main chain need only archive 2; rows of the separate chain wait for their archive.
struct RegistryTypeRow {
    int32_t type;
    uint32_t archive;
    uint32_t capacity;
};

// The seven variable types reached by domain: index d of kDomainTypes is the type of that domain's tag.
inline constexpr int32_t kDomainCount = 7;
inline constexpr int32_t kDomainIndexes[kDomainCount] = { 0, 1, 2, 5, 6, 7, 9 };
inline constexpr int32_t kDomainTypes[kDomainCount] = { 60, 61, 62, 65, 66, 67, 80 };

// The tag of one variable domain: its index and its definition type's descriptor. The seven tags
// exist for the whole process and are told apart by identity.
struct DomainTag {
    int32_t domain;
    const DefinitionTypeDescriptor* descriptor;
};

// The client's default-interface definition: the sprite and font ids the interface falls back on,
// in their fixed order. Only the default font (the fourth id) is read so far: count texts and
// text components without a font of their own draw with it.
struct DefaultInterfaceDefinition {
    static constexpr size_t kIdCount = 12;
    static constexpr size_t kFontIndex = 3;

    std::array<int32_t, kIdCount> ids = MakeUnsetIds();

    [[nodiscard]] int32_t FontId() const { return ids[kFontIndex]; }

private:
    static constexpr std::array<int32_t, kIdCount> MakeUnsetIds()
    {
        std::array<int32_t, kIdCount> unset {};
        unset.fill(-1);
        return unset;
    }
};

// The definition registry: one manager per definition type the client uses, built in stages by
// BuildTypes (one call per application tick), with the start-up loader tasks pumped on every call.
//
//   state 0  queue the tasks, clear the type table                         -> 1
//   state 1  create the managers once their archives' indexes are ready     -> 2 when all exist
//   state 2  sum the work of every manager                                  -> 3
//   state 3  wait until every watched archive index is loaded and no task is left -> 4
//   state 4  ready: load pending managers on each call, then age out every manager once per call
//
// A mouse cursor: the sprite it shows (a single-file group of the sprite archive) and the point
// of that sprite's full canvas that is the pointer's position.
struct CursorDefinition {
    int32_t spriteId = -1;
    uint8_t hotX = 0;
    uint8_t hotY = 0;
};

// Until state 4 the tag and direct getters answer empty references. Reset returns to state 0 and
// drops every manager; the next calls rebuild everything, tasks included.
//
// A type is created only when its variant is not 0 and the build has a creator for it (the
// creator table maps a type to a function that makes its typed manager); a type without either
// stays null in the type table and the build goes on without it.
//
// Main thread only.
class ConfigDefinitions {
public:
    // Makes the manager of one type. The descriptor and language outlive the manager.
    // The registry gives its record source, its language and the managers made before this one.
    using Creator = std::unique_ptr<DefinitionTypeManager> (*)(ConfigDefinitions& registry, DefinitionCacheKind kind,
                                                                 ArchiveHandle* archive,
                                                                 const DefinitionTypeDescriptor* descriptor,
                                                                 uint32_t capacity);
    using CreatorTable = std::array<Creator, kDefinitionTypeSlots>;
    // Appends the start-up tasks; the side tasks (scripts and file tables) only when asked.
    using TaskFactory = std::function<void(ConfigDefinitions& registry, bool sideTasks,
                                           std::vector<std::unique_ptr<LoadTask>>& tasks)>;
    // Per group id, the bytes of every file slot of the group.
    using FileTable = std::vector<std::vector<Vector<uint8_t>>>;
    // The archives of the four file tables, in the order they are queued.
    static constexpr std::array<uint32_t, 4> kFileTableArchives = { 3, 49, 24, 25 };
    static constexpr uint32_t kScriptArchive = 12;
    static constexpr uint32_t kFontArchive = 58;
    static constexpr uint32_t kAttributeArchive = 60;
    static constexpr uint32_t kGlobalRecordArchive = 28;

    enum class State : uint32_t { Queueing = 0, Creating = 1, Counting = 2, Waiting = 3, Ready = 4 };

    static constexpr uint32_t kAgeOutTicks = 2000;
    static constexpr int32_t kMainArchive = 2;

    // The variant table as the client builds it: every type paged, 34 on the LRU cache, 83 preloaded.
    [[nodiscard]] static std::array<int32_t, kDefinitionTypeSlots> DefaultVariants();
    // The descriptor of a type number: {k, shift} for the types the client knows, {-1, 0} otherwise.
    [[nodiscard]] static const DefinitionTypeDescriptor& Descriptor(uint32_t type);
    // The creators of the record classes this library has; types without one are not created.
    [[nodiscard]] static CreatorTable DefaultCreators();
    // The client's start-up tasks, in queueing order: the scripts and the four file tables (side
    // tasks), then the fonts, the attribute nodes and the global records. An archive without a
    // handle gets no task.
    [[nodiscard]] static TaskFactory DefaultTasks();
    // The build rows in creation order: the main chain, then the separate chain.
    [[nodiscard]] static const std::vector<RegistryTypeRow>& MainChain();
    [[nodiscard]] static const std::vector<RegistryTypeRow>& SeparateChain();
    // Archives whose indexes must be loaded before the registry is ready (the side list only with
    // the side tasks).
    [[nodiscard]] static const std::vector<uint32_t>& WatchedArchives(bool sideTasks);

    // handles[n] is archive n's handle (null for archives the client does not register); the
    // source answers index and record questions; language points at the client's language id.
    ConfigDefinitions(RecordSource* source, std::array<ArchiveHandle*, kRegistryArchiveSlots> handles,
                      const std::array<int32_t, kDefinitionTypeSlots>& variants, const CreatorTable& creators,
                      TaskFactory tasks, const uint32_t* language);
    ConfigDefinitions(const ConfigDefinitions&) = delete;
    ConfigDefinitions& operator=(const ConfigDefinitions&) = delete;
    ~ConfigDefinitions();

    // One step of the staged build; call once per tick.
    void BuildTypes();
    // Drops every manager and returns to state 0; the archive states survive.
    void Reset();
    // True when every watched archive's index is loaded; archives not yet loaded are asked again
    // on a countdown, loaded ones never again. False while the master index is not there.
    [[nodiscard]] bool PollArchiveIndexes();
    // The render device was reset (phase 0) or lost its objects: every manager drops its cache.
    void OnDeviceReset(int32_t phase);

    // Type 11 through its manager in any state; NotFound and an empty reference without one. T is
    // the class the type's creator made.
    template <typename T>
    [[nodiscard]] const SharedRef<T>* GetFromActiveSet(int32_t id, ArchiveStatus* status) const
    {
        return Typed<T>(11)->Get(id, status);
    }
    // One of the seven variable types by domain index (0, 1, 2, 5, 6, 7, 9); empty until ready and
    // for an unknown domain.
    template <typename T>
    [[nodiscard]] const SharedRef<T>* GetByDomain(int32_t domain, int32_t id) const
    {
        if (m_state != State::Ready)
            return &EmptyDefinitionRef<T>();
        for (int32_t d = 0; d < kDomainCount; ++d)
            if (kDomainIndexes[d] == domain)
                return Typed<T>(uint32_t(kDomainTypes[d]))->Get(id, nullptr);
        return &EmptyDefinitionRef<T>();
    }
    // The tag of a domain index (0, 1, 2, 5, 6, 7, 9); null for another index.
    [[nodiscard]] static const DomainTag* Tag(int32_t domain);
    // One of the seven variable types by its domain's tag; empty until ready and for an object
    // that is not one of the seven tags (even one with the same contents).
    template <typename T>
    [[nodiscard]] const SharedRef<T>* GetByTag(const DomainTag* tag, int32_t id) const
    {
        if (m_state != State::Ready || tag == nullptr)
            return &EmptyDefinitionRef<T>();
        for (int32_t d = 0; d < kDomainCount; ++d)
            if (Tag(kDomainIndexes[d]) == tag)
                return Typed<T>(uint32_t(kDomainTypes[d]))->Get(id, nullptr);
        return &EmptyDefinitionRef<T>();
    }
    // Type 69; empty until ready.
    template <typename T>
    [[nodiscard]] const SharedRef<T>* GetDirectTypeDefinition(int32_t id) const
    {
        if (m_state != State::Ready)
            return &EmptyDefinitionRef<T>();
        return Typed<T>(69)->Get(id, nullptr);
    }

    // The record of `id` in the manager at `type` of the manager table; the shared empty record
    // (never null) when there is no such manager, and until the registry is ready.
    template <typename T>
    [[nodiscard]] const SharedRef<T>* GetForTypeIndex(uint32_t type, int32_t id) const
    {
        if (m_state != State::Ready)
            return &EmptyDefinitionRef<T>();
        return Typed<T>(type)->Get(id, nullptr);
    }

    // The record of `id` from the manager at the type index the current-type global holds (items,
    // type 10, unless changed). Without a manager there: NotFound and the shared empty record;
    // while the registry is not ready: Pending and the shared empty record. T is the class the
    // type's creator made.
    template <typename T>
    [[nodiscard]] const SharedRef<T>* GetForCurrentType(int32_t id, ArchiveStatus* status = nullptr) const
    {
        if (Manager(g_currentTypeIndex) == nullptr || m_state != State::Ready) {
            if (status != nullptr)
                *status = Manager(g_currentTypeIndex) == nullptr ? ArchiveStatus::NotFound : ArchiveStatus::Pending;
            return &EmptyDefinitionRef<T>();
        }
        return Typed<T>(g_currentTypeIndex)->Get(id, status);
    }
    static constexpr uint32_t kItemType = 10;
    static void SetCurrentTypeIndex(uint32_t type) { g_currentTypeIndex = type; }
    [[nodiscard]] static uint32_t CurrentTypeIndex() { return g_currentTypeIndex; }

    // The two typed lookups of the map-element, map view and interface code: the record of `id`
    // from the manager at the type index this lookup's global holds (GetEntry: map elements,
    // type 36, unless changed; GetEntryB: none until set), in any registry state. Without a
    // manager there, NotFound goes to `status` (when given) and each lookup answers its own
    // static empty record. T is the class the type's creator made.
    template <typename T>
    [[nodiscard]] const SharedRef<T>* GetEntry(int32_t id, ArchiveStatus* status = nullptr) const
    {
        return LookupEntry<T, 0>(g_entryTypeIndex, id, status);
    }
    template <typename T>
    [[nodiscard]] const SharedRef<T>* GetEntryB(int32_t id, ArchiveStatus* status = nullptr) const
    {
        return LookupEntry<T, 1>(g_entryTypeIndexB, id, status);
    }
    // The type indexes the two lookups select; an index outside the table selects no manager.
    static void SetEntryTypeIndexes(uint32_t entry, uint32_t entryB)
    {
        g_entryTypeIndex = entry;
        g_entryTypeIndexB = entryB;
    }
    [[nodiscard]] static uint32_t EntryTypeIndex() { return g_entryTypeIndex; }
    [[nodiscard]] static uint32_t EntryTypeIndexB() { return g_entryTypeIndexB; }
    static constexpr uint32_t kMapElementType = 36;

    [[nodiscard]] State GetState() const { return m_state; }
    [[nodiscard]] bool IsReady() const { return m_state == State::Ready; }
    // True once ready with no manager still loading: what the loading display waits for.
    [[nodiscard]] bool IsFullyLoaded() const { return m_state == State::Ready && m_pending.empty(); }
    [[nodiscard]] DefinitionTypeManager* Manager(uint32_t type) const
    {
        return type < kDefinitionTypeSlots ? m_table[type] : nullptr;
    }
    [[nodiscard]] uint32_t WorkTotal() const { return m_workTotal; }
    [[nodiscard]] uint32_t LoadedTotal() const { return m_loadedTotal; }
    // Loading progress of the definitions in [0, 1]: 0 before the work is counted.
    [[nodiscard]] double Progress() const;
    [[nodiscard]] int32_t TasksUnsized() const { return m_tasksUnsized; }
    [[nodiscard]] size_t TaskCount() const { return m_tasks.size(); }
    // A task has learnt how many items it loads: it calls this once.
    void AddTaskItems(int32_t total);
    void AddTaskItemsLoaded(int32_t count) { m_itemsLoaded += count; }
    [[nodiscard]] RecordSource* Source() const { return m_source; }
    [[nodiscard]] ArchiveHandle* Handle(uint32_t archive) const
    {
        return archive < kRegistryArchiveSlots ? m_handles[archive] : nullptr;
    }
    [[nodiscard]] const uint32_t* Language() const { return m_language; }
    [[nodiscard]] int32_t ItemsTotal() const { return m_itemsTotal; }
    [[nodiscard]] int32_t ItemsLoaded() const { return m_itemsLoaded; }
    // The loading display's percentage for the definitions: 25 plus the build's share (1 while
    // queueing, up to 11 while the managers are made, 11 while waiting, up to 45 while the
    // managers load) plus up to 30 for the loader tasks' items. It never falls during a build.
    [[nodiscard]] float LoadingPercent() const;
    // The number of types this build makes (variant not 0 and a creator).
    [[nodiscard]] uint32_t TypesToBuild() const;

    // What the loader tasks filled. Kept across a reset until the new tasks size them again.
    [[nodiscard]] const std::vector<Vector<uint8_t>>& ScriptFiles() const { return m_scriptFiles; }
    [[nodiscard]] std::vector<Vector<uint8_t>>& ScriptFiles() { return m_scriptFiles; }
    // The file table of one of the four file-table archives; null for another archive.
    [[nodiscard]] const FileTable* FileTableOf(uint32_t archive) const;
    [[nodiscard]] FileTable* FileTableOf(uint32_t archive);
    [[nodiscard]] const IdSortedVector<AttributeNode>& AttributeNodes() const { return m_attributeNodes; }
    [[nodiscard]] IdSortedVector<AttributeNode>& AttributeNodes() { return m_attributeNodes; }
    // The cursor of `id`; the empty definition (sprite -1) until the registry is ready and for an
    // id without one. The archives carry no cursor records the client can read, so the table
    // holds what its owner puts in.
    [[nodiscard]] CursorDefinition GetCursorDefinition(int32_t id) const;
    void SetCursorDefinition(int32_t id, const CursorDefinition& definition);
    // The default-interface definition; null until the registry is ready and its owner has set
    // one. No archive record of it is known to the client, so it holds what the owner puts in.
    [[nodiscard]] const DefaultInterfaceDefinition* GetDefaultInterfaceDefinition() const
    {
        return m_state == State::Ready && m_defaultInterface ? &*m_defaultInterface : nullptr;
    }
    void SetDefaultInterfaceDefinition(const DefaultInterfaceDefinition& definition)
    {
        m_defaultInterface = definition;
    }
    [[nodiscard]] const GlobalRecords& Globals() const { return m_globals; }
    [[nodiscard]] GlobalRecords& Globals() { return m_globals; }
    // The stat configuration (group 9 of the global records), or null.
    [[nodiscard]] const StatConfiguration* GetGlobalRecord9() const { return m_globals.stats.get(); }
    // The managers of the three types that the variable system reaches directly, or null.
    [[nodiscard]] DefinitionTypeManager* GetType60Manager() const { return Manager(60); }
    [[nodiscard]] DefinitionTypeManager* GetType69Manager() const { return Manager(69); }
    [[nodiscard]] DefinitionTypeManager* GetType80Manager() const { return Manager(80); }
    // The text templates and entry lists over the file tables of archives 24 and 25; made while
    // the managers are made, null before and after a reset.
    [[nodiscard]] DualSourceCache* Records() const { return m_records.get(); }
    // How the template cache learns the width and parameter count of a value kind; set before
    // the build makes the cache.
    void SetValueKinds(DualSourceCache::KindLookup kinds) { m_valueKinds = std::move(kinds); }
    // The fonts' loader, given by the text library; null leaves the font task with nothing to do.
    void SetFontLoader(FontLoader* loader) { m_fontLoader = loader; }
    [[nodiscard]] FontLoader* GetFontLoader() const { return m_fontLoader; }
    // The font faces by font id, swapped in whole by the font loader once every font is loaded.
    [[nodiscard]] const IdSortedVector<FontFace>& Fonts() const { return m_fonts; }
    [[nodiscard]] IdSortedVector<FontFace>& Fonts() { return m_fonts; }
    // The render device lost its objects: every manager drops its cache.
    void ReleaseGLObjects();

private:
    template <typename T, int Lookup>
    [[nodiscard]] const SharedRef<T>* LookupEntry(uint32_t type, int32_t id, ArchiveStatus* status) const
    {
        if (Manager(type) != nullptr)
            return Typed<T>(type)->Get(id, status);
        // Each lookup has an empty record of its own, apart from the registry's shared one.
        static const SharedRef<T> empty;
        if (status != nullptr)
            *status = ArchiveStatus::NotFound;
        return &empty;
    }

    static inline uint32_t g_entryTypeIndex = kMapElementType;
    static inline uint32_t g_entryTypeIndexB = kDefinitionTypeSlots;
    static inline uint32_t g_currentTypeIndex = kItemType;

    // The typed manager of a type, or an answering stand-in that has no cache when there is none.
    template <typename T>
    [[nodiscard]] const TypedDefinitionManager<T>* Typed(uint32_t type) const
    {
        static const TypedDefinitionManager<T> absent(DefinitionCacheKind::None, nullptr, nullptr, nullptr, 0);
        DefinitionTypeManager* manager = Manager(type);
        if (manager == nullptr)
            return &absent;
        KILN_ASSERT(dynamic_cast<TypedDefinitionManager<T>*>(manager) != nullptr);
        return static_cast<const TypedDefinitionManager<T>*>(manager);
    }

    void PumpTasks();
    // Creates the row's manager when it does not exist; false when its archive is not ready.
    bool CreateRow(const RegistryTypeRow& row, bool checkArchive);
    // Adds the type's front-end members (resource caches, links, flags) to a new manager.
    void ApplyFrontEnd(uint32_t type, DefinitionTypeManager& manager);
    void CheckArchiveIndex(bool& ready, bool first, uint32_t archive);
    void PumpPending();

    RecordSource* m_source;
    std::array<ArchiveHandle*, kRegistryArchiveSlots> m_handles;
    std::array<int32_t, kDefinitionTypeSlots> m_variants;
    CreatorTable m_creators;
    TaskFactory m_taskFactory;
    const uint32_t* m_language;
    bool m_queueSideTasks = true;
    bool m_keepOptions = true;
    bool m_archivesRequested = false;
    State m_state = State::Queueing;
    uint32_t m_workTotal = 0;
    uint32_t m_loadedTotal = 0;
    int32_t m_itemsTotal = 0;
    int32_t m_itemsLoaded = 0;
    int32_t m_tasksUnsized = -1;
    std::array<DefinitionTypeManager*, kDefinitionTypeSlots> m_table {};
    std::array<std::unique_ptr<DefinitionTypeManager>, kDefinitionTypeSlots> m_owned;
    std::vector<DefinitionTypeManager*> m_pending;
    std::vector<std::unique_ptr<LoadTask>> m_tasks;
    // One state byte per archive number once the master index is known.
    std::unique_ptr<DefinitionData> m_archiveStates;
    std::vector<Vector<uint8_t>> m_scriptFiles;
    std::array<FileTable, kFileTableArchives.size()> m_fileTables;
    // Sorted by id.
    std::vector<std::pair<int32_t, CursorDefinition>> m_cursors;
    std::optional<DefaultInterfaceDefinition> m_defaultInterface;
    IdSortedVector<AttributeNode> m_attributeNodes;
    GlobalRecords m_globals;
    FontLoader* m_fontLoader = nullptr;
    IdSortedVector<FontFace> m_fonts;
    DualSourceCache::KindLookup m_valueKinds;
    std::unique_ptr<DualSourceCache> m_records;

public:
    // Whether the side tasks (scripts, file tables) are queued and their archives watched; set
    // before the first BuildTypes.
    void SetQueueSideTasks(bool queue) { m_queueSideTasks = queue; }
    // Copied into the front ends of types 6, 9 and 10 when they are made.
    void SetKeepOptions(bool keep) { m_keepOptions = keep; }
};

} // namespace hvn
