// The depth-of-field effect at 1280 x 720 with both blurs beside the chain's Gaussian blur of the
// same size, and the outline effect with two-texel rings and a shadow on a 38 x 34 sprite beside
// one texture copy of that size, on llvmpipe; each iteration waits for the GPU.
#include "BenchContext.h"
#include "BenchRatio.h"

#include "core/CameraMatrices.h"
#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/PredefinedStates.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/RenderTargetSet.h"
#include "gl/TextureCopier.h"
#include "gl/TextureFormat.h"
#include "gl/VertexAttributeLists.h"
#include "gl/VertexAttributeSet.h"
#include "gl/VertexLayoutRegistry.h"
#include "shaders/BlurFilters.h"
#include "shaders/DepthOfFieldEffect.h"
#include "shaders/OutlineAndShadowEffect.h"
#include "shaders/PostProcessFrame.h"
#include "shaders/SourceProgramCache.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace hvn;

constexpr uint32_t kRgba16F = 3;

// Everything a post-processing run draws with, on a direct context.
class Scene {
public:
    Scene()
    {
        if (!m_context.Ok())
            return;
        SourceProgramCache::Create();
        PredefinedStates::CreateInstance();
        m_attributes.Assign(PositionTexCoordAttributes.data(), int32_t(PositionTexCoordAttributes.size()));
        VertexLayoutRegistry::CreateInstance().Register(m_attributes);
        m_ready = PrimitiveProgramSet::Create() != nullptr && copier.Create();
        const float quad[] = {-1, -1, 0, 0, 0, -1, 1, 0, 0, 1, 1, -1, 0, 1, 0, 1, 1, 0, 1, 1};
        m_ready = m_ready && m_quad.CreateVertexBuffer(sizeof quad, quad);
        kawase = std::make_unique<KawaseBlur>(targets, m_quad);
        gaussian = std::make_unique<GaussianBlur>(targets, m_quad);
        m_ready = m_ready && kawase->BuildProgram() && gaussian->BuildPrograms();
        Matrix44 projection;
        for (float& value : projection.m)
            value = 0.0f;
        projection.m[0] = projection.m[5] = projection.m[11] = 1.0f;
        projection.m[10] = 1001.0f / 999.0f;
        projection.m[14] = -2000.0f / 999.0f;
        CameraMatrices::Set(camera, Matrix44 {}, projection);
        frame.targets = &targets;
        frame.copier = &copier;
        frame.kawaseBlur = kawase.get();
        frame.gaussianBlur = gaussian.get();
        frame.viewTransforms = &camera;
    }
    ~Scene()
    {
        made.clear();
        kawase.reset();
        gaussian.reset();
        targets.Clear();
        m_quad.Release();
        if (!m_context.Ok())
            return;
        PrimitiveProgramSet::Destroy();
        VertexLayoutRegistry::DestroyInstance();
        PredefinedStates::DestroyInstance();
        SourceProgramCache::Destroy();
    }

    [[nodiscard]] bool Ready() const { return m_context.Ok() && m_ready; }
    RenderContext& Context() { return *RenderDevice::Get()->MainContext(); }

    FrameBuffer& Colour(uint32_t width, uint32_t height)
    {
        TextureDesc desc;
        desc.width = width;
        desc.height = height;
        desc.format = kRgba16F;
        desc.mipLevels = 1;
        made.push_back(FrameBuffer::CreateShared("BenchColour", GL_TEXTURE_2D, &desc, 1, TextureDesc {}, FrameBuffer::kPersistent));
        // A pattern with a transparent border, so that the outline has edges to grow from.
        std::vector<float> pixels(size_t(width) * height * 4);
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                float* p = &pixels[(size_t(y) * width + x) * 4];
                p[0] = float(x % 17) / 17.0f;
                p[1] = float(y % 13) / 13.0f;
                p[2] = float((x ^ y) & 7) / 7.0f;
                p[3] = x > width / 5 && x < width * 4 / 5 && y > height / 5 && y < height * 4 / 5 ? 1.0f : 0.0f;
            }
        }
        glBindTexture(GL_TEXTURE_2D, made.back()->GetColourTextures()[0]->Name());
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_FLOAT, pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return *made.back();
    }

    FrameBuffer& Depth(uint32_t width, uint32_t height)
    {
        TextureDesc desc;
        desc.width = width;
        desc.height = height;
        desc.format = TextureFormatId::kDepth32F;
        desc.mipLevels = 1;
        made.push_back(FrameBuffer::CreateShared("BenchDepth", GL_TEXTURE_2D, nullptr, 0, desc, FrameBuffer::kPersistent));
        // Depth rising from left to right across the far ramp.
        std::vector<float> depth(size_t(width) * height);
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x)
                depth[size_t(y) * width + x] = 0.9f + 0.0999f * float(x) / float(width);
        }
        glBindTexture(GL_TEXTURE_2D, made.back()->GetDepthTexture()->Name());
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(width), GLsizei(height), GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return *made.back();
    }

    PostProcessRunArgs Args(FrameBuffer& target, FrameBuffer& source, FrameBuffer* depth)
    {
        PostProcessRunArgs args;
        args.context = &Context();
        args.target = &target;
        args.source = source.GetColourTextures()[0];
        const TextureDesc& desc = args.source->Desc();
        args.viewport = ViewportRect {0, 0, int32_t(desc.width), int32_t(desc.height), 0.0f, 1.0f};
        args.quadVertices = &m_quad;
        args.depth = depth != nullptr ? depth->GetDepthTexture() : nullptr;
        args.frame = &frame;
        return args;
    }

    RenderTargetSet targets {"GlobalRTManager"};
    TextureCopier copier;
    std::unique_ptr<KawaseBlur> kawase;
    std::unique_ptr<GaussianBlur> gaussian;
    CameraMatrices camera;
    PostProcessFrame frame;
    std::vector<SharedPtr<FrameBuffer>> made;

private:
    bench::DirectMainContext m_context;
    VertexAttributeSet m_attributes;
    GpuBuffer m_quad;
    bool m_ready = false;
};

void DepthOfFieldOurs(benchmark::State& state)
{
    Scene scene;
    if (!scene.Ready()) {
        state.SkipWithError("no GL context or programs");
        return;
    }
    FrameBuffer& source = scene.Colour(1280, 720);
    FrameBuffer& depth = scene.Depth(1280, 720);
    FrameBuffer& target = scene.Colour(1280, 720);
    DepthOfFieldEffect effect;
    effect.CreatePrograms();
    effect.SetBlur(true, true);
    effect.SetFocus(100.0f, 20.0f, 40.0f, 50.0f, 100.0f);
    const PostProcessRunArgs args = scene.Args(target, source, &depth);
    for (auto _ : state) {
        effect.Run(args);
        scene.Context().Gl().Finish();
    }
}

void DepthOfFieldReference(benchmark::State& state)
{
    Scene scene;
    if (!scene.Ready()) {
        state.SkipWithError("no GL context or programs");
        return;
    }
    FrameBuffer& source = scene.Colour(1280, 720);
    FrameBuffer& target = scene.Colour(1280, 720);
    for (auto _ : state) {
        scene.gaussian->Run(scene.Context(), &target, *source.GetColourTextures()[0], 1, -1, 2.0f);
        scene.Context().Gl().Finish();
    }
}

void OutlineOurs(benchmark::State& state)
{
    Scene scene;
    if (!scene.Ready()) {
        state.SkipWithError("no GL context or programs");
        return;
    }
    FrameBuffer& source = scene.Colour(38, 34);
    FrameBuffer& target = scene.Colour(38, 34);
    OutlineAndShadowEffect effect;
    effect.CreatePrograms();
    effect.SetOutline(1, 2, 0x80000000);
    const PostProcessRunArgs args = scene.Args(target, source, nullptr);
    for (auto _ : state) {
        effect.Run(args);
        scene.Context().Gl().Finish();
    }
}

void OutlineReference(benchmark::State& state)
{
    Scene scene;
    if (!scene.Ready()) {
        state.SkipWithError("no GL context or programs");
        return;
    }
    FrameBuffer& source = scene.Colour(38, 34);
    FrameBuffer& target = scene.Colour(38, 34);
    DrawState base;
    PipelineState& pipeline = base.MutablePipelineState();
    pipeline.blend = &PredefinedStates::Instance()->blendStates[0].state;
    pipeline.raster = &PredefinedStates::Instance()->rasterStates[0].state;
    for (auto _ : state) {
        (void)scene.copier.Draw(scene.Context(), base, &target, *source.GetColourTextures()[0], nullptr, nullptr);
        scene.Context().Gl().Finish();
    }
    base.Release();
}

}

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("DepthOfField", DepthOfFieldOurs, DepthOfFieldReference);
    hvn::bench::RegisterPair("Outline", OutlineOurs, OutlineReference);
    return hvn::bench::RunPairs(argc, argv);
}
