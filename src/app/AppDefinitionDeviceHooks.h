#pragma once

#include "gl/GpuResource.h"

namespace hvn {

class ConfigDefinitions;

// What the render device tells the definition registry: a release of the device's objects and
// the first phase of a reset make every type manager drop its cache, whose derived resources
// (models, sprites) hold objects of the device being let go. Registered with the device that
// exists when it is made; it takes itself off when it goes, which must be before the registry.
//
// Main thread only.
class AppDefinitionDeviceHooks final : public GpuResource {
public:
    explicit AppDefinitionDeviceHooks(ConfigDefinitions& definitions);
    ~AppDefinitionDeviceHooks() override;
    AppDefinitionDeviceHooks(const AppDefinitionDeviceHooks&) = delete;
    AppDefinitionDeviceHooks& operator=(const AppDefinitionDeviceHooks&) = delete;

    void ReleaseGLObjects() override;
    void OnDeviceReset(int32_t phase) override;

private:
    ConfigDefinitions& m_definitions;
};

} // namespace hvn
