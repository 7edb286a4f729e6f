#pragma once

#include <cstdint>
#include <functional>

namespace hvn {

class GroupState;
class ItemContainerStore;
class ServerSlotTable;
struct VarBitRef;
struct VarRef;

// The server-fed state of the player that the skill, slot table, group and inventory operations
// read. Each store is looked up afresh on every read, since the application may rebuild it; an
// unset or null-answering lookup reads as absent. Main thread only.
struct ScriptPlayerState {
    // Whether the current login is to a members' world (no skill caps then); unset or false
    // before the first login, so the caps apply.
    std::function<bool()> membersWorld;
    std::function<const ServerSlotTable*()> serverSlots;
    // The group holder: null when there is no holder; a holder without a record is a group
    // whose update number is 0 and that has no members, names or header.
    std::function<GroupState*()> group;
    std::function<const ItemContainerStore*()> inventories;
    // The definitions the member-variable reads look up: a member variable by id and a variable
    // bit field by id; false for an id without one (or while there are no definitions).
    std::function<bool(int32_t id, VarRef& out)> memberVariable;
    std::function<bool(int32_t id, VarBitRef& out)> variableBits;
};

} // namespace hvn
