#pragma once

#include <cstdint>

namespace hvn {

// Where the records of one definition type live. With a group shift of 0 every such type shares
// one archive in which the group is the type number and the file the id; with a shift s the type
// has an archive of its own and an id packs group (id >> s) and file (the low s bits).
struct DefinitionTypeDescriptor {
    int32_t typeNumber = -1;
    int32_t groupShift = 0;
};

} // namespace hvn
