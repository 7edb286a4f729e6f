/*
 * Releases GL names explicitly, since other references could keep a query object alive.
 */
#include "models/PartQueryList.h"

#include "gl/GpuQuery.h"

namespace hvn {

void PartQueryList::Clear()
{
    for (SharedPtr<GpuQuery>& query : queries) {
        if (query)
            query->ReleaseNames();
    }
    queries.Clear();
}

} // namespace hvn
