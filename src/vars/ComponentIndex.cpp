/*
 * Queues property changes by kind, id and slot and applies them once per tick. A setter finds or
 * creates the record, then either marks it with a server value or, for a script's own change,
 * postpones it. m_records owns the changes while the apply and touch sets merely point into it, so
 * a change must leave its set before its record is erased. ApplyDue drains both sets through
 * ApplyChange, which routes each change to a variable, the world target or a component, and then
 * acknowledges the message counter.
 */
#include "vars/ComponentIndex.h"

#include "core/String.h"
#include "net/ClientMessage.h"
#include "net/ServerConnection.h"
#include "vars/ChangeableComponent.h"
#include "vars/VarDomain.h"
#include "vars/VarValue.h"

#include <algorithm>
#include <cstring>

namespace hvn {
namespace {

// Tells a value that was never stored from a stored 0; the model change needs the difference to
// leave a field as it is.
bool Present(const TypedValue& value)
{
    return !value.value.IsEmpty();
}

// Accepts an Int-typed value or one whose payload has the TypeIdU32 type; anything else, an empty
// value included, reads as 0.
int32_t IntValue(const TypedValue& value)
{
    return KindOf(value.baseType) == VarKind::Int || value.value.TypeId() == AnyValue::TypeIdU32() ? IntOf(value) : 0;
}

TypedValue IntTyped(int32_t v)
{
    return MakeIntValue(v);
}

bool IsTextType(uint8_t type)
{
    return type == 4 || type == 10 || type == 12 || type == 13;
}

bool IsGraphicType(uint8_t type)
{
    return type == 5 || type == 10 || type == 12 || type == 13;
}

bool IsContainerType(uint8_t type)
{
    return type == 0 || type == 11 || type == 15;
}

// The component types a change may act on at all.
bool IsListedType(uint8_t type)
{
    return IsContainerType(type) || type == 4 || type == 5 || type == 6 || type == 10 || type == 12 || type == 13;
}

constexpr uint8_t kModelType = 6;

} // namespace

ComponentChange& ComponentIndex::FindById(int32_t kind, int32_t id, int32_t slot)
{
    return FindOrCreate(kind, id, nullptr, slot);
}

ComponentChange& ComponentIndex::FindOrCreate(int32_t kind, int32_t id, bool* created, int32_t slot)
{
    // Only an insertion takes a sequence number, so updating a queued change keeps its place in
    // the order. Map nodes do not move, so the returned reference and the pointers in the sets
    // stay valid until the record is erased.
    auto [it, inserted] = m_records.try_emplace(Key {kind, id, slot});
    if (inserted) {
        ComponentChange& change = it->second;
        change.kind = kind;
        change.id = id;
        change.slot = slot;
        change.sequence = m_nextSequence++;
    }
    if (created != nullptr)
        *created = inserted;
    return it->second;
}

const ComponentChange* ComponentIndex::Find(int32_t kind, int32_t id, int32_t slot) const
{
    auto it = m_records.find(Key {kind, id, slot});
    return it == m_records.end() ? nullptr : &it->second;
}

void ComponentIndex::RemoveFromSets(ComponentChange& change)
{
    // The two flags mirror membership and must change together with the sets, or a set would keep
    // a pointer to an erased record.
    if (change.inTouchSet) {
        m_touchSet.erase(change.sequence);
        change.inTouchSet = false;
    }
    if (change.inApplySet) {
        m_applySet.erase(change.sequence);
        change.inApplySet = false;
    }
}

void ComponentIndex::Unschedule(ComponentChange& change)
{
    change.hasServerValue = true;
    // A touched change stays in the touch set, and the server value stored in it waits for the
    // expiry. The expiry is not reset, so this holds until the record is removed.
    if (change.expiry != 0)
        return;
    RemoveFromSets(change);
    m_applySet.emplace(change.sequence, &change);
    change.inApplySet = true;
}

void ComponentIndex::Touch(ComponentChange& change)
{
    // Touched at 1000 a change is due at 1500; touched again at 1200 it moves to 1700. A change
    // already waiting in the apply set is moved over, which keeps it in one set at a time.
    change.expiry = m_host.NowMilliseconds() + kHoldMilliseconds;
    RemoveFromSets(change);
    m_touchSet.emplace(change.sequence, &change);
    change.inTouchSet = true;
}

void ComponentIndex::SetIntTriple(int32_t kind, bool set, int32_t uid, int32_t value1, int32_t value2,
                                  int32_t value3)
{
    ComponentChange& change = FindById(kind, uid);
    if (!set) {
        Touch(change);
        return;
    }
    Unschedule(change);
    change.value1 = IntTyped(value1);
    change.value2 = IntTyped(value2);
    change.value3 = IntTyped(value3);
}

void ComponentIndex::SetViewOffsets(bool set, int32_t uid, int32_t first, int32_t second, int32_t third)
{
    SetIntTriple(10, set, uid, first, second, third);
}

void ComponentIndex::SetView(bool set, int32_t uid, int32_t first, int32_t second, int32_t third)
{
    SetIntTriple(8, set, uid, first, second, third);
}

void ComponentIndex::SetModelTriple(bool set, int32_t uid, int32_t first, int32_t second, int32_t third)
{
    // The model kind keeps its first two values the other way round.
    SetIntTriple(4, set, uid, second, first, third);
}

// Uses the layout that kind 4 is applied with: value1 is the model id, value2 its type and value3
// the third field.
void ComponentIndex::SetModel(int32_t uid, int32_t kindCode, int32_t modelValue, int32_t parameter)
{
    ComponentChange& change = FindById(4, uid);
    Unschedule(change);
    change.value1 = IntTyped(modelValue);
    change.value2 = IntTyped(kindCode);
    change.value3 = IntTyped(parameter);
}

void ComponentIndex::SetMarker(bool set, int32_t sourceX, int32_t sourceZ, uint32_t packedLow, uint32_t packedHigh,
                               int32_t targetX, int32_t targetZ, int32_t targetLevel)
{
    // The id is fixed at 0, so there is one marker record and a newer marker replaces the one
    // still queued.
    ComponentChange& change = FindById(14, 0);
    if (!set) {
        Touch(change);
        return;
    }
    Unschedule(change);
    change.value1 = MakeCoordValue(AnyCoord {-1, float(sourceX), 0.0f, float(sourceZ)});
    // The high half is widened before the shift so that its bits are kept: high 1 and low 2 give
    // 4294967298.
    change.value2 = MakeLongValue(int64_t(uint64_t(packedHigh) << 32 | packedLow));
    change.value3 = MakeCoordValue(AnyCoord {targetLevel, float(targetX), 0.0f, float(targetZ)});
}

void ComponentIndex::SetVarBits(const VarBitRef& bits, int32_t value)
{
    bool created = false;
    ComponentChange& change = FindOrCreate(1, bits.base.id, &created);
    // A new record starts from the domain's value. An existing one already holds queued bits, so
    // two fields of the same variable set in one tick are both kept.
    if (created) {
        VarDomain* domain = m_host.SyncedVars();
        change.value1 = domain != nullptr ? domain->GetValue(bits.base) : TypedValue {};
    }
    uint32_t v = uint32_t(IntValue(change.value1));
    uint32_t mask = bits.Mask();
    if (value >= 0 && uint32_t(value) <= mask) {
        uint32_t low = uint32_t(bits.lowBit);
        // Replaces only the bits under the shifted mask. With v 0xAB, lowBit 4, mask 0xF and value
        // 3, the masked difference is 0x90 and v becomes 0x3B. A value of 16 would not fit that
        // mask and leaves v unchanged.
        v ^= (mask << low) & (v ^ (uint32_t(value) << low));
    }
    Unschedule(change);
    change.value1 = IntTyped(int32_t(v));
}

void ComponentIndex::SetKeyedString(bool set, int32_t key, const String& text)
{
    ComponentChange& change = FindById(3, key);
    if (!set) {
        Touch(change);
        return;
    }
    Unschedule(change);
    change.value1 = MakeStringValue(text);
}

void ComponentIndex::EraseRecords(const std::vector<RecordKey>& keys)
{
    for (const RecordKey& key : keys) {
        if (m_records.empty())
            return;
        // The search answers the first key not below the wanted one: asked for (3, 7, 0) it may
        // land on (3, 9, 0), hence the equality test.
        auto it = m_records.lower_bound(Key {key.kind, key.id, key.slot});
        if (it == m_records.end() || it->first != Key {key.kind, key.id, key.slot})
            continue;
        ComponentChange& change = it->second;
        // The sets point at the change: it leaves them before its node is released.
        RemoveFromSets(change);
        change.value3 = TypedValue {};
        change.value2 = TypedValue {};
        change.value1 = TypedValue {};
        m_records.erase(it);
    }
}

std::vector<const ComponentChange*> ComponentIndex::ApplyOrder() const
{
    std::vector<const ComponentChange*> order;
    for (const auto& [sequence, change] : m_applySet)
        order.push_back(change);
    return order;
}

void ComponentIndex::ApplyDue()
{
    m_processed.clear();
    // A change that answers false stays in its set and is tried again next tick, which is how a
    // variable waits for its definition.
    for (auto& [sequence, change] : m_applySet)
        if (ApplyChange(*change))
            m_processed.push_back(change);
    uint64_t now = m_host.NowMilliseconds();
    for (auto& [sequence, change] : m_touchSet)
        if (change->expiry <= now && ApplyChange(*change))
            m_processed.push_back(change);
    // Removal waits until both loops are done, because erasing from a set while walking it would
    // invalidate the iterator. Each change leaves its set first, since erasing the record destroys
    // it.
    for (ComponentChange* change : m_processed) {
        RemoveFromSets(*change);
        m_records.erase(Key {change->kind, change->id, change->slot});
    }
    m_processed.clear();
    m_host.ChangesApplied();

    // The flag is lowered only after a successful send. Without a connection or message it stays
    // up, and a later tick sends the counter as it stands then, so one acknowledgement can cover
    // several messages.
    if (!m_changed)
        return;
    SharedPtr<ServerConnection> connection = m_host.ActiveConnection();
    if (!connection)
        return;
    SharedPtr<ClientMessage> message = ClientMessage::Begin(*connection, kAckMessage);
    if (!message)
        return;
    message->Buffer().WriteU32(m_counter);
    if (ClientMessage::Send(*connection, message))
        m_changed = false;
}

bool ComponentIndex::ApplyVariable(ComponentChange& change, int32_t ring)
{
    VarRef variable;
    // Answering false keeps the change queued with its value.
    if (!m_host.FindVariable(change.id, variable))
        return false;
    if (VarDomain* domain = m_host.SyncedVars())
        domain->SetValue(variable, change.value1);
    m_host.NoteVariableChanged(ring, change.id);
    return true;
}

bool ComponentIndex::ApplyChange(ComponentChange& change)
{
    if (!change.hasServerValue)
        return true;
    switch (change.kind) {
    case 1: return ApplyVariable(change, 0);
    case 2: return ApplyVariable(change, 1);
    case 14: {
        // A value of the wrong kind is replaced by a default coordinate or a zero selector,
        // because the typed accessors may only be used on a matching kind.
        AnyCoord source = KindOf(change.value1.baseType) == VarKind::Coord ? change.value1.value.AsCoord() : AnyCoord {};
        AnyCoord target = KindOf(change.value3.baseType) == VarKind::Coord ? change.value3.value.AsCoord() : AnyCoord {};
        uint64_t selector = KindOf(change.value2.baseType) == VarKind::Long ? uint64_t(LongOf(change.value2)) : 0;
        m_host.SetWorldTarget(source, selector, target);
        return true;
    }
    case 16: return true;
    default: break;
    }
    if (change.kind < 1 || change.kind > 21)
        return true;
    // Unlike a variable, a change for a component that is absent or of an unlisted type is used up
    // and does not wait for it to appear.
    ChangeableComponent* component = m_host.FindComponent(change.id);
    if (component != nullptr && IsListedType(component->Type()))
        ApplyToComponent(change, *component);
    return true;
}

void ComponentIndex::ApplyToComponent(ComponentChange& change, ChangeableComponent& component)
{
    const uint8_t type = component.Type();
    // Read up front for every kind; a value that is absent or no integer gives 0 here, so cases
    // that care test the typed value itself.
    const int32_t v1 = IntValue(change.value1);
    const int32_t v2 = IntValue(change.value2);
    const int32_t v3 = IntValue(change.value3);
    switch (change.kind) {
    case 3: {
        if (KindOf(change.value1.baseType) != VarKind::String)
            return;
        const String& text = change.value1.value.AsString();
        if (type == 13)
            component.SetInputText(text);
        else if (type == 4 || type == 10 || type == 12)
            component.SetText(text);
        return;
    }
    case 4: {
        if (type != kModelType)
            return;
        ChangeableComponent::ModelValues values = component.Model();
        // The built model is released before a field that really differs is replaced; an equal
        // value leaves it alone.
        auto update = [&](int32_t& field, int32_t next) {
            if (field == next)
                return;
            component.ReleaseBuiltModel();
            field = next;
        };
        update(values.id, v1);
        // An absent second or third value keeps the component's current field instead of setting
        // it to 0.
        if (Present(change.value2))
            update(values.type, v2);
        if (Present(change.value3))
            update(values.third, v3);
        component.SetModel(values);
        component.ClearBuiltModel();
        return;
    }
    case 5:
        // The animation already playing is not restarted, so a repeated server value does not set
        // it back.
        if (type == kModelType && component.AnimationId() != v1)
            component.RestartAnimation(v1);
        return;
    // Kinds 6, 7, 9 and 11 have no type test of their own; the listed-type check in ApplyChange is
    // their only filter.
    case 6: component.SetColour(uint32_t(v1)); return;
    case 7: component.SetChildFlag(v1 != 0); return;
    case 8: {
        if (type != kModelType)
            return;
        // The scale is relative to a size of 32 when a model reference is set: 1000 with an
        // optional size of 64 becomes 500. Without an optional size the width is used, and 128
        // gives 250. The product is formed in 64 bits so that it cannot overflow.
        int32_t scale = v3;
        if (component.ModelReference() != -1) {
            if (component.OptionalSize() >= 1)
                scale = int32_t(int64_t(scale) * 32 / component.OptionalSize());
            else if (component.Width() > 0)
                scale = int32_t(int64_t(scale) * 32 / component.Width());
        }
        component.SetView(v1, v2, scale);
        return;
    }
    case 9:
        component.SetFirstTypeValue(v1);
        component.SetSecondTypeValue(v2);
        return;
    case 10:
        if (type == kModelType)
            component.SetViewOffsets(uint32_t(v1), uint32_t(v2), v3);
        return;
    case 11: {
        ChangeableComponent::Placement placement = component.GetPlacement();
        // Compared before the placement is overwritten, so the notification goes out only if the
        // position or a mode really differs.
        bool changed = placement.xMode != 0 || placement.yMode != 0 || placement.currentX != v1
                       || placement.currentY != v2;
        placement = {v1, v2, 0, 0, v1, v2};
        component.SetPlacement(placement);
        if (changed)
            component.NotifyChanged();
        return;
    }
    case 12: {
        if (!IsContainerType(type))
            return;
        // Content 500 in a view of 200 gives a range of 300, so 400 is cut to 300. Content shorter
        // than the view gives a negative range, and the outer max turns that into 0.
        int32_t range = component.ContentHeight() - component.ViewHeight();
        int32_t y = std::max(0, std::min(v1, range));
        if (y != component.ScrollY())
            component.SetScrollY(y);
        return;
    }
    case 13:
        if (IsGraphicType(type))
            component.SetGraphic(v1);
        return;
    case 15:
        if (IsTextType(type))
            component.SetFont(v1);
        return;
    case 17:
        // The first value is the slot to substitute, and only 0 to 15 are accepted.
        if (type == kModelType && v1 >= 0 && v1 <= 15)
            component.SetSubstitution(v1, v2, v3);
        return;
    case 18:
        if (type == kModelType)
            component.SetModelTriple(v1, v2, v3);
        return;
    case 19:
        if (IsTextType(type))
            component.SetTextFlag(v1 != 0);
        return;
    case 20:
        if (IsGraphicType(type))
            component.SetGraphicFlag(v1 != 0);
        return;
    case 21:
        if (IsTextType(type))
            component.SetTextSecondFlag(v1 != 0);
        return;
    default: return;
    }
}

void ComponentIndex::OnAppModeChange(int32_t current, int32_t next)
{
    // Losing the connection and coming back from that mode keep the queue and the counter.
    if (current == kConnectionLostMode || next == kConnectionLostMode)
        return;
    // The sets are emptied before the records they point to. The sequence numbering goes on, so
    // later changes still get fresh numbers.
    m_applySet.clear();
    m_touchSet.clear();
    m_records.clear();
    m_counter = 0;
    m_changed = false;
}

} // namespace hvn
