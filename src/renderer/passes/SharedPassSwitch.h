#pragma once

namespace hvn {

// The process-wide switch that render passes test before their optional work. The pass set-up
// sets it from what the device can do; the 360-degree capture clears it while it runs and puts
// back what it found. Written on the main thread, read by the passes on the render thread.
[[nodiscard]] bool SharedPassSwitch();
void SetSharedPassSwitch(bool on);

} // namespace hvn
