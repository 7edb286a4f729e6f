#pragma once

#include <cstdint>

namespace hvn {

// What a texture is created as. Render-target pools compare whole descriptors.
struct TextureDesc {
    uint32_t width = 0;
    uint32_t height = 0;
    // Depth of a 3D texture, layer count of an array texture; 1 otherwise.
    uint32_t depth = 1;
    // Texture format id (see TextureFormat.h).
    uint32_t format = 0;
    // 0 or 1 is single-sampled; 2 and up make a multisample texture.
    uint32_t samples = 1;
    // Carried for the creator; not read by the device layer.
    uint32_t userValue = 0;
    // The levels the creator supplies or wants; below 2 with autoMips asks for a full chain.
    uint32_t mipLevels = 0;
    // When non-zero, the level count GL_TEXTURE_MAX_LEVEL is derived from after creation and
    // after uploads; 0 uses the mip count.
    uint32_t maxLevelCount = 0;
    bool autoMips = false;
    // The level that level-0 data goes to, and GL_TEXTURE_BASE_LEVEL.
    uint32_t baseLevel = 0;
    // Carried for the creator; not read by the device layer.
    bool userFlag = false;
    const void* userData = nullptr;
    // Requests the CPU-cached linear layout of GL_INTEL_map_texture.
    bool cpuMappable = false;
    // Set by frame buffers on their own attachments.
    bool renderTarget = false;

    bool operator==(const TextureDesc&) const = default;
};

// One level's pixels as a creator hands them in; only `data` is read by texture creation.
struct TextureLevelData {
    const void* data = nullptr;
    uint64_t size = 0;
    bool owned = false;
};

}
