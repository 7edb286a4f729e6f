#pragma once

#include "vars/VarDomain.h"

#include <cstdint>
#include <functional>
#include <memory_resource>
#include <unordered_map>

namespace hvn {

// The player's variables. Values from the server are received into one map and become visible
// only through the change queue, which the application tick drains with PopDueChange: a value the
// client has just set itself holds back an older server value for the hold time, and every
// commit is reported as one changed id per call.
//
// Queue entries: {due time, commit}. A local set makes a hold {clock + 500, commit 0}; a server
// value inserts {1, commit 1} when the variable has no entry, turns a running hold into
// {clock + 500, commit 1}, and otherwise leaves the entry. An entry is due when the clock is
// strictly past its due time.
//
// Main thread only.
class PlayerVarDomain final : public VarDomain {
public:
    static constexpr uint64_t kImmediateTime = 1;
    static constexpr uint64_t kHoldTime = 500;

    using Clock = std::function<uint64_t()>;
    // True when the variable's definition is loaded; entries of others wait in the queue.
    using DefinitionLoaded = std::function<bool(int32_t id)>;

    // The clock defaults to the frame clock in milliseconds; without a definition check every
    // definition counts as loaded.
    explicit PlayerVarDomain(Clock clock = {}, DefinitionLoaded loaded = {});

    void SetDefinitionCheck(DefinitionLoaded loaded) { m_definitionLoaded = std::move(loaded); }

    // Visible values; a local set also holds the variable's queue entry for the hold time.
    [[nodiscard]] TypedValue GetValue(const VarRef& variable) override;
    void SetValue(const VarRef& variable, const TypedValue& value) override;

    // A value from the server, by id: stored as received and queued as described above.
    void ReceiveServerValue(int32_t id, const TypedValue& value);
    // A bit field from the server: the last received value of the base variable (its default
    // when none arrived yet) with bits low..high replaced when 0 <= value <= mask, received
    // through ReceiveServerValue. A value outside the field leaves the bits as they were and
    // still queues the base variable.
    void SetServerBits(const VarBitRef& bits, int32_t value);
    // The last value the server sent for a variable, or null.
    [[nodiscard]] const TypedValue* ReceivedValue(int32_t id) const;

    // Commits the first due entry with the commit flag (removing expired holds met on the way)
    // and answers its id; -1 when none is due.
    [[nodiscard]] int32_t PopDueChange();

    // Empties received values, visible values and the queue.
    void Clear();

    [[nodiscard]] size_t QueueSize() const { return m_queue.size(); }
    [[nodiscard]] int32_t CachedIndex() const { return m_cachedIndex; }
    void SetCachedIndex(int32_t index) { m_cachedIndex = index; }

private:
    struct Entry {
        uint64_t due = 0;
        bool commit = false;
    };

    [[nodiscard]] uint64_t Now() const;

    Clock m_clock;
    DefinitionLoaded m_definitionLoaded;
    // Queue entries come and go with every server value; their nodes are kept here for reuse, so
    // a steady stream of messages allocates nothing once the queue has been as long as it gets.
    std::pmr::unsynchronized_pool_resource m_nodes;
    std::pmr::unordered_map<int32_t, TypedValue> m_received {&m_nodes};
    std::pmr::unordered_map<int32_t, Entry> m_queue {&m_nodes};
    int32_t m_cachedIndex = -1;
};

} // namespace hvn
