/*
 * A null target or an unset G-buffer matches nothing; otherwise width and height alone decide,
 * ignoring the frame's targets.
 */
#include "ui/ModelSpriteSceneViewHost.h"

#include "gl/FrameBuffer.h"

namespace hvn {

bool ModelSpriteSceneViewHost::MatchesGBuffer(const RenderTargetPtr& target, const FrameTargets*) const
{
    return target && m_gBuffer != nullptr && target->Width() == m_gBuffer->Width() &&
           target->Height() == m_gBuffer->Height();
}

} // namespace hvn
