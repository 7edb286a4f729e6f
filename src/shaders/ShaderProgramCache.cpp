#include "shaders/ShaderProgramCache.h"

#include "gl/RenderDevice.h"
#include "gl/VertexAttributeSet.h"
#include "core/HeapShared.h"
#include "core/ReportHook.h"
#include "shaders/ProgramCatalogue.h"
#include "shaders/ProgramSourceHash.h"
#include "shaders/UniformBlockBinder.h"

#include <algorithm>
#include <atomic>
#include <string_view>

namespace hvn {

namespace {

std::atomic<uint16_t> g_serial {0};

bool CatalogueTexts(uint32_t kind, const ShaderEffectSet& effects, std::string& vertexText, std::string& fragmentText)
{
    const ProgramCatalogue::Entry* entry = ProgramCatalogue::Instance().Find(size_t(kind));
    RenderDevice* device = RenderDevice::Get();
    if (entry == nullptr || !entry->vertex || !entry->fragment || device == nullptr)
        return false;
    vertexText = entry->vertex->Generate(effects, device->Caps());
    fragmentText = entry->fragment->Generate(effects, device->Caps());
    return true;
}

bool SameText(const String& kept, const std::string& text)
{
    return std::string_view(kept.CStr(), kept.Length()) == text;
}

bool UniformBuffersSupported()
{
    RenderDevice* device = RenderDevice::Get();
    return device != nullptr && device->Caps().uniformBuffers;
}

}

ShaderProgramCache::ShaderProgramCache(TextSource textSource)
    : GpuResource(GpuResourceKind::Late)
    , m_textSource(textSource ? std::move(textSource) : TextSource(CatalogueTexts))
    , m_self(std::make_shared<ShaderProgramCache*>(this))
{
    m_entries.reserve(kReservedEntries);
    m_rebuildList.reserve(kReservedEntries);
    m_preloadRecords.reserve(kReservedEntries);
}

ShaderProgramCache::~ShaderProgramCache() = default;

uint16_t ShaderProgramCache::AdvanceSerial()
{
    return uint16_t(g_serial.fetch_add(1, std::memory_order_relaxed) + 1);
}

void ShaderProgramCache::BindEffectBlocks(UniformBlockBinder* binder, const ShaderEffectSet& effects,
                                          ShaderProgram& program)
{
    if (binder == nullptr || !UniformBuffersSupported())
        return;
    // Only ids below the effect count name an effect: higher bits must never reach the binder.
    for (uint32_t id = 0; id < kShaderEffectCount; ++id) {
        if (effects.Has(id))
            binder->BindUniformBlocks(id, program);
    }
}

SharedPtr<CachedProgram> ShaderProgramCache::GetOrCreate(uint32_t kind, UniformBlockBinder* binder,
                                                         const ShaderEffectSet& effects,
                                                         const VertexAttributeSet& layout, uint8_t flags, int32_t tag)
{
    uint64_t key = ProgramVariantKey(effects, kind, layout.Hash());
    auto byKey = [](const Entry& entry, uint64_t value) { return entry.key < value; };
    auto found = std::lower_bound(m_entries.begin(), m_entries.end(), key, byKey);
    if (found != m_entries.end() && found->key == key && found->program)
        return found->program;

    std::string vertexText;
    std::string fragmentText;
    if (!m_textSource(kind, effects, vertexText, fragmentText))
        return {};
    uint64_t sourceHash = SourcePairHash(vertexText.c_str(), fragmentText.c_str());

    SharedPtr<CachedProgram> program;
    for (const Entry& entry : m_entries) {
        // Equal hashes alone do not prove equal texts: a collision must not hand out a program
        // built from other sources.
        const CachedProgram* candidate = entry.program.Get();
        if (candidate != nullptr && candidate->sourceHash == sourceHash
            && SameText(candidate->program.VertexSource(), vertexText)
            && SameText(candidate->program.FragmentSource(), fragmentText)) {
            program = entry.program;
            break;
        }
    }
    bool shared = static_cast<bool>(program);
    if (shared) {
        if (!(program->effects == effects))
            BindEffectBlocks(binder, effects, program->program);
    } else {
        program = MakeHeapShared<CachedProgram>();
        if (!program)
            return {};
        CachedProgram& made = *program;
        made.kind = kind;
        made.effects = effects;
        made.tag = tag;
        made.sourceHash = sourceHash;
        const VertexAttributeDesc* attributes = layout.Count() > 0 ? &layout.Attribute(0) : nullptr;
        (void)made.program.Init(vertexText.c_str(), fragmentText.c_str(), attributes, layout.Count(), flags);
        made.flags = made.program.Flags();
        made.serial = AdvanceSerial();
        // A program made on this thread is finished here; one queued on a worker is finished by
        // its first user once it is ready. A failed program binds nothing and never becomes ready.
        if ((made.flags & ShaderProgram::kCreateAsync) == 0 && made.program.ProgramState() == ShaderProgram::kReady) {
            BindEffectBlocks(binder, effects, made.program);
            made.ready = 1;
        }
    }

    // The text generation above may not touch the entries, but look the place up again rather
    // than trust an iterator across it.
    found = std::lower_bound(m_entries.begin(), m_entries.end(), key, byKey);
    if (found == m_entries.end() || found->key != key)
        found = m_entries.insert(found, Entry {});
    *found = Entry {key, kind, effects, layout.Hash(), program};
    if (!shared)
        ++m_createdCount;
    return program;
}

void ShaderProgramCache::OnDeviceLost()
{
    for (Entry& entry : m_entries) {
        if (!entry.program)
            continue;
        entry.program->program.Destroy();
        entry.program->ready = 0;
    }
    m_rebuildList.clear();
    m_createdCount = 0;
}

void ShaderProgramCache::OnDeviceReset(int32_t phase)
{
    if (phase != 0 && phase != 1)
        return;
    OnDeviceLost();
    if (phase != 1)
        return;
    for (Entry& entry : m_entries) {
        if (!entry.program)
            continue;
        CachedProgram& cached = *entry.program;
        // The loss left every program empty, so one that is not empty any more was built again
        // for an earlier key that shares it.
        if (cached.program.ProgramState() == ShaderProgram::kEmpty) {
            bool made = cached.program.BinaryFormat() != 0 ? cached.program.CreateFromBinary()
                                                            : cached.program.CreateFromSourceString();
            if (!made)
                Report(nullptr, __FILE__, __LINE__,
                       "kiln: a cached program of kind %u could not be built again after a device reset", cached.kind);
            // As at creation: a failed program binds nothing and is not marked ready.
            if ((cached.flags & ShaderProgram::kCreateAsync) == 0
                && cached.program.ProgramState() == ShaderProgram::kReady) {
                BindEffectBlocks(m_binder, cached.effects, cached.program);
                cached.ready = 1;
            }
        }
        // A key sharing the program binds its own effects where they differ, as when it was first
        // shared.
        if (cached.ready != 0 && !(entry.effects == cached.effects))
            BindEffectBlocks(m_binder, entry.effects, cached.program);
    }
}

}
