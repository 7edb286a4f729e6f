#pragma once
// A small cube map whose six faces hold one colour, for the tests that blend, choose or draw
// environment and sky cubes. Needs a current render context.

#include "core/HeapShared.h"
#include "core/SharedPtr.h"
#include "gl/GpuTexture.h"
#include "gl/TextureFormat.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kiln_test {

// A 4 x 4 cube of `rgba` on every face in `format` (a TextureFormatId; one level); empty when the storage cannot
// be made.
inline hvn::SharedPtr<hvn::TextureCube> SolidCube(const std::array<uint8_t, 4>& rgba,
                                                  uint32_t format = hvn::TextureFormatId::kSrgb8Alpha8)
{
    std::vector<uint8_t> texels;
    for (int i = 0; i < 4 * 4; ++i)
        texels.insert(texels.end(), rgba.begin(), rgba.end());
    hvn::TextureLevelData level;
    level.data = texels.data();
    level.size = texels.size();
    const hvn::TextureLevelData* faces[6] = {&level, &level, &level, &level, &level, &level};
    hvn::TextureDesc desc;
    desc.width = 4;
    desc.height = 4;
    desc.format = format;
    desc.mipLevels = 1;
    hvn::SharedPtr<hvn::TextureCube> cube = hvn::MakeHeapShared<hvn::TextureCube>();
    if (!cube || !cube->CreateStorage(desc, faces))
        return {};
    return cube;
}

} // namespace kiln_test
