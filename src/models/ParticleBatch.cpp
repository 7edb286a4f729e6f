#include "models/ParticleBatch.h"

#include "shaders/ShaderEffectId.h"

#include <cstddef>

namespace hvn {

namespace {

// The shader features of the three passes a batch draws in: passes 4, 0 and 2 (the last one clips).
constexpr uint8_t kMainPassEffects[] = { 55, 71, 93, 50, 28, 29, 31, 32, 33, 34, 46, 53, 60, 92, 7, 95, 48, 65 };
constexpr uint8_t kDepthPassEffects[] = { 55, 71 };
constexpr uint8_t kReflectionPassEffects[] = { 55, 71, 28, 93, 50, 46, 53, 7, 78, 65 };

// The render-data flag that makes the pass sets carry the material feature.
constexpr uint64_t kMaterialEffectFlag = 0x1;
constexpr uint64_t kInitialFlags = 0x2;

} // namespace

ParticleBatch::ParticleBatch(ParticleDefinitionSet& definitions)
    : RenderObject(RenderFlag::kMarked | RenderFlag::kUnfiltered | RenderFlag::kAnimated)
    , definitions(&definitions)
{
    renderData.flags = kInitialFlags;
    struct PassEffects {
        uint32_t pass;
        const uint8_t* ids;
        size_t count;
    };
    const PassEffects sets[] = {
        { 4, kMainPassEffects, sizeof kMainPassEffects },
        { 0, kDepthPassEffects, sizeof kDepthPassEffects },
        { 2, kReflectionPassEffects, sizeof kReflectionPassEffects },
    };
    for (const PassEffects& set : sets) {
        ShaderEffectSet& effects = renderData.passes[set.pass].allowed;
        effects = ShaderEffectSet::FromIdList(set.ids, set.count);
        if ((renderData.flags & kMaterialEffectFlag) != 0)
            effects.Set(kEffectKV8Material);
        else
            effects.Clear(kEffectKV8Material);
    }
    renderData.passMask = kPassMask;
    Register();
}

ParticleBatch::~ParticleBatch()
{
    renderData.Clear();
    // A destroyed batch must not stay listed: the set would hand it out again.
    Vector<ParticleBatch*>& batches = definitions->batches;
    for (size_t i = 0; i < batches.Size(); ++i) {
        if (batches[i] == this) {
            for (size_t k = i + 1; k < batches.Size(); ++k)
                batches[k - 1] = batches[k];
            batches.PopBack();
            break;
        }
    }
}

void ParticleBatch::Register()
{
    for (ParticleBatch* batch : definitions->batches) {
        if (batch == this)
            return;
    }
    definitions->batches.PushBack(this);
}

} // namespace hvn
