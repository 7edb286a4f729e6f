/*
 * Supplies the parts that options on world entities are put together from: colour tags, shown
 * names, icon lists, the characters offered with a picked one, and a condition test. The functions
 * keep no state of their own and reach tables and definitions through the spans, callbacks and
 * context passed in. Only the gathering of characters builds on another function here, the
 * footprint test.
 */
#include "ui/WorldOptionSources.h"

#include <algorithm>

namespace hvn {

const char* LevelDifferenceTag(int32_t difference)
{
    // The order of the tests matters only at the bounds, and the bounds are the table's.
    if (difference < -9)
        return "<col=0xff0000>";
    if (difference < -6)
        return "<col=0xff3000>";
    if (difference < -3)
        return "<col=0xff7000>";
    if (difference < 0)
        return "<col=0xffb000>";
    if (difference > 9)
        return "<col=0x00ff00>";
    if (difference > 6)
        return "<col=0x40ff00>";
    if (difference > 3)
        return "<col=0x80ff00>";
    // Only 0 to 3 get this far, so 1, 2 and 3 share the last tag.
    return difference == 0 ? "<col=0xffff00>" : "<col=0xc0ff00>";
}

std::string ComposeDisplayName(std::string_view plainName, std::string_view nameTemplate, uint32_t namePosition)
{
    if (nameTemplate.size() <= 1)
        return std::string(plainName);
    std::string shown(nameTemplate);
    // A position past the template is a bad record: the template is shown as it is rather than
    // reading beyond it.
    if (namePosition >= shown.size())
        return shown;
    constexpr size_t kPlaceholderBytes = 6;
    // Near the end fewer bytes remain: position 5 in an 8-byte template replaces just 3.
    const size_t replaced = std::min(kPlaceholderBytes, shown.size() - namePosition);
    shown.replace(namePosition, replaced, plainName);
    return shown;
}

Vector<int32_t> BuildIconList(const Vector<int32_t>& references, const std::function<int32_t(int32_t)>& spriteOf)
{
    Vector<int32_t> icons;
    if (!spriteOf)
        return icons;
    for (int32_t id : references) {
        const int32_t sprite = spriteOf(id);
        // Skipped references leave no gap, so an icon's index need not match its reference's.
        if (sprite != -1)
            icons.PushBack(sprite);
    }
    return icons;
}

bool EntityInFootprint(int32_t candidateX, int32_t candidateZ, int32_t candidateSize, int32_t size, int32_t offset,
                       int32_t originX, int32_t originZ)
{
    if (candidateX - offset < originX)
        return false;
    // The test above made the distance non-negative, so this division rounds down: with size 3, a
    // distance of 600 is one step and leaves room for a candidateSize of at most 2.
    if (size - (candidateX - offset - originX) / 512 < candidateSize)
        return false;
    if (candidateZ - offset < originZ)
        return false;
    return size - (candidateZ - offset - originZ) / 512 >= candidateSize;
}

void GatherCharacterOptions(const CharacterSpot& picked, std::span<const CharacterSpot> npcs,
                            std::span<const CharacterSpot> players, int32_t localLevel, int32_t stamp,
                            const std::function<void(const CharacterSpot&)>& add)
{
    if (!add)
        return;
    const int32_t size = picked.size;
    const int32_t offset = (size - 1) * 256;
    const int32_t x = int32_t(picked.x);
    const int32_t z = int32_t(picked.z);
    // Odd sizes centre on the middle of a 512-unit tile, even sizes on a tile boundary. Off that
    // point, the picked character is added alone.
    const int32_t centre = (size & 1) != 0 ? 256 : 0;
    const bool onCentre = (x & 511) == centre && (z & 511) == centre;
    if (onCentre) {
        for (std::span<const CharacterSpot> table : { npcs, players }) {
            for (const CharacterSpot& other : table) {
                // Kind and index are compared together because the two tables may use the same
                // index.
                if (!other.active || (other.kind == picked.kind && other.index == picked.index))
                    continue;
                if (other.menuStamp == stamp || other.level != localLevel)
                    continue;
                if (EntityInFootprint(int32_t(other.x), int32_t(other.z), other.size, size, offset, x - offset,
                                      z - offset))
                    add(other);
            }
        }
    }
    // Added last and without the active, level or stamp checks the others go through.
    add(picked);
}

bool WorldConditionPasses(const WorldOptionContext& context)
{
    const int32_t condition = context.targeting.condition;
    if (condition == -1 || !context.conditionDefinition)
        return true;
    const TargetConditionDefinition* definition = context.conditionDefinition(condition);
    if (definition == nullptr)
        return true;
    // Starting from the default makes an absent key fail just like one holding the default: with
    // default 0, an entry of 1 passes.
    int32_t value = definition->defaultInt;
    for (const auto& [key, number] : definition->params) {
        if (key == condition) {
            value = number;
            break;
        }
    }
    return value != definition->defaultInt;
}

} // namespace hvn
