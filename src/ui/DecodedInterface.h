#pragma once

#include "core/Vector.h"
#include "ui/Component.h"

#include <cstdint>

namespace hvn {

// One decoded interface: its components by index and its roots. Shared; the interface store keeps
// one reference per loaded interface.
//
// Main thread only (the pool slot it lives in may be given back on any thread).
class DecodedInterface {
public:
    // Copies a component's new hidden flag into every child entry that holds it. Called after an
    // operation changed component.hidden.
    void SetHiddenInLists(Component& component, uint8_t hidden);

    int32_t interfaceId = -1;
    // One entry per record, indexed by component index; an entry without a component (hidden
    // byte 1) for a record that describes none or could not be decoded.
    Vector<ChildEntry> components;
    // The components without a parent, in record order.
    Vector<ChildEntry> roots;
    // Laid out instead of the roots while not empty.
    Vector<ChildEntry> alternativeRoots;
    // The flag the store was asked with when it decoded the interface.
    uint8_t loadFlag = 0;
};

} // namespace hvn
