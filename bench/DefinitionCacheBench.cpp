// The definition caches: an LRU hit against an std::unordered_map + std::list model of the same
// cache, 1e6 creations and releases of pooled definitions against std::make_shared (of the same
// definition with its weak self reference, as a pooled one has), and the
// preload of 1,024 records against decoding the same records into std::make_shared objects.

#include "BenchRatio.h"

#include "archive/ArchiveHandle.h"
#include "core/PacketBuffer.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/DefinitionFactory.h"
#include "definitions/RecordSource.h"
#include "definitions/TypedDefinitionManager.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

using namespace hvn;

class BenchDefinition final : public Definition {
public:
    static constexpr int32_t kPoolCapacity = 2048;
    using Definition::Definition;
    // Handles the payload of one opcode whose number has already been read: opcode 1 takes four
    // bytes, opcode 2 takes two. Any other opcode takes nothing from the record and still reports
    // Ready.
    ArchiveStatus Decode(PacketBuffer& record, uint8_t opcode) override
    {
        if (opcode == 1)
            value = record.ReadU32();
        else if (opcode == 2)
            scale = record.ReadU16();
        return ArchiveStatus::Ready;
    }
    uint32_t value = 0;
    uint16_t scale = 128;
};

// Type 40's records in memory: id i holds opcodes 1 (i) and 2 (i & 0xff).
class MemorySource final : public RecordSource {
public:
    // Each record is nine bytes: opcode 1 with the id in four bytes, high byte first, opcode 2
    // with two bytes of which only the low one is filled, and a closing 0. Id 300 becomes 1, 0, 0,
    // 1, 44, 2, 0, 44, 0, which decodes to value 300 and scale 44.
    explicit MemorySource(uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t bytes[] = { 1, uint8_t(i >> 24), uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i), 2, 0,
                                      uint8_t(i), 0 };
            m_records.push_back(MakeSharedBlock(bytes));
        }
    }
    ArchiveStatus RequireIndex(ArchiveHandle&) override { return ArchiveStatus::Ready; }
    int32_t LargestGroupId(const ArchiveHandle&) const override { return 40; }
    // The limit is exclusive: ids run from 0 to the record count less one without gaps, which is
    // why FileCount returns the same number and FileSlotOf returns the id itself. Other groups
    // report 0.
    uint32_t FileIdLimit(const ArchiveHandle&, uint32_t group) const override
    {
        return group == 40 ? uint32_t(m_records.size()) : 0;
    }
    bool FileExists(const ArchiveHandle&, uint32_t group, uint32_t file) const override
    {
        return group == 40 && file < m_records.size();
    }
    // Hands out the block already held for the id. The group is not looked at and file indexes the
    // vector directly, so file has to be below the record count, the range that FileExists
    // confirms.
    ArchiveStatus FetchFile(DataBlockRef& out, ArchiveHandle&, uint32_t, uint32_t file, uint8_t, bool) override
    {
        out = m_records[file];
        return ArchiveStatus::Ready;
    }
    bool MasterIndexPresent() const override { return true; }
    bool GroupListed(const ArchiveHandle&, uint32_t group) const override { return group == 40; }
    uint32_t FileCount(const ArchiveHandle&, uint32_t group) const override
    {
        return group == 40 ? uint32_t(m_records.size()) : 0;
    }
    uint32_t FileSlotOf(const ArchiveHandle&, uint32_t, uint32_t file) const override { return file; }
    bool RequestWholeArchive(ArchiveHandle&) override { return true; }
    // The records as one group in the indexed layout.
    ArchiveStatus TakeGroup(DataBlockRef& out, ArchiveHandle&, uint32_t group, uint8_t) override
    {
        if (group != 40)
            return ArchiveStatus::NotFound;
        std::vector<uint8_t> bytes { 1 };
        // The first record starts after the leading byte and a table of four-byte offsets, one per
        // record and one more for the end. Two records of nine bytes give 1 + 4 * 3 = 13, so the
        // table holds 13, 22 and 31 and the group is 31 bytes long.
        uint32_t offset = uint32_t(1 + 4 * (m_records.size() + 1));
        auto put = [&bytes](uint32_t v) {
            // shift has to be signed: the loop ends when it drops from 0 to -8, which an unsigned
            // counter could not reach.
            for (int shift = 24; shift >= 0; shift -= 8)
                bytes.push_back(uint8_t(v >> shift));
        };
        for (const DataBlockRef& r : m_records) {
            put(offset);
            offset += uint32_t(r->Size());
        }
        // The end of the last record, so that the length of every record, the last included, is
        // the difference of two neighbouring offsets.
        put(offset);
        for (const DataBlockRef& r : m_records)
            bytes.insert(bytes.end(), r->Data(), r->Data() + r->Size());
        out = MakeSharedBlock(bytes);
        return ArchiveStatus::Ready;
    }
    const std::vector<DataBlockRef>& Records() const { return m_records; }

private:
    std::vector<DataBlockRef> m_records;
};

constexpr uint32_t kCached = 256;
// Hits per timed iteration: the figure is microseconds per 1,024 hits, that is about ns per hit.
constexpr int kHitsPerIteration = 1024;
const DefinitionTypeDescriptor kType { 40, 0 };

void KilnLruHit(benchmark::State& state)
{
    MemorySource source(kCached);
    ArchiveHandle archive;
    TypedDefinitionManager<BenchDefinition> manager(DefinitionCacheKind::Lru, &source, &archive, &kType, kCached);
    // Every id is asked for once before timing, so that decoding the records is kept out of the
    // hit figure.
    for (int32_t id = 0; id < int32_t(kCached); ++id)
        (void)manager.Get(id, nullptr);
    uint32_t id = 0;
    for (auto _ : state) {
        for (int i = 0; i < kHitsPerIteration; ++i) {
            ArchiveStatus status;
            const SharedRef<BenchDefinition>* ref = manager.Get(int32_t(id), &status);
            benchmark::DoNotOptimize((*ref)->value);
            // A fixed walk that jumps about instead of stepping through neighbours: 0, 1, 8, 57,
            // then 400 % 256 = 144. Since 7 and 256 share no factor, different ids lead to
            // different ids and the walk comes back to 0. The model below uses the same walk,
            // which keeps the two figures comparable.
            id = (id * 7 + 1) % kCached;
        }
    }
}

// The textbook LRU: a hash map from key to a list position, the list in recency order.
void ModelLruHit(benchmark::State& state)
{
    using Entry = std::pair<int64_t, std::shared_ptr<BenchDefinition>>;
    std::list<Entry> recency;
    std::unordered_map<int64_t, std::list<Entry>::iterator> map;
    for (int32_t id = 0; id < int32_t(kCached); ++id) {
        recency.emplace_back(id, std::make_shared<BenchDefinition>(nullptr, id));
        // The map keeps the position of the node just appended. List iterators stay valid when
        // nodes are relinked, so these positions need no update after a hit.
        map[id] = std::prev(recency.end());
    }
    uint32_t id = 0;
    for (auto _ : state) {
        for (int i = 0; i < kHitsPerIteration; ++i) {
            auto it = map.find(int64_t(id));
            // Relinks the node at the back, the most recent end, without allocating or copying.
            // The iterator is used unchecked because every id below kCached was inserted above;
            // nothing is added later, so the model needs no eviction step.
            recency.splice(recency.end(), recency, it->second);
            benchmark::DoNotOptimize(it->second->second->value);
            id = (id * 7 + 1) % kCached;
        }
    }
}

constexpr int kCreations = 1000000;

void KilnCreate(benchmark::State& state)
{
    for (auto _ : state) {
        for (int i = 0; i < kCreations; ++i) {
            // made goes out of scope at the end of each pass, so one creation and one release are
            // timed together and the loop holds a single definition at a time.
            SharedRef<BenchDefinition> made = MakeDefinition<BenchDefinition>(nullptr, i);
            benchmark::DoNotOptimize(made.Get());
        }
    }
}

// The same definition for std::make_shared, with the weak reference to itself that every
// pooled definition is made with (std::enable_shared_from_this binds it in make_shared).
class StdSelfDefinition final : public Definition, public std::enable_shared_from_this<StdSelfDefinition> {
public:
    using Definition::Definition;
    ArchiveStatus Decode(PacketBuffer& record, uint8_t opcode) override
    {
        if (opcode == 1)
            value = record.ReadU32();
        else if (opcode == 2)
            scale = record.ReadU16();
        return ArchiveStatus::Ready;
    }
    uint32_t value = 0;
    uint16_t scale = 128;
};

void StdCreate(benchmark::State& state)
{
    for (auto _ : state) {
        for (int i = 0; i < kCreations; ++i) {
            std::shared_ptr<StdSelfDefinition> made = std::make_shared<StdSelfDefinition>(nullptr, i);
            benchmark::DoNotOptimize(made.get());
        }
    }
}

constexpr uint32_t kPreloaded = 1024;

void KilnPreload(benchmark::State& state)
{
    MemorySource source(kPreloaded);
    ArchiveHandle archive;
    for (auto _ : state) {
        // A new manager per iteration, so that each Load starts from nothing. Its construction and
        // destruction are timed too, as are those of the table in StdPreload.
        TypedDefinitionManager<BenchDefinition> manager(DefinitionCacheKind::Preloaded, &source, &archive, &kType, 0);
        ArchiveStatus status = manager.Load();
        benchmark::DoNotOptimize(status);
    }
}

// The same records decoded straight into a vector of std::make_shared objects.
void StdPreload(benchmark::State& state)
{
    MemorySource source(kPreloaded);
    for (auto _ : state) {
        std::vector<std::shared_ptr<BenchDefinition>> table(kPreloaded);
        for (uint32_t i = 0; i < kPreloaded; ++i) {
            auto made = std::make_shared<BenchDefinition>(nullptr, int32_t(i));
            PacketBuffer record = PacketBuffer::View(source.Records()[i]->Data(), source.Records()[i]->Size());
            (void)made->DecodeRecord(record);
            table[i] = std::move(made);
        }
        benchmark::DoNotOptimize(table.data());
    }
}

// Paged cache hits over 50,000 records of one kept group, against std::unordered_map of the same
// decoded definitions. The figure is per 1,024 hits, as above.
constexpr uint32_t kPagedRecords = 50000;

void KilnPagedHit(benchmark::State& state)
{
    MemorySource source(kPagedRecords);
    ArchiveHandle archive;
    TypedDefinitionManager<BenchDefinition> manager(DefinitionCacheKind::Paged, &source, &archive, &kType, 0);
    while (manager.Load() == ArchiveStatus::Pending) {
    }
    // Touches all 50,000 ids first, so the timed loop measures repeat requests and not the first
    // ones.
    for (int32_t id = 0; id < int32_t(kPagedRecords); ++id)
        (void)manager.Get(id, nullptr);
    uint32_t id = 0;
    for (auto _ : state) {
        for (int i = 0; i < kHitsPerIteration; ++i) {
            const SharedRef<BenchDefinition>* ref = manager.Get(int32_t(id), nullptr);
            benchmark::DoNotOptimize((*ref)->value);
            // The same walk as in the LRU pair over a wider range: 0, 1, 8, 57, 400, 2801, 19608,
            // then 137257 % 50000 = 37257.
            id = (id * 7 + 1) % kPagedRecords;
        }
    }
}

void MapHit(benchmark::State& state)
{
    std::unordered_map<int32_t, std::shared_ptr<BenchDefinition>> map;
    for (int32_t id = 0; id < int32_t(kPagedRecords); ++id)
        map.emplace(id, std::make_shared<BenchDefinition>(nullptr, id));
    uint32_t id = 0;
    for (auto _ : state) {
        for (int i = 0; i < kHitsPerIteration; ++i) {
            benchmark::DoNotOptimize(map.find(int32_t(id))->second->value);
            id = (id * 7 + 1) % kPagedRecords;
        }
    }
}

// One AgeOut call over 10 pages (640,000 ids, one definition per block held) against walking
// the same number of map entries.
void KilnPagedAgeOut(benchmark::State& state)
{
    constexpr uint32_t kPages = 10;
    MemorySource source(kPages * 65536);
    ArchiveHandle archive;
    TypedDefinitionManager<BenchDefinition> manager(DefinitionCacheKind::Paged, &source, &archive, &kType, 0);
    while (manager.Load() == ArchiveStatus::Pending) {
    }
    // One id in each run of 256 is requested, 2,560 in all and 256 per page, so the pages are
    // sparsely filled.
    for (uint32_t id = 0; id < kPages * 65536; id += 256)
        (void)manager.Get(int32_t(id), nullptr);
    for (auto _ : state)
        manager.AgeOut(2000);
}

void MapWalk160(benchmark::State& state)
{
    std::unordered_map<int32_t, std::shared_ptr<BenchDefinition>> map;
    for (int32_t id = 0; id < 4096; ++id)
        map.emplace(id, std::make_shared<BenchDefinition>(nullptr, id));
    // The iterator lives across iterations, so each one continues where the last stopped and the
    // walk moves through all 4,096 entries instead of rereading the same 160.
    auto it = map.begin();
    for (auto _ : state) {
        for (int i = 0; i < 160; ++i) {
            // Advances first and wraps at once, so the iterator is not at end() when it is
            // dereferenced below.
            if (++it == map.end())
                it = map.begin();
            benchmark::DoNotOptimize(it->second.use_count());
        }
    }
}

// The registry over 35 types, every type's records in memory (type 40 holds kRegistryRecords of
// them, the rest of the types none): ticks and time until every manager has loaded, against
// decoding the same records into a std::unordered_map.
constexpr uint32_t kRegistryRecords = 10000;

// Has the signature the creator table expects. Kind, archive, descriptor and capacity are passed
// through as given; source and language are taken from the registry itself. The caller owns the
// result.
std::unique_ptr<DefinitionTypeManager> MakeBenchManager(ConfigDefinitions& registry, DefinitionCacheKind kind,
                                                        ArchiveHandle* archive,
                                                        const DefinitionTypeDescriptor* descriptor, uint32_t capacity)
{
    return std::make_unique<TypedDefinitionManager<BenchDefinition>>(kind, registry.Source(), archive, descriptor,
                                                                     capacity, registry.Language());
}

// Owns everything the registry is given a pointer to. The registry is declared last, so it is
// destroyed first, while source, handles, pointers and language still exist; moving it up in the
// list would break that.
struct BenchRegistry {
    BenchRegistry() : source(kRegistryRecords)
    {
        for (uint32_t a = 0; a < kRegistryArchiveSlots; ++a) {
            handles[a].archiveId = a;
            pointers[a] = &handles[a];
        }
        ConfigDefinitions::CreatorTable creators {};
        creators.fill(MakeBenchManager);
        registry = std::make_unique<ConfigDefinitions>(&source, pointers, ConfigDefinitions::DefaultVariants(),
                                                       creators, nullptr, &language);
    }
    // Calls BuildTypes until the registry reports that it is loaded and returns the number of
    // calls. A registry that is already loaded gives 0; the cap of 100,000 calls ends the loop if
    // loading never completes.
    int BuildToLoaded()
    {
        int ticks = 0;
        while (!registry->IsFullyLoaded() && ticks < 100000) {
            registry->BuildTypes();
            ++ticks;
        }
        return ticks;
    }
    MemorySource source;
    std::array<ArchiveHandle, kRegistryArchiveSlots> handles;
    std::array<ArchiveHandle*, kRegistryArchiveSlots> pointers {};
    uint32_t language = 0;
    std::unique_ptr<ConfigDefinitions> registry;
};

void KilnRegistryBuild(benchmark::State& state)
{
    for (auto _ : state) {
        // A registry that has finished loading would give 0 ticks straight away, so each iteration
        // builds a new one.
        BenchRegistry bench;
        benchmark::DoNotOptimize(bench.BuildToLoaded());
    }
}

void MapDecodeAll(benchmark::State& state)
{
    MemorySource source(kRegistryRecords);
    for (auto _ : state) {
        std::unordered_map<int32_t, std::shared_ptr<BenchDefinition>> map;
        for (uint32_t i = 0; i < kRegistryRecords; ++i) {
            auto made = std::make_shared<BenchDefinition>(nullptr, int32_t(i));
            PacketBuffer record = PacketBuffer::View(source.Records()[i]->Data(), source.Records()[i]->Size());
            (void)made->DecodeRecord(record);
            map.emplace(int32_t(i), std::move(made));
        }
        benchmark::DoNotOptimize(map.size());
    }
}

// One tick of the ready registry (an age-out pass over every manager) against a virtual call on
// each of 35 objects.
void KilnRegistryTick(benchmark::State& state)
{
    BenchRegistry bench;
    (void)bench.BuildToLoaded();
    for (auto _ : state)
        bench.registry->BuildTypes();
}

struct Tickable {
    virtual ~Tickable() = default;
    virtual void Tick() { benchmark::ClobberMemory(); }
};

void VirtualTicks(benchmark::State& state)
{
    std::vector<std::unique_ptr<Tickable>> objects;
    for (int i = 0; i < 35; ++i)
        objects.push_back(std::make_unique<Tickable>());
    for (auto _ : state)
        for (auto& object : objects)
            object->Tick();
}

} // namespace

// The pairs are only registered as main goes along and RunPairs is called last, so the two printed
// summaries come out ahead of it. In each pair the library's side comes first and the reference
// second.
int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("DefinitionLruHit1024", KilnLruHit, ModelLruHit);
    hvn::bench::RegisterPair("DefinitionCreate1M", KilnCreate, StdCreate);
    hvn::bench::RegisterPair("DefinitionPreload1024", KilnPreload, StdPreload);
    hvn::bench::RegisterPair("DefinitionPagedHit50000", KilnPagedHit, MapHit);
    hvn::bench::RegisterPair("DefinitionPagedAgeOut10Pages", KilnPagedAgeOut, MapWalk160);
    // Resident figures of the 50,000-record archive: the kept group bytes and the decoded
    // definitions once every record has been asked for.
    {
        MemorySource source(kPagedRecords);
        ArchiveHandle archive;
        TypedDefinitionManager<BenchDefinition> manager(DefinitionCacheKind::Paged, &source, &archive, &kType, 0);
        while (manager.Load() == ArchiveStatus::Pending) {
        }
        for (int32_t id = 0; id < int32_t(kPagedRecords); ++id)
            (void)manager.Get(id, nullptr);
        // The downcast holds only because the manager was created with the Paged kind.
        auto& paged = *static_cast<PagedDefinitionCache<BenchDefinition>*>(manager.Cache());
        // Rounds up to whole blocks of 256: 50255 / 256 = 196, the last block covering 80 records.
        const size_t blocks = (kPagedRecords + 255) / 256;
        std::printf("Paged cache, %u records: kept group bytes %zu, blocks %zu x %zu bytes, definitions %zu x %zu bytes\n",
                    kPagedRecords, paged.KeptBytes(), blocks, sizeof(PagedDefinitionCache<BenchDefinition>::Block),
                    paged.StoredCount(), sizeof(BenchDefinition));
    }
    hvn::bench::RegisterPair("DefinitionRegistryBuild10000", KilnRegistryBuild, MapDecodeAll);
    hvn::bench::RegisterPair("DefinitionRegistryReadyTick", KilnRegistryTick, VirtualTicks);
    {
        BenchRegistry bench;
        std::printf("Registry: %d ticks to state 4 with every manager loaded\n", bench.BuildToLoaded());
    }
    return hvn::bench::RunPairs(argc, argv);
}
