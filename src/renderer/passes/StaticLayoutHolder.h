#pragma once

#include "gl/VertexAttributeSet.h"

#include <memory>
#include <vector>

namespace hvn {

// Owns process-wide vertex formats (the terrain's full and position-only formats, the water's)
// for the renderer. Each format is entered in the layout registry when it is handed over; the
// holder's destruction takes it out of the registry and clears it before it goes, so nothing
// finds a format that no longer exists. Main thread only.
class StaticLayoutHolder {
public:
    StaticLayoutHolder() = default;
    virtual ~StaticLayoutHolder();
    StaticLayoutHolder(const StaticLayoutHolder&) = delete;
    StaticLayoutHolder& operator=(const StaticLayoutHolder&) = delete;

    // Takes the format and registers it (when a registry exists); answers it for the caller's use.
    VertexAttributeSet& Hold(std::unique_ptr<VertexAttributeSet> format);
    [[nodiscard]] size_t Count() const { return m_formats.size(); }

private:
    std::vector<std::unique_ptr<VertexAttributeSet>> m_formats;
};

}
