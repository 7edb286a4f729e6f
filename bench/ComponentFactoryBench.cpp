// Components: creating and releasing 20,480 graphics through the factory's pool beside
// std::make_shared of the same class (target: at least 1.0x); laying out a 7,168-child panel
// beside the same arithmetic over a plain array of rectangles.

#include "BenchRatio.h"

#include "ui/BasicComponents.h"
#include "ui/ComponentFactory.h"
#include "ui/Containers.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using namespace hvn;

constexpr int32_t kGraphics = 20480;
constexpr int32_t kPanelChildren = 7168;

void FactoryGraphics(benchmark::State& state)
{
    std::vector<ComponentPtr> made;
    // Room for a whole pass is reserved up front, so growth of the vector is not timed. The
    // reference does the same.
    made.reserve(kGraphics);
    for (auto _ : state) {
        // Type 5 is the factory's number for the class that the reference constructs directly as
        // GraphicComponent.
        for (int32_t i = 0; i < kGraphics; ++i)
            made.push_back(ComponentFactory::Create(nullptr, 5, 0));
        // Clearing inside the timed loop makes release part of the measurement, and the next pass
        // starts with an empty vector that keeps its capacity.
        made.clear();
    }
}

void MakeSharedGraphics(benchmark::State& state)
{
    std::vector<std::shared_ptr<Component>> made;
    made.reserve(kGraphics);
    for (auto _ : state) {
        for (int32_t i = 0; i < kGraphics; ++i)
            made.push_back(std::make_shared<GraphicComponent>(nullptr, 0));
        made.clear();
    }
}

void PanelLayout(benchmark::State& state)
{
    ComponentPtr panel = ComponentFactory::Create(nullptr, 11, 0);
    panel->computedWidth = 1 << 20;
    panel->computedHeight = 40;
    // The cast is unchecked and relies on type 11 producing a PanelComponent.
    static_cast<PanelComponent&>(*panel).spacing = 2;
    for (int32_t i = 0; i < kPanelChildren; ++i) {
        ComponentPtr child = ComponentFactory::Create(nullptr, 3, 0);
        // Even children get mode 0 and odd ones mode 1, 3,584 of each, matching the rectangles of
        // the reference.
        child->widthMode = uint8_t(i % 2);
        child->width = 10;
        child->heightMode = 1;
        panel->AsContainer()->AppendStaticChild(ChildEntry { 0, child });
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(panel->AsContainer()->LayoutChildren(true));
}

// The plain counterpart of a child: widthMode and base are inputs, while x, y, width and height
// are rewritten by each pass.
struct Rect {
    uint8_t widthMode;
    int32_t base;
    int32_t x, y, width, height;
};

void PlainLayout(benchmark::State& state)
{
    std::vector<Rect> rects(kPanelChildren);
    for (int32_t i = 0; i < kPanelChildren; ++i)
        rects[size_t(i)] = Rect { uint8_t(i % 2), 10, 0, 0, 0, 0 };
    // Area and spacing repeat the values given to the panel, and must change together with them.
    const int32_t areaW = 1 << 20;
    const int32_t areaH = 40;
    const int32_t spacing = 2;
    for (auto _ : state) {
        int32_t fixed = 0;
        float weight = 0.0f;
        for (const Rect& r : rects) {
            if (r.widthMode == 0) {
                fixed += r.base;
            } else {
                // A weighted child gives its base back here because the same amount is taken off
                // its share below. With equal numbers of both modes the bases cancel out.
                fixed -= r.base;
                weight += 1.0f;
            }
        }
        // Spacing lies between children only: 7,167 gaps of 2 make 14,334.
        fixed += (kPanelChildren - 1) * spacing;
        const int32_t remaining = areaW - fixed;
        // Without a weighted child the divisor becomes 1, which avoids a division by zero.
        const float total = weight == 0.0f ? 1.0f : weight;
        int32_t running = 0;
        for (Rect& r : rects) {
            // Here remaining is 1,048,576 - 14,334 = 1,034,242. Divided by 3,584 and truncated
            // that is 288, so a weighted child is 278 wide beside fixed ones of 10. Truncation
            // leaves 2,050 units of the area unused.
            r.width = r.widthMode == 0 ? r.base : -r.base + int32_t(float(remaining) / total);
            r.height = areaH;
            r.x = running;
            r.y = 0;
            running += r.width + spacing;
        }
        benchmark::DoNotOptimize(rects.data());
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("CreateRelease20480Graphics", FactoryGraphics, MakeSharedGraphics);
    hvn::bench::RegisterPair("Layout7168ChildPanel", PanelLayout, PlainLayout);
    return hvn::bench::RunPairs(argc, argv);
}
