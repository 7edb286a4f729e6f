/*
 * Walks four fixed id tables and one vendor check in order, passing each id to Enable or Disable
 * on the caller's effect set; nothing is kept here between calls.
 */
#include "app/StartupEffects.h"

#include "settings/OptionEffectSet.h"

#include <cstdint>

namespace hvn {

namespace {

constexpr int32_t kFirstEnabled[] = { 7, 19, 20, 21, 22, 24, 55, 26, 60, 28, 38, 29, 33 };
// Neither id appears in the tables that enable, so no later loop turns them back on.
constexpr int32_t kDisabled[] = { 36, 35 };
constexpr int32_t kSecondEnabled[] = { 37, 48, 49, 53, 56, 23, 46, 47, 25, 51, 52, 57, 59, 63, 64,
                                       66, 67, 68, 70, 69, 71, 72, 73, 74, 75, 76, 77, 78, 79, 83 };
// Not asked of ARM GPUs.
constexpr int32_t kNotOnArm = 84;
constexpr int32_t kLastEnabled[] = { 87, 89, 88, 91, 93, 50, 43, 45, 101, 94, 95, 92 };

} // namespace

void ApplyStartupShaderEffects(OptionEffectSet& effects, GpuVendor vendor)
{
    for (int32_t id : kFirstEnabled)
        effects.Enable(id);
    for (int32_t id : kDisabled)
        effects.Disable(id);
    for (int32_t id : kSecondEnabled)
        effects.Enable(id);
    if (vendor != GpuVendor::ARM)
        effects.Enable(kNotOnArm);
    for (int32_t id : kLastEnabled)
        effects.Enable(id);
}

} // namespace hvn
