#include "definitions/TemplateNameSource.h"

#include "definitions/DualSourceCache.h"

#include <algorithm>

namespace hvn {

namespace {

// Ids of the second source start at 0x8000: more files than that would run into the next range.
int32_t Clamped(uint32_t count)
{
    return int32_t(std::min<uint32_t>(count, DualSourceCache::kSecondSourceBase));
}

} // namespace

int32_t TemplateNameSource::FirstCount() const
{
    const DualSourceCache* cache = Cache();
    return cache != nullptr ? Clamped(cache->TemplateCount(false)) : 0;
}

int32_t TemplateNameSource::SecondCount() const
{
    const DualSourceCache* cache = Cache();
    return cache != nullptr ? Clamped(cache->TemplateCount(true)) : 0;
}

bool TemplateNameSource::Describe(int32_t id, String& name, bool& searchable)
{
    DualSourceCache* cache = Cache();
    if (cache == nullptr || id < 0)
        return false;
    const SharedRef<TextTemplate> record = cache->GetRecord(uint32_t(id));
    if (!record)
        return false;
    name = record->JoinPieces();
    searchable = record->flag;
    return true;
}

} // namespace hvn
