#pragma once

#include "gl/GpuBuffer.h"
#include "gl/GpuResource.h"
#include "gl/GpuTexture.h"
#include "gl/IndexBuffer.h"

#include <array>
#include <cstdint>

namespace hvn {

class FrameBuffer;
class RenderContext;
class ShaderProgram;
struct DrawState;

class BenchmarkSceneBase;

// What a scene's update reports to the runner.
struct GpuBenchmarkResult {
    const BenchmarkSceneBase* scene = nullptr;
    int32_t status = -1;
    // Seconds counted towards the scene's duration.
    float elapsed = 0.0f;
    // Sum of the values passed to the updates.
    float total = 0.0f;
    // The owner's value, truncated.
    int32_t value = 0;
    // Long frames left out of `elapsed`.
    uint32_t hitches = 0;
};

// The root of the benchmark scenes: the scene kind and its run status.
class BenchmarkSceneBase {
public:
    static constexpr int32_t kNotStarted = -1;
    static constexpr int32_t kRunning = 0;
    static constexpr int32_t kFinished = 2;

    explicit BenchmarkSceneBase(int32_t kind) : m_kind(kind) {}
    virtual ~BenchmarkSceneBase() = default;
    BenchmarkSceneBase(const BenchmarkSceneBase&) = delete;
    BenchmarkSceneBase& operator=(const BenchmarkSceneBase&) = delete;

    // Draws one frame of the scene.
    virtual void Render() = 0;
    // Counts one frame: the frame's seconds and the value passed with them; answers the status.
    virtual int32_t Update(GpuBenchmarkResult& result, float frameSeconds, float value);

    [[nodiscard]] int32_t SceneKind() const { return m_kind; }
    [[nodiscard]] int32_t Status() const { return m_status; }

protected:
    int32_t m_kind;
    int32_t m_status = kNotStarted;
};

// A GPU benchmark scene: one small scene that stresses one part of the GPU, drawn frame after
// frame into the runner's off-screen target for `duration` seconds. Its GL objects follow the
// device: a release or reset gives them up, the reset's second phase makes them again.
//
// Main thread, with a context that shares the main context's objects current.
class GpuBenchmarkScene : public BenchmarkSceneBase, public GpuResource {
public:
    static constexpr int32_t kFillRate = 256;
    static constexpr int32_t kTextureUpload = 258;
    static constexpr int32_t kStateChanges = 259;
    static constexpr int32_t kShaderArithmetic = 260;
    static constexpr int32_t kTexturedMeshes = 261;
    static constexpr int32_t kDurationSeconds = 2;
    // Frames longer than this are hitches; the first five of them are not counted.
    static constexpr float kHitchSeconds = 0.5f;
    static constexpr uint32_t kMaxHitches = 5;

    // `owner` is the runner's value copied into every result (may be null: 0).
    GpuBenchmarkScene(int32_t kind, const float* owner);
    ~GpuBenchmarkScene() override;

    // Makes the scene's GL objects; false when one could not be made.
    virtual bool Init();
    virtual void Shutdown();
    int32_t Update(GpuBenchmarkResult& result, float frameSeconds, float value) override;
    virtual void AdjustResult(GpuBenchmarkResult& result) {}

    // Where the frames go: the runner's target and its size.
    void SetTarget(FrameBuffer* target, int32_t width, int32_t height);

    void ReleaseGLObjects() override { ReleaseResources(); }
    void OnDeviceReset(int32_t phase) override;

    [[nodiscard]] int32_t Width() const { return m_width; }
    [[nodiscard]] int32_t Height() const { return m_height; }
    [[nodiscard]] int32_t VertexCount() const { return m_vertexCount; }
    [[nodiscard]] int32_t VertexStride() const { return m_vertexStride; }
    [[nodiscard]] int32_t IndexCount() const { return m_indexCount; }
    [[nodiscard]] const GpuBuffer& VertexBuffer() const { return m_vertexBuffer; }
    [[nodiscard]] const IndexBuffer& Indices() const { return m_indexBuffer; }
    [[nodiscard]] const GpuTexture& Texture(size_t index) const { return m_textures[index]; }

protected:
    virtual bool CreateResources() = 0;
    virtual void ReleaseResources() = 0;

    // The main context, or null.
    [[nodiscard]] static RenderContext* Context();
    // The common draw state of a frame: `program`'s layout over the scene's buffers, alpha
    // blending, no depth test with depth writes, raster entry 0, the viewport and the target.
    void BuildDrawState(DrawState& state, ShaderProgram& program);
    // The sphere's vertices and indices: 28-byte (position, colour) or 76-byte (position, four
    // texture coordinates, blend weights, colour) vertices. Counts 0 when a buffer failed.
    bool CreateSphereBuffers(bool fourTextures);
    void ReleaseBuffers();

    const float* m_owner = nullptr;
    int32_t m_duration = kDurationSeconds;
    int32_t m_width = -1;
    int32_t m_height = -1;
    FrameBuffer* m_target = nullptr;
    GpuBuffer m_vertexBuffer;
    IndexBuffer m_indexBuffer;
    int32_t m_vertexStride = 0;
    int32_t m_vertexCount = 0;
    int32_t m_indexCount = 0;
    std::array<Texture2D, 4> m_textures;
};

} // namespace hvn
