#pragma once

// The small holders that start-up builds once and the application keeps for the rest of the
// process. Each fixes only how it starts and what it resets on mode changes; the subsystems that
// fill them (interfaces, handlers, scripts, the tick) give them their meaning. Mode listeners
// among them reset their state in OnModeChanged.
//
// Main thread only.

#include "app/AppMode.h"
#include "core/LruCache.h"
#include "core/PooledHashTable.h"
#include "core/SharedPtr.h"
#include "core/String.h"
#include "core/Vector.h"

#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace hvn {

struct GameRecord;
class InterfaceModelCache;

// An object another subsystem shares with a holder; the holder only keeps it alive.
class HeldObject {
public:
    virtual ~HeldObject() = default;
};
using HeldRef = SharedPtr<HeldObject>;

// The kind of game the client was started for: 1 for the game with id 0, 2 for the game with
// id 3, 0 for any other; 1 until start-up sets it. Display-name comparison and scripts read it.
[[nodiscard]] int32_t CurrentGameKind();
void SetCurrentGameKind(const GameRecord* game);
[[nodiscard]] int32_t GameKindOf(const GameRecord* game);

// Interface component events handed on to the interface side. The interface side installs the
// three handlers; Relay calls the one of the event's kind with the event and this relay, and the
// handler updates the component the event names. Handlers keep what they track by component id
// in `components` (room for an interface's hundred or so without allocating; its bucket count
// stays at 101) and the objects they must keep alive in `references` (256 held inside the relay
// before the storage moves to the heap). Releasing the relay releases both and the handlers.
class ComponentEventRelay {
public:
    enum class EventKind : uint8_t { Press, Release, Drag };
    struct Event {
        EventKind kind = EventKind::Press;
        // Interface id << 16 | component index.
        int32_t componentId = -1;
        int32_t x = 0;
        int32_t y = 0;
    };
    using Handler = std::function<void(const Event&, ComponentEventRelay&)>;

    static constexpr size_t kInlineReferences = 256;
    static constexpr size_t kInlineComponents = 100;
    static constexpr uint64_t kComponentBuckets = 101;
    // What the table's primes make of the 101 buckets asked for, so the array stays inside too.
    static constexpr size_t kComponentBucketRoom = 103;

    ComponentEventRelay() : components(kComponentBuckets) {}

    // Hands the event to its kind's handler: nothing while the relay is disabled or when no
    // handler is installed (false then). A relayed event becomes the last one (`lastComponent`);
    // a drag marks the relay as dragging until a release.
    bool Relay(const Event& event);

    Handler onPress;
    Handler onRelease;
    Handler onDrag;
    bool enabled = true;
    bool dragging = false;
    // The component of the last relayed event; -1 before the first.
    int32_t lastComponent = -1;
    PooledHashTable<int64_t, int32_t, kInlineComponents, kComponentBucketRoom> components;
    SmallVector<HeldRef, kInlineReferences> references;
};

// The mode listener of an object whose state belongs to no mode (the script cache, the script
// runner): it is told of every change like the others and keeps everything.
class ModeIndependentLink final : public AppModeListener {
public:
    void OnModeChanged(AppMode, AppMode) override {}
};

// Owns the interface model cache, which interfaces make on first use; it starts empty, keeps the
// cache across mode changes and destroys it with itself.
class InterfaceModelCacheHolder final : public AppModeListener {
public:
    InterfaceModelCacheHolder();
    ~InterfaceModelCacheHolder();
    void OnModeChanged(AppMode, AppMode) override {}

    std::unique_ptr<InterfaceModelCache> cache;
};

// What the login screen links to: a text, a counter and two shared objects; any mode change
// forgets them.
class LoginLinks final : public AppModeListener {
public:
    void OnModeChanged(AppMode, AppMode) override;

    String text;
    int32_t counter = 0;
    HeldRef first;
    HeldRef second;
};

// Pending state changes to send to the server and the callbacks waiting on them. A change that
// neither enters nor leaves the connection-lost mode forgets them; a lost connection keeps them
// for the reconnect.
class ClientStateSync final : public AppModeListener {
public:
    struct PendingChange {
        int32_t id = 0;
        int32_t value = 0;
    };
    struct CallbackNode {
        std::function<void()> onSent;
        std::function<void()> onApplied;
        std::function<void()> onFailed;
    };

    void OnModeChanged(AppMode current, AppMode next) override;

    std::array<std::vector<PendingChange>, 2> pending;
    std::vector<CallbackNode> callbacks;
    int32_t counter = 0;
    bool flag = false;
};

// Objects and callables the server-message handlers share; not told of mode changes.
class HandlerSharedState {
public:
    std::array<HeldRef, 4> references;
    std::function<void()> first;
    std::function<void()> second;
};

// Player names with their two display forms, and the callables that act on them.
class PlayerNameList {
public:
    struct Entry {
        String name;
        String displayName;
        String previousName;
    };
    String filter;
    String selected;
    std::vector<Entry> entries;
    std::array<std::function<void()>, 6> callables;
    int32_t counter = 0;
};

// One shared object and one borrowed pointer.
class SharedRefSlot {
public:
    HeldRef reference;
    const void* pointer = nullptr;
};

// Callables run by the tick. Leaving the login screen drops the two callable lists.
class TickCallbackLists final : public AppModeListener {
public:
    struct Record {
        std::function<void()> callable;
        std::function<void()> onDone;
    };
    void OnModeChanged(AppMode current, AppMode next) override;

    std::vector<std::vector<uint8_t>> buffers;
    std::vector<Record> first;
    std::vector<Record> second;
    int32_t counterA = 0;
    int32_t counterB = 0;
};

// Three groups of eight records of seven values.
class SlotRecordTable final : public AppModeListener {
public:
    using Record = std::array<int32_t, 7>;
    static constexpr Record kEmptyRecord = {0, 0, -1, 0, 0, 0, 0};
    SlotRecordTable();
    void OnModeChanged(AppMode, AppMode) override {}

    std::array<std::array<Record, 8>, 3> groups;
};

// Counters of the interface side: six groups of 64 values, and 11 records that point back here.
class InterfaceCounters final : public AppModeListener {
public:
    struct Group {
        std::array<int32_t, 64> values {};
        int32_t count = 0;
    };
    struct BackRecord {
        InterfaceCounters* owner = nullptr;
        int32_t count = 0;
    };
    InterfaceCounters();
    // Entering the login screen or the lobby sets every group's and record's count to 0.
    void OnModeChanged(AppMode, AppMode next) override;

    int32_t value = 1;
    std::array<Group, 6> groups;
    std::array<BackRecord, 11> records;
};

// The list a script walks and its position; any mode change ends the walk.
class ScriptListCursor final : public AppModeListener {
public:
    void OnModeChanged(AppMode, AppMode) override;

    const void* list = nullptr;
    int32_t index = -1;
};

// Buffers that live until they expire; any mode change drops them all.
class TickExpiryList final : public AppModeListener {
public:
    struct Entry {
        std::vector<uint8_t> buffer;
        uint64_t expiresAtTick = 0;
    };
    void OnModeChanged(AppMode, AppMode) override { entries.clear(); }

    std::vector<Entry> entries;
};

// Objects handed to the application for the current mode, which it owns, and one held model;
// any mode change destroys them all. Room for five objects before the list allocates.
class OwnedObjectList final : public AppModeListener {
public:
    static constexpr size_t kInlineObjects = 5;
    void OnModeChanged(AppMode, AppMode) override;

    SmallVector<std::unique_ptr<HeldObject>, kInlineObjects> objects;
    std::unique_ptr<HeldObject> heldModel;
};

// Two caches of shared objects (64 and 32 entries); the tick expires what has been idle for
// 500 ticks and that nobody else holds.
class SharedLruCachePair {
public:
    static constexpr uint64_t kIdleTicks = 500;
    SharedLruCachePair() : first(64), second(32) {}
    void ExpireIdle();

    LruCache<HeldObject, 64> first;
    LruCache<HeldObject, 32> second;
};

// Two lists of records that own buffers.
class ListPairRecord {
public:
    std::vector<std::vector<uint8_t>> first;
    std::vector<std::vector<uint8_t>> second;
};

// Texts with a value each, a current text and a limit.
class TextRecordList {
public:
    struct Entry {
        String text;
        int32_t value = 0;
    };
    TextRecordList() { entries.reserve(10); }

    std::vector<Entry> entries;
    String current;
    int32_t limit = INT_MAX;
    bool flag = false;
};

} // namespace hvn
