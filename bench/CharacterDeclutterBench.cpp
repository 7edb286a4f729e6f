// The per-tile declutter of a crowded scene.
//
// Declutter3000Characters: 2,000 players and 1,000 non-player characters standing on the 400
// tiles of a 20 x 20 area around the local player, sizes 1 (nine in ten) and 2, ordering codes
// 1 to 8, all on level 0; one iteration runs the four level passes of CharacterDeclutter (tile
// claims, then the culling decisions). The reference runs the same two passes over the same
// crowd, with the tiles already known, in two std::map tables.
#include "core/HeapShared.h"
#include "scene/CharacterDeclutter.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/SceneNode.h"

#include "BenchRatio.h"

#include <cstdint>
#include <map>
#include <vector>

namespace {

using namespace hvn;

constexpr int kPlayers = 2000;
constexpr int kNpcs = 1000;
constexpr int32_t kArea = 20;
constexpr int32_t kOrigin = 100;

struct Lcg {
    uint32_t state;
    uint32_t Next()
    {
        // The product wraps modulo 2^32. The low bits of such a generator repeat soonest, so the
        // lowest eight are dropped.
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

struct Placed {
    int32_t tileX;
    int32_t tileZ;
    int32_t size;
    int16_t code;
};

std::vector<Placed> Crowd()
{
    std::vector<Placed> crowd;
    // The fixed seed gives both benchmarks the same crowd in the same order; in the reference,
    // that order decides between equal codes.
    Lcg random {103};
    for (int i = 0; i < kPlayers + kNpcs; ++i) {
        const int32_t size = random.Next() % 10 == 0 ? 2 : 1;
        // The footprint stays inside the area: size 1 starts on tiles 100 to 119, size 2 on 100 to
        // 118. Braced elements are evaluated left to right, which fixes the order of the draws.
        crowd.push_back({kOrigin + int32_t(random.Next() % uint32_t(kArea - size + 1)),
                         kOrigin + int32_t(random.Next() % uint32_t(kArea - size + 1)), size,
                         int16_t(1 + random.Next() % 8)});
    }
    return crowd;
}

void DeclutterKiln(benchmark::State& state)
{
    std::vector<SharedPtr<Character>> players;
    std::vector<SharedPtr<Character>> npcs;
    const std::vector<Placed> crowd = Crowd();
    for (size_t i = 0; i < crowd.size(); ++i) {
        const Placed& p = crowd[i];
        // The index is the position in the crowd, by which the timed loop finds the character's
        // code again.
        SharedPtr<Character> c = MakeHeapShared<NonPlayerCharacter>(int32_t(i));
        c->SetLevel(0);
        (void)c->SetSize(p.size);
        c->Movement().Reset({});
        // Standing on the tile centres of its footprint.
        const float half = float(p.size) * 256.0f;
        // Size 1 on tile 100 stands at 51200 + 256 = 51456; size 2 stands at 51712, where its four
        // tiles meet.
        c->Node()->SetLocalPosition({float(p.tileX) * 512.0f + half, 0.0f, float(p.tileZ) * 512.0f + half});
        c->stateCode = uint16_t(p.code);
        (i < size_t(kPlayers) ? players : npcs).push_back(c);
    }
    Character& local = *players.front();
    CharacterDeclutter declutter;
    auto walk = [](std::vector<SharedPtr<Character>>& table) {
        // The closure refers to the caller's vector, so it stays valid after walk returns.
        return [&table](auto&& visit) {
            for (SharedPtr<Character>& c : table)
                visit(*c);
        };
    };
    for (auto _ : state) {
        // Each run starts from the crowd's codes, whatever the last one left in stateCode; this
        // restoring is timed too.
        for (SharedPtr<Character>& c : players)
            c->stateCode = uint16_t(int16_t(crowd[size_t(c->CharacterIndex())].code));
        for (SharedPtr<Character>& c : npcs)
            c->stateCode = uint16_t(int16_t(crowd[size_t(c->CharacterIndex())].code));
        declutter.Run(&local, walk(players), walk(npcs));
        benchmark::DoNotOptimize(players.back()->culled);
    }
}

void DeclutterReference(benchmark::State& state)
{
    const std::vector<Placed> crowd = Crowd();
    std::vector<uint8_t> culled(crowd.size(), 1);
    std::map<int32_t, int16_t> top;
    std::map<int32_t, int16_t> count;
    // Unique per tile while x stays within 0 to 640; here it is 100 to 119.
    auto key = [](int32_t x, int32_t z) { return z * 641 + x; };
    for (auto _ : state) {
        for (int32_t level = 0; level < 4; ++level) {
            top.clear();
            count.clear();
            if (level != 0)
                continue;
            for (const Placed& p : crowd)
                for (int32_t z = p.tileZ; z < p.tileZ + p.size; ++z)
                    for (int32_t x = p.tileX; x < p.tileX + p.size; ++x) {
                        // A new tile starts at code 0, below the lowest code 1, so its first
                        // character takes it. Codes 3, 5, 5, 2 on one tile leave top 5 and count
                        // 2.
                        int16_t& t = top[key(x, z)];
                        if (p.code > t) {
                            t = p.code;
                            count[key(x, z)] = 1;
                        } else if (p.code == t) {
                            ++count[key(x, z)];
                        }
                    }
            // This pass needs the finished claims, since a later character can still raise a
            // tile's top code. One tile held alone at the top code is enough to keep a character.
            for (size_t i = 0; i < crowd.size(); ++i) {
                const Placed& p = crowd[i];
                bool kept = false;
                for (int32_t z = p.tileZ; z < p.tileZ + p.size && !kept; ++z)
                    for (int32_t x = p.tileX; x < p.tileX + p.size && !kept; ++x)
                        kept = top[key(x, z)] == p.code && count[key(x, z)] <= 1;
                // A culled character gives up its shares. Of two size 1 characters with top code 5
                // on a tile, the first sees count 2, is culled and lowers it to 1, so the second
                // is kept. A count lowered here was at least 2, so it never falls below 1.
                if (!kept)
                    for (int32_t z = p.tileZ; z < p.tileZ + p.size; ++z)
                        for (int32_t x = p.tileX; x < p.tileX + p.size; ++x)
                            if (top[key(x, z)] == p.code)
                                --count[key(x, z)];
                culled[i] = kept ? 0 : 1;
            }
        }
        benchmark::DoNotOptimize(culled.data());
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("Declutter3000Characters", DeclutterKiln, DeclutterReference);
    return hvn::bench::RunPairs(argc, argv);
}
