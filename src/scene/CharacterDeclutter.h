#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hvn {

class Character;

// Many characters may stand on one tile: per level and tile only the highest ordering code is
// drawn, and among characters tied at it only the last one visited. A character covering several
// tiles stays when it is the single winner of at least one of them. The work is done in a window
// of 641 x 641 tiles around the local player, with two flat sorted maps kept between frames.
//
// Per level: BeginLevel, MarkTileClaims for every player then every non-player character, then
// DecideCulled in the same order. Main thread only.
class CharacterDeclutter {
public:
    static constexpr int32_t kWindowRadius = 320;
    static constexpr int32_t kWindowSide = 2 * kWindowRadius + 1;
    static constexpr size_t kReserved = 1024;

    struct Tile {
        int32_t x = 0;
        int32_t z = 0;
    };

    // A sorted vector of {key, value}; reading an absent key inserts it with value 0.
    class FlatMap {
    public:
        FlatMap() { m_entries.reserve(kReserved); }
        int16_t& operator[](int32_t key);
        void Clear() { m_entries.clear(); }
        [[nodiscard]] size_t Size() const { return m_entries.size(); }
        [[nodiscard]] size_t Capacity() const { return m_entries.capacity(); }

    private:
        struct Entry {
            int32_t key;
            int16_t value;
        };
        std::vector<Entry> m_entries;
    };

    // The south-west tile of a character's footprint at its node's world position.
    [[nodiscard]] static Tile SouthWestTile(Character& character);

    void BeginLevel();
    void MarkTileClaims(Character& character, int32_t level, Tile centre);
    void DecideCulled(Character& character, int32_t level, Tile centre);

    // The four level passes over both tables; `players` and `npcs` hand each live character to
    // a callable. Nothing runs without a local player.
    template <typename Players, typename Npcs>
    void Run(Character* localPlayer, Players&& players, Npcs&& npcs)
    {
        if (localPlayer == nullptr)
            return;
        const Tile centre = SouthWestTile(*localPlayer);
        for (int32_t level = 0; level < 4; ++level) {
            BeginLevel();
            players([&](Character& c) { MarkTileClaims(c, level, centre); });
            npcs([&](Character& c) { MarkTileClaims(c, level, centre); });
            players([&](Character& c) { DecideCulled(c, level, centre); });
            npcs([&](Character& c) { DecideCulled(c, level, centre); });
        }
    }

    [[nodiscard]] const FlatMap& TopCodes() const { return m_top; }

private:
    [[nodiscard]] static int32_t KeyOf(int32_t tileX, int32_t tileZ, Tile centre)
    {
        return (tileZ - centre.z + kWindowRadius) * kWindowSide + (tileX - centre.x + kWindowRadius);
    }
    // Takes no part this frame: between tiles, flagged, or without a code.
    [[nodiscard]] static bool StandsAside(Character& character);

    FlatMap m_top;
    FlatMap m_count;
};

} // namespace hvn
