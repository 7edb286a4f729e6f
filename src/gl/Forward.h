/*
 * Makes the names of the device layer's classes and structs known without defining them, so a
 * header can hold pointers or references to them and name them in signatures without pulling in
 * their headers. Code that creates one, reads its members or deletes it through a pointer must
 * include the full definition first.
 */
#pragma once

// Forward declarations of the device layer's types, for headers that only pass them around.
namespace hvn {

class DeviceListener;
class FrameBuffer;
class FramePipelineLink;
class GlStateShadow;
class GpuBuffer;
class GpuQuery;
class GpuBufferPair;
class GpuObject;
class GpuResource;
class GpuTexture;
class IndexBuffer;
class InstanceBufferSet;
class PixelUnpackBufferPool;
class PredefinedStates;
class PrimitiveProgramSet;
class ProbeDriver;
class RenderContext;
class RenderDevice;
class RenderTargetSet;
class RenderWindow;
class ShaderProgram;
class ShaderStage;
class StageCache;
class Texture2D;
class TextureReadback;
class UniformBuffer;
class UniformCache;
class VertexArray;
class VertexArrayCache;
class VertexAttributeSet;
class VertexBufferPool;
class VertexLayoutRegistry;
struct BlendState;
struct DepthStencilState;
struct DrawState;
struct DeviceCapabilities;
struct GlFunctions;
struct GpuFence;
struct RasterState;
struct RenderContextDesc;
struct SamplerState;
struct TextureDesc;
struct UniformKey;
struct VertexArrayKey;
struct VertexAttributeDesc;
struct VertexLayout;

}
