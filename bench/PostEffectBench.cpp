// The depth-of-field effect at 1280 x 720 with both blurs beside the chain's Gaussian blur of the
// same size, and the outline effect with two-texel rings and a shadow on a 38 x 34 sprite beside
// one texture copy of that size; the post-processing chain running three effects at 1280 x 720
// beside one blit of that size; the tone-mapping composite with every switch on at 512 x 512
// beside the texture copier's plain copy of that size; and the luminance measurement and
// adaptation of a quarter-size 1280 x 720 frame beside one 1 x 1 copy; on llvmpipe, each
// iteration waits for the GPU.
#include "BenchContext.h"
#include "BenchRatio.h"

#include "core/CameraMatrices.h"
#include "core/HeapShared.h"
#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/PredefinedStates.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/RenderContext.h"
#include "gl/RenderTargetSet.h"
#include "gl/ShaderProgram.h"
#include "gl/TextureCopier.h"
#include "gl/TextureFormat.h"
#include "gl/UniformKey.h"
#include "gl/VertexAttributeLists.h"
#include "gl/VertexAttributeSet.h"
#include "gl/VertexLayout.h"
#include "gl/VertexLayoutRegistry.h"
#include "renderer/postprocess/PostProcessChain.h"
#include "shaders/AverageLuminance.h"
#include "shaders/BlurFilters.h"
#include "shaders/DepthOfFieldEffect.h"
#include "shaders/OutlineAndShadowEffect.h"
#include "shaders/PostProcessFrame.h"
#include "shaders/SourceProgramCache.h"
#include "shaders/ToneMapBloomEffect.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace hvn;

// Times post-processing effects against simpler draws of a comparable kind, in pairs that main
// registers under one name. Each benchmark function builds its own Scene, which opens the context,
// creates the shared programs and states and hands out patterned frame buffers. Scene::Args then
// bundles target, source, quad and the shared frame record into the arguments an effect runs with.
// Setup stays outside the timed loop, and a failed setup is reported through SkipWithError instead
// of being timed. Effects and draw states are declared after the Scene they borrow from, so they
// are destroyed before it.
constexpr uint32_t kRgba16F = 3;

// Everything a post-processing run draws with, on a direct context.
class Scene {
public:
    // Without a context it returns at once, leaving m_ready false and both blur pointers null, so
    // a caller has to check Ready() before using any other member. Later failures are gathered in
    // m_ready, which each step joins with && so that nothing further is attempted once one has
    // failed.
    Scene()
    {
        if (!m_context.Ok())
            return;
        SourceProgramCache::Create();
        PredefinedStates::CreateInstance();
        m_attributes.Assign(PositionTexCoordAttributes.data(), int32_t(PositionTexCoordAttributes.size()));
        VertexLayoutRegistry::CreateInstance().Register(m_attributes);
        m_ready = PrimitiveProgramSet::Create() != nullptr && copier.Create();
        // Four vertices of five floats, x y z then u v, in the order bottom left, top left, bottom
        // right, top right that a triangle strip needs. The positions are already clip-space
        // corners, and u and v are (x + 1) / 2 and (y + 1) / 2.
        const float quad[] = {-1, -1, 0, 0, 0, -1, 1, 0, 0, 1, 1, -1, 0, 1, 0, 1, 1, 0, 1, 1};
        m_ready = m_ready && m_quad.CreateVertexBuffer(sizeof quad, quad);
        kawase = std::make_unique<KawaseBlur>(targets, m_quad);
        gaussian = std::make_unique<GaussianBlur>(targets, m_quad);
        m_ready = m_ready && kawase->BuildProgram() && gaussian->BuildPrograms();
        Matrix44 projection;
        for (float& value : projection.m)
            value = 0.0f;
        // A perspective projection with near plane 1 and far plane 1000, looking along +z: element
        // 11 copies z into w. At z = 1 the depth is (1001 - 2000) / 999 = -1, and at z = 1000 it
        // is (1001000 - 2000) / 999 / 1000 = 1. The remaining elements keep the zeros written by
        // the loop.
        projection.m[0] = projection.m[5] = projection.m[11] = 1.0f;
        projection.m[10] = 1001.0f / 999.0f;
        projection.m[14] = -2000.0f / 999.0f;
        CameraMatrices::Set(camera, Matrix44 {}, projection);
        // The frame record holds plain pointers to this Scene's own members, so the Scene has to
        // stay where it is and outlive every run that uses them.
        frame.targets = &targets;
        frame.copier = &copier;
        frame.kawaseBlur = kawase.get();
        frame.gaussianBlur = gaussian.get();
        frame.viewTransforms = &camera;
    }
    // Members are destroyed in reverse order of declaration, so the frame buffers, the blurs and
    // the target pool, declared before m_context, would otherwise go after the context does. They
    // are emptied here by hand while it still exists.
    ~Scene()
    {
        made.clear();
        kawase.reset();
        gaussian.reset();
        targets.Clear();
        m_quad.Release();
        // The singletons below are created only after the constructor's own context check, so
        // there is nothing to destroy without a context. They go in the reverse of the order in
        // which they were created.
        if (!m_context.Ok())
            return;
        PrimitiveProgramSet::Destroy();
        VertexLayoutRegistry::DestroyInstance();
        PredefinedStates::DestroyInstance();
        SourceProgramCache::Destroy();
    }

    // m_ready alone covers programs, copier, quad and blurs; the context is asked again as well.
    [[nodiscard]] bool Ready() const { return m_context.Ok() && m_ready; }
    // Whether a run acquired the pooled target of this name: an effect that fell back to copying
    // its input never does, and its figure would time the copy instead.
    [[nodiscard]] bool Acquired(const char* name) const
    {
        // Meaningful only after an effect has run, since it looks for the entry that the run left
        // in the pool. The std::string makes the comparison one of text, not of pointers.
        for (const RenderTargetSet::Entry& entry : targets.Entries()) {
            if (std::string(entry.name.CStr()) == name)
                return true;
        }
        return false;
    }
    RenderContext& Context() { return *RenderDevice::Get()->MainContext(); }
    GpuBuffer& Quad() { return m_quad; }

    // Returns a reference to a frame buffer that `made` owns. When the vector grows it moves the
    // shared pointers and not the frame buffers, so references from earlier calls stay valid until
    // the Scene is destroyed.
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
                // The periods 17, 13 and 8 differ, so the three channels do not repeat together
                // over a short distance.
                p[0] = float(x % 17) / 17.0f;
                p[1] = float(y % 13) / 13.0f;
                p[2] = float((x ^ y) & 7) / 7.0f;
                // Integer bounds, exclusive on both sides. For 38 x 34, x must lie above 7 and
                // below 30 and y above 6 and below 27, which leaves a 22 x 20 opaque block with 8
                // clear columns on either side and 7 clear rows above and below. At 1 x 1 nothing
                // passes and the texel is zero in all four channels.
                p[3] = x > width / 5 && x < width * 4 / 5 && y > height / 5 && y < height * 4 / 5 ? 1.0f : 0.0f;
            }
        }
        // The upload goes to the texture by its GL name. Rows of floats are a multiple of four
        // bytes long, so they fit GL's default unpack alignment without padding.
        glBindTexture(GL_TEXTURE_2D, made.back()->GetColourTextures()[0]->Name());
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_FLOAT, pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return *made.back();
    }

    // Builds a frame buffer with a depth texture and no colour texture; `made` owns it just as it
    // owns the colour ones.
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
            // With the projection set up in the constructor, a stored depth of 0.9 is -1..1 depth
            // 0.8, which lies at 2000 / (1001 - 799.2), about 10 units away. The last column of a
            // 1280-wide texture, about 0.99982, lies near 850 units, so one row spans nearly the
            // whole view range.
            for (uint32_t x = 0; x < width; ++x)
                depth[size_t(y) * width + x] = 0.9f + 0.0999f * float(x) / float(width);
        }
        glBindTexture(GL_TEXTURE_2D, made.back()->GetDepthTexture()->Name());
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(width), GLsizei(height), GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return *made.back();
    }

    // The viewport takes its size from the source, not the target, so both should be equally
    // large, as they are in the benchmarks here. The source needs a colour texture, while depth
    // may be null for effects that read none. The result only borrows its pointers from the Scene.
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

    // The pool that effects draw their named intermediate targets from, and the list Acquired()
    // searches.
    RenderTargetSet targets {"GlobalRTManager"};
    TextureCopier copier;
    std::unique_ptr<KawaseBlur> kawase;
    std::unique_ptr<GaussianBlur> gaussian;
    CameraMatrices camera;
    PostProcessFrame frame;
    // Owns each frame buffer handed out by Colour() and Depth(), which return bare references.
    std::vector<SharedPtr<FrameBuffer>> made;

private:
    bench::DirectMainContext m_context;
    VertexAttributeSet m_attributes;
    GpuBuffer m_quad;
    bool m_ready = false;
};

void DepthOfFieldOurs(benchmark::State& state)
{
    // The benchmark library may call this function several times while it settles on an iteration
    // count. Each call builds and tears down a whole Scene, but outside the timed loop.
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
    // An untimed run comes first, because the pool shows which targets the effect used only once
    // it has run. The loop below is entered only if all three are found.
    effect.Run(args);
    if (!scene.Acquired("DoFFocusRT1") || !scene.Acquired("DoFBlurNearRT") || !scene.Acquired("DoFBlurFarRT")) {
        state.SkipWithError("the depth of field copied its input instead of blurring");
        return;
    }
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
    // Run once before timing so that the pool can show whether the outline pass took place.
    effect.Run(args);
    if (!scene.Acquired("OutlineAndShadowRT")) {
        state.SkipWithError("the outline drew its clamp pass alone");
        return;
    }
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
    // The state is built once, so the loop times only the draw and the wait. It points into the
    // PredefinedStates singleton, which the Scene destroys, so it is released before the Scene
    // goes.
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

// The quad's corners are already in clip space, so the position passes through with w = 1 and no
// matrix is needed.
constexpr const char* kInvertVertex = "#version 140\nin vec3 aPos;\nin vec2 aTexCoord;\nout vec2 vTexCoord;\n"
                                      "void main() { vTexCoord = aTexCoord; gl_Position = vec4(aPos, 1.0); }\n";
constexpr const char* kInvertFragment = "#version 140\nin vec2 vTexCoord;\nout vec4 colour;\nuniform sampler2D sSourceTex;\n"
                                        "void main() { colour = vec4(1.0 - texture(sSourceTex, vTexCoord).rgb, 1.0); }\n";

// A chain effect of the plainest kind: one full-screen draw that reads its source.
class InvertEffect final : public PostProcessEffect {
public:
    explicit InvertEffect(uint32_t priority)
        : PostProcessEffect(100, priority)
    {
        SetEnabled(true);
    }
    ~InvertEffect() override { GiveBackAndDrop(m_program); }

    // Needs a successful CreatePrograms() first, because m_program is dereferenced without a
    // check; ChainOurs adds an effect only after that call returns true.
    void Run(const PostProcessRunArgs& args) override
    {
        DrawState state;
        PrepareFullscreenState(state, *m_program, args);
        // Ties the program's attributes to the quad's vertex buffer. The draw state receives a
        // pointer to the layout, so the layout is a member and not a temporary.
        m_layout.Assign(&m_program->Attributes(), args.quadVertices);
        state.SetVertexLayout(&m_layout);
        // Puts the source on texture unit 0 and names the sampler uniform that reads it.
        state.MutablePipelineState().AddTexture(0, args.source, m_program->GetUniformLocation(MakeUniformKey("sSourceTex")), nullptr, 0);
        args.context->ApplyDrawState(state);
        args.context->DrawArrays(0x0005, 0, 4);
        state.Release();
    }
    bool CreatePrograms() override
    {
        // Looks the program up by its two source strings, so the Scene that creates the cache must
        // already exist.
        m_program = SourceProgramCache::Instance()->GetOrCreate(kInvertVertex, kInvertFragment);
        return bool(m_program);
    }
    void ReleaseResources() override
    {
        GiveBack(m_program);
        m_layout.Reset();
    }
    [[nodiscard]] uint32_t Requirements() const override { return 0; }

private:
    SharedPtr<ShaderProgram> m_program;
    VertexLayout m_layout;
};

void ChainOurs(benchmark::State& state)
{
    Scene scene;
    if (!scene.Ready()) {
        state.SkipWithError("no GL context or programs");
        return;
    }
    FrameBuffer& source = scene.Colour(1280, 720);
    FrameBuffer& target = scene.Colour(1280, 720);
    PostProcessChain chain(scene.targets, scene.Quad(), &scene.copier);
    // Each effect gets a priority of its own, so no two of them tie within the chain.
    for (uint32_t priority : {3u, 2u, 1u}) {
        SharedPtr<InvertEffect> effect = MakeHeapShared<InvertEffect>(priority);
        if (!effect->CreatePrograms()) {
            state.SkipWithError("the test effect's program did not build");
            return;
        }
        chain.AddEffect(effect);
    }
    const ViewportRect viewport {0, 0, 1280, 720, 0.0f, 1.0f};
    for (auto _ : state) {
        chain.Run(scene.Context(), &target, source.GetColourTextures()[0], nullptr, viewport);
        scene.Context().Gl().Finish();
    }
    // Gives the GL objects back while the context is still there: the chain was declared after the
    // Scene and the Scene goes last.
    chain.ReleaseGLObjects();
}

void ChainReference(benchmark::State& state)
{
    Scene scene;
    if (!scene.Ready()) {
        state.SkipWithError("no GL context or programs");
        return;
    }
    FrameBuffer& source = scene.Colour(1280, 720);
    FrameBuffer& target = scene.Colour(1280, 720);
    for (auto _ : state) {
        // The blit reads from whichever frame buffer is set on the context, so the source is set
        // first. Clearing it afterwards makes every iteration start from the same state and pay
        // for the same switch.
        scene.Context().SetFrameBuffer(&source);
        scene.Context().BlitFrameBuffer(&target, GL_COLOR_BUFFER_BIT);
        scene.Context().SetFrameBuffer(nullptr);
        scene.Context().Gl().Finish();
    }
}

void ToneMapCompositeOurs(benchmark::State& state)
{
    Scene scene;
    if (!scene.Ready()) {
        state.SkipWithError("no GL context or programs");
        return;
    }
    FrameBuffer& source = scene.Colour(512, 512);
    FrameBuffer& target = scene.Colour(512, 512);
    // Stands where a measured average luminance would go. Colour() writes zeros into a 1 x 1
    // texture, so the input is the same constant in every iteration and no measuring is timed.
    FrameBuffer& average = scene.Colour(1, 1);
    // Bloom (Kawase, from the input itself), tone mapping, sRGB and three volume remaps.
    ToneMapBloomEffect effect(&scene.targets);
    effect.SetEnabled(true);
    effect.SetBloomEnabled(true);
    effect.SetToneMappingEnabled(true);
    ToneMapBloomSettings& settings = effect.Settings();
    settings.identityRemaps = true;
    settings.volumeTextures = true;
    // Three slots in use (the identity flag gives each the identity table).
    settings.remapIds = {0, 1, 2};
    settings.remapWeights = {0.25f, 0.25f, 0.25f};
    settings.brightPassLevel = -1;
    settings.brightnessThreshold = 0.5f;
    if (!effect.CreatePrograms()) {
        state.SkipWithError("the composite did not build");
        return;
    }
    // The arguments carry a pointer to scene.frame, so the tone values and the luminance texture
    // reach the effect through that record and not as parameters of their own.
    scene.frame.toneParameters = {0.01f, 1.5f, 0.55f, 0.0f, 3.0f, 0.5f};
    scene.frame.luminanceTexture = average.GetColourTextures()[0];
    const PostProcessRunArgs args = scene.Args(target, source, nullptr);
    for (auto _ : state) {
        effect.Run(args);
        scene.Context().Gl().Finish();
    }
    effect.ReleaseResources();
}

// Shared by the two references that need nothing but a copy. The width and height apply to source
// and target alike, so the copy never scales.
void PlainCopyOf(benchmark::State& state, uint32_t width, uint32_t height)
{
    Scene scene;
    if (!scene.Ready()) {
        state.SkipWithError("no GL context or programs");
        return;
    }
    FrameBuffer& source = scene.Colour(width, height);
    FrameBuffer& target = scene.Colour(width, height);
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

void ToneMapCompositeReference(benchmark::State& state)
{
    // Has to stay the same size as the frame buffers in ToneMapCompositeOurs, or the ratio would
    // compare different pixel counts.
    PlainCopyOf(state, 512, 512);
}

void LuminanceOurs(benchmark::State& state)
{
    Scene scene;
    if (!scene.Ready()) {
        state.SkipWithError("no GL context or programs");
        return;
    }
    // The chain measures on its quarter-size colour level.
    FrameBuffer& level = scene.Colour(320, 180);
    // Borrows the Scene's target pool and quad, so it must not outlive the Scene.
    AverageLuminance luminance(scene.targets, scene.Quad());
    if (!luminance.Init()) {
        state.SkipWithError("no luminance format");
        return;
    }
    for (auto _ : state) {
        luminance.Run(scene.Context(), *level.GetColourTextures()[0], 1.0f / 60.0f, 0.5f);
        scene.Context().Gl().Finish();
    }
    // Releases what the measurement holds before the Scene clears the pool it was given.
    luminance.Release();
}

void LuminanceReference(benchmark::State& state)
{
    // With a single pixel to fill, this is nearly all the fixed cost of one draw and one wait, so
    // the ratio tells how many such minimal draws the measurement is worth.
    PlainCopyOf(state, 1, 1);
}

int main(int argc, char** argv)
{
    // Each pair takes the measured function first and its reference second, and RunPairs supplies
    // the process exit code.
    hvn::bench::RegisterPair("DepthOfField", DepthOfFieldOurs, DepthOfFieldReference);
    hvn::bench::RegisterPair("Outline", OutlineOurs, OutlineReference);
    hvn::bench::RegisterPair("ChainThreeEffects", ChainOurs, ChainReference);
    hvn::bench::RegisterPair("ToneMapComposite", ToneMapCompositeOurs, ToneMapCompositeReference);
    hvn::bench::RegisterPair("Luminance", LuminanceOurs, LuminanceReference);
    return hvn::bench::RunPairs(argc, argv);
}
