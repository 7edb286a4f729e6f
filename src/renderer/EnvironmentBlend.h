#pragma once
// The renderer's environment blend: the environment records in effect with their weights, moving
// from one weighted set to another over a time window, and three scalars that move linearly over
// windows of their own. The environment code starts transitions; the frame evaluates them.

#include <array>
#include <cstdint>

namespace hvn {

struct WeightedRecordRef {
    int32_t id = -1;  // -1: none
    float weight = 0.0f;

    bool operator==(const WeightedRecordRef&) const = default;
};

using WeightedRecordSet = std::array<WeightedRecordRef, 3>;

struct EnvironmentScalar {
    float current = 0.0f;
    uint64_t startTime = 0;
    float from = 0.0f;
    uint64_t endTime = 0;
    float to = 0.0f;

    // The to value from the end time on, the from value before the start, else the straight line
    // between them.
    void Evaluate(uint64_t now);
};

// Main thread only.
struct EnvironmentBlendState {
    WeightedRecordSet current {};
    WeightedRecordSet from {};
    uint64_t startTime = 0;
    WeightedRecordSet to {};
    uint64_t endTime = 0;
    bool toOnly = false;
    bool fromOnly = false;
    std::array<EnvironmentScalar, 3> scalars {};

    // The transition's position at `now`: 1 when the window is empty or reversed (end <= start),
    // else (now - start) / (end - start) in single precision, clamped to [0, 1].
    [[nodiscard]] float Progress(uint64_t now) const;

    // Sets `current` for `now`: the "to" set after the window; else the "from" set fading out,
    // the "to" set fading in, or both merged by record id (more than three records keep the three
    // heaviest, scaled to the total weight).
    void UpdateWeights(uint64_t now);
    // Weights and the three scalars.
    void Update(uint64_t now);
};

} // namespace hvn
