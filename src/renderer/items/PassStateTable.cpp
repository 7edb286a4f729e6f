#include "renderer/items/PassStateTable.h"

namespace hvn {

PassStateTable::~PassStateTable()
{
    // The last passes' programs go first, the order in which the passes were set up reversed.
    for (size_t pass = kPassCount; pass-- > 0;)
        m_passes[pass].program.Reset();
}

} // namespace hvn
