/*
 * Decides which characters sharing tiles are drawn. For each level a first pass records the
 * highest ordering code per tile in m_top and how many characters hold it in m_count; a second
 * pass culls losers and uses up the counts of tied ones. The second pass relies on the first
 * having visited the same characters.
 */
#include "scene/CharacterDeclutter.h"

#include "scene/Character.h"
#include "scene/SceneNode.h"

#include <algorithm>

namespace hvn {

int16_t& CharacterDeclutter::FlatMap::operator[](int32_t key)
{
    auto at = std::lower_bound(m_entries.begin(), m_entries.end(), key,
                               [](const Entry& e, int32_t k) { return e.key < k; });
    if (at == m_entries.end() || at->key != key)
        at = m_entries.insert(at, Entry {key, 0});
    // The reference lasts only until the next insertion into the same map, which may move the
    // entries.
    return at->value;
}

CharacterDeclutter::Tile CharacterDeclutter::SouthWestTile(Character& character)
{
    const Vector3f p = character.Node()->GetWorldPosition();
    // A tile is 512 units wide, so half a footprint is 256 per tile of size. Size 2 centred at
    // 1536 starts at tile (1536 - 512) / 512 = 2.
    const double half = double(character.Size()) * 256.0;
    return {int32_t((double(p.x) - half) / 512.0), int32_t((double(p.z) - half) / 512.0)};
}

void CharacterDeclutter::BeginLevel()
{
    m_top.Clear();
    m_count.Clear();
}

bool CharacterDeclutter::StandsAside(Character& character)
{
    return character.StateCode() == -1 || character.IsOffTileCentre() || character.secondView != 0;
}

void CharacterDeclutter::MarkTileClaims(Character& character, int32_t level, Tile centre)
{
    if (character.Level() != level || StandsAside(character))
        return;
    const Tile sw = SouthWestTile(character);
    const int64_t size = character.Size();
    const int64_t dx = int64_t(sw.x) - centre.x + kWindowRadius;
    const int64_t dz = int64_t(sw.z) - centre.z + kWindowRadius;
    if (dx < 0 || dz < 0 || dx + size - 1 > kWindowSide - 1 || dz + size - 1 > kWindowSide - 1) {
        // As a signed 16-bit value this is -1, which StandsAside tests for, so a footprint leaving
        // the window is not culled.
        character.stateCode = 0xFFFF;
        return;
    }
    const int16_t code = character.StateCode();
    for (int32_t z = sw.z; z < sw.z + int32_t(size); ++z)
        for (int32_t x = sw.x; x < sw.x + int32_t(size); ++x) {
            const int32_t key = KeyOf(x, z, centre);
            int16_t& top = m_top[key];
            // A tile not yet claimed reads 0, so code 0 takes the tie branch and raises its count
            // from 0 to 1.
            if (code > top) {
                top = code;
                m_count[key] = 1;
            } else if (code == top) {
                ++m_count[key];
            }
        }
}

void CharacterDeclutter::DecideCulled(Character& character, int32_t level, Tile centre)
{
    if (character.Level() != level)
        return;
    if (StandsAside(character)) {
        character.culled = 0;
        return;
    }
    const MovementController& movement = character.Movement();
    if (const MoveStep* newest = movement.Newest(); newest != nullptr && !(newest->Point().level == -1 &&
                                                                           newest->x == -1.0f && newest->z == -1.0f &&
                                                                           newest->moveType == MoveType::None)) {
        // A character with a real step queued stays drawn, and its claims remain counted.
        character.culled = 0;
        return;
    }
    const Tile sw = SouthWestTile(character);
    const int32_t size = character.Size();
    const int16_t code = character.StateCode();
    if (size == 1) {
        const int32_t key = KeyOf(sw.x, sw.z, centre);
        if (m_top[key] != code) {
            character.culled = 1;
        } else if (m_count[key] <= 1) {
            character.culled = 0;
        } else {
            // Three tied characters go 3 to 2, then 2 to 1, both culled; the third finds 1 and is
            // drawn.
            --m_count[key];
            character.culled = 1;
        }
        return;
    }
    for (int32_t z = sw.z; z < sw.z + size; ++z)
        for (int32_t x = sw.x; x < sw.x + size; ++x) {
            const int32_t key = KeyOf(x, z, centre);
            if (m_top[key] == code && m_count[key] <= 1) {
                character.culled = 0;
                return;
            }
        }
    // Claims are given up only once no tile was won, so that other characters tied there can still
    // win.
    for (int32_t z = sw.z; z < sw.z + size; ++z)
        for (int32_t x = sw.x; x < sw.x + size; ++x) {
            const int32_t key = KeyOf(x, z, centre);
            if (m_top[key] == code)
                --m_count[key];
        }
    character.culled = 1;
}

} // namespace hvn
