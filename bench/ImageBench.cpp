// Image decoding against plain references on the same bytes: DecodePng of a 2048 x 2048 RGBA PNG
// against libpng's simplified reader finishing to RGBA, and the packed sprite decoder on a
// 512 x 512 indexed frame with an alpha plane against a loop expanding the same indices through
// the same palette.

#include "BenchRatio.h"

#include "core/PacketBuffer.h"
#include "textures/images/DecodedImage.h"
#include "textures/images/PngImage.h"
#include "textures/images/SpriteFile.h"

#include <png.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace hvn;

// Builds its inputs in memory once, then times two decoders on the same bytes for each format.
// PngBytes() encodes a synthetic picture with libpng, and Sprite() writes an indexed sprite file
// by hand and keeps its palette beside it. The PNG benchmarks make a new output image in each
// iteration, while the sprite benchmarks keep theirs across iterations. The plain sprite loop does
// no parsing: it relies on the exact byte layout that Sprite() writes, so the two must change
// together.
const std::vector<uint8_t>& PngBytes()
{
    static const std::vector<uint8_t> bytes = [] {
        constexpr uint32_t kSide = 2048;
        std::vector<uint8_t> pixels(size_t(kSide) * kSide * 4);
        std::mt19937 random(3);
        for (uint32_t y = 0; y < kSide; ++y) {
            for (uint32_t x = 0; x < kSide; ++x) {
                uint8_t* p = &pixels[(size_t(y) * kSide + x) * 4];
                p[0] = uint8_t(x);
                p[1] = uint8_t(y);
                // The low random bits add noise to the blue channel; the cast wraps, so 255 + 3 is
                // stored as 2.
                p[2] = uint8_t((x ^ y) + (random() & 7));
                // Alpha runs from 255 down to 192 and repeats every 64 columns, so the alpha
                // channel carries real data.
                p[3] = uint8_t(255 - (x & 63));
            }
        }
        png_image image {};
        image.version = PNG_IMAGE_VERSION;
        image.width = kSide;
        image.height = kSide;
        image.format = PNG_FORMAT_RGBA;
        // With a null buffer the first write only reports the size needed; the second fills the
        // buffer and updates size to the bytes written, which the resize then applies.
        png_alloc_size_t size = 0;
        png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
        std::vector<uint8_t> out(size);
        png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
        out.resize(size);
        return out;
    }();
    return bytes;
}

void KilnPng(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = PngBytes();
    for (auto _ : state) {
        DecodedImage image;
        PacketBuffer data = PacketBuffer::View(bytes.data(), bytes.size());
        if (!DecodePng(image, data))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.Pixels());
    }
}

void SimplifiedPng(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = PngBytes();
    for (auto _ : state) {
        png_image image {};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
            state.SkipWithError("begin failed");
        // The format must be set after the header is read, which fills in the file's own format,
        // and before PNG_IMAGE_SIZE, which depends on it: 2048 x 2048 x 4 is 16,777,216 bytes.
        image.format = PNG_FORMAT_RGBA;
        std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
            state.SkipWithError("finish failed");
        benchmark::DoNotOptimize(pixels.data());
    }
}

constexpr int32_t kSpriteSide = 512;
constexpr int32_t kPaletteSize = 200;

struct SpriteSource {
    std::vector<uint8_t> file;
    uint8_t palette[kPaletteSize][3];
};

const SpriteSource& Sprite()
{
    static const SpriteSource source = [] {
        SpriteSource out {};
        std::mt19937 random(5);
        for (auto& colour : out.palette) {
            for (uint8_t& channel : colour)
                channel = uint8_t(random() | 1);
        }
        const size_t pixels = size_t(kSpriteSide) * kSpriteSide;
        out.file.push_back(0x02); // row order, alpha plane
        // Indices run from 0 to 200: 0 refers to no palette entry, and n refers to entry n - 1.
        for (size_t i = 0; i < pixels; ++i)
            out.file.push_back(uint8_t(random() % (kPaletteSize + 1)));
        // About a quarter of the pixels are half transparent and the rest opaque, in a second
        // plane as long as the index plane.
        for (size_t i = 0; i < pixels; ++i)
            out.file.push_back(uint8_t(random() % 4 == 0 ? 128 : 255));
        for (auto& colour : out.palette)
            out.file.insert(out.file.end(), colour, colour + 3);
        // Sixteen-bit values go high byte first: 512 is written as 2, 0.
        auto u16 = [&](uint32_t v) {
            out.file.push_back(uint8_t(v >> 8));
            out.file.push_back(uint8_t(v));
        };
        u16(kSpriteSide);
        u16(kSpriteSide);
        // The count takes a single byte, so kPaletteSize cannot exceed 255.
        out.file.push_back(kPaletteSize);
        u16(0);
        u16(0);
        u16(kSpriteSide);
        u16(kSpriteSide);
        u16(1);
        return out;
    }();
    return source;
}

void KilnSprite(benchmark::State& state)
{
    const SpriteSource& source = Sprite();
    DecodedImageList list;
    for (auto _ : state) {
        PacketBuffer file = PacketBuffer::View(source.file.data(), source.file.size());
        if (!SpriteFile::Decode(list, file))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(list[0].Pixels());
    }
}

void PlainSpriteLoop(benchmark::State& state)
{
    const SpriteSource& source = Sprite();
    const size_t pixels = size_t(kSpriteSide) * kSpriteSide;
    std::vector<uint8_t> rgba(pixels * 4);
    // Slot 0 stays zero for index 0, so the palette is stored one slot up; the slots above 200 are
    // not reached by the indices written.
    uint32_t colours[256] = {};
    for (int32_t i = 0; i < kPaletteSize; ++i)
        colours[i + 1] = uint32_t(source.palette[i][0]) << 16 | uint32_t(source.palette[i][1]) << 8 | source.palette[i][2];
    for (auto _ : state) {
        // Skips the leading flag byte; the alpha plane starts right after the 262,144 indices.
        const uint8_t* indices = source.file.data() + 1;
        const uint8_t* alpha = indices + pixels;
        for (size_t i = 0; i < pixels; ++i) {
            uint32_t colour = colours[indices[i]];
            uint8_t* p = &rgba[i * 4];
            p[0] = uint8_t(colour >> 16);
            p[1] = uint8_t(colour >> 8);
            p[2] = uint8_t(colour);
            p[3] = alpha[i];
        }
        benchmark::DoNotOptimize(rgba.data());
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("PNG 2048x2048 RGBA", KilnPng, SimplifiedPng);
    hvn::bench::RegisterPair("sprite 512x512 indexed+alpha", KilnSprite, PlainSpriteLoop);
    return hvn::bench::RunPairs(argc, argv);
}
