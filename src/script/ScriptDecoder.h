#pragma once

#include "archive/ArchiveStatus.h"

namespace hvn {

class PacketBuffer;
class Script;
class ScriptReferenceResolver;

// Turns the bytes of one compiled script file into a Script record.
//
// File layout (big-endian): the name up to its NUL; the instruction stream up to T = N - 18 - L;
// at T the instruction count (int32) and six uint16 counts (int, object, long locals; int,
// object, long arguments); the switch block (a table count byte, then per table an entry count
// (uint16) and {key int32, offset int32} entries); at N - 2 the switch block length L (uint16).
//
// The bytes come from the network, so every field is checked: anything that does not fit the
// layout answers NotFound and the record must not be used. Main thread only.
class ScriptDecoder {
public:
    // script arrives with its id set and everything else empty. resolver may be null: every
    // variable reference then stays unresolved and fails the run that meets it.
    [[nodiscard]] static ArchiveStatus Decode(Script& script, const PacketBuffer& file, ScriptReferenceResolver* resolver);
};

} // namespace hvn
