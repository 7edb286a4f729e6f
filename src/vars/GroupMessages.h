#pragma once

#include "net/MessageTables.h"
#include "vars/GroupState.h"

namespace hvn {

class PacketBuffer;

// Server message 153: the whole group. An empty body (size 0) empties the group; a format version
// above 1 leaves an empty group with nothing more read. Otherwise the header, the members (with
// names when the flags' bit 2 says so), the names and the group variables are read into a new
// group that then replaces the state whole. Answers Error with the state unchanged without a
// group state, for a body that ends early and for a group variable the definitions do not know.
[[nodiscard]] HandlerStatus HandleGroupFullState(PacketBuffer& body, int size, GroupState* state,
                                                 const GroupDefinitions& definitions);

// Server message 149: a member index, a clear flag (1 empties the member's variables A first) and
// member variables up to the end of the body (`size` bytes from the read position), each set in
// that member's variables A. Answers Error with nothing changed without a group state, for an
// index that addresses no member, for a body that ends inside an entry and for a variable the
// definitions do not know.
[[nodiscard]] HandlerStatus HandleSetGroupMemberVars(PacketBuffer& body, int size, GroupState* state,
                                                     const GroupDefinitions& definitions);

} // namespace hvn
