/*
 * Passes the render device's release and reset calls on to the definition registry, with the reset
 * phase unchanged. If no device exists at construction nothing is registered, and this code does
 * not try again later.
 */
#include "app/AppDefinitionDeviceHooks.h"

#include "definitions/ConfigDefinitions.h"
#include "gl/RenderDevice.h"

namespace hvn {

AppDefinitionDeviceHooks::AppDefinitionDeviceHooks(ConfigDefinitions& definitions)
    : GpuResource(GpuResourceKind::Device)
    , m_definitions(definitions)
{
    if (RenderDevice* device = RenderDevice::Get())
        device->RegisterResource(*this);
}

// The base takes the hooks off the device's live set.
AppDefinitionDeviceHooks::~AppDefinitionDeviceHooks() = default;

void AppDefinitionDeviceHooks::ReleaseGLObjects()
{
    m_definitions.ReleaseGLObjects();
}

void AppDefinitionDeviceHooks::OnDeviceReset(int32_t phase)
{
    m_definitions.OnDeviceReset(phase);
}

} // namespace hvn
