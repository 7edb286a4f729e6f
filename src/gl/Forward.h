#pragma once

// Forward declarations of the device layer's types, for headers that only pass them around.
namespace hvn {

class DeviceListener;
class FramePipelineLink;
class GlStateShadow;
class GpuBuffer;
class GpuBufferPair;
class GpuObject;
class GpuResource;
class IndexBuffer;
class InstanceBufferSet;
class PixelUnpackBufferPool;
class PrimitiveProgramSet;
class ProbeDriver;
class RenderContext;
class RenderDevice;
class RenderWindow;
class ShaderProgram;
class ShaderStage;
class StageCache;
class UniformBuffer;
class UniformCache;
class VertexArray;
class VertexArrayCache;
class VertexAttributeSet;
class VertexBufferPool;
class VertexLayoutRegistry;
struct BlendState;
struct DepthStencilState;
struct DeviceCapabilities;
struct GlFunctions;
struct GpuFence;
struct RasterState;
struct RenderContextDesc;
struct UniformKey;
struct VertexArrayKey;
struct VertexAttributeDesc;
struct VertexLayout;

}
