#pragma once

#include "ui/WorldOptionSources.h"

namespace hvn {

class ConfigDefinitions;
class InterfaceManager;

// The target mode of the interface manager and the registry's condition lookup, as the option
// producers of one menu build read them. `definitions` may be null (every condition passes).
// Main thread only.
[[nodiscard]] WorldOptionContext MakeWorldOptionContext(const InterfaceManager& interfaces,
                                                        const ConfigDefinitions* definitions);

} // namespace hvn
