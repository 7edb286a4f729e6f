#pragma once

#include "core/String.h"
#include "gl/GpuVendor.h"

#include <array>
#include <cstdint>

namespace hvn {

// Everything the device probe learns about the GL implementation. The other parts of the device
// layer test these values instead of asking GL. Written once by the probe on the main thread
// before any other thread uses the device; read-only afterwards.
struct DeviceCapabilities {
    String rendererText;
    String vendorText;
    String versionText;
    GpuVendor vendor = GpuVendor::Unknown;
    String shadingLanguageText;

    // Limits.
    int32_t maxColorAttachments = 0;
    int32_t maxRenderbufferSize = 0;
    float maxTextureAnisotropy = 1.0f;
    int32_t maxTextureSize = 0;
    int32_t maxCubeMapSize = 0;
    int32_t maxTextureImageUnits = 0;
    int32_t maxCombinedTextureImageUnits = 0;
    int32_t maxVaryingVectors = 0;
    int32_t maxProgramTexelOffset = 0;
    int32_t maxColorTextureSamples = 1;
    int32_t maxDepthTextureSamples = 1;
    int32_t maxVertexAttributes = 0;
    int32_t maxVertexUniformVectors = 0;
    int32_t maxFragmentUniformVectors = 0;
    int32_t maxVertexOutputVectors = 0;
    int32_t maxFragmentInputVectors = 0;
    int32_t maxUniformBufferBindings = 0;
    int32_t maxUniformBlockSize = 0;
    std::array<int32_t, 2> maxViewportDims {0, 0};

    // Capability flags, in the order the probe decides them.
    bool framebufferObjects = false;
    bool extFramebufferObjects = false;
    bool textureArrays = false;
    bool srgbTextures = false;
    bool depthTextures = false;
    // Set with depth textures: shadow-map samplers without comparison may filter linearly.
    bool depthTextureFiltering = false;
    // A device quirk that the probe does not set: texture atlases keep their last row and column
    // free.
    bool atlasReserve = false;
    bool depthStencilFormats = false;
    bool packedDepthStencil = false;
    bool floatDepthBuffers = false;
    bool packedFloat = false;
    // The first float-texture flag governs half-float formats, the second full-float formats.
    bool floatTextures16 = false;
    bool floatTextures32 = false;
    bool nonPowerOfTwoTextures = false;
    bool s3tc = false;
    bool etc2 = false;
    // Sub-image uploads of one 4 x 4 ETC2 block must pass 32 bytes on drivers with this quirk.
    bool compressedSubImageSizeQuirk = false;
    bool textures3D = false;
    bool anisotropicFiltering = false;
    bool multisampleTextures = false;
    bool multisampleTextureArrays = false;
    bool atomicCounters = false;
    bool occlusionQueries = false;
    bool shaderTextureLod = false;
    bool shaderTextureLod2 = false;
    bool textureGather = false;
    bool bufferMapping = false;
    bool mapBufferRange = false;
    bool shadowSamplers = false;
    bool depthClamp = false;
    bool swapControl = false;
    bool adaptiveSwap = false;
    bool programBinaries = false;
    bool syncObjects = false;
    bool debugOutput = false;
    bool debugLabels = false;
    bool vertexArrayObjects = false;
    // Vertex arrays are cached per vertex layout only while this is set.
    bool vertexArrayCaching = false;
    bool uniformBuffers = false;
    bool multiBind = false;
    bool shaderBitEncoding = false;
    bool pixelBufferObjects = false;
    bool bufferStorage = false;
    bool intelMapTexture = false;
    bool copyImage = false;
    bool unrestrictedCopyImage = false;
    bool invalidateSubdata = false;
    bool textureBarrier = false;
    bool seamlessCubeMaps = false;
    bool imageLoadStore = false;
    // Unsigned-integer textures can be sampled (reported together with image load/store).
    bool integerTextures = false;
    // Depth can be copied by a program that samples a depth texture and writes the fragment depth.
    bool shaderDepthCopy = false;
    bool textureStorage = false;
    bool multisampleTextureStorage = false;
    // Depth clears use glClearDepthf instead of glClearDepth.
    bool floatDepthClear = false;
    // The first allows secondary contexts; the second and fourth together allow a deferred main
    // context. The third is always cleared by the probe.
    std::array<bool, 4> threadedContexts {false, false, false, false};
    bool parallelShaderCompile = false;
    bool mipmapGeneration = false;
    // Released buffers are kept for reuse only while this is set.
    bool bufferRecycling = false;
    bool renderableRGBA32F = false;
    bool renderableRGBA16F = false;
    bool renderableR11FG11FB10F = false;
    bool renderableR8 = false;

    int32_t glMajor = 0;
    int32_t glMinor = 0;
    int32_t shadingLanguageMajor = 0;
    int32_t shadingLanguageMinor = 0;
    // 2 for GLSL below 1.30, else 3.
    int32_t shaderLevel = 1;

    // Memory figures in MiB and the tiers derived from them.
    int32_t systemMemoryMiB = 0;
    int32_t systemMemoryLeftMiB = 0;
    int32_t systemMemoryTier = 1;
    int32_t graphicsMemoryMiB = 0;
    int32_t graphicsMemoryTier = 1;
    bool lowEnd = false;
};

}
