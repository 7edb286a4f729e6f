/*
 * Sizes byte storage ahead of a refill, reusing the existing elements when the count is unchanged.
 */
#include "definitions/CharArrayTable.h"

#include <cstring>

namespace hvn {

void CharArrayTable::ResetEmpty(uint64_t n)
{
    if (n == m_records.Size()) {
        for (Vector<uint8_t>& record : m_records)
            record.ClearAndFree();
        return;
    }
    m_records.ClearAndFree();
    m_records.Resize(n);
    m_records.Reallocate(n);
}

void ResetZeroed(Vector<uint8_t>& array, uint64_t n)
{
    if (n == array.Size()) {
        // memset needs a valid pointer even for zero bytes, so an empty array skips it.
        if (n != 0)
            std::memset(array.Data(), 0, n);
        return;
    }
    array.ClearAndFree();
    array.AppendZeros(n);
}

} // namespace hvn
