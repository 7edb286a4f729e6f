#include "gl/GpuQuerySet.h"

#include "core/HeapShared.h"
#include "gl/GpuQuery.h"
#include "gl/RenderDevice.h"

namespace hvn {

SharedPtr<GpuQuerySet> GpuQuerySet::CreateShared()
{
    return MakeHeapShared<GpuQuerySet>();
}

GpuQuerySet::GpuQuerySet()
{
    (void)StampContextGeneration(m_generation);
}

GpuQuerySet::~GpuQuerySet()
{
    // Every name first, then the references: a query whose last reference is this list is then
    // disposed without names left to delete.
    for (SharedPtr<GpuQuery>& query : m_queries) {
        if (query)
            query->ReleaseNames();
    }
    m_queries.ClearAndFree();
}

}
