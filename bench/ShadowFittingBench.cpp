// The shadow passes' own work on the recording thread and the receiver grid on a worker. A
// point-light face pass's Begin test over 200 static casters and receivers (fit, both hashes, the
// compare with last frame's) against a loop taking the same 200 boxes' corners through the face's
// view. A
// cascade fit (inverse view and projection, the slice's eight corners into light space, the
// bounding sphere, the precise look-at and the orthographic projection) against libglm taking the
// same eight corners through the same inverse matrices; and the receiver grid of a 192 x 108
// depth image against one matrix transform per texel (the grid adds the inverse, the cell binning
// and the dilation).
#include "BenchRatio.h"

#include "core/CameraMatrices.h"
#include "core/Matrix44.h"
#include "renderer/passes/RenderItem.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/shadows/PointLightShadowFacePass.h"
#include "renderer/shadows/PointLightShadows.h"
#include "renderer/shadows/ShadowFitting.h"
#include "renderer/shadows/SunShadowCascades.h"

#include <benchmark/benchmark.h>
#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <random>
#include <vector>

namespace {

using namespace hvn;

constexpr int32_t kGridWidth = 192;
constexpr int32_t kGridHeight = 108;

struct FitScene {
    FitScene()
    {
        camera = PointLightShadows::FaceCamera(4, {1200.0f, 400.0f, -800.0f}, 20000.0f);
        sunView = SunLightView({1200.0f, 400.0f, -800.0f}, Vector3f::Normalized({0.3f, -1.0f, 0.2f}));
        settings.mode = 2;
        settings.casterDepthExtension = -7250.0f;
        std::mt19937 random(138);
        std::uniform_real_distribution<float> depth(0.2f, 1.0f);
        image.resize(size_t(kGridWidth) * kGridHeight);
        for (float& d : image)
            d = depth(random);
        FitCascadeSlice(fit, camera, sunView, 5.0f, 2400.0f, settings);
    }
    CameraMatrices camera;
    Matrix44 sunView;
    CascadeFitSettings settings;
    CascadeFit fit;
    std::vector<float> image;
};

const FitScene& Scene()
{
    static const FitScene scene;
    return scene;
}

void KilnFit(benchmark::State& state)
{
    const FitScene& scene = Scene();
    CascadeFit fit;
    for (auto _ : state) {
        FitCascadeSlice(fit, scene.camera, scene.sunView, 5.0f, 2400.0f, scene.settings);
        benchmark::DoNotOptimize(fit.projection.m[0]);
    }
}

// The corner transforms alone: both inverses and the eight corners through view-inverse x sun.
void GlmCorners(benchmark::State& state)
{
    const FitScene& scene = Scene();
    const glm::mat4 view = glm::make_mat4(scene.camera.view.m);
    const glm::mat4 projection = glm::make_mat4(scene.camera.projection.m);
    const glm::mat4 sun = glm::make_mat4(scene.sunView.m);
    for (auto _ : state) {
        const glm::mat4 inverseView = glm::inverse(view);
        const glm::mat4 inverseProjection = glm::inverse(projection);
        const glm::mat4 toLight = sun * inverseView;
        glm::vec4 lo(1e30f);
        glm::vec4 hi(-1e30f);
        for (int corner = 0; corner < 8; ++corner) {
            const glm::vec4 ndc(corner & 1 ? 1.0f : -1.0f, corner & 2 ? 1.0f : -1.0f, corner & 4 ? 1.0f : -1.0f, 1.0f);
            glm::vec4 p = inverseProjection * ndc;
            p /= p.w;
            const glm::vec4 light = toLight * p;
            lo = glm::min(lo, light);
            hi = glm::max(hi, light);
        }
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    }
}

void KilnReceiverGrid(benchmark::State& state)
{
    const FitScene& scene = Scene();
    ReceiverGrid raw;
    ReceiverGrid filtered;
    for (auto _ : state) {
        benchmark::DoNotOptimize(BuildReceiverGrid(scene.image, kGridWidth, kGridHeight,
                                                   scene.camera.viewProjection,
                                                   scene.fit.viewTransforms.viewProjection, 3, raw, filtered));
    }
}

// One transform of each texel's clip position by the combined matrix.
void PlainTexelTransforms(benchmark::State& state)
{
    const FitScene& scene = Scene();
    const Matrix44& m = scene.fit.viewTransforms.viewProjection;
    for (auto _ : state) {
        float smallest = 1.0f;
        for (int32_t y = 0; y < kGridHeight; ++y) {
            for (int32_t x = 0; x < kGridWidth; ++x) {
                const Vector4f clip {float(x) / kGridWidth * 2.0f - 1.0f, 1.0f - float(y) / kGridHeight * 2.0f,
                                     scene.image[size_t(y) * kGridWidth + size_t(x)], 1.0f};
                const Vector4f p = Matrix44::Transform(clip, m);
                smallest = std::min(smallest, p.z / p.w);
            }
        }
        benchmark::DoNotOptimize(smallest);
    }
}

// An item that is only a box: the face pass reads its bounds and flags.
class BoxItem final : public RenderItem {
public:
    void Release() override { delete this; }
    void Draw(Renderer*, const DrawState&, const RenderView&, uint32_t, const ShaderEffectSet&) override {}

private:
    ~BoxItem() override = default;
};

constexpr int kFaceItems = 200;

struct FaceScene {
    FaceScene()
    {
        face.nearDepth = 0.5f;
        face.farDepth = 400.0f;
        face.tile = ViewportRect {0, 0, 256, 256, 0.0f, 1.0f};
        face.view = PointLightShadows::FaceCamera(4, {0.0f, 0.0f, 0.0f}, 400.0f).view;
        std::mt19937 random(12);
        std::uniform_real_distribution<float> across(-150.0f, 150.0f);
        std::uniform_real_distribution<float> along(5.0f, 380.0f);
        for (int i = 0; i < kFaceItems; ++i) {
            auto* item = new BoxItem();
            // Casters and receivers alternate.
            item->flags = i % 2 == 0 ? 1u : 2u;
            item->occlusionBounds.centre = {across(random), across(random), along(random), 1.0f};
            item->occlusionBounds.halfExtents = {2.0f, 2.0f, 2.0f, 0.0f};
            centres.push_back(item->occlusionBounds.centre);
            lists.Add(RenderSortKey(i), RenderItemPtr(item), nullptr, uint32_t(i % 4), 0);
        }
    }
    ~FaceScene() { lists.ReleaseAll(); }
    PointLightFaceView face;
    RenderItemLists lists;
    std::vector<Vector4f> centres;
};

void KilnFaceBegin(benchmark::State& state)
{
    FaceScene scene;
    PointLightShadowFacePass pass(nullptr);
    pass.SetFaceView(&scene.face);
    (void)pass.Evaluate(scene.lists);
    for (auto _ : state)
        benchmark::DoNotOptimize(pass.Evaluate(scene.lists));
}

void PlainBoxTransforms(benchmark::State& state)
{
    FaceScene scene;
    for (auto _ : state) {
        float nearest = 1e30f;
        for (const Vector4f& centre : scene.centres) {
            for (int corner = 0; corner < 8; ++corner) {
                const Vector4f p {centre.x + (corner & 1 ? 2.0f : -2.0f), centre.y + (corner & 2 ? 2.0f : -2.0f),
                                  centre.z + (corner & 4 ? 2.0f : -2.0f), 1.0f};
                nearest = std::min(nearest, Matrix44::Transform(p, scene.face.view).z);
            }
        }
        benchmark::DoNotOptimize(nearest);
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("FaceBegin200", KilnFaceBegin, PlainBoxTransforms);
    hvn::bench::RegisterPair("CascadeFit", KilnFit, GlmCorners);
    hvn::bench::RegisterPair("ReceiverGrid192x108", KilnReceiverGrid, PlainTexelTransforms);
    return hvn::bench::RunPairs(argc, argv);
}
