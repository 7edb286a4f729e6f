/*
 * Holds two constant tables, one of GL formats and one of sampler filters, and answers questions
 * from them. The format helpers go through FindTextureFormat, which turns an id into a row or
 * null, so an unknown id yields false or 0 instead of a read outside the table. Filter modes take
 * another course: a mode out of range gets a default row, so the caller always receives a
 * reference. DepthFormatCandidates uses no table and orders format ids by the device's
 * capabilities.
 */
#include "gl/TextureFormat.h"

#include "gl/DeviceCapabilities.h"

#include <GL/glew.h>

#include <array>

namespace hvn {

namespace {

// Indexed by id - 1. Ids 23 and 24 name the same GL format; callers keep the two ids apart.
constexpr std::array<TextureFormatInfo, kTextureFormatCount> kFormats {{
    {GL_RGBA32F, GL_RGBA, GL_FLOAT, 0, 128, false, 0},
    {GL_RGB32F, GL_RGB, GL_FLOAT, 0, 96, false, 0},
    {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 0, 64, false, 0},
    {GL_RGB16F, GL_RGB, GL_HALF_FLOAT, 0, 48, false, 0},
    {GL_RG32F, GL_RG, GL_FLOAT, 0, 64, false, 0},
    {GL_R11F_G11F_B10F, GL_RGB, GL_UNSIGNED_INT_10F_11F_11F_REV, 0, 32, false, 0},
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_RGBA8, 32, false, 0},
    {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_SRGB8_ALPHA8, 32, false, 0},
    {GL_RG16F, GL_RG, GL_HALF_FLOAT, 0, 32, false, 0},
    {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, GL_DEPTH_COMPONENT32F, 32, false, 32},
    {GL_R32F, GL_RED, GL_FLOAT, 0, 32, false, 0},
    {GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, GL_DEPTH_COMPONENT32, 32, false, 32},
    {GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, 0, 32, false, 0},
    {GL_DEPTH_STENCIL, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, GL_DEPTH24_STENCIL8, 32, false, 24},
    {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, GL_DEPTH_COMPONENT24, 32, false, 24},
    {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE, GL_RGB8, 24, false, 0},
    {GL_SRGB8, GL_RGB, GL_UNSIGNED_BYTE, GL_SRGB8, 24, false, 0},
    {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, GL_RGB565, 16, false, 0},
    {GL_RGBA4, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, GL_RGBA4, 16, false, 0},
    {GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 0, 16, false, 0},
    {GL_R16F, GL_RED, GL_HALF_FLOAT, 0, 16, false, 0},
    {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, GL_DEPTH_COMPONENT16, 16, false, 16},
    {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 0, 8, false, 0},
    {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 0, 8, false, 0},
    {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, GL_RGB, GL_UNSIGNED_BYTE, 0, 4, true, 0},
    {GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT, GL_RGB, GL_UNSIGNED_BYTE, 0, 4, true, 0},
    {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_RGBA, GL_UNSIGNED_BYTE, 0, 8, true, 0},
    {GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT, GL_RGBA, GL_UNSIGNED_BYTE, 0, 8, true, 0},
    {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, GL_RGB5_A1, 16, false, 0},
    {GL_RGBA, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, GL_RGBA8, 32, false, 0},
    {GL_COMPRESSED_RGBA8_ETC2_EAC, GL_RGBA, GL_UNSIGNED_BYTE, 0, 8, true, 0},
    {GL_COMPRESSED_SRGB8_ALPHA8_ETC2_EAC, GL_RGBA, GL_UNSIGNED_BYTE, 0, 8, true, 0},
}};

// Modes 0 to 7 are (min, mag, mip) nearest or linear, min-major; 8 is bilinear without mips;
// 9 to 16 are the shadow-compare forms of 0 to 7.
constexpr std::array<TextureFilterMode, kTextureFilterModeCount> kFilterModes {{
    {GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST, GL_NONE},
    {GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST, GL_NONE},
    {GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR, GL_NONE},
    {GL_NEAREST_MIPMAP_LINEAR, GL_LINEAR, GL_NONE},
    {GL_LINEAR_MIPMAP_NEAREST, GL_NEAREST, GL_NONE},
    {GL_LINEAR_MIPMAP_LINEAR, GL_NEAREST, GL_NONE},
    {GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR, GL_NONE},
    {GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_NONE},
    {GL_LINEAR, GL_LINEAR, GL_NONE},
    {GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST, GL_COMPARE_REF_TO_TEXTURE},
    {GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST, GL_COMPARE_REF_TO_TEXTURE},
    {GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR, GL_COMPARE_REF_TO_TEXTURE},
    {GL_NEAREST_MIPMAP_LINEAR, GL_LINEAR, GL_COMPARE_REF_TO_TEXTURE},
    {GL_LINEAR_MIPMAP_NEAREST, GL_NEAREST, GL_COMPARE_REF_TO_TEXTURE},
    {GL_LINEAR_MIPMAP_LINEAR, GL_NEAREST, GL_COMPARE_REF_TO_TEXTURE},
    {GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR, GL_COMPARE_REF_TO_TEXTURE},
    {GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_COMPARE_REF_TO_TEXTURE},
}};

constexpr uint32_t kTrilinearMode = 7;

}

// Ids start at 1 and rows at 0, so id 7 reads kFormats[6], the GL_RGBA8 row. The pointer leads
// into the constant table and is not the caller's to free.
const TextureFormatInfo* FindTextureFormat(uint32_t format)
{
    // Id 0 has to be caught here: format - 1 would wrap round to the largest uint32_t.
    if (format == 0 || format > kTextureFormatCount)
        return nullptr;
    return &kFormats[format - 1];
}

bool TextureFormatIsCompressed(uint32_t format)
{
    const TextureFormatInfo* info = FindTextureFormat(format);
    return info && info->blockCompressed;
}

// Colour formats and unknown ids both give 0, so a caller that must tell them apart needs
// FindTextureFormat.
uint32_t TextureFormatDepthBits(uint32_t format)
{
    const TextureFormatInfo* info = FindTextureFormat(format);
    return info ? info->depthBits : 0;
}

uint32_t TextureFormatSize(uint32_t width, uint32_t height, uint32_t format)
{
    const TextureFormatInfo* info = FindTextureFormat(format);
    if (!info)
        return 0;
    // A 6 x 6 image in DXT1 (4 bits per pixel) takes 2 x 2 blocks of 16 pixels: 4 * 16 * 4 / 8 =
    // 32 bytes. The division by 8 comes last because 4 / 8 alone would be 0.
    if (info->blockCompressed) {
        // Widening to 64 bits first keeps the + 3 from wrapping for a side near the uint32_t
        // limit.
        uint64_t blocksWide = (uint64_t(width) + 3) / 4;
        uint64_t blocksHigh = (uint64_t(height) + 3) / 4;
        // Only a side of 0 gets here, since a side of 1 already gives (1 + 3) / 4 = 1.
        if (blocksWide == 0)
            blocksWide = 1;
        if (blocksHigh == 0)
            blocksHigh = 1;
        // 16 pixels per block.
        return static_cast<uint32_t>(blocksWide * blocksHigh * 16 * info->bitsPerPixel / 8);
    }
    // Uncompressed rows have whole bytes per pixel, so the inner division loses nothing: 3 x 3 in
    // GL_RGB8 is 3 * 3 * 3 = 27 bytes, without row padding. The cast keeps the low 32 bits of the
    // product.
    return static_cast<uint32_t>(uint64_t(width) * height * (info->bitsPerPixel / 8));
}

const TextureFilterMode& FindTextureFilterMode(uint32_t mode)
{
    return kFilterModes[mode < kTextureFilterModeCount ? mode : kTrilinearMode];
}

// Appends without clearing the list. It adds at most four ids, the inline capacity of
// DepthFormatList, so the list should come in empty. With all these capabilities the order is 12,
// 15, 14, 22; with none, 22 alone is added.
void DepthFormatCandidates(const DeviceCapabilities& caps, DepthFormatList& list)
{
    if (caps.depthTextures)
        list.PushBack(TextureFormatId::kDepth32);
    if (caps.packedDepthStencil || caps.floatDepthBuffers) {
        list.PushBack(TextureFormatId::kDepth24);
        list.PushBack(TextureFormatId::kDepth24Stencil8);
    }
    list.PushBack(TextureFormatId::kDepth16);
}

}
