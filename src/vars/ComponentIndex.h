#pragma once

#include "core/AnyValue.h"
#include "core/SharedPtr.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory_resource>
#include <tuple>
#include <vector>

namespace hvn {

class ChangeableComponent;
class ServerConnection;
class String;
class VarDomain;
struct VarBitRef;
struct VarRef;

// One queued change: a server value (or a script's hold) for one property of one target.
struct ComponentChange {
    int32_t kind = 0;
    // A component uid, a variable id, or 0 (kind 14).
    int32_t id = 0;
    // The substitution slot of kinds 17 and 18, part of the record's key so that changes of
    // different slots of one component stay apart; 0 for every other kind.
    int32_t slot = 0;
    int32_t sequence = 0;
    bool inTouchSet = false;
    bool inApplySet = false;
    // Frame-clock milliseconds from which a touched change may be applied; 0 when never touched.
    uint64_t expiry = 0;
    // Only a change that holds a server value acts when it is applied; a change that exists only
    // because a script touched it is removed without effect.
    bool hasServerValue = false;
    TypedValue value1;
    TypedValue value2;
    TypedValue value3;
};

// What the index reaches outside itself: the interface components, the client-variable
// definitions and their domain, the change notifier, the world target and the connection.
// Main thread only.
class ComponentIndexHost {
public:
    virtual ~ComponentIndexHost() = default;
    // The component of a uid; null when its interface is not loaded or it does not exist.
    [[nodiscard]] virtual ChangeableComponent* FindComponent(int32_t uid) = 0;
    // The client variable of an id; false while its definition is not available.
    [[nodiscard]] virtual bool FindVariable(int32_t id, VarRef& out) = 0;
    // The domain of the synchronised client variables.
    [[nodiscard]] virtual VarDomain* SyncedVars() = 0;
    // The change notifier's variable rings: ring 0 for kind 1, ring 1 for kind 2.
    virtual void NoteVariableChanged(int32_t ring, int32_t id) = 0;
    // A world target (kind 14): the source coordinate, the 64-bit selector value and the
    // compared coordinate; the scene's world object list acts on it.
    virtual void SetWorldTarget(const AnyCoord& source, uint64_t selector, const AnyCoord& target) = 0;
    // The connection that acknowledgements go out on; empty when none is connected.
    [[nodiscard]] virtual SharedPtr<ServerConnection> ActiveConnection() = 0;
    // Frame-clock milliseconds.
    [[nodiscard]] virtual uint64_t NowMilliseconds() const = 0;
    // ApplyDue has applied what was due: no component FindComponent answered is used again.
    virtual void ChangesApplied() {}
};

// The queued changes of interface components and synchronised client variables. Server messages
// store a value in a change and mark it (Unschedule); client scripts that change a property
// themselves touch its change, which holds the server's value back for 500 ms. ApplyDue applies
// what is due once per tick, in creation order, and acknowledges the count of interface messages
// to the server (client message 82).
//
// Elsewhere this object goes by ChangeQueue; the mark is also called QueueNextTick and the touch
// HoldBack.
//
// Main thread only.
class ComponentIndex {
public:
    static constexpr uint64_t kHoldMilliseconds = 500;
    static constexpr int32_t kConnectionLostMode = 35;
    static constexpr int kAckMessage = 82;

    explicit ComponentIndex(ComponentIndexHost& host)
        : m_host(host)
    {
    }
    ComponentIndex(const ComponentIndex&) = delete;
    ComponentIndex& operator=(const ComponentIndex&) = delete;

    // The change of (kind, id, slot), created when absent with the next sequence number.
    ComponentChange& FindById(int32_t kind, int32_t id, int32_t slot = 0);
    ComponentChange& FindOrCreate(int32_t kind, int32_t id, bool* created, int32_t slot = 0);
    [[nodiscard]] const ComponentChange* Find(int32_t kind, int32_t id, int32_t slot = 0) const;

    // Marks the change as holding a server value; unless a touch is holding it, it moves to the
    // apply set (once).
    void Unschedule(ComponentChange& change);
    // Holds the change back for 500 ms from now: it moves into the touch set and keeps its values.
    void Touch(ComponentChange& change);

    // Kinds 10, 8 and 4: with set false only a touch; otherwise the three values as integers
    // (kind 4 stores second, first, third).
    void SetViewOffsets(bool set, int32_t uid, int32_t first, int32_t second, int32_t third);
    void SetView(bool set, int32_t uid, int32_t first, int32_t second, int32_t third);
    void SetModelTriple(bool set, int32_t uid, int32_t first, int32_t second, int32_t third);
    void SetModel(int32_t uid, int32_t kindCode, int32_t modelValue, int32_t parameter);
    // Kind 14, id 0.
    void SetMarker(bool set, int32_t sourceX, int32_t sourceZ, uint32_t packedLow, uint32_t packedHigh, int32_t targetX,
                   int32_t targetZ, int32_t targetLevel);
    // Kind 1 on the bit field's base variable: the current value is taken from the synchronised
    // domain when the change is new, the field replaced when value fits it. The change is marked
    // either way.
    void SetVarBits(const VarBitRef& bits, int32_t value);
    // Kind 3 with the key as id: with set the text is stored as a server value, otherwise the
    // change is only touched.
    void SetKeyedString(bool set, int32_t key, const String& text);
    // The key of one change.
    struct RecordKey {
        int32_t kind = 0;
        int32_t id = 0;
        int32_t slot = 0;
    };
    // Removes the change of each key, in order; a key without a change (or named twice) is
    // skipped. A removed change leaves the apply and touch sets too, and its values are
    // destroyed last first; its node goes back to the index's pool for the next change.
    void EraseRecords(const std::vector<RecordKey>& keys);

    // One more interface message processed.
    void NoteInterfaceMessage()
    {
        ++m_counter;
        m_changed = true;
    }

    // Applies every change of the apply set, then every touched change whose expiry has come,
    // removes them, and sends message 82 when the counter changed and a connection exists.
    void ApplyDue();
    // Applies one change; false only for a variable whose definition is not yet available.
    [[nodiscard]] bool ApplyChange(ComponentChange& change);

    // Any mode change except one from or to 35 drops every change and resets the counter.
    void OnAppModeChange(int32_t current, int32_t next);

    [[nodiscard]] uint32_t Counter() const { return m_counter; }
    [[nodiscard]] bool CounterChanged() const { return m_changed; }
    [[nodiscard]] size_t Size() const { return m_records.size(); }
    [[nodiscard]] size_t ApplySetSize() const { return m_applySet.size(); }
    [[nodiscard]] size_t TouchSetSize() const { return m_touchSet.size(); }
    // The apply set's changes in application order.
    [[nodiscard]] std::vector<const ComponentChange*> ApplyOrder() const;

private:
    // Touches the change of kind `kind` for `uid` when `set` is false; otherwise schedules it
    // with three integer values.
    void SetIntTriple(int32_t kind, bool set, int32_t uid, int32_t value1, int32_t value2, int32_t value3);
    using Key = std::tuple<int32_t, int32_t, int32_t>;

    void RemoveFromSets(ComponentChange& change);
    [[nodiscard]] bool ApplyVariable(ComponentChange& change, int32_t ring);
    void ApplyToComponent(ComponentChange& change, ChangeableComponent& component);

    ComponentIndexHost& m_host;
    uint32_t m_counter = 0;
    bool m_changed = false;
    int32_t m_nextSequence = 0;
    // Changes live for a tick or two; their nodes are kept here for reuse, so once the index has
    // held as many changes as a tick brings, server messages and ApplyDue allocate nothing.
    std::pmr::unsynchronized_pool_resource m_nodes;
    std::pmr::map<Key, ComponentChange> m_records {&m_nodes};
    // Both sets are ordered by sequence number, that is by the changes' creation order.
    std::pmr::map<int32_t, ComponentChange*> m_applySet {&m_nodes};
    std::pmr::map<int32_t, ComponentChange*> m_touchSet {&m_nodes};
    // ApplyDue's list of the changes it applied, kept between ticks for its room.
    std::pmr::vector<ComponentChange*> m_processed {&m_nodes};
};

} // namespace hvn
