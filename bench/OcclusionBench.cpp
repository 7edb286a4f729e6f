// Occlusion culling on the CPU: the box test over 10,000 boxes against a 192 x 108 depth image,
// beside a plain scalar loop that transforms the same eight corners per box (target: at most as
// long); and decoding one 96 x 108 packed read-back into floats, beside a memcpy of its bytes.
#include "core/Matrix44.h"
#include "core/OrientedBox.h"
#include "renderer/passes/OcclusionDepth.h"
#include "renderer/passes/OcclusionPass.h"
#include "renderer/sceneview/RenderView.h"

#include "BenchRatio.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace hvn;

// Times two pairs of functions: the box test against corner transforms, and the packed decode
// against a byte copy. Fixed seeds in PackedImage and Boxes give both sides of a pair the same
// data. TestBoxes sizes the pass, installs an image and sets the view before its loop starts,
// while DecodeReadback keeps the install inside the loop because that call is what it measures.
// main registers each function with its reference and then runs the pairs.
constexpr size_t kBoxes = 10000;
constexpr uint32_t kWidth = OcclusionPass::kOcclusionWidth;
constexpr uint32_t kHeight = OcclusionPass::kOcclusionHeight;

// Nothing here renders, so Draw is empty; the benchmarks call the inherited sizing, install and
// box test directly.
class BenchPass final : public OcclusionPass {
public:
    BenchPass()
        : OcclusionPass(3, nullptr)
    {
    }
    const char* OcclusionName() const override { return "BenchOcclusion"; }
    void Draw(Renderer*, DrawState&, const ShaderEffectSet&, const RenderView&, RenderItemLists&) override {}
};

std::vector<uint8_t> PackedImage()
{
    std::mt19937 random(115);
    // Four bytes for each of 96 x 108 texels, 41,472 in all. A row is 96 * 4 = 384 bytes, which is
    // the kWidth * 2 passed to InstallPackedImage.
    std::vector<uint8_t> bytes(size_t(kWidth / 2) * kHeight * 4);
    // The remainder runs from 0 to 254, so a byte of 255 does not occur.
    for (uint8_t& byte : bytes)
        byte = uint8_t(random() % 255);
    return bytes;
}

std::vector<OrientedBox> Boxes()
{
    std::mt19937 random(116);
    std::uniform_real_distribution<float> position(-1.2f, 1.2f);
    std::uniform_real_distribution<float> depth(-0.9f, 0.9f);
    std::uniform_real_distribution<float> size(0.01f, 0.2f);
    std::vector<OrientedBox> boxes(kBoxes);
    for (OrientedBox& box : boxes) {
        // Braces evaluate left to right, so the random draws keep a fixed order. Centres reach 1.2
        // in x and y, beyond the range -1 to 1, while depth stays within 0.9 + 0.02 = 0.92.
        box.centre = Vector4f {position(random), position(random), depth(random), 1.0f};
        box.halfExtents = Vector4f {size(random), size(random), size(random) * 0.1f, 0.0f};
    }
    return boxes;
}

void TestBoxes(benchmark::State& state)
{
    BenchPass pass;
    pass.SizeOcclusionImage(kWidth, kHeight);
    const std::vector<uint8_t> image = PackedImage();
    pass.InstallPackedImage(image.data(), kWidth * 2, OcclusionDepth::kIntelFormat);
    pass.SetAlwaysVisibleCentre(Vector3f {1e6f, 0.0f, 0.0f});
    RenderView view;
    view.camera.viewProjection = Matrix44 {};
    const std::vector<OrientedBox> boxes = Boxes();
    for (auto _ : state) {
        size_t visible = 0;
        for (const OrientedBox& box : boxes)
            visible += pass.TestBox(box, view, 1.0f) ? 1 : 0;
        benchmark::DoNotOptimize(visible);
    }
}

void TransformCorners(benchmark::State& state)
{
    const std::vector<OrientedBox> boxes = Boxes();
    const Matrix44 m;
    for (auto _ : state) {
        float sum = 0.0f;
        for (const OrientedBox& box : boxes) {
            for (int corner = 0; corner < 8; ++corner) {
                // Each bit of corner picks the sign on one axis: corner 5, binary 101, takes +x,
                // -y and +z.
                const Vector4f point {box.centre.x + ((corner & 1) ? box.halfExtents.x : -box.halfExtents.x),
                                      box.centre.y + ((corner & 2) ? box.halfExtents.y : -box.halfExtents.y),
                                      box.centre.z + ((corner & 4) ? box.halfExtents.z : -box.halfExtents.z), 1.0f};
                const Vector4f clip = Matrix44::Transform(point, m);
                sum += clip.x / clip.w;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
}

void DecodeReadback(benchmark::State& state)
{
    BenchPass pass;
    pass.SizeOcclusionImage(kWidth, kHeight);
    const std::vector<uint8_t> image = PackedImage();
    for (auto _ : state) {
        pass.InstallPackedImage(image.data(), kWidth * 2, OcclusionDepth::kOtherFormat);
        benchmark::DoNotOptimize(pass.PendingDepth().data());
    }
}

void CopyReadback(benchmark::State& state)
{
    const std::vector<uint8_t> image = PackedImage();
    std::vector<uint8_t> copy(image.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), image.data(), image.size());
        benchmark::DoNotOptimize(copy.data());
        // Makes the compiler treat the copied bytes as read, so the memcpy cannot be dropped as
        // dead.
        benchmark::ClobberMemory();
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("TestBox10000", TestBoxes, TransformCorners);
    hvn::bench::RegisterPair("DecodeReadback96x108", DecodeReadback, CopyReadback);
    return hvn::bench::RunPairs(argc, argv);
}
