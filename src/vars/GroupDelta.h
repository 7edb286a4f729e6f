#pragma once

#include "net/MessageTables.h"
#include "vars/GroupState.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

class PacketBuffer;

// One operation of a group delta message. Main thread only.
class GroupDeltaPart {
public:
    virtual ~GroupDeltaPart() = default;
    // Reads the part's body; false when the body is short or names an unknown variable.
    [[nodiscard]] virtual bool Decode(PacketBuffer& in, const GroupDefinitions& definitions) = 0;
    // Checks the part's member or name index against the list sizes the earlier parts leave, and
    // updates those sizes as applying it would.
    [[nodiscard]] virtual bool Check(size_t& memberCount, size_t& nameCount) const = 0;
    virtual void Apply(GroupState& state, const GroupDefinitions& definitions) = 0;

    // The part of a type 1..14; null for another type.
    [[nodiscard]] static std::unique_ptr<GroupDeltaPart> Create(uint8_t type);
};

// Server message 179: skips 8 bytes, reads the update number and the parts (until type 0 or a
// type above 14) and, when the number is the state's, applies them in order and advances the
// number. Answers Error without a group state, for a malformed body, or for a part whose index
// does not address an existing member or name (nothing is then applied); an out-of-sequence
// delta is dropped with Handled.
[[nodiscard]] HandlerStatus HandleGroupDelta(PacketBuffer& body, GroupState* state, const GroupDefinitions& definitions);

} // namespace hvn
