#pragma once

#include "core/AnyValue.h"
#include "core/Vector.h"

#include <cstdint>

namespace hvn {

class PacketBuffer;

// One hook: the client script a component event runs and the arguments handed to it. An empty
// argument is a value of no kind (the record gave no value for it).
struct ComponentHook {
    static constexpr int32_t kCleared = -2;

    int32_t scriptId = kCleared;
    // Typical hooks have at most six arguments and need no allocation of their own.
    SmallVector<AnyValue, 6> arguments;
};

struct HookEntry {
    uint8_t type = 0;
    ComponentHook hook;
};

// A component's hooks by event type (0 to 63), sorted by type with at most one entry per type.
// Cleared hooks keep their entry; the presence mask has bit `type & 63` set exactly when the
// type's entry holds a script, so the common question "no hook of this type?" is one bit test.
//
// Main thread only.
class HookTable {
public:
    // Null when the type has no hook or its hook is cleared.
    [[nodiscard]] const ComponentHook* Find(uint8_t type) const;
    // The type's hook, inserting a cleared one at its sorted place when the type has none.
    ComponentHook& FindOrInsert(uint8_t type);

    [[nodiscard]] uint64_t PresenceMask() const { return m_presence; }
    [[nodiscard]] const Vector<HookEntry>& Entries() const { return m_entries; }

private:
    friend class ComponentHooks;

    Vector<HookEntry> m_entries;
    uint64_t m_presence = 0;
};

// The hook block of one component: the hook table and the trigger id lists of hooks 18 to 23
// (the variable, inventory and stat ids whose changes fire those hooks). Created on the first
// hook a component gets and owned by it.
//
// Main thread only.
class ComponentHooks {
public:
    static constexpr int kIdListCount = 6;
    static constexpr uint8_t kFirstIdListHook = 18;

    // Sets the type's hook, or clears it when hook.scriptId is ComponentHook::kCleared.
    void Set(uint8_t type, const ComponentHook& hook);
    // Reads one hook in its record form and sets it. False when the record has none of this type
    // (a count byte of 0). A read past the record's end is left to the buffer's error flag.
    bool DecodeHook(uint8_t type, PacketBuffer& buffer);

    [[nodiscard]] const ComponentHook* Find(uint8_t type) const { return m_table.Find(type); }
    [[nodiscard]] HookTable& Table() { return m_table; }
    [[nodiscard]] const HookTable& Table() const { return m_table; }
    // The trigger ids of hook kFirstIdListHook + index.
    [[nodiscard]] Vector<int32_t>& IdList(int index) { return m_idLists[index]; }
    [[nodiscard]] const Vector<int32_t>& IdList(int index) const { return m_idLists[index]; }

    // What the change hooks saw at their last visit: the change log's serial, and the counter of
    // each id ring (hooks 18 to 23).
    uint32_t lastSerial = 0;
    uint32_t lastCounters[kIdListCount] = {};

private:
    HookTable m_table;
    SmallVector<int32_t, 1> m_idLists[kIdListCount];
};

// The key triggers of a component: up to 11 slots, each with the key codes and modifier masks that
// fire it and the interval at which a held key repeats it (-1: no repeat).
//
// Main thread only.
class KeyTriggerTable {
public:
    static constexpr int kSlotCount = 11;
    // The slot a held key's trigger enters the target mode with; slots 0 to 9 run options 1 to 10.
    static constexpr int kTargetSlot = 10;
    // What nextFire holds for a slot that must not fire again until its key is released.
    static constexpr int32_t kCleared = 2147483647;

    // The slot's key codes and modifier masks become copies of the given lists (of equal length),
    // and hasTriggers follows: 1 while any slot has a key.
    void SetSlotKeys(int slot, const Vector<int32_t>& keys, const Vector<int32_t>& masks);
    // The slot's typed character (values below 1: none), and hasCharacters: 1 while any slot has one.
    void SetSlotCharacter(int slot, int32_t value);

    // 1 once an entry with a key code other than 0 has been added.
    uint8_t hasTriggers = 0;
    // 1 while a slot has a character other than -1.
    uint8_t hasCharacters = 0;
    Vector<int32_t> keyCodes[kSlotCount];
    Vector<int32_t> modifierMasks[kSlotCount];
    int32_t interval[kSlotCount] = {};
    int32_t scriptKey[kSlotCount] = { -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1 };
    // A typed character that fires the slot (0 or -1: none), the extra delay before the first
    // repeat, and the tick at which the slot may fire again (0: ready).
    int32_t character[kSlotCount] = { -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1 };
    int32_t extraDelay[kSlotCount] = {};
    int32_t nextFire[kSlotCount] = {};
};

} // namespace hvn
