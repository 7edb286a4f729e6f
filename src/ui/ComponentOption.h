#pragma once

#include <cstdint>

namespace hvn {

class Component;
class String;

// The component's option `index` (0..9) as the option menu offers it: enabled when bit index + 1
// of the component's settings word (`settings`, the interface manager's first settings word for
// it) is set, or the component has no hooks, or it has a hook of type 38 (every option). An
// enabled index past the component's options answers a shared empty option, a disabled one
// another shared empty option; a negative index is never enabled.
[[nodiscard]] const String& GetComponentOption(const Component& component, uint32_t settings, int32_t index);

} // namespace hvn
