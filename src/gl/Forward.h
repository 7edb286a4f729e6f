#pragma once

// Forward declarations of the device layer's types, for headers that only pass them around.
namespace hvn {

class DeviceListener;
class FramePipelineLink;
class GlStateShadow;
class GpuObject;
class GpuResource;
class ProbeDriver;
class RenderContext;
class RenderDevice;
class RenderWindow;
struct BlendState;
struct DepthStencilState;
struct DeviceCapabilities;
struct GlFunctions;
struct GpuFence;
struct RasterState;
struct RenderContextDesc;

}
