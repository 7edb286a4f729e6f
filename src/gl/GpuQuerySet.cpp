#include "gl/GpuQuerySet.h"

#include "core/HeapShared.h"
#include "gl/GpuQuery.h"
#include "gl/RenderDevice.h"

#include <GL/glew.h>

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
    Clear();
    m_queries.ClearAndFree();
}

uint32_t GpuQuerySet::TargetOf(uint32_t type)
{
    switch (type) {
    case kAnySamplesPassed: return GL_ANY_SAMPLES_PASSED;
    case kSamplesPassed: return GL_SAMPLES_PASSED;
    case kTimeElapsed: return GL_TIME_ELAPSED;
    case kTimestamp: return GL_TIMESTAMP;
    default: return 0;
    }
}

void GpuQuerySet::Clear()
{
    // Every name first, then the references: a query whose last reference is this list is then
    // disposed without names left to delete.
    for (SharedPtr<GpuQuery>& query : m_queries) {
        if (query)
            query->ReleaseNames();
    }
    m_queries.Clear();
}

void GpuQuerySet::StampGeneration()
{
    (void)StampContextGeneration(m_generation);
}

}
