// Server variable messages: 1,000 player-variable writes (message 83) with the tick's drain of
// the change queue, against the same count of plain integer hash-table insertions; and one
// 65,535-byte inventory message (108) against a plain loop reading the same fields. Heap
// allocations per message are counted once warm.

#include "BenchRatio.h"

#include "core/Allocator.h"
#include "core/BucketAllocator.h"
#include "core/HashTable.h"
#include "core/PacketBuffer.h"
#include "handlers/InventoryMessages.h"
#include "handlers/VariableMessages.h"
#include "vars/PlayerVarDomain.h"
#include "vars/VarType.h"

#include <vector>

namespace {

// Calls two message handlers directly on prepared bodies, with no connection or framing in
// between. The bodies are built once, before timing, and each call reads its own view of them. For
// player variables, a round is all the writes followed by a drain of the change queue, and one
// untimed round comes first. The reference functions do the bare minimum of the same job: storing
// integers by key, and reading the inventory fields in order.
constexpr int kWrites = 1000;
// With 1,000 writes over 200 ids, each variable is written five times a round, so the queue also
// meets ids that have changed before in the same round.
constexpr int32_t kVariables = 200;

// Stands in for the stored definitions: ids below 200 are variables of one shared type, there are
// no variable bits, and containers have 28 slots.
class BenchDefinitions final : public hvn::HandlerDefinitions {
public:
    bool FindVariable(int32_t, int32_t id, hvn::VarRef& out) override
    {
        out.id = id;
        out.type = hvn::VarTypeRegistry::Type0();
        return id < kVariables;
    }
    bool FindVarBit(int32_t, hvn::VarBitRef&) override { return false; }
    int32_t ContainerSize(int32_t) override { return 28; }
};

std::vector<std::vector<uint8_t>> PlayerVarBodies()
{
    std::vector<std::vector<uint8_t>> bodies;
    for (int i = 0; i < kWrites; ++i) {
        const int32_t id = i % kVariables;
        // The id is two bytes, high byte first, with 128 added to the low one; four value bytes
        // follow. Write 399 has id 199, sent as 0 and 71 (327 - 256), and its first value byte is
        // 143. Writes to one id are 200 apart, and 800 apart from the end of one round to the
        // start of the next. Neither is a multiple of 256, so a write never repeats the value its
        // variable holds.
        bodies.push_back({uint8_t(id >> 8), uint8_t(id + 128), uint8_t(i), 1, 2, 3});
    }
    return bodies;
}

void PlayerVarWrites(benchmark::State& state)
{
    // The types must be built before FindVariable hands out Type0.
    hvn::VarTypeRegistry::Build();
    uint64_t now = 1000;
    // The domain reads its time through this reference to now, so the benchmark moves the clock by
    // hand and results do not depend on real time.
    hvn::PlayerVarDomain playerVars([&now] { return now; });
    BenchDefinitions definitions;
    hvn::HandlerContext context;
    context.playerVars = &playerVars;
    context.definitions = &definitions;
    const auto bodies = PlayerVarBodies();
    auto round = [&] {
        for (const auto& body : bodies) {
            hvn::PacketBuffer in = hvn::PacketBuffer::View(body.data(), body.size());
            // The 6 is the body's length: two bytes of id and four of value.
            benchmark::DoNotOptimize(hvn::HandleSetPlayerVarLarge(context, in, 6, nullptr));
        }
        ++now;
        // Pops until -1, the answer when no change is due, so the queue does not carry entries
        // over into the next round.
        while (playerVars.PopDueChange() != -1) {
        }
    };
    // One round outside the timing creates the 200 variables' entries and lets the queue reach its
    // size, so the loop counts steady-state allocations.
    round();
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = hvn::SystemAllocator::AllocationCount();
        round();
        allocations += hvn::SystemAllocator::AllocationCount() - before;
    }
    state.counters["heap allocs/msg"] = double(allocations) / double(state.iterations() * kWrites);
    state.SetItemsProcessed(int64_t(state.iterations()) * kWrites);
}

void HashInsertions(benchmark::State& state)
{
    // The map lives across iterations: the first 200 insertions add keys, and from then on each
    // call finds its key and overwrites the value.
    hvn::IntHashMap<int32_t> map;
    for (auto _ : state) {
        for (int i = 0; i < kWrites; ++i)
            map.FindOrInsert(i % kVariables).iterator->value = i;
        benchmark::DoNotOptimize(map.Size());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWrites);
}

// An inventory message of 65,535 bytes: entries of item, long count and two variables.
std::vector<uint8_t> InventoryBody(uint16_t& entries)
{
    // 20 bytes an entry: item (2), a count in its long form (5), the number of variables (1), and
    // two variables of a 2-byte id and a 4-byte value.
    constexpr size_t kEntry = 2 + 5 + 1 + 2 * 6;
    // After the 5-byte header, 65530 / 20 gives 3276 entries.
    entries = uint16_t((65535 - 5) / kEntry);
    std::vector<uint8_t> body {0, 93, 2, uint8_t(entries >> 8), uint8_t(entries)};
    for (uint16_t i = 0; i < entries; ++i) {
        // The 0xFF marks the long count, so the next four bytes hold it: 0, 1, 2, 3 is 66051. The
        // 2 after them announces the variables, id 5 with value 1 and id 6 with value 2.
        const uint8_t entry[kEntry] = {uint8_t(i >> 8), uint8_t(i), 0xFF, 0, 1, 2, 3, 2, 0, 5, 0, 0, 0, 1, 0, 6, 0, 0, 0, 2};
        body.insert(body.end(), entry, entry + kEntry);
    }
    // Header and entries come to 65,525 bytes; ten zero bytes fill the message up to its full
    // size.
    body.resize(65535, 0);
    return body;
}

void InventoryMessage(benchmark::State& state)
{
    uint16_t entries = 0;
    const auto body = InventoryBody(entries);
    hvn::HandlerContext context;
    BenchDefinitions definitions;
    context.definitions = &definitions;
    uint64_t allocations = 0;
    for (auto _ : state) {
        // A fresh view each time, because reading moves its position.
        hvn::PacketBuffer in = hvn::PacketBuffer::View(body.data(), body.size());
        const uint64_t before = hvn::SystemAllocator::AllocationCount();
        benchmark::DoNotOptimize(hvn::HandleUpdateInventory(context, in, int(body.size()), nullptr));
        allocations += hvn::SystemAllocator::AllocationCount() - before;
    }
    state.counters["heap allocs/message"] = double(allocations) / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}

void InventoryFields(benchmark::State& state)
{
    uint16_t entries = 0;
    const auto body = InventoryBody(entries);
    for (auto _ : state) {
        hvn::PacketBuffer in = hvn::PacketBuffer::View(body.data(), body.size());
        int64_t sum = in.ReadU16() + in.ReadU8();
        const uint16_t count = in.ReadU16();
        for (uint16_t i = 0; i < count; ++i) {
            sum += in.ReadU16();
            const uint8_t small = in.ReadU8();
            // Counts below 255 fit in the one byte, and 255 means that a four-byte count follows.
            // The body built above uses the long form in each entry, so the branch goes the same
            // way throughout.
            sum += small == 255 ? in.ReadInt32BE() : small;
            for (uint8_t v = in.ReadU8(); v > 0; --v)
                sum += in.ReadU16() + in.ReadInt32BE();
        }
        benchmark::DoNotOptimize(sum);
    }
    // Counts the whole body, including the ten filler bytes that the loop does not read, so the
    // rate is on the same basis as the handler's.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}

} // namespace

int main(int argc, char** argv)
{
    (void)hvn::BucketAllocator::RegisterPoolSet(hvn::BucketAllocator::PoolSet::Main);
    benchmark::RegisterBenchmark("PlayerVarWrites1K/kiln", PlayerVarWrites)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("PlayerVarWrites1K/reference", HashInsertions)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("InventoryMessage64K/kiln", InventoryMessage)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("InventoryMessage64K/reference", InventoryFields)->Unit(benchmark::kMicrosecond);
    return hvn::bench::RunPairs(argc, argv);
}
