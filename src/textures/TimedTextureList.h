#pragma once

#include "core/SharedPtr.h"
#include "textures/TextureSource.h"

#include <cstdint>
#include <vector>

namespace hvn {

class GpuTexture;
class TextureManager;

// The 2D textures a render pass has made from images chosen by image id, one entry per id in
// the order they were made, each with the time it was last used. The pass looks an id up on
// every draw (Use); entries are only appended here, and releasing them is up to the pass.
//
// Main thread only (the texture manager's thread). GL work goes through the main render
// context, as the texture manager's own creations do.
class TimedTextureList {
public:
    // Milliseconds of a monotonic clock.
    using Clock = uint64_t (*)();

    struct Entry {
        int32_t imageId = -1;
        SharedPtr<GpuTexture> texture;
        uint64_t lastUse = 0;
    };

    // `manager` (not owned) serves the images of `imageKind`; `textureFlags` choose how they are
    // read and the textures' format. `clock` is the steady clock in whole milliseconds unless a
    // test gives its own.
    TimedTextureList(TextureManager& manager, TextureType imageKind, uint32_t textureFlags,
                     Clock clock = SteadyMilliseconds);
    TimedTextureList(const TimedTextureList&) = delete;
    TimedTextureList& operator=(const TimedTextureList&) = delete;

    // Makes the texture of an image id that is not in the list yet and appends its entry. An id
    // whose image is not available (missing, still on its way, or not holding the levels its
    // format needs) adds nothing, so the next lookup asks again.
    void Add(int32_t imageId);

    // The lookup of the passes: the first entry of the id gets its last use refreshed; a missing
    // id is added. Answers the id's texture, or null when there is none (also for the negative
    // ids, which the passes handle themselves and which are never looked up).
    GpuTexture* Use(int32_t imageId);

    [[nodiscard]] const std::vector<Entry>& Entries() const { return m_entries; }
    [[nodiscard]] size_t Capacity() const { return m_entries.capacity(); }
    [[nodiscard]] uint32_t TextureFlags() const { return m_textureFlags; }

    // The steady clock's nanoseconds as whole milliseconds.
    [[nodiscard]] static uint64_t SteadyMilliseconds();

private:
    TextureManager& m_manager;
    TextureType m_imageKind;
    uint32_t m_textureFlags;
    Clock m_clock;
    std::vector<Entry> m_entries;
};

} // namespace hvn
