#pragma once

#include "gl/FrameBuffer.h"
#include "gl/ShaderProgram.h"
#include "renderer/benchmark/GpuBenchmarkScene.h"

#include "core/SharedPtr.h"

#include <array>
#include <memory>
#include <vector>

namespace hvn {

struct BlendState;
struct DepthStencilState;
struct RasterState;

// The five GPU benchmark scenes. Each draws into the runner's target (SetTarget) once per
// Render; main thread, with the main context's objects reachable.

// Fill rate with blending: five translucent layers over the whole target per frame.
class FillRateScene final : public GpuBenchmarkScene {
public:
    explicit FillRateScene(const float* owner = nullptr) : GpuBenchmarkScene(kFillRate, owner) {}
    ~FillRateScene() override { ReleaseResources(); }
    void Render() override;

protected:
    bool CreateResources() override;
    void ReleaseResources() override;
};

// Shader arithmetic: one quad over the target through the arithmetic-heavy ALUPerf program.
class ShaderArithmeticScene final : public GpuBenchmarkScene {
public:
    explicit ShaderArithmeticScene(const float* owner = nullptr) : GpuBenchmarkScene(kShaderArithmetic, owner) {}
    ~ShaderArithmeticScene() override { ReleaseResources(); }
    void Render() override;
    [[nodiscard]] const ShaderProgram* Program() const { return m_program.get(); }

protected:
    bool CreateResources() override;
    void ReleaseResources() override;

private:
    std::unique_ptr<ShaderProgram> m_program;
};

// Texture upload bandwidth: a whole 1024 x 1024 RGBA texture is uploaded per frame; nothing is
// drawn.
class TextureUploadScene final : public GpuBenchmarkScene {
public:
    static constexpr uint32_t kSide = 1024;

    explicit TextureUploadScene(const float* owner = nullptr);
    ~TextureUploadScene() override { ReleaseResources(); }
    void Render() override;
    [[nodiscard]] const GpuTexture& Uploaded() const { return m_texture; }
    [[nodiscard]] std::vector<uint8_t>& Pixels() { return m_pixels; }

protected:
    bool CreateResources() override;
    void ReleaseResources() override;

private:
    std::vector<uint8_t> m_pixels;
    Texture2D m_texture;
};

// Textured geometry: fifty spheres per frame, each sampling four opaque green textures, placed
// at random before the fixed camera.
class TexturedMeshScene final : public GpuBenchmarkScene {
public:
    static constexpr int32_t kMeshesPerFrame = 50;

    explicit TexturedMeshScene(const float* owner = nullptr) : GpuBenchmarkScene(kTexturedMeshes, owner) {}
    ~TexturedMeshScene() override { ReleaseResources(); }
    void Render() override;
    void AdjustResult(GpuBenchmarkResult& result) override;

protected:
    bool CreateResources() override;
    void ReleaseResources() override;

private:
    // AMD drivers before GL 4 are left out: their result is fixed at 10.
    [[nodiscard]] static bool SkippedDevice();
};

// Draw calls with state changes: ten rounds of ten spheres per frame, each round into the next
// of five small framebuffers with the next depth-stencil, raster and blend states.
class StateChangeScene final : public GpuBenchmarkScene {
public:
    static constexpr int32_t kRounds = 10;
    static constexpr int32_t kMeshesPerRound = 10;
    static constexpr size_t kFrameBufferCount = 5;

    explicit StateChangeScene(const float* owner = nullptr) : GpuBenchmarkScene(kStateChanges, owner) {}
    ~StateChangeScene() override;
    bool Init() override;
    void Shutdown() override;
    void Render() override;
    [[nodiscard]] const FrameBuffer* Target(size_t index) const { return m_frameBuffers[index].Get(); }
    [[nodiscard]] size_t StateListSize() const { return m_blends.size() + m_rasters.size() + m_depthStencils.size(); }

protected:
    bool CreateResources() override;
    void ReleaseResources() override;

private:
    std::array<SharedPtr<FrameBuffer>, kFrameBufferCount> m_frameBuffers;
    std::vector<const DepthStencilState*> m_depthStencils;
    std::vector<const RasterState*> m_rasters;
    std::vector<const BlendState*> m_blends;
    size_t m_nextDepthStencil = 0;
    size_t m_nextRaster = 0;
    size_t m_nextBlend = 0;
};

} // namespace hvn
