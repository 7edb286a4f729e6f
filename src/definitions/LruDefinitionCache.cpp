/*
 * Reports a rejected record only when inserting its id into the caller's set succeeds, so repeats
 * stay silent.
 */
#include "definitions/LruDefinitionCache.h"

namespace hvn {

void ReportRejectedRecordOnce(std::set<int32_t>& reported, int32_t id, int32_t typeNumber, const char* why)
{
    if (reported.insert(id).second)
        Report(nullptr, __FILE__, __LINE__, "Definition record %d of type %d rejected: %s", id, typeNumber, why);
}

} // namespace hvn
