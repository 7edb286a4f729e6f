#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace hvn {

// One benchmark test's accounting: the test writes its status and score each frame.
struct BenchmarkResult {
    static constexpr int32_t kFinished = 2;

    int32_t testId = 0;
    int32_t status = 0;
    // Higher means a faster device.
    int32_t score = 0;
};

// The hardware probe's results, kept sorted by test id. Main thread only.
class BenchmarkResults {
public:
    BenchmarkResults() { m_records.reserve(16); }

    // The record of the id, inserted at its sorted place when absent.
    BenchmarkResult& FindOrInsert(int32_t testId);
    // Null when the id has no record.
    [[nodiscard]] const BenchmarkResult* Find(int32_t testId) const;
    // Adds the scores of the listed ids; an id without a record adds 0.
    [[nodiscard]] int32_t SumScores(std::initializer_list<int32_t> testIds) const;
    // True also when there are no records.
    [[nodiscard]] bool AllFinished() const;

    [[nodiscard]] const std::vector<BenchmarkResult>& Records() const { return m_records; }
    void Clear() { m_records.clear(); }

private:
    std::vector<BenchmarkResult> m_records;
};

}
