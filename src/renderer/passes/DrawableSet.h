#pragma once

#include "renderer/passes/SceneRenderer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace hvn {

// A set of models that the scene renderers it is registered with submit at every collection
// (the finalised ones, in order). The renderer keeps such sets by id so that views drawing the
// same world share one; a scene takes the set of id -1. Main thread only.
class DrawableSet final : public SubmitterGroup {
public:
    explicit DrawableSet(int32_t setId) : m_id(setId) {}

    // Forgets every model (the device went away and the scene drops what it drew).
    void Clear() { models.clear(); }

    [[nodiscard]] int32_t Id() const { return m_id; }

private:
    int32_t m_id;
};

// The renderer's drawable sets by id, each with the time it was last asked for (milliseconds of
// the clock it is given; the steady clock by default). Main thread only.
class DrawableSetRegistry {
public:
    using Clock = std::function<int64_t()>;

    struct Entry {
        int32_t id = 0;
        std::shared_ptr<DrawableSet> set;
        int64_t lastUseMs = 0;
    };

    explicit DrawableSetRegistry(Clock clock = {});

    // The set with that id, its time refreshed; a new one, appended, when there is none.
    [[nodiscard]] std::shared_ptr<DrawableSet> Acquire(int32_t setId);
    // Takes the entry holding exactly this set out (another set of the same id stays); nothing
    // for a set the registry does not hold.
    void Remove(const std::shared_ptr<DrawableSet>& set);

    [[nodiscard]] const std::vector<Entry>& Entries() const { return m_entries; }

private:
    Clock m_clock;
    std::vector<Entry> m_entries;
};

} // namespace hvn
