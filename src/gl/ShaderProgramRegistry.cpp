/*
 * Publishes one list of borrowed programs through an atomic pointer and walks it when the device
 * loses or restores its GL objects. Phase 0 destroys the GL objects but leaves the programs
 * listed, because phase 1 rebuilds from that same list. Both walks hold the mutex throughout, so a
 * program must not add or remove itself from inside Destroy or CreateFromSourceString.
 */
#include "gl/ShaderProgramRegistry.h"

#include "gl/RenderDevice.h"
#include "gl/ShaderProgram.h"
#include "core/ReportHook.h"

#include <algorithm>
#include <atomic>

namespace hvn {

namespace {

std::atomic<ShaderProgramRegistry*> g_registry {nullptr};

// Room for the programs one session builds, so registration does not reallocate under load.
constexpr size_t kInitialRoom = 512;

}

ShaderProgramRegistry::ShaderProgramRegistry()
    : GpuResource(GpuResourceKind::Late)
{
    m_programs.reserve(kInitialRoom);
}

ShaderProgramRegistry::~ShaderProgramRegistry() = default;

ShaderProgramRegistry& ShaderProgramRegistry::Create()
{
    if (ShaderProgramRegistry* registry = Instance())
        return *registry;
    auto* registry = new ShaderProgramRegistry();
    if (RenderDevice* device = RenderDevice::Get())
        device->RegisterResource(*registry);
    // Stored last, with release order, so that a thread loading the pointer in Instance also sees
    // the finished constructor's writes.
    g_registry.store(registry, std::memory_order_release);
    return *registry;
}

void ShaderProgramRegistry::Destroy()
{
    // The pointer is cleared before the delete, so Instance already answers null while the
    // destructor runs.
    delete g_registry.exchange(nullptr, std::memory_order_acq_rel);
}

ShaderProgramRegistry* ShaderProgramRegistry::Instance()
{
    return g_registry.load(std::memory_order_acquire);
}

void ShaderProgramRegistry::Add(ShaderProgram& program)
{
    std::lock_guard lock(m_mutex);
    if (std::find(m_programs.begin(), m_programs.end(), &program) == m_programs.end())
        m_programs.push_back(&program);
}

void ShaderProgramRegistry::Remove(ShaderProgram& program)
{
    std::lock_guard lock(m_mutex);
    std::erase(m_programs, &program);
}

size_t ShaderProgramRegistry::Size()
{
    std::lock_guard lock(m_mutex);
    return m_programs.size();
}

void ShaderProgramRegistry::ReleaseGLObjects()
{
    std::lock_guard lock(m_mutex);
    for (ShaderProgram* program : m_programs)
        program->Destroy();
}

void ShaderProgramRegistry::OnDeviceReset(int32_t phase)
{
    if (phase == 0) {
        // Called before this method locks anything, since ReleaseGLObjects takes the same
        // non-recursive mutex.
        ReleaseGLObjects();
        return;
    }
    if (phase != 1)
        return;
    std::lock_guard lock(m_mutex);
    for (ShaderProgram* program : m_programs) {
        // A failure is only reported: the loop goes on, and the program stays listed for the next
        // reset.
        if (!program->CreateFromSourceString())
            Report(nullptr, __FILE__, __LINE__, "kiln: the program \"%s\" could not be built again after a device reset",
                   program->DebugName().CStr());
    }
}

}
