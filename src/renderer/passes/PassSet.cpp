/*
 * Builds the passes, wires them to one another and to the ambient-occlusion settings, then hands
 * the frame's buffers to the passes that read them. ConnectFrameTargets passes raw pointers, so
 * call it again whenever the targets are remade or dropped.
 */
#include "renderer/passes/PassSet.h"

#include "renderer/FrameTargets.h"

namespace hvn {

PassSet::PassSet(RenderTargetSet* targets)
    : geometry(targets, &occlusionImage)
    , queryOcclusion(targets, &occlusionImage)
    , forward(targets, &geometry)
    , objectHighlight(targets, &occlusionImage)
    , reflection(targets, &occlusionImage)
    , overlay(targets)
{
    // Runs in the body because ambientOcclusion is declared last and so is built after ssaoBlur.
    ambientOcclusion.ApplyDeviceValues();
    ssaoBlur.SetSettings(&ambientOcclusion);
}

void PassSet::ConnectFrameTargets(const FrameTargets* targets)
{
    if (!targets || !targets->Exists()) {
        ssaoBlur.SetFrameBuffers(nullptr, RenderTargetPtr());
        objectHighlight.SetSceneFrameBuffer(nullptr);
        queryOcclusion.SetSceneFrameBuffers(nullptr, nullptr);
        return;
    }
    ssaoBlur.SetFrameBuffers(targets->GBuffer().Get(), targets->Ssao());
    // Without a G-buffer the lighting target holds the scene depth.
    FrameBuffer* scene = targets->GBuffer() ? targets->GBuffer().Get() : targets->Lighting().Get();
    objectHighlight.SetSceneFrameBuffer(scene);
    queryOcclusion.SetSceneFrameBuffers(targets->GBuffer().Get(), targets->Lighting().Get());
}

} // namespace hvn
