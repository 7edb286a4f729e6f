// The inventory-icon warm-up drawing 100 icons in one frame, beside the same 100 icons drawn by
// calling the graphic component directly. The component stands in for the object-sprite
// renderer: it fills a 36 x 32 icon's pixels, so the pair shows what the warm-up's bookkeeping
// (key decoding, definition look-ups, the atlas hold) adds to the draws. The icons sit in the
// atlas after the first frame, as the component's draws leave them.
#include "BenchContext.h"
#include "BenchRatio.h"

#include "app/InventoryIconPreload.h"
#include "textures/images/DecodedImage.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteRef.h"
#include "ui/PreloadList.h"

#include <array>
#include <memory>

namespace {

using namespace hvn;

constexpr int32_t kIcons = 100;

class FillingComponent final : public InventoryIconComponent {
public:
    void SetIcon(const ItemIconAtlasKey& icon) override { m_icon = icon; }
    ArchiveStatus DrawIntoAtlas() override
    {
        auto colour = static_cast<uint32_t>(m_icon.itemId) * 2654435761u ^ m_icon.outlineColour;
        for (uint32_t& pixel : m_pixels)
            pixel = colour++;
        benchmark::DoNotOptimize(m_pixels.data());
        return ArchiveStatus::Ready;
    }

private:
    ItemIconAtlasKey m_icon;
    std::array<uint32_t, 36 * 32> m_pixels {};
};

class BenchHost final : public InventoryIconPreloadHost {
public:
    bool DefinitionsSettled() override { return true; }
    ArchiveStatus FindItem(int32_t) override { return ArchiveStatus::Ready; }
    std::unique_ptr<InventoryIconComponent> CreateIconComponent() override
    {
        return std::make_unique<FillingComponent>();
    }
    void PushClearedCanvasState() override {}
    void PopCanvasState() override {}
};

// An atlas on a direct context whose keys load at once as 1 x 1 images.
struct PlacedAtlas {
    bench::DirectMainContext context;
    DecodedImage pixel;
    SpriteAtlas atlas {SpriteAtlasLimits {}};

    PlacedAtlas()
    {
        (void)pixel.Allocate(1, 1);
        atlas.Attach([this](SpriteAtlas& target, const SpriteRefPtr& entry) {
            return target.Place(entry, pixel, 0, 1, 1, nullptr);
        });
    }
    ~PlacedAtlas() { atlas.Reset(); }
};

int64_t Key(int32_t item)
{
    return int64_t(item) | int64_t(1) << 20 | int64_t(item * 3) << 21;
}

void WarmUpStep(benchmark::State& state)
{
    PlacedAtlas placed;
    if (!placed.context.Ok()) {
        state.SkipWithError(placed.context.Failure());
        return;
    }
    PreloadList list(placed.atlas);
    list.SetEnabled(true);
    for (int32_t item = 1; item <= kIcons; ++item)
        list.Use(Key(item));
    BenchHost host;
    InventoryIconPreload preload;
    for (auto _ : state) {
        preload.OnDeviceReset();
        preload.Step(host, list, 0);
        benchmark::DoNotOptimize(preload.Percentage());
    }
    if (!preload.IsDone())
        state.SkipWithError("the warm-up did not finish its 100 icons in one frame");
}

void DirectDraws(benchmark::State& state)
{
    PlacedAtlas placed;
    if (!placed.context.Ok()) {
        state.SkipWithError(placed.context.Failure());
        return;
    }
    PreloadList list(placed.atlas);
    list.SetEnabled(true);
    for (int32_t item = 1; item <= kIcons; ++item)
        list.Use(Key(item));
    FillingComponent component;
    for (auto _ : state) {
        for (int64_t key : list.Keys()) {
            component.SetIcon(ItemIconAtlasKey::Decode(key));
            benchmark::DoNotOptimize(component.DrawIntoAtlas());
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("IconPreload100", WarmUpStep, DirectDraws);
    return hvn::bench::RunPairs(argc, argv);
}
