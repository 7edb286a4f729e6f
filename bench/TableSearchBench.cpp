// Table search (op 608) on a 10,000-row int column whose index is built once and then hit in the
// column index cache, beside a linear scan over the rows' values; and the cache hit alone beside
// a plain std::unordered_map lookup.

#include "BenchRatio.h"

#include "core/PacketBuffer.h"
#include "script/Script.h"
#include "script/ScriptCache.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptErrorReporter.h"
#include "script/ScriptRunner.h"
#include "script/ScriptSources.h"
#include "script/TableColumnIndexCache.h"

#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

// Times two operations on a column index against plain containers. A hand-encoded column is served
// by a stub source, the cache builds an index from it on the first request, and a five-opcode
// script searches that index for 777, while the rival scans a vector of the same values. The
// second pair drops the script and compares fetching the cached index with fetching a shared
// pointer from a hash map.
constexpr int32_t kRows = 10000;
// Row r holds the value r % 1000: each value has ten rows.
constexpr int32_t kDistinct = 1000;
// Shifts bind tighter than the or, so this is 20480 | 32 = 20512; MapHit shifts it right by four
// and uses 1282 as its key.
constexpr int32_t kReference = 5 << 12 | 2 << 4;

// Writes the low seven bits first and sets the top bit on every byte but the last: 1000 becomes E8
// 07. Testing after the push lets 0 still produce one byte.
void Leb128(std::vector<uint8_t>& out, uint32_t n)
{
    do {
        uint8_t byte = n & 0x7F;
        n >>= 7;
        out.push_back(n != 0 ? byte | 0x80 : byte);
    } while (n != 0);
}

std::vector<uint8_t> ColumnData()
{
    std::vector<uint8_t> out;
    Leb128(out, 1);
    out.push_back(0);
    Leb128(out, kDistinct);
    // Value 777 is written as 00 00 03 09, then the count 10, then rows 777, 1777 and so on to
    // 9777.
    for (int32_t v = 0; v < kDistinct; ++v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(uint8_t(uint32_t(v) >> shift));
        Leb128(out, kRows / kDistinct);
        for (int32_t r = v; r < kRows; r += kDistinct)
            Leb128(out, uint32_t(r));
    }
    return out;
}

class OneColumn final : public hvn::TableColumnSource {
public:
    std::span<const uint8_t> ColumnData(int32_t, int32_t) override { return { data.data(), data.size() }; }
    // The leading :: is needed because the member function of the same name hides the free one
    // here.
    std::vector<uint8_t> data = ::ColumnData();
};

class Environment final : public hvn::ScriptEnvironment {
public:
    hvn::TableColumnIndexCache* ColumnIndexes() const override { return cache; }
    hvn::TableColumnIndexCache* cache = nullptr;
};

class NoFiles final : public hvn::ScriptFileSource {
public:
    std::span<const uint8_t> ScriptFile(uint32_t) override { return {}; }
};

void KilnSearch(benchmark::State& state)
{
    OneColumn column;
    hvn::TableColumnIndexCache cache(&column);
    Environment environment;
    environment.cache = &cache;
    NoFiles files;
    hvn::LoggingScriptErrorReporter reporter;
    hvn::ScriptCache scripts(&files, nullptr, nullptr);
    hvn::ScriptRunner runner(nullptr, &scripts, &reporter);
    runner.SetEnvironment(&environment);
    hvn::ScriptRef script = hvn::MakeScriptRecord();
    script->opcodes = { 1716, 1716, 1716, 608, 1586 };
    script->operands = { kReference, 777, 0, 0, 0 };
    int32_t found = 0;
    for (auto _ : state) {
        hvn::ScriptVMState* vm = runner.AcquireState(script);
        if (runner.Interpret(*vm, 100) != nullptr)
            std::abort();
        found += int32_t(runner.ResultSet().rows.size());
    }
    // Three iterations must have found 30 rows. A build count of 1 means that only the first
    // search, which is inside the timing, built the index.
    if (cache.BuildCount() != 1 || found != int32_t(state.iterations()) * (kRows / kDistinct))
        std::abort();
}

void LinearScan(benchmark::State& state)
{
    std::vector<int32_t> values(kRows);
    for (int32_t r = 0; r < kRows; ++r)
        values[size_t(r)] = r % kDistinct;
    std::vector<int32_t> rows;
    for (auto _ : state) {
        // Clearing keeps the capacity, so later iterations reuse the first one's memory.
        rows.clear();
        for (int32_t r = 0; r < kRows; ++r)
            if (values[size_t(r)] == 777)
                rows.push_back(r);
        benchmark::DoNotOptimize(rows.data());
    }
}

void KilnCacheHit(benchmark::State& state)
{
    OneColumn column;
    hvn::TableColumnIndexCache cache(&column);
    // Builds the index before the clock starts, leaving only hits in the loop.
    if (!cache.Get(kReference))
        std::abort();
    for (auto _ : state) {
        hvn::SharedPtr<const hvn::TableColumnIndex> index = cache.Get(kReference);
        benchmark::DoNotOptimize(index.Get());
    }
}

void MapHit(benchmark::State& state)
{
    std::unordered_map<int32_t, std::shared_ptr<int>> map;
    map[kReference >> 4] = std::make_shared<int>(1);
    for (auto _ : state) {
        // The copy takes and drops a reference, as the cache's returned pointer does on the other
        // side.
        std::shared_ptr<int> value = map.find(kReference >> 4)->second;
        benchmark::DoNotOptimize(value.get());
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("TableSearch10k", KilnSearch, LinearScan);
    hvn::bench::RegisterPair("ColumnCacheHit", KilnCacheHit, MapHit);
    return hvn::bench::RunPairs(argc, argv);
}
