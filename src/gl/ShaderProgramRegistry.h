#pragma once

#include "gl/GpuResource.h"

#include <cstddef>
#include <mutex>
#include <vector>

namespace hvn {

class ShaderProgram;

// The programs built from source texts that must survive a device reset: releasing the device's
// GL objects destroys each program's GL object, and the restore after a reset creates each
// again from its texts. Holds borrowed programs; a program leaves before it is destroyed.
// Registration from any thread (under the registry's mutex); the hooks run on the main thread.
class ShaderProgramRegistry final : public GpuResource {
public:
    // The process-wide registry, made (and registered with the device) by the renderer start.
    static ShaderProgramRegistry& Create();
    static void Destroy();
    [[nodiscard]] static ShaderProgramRegistry* Instance();
    ~ShaderProgramRegistry() override;

    // Adds the program unless it is listed already.
    void Add(ShaderProgram& program);
    void Remove(ShaderProgram& program);
    [[nodiscard]] size_t Size();

    void ReleaseGLObjects() override;
    // Phase 0 destroys every listed program's GL object, phase 1 creates each again; other
    // phases do nothing.
    void OnDeviceReset(int32_t phase) override;

private:
    ShaderProgramRegistry();

    std::mutex m_mutex;
    std::vector<ShaderProgram*> m_programs;
};

}
