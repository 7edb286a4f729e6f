/*
 * Runs SceneView::Render against recording hosts instead of a GL renderer and checks what one view
 * asks for, in what order, and what it leaves in the effect set and the context. The scene-view
 * host answers from fields a test sets beforehand and appends requests to a string log; the water
 * host writes into that same log, so the order between the two is checked, while the sun host
 * keeps its own. The fixture points one SceneViewInput at its own members, so a test sets fields,
 * renders, then compares. Render rewrites the caller's effect set and the log just grows, so a
 * test that renders repeatedly has to reset whichever of these it compares exactly.
 */
#include "renderer/sceneview/SceneView.h"

#include "core/BoundingBox.h"
#include "renderer/FrameTargets.h"
#include "renderer/passes/RenderPass.h"
#include "renderer/sceneview/RenderView.h"
#include "renderer/sceneview/SceneRenderState.h"
#include "renderer/shadows/ShadowCascadePass.h"
#include "renderer/shadows/PointLightShadowAtlas.h"
#include "renderer/shadows/PointLightShadows.h"
#include "renderer/shadows/ShadowMapAtlas.h"
#include "renderer/shadows/SunShadowViews.h"
#include "renderer/water/WaterViews.h"
#include "gl/DeviceCapabilities.h"
#include "core/HeapShared.h"
#include "scene/MapSquare.h"
#include "scene/PointLight.h"
#include "scene/Scene.h"
#include "scene/SceneEntity.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/SkyBoxTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

// A pass that carries an id and draws nothing: the tests check which passes a view holds, so the
// id is all that Describe reads from it.
class SceneViewIdPass final : public RenderPass {
public:
    explicit SceneViewIdPass(uint32_t id)
        : RenderPass(id)
    {
    }
    void Draw(Renderer*, DrawState&, const ShaderEffectSet&, const hvn::RenderView&, RenderItemLists&) override {}
};

// Turns a view into one comparable line, such as "passes 4 9 mask 512 clear 7 prepass 0". The ids
// keep the view's own order, which the tests rely on ("12 4" is not "4 12"), and the mask is
// decimal: 512 is 1 << 9, the bit numbered like pass 9, and 8 is 1 << 3. Changing this format
// breaks the expected logs of both the scene-view and the water tests.
std::string Describe(const hvn::RenderView& view, uint32_t mask)
{
    std::ostringstream out;
    out << "passes";
    for (RenderPass* pass : view.Passes())
        out << ' ' << pass->Id();
    out << " mask " << mask << " clear " << view.clearFlags << " prepass " << int(view.depthPrepassDone);
    return out.str();
}

// Answers as configured and logs what the scene view asks of the renderer that changes state.
class SceneViewRecordingHost final : public SceneViewHost {
public:
    SceneViewRecordingHost()
    {
        // These are the ids Pass() can hand out. It looks them up with at(), which throws for
        // another id, so a view that starts using a further pass fails here until its id is added.
        for (uint32_t id : {3u, 4u, 8u, 9u, 12u, 14u, 15u})
            passes[id] = std::make_unique<SceneViewIdPass>(id);
    }

    bool SupportsDepthTextures() const override { return depthTextures; }
    // Null frame targets never match, whatever gBufferMatches says, so a test that gives no
    // targets cannot be answered as if it had a G-buffer.
    bool MatchesGBuffer(const RenderTargetPtr&, const FrameTargets* targets) const override
    {
        return targets != nullptr && gBufferMatches;
    }
    int32_t SampleCount(const RenderTargetPtr&) const override { return samples; }
    bool HasDepthStencil(const RenderTargetPtr&) const override { return depthStencil; }
    void TargetSize(const RenderTargetPtr&, int32_t& width, int32_t& height) const override
    {
        width = 64;
        height = 48;
    }
    bool HasCascadeSelectionTarget() const override { return true; }
    uint64_t NowMs() const override { return now; }
    bool OwnEffectOn(size_t id) const override { return own.Has(id); }
    // Changes the renderer's own set, which is separate from the view's effects in SceneViewInput.
    // The sky test depends on the difference: volumetric scattering is switched off and on again
    // here while the view's features stay as they were.
    void SetOwnEffect(size_t id, bool on) override
    {
        if (on)
            own.Set(id);
        else
            own.Clear(id);
    }
    bool CascadeSelectionOn() const override { return cascadeSelection; }
    void SetViewportScale(int32_t width, int32_t height) override
    {
        log.push_back("scale " + std::to_string(width) + "x" + std::to_string(height));
    }
    // Hands out the host's own vector rather than a copy, so entries the view purges are gone from
    // maps when the test looks afterwards.
    std::vector<ViewportMapEffect::KeyedMap>* ViewportMaps() override { return &maps; }
    // Logs before answering, so a request that is then refused still shows in the log; the
    // refraction test needs this for its failed-target row.
    bool AcquireRefraction(const FrameTargets&, bool fourLayers) override
    {
        log.push_back(std::string("refraction ") + (fourLayers ? "4 layers" : "own depth"));
        return refractionMade;
    }
    void SetDeferredShadowTarget(bool set) override { log.push_back(std::string("deferred target ") + (set ? "set" : "none")); }
    RenderPass* Pass(uint32_t id) override { return passes.at(id).get(); }
    void SetGeometryFrameTargets(const FrameTargets* targets) override
    {
        log.push_back(std::string("geometry targets ") + (targets ? "set" : "none"));
    }
    void SetSsaoBlurFrameTargets(const FrameTargets* targets) override
    {
        log.push_back(std::string("ssao targets ") + (targets ? "set" : "none"));
    }
    void SetPassOcclusion(uint32_t id, bool on) override
    {
        log.push_back("occlusion " + std::to_string(id) + (on ? " on" : " off"));
    }
    std::span<const ActiveSkyBox> ActiveSkyBoxes() override { return skies; }
    bool EnsureSkyBoxMap(SkyBoxModel&, int32_t width, int32_t height) override
    {
        log.push_back("sky map " + std::to_string(width) + "x" + std::to_string(height));
        return skyMapMade;
    }
    void SetSkyMinusOneInProgress(bool on) override { log.push_back(std::string("sky -1 ") + (on ? "on" : "off")); }
    // Keeps the sky view's flags and effects for the test and logs the volumetric switch as it
    // stands during the call, the one moment at which the temporary change can be seen. Of the
    // clear colour just the first and last components are logged, since SkyBaseColour gives equal
    // red, green and blue.
    void RenderSkyBox(SkyBoxModel&, hvn::RenderView& view) override
    {
        skyViewFlags = view.flags;
        skyViewEffects = view.effects;
        std::ostringstream out;
        out << "sky " << Describe(view, 0) << " colour " << view.clearColour[0] << ' ' << view.clearColour[3]
            << " volumetric " << own.Has(kEffectVolumetricScattering);
        log.push_back(out.str());
    }
    // A quarter is exact in binary floating point, so the sky's logged clear colour prints
    // cleanly: base 0.5 plus 0.25 gives "0.75". The main clear colour test adds the same offset to
    // the scene's background.
    float SkyBrightnessOffset(const SkyBoxModel&) const override { return 0.25f; }
    bool SkyHasTextureA(const SkyBoxModel&) const override { return skyTextureA; }
    bool SkyIsVisible(const SkyBoxModel&) const override { return skyVisible; }
    std::array<float, 4> SkyBaseColour(const SkyBoxModel&) const override { return {0.5f, 0.5f, 0.5f, 0.75f}; }
    void ReleaseFrameTargetsOfView() override { log.push_back("release targets"); }
    void RecordMainView(const CameraMatrices&, const Frustum&) override { log.push_back("record main view"); }
    // Gives a default camera and a reset frustum, not what RecordMainView was passed, so nothing a
    // test sees through this call depends on the input camera.
    void MainView(CameraMatrices& camera, Frustum& frustum) const override
    {
        camera = {};
        Frustum::Reset(frustum);
    }
    // Saves and restores are counted, not logged. A test that finds clipDepth back at 0 knows that
    // they balanced, even though the clip calls in between do appear in the log.
    void SaveClip() override { ++clipDepth; }
    void RestoreClip() override { --clipDepth; }
    void SetClip(const ViewportRect&) override { log.push_back("clip"); }
    // Logged as "render", for views that walk the scene, against "run" in PrepareAndRun, for views
    // that draw items already collected. The walk index is read at the moment of the call, because
    // the sun host's cascades overwrite it in the shared context and the view must have set it
    // back by then.
    void RenderView(SceneViewRenderer&, SceneRenderState& context, hvn::RenderView& view, SceneNode* root,
                    const ShaderEffectSet&, uint32_t mask) override
    {
        log.push_back("render " + Describe(view, mask) + (root ? " root" : " no root") + " walk "
                      + std::to_string(context.walkIndex));
        // Overwritten by each view, rendered or run, so after Render it holds the clear colour of
        // the last one.
        lastClear = view.clearColour;
    }
    void PrepareAndRun(SceneViewRenderer&, hvn::RenderView& view, const ShaderEffectSet&, uint32_t mask) override
    {
        log.push_back("run " + Describe(view, mask));
        lastClear = view.clearColour;
    }

    // The answers below start as a renderer with depth textures whose target does not match the
    // G-buffer, so a test that changes nothing takes the plain path; the pre-pass needs
    // gBufferMatches and an occlusion effect as well.
    bool depthTextures = true;
    bool gBufferMatches = false;
    int32_t samples = 1;
    // Shows up in the clear flags of the plain path's main view: the expected logs have 7 when
    // this is true and 3 when it is false.
    bool depthStencil = false;
    uint64_t now = 50000;
    ShaderEffectSet own;
    bool cascadeSelection = true;
    std::vector<ViewportMapEffect::KeyedMap> maps;
    bool refractionMade = true;
    std::vector<ActiveSkyBox> skies;
    bool skyMapMade = true;
    // The flags and features of the last sky view drawn.
    uint32_t skyViewFlags = 0;
    ShaderEffectSet skyViewEffects;
    bool skyTextureA = false;
    bool skyVisible = true;
    int clipDepth = 0;
    std::array<float, 4> lastClear {};
    std::vector<std::string> log;
    std::map<uint32_t, std::unique_ptr<SceneViewIdPass>> passes;
    // Null stands for a renderer without sun shadows. The hosts are not owned: a test points this
    // at a local object, which has to live as long as the renders that use it.
    SunShadowHost* sunHost = nullptr;

    SunShadowHost* SunShadows(const SceneViewInput&) override { return sunHost; }
    WaterViewHost* waterHost = nullptr;
    WaterViewHost* Water(const SceneViewInput&) override { return waterHost; }
};

// The sun's cascades as the scene view drives them: what a renderer with sun shadows is asked.
class SceneViewSunHost final : public SunShadowHost {
public:
    // The atlas is built from caps, so caps has to stay declared before it: members are
    // constructed in declaration order, whatever the initialiser list says.
    SceneViewSunHost() : atlas(nullptr, caps, nullptr) { atlas.Configure(SunlightShadowSettings {}); }
    ShadowMapAtlas& Atlas() override { return atlas; }
    bool SupportsDepthStencilTextures() const override { return true; }
    bool TransitionsOn() const override { return false; }
    uint64_t FrameTimeMs() const override { return 0; }
    const Vec3Ramp& SunDirectionTransition() const override { return sun; }
    const ValueRamp<1>& StrengthTransition() const override { return strength; }
    bool CascadesDisabled() const override { return false; }
    void ClearAtlas(bool) override { log.push_back("clear atlas"); }
    bool HasScene() const override { return true; }
    // Logs the view index it is given and leaves the records empty; the first cascade arrives as
    // index 2, so cascades 0 to 3 read "walk 2" to "walk 5".
    void WalkCascade(const Frustum&, int32_t viewIndex, const SceneVisibilityTest&, const Frustum&,
                     std::vector<SceneDrawRecord>&) override
    {
        log.push_back("walk " + std::to_string(viewIndex));
    }
    // As the renderer's side does, the cascade's collection is made to file its own walk's nodes.
    void DrawCascade(ShadowCascadePass& cascade, const std::vector<SceneDrawRecord>&) override
    {
        log.push_back("cascade " + std::to_string(cascade.CascadeIndex()));
        // Leaves the shared context on a cascade's index, as a real walk would. Without this the
        // test that the main views return to walk 1 would pass even if the view never restored the
        // index.
        if (context)
            context->walkIndex = SunCasterTest::kFirstViewIndex + cascade.CascadeIndex();
    }
    void UploadBlocks(const SunlightShadowsBlock&, const Matrix44&) override { log.push_back("blocks"); }

    DeviceCapabilities caps;
    ShadowMapAtlas atlas;
    Vec3Ramp sun {0, {0.0f, -1.0f, 0.0f}, 0, {0.0f, -1.0f, 0.0f}};
    ValueRamp<1> strength {0, {1.0f}, 0, {1.0f}};
    std::vector<std::string> log;
    // Optional: while null, DrawCascade logs but does not touch a walk index.
    SceneRenderState* context = nullptr;
};

// One root with one child, and an input whose pointers lead to the fixture's own context, frame
// targets and effects. Changes Render makes through them can therefore be read directly from the
// members. The scene root is left unset, so a test without it renders a view with no scene.
class SceneViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The pools have to be acquired before the first node is allocated; TearDown goes the
        // other way, releasing both nodes before the pools.
        ASSERT_TRUE(SceneNodePools::Acquire());
        root = AllocateSceneNode();
        child = AllocateSceneNode();
        root->AddChild(*child);
        input.context = &context;
        input.frameTargets = &frameTargets;
        input.effects = &effects;
        input.viewport = {0, 0, 64, 48, 0.0f, 1.0f};
        // An arbitrary non-zero stamp: a walk writes it into the root's viewStamps at the walk's
        // index, which is how the tests see which walk reached the node.
        input.frameStamp = 9;
    }
    void TearDown() override
    {
        SceneNode::Release(child);
        SceneNode::Release(root);
        SceneNodePools::Release();
    }

    SceneViewRecordingHost host;
    SceneRenderState context {nullptr};
    FrameTargets frameTargets;
    ShaderEffectSet effects;
    SkyBoxModel sky;
    SceneNode* root = nullptr;
    SceneNode* child = nullptr;
    SceneViewInput input;
};

// With the G-buffer unmatched, three views walk the scene in turn: pass 4, pass 8, then passes 4
// and 9. The three "none" and "release" lines at the end belong to the contract too: the passes
// must not keep the view's frame targets after it.
TEST_F(SceneViewTest, ThePlainPathRunsTheMainHighlightAndQueryViews)
{
    input.sceneRoot = root;
    host.depthStencil = true;
    SceneView::Render(host, input);
    const std::vector<std::string> expected {
        "record main view",
        "occlusion 3 off",
        "occlusion 4 on",
        "ssao targets none",
        "clip",
        "render passes 4 mask 0 clear 7 prepass 0 root walk 1",
        "render passes 8 mask 0 clear 7 prepass 0 root walk 1",
        "render passes 4 9 mask 512 clear 7 prepass 0 root walk 1",
        "geometry targets none",
        "ssao targets none",
        "release targets",
    };
    EXPECT_EQ(host.log, expected);
    EXPECT_EQ(host.clipDepth, 0);
    // Slot 1 is the walk index the log shows, so the main walk itself stamped the root with frame
    // stamp 9.
    EXPECT_EQ(root->viewStamps[1], 9);
}

// The scene is walked once, by the first view; the two later views are "run" lines that draw from
// its items, the last with prepass 1. The occlusion switches are the plain path's reversed: here
// pass 3 has it on and pass 4 off. View index 2 shows that the walk follows the input and is not
// fixed at 1.
TEST_F(SceneViewTest, ThePrepassPathCollectsOnceAndDrawsTheItemsAgain)
{
    input.sceneRoot = root;
    input.viewIndex = 2;
    host.gBufferMatches = true;
    SceneViewSunHost sun;
    host.sunHost = &sun;
    effects.Set(kEffectSsao);
    effects.Set(kEffectDepthOnlyGeometryPass);
    effects.Set(kEffectSunlightShadows);
    effects.Set(kEffectDeferredShadows);
    // Keeps the cascades themselves out of this test, although a sun host is present. The host is
    // still needed, because without one the sunlight effect would leave the set and the cascade
    // selection expected below would not be switched on.
    input.flags = SceneViewInput::kNoEnvironment;
    SceneView::Render(host, input);
    const std::vector<std::string> expected {
        "record main view",
        "geometry targets set",
        "render passes 3 4 mask 8 clear 1 prepass 0 root walk 2",
        "occlusion 3 on",
        "occlusion 4 off",
        "deferred target none",
        "run passes 14 mask 0 clear 1 prepass 0",
        "ssao targets set",
        "clip",
        "run passes 12 4 mask 0 clear 1 prepass 1",
        "geometry targets none",
        "ssao targets none",
        "release targets",
    };
    EXPECT_EQ(host.log, expected);
    // Render edits the caller's set in place: depth-only and deferred shadows are taken out, and
    // cascade selection, which the test never set, is put in.
    EXPECT_FALSE(effects.Has(kEffectDepthOnlyGeometryPass));
    EXPECT_FALSE(effects.Has(kEffectDeferredShadows));
    EXPECT_TRUE(effects.Has(kEffectSunlightShadowsCascadeTextureSelection));
    EXPECT_EQ(root->viewStamps[2], 9);
    EXPECT_EQ(host.clipDepth, 0);
}

// Each row ties one switch to its condition. The pre-pass needs depth textures, a matching target
// and an occlusion effect together. The depth-only effect goes as soon as the first two hold, so
// the last row clears it without running a pre-pass. MSAA follows the sample count alone: 2 and 4
// set it, and 1 removes it even where the row had set it. The sky texture switch needs both a sky
// box and its visibility.
TEST_F(SceneViewTest, TheEffectSwitchesOfTheView)
{
    struct Case {
        const char* what;
        bool depthTextures;
        bool gBufferMatches;
        size_t aoEffect;
        int32_t samples;
        bool sky;
        bool skyVisible;
        bool prepassRuns;
        bool depthOnlyCleared;
        bool msaa;
        bool skyTextureVisible;
    };
    const Case cases[] = {
        // what                      depthTex gbuf   ao                samples sky    visible prepass cleared msaa   skyVis
        {"no depth textures",         false,   true,  kEffectSsao,      1,      false, false,  false,  false,  false, false},
        {"target unlike g-buffer",    true,    false, kEffectSsao,      4,      true,  true,   false,  false,  true,  true},
        {"hbao selects the pre-pass", true,    true,  kEffectHbao,      1,      true,  false,  true,   true,   false, false},
        {"hbao+ selects it",          true,    true,  kEffectHbaoPlus,  2,      false, true,   true,   true,   true,  false},
        {"no occlusion effect",       true,    true,  kEffectMsaa,      1,      false, false,  false,  true,   false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.log.clear();
        host.depthTextures = c.depthTextures;
        host.gBufferMatches = c.gBufferMatches;
        host.samples = c.samples;
        host.skyVisible = c.skyVisible;
        // Starts from an empty set in each row, because the previous Render has added and removed
        // effects in it.
        effects = {};
        effects.Set(c.aoEffect);
        effects.Set(kEffectDepthOnlyGeometryPass);
        input.skyBox = c.sky ? &sky : nullptr;
        input.flags = SceneViewInput::kNoEnvironment;
        SceneView::Render(host, input);
        // "geometry targets set" is logged on the pre-pass path alone; the closing "geometry
        // targets none" comes on both paths and would prove nothing.
        EXPECT_EQ(std::find(host.log.begin(), host.log.end(), "geometry targets set") != host.log.end(),
                  c.prepassRuns);
        EXPECT_EQ(!effects.Has(kEffectDepthOnlyGeometryPass), c.depthOnlyCleared);
        EXPECT_EQ(effects.Has(kEffectMsaa), c.msaa);
        EXPECT_EQ(effects.Has(kEffectSkyboxTextureVisible), c.skyTextureVisible);
    }
}

// With view index 0 and no scene root there is a single main view on walk 0. Compared with the
// plain path, the two "occlusion" lines are absent, so the passes keep the switches an earlier
// view gave them, and no highlight or query view follows.
TEST_F(SceneViewTest, AModelSpriteGetsNoWalkNoEnvironmentViewsAndKeepsTheOcclusionSwitches)
{
    input.viewIndex = 0;
    input.flags = 193;
    effects.Set(kEffectSunlightShadows);
    SceneView::Render(host, input);
    const std::vector<std::string> expected {
        "record main view",
        "ssao targets none",
        "clip",
        "render passes 4 mask 0 clear 3 prepass 0 no root walk 0",
        "geometry targets none",
        "ssao targets none",
        "release targets",
    };
    EXPECT_EQ(host.log, expected);
    EXPECT_TRUE(context.mainDrawables.empty());
}

TEST_F(SceneViewTest, SkyBoxesDrawIntoTheirMapsWithVolumetricsOff)
{
    SkyBoxModel other;
    // Two skies, of which just the one keyed -1 is bracketed by "sky -1 on" and "sky -1 off"; the
    // one keyed 4 is drawn without the marker.
    host.skies = {{-1, &sky}, {4, &other}};
    host.own.Set(kEffectVolumetricScattering);
    effects.Set(kEffectTextureAlbedoGlobal);
    input.flags = SceneViewInput::kNoHighlight | SceneViewInput::kNoQueryOcclusion;
    // Differs from the 64x48 that TargetSize reports, so "sky map 32x16" proves that the maps are
    // sized by the viewport and not by the target.
    input.viewport = {0, 0, 32, 16, 0.0f, 1.0f};
    SceneView::Render(host, input);
    const std::vector<std::string> expected {
        "record main view",
        "occlusion 3 off",
        "occlusion 4 on",
        "sky map 32x16",
        "sky -1 on",
        "sky passes 4 mask 0 clear 3 prepass 1 colour 0.75 0.75",
        "sky -1 off",
        "sky map 32x16",
        "sky passes 4 mask 0 clear 3 prepass 1 colour 0.75 0.75",
        "ssao targets none",
        "clip",
        "render passes 4 mask 0 clear 3 prepass 0 no root walk 1",
        "geometry targets none",
        "ssao targets none",
        "release targets",
    };
    // The sky log line carries the volumetric switch as the renderer's set had it meanwhile.
    for (std::string& line : host.log) {
        // A match at position 0 is a prefix test. The volumetric part is checked and then cut off,
        // so that the line can equal the expected text, which leaves it out.
        if (line.rfind("sky passes", 0) == 0) {
            EXPECT_NE(line.find("volumetric 0"), std::string::npos) << line;
            line = line.substr(0, line.find(" volumetric"));
        }
    }
    EXPECT_EQ(host.log, expected);
    // The switch was off while the skies were drawn; the renderer's own set must have it back
    // afterwards.
    EXPECT_TRUE(host.own.Has(kEffectVolumetricScattering));
    // The sky views draw with the main view's kind and features: a view of neither files no sky.
    EXPECT_EQ(host.skyViewFlags, input.flags);
    EXPECT_TRUE(host.skyViewEffects == effects);

    // A map that cannot be made skips its sky box.
    host.log.clear();
    // Both sky boxes are refused, so no "sky passes" line may remain; rendering again with the
    // same input also shows that the failure does not stop the view.
    host.skyMapMade = false;
    SceneView::Render(host, input);
    EXPECT_EQ(std::count_if(host.log.begin(), host.log.end(),
                            [](const std::string& line) { return line.rfind("sky passes", 0) == 0; }),
              0);
}

// Four sources for the main colour. Without a sky the input's background is used as it is. With a
// sky that has texture A it is all zero. With any other sky it is the scene's background plus the
// sky's offset, so 0.5, 0.6, 0.7 plus 0.25 give 0.75, 0.85, 0.95 and alpha stays 0.5. Without a
// scene the offset stands alone, with alpha 1.
TEST_F(SceneViewTest, TheMainClearColour)
{
    struct Case {
        const char* what;
        bool sky;
        bool textureA;
        bool scene;
        std::array<float, 4> expected;
    };
    const Case cases[] = {
        // what                        sky    texA   scene  expected
        {"no sky: the background",     false, false, true,  {0.1f, 0.2f, 0.3f, 0.4f}},
        {"sky with texture A",         true,  true,  true,  {0.0f, 0.0f, 0.0f, 0.0f}},
        {"sky: scene colour + offset", true,  false, true,  {0.75f, 0.85f, 0.95f, 0.5f}},
        {"sky without a scene",        true,  false, false, {0.25f, 0.25f, 0.25f, 1.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        input.background = {0.1f, 0.2f, 0.3f, 0.4f};
        input.sceneBackground = {0.5f, 0.6f, 0.7f, 0.5f};
        input.skyBox = c.sky ? &sky : nullptr;
        input.sceneRoot = c.scene ? root : nullptr;
        input.flags = SceneViewInput::kNoEnvironment;
        host.skyTextureA = c.textureA;
        SceneView::Render(host, input);
        // Compared with a tolerance of a few units in the last place, since sums such as 0.6 +
        // 0.25 need not equal the written 0.85 exactly.
        for (size_t i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(host.lastClear[i], c.expected[i]);
    }
}

// Transblurency decides between four layers and the view's own depth. If the target cannot be
// made, or there are no frame targets to make it from, refraction leaves the effect set and
// transblurency goes with it.
TEST_F(SceneViewTest, RefractionAndTheViewportScale)
{
    struct Case {
        const char* what;
        bool transblurency;
        bool made;
        bool withTargets;
        const char* logged;
        bool refractionAfter;
    };
    const Case cases[] = {
        {"four layers",              true,  true,  true,  "refraction 4 layers",   true},
        {"own depth",                false, true,  true,  "refraction own depth",  true},
        {"failed target",            true,  false, true,  "refraction 4 layers",   false},
        {"no frame targets",         true,  true,  false, nullptr,                 false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.log.clear();
        host.refractionMade = c.made;
        effects = {};
        effects.Set(kEffectRefraction);
        effects.Set(kEffectViewportlookupscale);
        if (c.transblurency)
            effects.Set(kEffectTransblurency);
        input.frameTargets = c.withTargets ? &frameTargets : nullptr;
        input.flags = SceneViewInput::kNoEnvironment;
        SceneView::Render(host, input);
        // Positions 0 and 1 matter, not mere presence: the viewport scale is set first and
        // refraction is asked for next, both before the main view is recorded. Without frame
        // targets nothing is asked, so "record main view" moves up to position 1.
        EXPECT_EQ(host.log[0], "scale 64x48");
        EXPECT_EQ(host.log[1], c.logged ? c.logged : "record main view");
        EXPECT_EQ(effects.Has(kEffectRefraction), c.refractionAfter);
        EXPECT_EQ(effects.Has(kEffectTransblurency), c.refractionAfter && c.transblurency);
    }
}

// With now at 50000 the limit is 40000. Key 1 is exactly ten seconds old and stays, key 2 is one
// millisecond older and goes, and key 5 goes as well. Key 4 is stamped later than now and must
// stay; an unsigned now minus stamp would wrap to a huge age and drop it. The survivors keep their
// order.
TEST_F(SceneViewTest, ViewportMapsOlderThanTenSecondsArePurgedInOrder)
{
    host.now = 50000;
    host.maps = {{1, {}, 40000}, {2, {}, 39999}, {3, {}, 50000}, {4, {}, 60000}, {5, {}, 0}};
    input.flags = SceneViewInput::kNoEnvironment;
    SceneView::Render(host, input);
    std::vector<int32_t> kept;
    for (const ViewportMapEffect::KeyedMap& map : host.maps)
        kept.push_back(map.key);
    EXPECT_EQ(kept, (std::vector<int32_t> {1, 3, 4}));
}

// The view moves x by 3 and the projection doubles it, so x becomes 2x + 6. The stored inverse
// therefore has to halve and then subtract 3, which an untouched identity matrix would not do.
TEST_F(SceneViewTest, TheContextKeepsTheMainViewAndItsInverse)
{
    Matrix44 view;
    view.m[12] = 3.0f;
    Matrix44 projection;
    projection.m[0] = 2.0f;
    CameraMatrices::Set(input.camera, view, projection);
    input.flags = SceneViewInput::kNoEnvironment;
    SceneView::Render(host, input);
    const SceneRenderState::ViewBlock& last = context.views[0];
    EXPECT_EQ(last.transforms.view, view);
    // The stored inverse times the camera's view-projection has to give the identity, which is
    // what a default Matrix44 holds; the tolerance allows for rounding in the inversion.
    Matrix44 product;
    Matrix44::Multiply(product, last.matrices[0], input.camera.viewProjection);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(product.m[i], Matrix44 {}.m[i], 1e-5f) << i;
    EXPECT_EQ(last.frusta[1].planes[0].a, last.frusta[0].planes[0].a);
}

// A first render from a moved camera clears the atlas, walks and draws each of the four cascades
// in turn, and uploads the blocks once at the end. The second render uses the same camera and must
// not clear again.
TEST_F(SceneViewTest, SunShadowsDrawTheDueCascadesAndKeepTheAtlasWhileTheCameraStays)
{
    SceneViewSunHost sun;
    sun.context = &context;
    host.sunHost = &sun;
    input.sceneRoot = root;
    effects.Set(kEffectSunlightShadows);
    // A camera away from where the fresh context's last view stood: nothing may be kept.
    Matrix44 view;
    Matrix44::MakeTranslationMatrix(view, {-100.0f, -20.0f, 0.0f});
    CameraMatrices::Set(input.camera, view, Matrix44 {});
    SceneView::Render(host, input);
    const std::vector<std::string> first {"clear atlas", "walk 2", "cascade 0", "walk 3", "cascade 1",
                                          "walk 4", "cascade 2", "walk 5", "cascade 3", "blocks"};
    EXPECT_EQ(sun.log, first);
    // The main and highlight views after the cascades collect the main walk's nodes (index 1), not
    // those the last cascade's walk stamped.
    std::vector<std::string> mainViews;
    for (const std::string& line : host.log) {
        // Keeps the tail of each line from " walk " on, so this check does not depend on the
        // passes or clear flags of the three views.
        if (line.rfind("render passes", 0) == 0)
            mainViews.push_back(line.substr(line.find(" walk ")));
    }
    EXPECT_EQ(mainViews, (std::vector<std::string> {" walk 1", " walk 1", " walk 1"}));
    // The context kept the main view: the same camera keeps the atlas.
    sun.log.clear();
    // The comparison is with the camera the first render left in the context, so both renders must
    // share that context and input.
    SceneView::Render(host, input);
    EXPECT_EQ(std::count(sun.log.begin(), sun.log.end(), "clear atlas"), 0);
    EXPECT_TRUE(context.sunShadows.cacheValid);
}

// A draw whose atlas binding has no texture is not drawn at all, so a view whose renderer has no
// sun-shadow atlas (no shadow quality configured, or the atlas could not be made) must leave the
// lookup, and the cascade selection built on it, out of its programs.
TEST_F(SceneViewTest, SunShadowsLeaveTheViewsEffectsWithoutAnAtlasToSample)
{
    // G-buffer match, ambient occlusion and the depth-only effect are the same in both rounds; the
    // sun host alone differs, so a change in the shadow effects can come from nothing else.
    // Distance fog is the control: it has nothing to do with the atlas and must survive both
    // rounds.
    SceneViewSunHost sun;
    input.sceneRoot = root;
    input.flags = SceneViewInput::kNoEnvironment;
    host.gBufferMatches = true;
    for (const bool atlas : {true, false}) {
        SCOPED_TRACE(atlas ? "atlas" : "no atlas");
        host.sunHost = atlas ? &sun : nullptr;
        effects = {};
        for (size_t id : {kEffectSunlightShadows, kEffectSsao, kEffectDepthOnlyGeometryPass, kEffectFogDistance})
            effects.Set(id);
        SceneView::Render(host, input);
        EXPECT_EQ(effects.Has(kEffectSunlightShadows), atlas);
        EXPECT_EQ(effects.Has(kEffectSunlightShadowsCascadeTextureSelection), atlas);
        EXPECT_TRUE(effects.Has(kEffectFogDistance));
    }
}

// Point-light shadow views that only take the reset request they find.
class SceneViewPointLightHost final : public PointLightShadowHost {
public:
    // Counts clears, the visible sign that RenderViews found and took a reset request.
    void ClearAtlas(uint32_t) override { ++clears; }
    void SetFacePassEffect(bool) override {}
    [[nodiscard]] bool SceneHasContent() const override { return false; }
    void WalkFace(const Frustum&, const SceneVisibilityTest&, std::vector<SceneDrawRecord>&) override {}
    void DrawFace(const PointLightFaceDraw&) override {}
    [[nodiscard]] bool SupportsUniformBuffers() const override { return false; }
    void UploadBlock(const PointLightShadowsBlock&) override {}
    int clears = 0;
};

// A view without point-light shadows asks the next point-light views to start over (atlas
// cleared, every face redrawn); a view with them leaves the request as it is.
TEST_F(SceneViewTest, AViewWithoutPointLightShadowsAsksTheirViewsToStartOver)
{
    SceneViewPointLightHost lights;
    PointLightShadowAtlas atlas(nullptr, DeviceCapabilities {});
    std::vector<PointLightShadowListEntry> none;
    PointLightShadows::ViewInput view;
    PointLightShadowsBlock block;
    input.sceneRoot = root;
    for (const bool pointShadows : {false, true}) {
        SCOPED_TRACE(pointShadows ? "with point-light shadows" : "without");
        // The views take any earlier request first.
        (void)PointLightShadows::RenderViews(lights, atlas, none, view, nullptr, block);
        // The request is held outside the fixture and outlives a single test, and other renders
        // here leave one pending. Each round takes it first, so what is found after Render was put
        // there by this Render.
        ASSERT_FALSE(PointLightShadows::ResetRequested());
        effects = {};
        if (pointShadows)
            effects.Set(kEffectPointLightShadows);
        SceneView::Render(host, input);
        EXPECT_EQ(PointLightShadows::ResetRequested(), !pointShadows);
    }
    // The next views clear the atlas for it.
    PointLightShadows::RequestReset();
    // Measured from the current count, because the calls in the loop have already cleared the
    // atlas for earlier requests.
    const int before = lights.clears;
    (void)PointLightShadows::RenderViews(lights, atlas, none, view, nullptr, block);
    EXPECT_EQ(lights.clears, before + 1);
}

// One condition is missing at a time: first the environment is allowed but the effect is unset,
// then the effect is set but the environment is excluded. In both cases the sun host must not be
// asked for any logged work.
TEST_F(SceneViewTest, SunShadowsNeedTheirEffectAndTheEnvironment)
{
    SceneViewSunHost sun;
    host.sunHost = &sun;
    input.sceneRoot = root;
    SceneView::Render(host, input);
    EXPECT_TRUE(sun.log.empty());
    effects.Set(kEffectSunlightShadows);
    input.flags = SceneViewInput::kNoEnvironment;
    SceneView::Render(host, input);
    EXPECT_TRUE(sun.log.empty());
}

// A water host with one square of water that writes what it is asked into the scene view's log.
class SceneViewWaterHost final : public WaterViewHost {
public:
    // Holds a reference to the scene-view host's log, so that log must outlive this object; the
    // fixture's member does.
    explicit SceneViewWaterHost(std::vector<std::string>& sharedLog)
        : log(sharedLog)
    {
        // The reflection view uses pass 2 and the caustics views pass 7. As in the scene-view
        // host, at() throws for an id not listed here.
        passes[2] = std::make_unique<SceneViewIdPass>(2);
        passes[7] = std::make_unique<SceneViewIdPass>(7);
    }
    bool ReflectionOn() const override { return true; }
    bool CausticsOn() const override { return true; }
    void SceneSquares(int32_t& countX, int32_t& countZ) const override
    {
        countX = 1;
        countZ = 1;
    }
    bool SquareWater(int32_t, int32_t, const Frustum&, std::vector<WaterSurfaceCandidate>& out) override
    {
        WaterSurfaceCandidate surface;
        // The one surface in the one square; the water test expects this 120 back as the chosen
        // plane's height in the context.
        surface.height = 120.0f;
        out.push_back(surface);
        return true;
    }
    bool WaterAlwaysVisible() const override { return true; }
    float FrameSeconds() const override { return 0.0f; }
    void RecordMainProjection(const Matrix44&) override { log.push_back("water set-up"); }
    void ResetWaterScreenBox() override {}
    void AddSquareToWaterScreenBox(int32_t, int32_t) override {}
    void SetReflection(const CameraMatrices&, const Frustum&, float) override {}
    void SetCaustics(const CameraMatrices&, const Frustum&, float) override {}
    // Fills in the size even when it answers false, so the view has to go by the return value and
    // not by a usable size.
    bool ReflectionTarget(RenderTargetPtr&, int32_t& width, int32_t& height) override
    {
        width = 32;
        height = 32;
        return hasReflectionTarget;
    }
    std::array<float, 4> SceneBackground() const override { return {}; }
    void UploadClipPlane(const std::array<float, 4>&) override {}
    bool CausticsTargets(RenderTargetPtr&, RenderTargetPtr&, int32_t& s1, int32_t& s2) override
    {
        s1 = 1024;
        s2 = 2048;
        return true;
    }
    void ClearCausticsInteger(int32_t) override {}
    RenderPass* Pass(uint32_t id) override { return passes.at(id).get(); }
    void RenderView(hvn::RenderView& view, const ShaderEffectSet&, int32_t viewIndex, bool) override
    {
        log.push_back("water " + Describe(view, 0) + " index " + std::to_string(viewIndex));
    }

    std::vector<std::string>& log;
    std::map<uint32_t, std::unique_ptr<SceneViewIdPass>> passes;
    bool hasReflectionTarget = true;
};

// The water set-up runs before the main view is recorded; the reflection and caustics views run
// after the sky boxes and before the main colour view.
TEST_F(SceneViewTest, WaterViewsRunBeforeTheMainViewAndOnlyWithAScene)
{
    // Built on host.log, which puts the water lines in their true place among the scene view's:
    // set-up before "record main view", then one reflection view at index 7 and two caustics views
    // at index 0, the second of which clears.
    SceneViewWaterHost water(host.log);
    host.waterHost = &water;
    input.sceneRoot = root;
    host.depthStencil = true;
    SceneView::Render(host, input);
    const std::vector<std::string> expected {
        "water set-up",
        "record main view",
        "occlusion 3 off",
        "occlusion 4 on",
        "water passes 2 mask 0 clear 3 prepass 0 index 7",
        "water passes 7 mask 0 clear 0 prepass 0 index 0",
        "water passes 7 mask 0 clear 1 prepass 0 index 0",
        "ssao targets none",
        "clip",
        "render passes 4 mask 0 clear 7 prepass 0 root walk 1",
        "render passes 8 mask 0 clear 7 prepass 0 root walk 1",
        "render passes 4 9 mask 512 clear 7 prepass 0 root walk 1",
        "geometry targets none",
        "ssao targets none",
        "release targets",
    };
    EXPECT_EQ(host.log, expected);
    EXPECT_EQ(context.water.plane.waterHeight, 120);

    // A model sprite (no scene) has no water.
    host.log.clear();
    input.sceneRoot = nullptr;
    input.flags = SceneViewInput::kModelSpriteFlags;
    SceneView::Render(host, input);
    // The prefix "water" covers the set-up line as well as the views, so a model sprite must not
    // even start the water work, although the water host is still connected.
    EXPECT_EQ(std::count_if(host.log.begin(), host.log.end(),
                            [](const std::string& line) { return line.rfind("water", 0) == 0; }),
              0);
}

// The water's programs sample the reflection view's picture, and a draw whose reflection binding
// has no texture is not drawn at all: a view whose water has no reflection target (no reflection
// quality configured) leaves the reflection out of its effects, and draws no reflection view.
TEST_F(SceneViewTest, ReflectionLeavesTheViewsEffectsWithoutATargetToDrawInto)
{
    SceneViewWaterHost water(host.log);
    input.sceneRoot = root;
    host.depthStencil = true;
    struct Case {
        const char* name;
        bool waterHost;
        bool target;
        bool reflectionAfter;
    };
    // ReflectionOn stays true in this host, so the rows show that wanting reflection is not
    // enough: both a water host and a target have to be there. The effect and the reflection view
    // must agree in each row, one logged view where the effect stays and none where it goes.
    const Case cases[] = {
        {"target",         true,  true,  true},
        {"no target",      true,  false, false},
        {"no water host",  false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.log.clear();
        host.waterHost = c.waterHost ? &water : nullptr;
        water.hasReflectionTarget = c.target;
        effects = {};
        for (size_t id : {kEffectReflection, kEffectFogDistance})
            effects.Set(id);
        SceneView::Render(host, input);
        EXPECT_EQ(effects.Has(kEffectReflection), c.reflectionAfter);
        EXPECT_TRUE(effects.Has(kEffectFogDistance));
        EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "water passes 2 mask 0 clear 3 prepass 0 index 7"),
                  c.reflectionAfter ? 1 : 0);
    }
}

// With point lighting on, a view collects the point lights of the scene's squares around its
// camera: the light it sees is marked and, casting shadows, listed for the point-light shadow
// views; each collection starts the list afresh, and a light keeps its caster from view to view.
TEST_F(SceneViewTest, PointLightingCollectsTheScenesLightsIntoTheShadowList)
{
    // One square at cell 4, 4 with its node at 4 x 32768 on both axes. The eye, at 4.5 and 4.2
    // times 32768, lies beyond that corner on both axes, so the square counts as one around the
    // camera.
    auto manager = std::make_unique<SceneManager>(SceneManager::Services {});
    SceneRef scene = manager->CreateScene({}, 4, 4, 4, 4);
    ASSERT_TRUE(scene);
    SceneNode* squareNode = AllocateSceneNode();
    squareNode->SetLocalPosition({4.0f * 32768.0f, 0.0f, 4.0f * 32768.0f});
    SharedPtr<MapSquare> square = MakeMapSquare(squareNode, scene, 4, 4, {});
    square->lightsBuilt = 1;
    scene->FindMapSquareCell(4, 4)->square = square;
    const Vector3f eye {4.5f * 32768.0f, 500.0f, 4.2f * 32768.0f};
    SceneNode* lightNode = AllocateSceneNode();
    BoundingBox box;
    box.min = {-10.0f, -10.0f, -10.0f, 0.0f};
    box.max = {10.0f, 10.0f, 10.0f, BoundingBox::NoRadius};
    lightNode->SetLocalBounds(box);
    // Placed 3000 units from the eye along +z with a radius of 1500, so the eye is outside the
    // light's reach and the light is seen because face 4's camera looks towards it. The caster
    // must report this same position, which comes from the node.
    lightNode->SetLocalPosition(eye + Vector3f {0.0f, 0.0f, 3000.0f});
    SharedPtr<PointLightEntity> light = MakeHeapShared<PointLightEntity>(lightNode, SceneRef());
    light->record.radius = 1500;
    light->castsShadow = 1;
    light->record.castsShadow = 1;
    square->ownLights = {light};

    // A plain pointer that does not keep the scene alive, so the local reference has to last until
    // the final render.
    input.scene = scene.Get();
    input.camera = PointLightShadows::FaceCamera(4, eye, 40000.0f);
    input.flags = SceneViewInput::kNoEnvironment;
    effects.Set(kEffectPointLighting);
    SceneView::Render(host, input);
    EXPECT_TRUE(light->HasFrameMark());
    ASSERT_EQ(context.pointLightShadowList.size(), 1u);
    // The list refers to the caster weakly, so it has to be locked to be read. Holding the result
    // also keeps the caster's address from being reused, which makes the later pointer comparison
    // meaningful.
    const std::shared_ptr<PointLightShadowCaster> first = context.pointLightShadowList[0].light.lock();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Position(), (eye + Vector3f {0.0f, 0.0f, 3000.0f}));
    EXPECT_EQ(first->Radius(), 1500.0f);
    EXPECT_EQ(context.pointLights.squaresUsed, 1);

    SceneView::Render(host, input);
    // Still one entry after a second render: the list was rebuilt, not appended to, and the entry
    // leads to the same caster object.
    ASSERT_EQ(context.pointLightShadowList.size(), 1u);
    EXPECT_EQ(context.pointLightShadowList[0].light.lock(), first);

    // Just the entity's flag is cleared and the record's stays at 1, so the empty list shows that
    // the entity's flag alone is enough to keep a light out.
    light->castsShadow = 0;
    SceneView::Render(host, input);
    EXPECT_TRUE(context.pointLightShadowList.empty());

    // Taken apart from the inside out: the light and the square are dropped by all their holders
    // before the scene, and the scene before its manager. The two nodes go last, since the entity
    // and the square were built on them, but still before TearDown gives up the node pools.
    square->ownLights.clear();
    light.Reset();
    scene->FindMapSquareCell(4, 4)->square.Reset();
    square.Reset();
    scene.Reset();
    manager.reset();
    SceneNode::Release(lightNode);
    SceneNode::Release(squareNode);
}

} // namespace
} // namespace hvn
