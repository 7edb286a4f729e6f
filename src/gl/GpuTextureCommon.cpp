/*
 * Picks the GL function table that texture code calls and the context on which its work runs.
 * Direct calls use the calling thread's own context, while RunOrRecord asks the main context
 * first.
 */
#include "gl/GpuTextureCommon.h"

#include "gl/GlFunctions.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"

namespace hvn::texture_detail {

const GlFunctions& CallingGl()
{
    if (RenderContext* context = RenderDevice::CurrentThreadContext())
        return context->Gl();
    return LoadGlFunctions();
}

void RestoreUnitBinding()
{
    RenderContext* context = RenderDevice::CurrentThreadContext();
    if (!context || !context->IsOwnerThread())
        return;
    GlStateShadow& shadow = context->Shadow();
    int32_t unit = shadow.activeTextureUnit;
    // A unit outside the shadow's arrays has no recorded texture, so the GL binding stays as it
    // is.
    if (unit < 0 || unit >= GlStateShadow::kTextureUnits)
        return;
    context->Gl().BindTexture(shadow.textureTargets[size_t(unit)], shadow.textureNames[size_t(unit)]);
}

bool MainContextRecords()
{
    RenderDevice* device = RenderDevice::Get();
    RenderContext* main = device ? device->MainContext() : nullptr;
    return main && !main->RunsImmediately();
}

void RunOrRecord(CommandPayload& payload)
{
    RenderDevice* device = RenderDevice::Get();
    RenderContext* main = device ? device->MainContext() : nullptr;
    // This test comes first, so even a thread with its own context hands its work over while the
    // main context records.
    if (main && !main->RunsImmediately()) {
        main->SubmitFromAnyThread(payload);
        return;
    }
    if (RenderContext* own = RenderDevice::CurrentThreadContext())
        payload.Invoke(*own);
    else if (main)
        payload.Invoke(*main);
}

}
