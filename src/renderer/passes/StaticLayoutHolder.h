#pragma once

#include "gl/VertexAttributeSet.h"

#include <memory>
#include <vector>

namespace hvn {

// Holds the registration of process-wide vertex formats (the terrain's full and position-only
// formats, the water's) for the renderer. Each format is entered in the layout registry when it
// is handed over; the holder's destruction takes it out of the registry again, so nothing finds
// a format through a renderer that is gone. A format the holder owns is cleared and freed with
// it; a format it only keeps (one built once per process, which later renderers keep again)
// stays whole. Main thread only.
class StaticLayoutHolder {
public:
    StaticLayoutHolder() = default;
    virtual ~StaticLayoutHolder();
    StaticLayoutHolder(const StaticLayoutHolder&) = delete;
    StaticLayoutHolder& operator=(const StaticLayoutHolder&) = delete;

    // Takes the format and registers it (when a registry exists); answers it for the caller's use.
    VertexAttributeSet& Hold(std::unique_ptr<VertexAttributeSet> format);
    // Registers a format that outlives the holder (when a registry exists).
    void Keep(const VertexAttributeSet& format);
    [[nodiscard]] size_t Count() const { return m_formats.size() + m_kept.size(); }

private:
    std::vector<std::unique_ptr<VertexAttributeSet>> m_formats;
    std::vector<const VertexAttributeSet*> m_kept;
};

}
