// World map: one 512-pixel square texture built from the detail image with 256 masked overlays
// (half of them blended) beside a plain loop that only repeats the same 64 x 64 pixels 8 x 8 times;
// and the loading stages 0 to 8 of a 1,024 x 1,024-tile area (tile data of every square, the
// overview and detail pictures, overlays) beside fetching the same files and decoding the two
// pictures alone.

#include "BenchRatio.h"

#include "archive/PngDecode.h"
#include "core/HeapShared.h"
#include "ui/WorldMapState.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace {

using namespace hvn;

// The resolution must be a whole multiple of the side: PlainRepetition divides one by the other,
// and a remainder would send its last rows and columns outside the picture.
constexpr int32_t kSide = 64;
constexpr int32_t kResolution = 512;

// A fixed seed and wrapping 32-bit arithmetic give the same noise on every call, so both sides of
// the pair work from equal pixels. The low byte of each pixel is forced to 255.
std::vector<uint32_t> DetailPixels()
{
    std::vector<uint32_t> pixels(size_t(kSide) * kSide);
    uint32_t seed = 12345;
    for (uint32_t& p : pixels) {
        seed = seed * 1103515245u + 12345u;
        p = seed | 0xff;
    }
    return pixels;
}

void SquareWithOverlays(benchmark::State& state)
{
    // The map's fields are filled by hand in place of the loading stages: one square, its 64 x 64
    // picture and one overlay list. The width and height must agree with the number of pixels.
    WorldMapServices services;
    WorldMapState map(services, nullptr);
    map.detailImage = DetailPixels();
    map.imageWidth = map.imageHeight = kSide;
    map.squaresAcross = map.squaresDown = 1;
    map.overlays.assign(1, {});
    for (int32_t i = 0; i < 256; ++i) {
        WorldMapOverlay o;
        // Overlays i and i + 64 share a tile, since 7 * 64 is a multiple of 64: 10 and 74 both
        // land on x 10, z 6. The 256 overlays therefore cover 64 tiles, four on each.
        o.x = uint8_t(i % 64);
        o.z = uint8_t((i * 7) % 64);
        o.clearColour = 0x33445566u + uint32_t(i);
        o.setColour = 0xaabbcc80u;
        o.blend = uint8_t(i & 1);
        // The low bits run from 1 to 8 and the top two bits from 0 to 3, so the parts never
        // overlap: i = 6 gives 7 | 0x80 = 0x87.
        o.pattern = uint8_t(1 + i % 8) | uint8_t((i % 4) << 6);
        map.overlays[0].push_back(o);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(map.BuildSquarePixels(0, 0, kResolution));
}

void PlainRepetition(benchmark::State& state)
{
    // The source is made once, outside the timing. The output is allocated and zeroed anew in each
    // round, so that cost is counted.
    const std::vector<uint32_t> detail = DetailPixels();
    for (auto _ : state) {
        std::vector<uint32_t> out(size_t(kResolution) * kResolution);
        // Each source pixel fills an 8 x 8 block, and the rows are flipped: output row 0 reads
        // source row 63 and row 511 reads source row 0, while column 9 reads column 1.
        constexpr int32_t n = kResolution / kSide;
        for (int32_t r = 0; r < kResolution; ++r)
            for (int32_t c = 0; c < kResolution; ++c)
                out[size_t(r) * kResolution + size_t(c)] = detail[size_t(kSide - 1 - r / n) * kSide + size_t(c / n)];
        benchmark::DoNotOptimize(out.data());
    }
}

constexpr int32_t kAreaTiles = 1024;
// TileData writes square coordinates as single bytes, so this may not exceed 256. Here it is 16,
// which makes 256 squares.
constexpr int32_t kAreaSquares = kAreaTiles / 64;

void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    // Highest byte first, the order PNG uses for its numbers. The shift is signed so that the loop
    // can end at -8.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

// The CRC-32 that PNG chunks carry, taken a byte at a time through a table made on the first call.
uint32_t Crc32(const uint8_t* data, size_t size)
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t {};
        for (uint32_t i = 0; i < 256; ++i) {
            // Eight single-bit steps per entry. For 128, seven shifts bring the bit down to 1 and
            // the eighth step gives 0xedb88320.
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
    return crc ^ 0xffffffffu;
}

void PutChunk(std::vector<uint8_t>& out, const char* kind, const std::vector<uint8_t>& data)
{
    // The length counts the data alone, while the checksum covers the kind and the data but not
    // the length; hence the start is noted after the length is written. The kind must have at
    // least four characters. Empty data is fine, as for IEND.
    PutU32(out, uint32_t(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), kind, kind + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutU32(out, Crc32(&out[start], out.size() - start));
}

// An RGBA picture as a PNG whose data is stored without compression (the decoder's work is then
// the filtering and copying, as for any picture).
std::vector<uint8_t> StoredPng(int32_t width, int32_t height)
{
    std::vector<uint8_t> raw;
    raw.reserve(size_t(height) * (size_t(width) * 4 + 1));
    for (int32_t y = 0; y < height; ++y) {
        // Each row opens with filter type 0, meaning no filter, so a row takes width * 4 + 1
        // bytes.
        raw.push_back(0);
        for (int32_t x = 0; x < width; ++x) {
            raw.push_back(uint8_t(x * 5));
            raw.push_back(uint8_t(y * 7));
            raw.push_back(uint8_t(x ^ y));
            raw.push_back(0xff);
        }
    }
    std::vector<uint8_t> z { 0x78, 0x01 };
    // A stored block gives its length in 16 bits, so the data is cut into pieces of at most 65,535
    // bytes. The 1,024-pixel picture has 4,195,328 raw bytes and needs 65 blocks, the last of
    // 1,088.
    for (size_t at = 0; at < raw.size(); at += 65535) {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        // The first byte is 1 on the last block only. The length and its complement follow with
        // the low byte first, unlike PNG's own numbers: 1,088 is 40 04 BF FB in hex.
        z.push_back(at + n == raw.size() ? 1 : 0);
        z.push_back(uint8_t(n));
        z.push_back(uint8_t(n >> 8));
        z.push_back(uint8_t(~n));
        z.push_back(uint8_t(~n >> 8));
        z.insert(z.end(), raw.begin() + ptrdiff_t(at), raw.begin() + ptrdiff_t(at + n));
    }
    // The zlib stream ends with the Adler-32 of the raw bytes, not of the blocks around them.
    // Reducing at every byte keeps both sums below 65,521, so they fit 16 bits each.
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    PutU32(z, b << 16 | a);
    std::vector<uint8_t> png { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    std::vector<uint8_t> header;
    PutU32(header, uint32_t(width));
    PutU32(header, uint32_t(height));
    // Eight bits a channel, colour type 6 (RGBA), then the standard compression and filter methods
    // and no interlacing.
    header.insert(header.end(), { 8, 6, 0, 0, 0 });
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", z);
    PutChunk(png, "IEND", {});
    return png;
}

// Every square whole, each chunk present, every tile a plain one-level tile.
std::vector<uint8_t> TileData()
{
    std::vector<uint8_t> out { 0, 0 };
    for (int32_t sx = 0; sx < kAreaSquares; ++sx)
        for (int32_t sz = 0; sz < kAreaSquares; ++sz) {
            // A square takes 8,203 bytes: three of head, eight of 0xff and two for each of its
            // 4,096 tiles.
            out.insert(out.end(), { 0, uint8_t(sx), uint8_t(sz) });
            out.insert(out.end(), 8, 0xff);
            for (int32_t t = 0; t < 64 * 64; ++t)
                out.insert(out.end(), { 0x01, 5 });
        }
    return out;
}

std::vector<uint8_t> DetailFile()
{
    const std::vector<uint8_t> png = StoredPng(kAreaTiles, kAreaTiles);
    // The picture's length and bytes are placed in a vector sized for them: GCC 12's optimiser
    // misreads inserting them into a vector grown from empty as reading nothing
    // (-Wstringop-overread).
    std::vector<uint8_t> out(4 + png.size());
    // Highest byte first, matching how FetchAndDecodePictures reads the length back.
    for (int i = 0; i < 4; ++i)
        out[size_t(i)] = uint8_t(uint32_t(png.size()) >> (24 - 8 * i));
    std::copy(png.begin(), png.end(), out.begin() + 4);
    // The product wraps at 32 bits and the remainder keeps its low 20. As the multiplier is odd,
    // all 4,096 positions differ. Each record is 14 bytes long.
    for (uint32_t i = 0; i < 4096; ++i) {
        PutU32(out, (i * 2654435761u) % uint32_t(kAreaTiles * kAreaTiles));
        PutU32(out, 0x11223344u);
        PutU32(out, 0xaabbccddu);
        out.push_back(uint8_t(i & 1));
        out.push_back(uint8_t(1 + i % 8));
    }
    return out;
}

// The area's files from memory, every archive and definition ready at once.
class WorldMapBenchArea final : public WorldMapServices {
public:
    WorldMapBenchArea()
        : tiles(TileData())
        , overview(StoredPng(256, 256))
        , detail(DetailFile())
        , area(MakeHeapShared<WorldMapArea>())
    {
        area->name.AssignCString("bench area");
        area->byteValue = 100;
        // One mapping covers tiles 0 to 1,023 both ways and has equal source and target, so the
        // overall bounds below are simply its own.
        WorldMapArea::ChunkMapping m;
        m.first = { 0, 0, kAreaTiles - 1, kAreaTiles - 1 };
        m.second = m.first;
        area->mappings.push_back(m);
        area->firstMappingBounds = m.first;
        area->secondMappingBounds = m.second;
    }

    ArchiveStatus RequireTileIndex() override { return ArchiveStatus::Ready; }
    bool TileGroupByNameHash(int32_t, int32_t& group) override
    {
        group = 0;
        return true;
    }
    ArchiveStatus FetchTileData(int32_t, std::vector<uint8_t>& out) override
    {
        // The whole file is copied on every fetch. Both sides of the pair fetch through here, so
        // both pay for it.
        out = tiles;
        return ArchiveStatus::Ready;
    }
    ArchiveStatus FetchImage(int32_t group, int32_t, std::vector<uint8_t>& out) override
    {
        // Any group other than the overview's is answered with the detail file.
        out = group == WorldMapState::kOverviewGroup ? overview : detail;
        return ArchiveStatus::Ready;
    }
    bool DefinitionsReady() override { return true; }
    int32_t ElementDefinitionCount() override { return 100; }
    bool RequestFont(int32_t) override { return true; }
    SharedPtr<WorldMapArea> FindArea(int32_t) override { return area; }

    std::vector<uint8_t> tiles;
    std::vector<uint8_t> overview;
    std::vector<uint8_t> detail;
    SharedPtr<WorldMapArea> area;
};

WorldMapBenchArea& BenchArea()
{
    static WorldMapBenchArea files;
    return files;
}

void StagesOfALargeArea(benchmark::State& state)
{
    // The files are built on the first call and shared by both sides. Fetching them here keeps
    // their making out of the timed loop.
    WorldMapBenchArea& files = BenchArea();
    for (auto _ : state) {
        WorldMapState map(files, nullptr);
        map.SelectArea(1);
        // The limit of 64 steps ends the loop even if a stage never advances; the check below then
        // reports it in place of a hang.
        for (int32_t step = 0; step < 64 && map.loadStage < WorldMapState::kReadyStage; ++step)
            map.LoadStep();
        if (map.loadStage != WorldMapState::kReadyStage || map.imageWidth != kAreaTiles) {
            state.SkipWithError("the area did not load");
            return;
        }
        benchmark::DoNotOptimize(map.chunkGrid.data());
    }
}

void FetchAndDecodePictures(benchmark::State& state)
{
    WorldMapBenchArea& files = BenchArea();
    for (auto _ : state) {
        std::vector<uint8_t> tiles, overview, detail;
        (void)files.FetchTileData(0, tiles);
        (void)files.FetchImage(WorldMapState::kOverviewGroup, 1, overview);
        (void)files.FetchImage(WorldMapState::kDetailGroup, 1, detail);
        RgbaImage first, second;
        (void)DecodePngRgba(overview, first);
        // The first four bytes hold the picture's length. The span stops there, so the overlay
        // records behind the picture do not reach the decoder.
        const size_t length = size_t(detail[0]) << 24 | size_t(detail[1]) << 16 | size_t(detail[2]) << 8 | detail[3];
        (void)DecodePngRgba(std::span<const uint8_t>(detail).subspan(4, length), second);
        benchmark::DoNotOptimize(second.pixels.data());
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("Square512WithOverlays", SquareWithOverlays, PlainRepetition);
    hvn::bench::RegisterPair("Stages0To8Of1024Area", StagesOfALargeArea, FetchAndDecodePictures);
    return hvn::bench::RunPairs(argc, argv);
}
