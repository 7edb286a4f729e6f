// Loading one outline face (metrics, 65,536 kerning queries, image layout) beside a bare loop of
// the same FreeType calls; and font cache hits beside std::unordered_map::find.
#include "BenchRatio.h"

#include "archive/DataBlock.h"
#include "definitions/ConfigDefinitions.h"
#include "text/FontCache.h"
#include "text/FontFace.h"
#include "text/OutlineFace.h"
#include "text/TextLayout.h"
#include "textures/TextureGroupSource.h"
#include "textures/sprites/SpriteAtlas.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <fstream>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using namespace hvn;

// Used both as the last byte of the metric records and as FreeType's pixel size, so both sides
// load the face at the same size.
constexpr uint8_t kPixelSize = 13;

// The file is read once, on the first call, and the static keeps its block alive for the whole
// program. If the file cannot be opened the block is simply empty, and the failure appears only
// when a face is opened from it.
const std::vector<DataBlockRef>& SansFile()
{
    static const std::vector<DataBlockRef> files = [] {
        std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        return std::vector<DataBlockRef> { MakeSharedBlock(bytes) };
    }();
    return files;
}

// Every iteration starts from a new FontFace, so nothing loaded by the previous one is reused.
void KilnLoadFace(benchmark::State& state)
{
    const uint8_t metric[] = { 2, 0, 0, 0, 0, kPixelSize };
    for (auto _ : state) {
        SharedPtr<FontFace> face = FontFace::MakeShared();
        (void)face->Decode(metric, sizeof metric, 1);
        if (!OpenOutlineFace(*face, SansFile()))
            state.SkipWithError("DejaVuSans.ttf cannot be opened");
        benchmark::DoNotOptimize(face->Kerning());
    }
}

void BareLoadFace(benchmark::State& state)
{
    FT_Library library;
    // The library is set up once outside the loop, so only the work per face is timed.
    FT_Init_FreeType(&library);
    const DataBlock& file = *SansFile()[0];
    for (auto _ : state) {
        FT_Face face;
        // FreeType does not copy the buffer it is given. The bytes must outlive the face, which
        // the static in SansFile ensures.
        if (FT_New_Memory_Face(library, file.Data(), FT_Long(file.Size()), 0, &face) != 0) {
            state.SkipWithError("DejaVuSans.ttf cannot be opened");
            break;
        }
        // A width of 0 tells FreeType to use the height for both directions.
        FT_Set_Pixel_Sizes(face, 0, kPixelSize);
        // Indexes are looked up once per byte value, which keeps the character map out of the
        // kerning loop. A character the font lacks gets index 0, the missing glyph.
        FT_UInt indexes[256];
        for (FT_ULong b = 0; b < 256; ++b)
            indexes[b] = FT_Get_Char_Index(face, b);
        long sum = 0;
        // 256 left glyphs times 256 right glyphs make the 65,536 kerning queries.
        for (int b = 0; b < 256; ++b) {
            FT_Load_Glyph(face, indexes[b], FT_LOAD_DEFAULT);
            // Each load overwrites the face's single glyph slot, so the metrics are read before
            // the next load.
            sum += face->glyph->metrics.width;
            for (int c = 0; c < 256; ++c) {
                FT_Vector delta;
                FT_Get_Kerning(face, indexes[b], indexes[c], FT_KERNING_DEFAULT, &delta);
                sum += delta.x;
            }
        }
        // The second pass loads all the glyphs again, as the counterpart of the image layout.
        FT_Set_Pixel_Sizes(face, 0, kPixelSize);
        for (int b = 0; b < 256; ++b) {
            FT_Load_Glyph(face, indexes[b], FT_LOAD_DEFAULT);
            sum += face->glyph->metrics.height;
        }
        // The sum exists only to keep the compiler from dropping the loads and queries.
        benchmark::DoNotOptimize(sum);
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
}

// Every group is reported ready but none can be fetched, so this source never hands out image
// bytes.
class ReadySprites final : public TextureGroupSource {
public:
    ArchiveStatus RequestGroup(TextureArchive, int32_t) override { return ArchiveStatus::Ready; }
    ArchiveStatus FetchGroup(DataBlockRef&, TextureArchive, int32_t) override { return ArchiveStatus::NotFound; }
};

constexpr int32_t kFonts = 48;

// Nothing warms the cache before the loop, so the first 48 lookups are the first request for each
// id; the later ones repeat them.
void KilnGetFont(benchmark::State& state)
{
    uint32_t language = 0;
    ConfigDefinitions registry(nullptr, {}, ConfigDefinitions::DefaultVariants(), ConfigDefinitions::CreatorTable {},
                               nullptr, &language);
    const uint8_t metric[] = { 2, 0, 0, 0, 0, kPixelSize };
    // The ids are spaced by 7, from 0 to 329, so they are not a dense range. StdGetFont uses the
    // same keys.
    for (int32_t id = 0; id < kFonts; ++id) {
        SharedPtr<FontFace> face = FontFace::MakeShared();
        (void)face->Decode(metric, sizeof metric, id * 7);
        *registry.Fonts().Insert(id * 7) = face;
    }
    SpriteAtlas atlas { SpriteAtlasLimits {} };
    ReadySprites sprites;
    FontCache cache(atlas, sprites, registry);
    int32_t id = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.GetFont(id * 7).Get());
        // Wraps from 47 back to 0 without a division, which would weigh on so short a loop.
        id = id + 1 == kFonts ? 0 : id + 1;
    }
}

void StdGetFont(benchmark::State& state)
{
    std::unordered_map<uint32_t, FontRef> map;
    for (int32_t id = 0; id < kFonts; ++id)
        map.emplace(uint32_t(id * 7), FontRef());
    int32_t id = 0;
    for (auto _ : state) {
        // Every id asked for was inserted above, so the iterator can be dereferenced without
        // comparing it to end().
        auto it = map.find(uint32_t(id * 7));
        benchmark::DoNotOptimize(&it->second);
        id = id + 1 == kFonts ? 0 : id + 1;
    }
}

// A marked-up paragraph measured whole, beside a plain loop summing the same bytes' advances.
const std::string& Paragraph()
{
    static const std::string text = [] {
        std::string built;
        // Whole sentences are appended until 65,536 bytes are reached, so no tag is cut in half.
        // At 77 bytes each that takes 852 sentences, or 65,604 bytes.
        while (built.size() < 64 * 1024)
            built += "The <col=ff0000>quick</col> brown fox jumps over the lazy dog, <u>twice</u>. ";
        return built;
    }();
    return text;
}

// Both measuring benchmarks call this before their loops, so opening the face is not timed.
SharedPtr<FontFace> KernedFace()
{
    SharedPtr<FontFace> face = FontFace::MakeShared();
    const uint8_t metric[] = { 2, 0, 0, 0, 0, kPixelSize };
    (void)face->Decode(metric, sizeof metric, 1);
    (void)OpenOutlineFace(*face, SansFile());
    return face;
}

void KilnMeasure(benchmark::State& state)
{
    SharedPtr<FontFace> face = KernedFace();
    const std::string& text = Paragraph();
    for (auto _ : state)
        benchmark::DoNotOptimize(Font::MeasureMarkupText(text.data(), text.size(), *face));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// Tag bytes are summed like any others and kerning is ignored, so the width differs from the
// markup measure; only the time per byte is compared.
void PlainMeasure(benchmark::State& state)
{
    SharedPtr<FontFace> face = KernedFace();
    const std::string& text = Paragraph();
    for (auto _ : state) {
        int32_t width = 0;
        // The index passes through uint8_t because char may be signed, and a byte above 127 would
        // otherwise index below the array.
        for (char c : text)
            width += face->metrics[uint8_t(c)].advance;
        benchmark::DoNotOptimize(width);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("OutlineFaceLoad", KilnLoadFace, BareLoadFace);
    hvn::bench::RegisterPair("FontCacheHit", KilnGetFont, StdGetFont);
    hvn::bench::RegisterPair("MeasureText", KilnMeasure, PlainMeasure);
    return hvn::bench::RunPairs(argc, argv);
}
