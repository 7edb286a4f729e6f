/*
 * Makes, binds and deletes GL vertex arrays while keeping the shadow's boundVertexArray in step
 * with GL, which is what lets a repeated bind be skipped. Each context also has a default array in
 * its shadow, which DeleteVertexArray falls back to when the array being deleted is bound.
 */
#include "gl/VertexArray.h"

#include "gl/GlFunctions.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "core/FrameClock.h"
#include "core/PooledShared.h"

namespace hvn {

namespace {

struct VertexArrayPoolTag;

float ClockSeconds()
{
    return FrameClock::Global().SecondsSinceStart();
}

bool DeviceHasVertexArrays()
{
    RenderDevice* device = RenderDevice::Get();
    return device && device->Caps().vertexArrayObjects;
}

}

VertexArray::VertexArray()
{
    (void)StampContextGeneration(generation);
}

VertexArray::~VertexArray()
{
    if (name != 0)
        DeleteVertexArray(*this);
}

SharedPtr<VertexArray> VertexArray::Make()
{
    return MakePooledShared<VertexArray, kPoolCapacity, VertexArrayPoolTag>();
}

void VertexArray::Create(RenderContext& context)
{
    GlStateShadow& shadow = context.Shadow();
    context.Gl().GenVertexArrays(1, &name);
    // Needs no shadow test, since a name just generated cannot be bound yet.
    context.Gl().BindVertexArray(name);
    (void)StampContextGeneration(generation);
    lastUsed = ClockSeconds();
    shadow.boundVertexArray = name;
}

void VertexArray::BindAndTouch(RenderContext& context)
{
    // Stamped before the early return, so an array that stays bound still counts as used.
    lastUsed = ClockSeconds();
    GlStateShadow& shadow = context.Shadow();
    if (shadow.boundVertexArray == name)
        return;
    context.Gl().BindVertexArray(name);
    shadow.boundVertexArray = name;
}

void VertexArray::Bind(RenderContext& context)
{
    GlStateShadow& shadow = context.Shadow();
    VertexArrayRecord& own = shadow.defaultVertexArray;
    if (own.name == shadow.boundVertexArray)
        return;
    own.lastUsed = ClockSeconds();
    context.Gl().BindVertexArray(own.name);
    shadow.boundVertexArray = own.name;
}

void DeleteVertexArray(VertexArrayRecord& record)
{
    RenderContext* context = RenderDevice::CurrentThreadContext();
    if (record.name == 0)
        return;
    // Without a live context no GL call can be made, so the record just forgets its name.
    if (!context || !context->IsLive()) {
        record.name = 0;
        return;
    }
    GlStateShadow& shadow = context->Shadow();
    // If array 7 is bound and the default is 3, Bind makes 3 current and the shadow says 3 before
    // 7 is deleted. When the record is the default itself, Bind returns at once and the shadow is
    // zeroed after the delete.
    if (record.name == shadow.boundVertexArray && record.name != 1 && DeviceHasVertexArrays() &&
        shadow.defaultVertexArray.name != 0)
        VertexArray::Bind(*context);
    context->Gl().DeleteVertexArrays(1, &record.name);
    // GL falls back to no array when the bound one is deleted; the shadow follows.
    if (shadow.boundVertexArray == record.name)
        shadow.boundVertexArray = 0;
    record.name = 0;
}

void CreateDefaultVertexArray(RenderContext& context)
{
    VertexArrayRecord& own = context.Shadow().defaultVertexArray;
    // Clearing first leaves the name 0 on a device without vertex arrays, which the release and
    // delete paths read as no default.
    own = {};
    if (!DeviceHasVertexArrays())
        return;
    context.Gl().GenVertexArrays(1, &own.name);
    (void)StampContextGeneration(own.generation);
    VertexArray::Bind(context);
}

void ReleaseDefaultVertexArray(RenderContext& context)
{
    VertexArrayRecord& own = context.Shadow().defaultVertexArray;
    if (own.name == 0)
        return;
    context.Gl().DeleteVertexArrays(1, &own.name);
    // GL may hand a deleted name out again; a stale shadow would then take the new array for bound
    // and skip its bind.
    if (context.Shadow().boundVertexArray == own.name)
        context.Shadow().boundVertexArray = 0;
    own.name = 0;
}

}
