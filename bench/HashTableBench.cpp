// HashTable insert and find of one million keys against std::unordered_map.

#include "BenchRatio.h"

#include "core/HashTable.h"

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

// Times filling and probing a table of one million random 64-bit keys. Both sides of a pair walk
// the same vector from Keys() in the same order and store each key as its own value. The insert
// benchmarks make a new table inside the timed loop, so growth and destruction count; the find
// benchmarks fill one table first and time only the lookups.
constexpr size_t kKeys = 1000000;

const std::vector<uint64_t>& Keys()
{
    // The fixed seed yields the same keys on each run; a repeated key would only rewrite an equal
    // value.
    static const std::vector<uint64_t> keys = [] {
        std::mt19937_64 random(42);
        std::vector<uint64_t> out(kKeys);
        for (uint64_t& key : out)
            key = random();
        return out;
    }();
    return keys;
}

void KilnInsert(benchmark::State& state)
{
    for (auto _ : state) {
        hvn::HashTable<uint64_t, uint64_t> table;
        for (uint64_t key : Keys())
            table.FindOrInsert(key).iterator->value = key;
        benchmark::DoNotOptimize(table.Size());
    }
}

void StdInsert(benchmark::State& state)
{
    for (auto _ : state) {
        std::unordered_map<uint64_t, uint64_t> table;
        for (uint64_t key : Keys())
            table[key] = key;
        benchmark::DoNotOptimize(table.size());
    }
}

void KilnFind(benchmark::State& state)
{
    hvn::HashTable<uint64_t, uint64_t> table;
    for (uint64_t key : Keys())
        table.FindOrInsert(key).iterator->value = key;
    for (auto _ : state) {
        // Every key was inserted above, so results are dereferenced unchecked; the unsigned sum
        // may wrap without harm.
        uint64_t sum = 0;
        for (uint64_t key : Keys())
            sum += table.Find(key)->value;
        benchmark::DoNotOptimize(sum);
    }
}

void StdFind(benchmark::State& state)
{
    std::unordered_map<uint64_t, uint64_t> table;
    for (uint64_t key : Keys())
        table[key] = key;
    for (auto _ : state) {
        uint64_t sum = 0;
        for (uint64_t key : Keys())
            sum += table.find(key)->second;
        benchmark::DoNotOptimize(sum);
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("HashInsert1M", KilnInsert, StdInsert);
    hvn::bench::RegisterPair("HashFind1M", KilnFind, StdFind);
    return hvn::bench::RunPairs(argc, argv);
}
