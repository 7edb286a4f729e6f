// The renderer object on a llvmpipe context: its frame targets through start, device loss and
// restoration and window resizes, the forward arrangement without depth textures, its slot
// tables, its worker pool, the queued program rebuild and the canvas it owns.

#include "renderer/Renderer.h"

#include "core/HeapShared.h"
#include "gl/DeviceCapabilities.h"
#include "gl/FrameBuffer.h"
#include "gl/GlFunctions.h"
#include "gl/GlStateShadow.h"
#include "gl/GpuTexture.h"
#include "gl/MainContextFixture.h"
#include "gl/PredefinedStates.h"
#include "gl/ShaderProgram.h"
#include "gl/VertexAttributeLists.h"
#include "gl/VertexAttributeSet.h"
#include "gl/VertexLayoutRegistry.h"
#include "models/terrain/TerrainMesh.h"
#include "renderer/passes/StaticLayoutHolder.h"
#include "renderer/water/WaterSurface.h"
#include "core/HslToRgbTable.h"
#include "renderer/AmbientOcclusionTarget.h"
#include "renderer/RendererProcessObjects.h"
#include "archive/StaticTableSource.h"
#include "shaders/ProgramKind.h"
#include "shaders/ShaderEffectRegistry.h"
#include "settings/GraphicsOptions.h"
#include "settings/RecordingOptionTargets.h"
#include "settings/SettingsTestSupport.h"
#include "renderer/TextureDefinition.h"
#include "archive/ArchiveHandle.h"
#include "archive/DataBlock.h"
#include "gl/DrawState.h"
#include "renderer/canvas/Canvas2D.h"
#include "textures/TextureGroupSource.h"
#include "textures/TextureManager.h"
#include "textures/images/DecodedImage.h"
#include "textures/sprites/SpriteAtlas.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

namespace hvn {
namespace {

// What identifies a frame target across rebuilds.
struct TargetShape {
    std::string name;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t colourFormat = 0;
    uint32_t samples = 0;
    bool hasDepth = false;

    bool operator==(const TargetShape&) const = default;
};

TargetShape Shape(const RenderTargetPtr& target)
{
    TargetShape shape;
    if (!target)
        return shape;
    shape.name = target->DebugName();
    shape.width = target->Width();
    shape.height = target->Height();
    const auto& colours = target->GetColourTextures();
    if (colours.Size() > 0) {
        shape.colourFormat = colours[0]->Desc().format;
        shape.samples = colours[0]->Desc().samples;
    }
    shape.hasDepth = target->GetDepthTexture() != nullptr || target->DepthRenderbuffer() != 0;
    return shape;
}

// Worker threads whose name starts with `prefix`.
int CountThreads(const std::string& prefix)
{
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return -1;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.compare(0, prefix.size(), prefix) == 0)
            ++count;
    }
    closedir(tasks);
    return count;
}

class RendererTest : public test::MainContextFixture {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__)
        // Mesa's draw path keeps small records of its own that LeakSanitizer reports at exit.
        __lsan_disable();
#endif
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        MainContextFixture::SetUp();
        if (HasFatalFailure())
            return;
        PredefinedStates::CreateInstance();
    }

    void TearDown() override
    {
        renderer.reset();
        PredefinedStates::DestroyInstance();
        MainContextFixture::TearDown();
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }

    void EditCaps(const std::function<void(DeviceCapabilities&)>& edit)
    {
        DeviceCapabilities caps = device->Caps();
        edit(caps);
        device->SetCaps(caps);
    }

    void Make()
    {
        renderer = Renderer::Create();
        ASSERT_NE(renderer, nullptr);
    }

    std::unique_ptr<Renderer> renderer;
};

TEST_F(RendererTest, StartBuildsTheDeferredTargetsAtTheContextSize)
{
    ASSERT_NO_FATAL_FAILURE(Make());
    EXPECT_EQ(renderer->Kind(), GpuResourceKind::Renderer);
    EXPECT_TRUE(static_cast<GpuResource&>(*renderer).IsRegistered());
    EXPECT_TRUE(static_cast<DeviceListener&>(*renderer).IsRegistered());
    ASSERT_TRUE(renderer->Start(""));

    const FrameTargets& targets = renderer->Targets();
    ASSERT_TRUE(targets.GBuffer());
    EXPECT_EQ(Shape(targets.GBuffer()), (TargetShape {"GBufferNormalDepth", 16, 16, 16, 1, true}));
    ASSERT_TRUE(targets.Lighting());
    EXPECT_EQ(Shape(targets.Lighting()).name, "ForwardLighting");
    EXPECT_EQ(Shape(targets.Lighting()).colourFormat, FrameTargets::LightingFormat(device->Caps()));
    // The lighting target draws against the G-buffer's depth and owns none.
    EXPECT_EQ(targets.Lighting()->GetDepthTexture(), targets.GBuffer()->GetDepthTexture());
    ASSERT_TRUE(targets.Ssao());
    EXPECT_EQ(Shape(targets.Ssao()).name, "SSAO");
    EXPECT_EQ(Shape(targets.Ssao()).colourFormat, device->Caps().renderableR8 ? 24u : 18u);
    EXPECT_EQ(renderer->SampleCount(), 1);
}

TEST_F(RendererTest, TheTerrainFormatsAreRegisteredWhileTheRendererLives)
{
    const bool ownRegistry = VertexLayoutRegistry::Instance() == nullptr;
    VertexLayoutRegistry& registry =
        ownRegistry ? VertexLayoutRegistry::CreateInstance() : *VertexLayoutRegistry::Instance();
    const VertexAttributeSet& terrain = TerrainVertexFormat();
    const VertexAttributeSet& extras = TerrainExtrasFormat();
    for (int round = 0; round < 2; ++round) {
        ASSERT_NO_FATAL_FAILURE(Make());
        EXPECT_EQ(renderer->TerrainLayouts().Count(), 2u);
        EXPECT_EQ(registry.Find(terrain.Hash()), &terrain);
        EXPECT_EQ(registry.Find(extras.Hash()), &extras);
        renderer.reset();
        EXPECT_EQ(registry.Find(terrain.Hash()), nullptr) << "round " << round;
        EXPECT_EQ(registry.Find(extras.Hash()), nullptr) << "round " << round;
        // The formats live on for the meshes and the next renderer.
        EXPECT_EQ(terrain.Stride(0), 36u);
        EXPECT_EQ(extras.Stride(0), 8u);
    }
    if (ownRegistry)
        VertexLayoutRegistry::DestroyInstance();
}

// The second holder: the water surfaces' format is findable by its hash from the renderer's
// construction on (before any shared geometry exists), as the very object the surfaces draw
// with, and leaves the registry with the renderer while the format lives on.
TEST_F(RendererTest, TheWaterFormatIsRegisteredWhileTheRendererLives)
{
    const bool ownRegistry = VertexLayoutRegistry::Instance() == nullptr;
    VertexLayoutRegistry& registry =
        ownRegistry ? VertexLayoutRegistry::CreateInstance() : *VertexLayoutRegistry::Instance();
    const VertexAttributeSet& water = WaterVertexFormat();
    for (int round = 0; round < 2; ++round) {
        ASSERT_NO_FATAL_FAILURE(Make());
        EXPECT_EQ(renderer->WaterLayouts().Count(), 1u);
        EXPECT_EQ(renderer->Geometry(), nullptr);
        EXPECT_EQ(registry.Find(water.Hash()), &water);
        renderer.reset();
        EXPECT_EQ(registry.Find(water.Hash()), nullptr) << "round " << round;
        EXPECT_EQ(water.Stride(0), 16u);
    }
    if (ownRegistry)
        VertexLayoutRegistry::DestroyInstance();
}

TEST_F(RendererTest, LossAndRestoreRebuildTheSameTargetsAndOtherEventsChangeNothing)
{
    ASSERT_NO_FATAL_FAILURE(Make());
    ASSERT_TRUE(renderer->Start(""));
    const FrameTargets& targets = renderer->Targets();
    const TargetShape gBuffer = Shape(targets.GBuffer());
    const TargetShape lighting = Shape(targets.Lighting());
    const TargetShape ssao = Shape(targets.Ssao());
    const uint32_t depthFormat = targets.DepthFormat();
    const FrameBuffer* before = targets.GBuffer().Get();

    renderer->OnDeviceReset(2);
    renderer->OnDeviceReset(-1);
    EXPECT_EQ(targets.GBuffer().Get(), before);

    renderer->OnDeviceReset(0);
    EXPECT_FALSE(targets.GBuffer());
    EXPECT_FALSE(targets.Lighting());
    EXPECT_FALSE(targets.Ssao());

    renderer->OnDeviceReset(1);
    EXPECT_EQ(Shape(targets.GBuffer()), gBuffer);
    EXPECT_EQ(Shape(targets.Lighting()), lighting);
    EXPECT_EQ(Shape(targets.Ssao()), ssao);
    EXPECT_EQ(targets.DepthFormat(), depthFormat);
    EXPECT_EQ(targets.Lighting()->GetDepthTexture(), targets.GBuffer()->GetDepthTexture());
}

TEST_F(RendererTest, AZeroSizeKeepsTheTargetsThatExist)
{
    ASSERT_NO_FATAL_FAILURE(Make());
    ASSERT_TRUE(renderer->Start(""));
    const FrameBuffer* before = renderer->Targets().GBuffer().Get();
    renderer->SetTargetSize(0, 0);
    EXPECT_FALSE(renderer->CreateFrameTargets(1));
    EXPECT_EQ(renderer->Targets().GBuffer().Get(), before);
    EXPECT_TRUE(renderer->Targets().Lighting());
}

TEST_F(RendererTest, ResizesFollowTheRenderScale)
{
    ASSERT_NO_FATAL_FAILURE(Make());
    ASSERT_TRUE(renderer->Start(""));
    // Any requested scale lifts the 16 × 16 context to the 800 × 800 floor.
    renderer->Resolution().SetRequestedScale(2.0f);
    EXPECT_FLOAT_EQ(renderer->Resolution().EffectiveTargetScale(), 50.0f);
    renderer->OnWindowResize(16, 16);
    EXPECT_EQ(renderer->Targets().Width(), 800u);
    EXPECT_EQ(Shape(renderer->Targets().GBuffer()).width, 800u);
    EXPECT_EQ(Shape(renderer->Targets().Ssao()).height, 800u);

    // Without a request the targets go back to the context's own size.
    renderer->Resolution().SetRequestedScale(0.0f);
    renderer->OnWindowResize(16, 16);
    EXPECT_EQ(Shape(renderer->Targets().Lighting()).width, 16u);
    EXPECT_EQ(Shape(renderer->Targets().GBuffer()).height, 16u);
}

TEST_F(RendererTest, WithoutDepthTexturesOneLightingTargetWithItsOwnDepthComesFromTheSharedSet)
{
    EditCaps([](DeviceCapabilities& caps) { caps.depthTextures = false; });
    ASSERT_NO_FATAL_FAILURE(Make());
    ASSERT_TRUE(renderer->Start(""));
    const FrameTargets& targets = renderer->Targets();
    EXPECT_FALSE(targets.GBuffer());
    EXPECT_FALSE(targets.Ssao());
    ASSERT_TRUE(targets.Lighting());
    EXPECT_EQ(Shape(targets.Lighting()).name, "ForwardLighting");
    // The set's entry carries the first depth candidate (the device layer makes it a depth
    // texture only where depth textures exist).
    const auto& entries = renderer->SharedTargets().Entries();
    auto entry = std::find_if(entries.begin(), entries.end(),
                              [&](const RenderTargetSet::Entry& e) { return e.frameBuffer == targets.Lighting(); });
    ASSERT_NE(entry, entries.end());
    EXPECT_EQ(entry->depthDesc.format, FrameTargets::DepthCandidates(device->Caps()).front());
    EXPECT_EQ(targets.DepthFormat(), entry->depthDesc.format);
    // Going back leaves the entry free for others.
    renderer->ReleaseFrameTargets();
    EXPECT_FALSE(targets.Lighting());
}

TEST_F(RendererTest, ASecondRendererReplacesTheFirstAndKeepsItsOwnRegistrations)
{
    ASSERT_NO_FATAL_FAILURE(Make());
    std::unique_ptr<Renderer> first = std::move(renderer);
    ASSERT_NO_FATAL_FAILURE(Make());
    // The earlier one goes only after the new one exists, as the application installs it.
    first.reset();

    const auto live = device->LiveResources(GpuResourceKind::Renderer);
    EXPECT_EQ(std::count(live.begin(), live.end(), static_cast<GpuResource*>(renderer.get())), 1);
    EXPECT_EQ(live.size(), 1u);
    const auto listeners = device->CopyListeners();
    EXPECT_EQ(std::count(listeners.begin(), listeners.end(), static_cast<DeviceListener*>(renderer.get())), 1);
    EXPECT_EQ(CountThreads("ImmediateTP-"), int(renderer->Workers().WorkerCount()));
    // The survivor still builds its targets and hears device events.
    ASSERT_TRUE(renderer->Start(""));
    device->NotifyWindowResize(16, 16);
    EXPECT_TRUE(renderer->Targets().Lighting());
}

// Replacing a renderer used to delete the render clock and free the scene pools the new one
// had just found in place, leaving it with neither.
TEST_F(RendererTest, ASecondRendererKeepsTheRenderClockAndSceneNodePools)
{
    ASSERT_NO_FATAL_FAILURE(Make());
    ASSERT_NE(RendererProcessObjects::RenderClock(), nullptr);
    RendererProcessObjects::AdvanceRenderClock(1.0f);
    std::unique_ptr<Renderer> first = std::move(renderer);
    ASSERT_NO_FATAL_FAILURE(Make());
    first.reset();

    ASSERT_NE(RendererProcessObjects::RenderClock(), nullptr);
    EXPECT_EQ(RendererProcessObjects::RenderClockNanoseconds(), 1000000000u);
    BucketPool* nodes = RendererProcessObjects::SceneNodePool();
    ASSERT_NE(nodes, nullptr);
    ASSERT_NE(RendererProcessObjects::SceneTagPool(), nullptr);
    const BucketAllocation node = nodes->Allocate();
    EXPECT_EQ(node.kind, BucketKind::Bucket);
    ASSERT_TRUE(nodes->Release(node.pointer));

    // The last renderer takes them with it.
    renderer.reset();
    EXPECT_EQ(RendererProcessObjects::RenderClock(), nullptr);
    EXPECT_EQ(RendererProcessObjects::SceneNodePool(), nullptr);
}

TEST_F(RendererTest, CreationPublishesTheColourTable)
{
    FreeHslToRgbTable();
    ASSERT_EQ(HslToRgbTable(), nullptr);
    ASSERT_NO_FATAL_FAILURE(Make());
    const uint32_t* table = HslToRgbTable();
    ASSERT_NE(table, nullptr);
    // Lightness 0 is black and full lightness without saturation is near white, whatever the
    // power drawn for this run.
    EXPECT_EQ(table[0], 0u);
    EXPECT_GT(table[127] & 0xFF, 0xF0u);
}

TEST_F(RendererTest, DeviceLossEmptiesTheStagedJobsBindings)
{
    ASSERT_NO_FATAL_FAILURE(Make());
    auto held = std::make_shared<int>(0);
    RenderJobSet::Item* item = renderer->Jobs().Add();
    ASSERT_NE(item, nullptr);
    item->bindings[0] = held;
    item->result = held;
    EXPECT_EQ(renderer->Jobs().WorkerCount(), std::max(4u, std::thread::hardware_concurrency()));
    renderer->OnDeviceReset(2);
    EXPECT_EQ(held.use_count(), 3);
    renderer->OnDeviceReset(0);
    EXPECT_EQ(held.use_count(), 1);
    renderer->OnDeviceReset(1);
}

TEST_F(RendererTest, TheSamplerSlotsComeFromTheDevicesTextureUnits)
{
    EditCaps([](DeviceCapabilities& caps) { caps.maxTextureImageUnits = 16; });
    ASSERT_NO_FATAL_FAILURE(Make());
    for (int32_t slot = 0; slot < 16; ++slot)
        EXPECT_EQ(renderer->ReserveSamplerSlot(slot + 100), slot);
    EXPECT_EQ(renderer->ReserveSamplerSlot(105), 5);
    EXPECT_EQ(renderer->ReserveSamplerSlot(7), -1);
    EXPECT_EQ(renderer->ReserveSamplerSlot(-3), -1);
}

TEST_F(RendererTest, TheImmediatePoolRunsHalfTheHardwareThreadsAndStopsWithTheRenderer)
{
    const int before = CountThreads("ImmediateTP-");
    ASSERT_NO_FATAL_FAILURE(Make());
    const int expected = int(std::max(2u, std::thread::hardware_concurrency() / 2));
    EXPECT_EQ(renderer->Workers().WorkerCount(), uint32_t(expected));
    EXPECT_EQ(CountThreads("ImmediateTP-") - before, expected);
    renderer.reset();
    EXPECT_EQ(CountThreads("ImmediateTP-"), before);
}

TEST_F(RendererTest, AQueuedProgramThatNeverBuildsIsSkippedAndTheQueueAdvances)
{
    ASSERT_NO_FATAL_FAILURE(Make());
    const char* vertex = "#version 140\nin vec3 aPos;\nin vec2 aTexCoord;\n"
                         "void main() { gl_Position = vec4(aPos, 1.0); }\n";
    auto broken = MakeHeapShared<CachedProgram>();
    EXPECT_FALSE(broken->program.Init(vertex, "#version 140\nnot a shader\n", PositionTexCoordAttributes.data(),
                                      int32_t(PositionTexCoordAttributes.size())));
    broken->ready = 1;
    auto good = MakeHeapShared<CachedProgram>();
    ASSERT_TRUE(good->program.Init(vertex, "#version 140\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n",
                                   PositionTexCoordAttributes.data(), int32_t(PositionTexCoordAttributes.size())));
    auto& queue = renderer->Programs().RebuildList();
    queue.push_back(broken);
    queue.push_back(good);

    renderer->Update();
    EXPECT_EQ(broken->ready, 0);
    EXPECT_EQ(renderer->FailedRebuilds(), 1u);
    EXPECT_EQ(queue.size(), 2u);

    renderer->Update();
    EXPECT_EQ(good->ready, 1);
    EXPECT_EQ(good->program.ProgramState(), ShaderProgram::kReady);
    EXPECT_TRUE(queue.empty());

    // An empty queue compiles nothing.
    renderer->Update();
    EXPECT_EQ(renderer->FailedRebuilds(), 1u);
}

class NoTextureGroups final : public TextureGroupSource {
public:
    ArchiveStatus RequestGroup(TextureArchive, int32_t) override { return ArchiveStatus::NotFound; }
    ArchiveStatus FetchGroup(DataBlockRef&, TextureArchive, int32_t) override { return ArchiveStatus::NotFound; }
};

// An entry only the pending list holds is dropped by its texture manager's frame step: that
// shows which managers the upkeep stepped.
void QueueUnheldEntry(SpriteAtlas& atlas, int64_t key)
{
    SpriteRefPtr entry = SpriteRef::MakeShared(key, SharedPtr<SpriteAtlasPage>(), -1);
    ASSERT_TRUE(entry);
    atlas.QueuePending(entry);
}

// The refresh runs once per request, on every added manager (each once, however often it was
// added) and not on a removed one.
TEST_F(RendererTest, ATextureRefreshRequestStepsEachAddedManagerOnce)
{
    ASSERT_NO_FATAL_FAILURE(Make());
    NoTextureGroups groups;
    SpriteAtlas firstAtlas(SpriteAtlasLimits {4, 64});
    SpriteAtlas secondAtlas(SpriteAtlasLimits {4, 64});
    SpriteAtlas removedAtlas(SpriteAtlasLimits {4, 64});
    TextureManager first(groups, &firstAtlas);
    TextureManager second(groups, &secondAtlas);
    TextureManager removed(groups, &removedAtlas);
    renderer->AddTextureManager(&first);
    renderer->AddTextureManager(&second);
    renderer->AddTextureManager(&first);
    renderer->AddTextureManager(nullptr);
    renderer->AddTextureManager(&removed);
    renderer->RemoveTextureManager(&removed);
    ASSERT_EQ(renderer->TextureManagers(), (std::vector<TextureManager*> {&first, &second}));
    for (SpriteAtlas* atlas : {&firstAtlas, &secondAtlas, &removedAtlas})
        QueueUnheldEntry(*atlas, 7);

    renderer->Update();
    EXPECT_EQ(firstAtlas.Pending().size(), 1u);
    EXPECT_EQ(secondAtlas.Pending().size(), 1u);

    renderer->RequestTextureRefresh();
    EXPECT_TRUE(renderer->IsTextureRefreshPending());
    renderer->Update();
    EXPECT_FALSE(renderer->IsTextureRefreshPending());
    EXPECT_TRUE(firstAtlas.Pending().empty());
    EXPECT_TRUE(secondAtlas.Pending().empty());
    EXPECT_EQ(removedAtlas.Pending().size(), 1u);

    // The flag was consumed: the next frame steps nothing.
    QueueUnheldEntry(firstAtlas, 8);
    renderer->Update();
    EXPECT_EQ(firstAtlas.Pending().size(), 1u);
}

// One arrived raw RGBA group of 2 x 2 texels for every id asked.
class RawTextureGroups final : public TextureGroupSource {
public:
    ArchiveStatus RequestGroup(TextureArchive archive, int32_t) override
    {
        return archive == TextureArchive::Raw ? ArchiveStatus::Ready : ArchiveStatus::NotFound;
    }
    ArchiveStatus FetchGroup(DataBlockRef& out, TextureArchive archive, int32_t group) override
    {
        if (RequestGroup(archive, group) != ArchiveStatus::Ready)
            return ArchiveStatus::NotFound;
        std::vector<uint8_t> bytes {1, 0, 0, 0, 2, 0, 0, 0, 2};
        bytes.resize(bytes.size() + 2 * 2 * 4, uint8_t(group));
        out = MakeHeapShared<DataBlock>();
        return out->Assign(bytes) ? ArchiveStatus::Ready : ArchiveStatus::NotFound;
    }
};

// A lost device empties every added manager's caches (a texture someone holds stays with its
// holder); the restore steps each manager once, which drops what only its atlas's pending
// list held. Other events touch neither.
TEST_F(RendererTest, DeviceLossEmptiesTheTextureManagersAndTheRestoreStepsThem)
{
    ASSERT_NO_FATAL_FAILURE(Make());
    RawTextureGroups groups;
    SpriteAtlas atlas(SpriteAtlasLimits {4, 64});
    TextureManager manager(groups, &atlas);
    renderer->AddTextureManager(&manager);
    constexpr uint32_t kRgba = TextureSourceFlags::kSourceRgba;
    SharedPtr<GpuTexture> held = manager.GetHALTexture(TextureType::Texture2D, 1, kRgba, false, false);
    ASSERT_TRUE(held);
    ASSERT_TRUE(manager.GetHALTexture(TextureType::Texture2D, 2, kRgba, false, false));
    ASSERT_TRUE(manager.GetTextureData(TextureType::Texture2D, 3, kRgba));
    ASSERT_EQ(manager.CachedTextureCount(), 2u);
    ASSERT_GE(manager.CachedDataCount(), 1u);
    QueueUnheldEntry(atlas, 7);

    renderer->OnDeviceReset(2);
    EXPECT_EQ(manager.CachedTextureCount(), 2u);
    EXPECT_EQ(atlas.Pending().size(), 1u);

    renderer->OnDeviceReset(0);
    EXPECT_EQ(manager.CachedTextureCount(), 0u);
    EXPECT_EQ(manager.CachedDataCount(), 0u);
    EXPECT_EQ(manager.DataBudgetRemaining(), TextureManager::kDataBudget);
    EXPECT_TRUE(held);
    EXPECT_EQ(atlas.Pending().size(), 1u);

    renderer->OnDeviceReset(1);
    EXPECT_TRUE(atlas.Pending().empty());
    const SharedPtr<GpuTexture>& again = manager.GetHALTexture(TextureType::Texture2D, 1, kRgba, false, false);
    ASSERT_TRUE(again);
    EXPECT_NE(again.Get(), held.Get());
    renderer->RemoveTextureManager(&manager);
}

// An added manager reads the renderer's material table, takes the atlas layout chosen for the
// device and the Texturing level; removing it takes the table back.
TEST_F(RendererTest, AnAddedTextureManagerTakesTheMaterialTableAndTheAtlasLayout)
{
    ASSERT_NO_FATAL_FAILURE(Make());
    NoTextureGroups groups;
    TextureManager removed(groups);
    TextureManager kept(groups);
    ASSERT_EQ(kept.GetMaterialTable(), nullptr);
    renderer->AddTextureManager(&removed);
    renderer->AddTextureManager(&kept);
    const AtlasConfig chosen =
        TextureAtlasConfig::Candidates()[TextureAtlasConfig::ChooseCandidate(device->Caps())].ForMaterialAtlases();
    for (TextureManager* manager : {&removed, &kept}) {
        EXPECT_EQ(manager->GetMaterialTable(), &renderer->Materials());
        EXPECT_EQ(manager->GetAtlasConfig(), chosen);
        EXPECT_EQ(manager->TextureDetail(), TextureMode());
    }
    renderer->RemoveTextureManager(&removed);
    EXPECT_EQ(removed.GetMaterialTable(), nullptr);
    EXPECT_EQ(kept.GetMaterialTable(), &renderer->Materials());
    EXPECT_EQ(renderer->TextureManagers(), std::vector<TextureManager*> {&kept});
    renderer->RemoveTextureManager(&kept);
}

// Sets the process-wide Texturing level through its option, and puts the level it found back.
class RendererTexturingLevel {
public:
    RendererTexturingLevel()
        : m_before(TextureMode())
    {
    }
    ~RendererTexturingLevel() { Set(m_before); }
    RendererTexturingLevel(const RendererTexturingLevel&) = delete;
    RendererTexturingLevel& operator=(const RendererTexturingLevel&) = delete;

    void Set(int32_t level) { m_option.Set(level, m_renderer, m_effects, true); }

private:
    int32_t m_before;
    CallLog m_log;
    RecordingOptionRenderer m_renderer {m_log};
    RecordingEffectSet m_effects {m_log};
    GraphicsOptions::Texturing m_option {nullptr, "Texturing", 0, 2};
};

// A lost device takes the storage of the managers' material atlases; the restore makes it again
// and uploads the images anew. A new Texturing level makes the upkeep rebuild them at once in
// that level's format (compressed at level 1, uncompressed at level 2), and only when the level
// changes.
TEST_F(RendererTest, MaterialAtlasesFollowDeviceLossRestoreAndTheTexturingLevel)
{
    if (!device->Caps().s3tc)
        GTEST_SKIP() << "the device has no S3TC textures: the default atlas is never compressed";
    ASSERT_NO_FATAL_FAILURE(Make());
    RendererTexturingLevel level;
    level.Set(2);
    RawTextureGroups groups;
    TextureManager manager(groups);
    renderer->AddTextureManager(&manager);
    ASSERT_EQ(manager.TextureDetail(), 2);
    AtlasMaterialRequest request;
    request.materialId = 3;
    request.textureIds[0] = 5;
    request.textureSizes[0] = 64;
    SharedPtr<AtlasBinding> binding = manager.AcquireAtlasBinding(AtlasKind::Default, {&request, 1});
    ASSERT_TRUE(binding);
    TextureAtlas& atlas = *binding->atlas;
    ASSERT_TRUE(atlas.HasStorage());
    EXPECT_EQ(atlas.SourceFlags() & 0x3F, uint32_t(TextureSourceFlags::kSourceRgba));
    // Uploaded by the admission itself.
    EXPECT_FALSE(atlas.IsTexturePending(5));
    ASSERT_TRUE(atlas.RecentUploads().empty());

    renderer->OnDeviceReset(0);
    EXPECT_FALSE(atlas.HasStorage());
    renderer->OnDeviceReset(1);
    EXPECT_TRUE(atlas.HasStorage());
    EXPECT_EQ(atlas.RecentUploads().count(5), 1u);
    EXPECT_FALSE(atlas.IsTexturePending(5));

    // The same level again rebuilds nothing.
    renderer->Update();
    EXPECT_FALSE(atlas.IsTexturePending(5));
    // Level 1 asks for the compressed source, which these groups do not have: the image waits.
    level.Set(1);
    renderer->Update();
    EXPECT_EQ(manager.TextureDetail(), 1);
    EXPECT_EQ(atlas.SourceFlags() & 0x3F, uint32_t(TextureSourceFlags::kSourceDxt5));
    EXPECT_TRUE(atlas.IsTexturePending(5));
    level.Set(2);
    renderer->Update();
    EXPECT_EQ(atlas.SourceFlags() & 0x3F, uint32_t(TextureSourceFlags::kSourceRgba));
    manager.UpdateFrame();
    EXPECT_FALSE(atlas.IsTexturePending(5));
    renderer->Update();
    EXPECT_FALSE(atlas.IsTexturePending(5));
    binding = SharedPtr<AtlasBinding>();
    renderer->RemoveTextureManager(&manager);
}

// Counts the sprite groups asked for; none ever arrives.
class RendererCountingSpriteGroups final : public TextureGroupSource {
public:
    ArchiveStatus RequestGroup(TextureArchive, int32_t) override { return ArchiveStatus::Pending; }
    ArchiveStatus FetchGroup(DataBlockRef&, TextureArchive archive, int32_t group) override
    {
        if (archive == TextureArchive::Sprite)
            asked.push_back(group);
        return ArchiveStatus::Pending;
    }
    std::vector<int32_t> asked;
};

// A lost device resets the interface atlas: its pages go, every entry is unplaced, keyed sprites
// wait in the pending list (added images do not) and the atlas is detached. The restore attaches
// it again, to the sprite groups it was given (whose loader the pending step then asks), or with
// no loader. Other events touch it not.
TEST_F(RendererTest, DeviceLossResetsTheInterfaceAtlasAndTheRestoreAttachesItAgain)
{
    ASSERT_NO_FATAL_FAILURE(Make());
    RendererCountingSpriteGroups sprites;
    for (TextureGroupSource* source : {static_cast<TextureGroupSource*>(nullptr), static_cast<TextureGroupSource*>(&sprites)}) {
        SCOPED_TRACE(source != nullptr ? "with sprite groups" : "without");
        SpriteAtlas atlas(SpriteAtlasLimits {4, 64});
        // The renderer forgets the atlas however the case ends.
        const std::unique_ptr<Renderer, void (*)(Renderer*)> forget(renderer.get(),
                                                                   [](Renderer* r) { r->SetSpriteAtlas(nullptr); });
        atlas.Attach(nullptr);
        DecodedImage image;
        ASSERT_TRUE(image.Allocate(8, 8));
        SpriteRefPtr keyed = SpriteRef::MakeShared(5, SharedPtr<SpriteAtlasPage>(), -1);
        ASSERT_TRUE(atlas.Place(keyed, image, 1, 6, 6, nullptr));
        SpriteRefPtr added = atlas.AddImage(image, 0, nullptr);
        ASSERT_TRUE(added && added->IsPlaced());
        renderer->SetSpriteAtlas(&atlas, source);

        renderer->OnDeviceReset(2);
        EXPECT_TRUE(keyed->IsPlaced());
        EXPECT_EQ(atlas.Pages().size(), 1u);

        renderer->OnDeviceReset(0);
        EXPECT_TRUE(atlas.Pages().empty());
        EXPECT_FALSE(atlas.IsAttached());
        EXPECT_FALSE(keyed->IsPlaced());
        EXPECT_FALSE(added->IsPlaced());
        ASSERT_EQ(atlas.Pending().size(), 1u);
        EXPECT_EQ(atlas.Pending()[0].Get(), keyed.Get());
        EXPECT_FALSE(atlas.AddImage(image, 0, nullptr));

        renderer->OnDeviceReset(1);
        EXPECT_TRUE(atlas.IsAttached());
        SpriteRefPtr again = atlas.AddImage(image, 0, nullptr);
        ASSERT_TRUE(again && again->IsPlaced());
        EXPECT_TRUE(again->page->texture);
        sprites.asked.clear();
        atlas.StepPending();
        EXPECT_EQ(sprites.asked, source != nullptr ? std::vector<int32_t> {5} : std::vector<int32_t> {});
    }
}

// The release of every GL object (a lost device, the device's end) resets the atlas too, and so
// does the renderer's end.
TEST_F(RendererTest, ReleaseAndTheRenderersEndResetTheInterfaceAtlas)
{
    ASSERT_NO_FATAL_FAILURE(Make());
    SpriteAtlas atlas(SpriteAtlasLimits {4, 64});
    std::unique_ptr<Renderer, void (*)(Renderer*)> forget(renderer.get(),
                                                         [](Renderer* r) { r->SetSpriteAtlas(nullptr); });
    DecodedImage image;
    ASSERT_TRUE(image.Allocate(4, 4));
    atlas.Attach(nullptr);
    SpriteRefPtr released = atlas.AddImage(image, 0, nullptr);
    ASSERT_TRUE(released && released->IsPlaced());
    renderer->SetSpriteAtlas(&atlas);
    renderer->ReleaseGLObjects();
    EXPECT_FALSE(released->IsPlaced());
    EXPECT_TRUE(atlas.Pages().empty());

    atlas.Attach(nullptr);
    SpriteRefPtr ended = atlas.AddImage(image, 0, nullptr);
    ASSERT_TRUE(ended && ended->IsPlaced());
    (void)forget.release();
    renderer.reset();
    EXPECT_FALSE(ended->IsPlaced());
    EXPECT_TRUE(atlas.Pages().empty());
    EXPECT_FALSE(atlas.IsAttached());
}

// The upkeep gives back an unheld expire-at-once placement on the frame after the one that
// stamped it, and its emptied page leaves the atlas; a held placement and its page stay.
TEST_F(RendererTest, TheUpkeepExpiresUnheldSpritesOfTheAttachedAtlas)
{
    ASSERT_NO_FATAL_FAILURE(Make());
    SpriteAtlas atlas(SpriteAtlasLimits {4, 64});
    atlas.Attach(nullptr);
    DecodedImage full;
    ASSERT_TRUE(full.Allocate(64, 64));
    SpriteRefPtr released = SpriteRef::MakeShared(1, SharedPtr<SpriteAtlasPage>(), -1);
    SpriteRefPtr kept = SpriteRef::MakeShared(2, SharedPtr<SpriteAtlasPage>(), -1);
    ASSERT_TRUE(atlas.Place(released, full, 0, 64, 64, nullptr));
    ASSERT_TRUE(atlas.Place(kept, full, 0, 64, 64, nullptr));
    ASSERT_EQ(atlas.Pages().size(), 2u);
    const SpriteAtlasPage* keptPage = kept->page.Get();
    released->expireAtOnce = 1;
    kept->expireAtOnce = 1;
    released = SpriteRefPtr();

    // Without an attached atlas nothing is stamped.
    renderer->Update();
    EXPECT_EQ(atlas.Pages()[0]->slotStamps[size_t(atlas.Pages()[0]->keys[0].slot)], SpriteAtlasPage::kNewSlotStamp);

    renderer->SetSpriteAtlas(&atlas);
    renderer->Update();
    EXPECT_EQ(atlas.Pages().size(), 2u);
    renderer->Update();
    ASSERT_EQ(atlas.Pages().size(), 1u);
    EXPECT_EQ(atlas.Pages()[0].Get(), keptPage);
    EXPECT_TRUE(kept->IsPlaced());
    renderer->SetSpriteAtlas(nullptr);
    atlas.Reset();
}

TEST_F(RendererTest, TheUpkeepAppliesAPendingRenderScalePercentage)
{
    ASSERT_NO_FATAL_FAILURE(Make());
    renderer->Resolution().RequestPercent(50);
    renderer->Update();
    EXPECT_FLOAT_EQ(renderer->Resolution().RequestedScale(), 2.0f);
    // On the 16 × 16 context the floor decides the factor.
    EXPECT_FLOAT_EQ(renderer->GetDisplayScale().Scale(), 50.0f);
    EXPECT_EQ(renderer->Resolution().PendingPercent(), 0);
}

// Stands in a slot: logs each call with its slot and whether the frame targets existed then.
class RecordingMember final : public RendererMember {
public:
    RecordingMember(std::string name, const Renderer& owner, std::vector<std::string>& log)
        : m_name(std::move(name))
        , m_owner(owner)
        , m_log(log)
    {
    }
    ~RecordingMember() override { m_log.push_back(m_name + " gone"); }

    void ReleaseDeviceResources() override { Log("release"); }
    void RestoreDeviceResources() override { Log("restore"); }
    void EndFrame() override { Log("frame"); }

private:
    void Log(const char* call)
    {
        m_log.push_back(m_name + " " + call + (m_owner.Targets().Exists() ? " +targets" : " -targets"));
    }

    std::string m_name;
    const Renderer& m_owner;
    std::vector<std::string>& m_log;
};

TEST_F(RendererTest, SuppliedPartsAreCalledAtTheirPlacesInLossRestoreAndFrameEnd)
{
    ASSERT_NO_FATAL_FAILURE(Make());
    ASSERT_TRUE(renderer->Start(""));
    std::vector<std::string> log;
    const std::pair<RendererSlot, const char*> slots[] = {
        {RendererSlot::GpuObjectCaches, "caches"}, {RendererSlot::Uploads, "uploads"},
        {RendererSlot::RenderItemLists, "items"}, {RendererSlot::SharedGeometry, "geometry"},
        {RendererSlot::PassSet, "passes"}, {RendererSlot::PostProcessChain, "chain"},
        {RendererSlot::PostProcessEffects, "effects"}, {RendererSlot::ToneMap, "tonemap"},
    };
    for (const auto& [slot, name] : slots)
        renderer->SetMember(slot, std::make_unique<RecordingMember>(name, *renderer, log));

    renderer->OnDeviceReset(2);
    EXPECT_TRUE(log.empty());

    // Loss: the tone map, the chain, the caches and the uploads while the targets still exist;
    // the shared geometry after them.
    renderer->OnDeviceReset(0);
    EXPECT_EQ(log, (std::vector<std::string> {"tonemap release +targets", "chain release +targets",
                                              "caches release +targets", "uploads release +targets",
                                              "geometry release -targets"}));
    log.clear();
    // Restore: the geometry before the targets, everything else after them, the tone map last.
    renderer->OnDeviceReset(1);
    EXPECT_EQ(log, (std::vector<std::string> {"geometry restore -targets", "passes restore +targets",
                                              "chain restore +targets", "effects restore +targets",
                                              "uploads restore +targets", "tonemap restore +targets"}));
    log.clear();
    // Device release (shutdown) follows the loss order.
    renderer->ReleaseGLObjects();
    EXPECT_EQ(log.size(), 5u);
    EXPECT_EQ(log.back(), "geometry release -targets");
    log.clear();
    renderer->OnDeviceReset(1);
    log.clear();

    // Frame end: only the render-item lists, whose occlusion queries are polled there.
    renderer->ReleaseRetiredResources();
    EXPECT_EQ(log, (std::vector<std::string> {"items frame +targets"}));
    log.clear();

    // A replaced part goes at once; the rest go with the renderer, newest slot first.
    renderer->SetMember(RendererSlot::Uploads, nullptr);
    EXPECT_EQ(log, (std::vector<std::string> {"uploads gone"}));
    EXPECT_EQ(renderer->Member(RendererSlot::Uploads), nullptr);
    log.clear();
    renderer.reset();
    EXPECT_EQ(log, (std::vector<std::string> {"tonemap gone", "effects gone", "chain gone", "passes gone",
                                              "geometry gone", "items gone", "caches gone"}));
}

// One answer of the sqlite3 tool, without its line end.
std::string QueryStore(const std::string& file, const std::string& sql)
{
    std::string answer = test::RunCommand("sqlite3 '" + file + "' \"" + sql + "\" 2>/dev/null");
    while (!answer.empty() && answer.back() == '\n')
        answer.pop_back();
    return answer;
}

TEST_F(RendererTest, DestructionLeavesTheProgramPreloadListInTheShaderStore)
{
    const std::string home = test::TestHome();
    const std::string folder = test::UniqueName("renderer");
    ASSERT_NO_FATAL_FAILURE(Make());
    ASSERT_TRUE(renderer->Start(folder));
    // One interface program in the cache.
    VertexAttributeSet layout;
    layout.Assign(PositionTexCoordAttributes.data(), int32_t(PositionTexCoordAttributes.size()));
    ASSERT_TRUE(renderer->Programs().GetOrCreate(uint32_t(ProgramKind::Gui), &renderer->Effects(), ShaderEffectSet {},
                                                 layout, 0, 0));
    ASSERT_GT(renderer->Programs().EntryCount(), 0u);
    renderer.reset();

    const std::string store = home + "/Halvern/" + folder + "/ShaderManager.qcache";
    const std::string query = "SELECT hex(substr(DATA, 1, 2)) FROM cache WHERE KEY='PreloadList'";
    std::string head;
    // The store's thread writes it; bounded wait.
    for (int attempt = 0; attempt < 100 && head.empty(); ++attempt) {
        head = QueryStore(store, query);
        if (head.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(head, "3F04");
}

// Group 0 of archives 8 (materials) and 29 (texture definitions), Pending for a number of
// requests, then Ready with the files given.
class ScriptedTables final : public StaticTableSource {
public:
    struct Archive {
        int pendingRequests = 0;
        std::vector<std::vector<uint8_t>> files;
        int requests = 0;
    };

    ArchiveStatus RequestGroup(ArchiveHandle& archive, uint32_t) override
    {
        Archive& a = archives[archive.archiveId];
        ++a.requests;
        if (a.pendingRequests > 0) {
            --a.pendingRequests;
            return ArchiveStatus::Pending;
        }
        return ArchiveStatus::Ready;
    }
    ArchiveStatus RequireIndex(ArchiveHandle&) override { return ArchiveStatus::Ready; }
    uint32_t FileIdLimit(const ArchiveHandle& archive, uint32_t) const override
    {
        return uint32_t(archives.at(archive.archiveId).files.size());
    }
    ArchiveStatus FetchOrRequestFile(DataBlockRef& out, ArchiveHandle& archive, uint32_t, uint32_t file) override
    {
        out = MakeSharedBlock(archives[archive.archiveId].files.at(file));
        return ArchiveStatus::Ready;
    }

    std::map<uint32_t, Archive> archives;
};

TEST_F(RendererTest, TheUpkeepLoadsBothStaticTablesInTheFrameTheirGroupsAreReady)
{
    ASSERT_NO_FATAL_FAILURE(Make());
    auto owned = std::make_unique<ScriptedTables>();
    ScriptedTables& tables = *owned;
    // Extended form with no optional fields: wrap byte, texture mode, visibility, blend, colour.
    tables.archives[8].files = {{1, 0, 0, 0, 0, 0x09, 3, 1, 0, 0x00, 0x00, 0}, {1, 0, 0, 0, 0, 0x12, 1, 0, 0, 0, 0, 0}};
    tables.archives[8].pendingRequests = 2;
    tables.archives[29].files = {{0x01, 0xFF, 0xFF, 0x02, 0x00, 0x3F, 0x00, 0x1F, 0x00}};
    tables.archives[29].pendingRequests = 3;
    ArchiveHandle materials;
    materials.archiveId = 8;
    ArchiveHandle definitions;
    definitions.archiveId = 29;

    // Before the archives are attached the upkeep has nothing to load.
    renderer->Update();
    EXPECT_FALSE(renderer->AreStaticTablesLoaded());
    renderer->AttachStaticTables(std::move(owned), &materials, &definitions);

    for (int frame = 0; frame < 2; ++frame) {
        renderer->Update();
        EXPECT_EQ(renderer->Materials().Count(), 0u) << frame;
    }
    renderer->Update();
    EXPECT_EQ(renderer->Materials().Count(), 2u);
    EXPECT_EQ(renderer->Materials().Lookup(0).valid, 1);
    EXPECT_EQ(renderer->Materials().Lookup(0).wrapU, 1);
    EXPECT_EQ(renderer->Materials().Lookup(0).wrapV, 1);
    EXPECT_EQ(renderer->Materials().Lookup(1).wrapU, 2);
    EXPECT_EQ(renderer->Materials().Lookup(1).wrapV, 2);
    EXPECT_FALSE(renderer->AreStaticTablesLoaded());

    renderer->Update();
    EXPECT_TRUE(renderer->AreStaticTablesLoaded());
    const TextureDefinition* definition = TextureDefinitionTable::Instance().Find(0);
    ASSERT_NE(definition, nullptr);
    EXPECT_EQ(definition->id, -1);
    EXPECT_EQ(definition->width, 64);
    EXPECT_EQ(definition->height, 32);

    // Loaded tables ask for nothing more.
    const int materialRequests = tables.archives[8].requests;
    const int definitionRequests = tables.archives[29].requests;
    for (int frame = 0; frame < 3; ++frame)
        renderer->Update();
    EXPECT_EQ(tables.archives[8].requests, materialRequests);
    EXPECT_EQ(tables.archives[29].requests, definitionRequests);
    TextureDefinitionTable::Instance().Reset(0);
}

TEST_F(RendererTest, TheCanvasClipsWithTheRenderersClipRectangle)
{
    ASSERT_NO_FATAL_FAILURE(Make());
    EXPECT_TRUE(renderer->Clip().IsOff());
    renderer->Canvas().MergeClipRect(10, 20, 30, 40, false);
    EXPECT_EQ(renderer->Clip().left, 10);
    EXPECT_EQ(renderer->Clip().bottom, 60);
    // A disjoint rectangle leaves a negative width.
    renderer->Canvas().MergeClipRect(100, 20, 5, 5, false);
    EXPECT_LT(renderer->Clip().width, 0);
}

// Draws into the frame targets with plain GL: a quad over the left half at depth 0.5 into
// "GBufferNormalDepth", then into "ForwardLighting" (depth test GL_LEQUAL, no depth writes) a red
// quad at depth 0.25 and a green one at 0.75 over the whole target. Only the G-buffer's depth
// can hold the green quad back, so the left half must end red and the right half green. Answers
// the lighting target's pixels as 0xRRGGBB, rows bottom first.
std::vector<uint32_t> DrawAgainstTheGBufferDepth(RenderContext& context, const FrameTargets& targets)
{
    const GlFunctions& gl = context.Gl();
    const uint32_t width = targets.Width();
    const uint32_t height = targets.Height();
    const char* vertexText = "#version 140\nin vec2 aPos;\nuniform float uDepth;\n"
                             "void main() { gl_Position = vec4(aPos, uDepth, 1.0); }\n";
    const char* fragmentText = "#version 140\nuniform vec4 uColour;\nout vec4 colour;\n"
                               "void main() { colour = uColour; }\n";
    uint32_t stages[2] = {gl.CreateShader(GL_VERTEX_SHADER), gl.CreateShader(GL_FRAGMENT_SHADER)};
    const char* texts[2] = {vertexText, fragmentText};
    const uint32_t program = gl.CreateProgram();
    for (int i = 0; i < 2; ++i) {
        gl.ShaderSource(stages[i], 1, &texts[i], nullptr);
        gl.CompileShader(stages[i]);
        gl.AttachShader(program, stages[i]);
    }
    gl.BindAttribLocation(program, 0, "aPos");
    gl.LinkProgram(program);
    int32_t linked = 0;
    gl.GetProgramiv(program, GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, 1);

    // The whole target, then its left half, as triangle strips.
    const float corners[] = {-1, -1, 1, -1, -1, 1, 1, 1, -1, -1, 0, -1, -1, 1, 0, 1};
    uint32_t array = 0;
    uint32_t buffer = 0;
    gl.GenVertexArrays(1, &array);
    gl.BindVertexArray(array);
    gl.GenBuffers(1, &buffer);
    gl.BindBuffer(GL_ARRAY_BUFFER, buffer);
    gl.BufferData(GL_ARRAY_BUFFER, sizeof(corners), corners, GL_STATIC_DRAW);
    gl.EnableVertexAttribArray(0);
    gl.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    gl.UseProgram(program);
    const int32_t depthAt = gl.GetUniformLocation(program, "uDepth");
    const int32_t colourAt = gl.GetUniformLocation(program, "uColour");
    gl.Viewport(0, 0, int32_t(width), int32_t(height));
    gl.Enable(GL_DEPTH_TEST);
    const bool culling = gl.IsEnabled(GL_CULL_FACE);
    gl.Disable(GL_CULL_FACE);

    gl.BindFramebuffer(GL_FRAMEBUFFER, targets.GBuffer()->Name());
    gl.DepthMask(GL_TRUE);
    gl.ClearColor(0, 0, 0, 1);
    gl.ClearDepth(1.0);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl.DepthFunc(GL_ALWAYS);
    gl.Uniform1f(depthAt, 0.0f);
    gl.Uniform4f(colourAt, 0, 0, 1, 1);
    gl.DrawArrays(GL_TRIANGLE_STRIP, 4, 4);

    gl.BindFramebuffer(GL_FRAMEBUFFER, targets.Lighting()->Name());
    gl.Clear(GL_COLOR_BUFFER_BIT);
    gl.DepthMask(GL_FALSE);
    gl.DepthFunc(GL_LEQUAL);
    gl.Uniform1f(depthAt, -0.5f);
    gl.Uniform4f(colourAt, 1, 0, 0, 1);
    gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    gl.Uniform1f(depthAt, 0.5f);
    gl.Uniform4f(colourAt, 0, 1, 0, 1);
    gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);

    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    gl.ReadPixels(0, 0, int32_t(width), int32_t(height), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    std::vector<uint32_t> pixels(size_t(width) * height);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint32_t(rgba[i * 4]) << 16 | uint32_t(rgba[i * 4 + 1]) << 8 | rgba[i * 4 + 2];

    // Everything goes back to what the device layer's state record believes.
    gl.DepthMask(GL_TRUE);
    gl.DepthFunc(GL_LESS);
    gl.Disable(GL_DEPTH_TEST);
    if (culling)
        gl.Enable(GL_CULL_FACE);
    gl.UseProgram(context.Shadow().boundProgram);
    gl.BindVertexArray(context.Shadow().boundVertexArray);
    gl.BindFramebuffer(GL_FRAMEBUFFER, context.Shadow().boundFrameBuffer);
    gl.DeleteBuffers(1, &buffer);
    gl.DeleteVertexArrays(1, &array);
    gl.DeleteProgram(program);
    gl.DeleteShader(stages[0]);
    gl.DeleteShader(stages[1]);
    EXPECT_EQ(gl.GetError(), uint32_t(GL_NO_ERROR));
    return pixels;
}

std::vector<uint32_t> RedLeftGreenRight(uint32_t width, uint32_t height)
{
    std::vector<uint32_t> pixels(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x)
            pixels[size_t(y) * width + x] = x < width / 2 ? 0xFF0000u : 0x00FF00u;
    }
    return pixels;
}

TEST_F(RendererTest, ForwardLightingDrawsAgainstTheGBufferDepthAfterRestoreAndResize)
{
    ASSERT_NO_FATAL_FAILURE(Make());
    ASSERT_TRUE(renderer->Start(""));
    const std::vector<uint32_t> expected = RedLeftGreenRight(16, 16);
    EXPECT_EQ(DrawAgainstTheGBufferDepth(*context, renderer->Targets()), expected);

    renderer->OnDeviceReset(0);
    renderer->OnDeviceReset(1);
    ASSERT_TRUE(renderer->Targets().Lighting());
    EXPECT_EQ(DrawAgainstTheGBufferDepth(*context, renderer->Targets()), expected);

    renderer->OnWindowResize(16, 16);
    ASSERT_TRUE(renderer->Targets().Lighting());
    EXPECT_EQ(DrawAgainstTheGBufferDepth(*context, renderer->Targets()), expected);
}

// The red channel of every pixel of `target`, read with it bound; the binding is put back.
std::vector<uint8_t> RedChannel(RenderContext& context, FrameBuffer& target)
{
    const GlFunctions& gl = context.Gl();
    gl.BindFramebuffer(GL_FRAMEBUFFER, target.Name());
    std::vector<uint8_t> rgba(size_t(target.Width()) * target.Height() * 4);
    gl.ReadPixels(0, 0, int32_t(target.Width()), int32_t(target.Height()), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    gl.BindFramebuffer(GL_FRAMEBUFFER, context.Shadow().boundFrameBuffer);
    std::vector<uint8_t> red(rgba.size() / 4);
    for (size_t i = 0; i < red.size(); ++i)
        red[i] = rgba[i * 4];
    return red;
}

TEST_F(RendererTest, AnOcclusionTargetClearedToWhiteLeavesTheBoundFrameBufferBound)
{
    ASSERT_NO_FATAL_FAILURE(Make());
    ASSERT_TRUE(renderer->Start(""));
    const FrameTargets& targets = renderer->Targets();
    ASSERT_TRUE(targets.Ssao());
    ASSERT_TRUE(targets.Lighting());
    FrameBuffer& lighting = *targets.Lighting();
    context->ClearColour(targets.Ssao().Get(), 0, 0, 0, 1);
    context->ClearColour(&lighting, 0, 0, 0, 1);
    context->BindFrameBuffer(&lighting);

    AmbientOcclusionTarget occlusion;
    occlusion.ClearToWhite(*context); // no target: nothing recorded
    EXPECT_EQ(RedChannel(*context, *targets.Ssao()), std::vector<uint8_t>(16 * 16, 0));
    occlusion.Set(targets.Ssao());
    occlusion.ClearToWhite(*context);

    EXPECT_EQ(RedChannel(*context, *targets.Ssao()), std::vector<uint8_t>(16 * 16, 255));
    EXPECT_EQ(RedChannel(*context, lighting), std::vector<uint8_t>(16 * 16, 0));
    EXPECT_EQ(context->Shadow().currentFrameBuffer, &lighting);
    int32_t bound = 0;
    context->Gl().GetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(uint32_t(bound), lighting.Name());
    context->BindFrameBuffer(nullptr);
}

TEST_F(RendererTest, FullScreenPassesUseTheRenderersThreeFixedStates)
{
    ASSERT_NO_FATAL_FAILURE(Make());
    const FullScreenPassStates& states = renderer->PassStates();
    EXPECT_FALSE(states.blend.state.target.blendEnable);
    EXPECT_EQ(states.blend.state.target.writeMask, 0x0F);
    EXPECT_EQ(states.raster.state.cullFace, 0u);
    EXPECT_EQ(states.raster.state.polygonMode, uint32_t(GL_FILL));
    EXPECT_FALSE(states.depthStencil.state.depthTest);
    EXPECT_FALSE(states.depthStencil.state.depthWrite);
    EXPECT_FALSE(states.depthStencil.state.stencilTest);

    // A draw state with its own bindings keeps them; only the three slots change.
    DrawState draw;
    PipelineState& pipeline = draw.MutablePipelineState();
    pipeline.AddTexture(3, nullptr, 7, nullptr);
    pipeline.blend = &PredefinedStates::Instance()->blendStates[2].state;
    UseRendererPassStates(draw, states);
    EXPECT_EQ(draw.pipeline, &pipeline);
    EXPECT_EQ(draw.pipeline->blend, &states.blend.state);
    EXPECT_EQ(draw.pipeline->raster, &states.raster.state);
    EXPECT_EQ(draw.pipeline->depthStencil, &states.depthStencil.state);
    ASSERT_EQ(draw.pipeline->textures.Size(), 1u);
    EXPECT_EQ(draw.pipeline->textures[0].location, 7);

    // A draw state without a pipeline block gets one.
    DrawState fresh;
    UseRendererPassStates(fresh, states);
    ASSERT_NE(fresh.pipeline, nullptr);
    EXPECT_EQ(fresh.pipeline->depthStencil, &states.depthStencil.state);
}

TEST(FrameTargetRules, TheSurfaceFixesBoundsAndScalesTheTargetSize)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        bool hasSurface;
        TargetSurface surface;
        uint32_t width, height;
        uint32_t expectedWidth, expectedHeight;
    };
    const Case cases[] = {
        {"no surface", false, {}, 1024, 768, 1024, 768},
        {"plain surface", true, {}, 1024, 768, 1024, 768},
        {"fixed size wins over the bounds", true, {true, 640, 480, 800, 600, 1.0f}, 1024, 768, 640, 480},
        {"bounded on both sides", true, {false, 0, 0, 800, 900, 1.0f}, 1024, 768, 800, 768},
        {"one bound alone does not bound", true, {false, 0, 0, 800, 0, 1.0f}, 1024, 768, 1024, 768},
        {"pixel scale truncates", true, {false, 0, 0, 0, 0, 1.5f}, 333, 101, 499, 151},
        {"bounded then scaled", true, {false, 0, 0, 500, 400, 2.0f}, 1024, 768, 1000, 800},
        {"a side scaled to nothing keeps the window's", true, {false, 0, 0, 0, 0, 0.001f}, 2000, 100, 2, 100},
        {"a fixed size of zero keeps the window's", true, {true, 0, 0, 0, 0, 1.0f}, 1024, 768, 1024, 768},
        {"a scale that is not a number keeps the window's", true, {false, 0, 0, 0, 0, kNaN}, 320, 200, 320, 200},
        {"a scale beyond any size keeps the window's", true, {false, 0, 0, 0, 0, 1e30f}, 320, 200, 320, 200},
    };
    for (const Case& c : cases) {
        uint32_t width = 0;
        uint32_t height = 0;
        FrameTargets::SurfaceSize(c.hasSurface ? &c.surface : nullptr, c.width, c.height, width, height);
        EXPECT_EQ(width, c.expectedWidth) << c.what;
        EXPECT_EQ(height, c.expectedHeight) << c.what;
    }
}

TEST_F(RendererTest, TheTargetsFollowTheSurfaceRules)
{
    ASSERT_NO_FATAL_FAILURE(Make());
    const TargetSurface bounded {false, 0, 0, 8, 12, 1.0f};
    renderer->SetSurface(&bounded);
    ASSERT_TRUE(renderer->Start(""));
    EXPECT_EQ(Shape(renderer->Targets().GBuffer()).width, 8u);
    EXPECT_EQ(Shape(renderer->Targets().GBuffer()).height, 12u);
    renderer->SetSurface(nullptr);
    renderer->OnWindowResize(16, 16);
    EXPECT_EQ(Shape(renderer->Targets().Lighting()).width, 16u);
}

TEST(FrameTargetRules, SamplesLightingFormatsAndDepthCandidates)
{
    DeviceCapabilities caps;
    caps.maxColorTextureSamples = 4;
    caps.maxDepthTextureSamples = 8;
    EXPECT_EQ(FrameTargets::SamplesFor(caps, 16), 1);
    caps.multisampleTextures = true;
    EXPECT_EQ(FrameTargets::SamplesFor(caps, 16), 4);
    EXPECT_EQ(FrameTargets::SamplesFor(caps, 2), 2);
    EXPECT_EQ(FrameTargets::SamplesFor(caps, 0), 1);

    EXPECT_EQ(FrameTargets::LightingFormat(caps), 16u);
    caps.renderableRGBA32F = true;
    EXPECT_EQ(FrameTargets::LightingFormat(caps), 1u);
    caps.renderableRGBA16F = true;
    EXPECT_EQ(FrameTargets::LightingFormat(caps), 3u);
    caps.renderableR11FG11FB10F = true;
    EXPECT_EQ(FrameTargets::LightingFormat(caps), 6u);

    EXPECT_EQ(FrameTargets::DepthCandidates(caps), (std::vector<uint32_t> {22}));
    caps.packedDepthStencil = true;
    EXPECT_EQ(FrameTargets::DepthCandidates(caps), (std::vector<uint32_t> {15, 14, 22}));
    caps.depthTextures = true;
    // When 32-bit depth fails, the depth-stencil formats come before 16-bit depth.
    EXPECT_EQ(FrameTargets::DepthCandidates(caps), (std::vector<uint32_t> {12, 15, 14, 22}));
}

} // namespace
} // namespace hvn
