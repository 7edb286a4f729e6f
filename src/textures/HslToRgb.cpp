/*
 * Answers each colour with one lookup in a shared table, building it if missing.
 */
#include "textures/HslToRgb.h"

#include "core/HslToRgbTable.h"

namespace hvn {

uint32_t HslToRgb(uint16_t hsl)
{
    const uint32_t* table = HslToRgbTable();
    if (table == nullptr)
        table = BuildHslToRgbTable();
    return table != nullptr ? table[hsl] : 0;
}

} // namespace hvn
