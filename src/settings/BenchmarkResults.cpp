/*
 * Finds and inserts benchmark records by binary search, so all lookups depend on the vector
 * staying in ascending test id order.
 */
#include "settings/BenchmarkResults.h"

#include <algorithm>
#include <cstdint>

namespace hvn {

namespace {

bool IdBelow(const BenchmarkResult& record, int32_t id) { return record.testId < id; }

}

BenchmarkResult& BenchmarkResults::FindOrInsert(int32_t testId)
{
    auto at = std::lower_bound(m_records.begin(), m_records.end(), testId, IdBelow);
    if (at != m_records.end() && at->testId == testId)
        return *at;
    // The search gives the first id not below testId, so inserting there keeps the order: 4 goes
    // between 2 and 7. Insertion can move records, so don't keep references or pointers from
    // earlier calls across it.
    return *m_records.insert(at, BenchmarkResult { testId, 0, 0 });
}

const BenchmarkResult* BenchmarkResults::Find(int32_t testId) const
{
    auto at = std::lower_bound(m_records.begin(), m_records.end(), testId, IdBelow);
    return at != m_records.end() && at->testId == testId ? &*at : nullptr;
}

int32_t BenchmarkResults::SumScores(std::initializer_list<int32_t> testIds) const
{
    // Summed wide and saturated: a runaway score must not wrap into a low recommendation.
    int64_t sum = 0;
    // An id listed twice is counted twice.
    for (int32_t id : testIds) {
        if (const BenchmarkResult* record = Find(id))
            sum += record->score;
    }
    return static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
}

bool BenchmarkResults::AllFinished() const
{
    return std::all_of(m_records.begin(), m_records.end(),
        [](const BenchmarkResult& record) { return record.status == BenchmarkResult::kFinished; });
}

}
