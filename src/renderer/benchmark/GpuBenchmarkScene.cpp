/*
 * Keeps the clock of a timed GPU scene and the objects its drawing shares: the target, a sphere's
 * vertex and index buffers and four textures. The runner sets the target, then renders and updates
 * once per frame until Update answers kFinished. A derived scene makes and frees its objects in
 * CreateResources and ReleaseResources, which Init, Shutdown and the two phases of a device reset
 * all go through. BuildDrawState and CreateSphereBuffers are the helpers a scene draws with.
 */
#include "renderer/benchmark/GpuBenchmarkScene.h"

#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/PredefinedStates.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/ShaderProgram.h"
#include "renderer/SphereMesh.h"

#include <GL/glew.h>

#include <cstdlib>
#include <vector>

namespace hvn {

namespace {

constexpr int32_t kAlphaBlend = 2;
// No depth test, depth writes on.
constexpr int32_t kDepthWritesOnly = 5;
constexpr int32_t kDefaultRaster = 0;

// A C library random number in [0, 1).
float RandomUnit()
{
    return float(double(std::rand()) / 2147483648.0);
}

} // namespace

// The root only reports m_status and adds up time and values; moving the status on is left to
// overrides.
int32_t BenchmarkSceneBase::Update(GpuBenchmarkResult& result, float frameSeconds, float value)
{
    result.scene = this;
    result.status = m_status;
    result.elapsed += frameSeconds;
    result.total += value;
    return m_status;
}

GpuBenchmarkScene::GpuBenchmarkScene(int32_t kind, const float* owner)
    : BenchmarkSceneBase(kind)
    , GpuResource(GpuResourceKind::Device)
    , m_owner(owner)
{
    if (RenderDevice* device = RenderDevice::Get())
        device->RegisterResource(*this);
}

// ReleaseResources is pure virtual here and the derived part is already gone, so each derived
// destructor has to call its own version first.
GpuBenchmarkScene::~GpuBenchmarkScene()
{
    // The derived scene has released its own objects; the shared ones go here.
    ReleaseBuffers();
    for (Texture2D& texture : m_textures)
        texture.Release();
}

bool GpuBenchmarkScene::Init()
{
    return CreateResources();
}

void GpuBenchmarkScene::Shutdown()
{
    ReleaseResources();
}

int32_t GpuBenchmarkScene::Update(GpuBenchmarkResult& result, float frameSeconds, float value)
{
    result.scene = this;
    // The status is decided before this frame's time is added: the scene finishes on the update
    // after the one that reaches the duration.
    m_status = float(m_duration) <= result.elapsed ? kFinished : kRunning;
    result.status = m_status;
    result.total += value;
    result.value = m_owner ? int32_t(*m_owner) : 0;
    // With m_duration 2 and frames of 0.5 s, which are not over the limit, four updates bring
    // elapsed to 2.0 and the fifth answers kFinished. From the sixth long frame on, hitches count
    // as normal time, so a very slow device still finishes.
    if (frameSeconds > kHitchSeconds && result.hitches < kMaxHitches)
        ++result.hitches;
    else
        result.elapsed += frameSeconds;
    return m_status;
}

void GpuBenchmarkScene::SetTarget(FrameBuffer* target, int32_t width, int32_t height)
{
    m_target = target;
    m_width = width;
    m_height = height;
}

void GpuBenchmarkScene::OnDeviceReset(int32_t phase)
{
    if (phase == 0)
        ReleaseResources();
    else
        (void)CreateResources();
}

RenderContext* GpuBenchmarkScene::Context()
{
    RenderDevice* device = RenderDevice::Get();
    return device ? device->MainContext() : nullptr;
}

// The state keeps pointers to this scene's buffers and to the program, so it must not outlive
// them. SetTarget has to come first, as width and height start at -1.
void GpuBenchmarkScene::BuildDrawState(DrawState& state, ShaderProgram& program)
{
    VertexLayout& layout = state.MutableVertexLayout();
    layout.Assign(&program.Attributes(), &m_vertexBuffer);
    layout.indexBuffer = m_indexBuffer.Name() != 0 ? &m_indexBuffer : nullptr;
    PipelineState& pipeline = state.MutablePipelineState();
    pipeline.program = &program;
    if (PredefinedStates* library = PredefinedStates::Instance()) {
        pipeline.blend = &library->blendStates[kAlphaBlend].state;
        pipeline.depthStencil = &library->depthStencilStates[kDepthWritesOnly].state;
        pipeline.raster = &library->rasterStates[kDefaultRaster].state;
    }
    TargetState& target = state.MutableTargetState();
    ViewportRect viewport {0, 0, m_width, m_height, 0.0f, 1.0f};
    target.SetViewports(&viewport, 1);
    if (RenderContext* context = Context())
        target.SetFrameBuffer(*context, m_target);
}

bool GpuBenchmarkScene::CreateSphereBuffers(bool fourTextures)
{
    std::vector<SphereVertex> sphere;
    GenerateSphere(sphere);
    std::vector<uint32_t> indices;
    GenerateSphereIndices(indices);

    // Floats per vertex: 3 position + 4 x 2 texture coordinates + 4 weights + 4 colour = 19, or 3
    // + 4 = 7 without textures.
    const int32_t floats = fourTextures ? 19 : 7;
    std::vector<float> vertices;
    vertices.reserve(sphere.size() * size_t(floats));
    for (const SphereVertex& v : sphere) {
        const float green = RandomUnit();
        const float blue = RandomUnit();
        vertices.insert(vertices.end(), {v.x, v.y, v.z});
        if (fourTextures) {
            for (int set = 0; set < 4; ++set)
                vertices.insert(vertices.end(), {v.u, v.v});
            vertices.insert(vertices.end(), {0.25f, 0.25f, 0.25f, 0.25f});
        }
        vertices.insert(vertices.end(), {1.0f, green, blue, 1.0f});
    }
    const uint32_t vertexBytes = uint32_t(vertices.size() * sizeof(float));
    const uint32_t indexBytes = uint32_t(indices.size() * sizeof(uint32_t));
    // The index buffer is not tried once the vertex buffer has failed; either failure frees both
    // and leaves the counts at 0.
    if (!m_vertexBuffer.CreateVertexBuffer(vertexBytes, vertices.data())
        || !m_indexBuffer.Create(indexBytes, indices.data(), GL_UNSIGNED_INT)) {
        ReleaseBuffers();
        return false;
    }
    m_vertexStride = floats * int32_t(sizeof(float));
    m_vertexCount = int32_t(sphere.size());
    m_indexCount = int32_t(indices.size());
    return true;
}

void GpuBenchmarkScene::ReleaseBuffers()
{
    m_vertexStride = 0;
    m_vertexCount = 0;
    m_indexCount = 0;
    m_indexBuffer.Release();
    m_vertexBuffer.Release();
}

} // namespace hvn
