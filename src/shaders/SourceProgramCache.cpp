#include "shaders/SourceProgramCache.h"

#include "gl/RenderDevice.h"
#include "gl/ShaderProgram.h"
#include "core/HeapShared.h"
#include "core/ReportHook.h"
#include "shaders/ProgramSourceHash.h"
#include "gl/VertexAttributeLists.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace hvn {

namespace {

std::atomic<SourceProgramCache*> g_cache {nullptr};

bool SameTexts(const String& vertex, const String& fragment, const char* vertexText, const char* fragmentText)
{
    return std::strcmp(vertex.CStr(), vertexText) == 0 && std::strcmp(fragment.CStr(), fragmentText) == 0;
}

}

SourceProgramCache::SourceProgramCache()
    : GpuResource(GpuResourceKind::Late)
{
}

SourceProgramCache::~SourceProgramCache() = default;

SourceProgramCache& SourceProgramCache::Create()
{
    if (SourceProgramCache* cache = Instance())
        return *cache;
    auto* cache = new SourceProgramCache();
    if (RenderDevice* device = RenderDevice::Get())
        device->RegisterResource(*cache);
    g_cache.store(cache, std::memory_order_release);
    return *cache;
}

void SourceProgramCache::Destroy()
{
    delete g_cache.exchange(nullptr, std::memory_order_acq_rel);
}

SourceProgramCache* SourceProgramCache::Instance()
{
    return g_cache.load(std::memory_order_acquire);
}

SharedPtr<ShaderProgram> SourceProgramCache::GetOrCreate(const char* vertexText, const char* fragmentText)
{
    vertexText = vertexText ? vertexText : "";
    fragmentText = fragmentText ? fragmentText : "";
    uint64_t key = SourcePairHash(vertexText, fragmentText);
    auto byKey = [](const Entry& entry, uint64_t value) { return entry.key < value; };
    SharedPtr<ShaderProgram> program;
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            auto at = std::lower_bound(m_entries.begin(), m_entries.end(), key, byKey);
            // A key names a hash, not the texts: an entry counts only when both texts match.
            for (; at != m_entries.end() && at->key == key; ++at) {
                if (SameTexts(at->vertexText, at->fragmentText, vertexText, fragmentText))
                    break;
            }
            if (at == m_entries.end() || at->key != key) {
                program = MakeHeapShared<ShaderProgram>("");
                if (!program)
                    return {};
                m_entries.insert(at, Entry {key, String(vertexText), String(fragmentText), program, false});
                break;
            }
            if (at->started)
                return at->program;
            // Another thread is starting this program's creation; its entry may also go again
            // if that fails, in which case this thread makes the next attempt.
            m_started.wait(lock);
        }
    }

    // Full-screen quads feed a position and one texture coordinate.
    const auto& attributes = PositionTexCoordAttributes;
    const bool created = program->Init(vertexText, fragmentText, attributes.data(), int32_t(attributes.size()),
                                       ShaderProgram::kCreateAsync);
    {
        std::lock_guard lock(m_mutex);
        auto at = std::find_if(m_entries.begin(), m_entries.end(),
                               [&](const Entry& entry) { return entry.program.Get() == program.Get(); });
        if (at != m_entries.end()) {
            if (created)
                at->started = true;
            else
                m_entries.erase(at);
        }
    }
    m_started.notify_all();
    return program;
}

void SourceProgramCache::Release(SharedPtr<ShaderProgram>& handle)
{
    if (!handle)
        return;
    // Found by the program itself rather than by the hash of its texts: a holder that got the
    // program while another thread was still creating it may give it back before the creation
    // has stored the hashes.
    std::lock_guard lock(m_mutex);
    auto at = std::find_if(m_entries.begin(), m_entries.end(),
                           [&](const Entry& entry) { return entry.program.Get() == handle.Get(); });
    if (at == m_entries.end())
        return;
    handle.Reset();
    // Only the cache's own reference is left: the program goes with the entry.
    if (at->program.UseCount() == 1)
        m_entries.erase(at);
}

size_t SourceProgramCache::Size()
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

void SourceProgramCache::ReleaseGLObjects()
{
    std::lock_guard lock(m_mutex);
    for (Entry& entry : m_entries) {
        // A creation still being started belongs to its thread until it is.
        if (entry.started)
            entry.program->Destroy();
    }
}

void SourceProgramCache::OnDeviceReset(int32_t phase)
{
    if (phase == 0) {
        ReleaseGLObjects();
        return;
    }
    if (phase != 1)
        return;
    std::lock_guard lock(m_mutex);
    for (Entry& entry : m_entries) {
        if (!entry.started)
            continue;
        ShaderProgram& program = *entry.program;
        bool made = program.BinaryFormat() != 0 ? program.CreateFromBinary() : program.CreateFromSourceString();
        if (!made)
            Report(nullptr, __FILE__, __LINE__, "kiln: a full-screen program could not be built again after a device reset");
    }
}

}
