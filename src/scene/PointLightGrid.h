#pragma once

#include "core/SharedPtr.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hvn {

class GpuTexture;
class PointLightEntity;
class SortedIdTable;

// The image of a square's point-light grid: 256 x 128 RGBA8 texels, rows top to bottom. The tile
// texels of level L sit at column tile x + 64 * (L % 2), row tile z + 64 * (L >= 2) and hold up
// to four light indices; light i (1..255) keeps six big-endian words in row i % 128 from column
// 128 (i < 128) or 192.
struct PointLightGridLayout {
    static constexpr uint32_t kWidth = 256;
    static constexpr uint32_t kHeight = 128;
    static constexpr size_t kBytes = size_t(kWidth) * kHeight * 4;
    static constexpr int32_t kMaxLights = 255;
    static constexpr uint32_t kTextureFormat = 7;
    // Radius that the 16-bit radius code 65,535 stands for.
    static constexpr float kMaxRadius = 5632.0f;
};
using PointLightGridImage = std::array<uint8_t, PointLightGridLayout::kBytes>;

// Where a neighbour's tiles lie in this square's tile coordinates.
struct GridTileOffset {
    int32_t x { 0 };
    int32_t z { 0 };
};

// Fills `image` (zeroed first) from the gathered lights: the first `ownCount` are the square's
// own, the others are neighbour lights moved by `neighbourOffsets[i - ownCount]`. Lights after the
// 255th and lights whose footprint is refused mark no tile. Answers the content hash that decides
// whether the texture must be uploaded again.
[[nodiscard]] uint64_t FillPointLightGridImage(PointLightGridImage& image, const SharedPtr<PointLightEntity>* gathered,
                                               size_t gatheredCount, size_t ownCount,
                                               const GridTileOffset* neighbourOffsets);

// The 16-bit codes of one light record.
[[nodiscard]] uint32_t PointLightRadiusCode(uint32_t radius);
[[nodiscard]] uint32_t PointLightFalloffCode(float falloff);
[[nodiscard]] uint32_t PointLightWrapCode(float wrap);

// What the renderer draws a square's point lights with: the grid texture, the square's clamp
// bounds and the current strength of each grid light (entry 0 stays 0).
class PointLightGridRecord {
public:
    static constexpr size_t kMaxLightData = 256;

    PointLightGridRecord();

    // The square shrunk by half a tile on every side.
    void SetClampBounds(int32_t squareX, int32_t squareZ);
    // Writes strength i into entry i + 1, growing the array up to 256 entries; never shrinks it.
    void SetStrengths(const float* strengths, size_t count);

    int32_t typeIndex { -1 };
    SharedPtr<GpuTexture> texture;
    std::vector<float> lightData;
    int32_t drawLevel { 0 };
    std::array<float, 4> drawClampLimits {};
    std::array<float, 4> clampBounds {};
    std::vector<std::array<float, 4>> lightSpheres;
};

// The draw records of every square that has a point-light grid, by key (z << 8) | x. Main
// thread only.
class PointLightGridRegistry {
public:
    [[nodiscard]] static int32_t Key(int32_t squareX, int32_t squareZ) { return (squareZ << 8) | squareX; }
    // Replaces an existing entry's reference.
    static void Insert(int32_t key, SharedPtr<PointLightGridRecord> record);
    [[nodiscard]] static SharedPtr<PointLightGridRecord> Find(int32_t key);
    static void Remove(int32_t key);
    [[nodiscard]] static size_t Count();
};

// A square's grid state: its texture and draw record once a build found lights, the hash of the
// image last uploaded and the square it was built for.
class PointLightGrid {
public:
    enum class Upload { None, Created, Updated, Failed };

    // Creates the texture on the first call, afterwards updates it when `hash` differs from the
    // last one uploaded. Needs a context that may create textures.
    Upload UploadImage(const PointLightGridImage& image, uint64_t hash);
    // Makes the draw record on the first call (type index from `idTable`, when given) and
    // registers it under the square; then points it at the texture and the square's bounds.
    void UpdateRecord(SortedIdTable* idTable, int32_t squareX, int32_t squareZ);
    // Releases the texture and, with the record, its registry entry and the record.
    void Release(int32_t squareX, int32_t squareZ);

    SharedPtr<GpuTexture> texture;
    SharedPtr<PointLightGridRecord> record;
    uint64_t hash { 0 };
    int32_t squareX { 0 };
    int32_t squareZ { 0 };
};

} // namespace hvn
