// The scripts' sort of two int arrays together: 5,000 keys of 16 distinct values, against
// std::sort of the same (key, value) pairs.

#include "BenchRatio.h"

#include "script/ScriptArraySort.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace {

// Both sides sort the same keys, each paired with its starting index, and both restore the
// unsorted input inside the timed loop.
constexpr size_t kKeys = 5000;

const std::vector<int32_t>& Keys()
{
    // Built on the first call and then shared; the fixed seed repeats the same keys in every run.
    static const std::vector<int32_t> keys = [] {
        std::mt19937 random(1208);
        std::vector<int32_t> out(kKeys);
        for (int32_t& key : out)
            key = int32_t(random() % 16);
        return out;
    }();
    return keys;
}

void KilnSort(benchmark::State& state)
{
    std::vector<int32_t> values(kKeys);
    for (auto _ : state) {
        // The sort reorders the keys in place, so each pass needs a fresh copy or it would time
        // sorted input.
        std::vector<int32_t> keys = Keys();
        for (size_t i = 0; i < kKeys; ++i)
            values[i] = int32_t(i);
        hvn::SortIntArraysTogether(keys.data(), values.data(), int32_t(kKeys));
        benchmark::DoNotOptimize(values.data());
    }
}

void StdSort(benchmark::State& state)
{
    std::vector<std::pair<int32_t, int32_t>> pairs(kKeys);
    for (auto _ : state) {
        for (size_t i = 0; i < kKeys; ++i)
            pairs[i] = { Keys()[i], int32_t(i) };
        // Only the key is compared, so pairs with equal keys may end in any order.
        std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        benchmark::DoNotOptimize(pairs.data());
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("ArraySort5000", KilnSort, StdSort);
    return hvn::bench::RunPairs(argc, argv);
}
