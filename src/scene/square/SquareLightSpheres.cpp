// Where the point-light collection of each view leaves the spheres of every square's visible
// lights.
#include "scene/square/SquareLightSpheres.h"

namespace hvn {

SquareLightSpheres& SquareLightSpheres::Instance()
{
    // Never destroyed: squares still alive while the process ends take their records out of it.
    static SquareLightSpheres* const instance = new SquareLightSpheres();
    return *instance;
}

SquareLightRecord* SquareLightSpheres::Lookup(int32_t key)
{
    return m_entries[key].lock().get();
}

void SquareLightSpheres::Attach(int32_t key, const std::shared_ptr<SquareLightRecord>& record)
{
    m_entries[key] = record;
}

void SquareLightSpheres::Detach(int32_t key, const SquareLightRecord* record)
{
    auto found = m_entries.find(key);
    if (found != m_entries.end() && found->second.lock().get() == record)
        found->second.reset();
}

} // namespace hvn
