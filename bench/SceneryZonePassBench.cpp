// The map-square pass over 3 x 3 squares whose 64 scenery zones each are settled: what every
// tick costs once the scenery is in (the near-zone gate, registration, the band comparison and
// the near-settled bookkeeping), beside a plain loop doing the same comparisons over an array of
// band bytes. The tick it runs in lasts 20 ms.
#include "scene/MapSquare.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "scene/SceneryZone.h"
#include "scene/zone/SceneryModelSource.h"

#include "BenchRatio.h"

#include <memory>
#include <vector>

namespace {

// Two functions are timed as a pair. Ours builds a real scene, puts all zones into their settled
// state by hand and then times PlaceScenery over the nine squares, while Plain walks nine vectors
// of small records laid out the same way. Each pass in either starts with settled at 1 and hands
// it to DoNotOptimize, so the comparisons can't be optimised away. The objects in Ours refer to
// one another by raw pointer, so its teardown runs in a fixed order.
constexpr int32_t kSquares = 3;
constexpr int32_t kZoneTiles = 8;
constexpr int32_t kZonesPerSide = 64 / kZoneTiles;

// Stands in for an archive: it reports itself ready, while both lookups return NotFound and leave
// their output arguments untouched.
class NoModels final : public hvn::SceneryModelSource {
public:
    [[nodiscard]] bool IsReady() const override { return true; }
    [[nodiscard]] hvn::ArchiveStatus RequestModel(hvn::AssetHandle&, const hvn::SceneryDefinition&, uint8_t, uint8_t,
                                                  bool) override
    {
        return hvn::ArchiveStatus::NotFound;
    }
    [[nodiscard]] hvn::ArchiveStatus FindDefinition(int32_t, hvn::SharedPtr<hvn::SceneryDefinition>&) override
    {
        return hvn::ArchiveStatus::NotFound;
    }
};

void Ours(benchmark::State& state)
{
    (void)hvn::SceneNodePools::Acquire();
    {
        hvn::SceneManager manager {hvn::SceneManager::Services {}};
        const hvn::SceneRef& scene = manager.CreateScene({}, 0, 0, kSquares - 1, kSquares - 1);
        scene->nearZonesSettled = 1;
        std::vector<hvn::SharedPtr<hvn::MapSquare>> squares;
        std::vector<std::unique_ptr<hvn::SceneryZone>> zones;
        // Nodes are held as raw pointers, one for each square and one for each zone, and must be
        // released by hand at the end.
        std::vector<hvn::SceneNode*> nodes;
        for (int32_t x = 0; x < kSquares; ++x) {
            for (int32_t z = 0; z < kSquares; ++z) {
                nodes.push_back(hvn::AllocateSceneNode());
                squares.push_back(hvn::MakeMapSquare(nodes.back(), scene, x, z, {}));
                hvn::MapSquare& square = *squares.back();
                square.zones.assign(kZonesPerSide, std::vector<hvn::SceneEntity*>(kZonesPerSide, nullptr));
                for (int32_t row = 0; row < kZonesPerSide; ++row) {
                    for (int32_t column = 0; column < kZonesPerSide; ++column) {
                        nodes.push_back(hvn::AllocateSceneNode());
                        // Zone bounds include their last tile: row 7 starts at tile 56 and ends at
                        // 56 + 8 - 1 = 63, the square's last.
                        const int32_t x0 = row * kZoneTiles;
                        const int32_t z0 = column * kZoneTiles;
                        zones.push_back(std::make_unique<hvn::SceneryZone>(
                            nullptr, nullptr, nodes.back(), scene, x, z, x0, z0, x0 + kZoneTiles - 1,
                            z0 + kZoneTiles - 1, hvn::SceneryList {}));
                        hvn::SceneryZone& zone = *zones.back();
                        // Near zones around the middle square, far ones further out: all settled.
                        zone.targetDetailBand = uint8_t((x == 1 && z == 1) ? 0 : 2);
                        // Equal bands are what make a zone settled for the comparison; a
                        // difference here would give the timed pass other work.
                        zone.detailBand = zone.targetDetailBand;
                        zone.registered = 1;
                        // The grid only borrows the zone. The pointer stays valid while the zones
                        // vector grows, because each zone has its own heap allocation.
                        square.zones[size_t(row)][size_t(column)] = &zone;
                    }
                }
                square.zoneWindow = {0, 0, kZonesPerSide, kZonesPerSide};
                square.nearZoneFlags = {1, 0};
            }
        }
        NoModels models;
        // Rises with each PlaceScenery call, so one benchmark iteration advances it by nine.
        int32_t tick = 0;
        for (auto _ : state) {
            uint8_t settled = 1;
            for (const auto& square : squares)
                square->PlaceScenery(settled, models, nullptr, ++tick, false, true);
            benchmark::DoNotOptimize(settled);
        }
        // The grids are emptied before the zones are destroyed, so no square is left pointing at a
        // freed zone. The nodes go last, after the zones and squares built on them.
        for (const auto& square : squares)
            square->zones.clear();
        zones.clear();
        squares.clear();
        manager.ResetScenes();
        for (hvn::SceneNode* node : nodes)
            hvn::SceneNode::Release(node);
    }
    // Matches the Acquire at the top. The inner block has closed by now, so the manager and the
    // vectors are already gone.
    hvn::SceneNodePools::Release();
}

void Plain(benchmark::State& state)
{
    struct Zone {
        uint8_t current;
        uint8_t target;
        uint8_t registered;
    };
    std::vector<std::vector<Zone>> squares(kSquares * kSquares);
    for (int32_t s = 0; s < kSquares * kSquares; ++s) {
        // Index 4 is the middle square, x * 3 + z with both at 1, so the near and far bands fall
        // as in Ours.
        const uint8_t band = s == 4 ? 0 : 2;
        squares[size_t(s)].assign(kZonesPerSide * kZonesPerSide, Zone {band, band, 1});
    }
    std::vector<uint8_t> nearFlags(squares.size(), 0);
    for (auto _ : state) {
        uint8_t settled = 1;
        for (size_t s = 0; s < squares.size(); ++s) {
            bool nearSettled = true;
            for (Zone& zone : squares[s]) {
                // Never true with this data, since registered starts at 1; the test stays so that
                // its cost is counted.
                if (zone.registered == 0)
                    zone.registered = 1;
                if (zone.current != zone.target)
                    settled = 0;
                if (zone.target == 0 && zone.current != 0)
                    nearSettled = false;
            }
            // Current equals target throughout, so all nine flags become 1 in the first pass and
            // later passes store the same value.
            if (nearSettled)
                nearFlags[s] = 1;
        }
        benchmark::DoNotOptimize(settled);
        benchmark::DoNotOptimize(nearFlags.data());
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("SettledZonePass3x3", Ours, Plain);
    return hvn::bench::RunPairs(argc, argv);
}
