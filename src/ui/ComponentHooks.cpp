/*
 * Stores a component's script hooks by type, decodes them from a packet, and keeps the key
 * triggers. HookTable holds its entries sorted by type beside a word of presence bits, so Find can
 * mostly answer for an absent hook without searching. DecodeHook builds a hook and passes it to
 * Set, which updates bits and entries together.
 */
#include "ui/ComponentHooks.h"

#include "core/PacketBuffer.h"
#include "core/String.h"
#include "ui/SortedVector.h"

#include <utility>

namespace hvn {

namespace {

size_t LowerBoundOfType(const Vector<HookEntry>& entries, uint8_t type)
{
    return VectorLowerBound(entries, type, [](const HookEntry& e) { return int32_t(e.type); });
}

} // namespace

const ComponentHook* HookTable::Find(uint8_t type) const
{
    if ((m_presence >> (type & 63) & 1) == 0)
        return nullptr;
    size_t at = LowerBoundOfType(m_entries, type);
    // Clearing a hook keeps its entry, so a cleared script id has to be treated as absent here.
    if (at == m_entries.Size() || m_entries[at].type != type || m_entries[at].hook.scriptId == ComponentHook::kCleared)
        return nullptr;
    return &m_entries[at].hook;
}

// Inserting keeps the order the search relies on: type 5 goes between 3 and 9. The reference may
// not survive a later insertion.
ComponentHook& HookTable::FindOrInsert(uint8_t type)
{
    size_t at = LowerBoundOfType(m_entries, type);
    if (at < m_entries.Size() && m_entries[at].type == type)
        return m_entries[at].hook;
    HookEntry entry;
    entry.type = type;
    VectorInsertAt(m_entries, at, std::move(entry));
    return m_entries[at].hook;
}

void ComponentHooks::Set(uint8_t type, const ComponentHook& hook)
{
    const uint64_t bit = uint64_t(1) << (type & 63);
    if (hook.scriptId == ComponentHook::kCleared)
        m_table.m_presence &= ~bit;
    else
        m_table.m_presence |= bit;
    ComponentHook& target = m_table.FindOrInsert(type);
    target.scriptId = hook.scriptId;
    // Skipped when the caller passes the stored hook itself, so its arguments are not assigned
    // from themselves.
    if (&target != &hook)
        target.arguments.Assign(hook.arguments);
}

bool ComponentHooks::DecodeHook(uint8_t type, PacketBuffer& buffer)
{
    const uint8_t count = buffer.ReadU8();
    // The count includes the call item: 3 means a script id and two arguments. Zero means no hook
    // and leaves the table unchanged; returning here also keeps count - 1 from going negative.
    if (count == 0)
        return false;
    ComponentHook hook;
    hook.arguments.Resize(count - 1);
    buffer.ReadU8();  // the kind of the call item carries nothing
    hook.scriptId = buffer.ReadInt32BE();
    for (uint32_t i = 1; i < count; ++i) {
        const uint8_t kind = buffer.ReadU8();
        if (kind == 0) {
            hook.arguments[i - 1].SetU32(buffer.ReadU32());
        } else if (kind == 1) {
            String text;
            buffer.ReadCString(text);
            hook.arguments[i - 1].AdoptString(text);
        }
    }
    Set(type, hook);
    return true;
}

} // namespace hvn

namespace hvn {

void KeyTriggerTable::SetSlotKeys(int slot, const Vector<int32_t>& keys, const Vector<int32_t>& masks)
{
    keyCodes[slot] = keys;
    modifierMasks[slot] = masks;
    // The flag covers all slots, so emptying one leaves it at 1 while another still has keys.
    bool any = !keys.IsEmpty();
    for (int i = 0; i < kSlotCount && !any; ++i)
        any = !keyCodes[i].IsEmpty();
    hasTriggers = any ? 1 : 0;
}

void KeyTriggerTable::SetSlotCharacter(int slot, int32_t value)
{
    character[slot] = value;
    bool any = value >= 1;
    for (int i = 0; i < kSlotCount && !any; ++i)
        any = character[i] != -1;
    hasCharacters = any ? 1 : 0;
}

} // namespace hvn
