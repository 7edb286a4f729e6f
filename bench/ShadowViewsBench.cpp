// The shadow views' CPU side. SunCasterTest over 10,000 caster boxes against the plain
// oriented-box frustum test it starts with (the sweep and the skip are what it adds). And
// PointLightShadows::RenderViews for four lights whose faces are unchanged against the same call
// after an atlas reset has forced every face (the host draws nothing, so the figures are the
// views' own ranking, levels, face frusta and block).
#include "BenchRatio.h"

#include "core/Frustum.h"
#include "core/OrientedBox.h"
#include "gl/DeviceCapabilities.h"
#include "renderer/shadows/PointLightShadowAtlas.h"
#include "renderer/shadows/PointLightShadows.h"
#include "renderer/shadows/SunShadowCascades.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using namespace hvn;

constexpr size_t kCasterCount = 10000;

// Both sides of the caster pair read this one scene, so they test identical boxes against the same
// cascade frustum.
struct CasterScene {
    CasterScene()
    {
        const CameraMatrices main = PointLightShadows::FaceCamera(4, {0.0f, 30.0f, 0.0f}, 400.0f);
        Frustum::FromMatrices(mainFrustum, main.view, main.projection);
        // The cascade's camera stands 200 units back along z and is given 1200 where the main one
        // has 400, so the two frusta differ.
        const CameraMatrices wide = PointLightShadows::FaceCamera(4, {0.0f, 30.0f, -200.0f}, 1200.0f);
        Frustum::FromMatrices(cascadeFrustum, wide.view, wide.projection);
        // The fixed seed gives the same boxes on every run with the same standard library, which
        // keeps runs comparable.
        std::mt19937 random(167);
        std::uniform_real_distribution<float> position(-400.0f, 400.0f);
        std::uniform_real_distribution<float> height(0.0f, 40.0f);
        std::uniform_real_distribution<float> size(0.5f, 8.0f);
        boxes.resize(kCasterCount);
        for (OrientedBox& box : boxes) {
            box.centre = {position(random), height(random), position(random), 1.0f};
            const float half = size(random);
            // Boxes are twice as tall as they are wide: a half of 3 gives a box 6 wide, 12 high
            // and 6 deep.
            box.halfExtents = {half, half * 2.0f, half, 0.0f};
        }
        // The main frustum is bound last because it must already hold its planes when the test
        // receives it.
        test.Bind(mainFrustum, Vector3f::Normalized({0.3f, -1.0f, 0.4f}), 3);
    }

    Frustum mainFrustum;
    Frustum cascadeFrustum;
    std::vector<OrientedBox> boxes;
    SunCasterTest test;
};

const CasterScene& Casters()
{
    // The scene is built on the first call. Both benchmarks make that call ahead of their loops,
    // so the building is not timed.
    static const CasterScene scene;
    return scene;
}

void SunCasters(benchmark::State& state)
{
    const CasterScene& scene = Casters();
    // Each box owns eight consecutive bytes, so box 3 has bytes 24 to 31. They are zeroed once,
    // not per round, so later rounds start with whatever the test left there.
    std::vector<uint8_t> visibility(8 * kCasterCount, 0);
    for (auto _ : state) {
        size_t accepted = 0;
        for (size_t i = 0; i < scene.boxes.size(); ++i) {
            const std::span<uint8_t> bytes(visibility.data() + 8 * i, 8);
            accepted += scene.test(bytes, scene.cascadeFrustum, 5, scene.boxes[i]) ? 1 : 0;
        }
        benchmark::DoNotOptimize(accepted);
    }
}

void PlainBoxTest(benchmark::State& state)
{
    const CasterScene& scene = Casters();
    for (auto _ : state) {
        size_t accepted = 0;
        // Boxes that cross a plane count as accepted along with those fully inside, since only
        // Outside is turned away.
        for (const OrientedBox& box : scene.boxes)
            accepted += Frustum::TestOrientedBox(scene.cascadeFrustum.planes, box) != Containment::Outside ? 1 : 0;
        benchmark::DoNotOptimize(accepted);
    }
}

// This host reports an empty scene and adds no draw records, so scene walking and drawing
// contribute next to nothing to the timing.
class NullShadowHost final : public PointLightShadowHost {
public:
    void ClearAtlas(uint32_t) override {}
    void SetFacePassEffect(bool) override {}
    [[nodiscard]] bool SceneHasContent() const override { return false; }
    void WalkFace(const Frustum&, const SceneVisibilityTest&, std::vector<SceneDrawRecord>&) override {}
    void DrawFace(const PointLightFaceDraw&) override { ++faces; }
    [[nodiscard]] bool SupportsUniformBuffers() const override { return true; }
    void UploadBlock(const PointLightShadowsBlock&) override {}
    size_t faces = 0;
};

// Position and radius are fixed at construction, so a light never gives the views a change of its
// own to react to between rounds.
class BenchLight final : public PointLightShadowCaster {
public:
    BenchLight(const Vector3f& position, float radius) : m_position(position), m_radius(radius) {}
    [[nodiscard]] Vector3f Position() const override { return m_position; }
    [[nodiscard]] float Radius() const override { return m_radius; }

private:
    Vector3f m_position;
    float m_radius;
};

// Both sides of the pair run this function. The flag alone decides whether a reset is requested
// before each timed call.
void FourLights(benchmark::State& state, bool forceEveryFace)
{
    DeviceCapabilities caps;
    PointLightShadowAtlas atlas(nullptr, caps);
    // Without a device no target is made, but the grid and the four block slots of the top
    // quality are there.
    (void)atlas.ApplyLevel(4);
    // These pointers keep the lights alive until the loop at the end has handed their allocations
    // back to the atlas.
    std::vector<std::shared_ptr<BenchLight>> lights;
    std::vector<PointLightShadowListEntry> list;
    for (int i = 0; i < 4; ++i) {
        // The lights stand in a row at x = -45, -15, 15 and 45. With a radius of 40 and a spacing
        // of 30, neighbouring spheres overlap.
        lights.push_back(std::make_shared<BenchLight>(Vector3f {float(i) * 30.0f - 45.0f, 10.0f, 60.0f}, 40.0f));
        list.push_back({lights.back(), uint64_t(i)});
    }
    PointLightShadows::ViewInput view;
    view.mainCamera = PointLightShadows::FaceCamera(4, {0.0f, 20.0f, 0.0f}, 1000.0f);
    // The frustum is derived from the camera set just above, so a changed camera needs this call
    // again.
    Frustum::FromMatrices(view.mainFrustum, view.mainCamera.view, view.mainCamera.projection);
    NullShadowHost host;
    // The first RenderViews call is made before timing, so the unforced side measures repeat calls
    // and not the initial setup of the faces.
    PointLightShadowsBlock block;
    (void)PointLightShadows::RenderViews(host, atlas, list, view, nullptr, block);
    for (auto _ : state) {
        // The request is made every round because the forced side has to redo its faces in each
        // timed call, not just in the first.
        if (forceEveryFace)
            PointLightShadows::RequestReset();
        benchmark::DoNotOptimize(PointLightShadows::RenderViews(host, atlas, list, view, nullptr, block));
    }
    // The allocations go back while the atlas and the lights both still exist.
    for (const std::shared_ptr<BenchLight>& light : lights)
        atlas.Release(light->allocation);
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("SunCasterTest10000", SunCasters, PlainBoxTest);
    // The lambdas supply the flag, as a registered benchmark takes only the state. The unchanged
    // case comes first and the forced one second.
    hvn::bench::RegisterPair(
        "PointLightViews4", [](benchmark::State& s) { FourLights(s, false); },
        [](benchmark::State& s) { FourLights(s, true); });
    return hvn::bench::RunPairs(argc, argv);
}
