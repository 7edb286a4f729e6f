#pragma once

// Forward declarations of the device layer's types, for headers that only pass them around.
namespace hvn {

class DeviceListener;
class FrameBuffer;
class FramePipelineLink;
class GlStateShadow;
class GpuObject;
class GpuResource;
class GpuTexture;
class PredefinedStates;
class ProbeDriver;
class RenderContext;
class RenderDevice;
class RenderTargetSet;
class RenderWindow;
class Texture2D;
class TextureReadback;
struct BlendState;
struct DepthStencilState;
struct DeviceCapabilities;
struct GlFunctions;
struct GpuFence;
struct RasterState;
struct RenderContextDesc;
struct SamplerState;
struct TextureDesc;

}
