/*
 * Provides the single process-wide set of transfer counters, built on first use.
 */
#include "net/NetStats.h"

namespace hvn {

NetStats& NetStats::Instance()
{
    static NetStats stats;
    return stats;
}

} // namespace hvn
