// The sun cascades' fitting on the recording thread and their receiver grid on a worker. A
// cascade fit (inverse view and projection, the slice's eight corners into light space, the
// bounding sphere, the precise look-at and the orthographic projection) against libglm taking the
// same eight corners through the same inverse matrices; and the receiver grid of a 192 x 108
// depth image against one matrix transform per texel (the grid adds the inverse, the cell binning
// and the dilation).
#include "BenchRatio.h"

#include "core/CameraMatrices.h"
#include "core/Matrix44.h"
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

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("CascadeFit", KilnFit, GlmCorners);
    hvn::bench::RegisterPair("ReceiverGrid192x108", KilnReceiverGrid, PlainTexelTransforms);
    return hvn::bench::RunPairs(argc, argv);
}
