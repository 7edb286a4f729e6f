/*
 * Builds the post-processing chain and keeps its parts in the renderer's member slots, from which
 * the getters cast them back, giving null when a slot is empty. The stage is made once and kept,
 * while each CreatePostProcessing call puts in a new effect set and tone-map lookup.
 */
#include "renderer/Renderer.h"

#include "renderer/postprocess/PostProcessSetUp.h"

namespace hvn {

bool Renderer::CreatePostProcessing()
{
    if (PostProcessing() == nullptr)
        SetMember(RendererSlot::PostProcessChain, std::make_unique<PostProcessStage>(m_sharedTargets));
    PostProcessStage& stage = *PostProcessing();
    stage.Settings().SetTextureManager(m_textureManagers.empty() ? nullptr : m_textureManagers.front());
    auto effects = std::make_unique<PostProcessEffectSet>();
    // SetUp also takes the effect set of the previous call, so that one must stay in its slot
    // until this returns.
    const bool ok = stage.SetUp(*effects, PostProcessEffects(), Capabilities());
    // This has to come before the move below, which empties `effects`.
    SetMember(RendererSlot::ToneMap, std::make_unique<ToneMapLookup>(effects->toneMap));
    SetMember(RendererSlot::PostProcessEffects, std::move(effects));
    return ok;
}

PostProcessStage* Renderer::PostProcessing() const
{
    return dynamic_cast<PostProcessStage*>(Member(RendererSlot::PostProcessChain));
}

PostProcessEffectSet* Renderer::PostProcessEffects() const
{
    return dynamic_cast<PostProcessEffectSet*>(Member(RendererSlot::PostProcessEffects));
}

void Renderer::ForgetPostProcessTextures(const TextureManager* manager)
{
    PostProcessStage* stage = PostProcessing();
    if (stage != nullptr && stage->Settings().Textures() == manager)
        stage->Settings().SetTextureManager(m_textureManagers.empty() ? nullptr : m_textureManagers.front());
}

} // namespace hvn
