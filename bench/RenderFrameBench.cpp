// One drawn frame through RenderFrame on llvmpipe at 1280x720: an idle interface (a screen of
// filled rectangles open and unchanged), the loading texts posted and the status box's border
// drawn over it, the steps without objects skipped. No reference does the same work, so the
// figures are absolute: CPU time per frame, and wall time per frame with the GPU waited for in
// every frame, each also as a share of a 60 Hz frame. The status box's text is left out: a font
// needs the font archive, which a benchmark does not have.
#include "FrameTimes.h"

#include "app/FrameSteps.h"
#include "app/StatusBox.h"
#include "console/WidgetEventQueue.h"
#include "core/DisplayScale.h"
#include "gl/DrawState.h"
#include "gl/PredefinedStates.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/RenderTargetSet.h"
#include "renderer/canvas/Canvas2D.h"
#include "renderer/canvas/ClipRect.h"
#include "shaders/RecordingEffectHost.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/ShaderProgramCache.h"
#include "textures/TextureGroupSource.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteCache.h"
#include "textures/sprites/SpriteRef.h"
#include "ui/BasicComponents.h"
#include "ui/ManagerTestSupport.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace hvn;

// Draws an idle client frame again and again at 1280x720 and reports its CPU or wall time.
// FrameSetup builds what a frame needs: a software GL context owned by the device, a canvas, an
// interface of seven rectangles and three border sprites served from memory. IdleSteps hands these
// to RenderFrame step by step, returning true from the steps it carries out and false from those
// it skips. DrawnFrame puts each RenderFrame call between the begin, end and present calls of the
// context, and at the end checks that the loading text reached the status box.
constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 720;
constexpr int32_t kCornerSprite = 1;
constexpr int32_t kEdgeSprite = 2;
constexpr int32_t kFillSprite = 3;
// The blend preset the 2D canvas draws with.
constexpr int32_t kAlphaBlendPreset = 2;

// Global, so it outlives the effect registry that each FrameSetup builds on it.
test::RecordingEffectHost g_effectHost;

// A packed sprite file of one opaque frame of one colour.
std::vector<uint8_t> SolidSprite(uint16_t width, uint16_t height, std::array<uint8_t, 3> rgb)
{
    // Two zero bytes, then width and height as big-endian pairs, then three bytes per pixel and a
    // two-byte trailer: an 8 by 8 sprite takes 6 + 192 + 2 = 200 bytes.
    std::vector<uint8_t> bytes {0, 0, uint8_t(width >> 8), uint8_t(width), uint8_t(height >> 8), uint8_t(height)};
    for (int32_t i = 0; i < int32_t(width) * height; ++i)
        bytes.insert(bytes.end(), rgb.begin(), rgb.end());
    bytes.push_back(0x80);
    bytes.push_back(0x01);
    return bytes;
}

// Serves sprite files from memory. The archive argument is ignored, and a group is Ready as soon
// as it has been added, so a load need not wait for an archive worker.
class SpriteFiles final : public TextureGroupSource {
public:
    void Add(int32_t group, std::vector<uint8_t> bytes) { m_groups[group] = std::move(bytes); }
    ArchiveStatus RequestGroup(TextureArchive, int32_t group) override
    {
        return m_groups.count(group) ? ArchiveStatus::Ready : ArchiveStatus::NotFound;
    }
    ArchiveStatus FetchGroup(DataBlockRef& out, TextureArchive, int32_t group) override
    {
        auto found = m_groups.find(group);
        if (found == m_groups.end())
            return ArchiveStatus::NotFound;
        out = MakeSharedBlock(found->second);
        return ArchiveStatus::Ready;
    }

private:
    std::map<int32_t, std::vector<uint8_t>> m_groups;
};

// The window as a pbuffer, the canvas over it, an interface manager with a screen open, the
// status box's three border sprites.
struct FrameSetup {
    ClipRect clip;
    DisplayScale scale;
    std::unique_ptr<ShaderProgramCache> programs;
    std::unique_ptr<ShaderEffectRegistry> effects;
    std::unique_ptr<Canvas2D> canvas;
    std::unique_ptr<RenderTargetSet> targets;
    std::unique_ptr<kiln_test::ManagerFixture> ui;
    SpriteFiles files;
    std::unique_ptr<SpriteAtlas> atlas;
    std::unique_ptr<SpriteCache> sprites;
    SharedPtr<SharedSprite> corner;
    SharedPtr<SharedSprite> edge;
    SharedPtr<SharedSprite> fill;
    // Not owned: the device holds the context, so this is valid until DestroySingleton.
    RenderContext* context = nullptr;

    // Stops at the first part that cannot be built and returns false; the destructor then releases
    // whatever exists.
    bool Create(std::string& failure)
    {
        // Mesa reads this when it loads its driver, so it must be set before the context is
        // created; the final 1 replaces a value already in the environment.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        RenderDevice& device = RenderDevice::CreateSingleton();
        RenderContextDesc desc;
        desc.width = kWidth;
        desc.height = kHeight;
        auto made = RenderContext::Create(desc, failure);
        if (!made)
            return false;
        context = made.get();
        device.SetMainContext(std::move(made));
        PredefinedStates::CreateInstance();
        programs = std::make_unique<ShaderProgramCache>();
        effects = std::make_unique<ShaderEffectRegistry>(g_effectHost);
        effects->Enable(kEffectVertexTransforms2d);
        canvas = std::make_unique<Canvas2D>(*context, clip, scale, *programs, *effects);
        if (!canvas->Init()) {
            failure = "the canvas did not start";
            return false;
        }
        scale.UpdateFactors(kWidth, kHeight);
        targets = std::make_unique<RenderTargetSet>("RenderFrameBench");
        ui = std::make_unique<kiln_test::ManagerFixture>();
        ui->host.width = kWidth;
        ui->host.height = kHeight;
        ui->manager.SetCanvas(canvas.get());
        ui->manager.SetScreen(ScreenSurface {context, &scale, targets.get()});
        // Comes after the manager has its canvas and surface, because BuildScreen opens the
        // interface and ticks the manager.
        BuildScreen();

        files.Add(kCornerSprite, SolidSprite(8, 8, {0x80, 0x60, 0x20}));
        files.Add(kEdgeSprite, SolidSprite(4, 8, {0xC0, 0xA0, 0x40}));
        files.Add(kFillSprite, SolidSprite(16, 16, {0x20, 0x18, 0x10}));
        atlas = std::make_unique<SpriteAtlas>(SpriteAtlasLimits {4, 256});
        atlas->AttachSprites(files);
        sprites = std::make_unique<SpriteCache>(files, *atlas);
        // The files have to be added before these loads, since an unknown group answers NotFound.
        corner = sprites->Load(kCornerSprite, true);
        edge = sprites->Load(kEdgeSprite, true);
        fill = sprites->Load(kFillSprite, true);
        if (!corner || !edge || !fill) {
            failure = "the border sprites did not load";
            return false;
        }
        return true;
    }

    // The login screen's rectangles: a background, a title bar, two boxes with fields, a button.
    void BuildScreen()
    {
        // Each row is x, y, width, height and colour; the title bar at x 440 with width 400 leaves
        // 440 on both sides of the 1280.
        const std::vector<std::array<int32_t, 5>> rects = {
            {0, 0, kWidth, kHeight, 0x203040}, {440, 60, 400, 60, 0x6080a0}, {480, 200, 320, 80, 0x808080},
            {500, 240, 280, 20, 0x101010},     {480, 300, 320, 80, 0x808080}, {500, 340, 280, 20, 0x101010},
            {560, 420, 160, 60, 0x2060a0},
        };
        // Node 0 covers the window, so rectangle i becomes node i + 1: the button, at index 6, is
        // node 7.
        std::vector<kiln_test::Node> nodes {{0, -1, 0, 0, kWidth, kHeight}};
        for (const auto& r : rects)
            nodes.push_back({3, 0, r[0], r[1], r[2], r[3]});
        kiln_test::BuildInterface(ui->store, 1, nodes);
        for (size_t i = 0; i < rects.size(); ++i) {
            // The unchecked cast relies on nodes of type 3 being built as rectangles. Fill and
            // colour are not part of the node list, so they are set here.
            auto& rect = static_cast<RectangleComponent&>(*ui->At(1, int(i + 1)));
            rect.filled = true;
            rect.colour = uint32_t(rects[i][4]);
        }
        ui->manager.SetRootInterface(1);
        ui->manager.Tick(0);
    }

    // Users go before what they use: sprite handles before the cache, the cache before the atlas,
    // the interface before its canvas, the canvas before the effects and programs it refers to.
    // The device goes last, as it owns the context under all of them.
    ~FrameSetup()
    {
        corner = SharedPtr<SharedSprite>();
        edge = SharedPtr<SharedSprite>();
        fill = SharedPtr<SharedSprite>();
        sprites.reset();
        atlas.reset();
        ui.reset();
        targets.reset();
        canvas.reset();
        effects.reset();
        programs.reset();
        PredefinedStates::DestroyInstance();
        RenderDevice::DestroySingleton();
    }
};

// The steps a client has before the world exists: the canvas, the shader preload (an empty
// list), the status box's release check, the interface pass, the blend state, the loading texts
// and the status box; the world's steps are skipped.
class IdleSteps final : public FrameSteps {
public:
    explicit IdleSteps(FrameSetup& setup) : m_setup(setup) {}

    bool WidgetEvents() override
    {
        WidgetEventQueue::Instance().RunAll();
        return true;
    }
    bool PendingResize() override
    {
        // The flag starts out true, so the first frame with a live context does one resize; later
        // frames cost only the test.
        if (m_resizePending && m_setup.context->IsLive()) {
            m_setup.context->HandleWindowResize(true);
            m_resizePending = false;
        }
        return true;
    }
    bool CanvasViewport() override
    {
        m_setup.canvas->SetFixedCanvas({-1, -1, -1, -1});
        m_setup.canvas->UpdateViewportSize(true);
        return true;
    }
    bool TextureManagers() override { return false; }
    bool AnimationClock() override { return false; }
    bool BodySimulation(float) override { return false; }
    bool FirstFrameFullscreen() override { return false; }
    bool FreeCamera(float) override { return false; }
    bool Audio(float) override { return false; }
    bool EnvironmentWeights(float) override { return false; }
    bool MarkupImages() override { return false; }
    bool ShaderPreload() override
    {
        (void)m_setup.programs->PreloadNextRecord();
        return true;
    }
    bool IconPreload() override { return false; }
    bool CharacterLoads() override { return false; }
    bool ReleaseEnteringMessage(StatusBox& status) override
    {
        StatusBox::WorldReadiness readiness;
        readiness.topLevelInterfaceEmpty = !m_setup.ui->manager.RootInterface();
        status.ReleaseEnteringMessage(readiness);
        return true;
    }
    bool AutoConfiguration() override { return false; }
    bool InterfacePass(float) override
    {
        m_setup.ui->manager.DrawScreen(0.5f);
        return true;
    }
    bool DeveloperTools() override { return false; }
    bool WorldText() override { return false; }
    bool BlendState() override
    {
        m_setup.context->SetBlendState(PredefinedStates::Instance()->blendStates[kAlphaBlendPreset].state);
        return true;
    }
    bool LoadingTexts(StatusBox& status) override
    {
        StatusBox::Preloads preloads;
        preloads.iconsDone = false;
        // Counts 0 to 99 and starts over at frame 100, so the percentage posted changes from frame
        // to frame. With iconsDone false the icon message stays the current one, which DrawnFrame
        // checks at the end.
        preloads.iconPercent = uint32_t(m_frame++ % 100);
        status.PostLoadingTexts(preloads, 1, {});
        return true;
    }
    bool DrawStatusBox(StatusBox& status) override
    {
        const StatusBox::Layout& layout = status.GetLayout();
        // The arguments are the same in each frame, so the box keeps its place and size.
        const StatusBox::Geometry box = StatusBox::ComputeGeometry(layout, 6, 220, 14, kWidth, kHeight);
        // The box is drawn under a default draw state; the matching PopState brings back the state
        // the canvas had before.
        m_setup.canvas->PushState(m_cleared);
        StatusBox::DrawFrame(*m_setup.canvas, box, *m_setup.corner, *m_setup.edge, *m_setup.fill);
        m_setup.canvas->PopState();
        return true;
    }
    bool WorldViewUpkeep(StatusBox&) override { return false; }

private:
    FrameSetup& m_setup;
    DrawState m_cleared;
    bool m_resizePending = true;
    uint32_t m_frame = 0;
};

// The library may call this several times while it looks for an iteration count, and each call
// builds and tears down the whole setup outside the timed loop.
void DrawnFrame(benchmark::State& benchState, bool waitForGpu)
{
    FrameSetup setup;
    std::string failure;
    if (!setup.Create(failure)) {
        benchState.SkipWithError(failure.c_str());
        return;
    }
    StatusBox status;
    StatusBox::Layout layout;
    layout.horizontal = 1;
    layout.vertical = 1;
    layout.cornerSprite = kCornerSprite;
    layout.edgeSprite = kEdgeSprite;
    layout.fillSprite = kFillSprite;
    status.SetLayout(layout);
    {
        IdleSteps steps(setup);
        hvn::bench::FrameTimes times;
        int64_t frames = 0;
        for (auto _ : benchState) {
            if (!setup.context->BeginFrame())
                break;
            RenderFrame(steps, status, 0.016f);
            // The canvas closes its frame first, while the context's frame is still open.
            setup.canvas->EndFrame();
            setup.context->EndFrame({});
            setup.context->Present();
            // Blocks until the queued GL work is done, so the rasterising counts towards the wall
            // time; without it the driver may still be drawing when the iteration ends.
            if (waitForGpu)
                glFinish();
            ++frames;
        }
        times.Report(benchState, frames);
        // Drains the remaining GL work after the report, so the wait stays out of the figures and
        // the setup is torn down with nothing queued.
        glFinish();
    }
    if (status.MessageId() != StatusBox::kIconPreload)
        benchState.SkipWithError("the loading text did not reach the status box");
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("RenderFrameIdle1280x720/cpu", [](benchmark::State& s) { DrawnFrame(s, false); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("RenderFrameIdle1280x720/gpu", [](benchmark::State& s) { DrawnFrame(s, true); })
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
