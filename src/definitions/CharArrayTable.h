#pragma once

#include "core/Vector.h"

#include <cstdint>

namespace hvn {

// One owned byte array per archive group, sized once when the owner learns the group count and
// then filled record by record.
//
// Not synchronised: its owner's thread.
class CharArrayTable {
public:
    // Makes the table hold n empty records. Records of another count are replaced, so that every
    // index below n is always a record (a table kept at its old count would let an owner index
    // past it).
    void ResetEmpty(uint64_t n);

    [[nodiscard]] uint64_t Count() const { return m_records.Size(); }
    [[nodiscard]] Vector<uint8_t>& At(uint64_t i) { return m_records.Data()[i]; }
    [[nodiscard]] const Vector<uint8_t>& At(uint64_t i) const { return m_records.Data()[i]; }

private:
    Vector<Vector<uint8_t>> m_records;
};

// Sizes a byte array to n zero bytes, keeping its storage when the size is unchanged.
void ResetZeroed(Vector<uint8_t>& array, uint64_t n);

} // namespace hvn
