#include "definitions/LevelThresholds.h"

#include <cmath>

namespace hvn {

void BuildLevelThresholdTable(Vector<uint32_t>& table)
{
    table.Clear();
    table.AppendZeros(kLevelThresholdCount);
    uint32_t* entries = table.Data();
    entries[0] = 83;
    // The running sum starts with the term of level 1 (floor(1 + 300 * 2^(1/7)) = 332); the last
    // sum stays below 2^32.
    uint32_t sum = 332;
    for (uint32_t i = 2; i <= kLevelThresholdCount; ++i) {
        sum += uint32_t(double(i) + 300.0 * std::pow(2.0, double(i) * 0.14285714285714285));
        entries[i - 1] = sum / 4;
    }
}

const Vector<uint32_t>& DefaultLevelThresholds()
{
    static const Vector<uint32_t> table = [] {
        Vector<uint32_t> built;
        BuildLevelThresholdTable(built);
        return built;
    }();
    return table;
}

} // namespace hvn
