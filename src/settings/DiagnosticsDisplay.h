#pragma once

namespace hvn {

// The console's diagnostics display as the diagnostics option drives it. Main thread only.
class DiagnosticsDisplay {
public:
    virtual ~DiagnosticsDisplay() = default;
    // Shows the overlay: the process-wide overlay refresh is requested, the display's pinned flag
    // cleared, every attached item of the frame-statistics kind flagged, and the display enabled.
    virtual void Show() = 0;
    virtual void Hide() = 0;
};

}
