/*
 * Keeps received server values apart from the visible ones, with a queue deciding when a received
 * value is copied across. Local sets write the visible value at once and queue a hold, and
 * PopDueChange later commits or discards entries.
 */
#include "vars/PlayerVarDomain.h"

#include "core/FrameClock.h"
#include "vars/VarValue.h"

namespace hvn {

PlayerVarDomain::PlayerVarDomain(Clock clock, DefinitionLoaded loaded)
    : m_clock(std::move(clock))
    , m_definitionLoaded(std::move(loaded))
{
    m_queue.reserve(129);
}

uint64_t PlayerVarDomain::Now() const
{
    return m_clock ? m_clock() : FrameClock::Global().NowMilliseconds();
}

TypedValue PlayerVarDomain::GetValue(const VarRef& variable)
{
    return VarDomain::GetValue(variable);
}

void PlayerVarDomain::SetValue(const VarRef& variable, const TypedValue& value)
{
    StoreValue(variable.id, value);
    m_cachedIndex = -1;
    // Replaces any entry already there, so a server value still waiting to be committed is not
    // shown over the local one.
    m_queue[variable.id] = Entry {Now() + kHoldTime, false};
}

void PlayerVarDomain::ReceiveServerValue(int32_t id, const TypedValue& value)
{
    AssignValue(m_received[id], value);
    auto it = m_queue.find(id);
    if (it == m_queue.end()) {
        m_queue.emplace(id, Entry {kImmediateTime, true});
        return;
    }
    // A hold already turned into a commit keeps its due time, so steady server values cannot
    // postpone it; the commit takes the latest received value.
    if (it->second.due != kImmediateTime && !it->second.commit)
        it->second = Entry {Now() + kHoldTime, true};
}

void PlayerVarDomain::SetServerBits(const VarBitRef& bits, int32_t value)
{
    auto it = m_received.find(bits.base.id);
    if (it == m_received.end())
        it = m_received.emplace(bits.base.id, DefaultOf(bits.base)).first;
    uint32_t current = KindOf(it->second.baseType) == VarKind::Int ? uint32_t(IntOf(it->second)) : 0u;
    const uint32_t mask = bits.Mask();
    if (value >= 0 && uint32_t(value) <= mask) {
        const uint32_t low = uint32_t(bits.lowBit);
        // Flips just the differing bits inside the field: 0x12 with low bit 4, mask 0xF and value
        // 3 becomes 0x32.
        current ^= (mask << low) & (current ^ (uint32_t(value) << low));
    }
    ReceiveServerValue(bits.base.id, MakeIntValue(int32_t(current)));
}

const TypedValue* PlayerVarDomain::ReceivedValue(int32_t id) const
{
    auto it = m_received.find(id);
    return it != m_received.end() ? &it->second : nullptr;
}

int32_t PlayerVarDomain::PopDueChange()
{
    uint64_t now = Now();
    int32_t committed = -1;
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        int32_t id = it->first;
        // Copied because the erase below destroys the entry.
        const Entry entry = it->second;
        // A hold set at 1000 is due from 1501 on.
        if (now <= entry.due || (m_definitionLoaded && !m_definitionLoaded(id))) {
            ++it;
            continue;
        }
        it = m_queue.erase(it);
        if (!entry.commit)
            continue; // an expired hold
        StoreValue(id, m_received[id]);
        m_cachedIndex = -1;
        committed = id;
        // One commit per call, so the caller repeats until -1 to drain everything due.
        break;
    }
    return committed;
}

void PlayerVarDomain::Clear()
{
    m_received.clear();
    VarDomain::Clear();
    m_queue.clear();
    m_cachedIndex = -1;
}

} // namespace hvn
