// The scenes that draw spheres before the fixed camera: textured meshes and state changes.
#include "renderer/benchmark/BenchmarkScenes.h"

#include "gl/DrawState.h"
#include "gl/PredefinedStates.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/TextureFormat.h"
#include "gl/TexturedQuad.h"
#include "gl/UniformKey.h"
#include "renderer/BenchmarkCamera.h"

#include <GL/glew.h>

#include <array>
#include <cstdlib>
#include <vector>

namespace hvn {

namespace {

constexpr std::array<float, 16> kIdentity {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr int32_t kColourProgram = 0;
constexpr int32_t kFourTextureProgram = 9;
// The value reported in place of a measured one on devices where the textured scene draws nothing.
constexpr int32_t kAmdSkippedResult = 10;
constexpr std::array<const char*, 4> kSamplers {"sTexture0", "sTexture1", "sTexture2", "sTexture3"};

// The predefined states the state-change scene cycles through.
constexpr std::array<int32_t, 5> kDepthStencilEntries {0, 2, 4, 5, 6};
constexpr std::array<int32_t, 4> kRasterEntries {0, 1, 2, 3};
constexpr std::array<int32_t, 11> kBlendEntries {0, 1, 2, 3, 5, 7, 8, 10, 11, 12, 13};
// Sides in texels of the square targets; CreateResources indexes this by frame buffer, so
// kFrameBufferCount must not exceed its length.
constexpr std::array<uint32_t, 5> kFrameBufferSides {2, 4, 8, 16, 32};

// A translation by three C library random numbers r1, r2, r3 drawn in that order:
// (r3 / 2^27 - 10, r2 / 2^27 - 10, zSign x r1 / 2^28 + zOffset).
std::array<float, 16> RandomTranslation(float zSign, float zOffset)
{
    // Three separate statements fix the order of the draws; inside one expression the compiler
    // could choose it. Where RAND_MAX is 2^31 - 1, x and y fall between -10 and 6 and the random
    // part of z spans 8 units. For example, r3 = 2^30 gives x = 8 - 10 = -2.
    const double r1 = std::rand();
    const double r2 = std::rand();
    const double r3 = std::rand();
    std::array<float, 16> world = kIdentity;
    world[12] = float(r3 / 134217728.0 - 10.0);
    world[13] = float(r2 / 134217728.0 - 10.0);
    world[14] = float(zSign * r1 / 268435456.0 + zOffset);
    return world;
}

} // namespace

// True for an AMD device whose context has a major GL version of 3 or less. A missing device or
// context answers false, so Render still has to test the context itself.
bool TexturedMeshScene::SkippedDevice()
{
    RenderDevice* device = RenderDevice::Get();
    RenderContext* context = Context();
    return device && context && device->Caps().vendor == GpuVendor::AMD && context->ContextGlVersion().major <= 3;
}

bool TexturedMeshScene::CreateResources()
{
    (void)CreateSphereBuffers(true);
    TextureDesc desc;
    desc.width = 1024;
    desc.height = 1024;
    desc.format = TextureFormatId::kRgba8;
    desc.mipLevels = 1;
    // The vector starts zeroed, so setting the second and fourth byte of each texel makes it
    // opaque green. That is 1024 x 1024 x 4 = 4,194,304 bytes, which must stay alive until the
    // last texture is created because the level only points to them.
    std::vector<uint8_t> green(size_t(desc.width) * desc.height * 4);
    for (size_t i = 0; i < green.size(); i += 4) {
        green[i + 1] = 255;
        green[i + 3] = 255;
    }
    TextureLevelData level {green.data(), green.size(), false};
    bool made = true;
    // The call stands before `&& made`, so the remaining textures are still created after one has
    // failed, while the result stays false.
    for (Texture2D& texture : m_textures)
        made = texture.CreateStorage2D(desc, &level, green.size()) && made;
    return made;
}

void TexturedMeshScene::ReleaseResources()
{
    // Textures go last to first, then the index buffer before the vertex buffer it indexes.
    for (auto texture = m_textures.rbegin(); texture != m_textures.rend(); ++texture)
        texture->Release();
    ReleaseBuffers();
}

// Render draws nothing on a skipped device, so whatever was measured there is replaced by the
// fixed value.
void TexturedMeshScene::AdjustResult(GpuBenchmarkResult& result)
{
    if (SkippedDevice())
        result.value = kAmdSkippedResult;
}

void TexturedMeshScene::Render()
{
    RenderContext* context = Context();
    PrimitiveProgramSet* programs = PrimitiveProgramSet::Instance();
    if (!context || !programs || SkippedDevice())
        return;
    ShaderProgram& program = programs->Program(kFourTextureProgram);
    DrawState state;
    BuildDrawState(state, program);
    PipelineState& pipeline = state.MutablePipelineState();
    for (int32_t slot = 0; slot < 4; ++slot)
        pipeline.AddTexture(slot, &m_textures[size_t(slot)], program.GetUniformLocation(MakeUniformKey(kSamplers[size_t(slot)])),
                            nullptr);
    // The camera is the same for all meshes and is set once; only the world matrix changes between
    // draws.
    Matrix44 viewProjection = BenchmarkCameraViewProjection();
    program.SetUniformMat4ByName(MakeUniformKey("uViewProjMat"), viewProjection.m, true);
    for (int32_t mesh = 0; mesh < kMeshesPerFrame; ++mesh) {
        std::array<float, 16> world = RandomTranslation(1.0f, 0.0f);
        // Set before each draw, since the draw uses the matrix the program holds at that moment.
        program.SetUniformMat4ByName(MakeUniformKey("uWorldMat"), world.data(), true);
        DrawTriangleList(*context, state, m_indexCount, 0);
    }
}

// Resources are released in this class's own destructor, because once the base destructor runs a
// virtual call no longer reaches this class. After Shutdown this is a second release, which finds
// the frame buffer pointers already empty.
StateChangeScene::~StateChangeScene()
{
    ReleaseResources();
}

bool StateChangeScene::Init()
{
    // Emptied first so that a repeated Init does not append the same states again. The lists hold
    // pointers into the predefined library, which must therefore stay in place until Shutdown
    // clears them. Without a library they stay empty and Render returns early.
    m_depthStencils.clear();
    m_rasters.clear();
    m_blends.clear();
    if (PredefinedStates* library = PredefinedStates::Instance()) {
        for (int32_t entry : kDepthStencilEntries)
            m_depthStencils.push_back(&library->depthStencilStates[size_t(entry)].state);
        for (int32_t entry : kRasterEntries)
            m_rasters.push_back(&library->rasterStates[size_t(entry)].state);
        for (int32_t entry : kBlendEntries)
            m_blends.push_back(&library->blendStates[size_t(entry)].state);
    }
    return GpuBenchmarkScene::Init();
}

void StateChangeScene::Shutdown()
{
    ReleaseResources();
    m_depthStencils.clear();
    m_rasters.clear();
    m_blends.clear();
}

bool StateChangeScene::CreateResources()
{
    bool made = CreateSphereBuffers(false);
    FrameBuffer::Options options;
    for (size_t i = 0; i < kFrameBufferCount; ++i) {
        m_frameBuffers[i] = FrameBuffer::CreateShared();
        // The pointer test comes first to guard the call, and `made` comes last so that an earlier
        // failure does not stop the later buffers from being created.
        made = m_frameBuffers[i]
            && m_frameBuffers[i]->Create2D(kFrameBufferSides[i], kFrameBufferSides[i], TextureFormatId::kRgba8, 0, 0, options)
            && made;
    }
    return made;
}

void StateChangeScene::ReleaseResources()
{
    for (SharedPtr<FrameBuffer>& frameBuffer : m_frameBuffers)
        frameBuffer = SharedPtr<FrameBuffer>();
    ReleaseBuffers();
    for (Texture2D& texture : m_textures)
        texture.Release();
}

void StateChangeScene::Render()
{
    RenderContext* context = Context();
    PrimitiveProgramSet* programs = PrimitiveProgramSet::Instance();
    // Besides having nothing to bind, an empty list would make the modulo below divide by zero.
    if (!context || !programs || m_depthStencils.empty() || m_rasters.empty() || m_blends.empty())
        return;
    ShaderProgram& program = programs->Program(kColourProgram);
    Matrix44 viewProjection = BenchmarkCameraViewProjection();
    program.SetUniformMat4ByName(MakeUniformKey("uViewProjMat"), viewProjection.m, true);
    for (int32_t round = 0; round < kRounds; ++round) {
        FrameBuffer* target = m_frameBuffers[size_t(round) % kFrameBufferCount].Get();
        if (!target)
            continue;
        // A new DrawState for each round, so no target or state from the previous round remains in
        // it.
        DrawState state;
        BuildDrawState(state, program);
        TargetState& targetState = state.MutableTargetState();
        // The targets differ in size, so the viewport is taken from the one in use.
        ViewportRect viewport {0, 0, int32_t(target->Width()), int32_t(target->Height()), 0.0f, 1.0f};
        targetState.SetViewports(&viewport, 1);
        targetState.SetFrameBuffer(*context, target);
        PipelineState& pipeline = state.MutablePipelineState();
        // The three counters are members and run on across frames instead of restarting. As the
        // lists hold 5, 4 and 11 states, lengths without a common factor, a combination returns
        // only after 5 x 4 x 11 = 220 drawn rounds. A round without a target is left before this
        // point and does not advance them.
        pipeline.depthStencil = m_depthStencils[m_nextDepthStencil++ % m_depthStencils.size()];
        pipeline.raster = m_rasters[m_nextRaster++ % m_rasters.size()];
        pipeline.blend = m_blends[m_nextBlend++ % m_blends.size()];
        for (int32_t mesh = 0; mesh < kMeshesPerRound; ++mesh) {
            // Negating the random part and moving it by -20 puts the spheres at z = -20 or below,
            // between -28 and -20 where RAND_MAX is 2^31 - 1.
            std::array<float, 16> world = RandomTranslation(-1.0f, -20.0f);
            program.SetUniformMat4ByName(MakeUniformKey("uWorldMat"), world.data(), true);
            DrawTriangleList(*context, state, m_indexCount, 0);
        }
    }
}

} // namespace hvn
