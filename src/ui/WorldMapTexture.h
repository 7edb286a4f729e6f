#pragma once

#include "ui/WorldMapTypes.h"

#include <cstdint>
#include <memory>

namespace hvn {

class Texture2D;

// A world map image on the GPU: one RGBA8 texture with nearest sampling, so that a square drawn
// at its own resolution shows its pixels unchanged. Main thread only (the thread that owns the
// main context).
class WorldMapTexture final : public WorldMapImage {
public:
    // The texture of `width` x `height` RGBA pixels, rows top first; null for an empty size or
    // when the texture cannot be created.
    [[nodiscard]] static std::unique_ptr<WorldMapImage> Create(const uint8_t* rgba, int32_t width, int32_t height);
    ~WorldMapTexture() override;

    void ReleaseGLObjects() override;
    [[nodiscard]] GpuTexture* Texture() override;

private:
    WorldMapTexture();

    std::unique_ptr<Texture2D> m_texture;
};

} // namespace hvn
