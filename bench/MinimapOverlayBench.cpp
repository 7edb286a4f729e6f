// The minimap overlay's markers for a crowded map: 2,000 players (the local one among them) and
// 1,000 non-player characters on the centre level, spread over the shown map, with the eight
// target markers set and a destination flag; one iteration is one DrawMarkers over a map view of
// 256 x 256 whose canvas only counts what it is handed (the drawing itself is the canvas's cost,
// measured by the minimap frame benchmark). The reference reads the same players and characters
// into lists, gives each player its drawing priority from a table, sorts the markers by it
// (stable) and walks both lists summing their positions: the least an overlay that draws the
// players in priority order can do.
#include "BenchRatio.h"

#include "core/BucketAllocator.h"
#include "renderer/map/MapView.h"
#include "renderer/map/MapViewTestSupport.h"
#include "ui/MinimapOverlay.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using namespace hvn;

constexpr int32_t kPlayers = 2000;
constexpr int32_t kNpcs = 1000;
constexpr int32_t kSize = 256;
constexpr float kCentre = 50.0f * 32768.0f;

// Draws nothing; counts the sprites and fills so that the work is not thrown away.
class MinimapOverlayCountingCanvas final : public MapCanvas {
public:
    void BeginTarget(FrameBuffer*, int32_t) override {}
    void EndTarget() override {}
    void DrawLine(uint32_t, float, float, float, float, float) override { ++draws; }
    void DrawSprite(const MapSceneSprite&, int32_t x, int32_t y, int32_t, int32_t, uint32_t) override
    {
        ++draws;
        sum += x + y;
    }
    void DrawRotatedQuad(GpuTexture*, int32_t, int32_t, int32_t, int32_t, float, float, float, float, uint32_t, float,
                         float, float) override
    {
        ++draws;
    }
    void FillPolygon(std::span<const Point>, std::span<const int32_t>, uint32_t) override { ++draws; }
    void Flush() override {}

    int64_t draws = 0;
    int64_t sum = 0;
};

class MinimapOverlayBenchSource final : public MinimapOverlaySource {
public:
    MinimapOverlayBenchSource()
    {
        std::mt19937 random(159);
        // Within the shown map at zoom 1: 128 pixels of 62.98 units either way of the centre.
        std::uniform_real_distribution<float> offset(-7800.0f, 7800.0f);
        std::uniform_int_distribution<int32_t> kind(0, 15);
        players.resize(kPlayers);
        for (MinimapPlayerDot& player : players) {
            player.x = kCentre + offset(random);
            player.z = kCentre + offset(random);
            const int32_t k = kind(random);
            player.highlighted = k == 0;
            player.category = k == 1 ? 1 : k == 2 ? 2 : 0;
            player.team = k == 3 || k == 4 ? 5 : k == 5 ? 9 : 0;
            player.firstFlag = k == 6;
            player.secondFlag = k == 7;
            player.listed = k == 8;
            player.level = k == 9 ? 1 : 0;
        }
        players[0] = MinimapPlayerDot {};
        players[0].local = true;
        players[0].team = 5;
        players[0].x = kCentre;
        players[0].z = kCentre;
        npcs.resize(kNpcs);
        for (MinimapNpcDot& npc : npcs) {
            npc.hasDefinition = true;
            npc.onMinimap = true;
            npc.visible = true;
            npc.x = kCentre + offset(random);
            npc.z = kCentre + offset(random);
        }
        for (int32_t slot = 0; slot < 8; ++slot) {
            MinimapTargetMarker& target = targets.emplace_back();
            target.type = 2;
            // Half on the map, half beyond its edge.
            target.x = kCentre + (slot % 2 == 0 ? 1000.0f : 40000.0f) * float(slot + 1);
            target.z = kCentre - 500.0f * float(slot);
        }
    }

    bool SpriteFrame(int32_t group, int32_t index, MapSceneSprite& out) override
    {
        out = MapSceneSprite {};
        out.width = 5 + index;
        out.height = group == kFlagGroup ? 13 : 5;
        return true;
    }
    void TileEntities(int32_t, std::vector<MinimapPoint>&) override {}
    void Npcs(std::vector<MinimapNpcDot>& out) override { out.assign(npcs.begin(), npcs.end()); }
    void Players(std::vector<MinimapPlayerDot>& out) override { out.assign(players.begin(), players.end()); }
    void TargetMarkers(std::vector<MinimapTargetMarker>& out) override { out.assign(targets.begin(), targets.end()); }
    SharedRef<MapElementDefinition> FindElement(int32_t) override { return SharedRef<MapElementDefinition>(); }
    uint32_t Ticks() override { return 0; }
    bool LocalPlayer(float& x, float& z) override
    {
        x = kCentre;
        z = kCentre;
        return true;
    }
    bool Destination(int32_t& x, int32_t& z, int32_t& variant) override
    {
        x = int32_t(kCentre) + 4000;
        z = int32_t(kCentre) + 4000;
        variant = 0;
        return true;
    }
    void ClearDestination() override {}
    void FlagAnchor(int32_t& x, int32_t& y) override
    {
        x = 3;
        y = 12;
    }

    std::vector<MinimapPlayerDot> players;
    std::vector<MinimapNpcDot> npcs;
    std::vector<MinimapTargetMarker> targets;
};

void Overlay(benchmark::State& state)
{
    MinimapOverlayBenchSource source;
    hvn::test::TableDefinitions definitions;
    MinimapOverlayCountingCanvas canvas;
    MapView view(nullptr, definitions, canvas, kSize, kSize, 4);
    MinimapOverlay overlay(source);
    view.overlay = &overlay;
    view.zoomTarget = 1.0f;
    view.zoomCurrent = 1.0f;
    const MapViewState at {0, kCentre, 0.0f, kCentre};
    view.position = at;
    view.Compose(at, 0.0f);
    canvas.draws = 0;
    for (auto _ : state) {
        overlay.DrawMarkers(view, at);
        benchmark::DoNotOptimize(canvas.sum);
    }
    // Every player but the one upstairs, every character, the local square, four targets on the
    // map and four arrows, and the flag.
    state.counters["draws/iteration"] = double(canvas.draws) / double(state.iterations());
}

void Reference(benchmark::State& state)
{
    MinimapOverlayBenchSource source;
    struct Marker {
        int32_t priority;
        float x;
        float z;
    };
    // A priority per kind of player, as the overlay's table gives it.
    const std::array<int32_t, 16> priorities {1, 4, 3, 2, 2, 0, 7, 5, 6, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> kinds(static_cast<size_t>(kPlayers));
    {
        std::mt19937 random(159);
        std::uniform_real_distribution<float> offset(-7800.0f, 7800.0f);
        std::uniform_int_distribution<int32_t> kind(0, 15);
        for (uint8_t& k : kinds) {
            (void)offset(random);
            (void)offset(random);
            k = uint8_t(kind(random));
        }
    }
    std::vector<MinimapPlayerDot> players;
    std::vector<MinimapNpcDot> npcs;
    std::vector<Marker> markers;
    markers.reserve(size_t(kPlayers));
    double sum = 0.0;
    for (auto _ : state) {
        source.Players(players);
        source.Npcs(npcs);
        markers.clear();
        for (size_t i = 0; i < players.size(); ++i)
            if (players[i].level == 0)
                markers.push_back({priorities[kinds[i]], players[i].x, players[i].z});
        std::stable_sort(markers.begin(), markers.end(),
                         [](const Marker& a, const Marker& b) { return a.priority < b.priority; });
        for (const MinimapNpcDot& npc : npcs)
            sum += double(npc.x + npc.z);
        for (const Marker& marker : markers)
            sum += double(marker.x + marker.z);
        benchmark::DoNotOptimize(sum);
    }
}

} // namespace

int main(int argc, char** argv)
{
    (void)hvn::BucketAllocator::RegisterPoolSet(hvn::BucketAllocator::PoolSet::Main);
    benchmark::RegisterBenchmark("MinimapOverlayCrowd/kiln", Overlay)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("MinimapOverlayCrowd/reference", Reference)->Unit(benchmark::kMicrosecond);
    return hvn::bench::RunPairs(argc, argv);
}
