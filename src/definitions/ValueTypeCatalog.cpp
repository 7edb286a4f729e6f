/*
 * Holds the installed catalog in one atomic pointer; release and acquire let a reading thread see
 * the finished object.
 */
#include "definitions/ValueTypeCatalog.h"

#include <atomic>

namespace hvn {

namespace {

std::atomic<const ValueTypeCatalog*> g_catalog { nullptr };

} // namespace

void ValueTypeCatalog::Install(const ValueTypeCatalog* catalog)
{
    g_catalog.store(catalog, std::memory_order_release);
}

const ValueTypeCatalog* ValueTypeCatalog::Installed()
{
    return g_catalog.load(std::memory_order_acquire);
}

} // namespace hvn
