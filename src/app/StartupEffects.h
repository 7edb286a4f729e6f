#pragma once

#include "gl/GpuVendor.h"

namespace hvn {

class OptionEffectSet;

// The renderer's shader effects as start-up leaves them once the scene manager is about to be
// made: the fixed run of requests in its fixed order, two effects switched off, and effect 84
// left alone on ARM GPUs. An effect the device cannot run stays off whatever is asked.
// Main thread only.
void ApplyStartupShaderEffects(OptionEffectSet& effects, GpuVendor vendor);

} // namespace hvn
