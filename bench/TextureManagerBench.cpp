// Textures by id and the interface sprite atlas: a GetHALTexture hit beside a std::unordered_map
// find of the same 64-bit key; a miss of a 1024 x 1024 DXT5 chain (group read, parse, texture
// creation and eleven level uploads) beside copying the group bytes and one
// glCompressedTexImage2D per level; placing 10,000 glyph-sized images into pages beside
// glTexSubImage2D of the same rectangles (with the page area used per area placed as a counter);
// and a SpriteCache hit beside a std::unordered_map<int32_t, SharedPtr> find.
#include "BenchRatio.h"

#include "archive/DataBlock.h"
#include "core/HeapShared.h"
#include "gl/GpuTexture.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/TextureFormat.h"
#include "textures/TextureGroupSource.h"
#include "textures/TextureManager.h"
#include "textures/images/DecodedImage.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteCache.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using namespace hvn;

// Must stay a power of two, because the hit loops wrap with a mask: id 31 is followed by 32 & 31 =
// 0. With 30 the mask would be 29, and id 1 would be followed by 2 & 29 = 0, so the other ids
// would not be visited.
constexpr int32_t kTextures = 32;
constexpr uint32_t kDxtSide = 1024;
constexpr int32_t kGlyphs = 10000;

// The benchmarks that need GL declare this first, so it is destroyed last and the device outlives
// the managers and atlases declared after it.
struct DirectMain {
    DirectMain()
    {
        RenderDevice& device = RenderDevice::CreateSingleton();
        RenderContextDesc desc;
        desc.width = 64;
        desc.height = 64;
        std::string failure;
        auto context = RenderContext::Create(desc, failure);
        if (context)
            device.SetMainContext(std::move(context));
    }
    ~DirectMain() { RenderDevice::DestroySingleton(); }
    [[nodiscard]] bool Ok() const { return RenderDevice::Get() && RenderDevice::Get()->MainContext(); }
};

// Groups held in memory: every archive answers Ready with its bytes.
class MemoryGroups final : public TextureGroupSource {
public:
    std::map<std::pair<TextureArchive, int32_t>, std::vector<uint8_t>> groups;

    ArchiveStatus RequestGroup(TextureArchive archive, int32_t group) override
    {
        return groups.count({archive, group}) ? ArchiveStatus::Ready : ArchiveStatus::NotFound;
    }
    // The stored bytes stay in the map, so the same group can be fetched again after the caches
    // are cleared. For an unknown group, out is left untouched.
    ArchiveStatus FetchGroup(DataBlockRef& out, TextureArchive archive, int32_t group) override
    {
        auto found = groups.find({archive, group});
        if (found == groups.end())
            return ArchiveStatus::NotFound;
        out = MakeHeapShared<DataBlock>();
        return out->Assign(found->second) ? ArchiveStatus::Ready : ArchiveStatus::NotFound;
    }
};

// The edge goes in twice, high byte first, followed by four bytes a pixel: edge 4 gives 9 + 64 =
// 73 bytes. Only the low 16 bits of the edge reach the header.
std::vector<uint8_t> RawGroup(uint32_t edge)
{
    std::vector<uint8_t> group { 1, 0, 0, uint8_t(edge >> 8), uint8_t(edge), 0, 0, uint8_t(edge >> 8), uint8_t(edge) };
    group.resize(group.size() + size_t(edge) * edge * 4, 0x7F);
    return group;
}

// A DDS group of a full DXT5 chain of `side` (the blocks' contents do not matter to the upload).
std::vector<uint8_t> DxtGroup(uint32_t side, uint32_t& levels, uint32_t& bytes)
{
    levels = 0;
    bytes = 0;
    // Halving runs down to 1 and stops at 0, so a side of 1024 gives 11 levels. A DXT5 block takes
    // 16 bytes for 4 x 4 pixels, so the levels shrink from 1,048,576 bytes to 16 for each of the
    // last three, 1,398,128 in all.
    for (uint32_t s = side; s > 0; s /= 2, ++levels)
        bytes += TextureFormatSize(s, s, TextureFormatId::kDxt5);
    // The 128 bytes are the DDS magic (4) and header (124). The length written into the five-byte
    // prefix counts these and the levels, not the prefix itself.
    uint32_t length = 128 + bytes;
    std::vector<uint8_t> group { 0, uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length) };
    std::vector<uint8_t> image(length, 0x3C);
    std::memcpy(image.data(), "DDS ", 4);
    // DDS fields are little-endian, unlike the length in the prefix. The calls below write header
    // size, height, width and level count; the other header bytes keep the 0x3C fill.
    auto put = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            image[at + size_t(i)] = uint8_t(value >> (8 * i));
    };
    put(4, 124);
    put(12, side);
    put(16, side);
    put(28, levels);
    group.insert(group.end(), image.begin(), image.end());
    return group;
}

void HitKiln(benchmark::State& state)
{
    DirectMain main;
    if (!main.Ok()) {
        state.SkipWithError("no context");
        return;
    }
    MemoryGroups groups;
    for (int32_t id = 0; id < kTextures; ++id)
        groups.groups[{TextureArchive::Raw, id}] = RawGroup(4);
    TextureManager manager(groups);
    for (int32_t id = 0; id < kTextures; ++id)
        (void)manager.GetHALTexture(TextureType::Texture2D, id, 0x20, false, false);
    int32_t id = 0;
    for (auto _ : state) {
        // The arguments have to match the ones used to fill the cache above: type, id and 0x20 go
        // into the key, so changing them here alone would time misses.
        const SharedPtr<GpuTexture>& texture = manager.GetHALTexture(TextureType::Texture2D, id, 0x20, false, false);
        benchmark::DoNotOptimize(texture.Get());
        id = (id + 1) & (kTextures - 1);
    }
}

// Needs no context, as the textures are given no storage. Building the key stays inside the loop,
// because the manager's lookup also starts from the separate arguments.
void HitReference(benchmark::State& state)
{
    std::unordered_map<uint64_t, SharedPtr<GpuTexture>> map;
    for (int32_t id = 0; id < kTextures; ++id)
        map[TextureManager::DeviceTextureKey(TextureType::Texture2D, id, 0x20, false)] = MakeHeapShared<Texture2D>();
    int32_t id = 0;
    for (auto _ : state) {
        auto found = map.find(TextureManager::DeviceTextureKey(TextureType::Texture2D, id, 0x20, false));
        benchmark::DoNotOptimize(found->second.Get());
        id = (id + 1) & (kTextures - 1);
    }
}

void MissKiln(benchmark::State& state)
{
    DirectMain main;
    if (!main.Ok()) {
        state.SkipWithError("no context");
        return;
    }
    MemoryGroups groups;
    uint32_t levels = 0;
    uint32_t bytes = 0;
    groups.groups[{TextureArchive::Dds, 1}] = DxtGroup(kDxtSide, levels, bytes);
    TextureManager manager(groups);
    for (auto _ : state) {
        // Forces the miss: without it, passes after the first would find the texture already
        // cached. Clearing is part of the timed work, as deleting the texture is in the reference.
        manager.ClearCaches();
        const SharedPtr<GpuTexture>& texture = manager.GetHALTexture(TextureType::Texture2D, 1, 0x02, true, false);
        if (!texture) {
            state.SkipWithError("no texture");
            break;
        }
        // Waits until GL has finished the uploads, so their cost falls in this iteration and not
        // in a later one.
        glFinish();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

void MissReference(benchmark::State& state)
{
    DirectMain main;
    if (!main.Ok()) {
        state.SkipWithError("no context");
        return;
    }
    uint32_t levels = 0;
    uint32_t bytes = 0;
    std::vector<uint8_t> group = DxtGroup(kDxtSide, levels, bytes);
    for (auto _ : state) {
        std::vector<uint8_t> copy(group);
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        // Skips the five-byte prefix and the 128 header bytes to reach level 0.
        const uint8_t* level = copy.data() + 5 + 128;
        uint32_t side = kDxtSide;
        for (uint32_t i = 0; i < levels; ++i, side /= 2) {
            uint32_t size = TextureFormatSize(side, side, TextureFormatId::kDxt5);
            glCompressedTexImage2D(GL_TEXTURE_2D, GLint(i), GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GLsizei(side),
                                   GLsizei(side), 0, GLsizei(size), level);
            level += size;
        }
        glFinish();
        glDeleteTextures(1, &name);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

std::vector<DecodedImage> Glyphs()
{
    // The fixed seed gives both placing benchmarks the same rectangles. Sides run from 8 to 32
    // inclusive, 20 on average, so 10,000 glyphs cover about 4,000,000 pixels.
    std::mt19937 random(11);
    std::uniform_int_distribution<int32_t> side(8, 32);
    std::vector<DecodedImage> glyphs(kGlyphs);
    for (DecodedImage& glyph : glyphs)
        (void)glyph.Allocate(side(random), side(random));
    return glyphs;
}

void PlaceKiln(benchmark::State& state)
{
    DirectMain main;
    if (!main.Ok()) {
        state.SkipWithError("no context");
        return;
    }
    std::vector<DecodedImage> glyphs = Glyphs();
    double placedArea = 0;
    for (const DecodedImage& glyph : glyphs)
        placedArea += double(glyph.Width()) * glyph.Height();
    double pageArea = 0;
    for (auto _ : state) {
        SpriteAtlas atlas({4, 512});
        atlas.Attach(nullptr);
        for (const DecodedImage& glyph : glyphs)
            benchmark::DoNotOptimize(atlas.AddImage(glyph, 0, nullptr).Get());
        glFinish();
        // Adding up the pages and resetting the atlas are kept off the clock. pageArea restarts at
        // 0 each time, so it ends up describing the last iteration and not the sum of them.
        state.PauseTiming();
        pageArea = 0;
        for (const SharedPtr<SpriteAtlasPage>& page : atlas.Pages())
            pageArea += double(page->size) * page->size;
        atlas.Reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kGlyphs);
    // Rises above 1 with the page space left unused: 20 pages of 512 x 512 for 4,000,000 placed
    // pixels would give 5,242,880 / 4,000,000 = 1.31.
    state.counters["page area / placed area"] = pageArea / placedArea;
}

void PlaceReference(benchmark::State& state)
{
    DirectMain main;
    if (!main.Ok()) {
        state.SkipWithError("no context");
        return;
    }
    std::vector<DecodedImage> glyphs = Glyphs();
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 512, 512);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (auto _ : state) {
        // The same rectangles in simple shelves, so that only the uploads are measured.
        int32_t x = 0;
        int32_t y = 0;
        int32_t shelf = 0;
        for (const DecodedImage& glyph : glyphs) {
            // A glyph that would cross the right edge opens a new shelf below the tallest glyph of
            // the current one: at x = 490, a width of 30 would reach 520.
            if (x + glyph.Width() > 512) {
                x = 0;
                y += shelf;
                shelf = 0;
            }
            // Starts over at the top, on top of earlier glyphs, since together they cover some 15
            // times the texture's 262,144 pixels. Without this GL would reject the out-of-range
            // rectangles and their uploads would not be measured.
            if (y + glyph.Height() > 512)
                y = 0;
            glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, glyph.Width(), glyph.Height(), GL_RGBA, GL_UNSIGNED_BYTE,
                            glyph.Pixels());
            x += glyph.Width();
            shelf = std::max(shelf, glyph.Height());
        }
        glFinish();
    }
    glDeleteTextures(1, &name);
    state.SetItemsProcessed(int64_t(state.iterations()) * kGlyphs);
}

// A sprite file of one 4 x 4 true-colour frame.
std::vector<uint8_t> SpriteBytes()
{
    std::vector<uint8_t> file { 0, 0, 0, 4, 0, 4 };
    file.resize(file.size() + 4 * 4 * 3, 0x40);
    file.push_back(0x80);
    file.push_back(0x01);
    return file;
}

void SpriteHitKiln(benchmark::State& state)
{
    DirectMain main;
    if (!main.Ok()) {
        state.SkipWithError("no context");
        return;
    }
    MemoryGroups groups;
    for (int32_t id = 0; id < 64; ++id)
        groups.groups[{TextureArchive::Sprite, id}] = SpriteBytes();
    SpriteAtlas atlas({4, 512});
    atlas.Attach(nullptr);
    SpriteCache cache(groups, atlas);
    for (int32_t id = 0; id < 64; ++id) {
        if (!cache.Load(id, true)) {
            state.SkipWithError("no sprite");
            return;
        }
    }
    int32_t id = 0;
    for (auto _ : state) {
        // Holds its own reference, so a hit also pays for raising and lowering the count;
        // SpriteHitReference copies its pointer to pay the same.
        SharedPtr<SharedSprite> sprite = cache.Load(id, true);
        benchmark::DoNotOptimize(sprite.Get());
        id = (id + 1) & 63;
    }
    // Runs while the context still exists, as main is destroyed after the function's other locals.
    atlas.Reset();
}

void SpriteHitReference(benchmark::State& state)
{
    std::unordered_map<int32_t, SharedPtr<SharedSprite>> map;
    for (int32_t id = 0; id < 64; ++id)
        map[id] = MakeHeapShared<SharedSprite>();
    int32_t id = 0;
    for (auto _ : state) {
        auto found = map.find(id);
        SharedPtr<SharedSprite> sprite = found->second;
        benchmark::DoNotOptimize(sprite.Get());
        id = (id + 1) & 63;
    }
}

}

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("GetHALTexture hit", HitKiln, HitReference);
    hvn::bench::RegisterPair("GetHALTexture miss of a 1024x1024 DXT5 chain", MissKiln, MissReference);
    hvn::bench::RegisterPair("placing 10000 glyphs", PlaceKiln, PlaceReference);
    hvn::bench::RegisterPair("SpriteCache::Load hit", SpriteHitKiln, SpriteHitReference);
    return hvn::bench::RunPairs(argc, argv);
}
