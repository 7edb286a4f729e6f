#pragma once

#include <cstdint>

namespace hvn {

// A renderer object's two view records: the primary one, which a view pass fills and marks, and
// the fallback that stands in while the primary is not fit to use: not (or not wholly) filled,
// without its resource, switched off process-wide, or not refreshed within the last five frames.
//
// Main thread only.
template <typename Record>
struct ViewRecordPair {
    // How many frames a primary record stays usable after the frame that filled it.
    static constexpr uint32_t kFreshFrames = 5;

    Record primary {};
    Record fallback {};
    // Both are set by the pass that fills the primary record.
    bool primaryFilled = false;
    bool primaryComplete = false;
    const void* primaryResource = nullptr;
    // The application frame the primary record was filled in.
    uint32_t primaryFrame = 0;

    // Lets every pair answer its primary record; cleared, each answers its fallback.
    static inline bool g_primaryEnabled = true;

    // The record a frame uses. The age test is unsigned, as the frame counter is: during the
    // first five frames of the counter (and after it wraps) `frame - 5` is huge, so the
    // fallback is answered then.
    [[nodiscard]] const Record& Select(uint32_t frame) const
    {
        const bool usable = primaryFilled && primaryComplete && g_primaryEnabled && primaryResource != nullptr
                            && primaryFrame > frame - kFreshFrames;
        return usable ? primary : fallback;
    }
};

} // namespace hvn
