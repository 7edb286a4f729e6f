/*
 * Loads one world map area in stages and keeps the view, element and texture state that drawing
 * reads. LoadStep runs the stage named by loadStage: geometry sizes the grids, tile data fills
 * them and yields objects, objects become wall lines, sprites and elements, and the last stages
 * bring fonts, the overview picture and the detail image with its overlays. A stage still waiting
 * for data returns without advancing and runs again on the next call. Once ready, AnimateView
 * moves the view, RefreshElements decides which elements show, and UpdateSquareCache turns detail
 * pixels into textures. Reset returns everything to stage 0.
 */
#include "ui/WorldMapState.h"

#include "archive/PngDecode.h"
#include "core/Clock.h"
#include "core/PacketBuffer.h"
#include "gl/RenderDevice.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace hvn {

uint64_t WorldMapServices::NowMilliseconds() { return MonotonicMilliseconds(); }

namespace {

// Rows of each mask written out, X for a set pixel, north row first: 8 x 8, 4 x 4 and 2 x 2.
struct MaskText {
    const char* side8;
    const char* side4;
    const char* side2;
};

// The order of the rows matters: MaskTable and Mask find a row as (shape - 1) x 4 + rotation, so a
// moved row would give another shape's mask.
constexpr MaskText kMaskTexts[32] = {
    {"XoooooooXXooooooXXXoooooXXXXooooXXXXXoooXXXXXXooXXXXXXXoXXXXXXXX", "XoooXXooXXXoXXXX", "XoXX"}, // shape 1 rotation 0
    {"XXXXXXXXXXXXXXXoXXXXXXooXXXXXoooXXXXooooXXXoooooXXooooooXooooooo", "XXXXXXXoXXooXooo", "XXXo"}, // shape 1 rotation 1
    {"XXXXXXXXoXXXXXXXooXXXXXXoooXXXXXooooXXXXoooooXXXooooooXXoooooooX", "XXXXoXXXooXXoooX", "XXoX"}, // shape 1 rotation 2
    {"oooooooXooooooXXoooooXXXooooXXXXoooXXXXXooXXXXXXoXXXXXXXXXXXXXXX", "oooXooXXoXXXXXXX", "oXXX"}, // shape 1 rotation 3
    {"XXXXooooXXXXooooXXXoooooXXXoooooXXooooooXXooooooXoooooooXooooooo", "XXooXXooXoooXooo", "XoXo"}, // shape 2 rotation 0
    {"XXXXXXXXooXXXXXXooooXXXXooooooXXoooooooooooooooooooooooooooooooo", "XXXXooXXoooooooo", "XXoo"}, // shape 2 rotation 1
    {"oooooooXoooooooXooooooXXooooooXXoooooXXXoooooXXXooooXXXXooooXXXX", "oooXoooXooXXooXX", "oXoX"}, // shape 2 rotation 2
    {"ooooooooooooooooooooooooooooooooXXooooooXXXXooooXXXXXXooXXXXXXXX", "ooooooooXXooXXXX", "ooXX"}, // shape 2 rotation 3
    {"ooooXXXXooooXXXXoooooXXXoooooXXXooooooXXooooooXXoooooooXoooooooX", "ooXXooXXoooXoooX", "oXoX"}, // shape 3 rotation 0
    {"ooooooooooooooooooooooooooooooooooooooXXooooXXXXooXXXXXXXXXXXXXX", "ooooooooooXXXXXX", "ooXX"}, // shape 3 rotation 1
    {"XoooooooXoooooooXXooooooXXooooooXXXoooooXXXoooooXXXXooooXXXXoooo", "XoooXoooXXooXXoo", "XoXo"}, // shape 3 rotation 2
    {"XXXXXXXXXXXXXXooXXXXooooXXoooooooooooooooooooooooooooooooooooooo", "XXXXXXoooooooooo", "XXoo"}, // shape 3 rotation 3
    {"oooXXXXXoooXXXXXooXXXXXXooXXXXXXoXXXXXXXoXXXXXXXXXXXXXXXXXXXXXXX", "oXXXoXXXXXXXXXXX", "XXXX"}, // shape 4 rotation 0
    {"XoooooooXXXoooooXXXXXoooXXXXXXXoXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX", "XoooXXXoXXXXXXXX", "XoXX"}, // shape 4 rotation 1
    {"XXXXXXXXXXXXXXXXXXXXXXXoXXXXXXXoXXXXXXooXXXXXXooXXXXXoooXXXXXooo", "XXXXXXXXXXXoXXXo", "XXXX"}, // shape 4 rotation 2
    {"XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXoXXXXXXXoooXXXXXoooooXXXoooooooX", "XXXXXXXXoXXXoooX", "XXoX"}, // shape 4 rotation 3
    {"XXXXXoooXXXXXoooXXXXXXooXXXXXXooXXXXXXXoXXXXXXXoXXXXXXXXXXXXXXXX", "XXXoXXXoXXXXXXXX", "XXXX"}, // shape 5 rotation 0
    {"XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXoXXXXXoooXXXoooooXooooooo", "XXXXXXXXXXXoXooo", "XXXo"}, // shape 5 rotation 1
    {"XXXXXXXXXXXXXXXXoXXXXXXXoXXXXXXXooXXXXXXooXXXXXXoooXXXXXoooXXXXX", "XXXXXXXXoXXXoXXX", "XXXX"}, // shape 5 rotation 2
    {"oooooooXoooooXXXoooXXXXXoXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX", "oooXoXXXXXXXXXXX", "oXXX"}, // shape 5 rotation 3
    {"XXXXXoooXXXXXoooXXXXXoooXXXXXoooXXXXXoooXXXXXoooXXXXXoooXXXXXooo", "XXXoXXXoXXXoXXXo", "XXXX"}, // shape 6 rotation 0
    {"XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXoooooooooooooooooooooooo", "XXXXXXXXXXXXoooo", "XXXX"}, // shape 6 rotation 1
    {"ooooXXXXooooXXXXooooXXXXooooXXXXooooXXXXooooXXXXooooXXXXooooXXXX", "ooXXooXXooXXooXX", "oXoX"}, // shape 6 rotation 2
    {"ooooooooooooooooooooooooooooooooXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX", "ooooooooXXXXXXXX", "ooXX"}, // shape 6 rotation 3
    {"ooooooooooooooooooooooooooooooooXoooooooXXooooooXXXoooooXXXXoooo", "ooooooooXoooXXoo", "ooXo"}, // shape 7 rotation 0
    {"XXXXooooXXXoooooXXooooooXooooooooooooooooooooooooooooooooooooooo", "XXooXooooooooooo", "Xooo"}, // shape 7 rotation 1
    {"ooooXXXXoooooXXXooooooXXoooooooXoooooooooooooooooooooooooooooooo", "ooXXoooXoooooooo", "oXoo"}, // shape 7 rotation 2
    {"oooooooooooooooooooooooooooooooooooooooXooooooXXoooooXXXooooXXXX", "oooooooooooXooXX", "oooX"}, // shape 7 rotation 3
    {"XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXoXXXXXXXooXXXXXXoooXXXXX", "XXXXXXXXXXXXoXXX", "XXXX"}, // shape 8 rotation 0
    {"oooXXXXXooXXXXXXoXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX", "oXXXXXXXXXXXXXXX", "XXXX"}, // shape 8 rotation 1
    {"XXXXXoooXXXXXXooXXXXXXXoXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX", "XXXoXXXXXXXXXXXX", "XXXX"}, // shape 8 rotation 2
    {"XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXoXXXXXXooXXXXXooo", "XXXXXXXXXXXXXXXo", "XXXX"}, // shape 8 rotation 3
};

// Mask sides by size index. The last, 1, has no text in kMaskTexts because a one-pixel mask is a
// single set byte.
constexpr int32_t kSides[4] = { 8, 4, 2, 1 };

// Holds the masks as one byte per pixel, packed one after another. Each shape and rotation takes
// 64 + 16 + 4 + 1 = 85 bytes, so shape 1 rotation 1 starts at offset 85.
struct MaskTable {
    // Per entry (shape - 1) x 16 + rotation x 4 + size index: the mask's offset in `bytes`.
    std::array<size_t, 128> offsets {};
    std::vector<uint8_t> bytes;

    MaskTable()
    {
        for (size_t entry = 0; entry < 32; ++entry) {
            const char* texts[3] = { kMaskTexts[entry].side8, kMaskTexts[entry].side4, kMaskTexts[entry].side2 };
            for (size_t sizeIndex = 0; sizeIndex < 4; ++sizeIndex) {
                offsets[entry * 4 + sizeIndex] = bytes.size();
                if (sizeIndex == 3) {
                    bytes.push_back(1);
                    continue;
                }
                const auto side = size_t(kSides[sizeIndex]);
                for (size_t i = 0; i < side * side; ++i)
                    bytes.push_back(texts[sizeIndex][i] == 'X' ? 1 : 0);
            }
        }
    }
};

// Built on the first call and never changed afterwards, so the spans that Mask hands out stay
// valid for the rest of the run.
const MaskTable& Masks()
{
    static const MaskTable table;
    return table;
}

// Percentages indexed by loadStage, one for each stage up to kReadyStage; adding a stage needs
// another entry here. Stage 3, for instance, reports 50.
constexpr int32_t kProgress[9] = { 0, 10, 20, 50, 60, 70, 80, 90, 100 };
constexpr int32_t kMaxTile = 0x3fff;

// The tile-data archive finds an area's group by this hash of its name, signed bytes.
int32_t NameHash(const String& name)
{
    // Unsigned arithmetic lets the hash wrap without undefined overflow, while the int8_t cast
    // makes bytes above 127 count as negative. The name "ab" gives 97 * 31 + 98 = 3105.
    uint32_t h = 0;
    for (const char* p = name.Begin(); p != name.End(); ++p)
        h = h * 31 + uint32_t(int32_t(int8_t(*p)));
    return int32_t(h);
}

// Puts the first byte in the top bits whatever the machine's byte order, so RGBA bytes become a
// value with red highest and alpha lowest.
uint32_t FromBytes(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Decodes the detail image straight into the state's pixels (RGBA bytes, made into 32-bit
// values in place afterwards), unless it is larger than the area it belongs to.
class BoundedSink final : public PngPixelSink {
public:
    BoundedSink(std::vector<uint32_t>& pixels, int32_t maxWidth, int32_t maxHeight)
        : m_pixels(pixels)
        , m_maxWidth(maxWidth)
        , m_maxHeight(maxHeight)
    {
    }
    uint8_t* Allocate(uint32_t w, uint32_t h) override
    {
        // A null result refuses the picture before any pixel memory is taken. The 64-bit
        // comparison keeps a huge unsigned size from turning negative and slipping under the
        // limit.
        if (int64_t(w) > m_maxWidth || int64_t(h) > m_maxHeight)
            return nullptr;
        width = w;
        height = h;
        // The decoder writes through the returned pointer, so the vector must not be resized until
        // decoding ends.
        m_pixels.assign(size_t(w) * h, 0);
        return reinterpret_cast<uint8_t*>(m_pixels.data());
    }
    void Discard() override
    {
        m_pixels.clear();
        width = height = 0;
    }

    uint32_t width = 0;
    uint32_t height = 0;

private:
    std::vector<uint32_t>& m_pixels;
    int32_t m_maxWidth;
    int32_t m_maxHeight;
};

// The reverse of FromBytes: writes red, green, blue, alpha in that order for MakeTexture,
// independent of the machine's byte order.
std::vector<uint8_t> ToBytes(const std::vector<uint32_t>& pixels)
{
    std::vector<uint8_t> out(pixels.size() * 4);
    for (size_t i = 0; i < pixels.size(); ++i) {
        out[i * 4] = uint8_t(pixels[i] >> 24);
        out[i * 4 + 1] = uint8_t(pixels[i] >> 16);
        out[i * 4 + 2] = uint8_t(pixels[i] >> 8);
        out[i * 4 + 3] = uint8_t(pixels[i]);
    }
    return out;
}

uint32_t Paint(uint32_t old, uint32_t colour, bool blend)
{
    if (!blend)
        return colour;
    // The low byte of the new colour is its weight and the result is made opaque. With a = 128, an
    // old channel of 200 and a new one of 100 give (200 * 127 + 100 * 128) >> 8 = 149. Shifting by
    // 8 instead of dividing by 255 means 255 over 255 comes out as 254.
    const uint32_t a = colour & 0xff;
    uint32_t out = 0xff;
    for (int32_t shift = 8; shift <= 24; shift += 8) {
        const uint32_t o = (old >> shift) & 0xff;
        const uint32_t n = (colour >> shift) & 0xff;
        out |= ((o * (255 - a) + n * a) >> 8) << shift;
    }
    return out;
}

// A bounded cursor over tile data, small enough to stay in registers through the loop over a
// square's 4,096 records (a large area has a million). A read past the end sets the error flag,
// which stays set, and gives 0; the sizes read are those of the packet readers.
struct TileCursor {
    const uint8_t* p;
    const uint8_t* end;
    bool error = false;

    uint8_t U8()
    {
        if (p < end)
            return *p++;
        error = true;
        return 0;
    }
    void Skip(size_t n)
    {
        if (size_t(end - p) >= n) {
            p += n;
        } else {
            // Parking the cursor at the end makes every later read fail too, so callers may check
            // the error once after several reads.
            p = end;
            error = true;
        }
    }
    // A smart value, signed or not: one byte below 128, else two.
    void SkipSmart() { Skip(p < end && *p < 128 ? 1 : 2); }
    // A u16 when the top bit is clear (0x7FFF means -1), else a u32 with the top bit cleared.
    int32_t SmartLarge()
    {
        // The top bit is peeked at without moving the cursor, because it belongs to the value.
        // Bytes 00 05 give 5, 7F FF give -1, and 80 01 00 00 give 65536.
        if (p < end && (*p & 0x80) != 0) {
            if (size_t(end - p) < 4) {
                // Fewer than four bytes are left here, so this skip cannot succeed and serves to
                // set the error.
                Skip(4);
                return 0;
            }
            const uint32_t v = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
            p += 4;
            return int32_t(v & 0x7FFFFFFFu);
        }
        if (size_t(end - p) < 2) {
            Skip(2);
            return 0;
        }
        const uint32_t v = uint32_t(p[0]) << 8 | p[1];
        p += 2;
        return v == 0x7FFF ? -1 : int32_t(v);
    }
};

// A level's object list. Out of line: few tiles carry objects, and the tile loop keeps its
// registers without the list's work.
[[gnu::noinline]] void ReadTileObjects(TileCursor& in, bool inside, int32_t level, int32_t x, int32_t z,
                                       std::vector<WorldMapObject>& objects)
{
    // An object list is a count byte followed by an id and a shape byte for each object. Lists of
    // tiles outside the area are still read in full, since the next record starts right after
    // them.
    const uint8_t count = in.U8();
    for (uint8_t i = 0; i < count && !in.error; ++i) {
        const int32_t id = in.SmartLarge();
        const uint8_t shape = in.U8();
        // Checking the error before storing keeps an object whose id or shape was cut off out of
        // the list.
        if (!in.error && inside)
            objects.push_back({ level, x, z, id, shape });
    }
}

// One tile record; its objects join `objects` when the tile is inside the area. False when the
// record is cut.
inline bool DecodeTileRecord(TileCursor& in, bool inside, int32_t x, int32_t z, std::vector<WorldMapObject>& objects)
{
    // Bit 0 chooses between the layered form and the short form. In the layered form bits 1 and 2
    // hold the level count less one, bit 3 adds a smart and a byte per level, and bit 4 adds an
    // object list. Flags 0x15 therefore mean three levels, each with a colour id and objects.
    const uint8_t flags = in.U8();
    if ((flags & 1) != 0) {
        const int32_t levels = ((flags >> 1) & 3) + 1;
        for (int32_t level = 0; level < levels; ++level) {
            // A colour id: one byte, or two when the first has its top bit set.
            if ((in.U8() & 0x80) != 0)
                in.Skip(1);
            if ((flags & 8) != 0) {
                in.SkipSmart();
                in.Skip(1);
            }
            if ((flags & 16) != 0)
                ReadTileObjects(in, inside, level, x, z, objects);
        }
    } else {
        // The short form carries no objects, so its values are only stepped over. Flags 0xF8 give
        // kind 62, a record of one byte; 0xFE give kind 63 with bit 1 set, so two smarts follow.
        const int32_t kind = flags >> 2;
        if (kind != 62) {
            if (kind == 63)
                in.SkipSmart();
            if ((flags & 2) != 0)
                in.SkipSmart();
        }
    }
    // The cursor's error flag stays set, so this one test covers all the reads above.
    return !in.error;
}

} // namespace

// Gives the position in kSides, or -1 for any other side, which Mask answers with an empty span.
int32_t WorldMapShapeMasks::SizeIndex(int32_t side)
{
    for (int32_t i = 0; i < 4; ++i)
        if (kSides[i] == side)
            return i;
    return -1;
}

std::span<const uint8_t> WorldMapShapeMasks::Mask(int32_t shape, int32_t rotation, int32_t side)
{
    const int32_t sizeIndex = SizeIndex(side);
    if (shape < 1 || shape > 8 || sizeIndex < 0)
        return {};
    const MaskTable& table = Masks();
    // Must match the order in which MaskTable fills its offsets. Shape 2, rotation 1, side 4 gives
    // 16 + 4 + 1 = 21, the second mask of the sixth row. Only the low two bits of the rotation
    // count.
    const auto entry = size_t((shape - 1) * 16 + (rotation & 3) * 4 + sizeIndex);
    return { table.bytes.data() + table.offsets[entry], size_t(side * side) };
}

namespace WorldMapFlashes {

// Finds or creates the flash for an id. Inserting at the lower bound keeps the list sorted, which
// Find relies on. The caller has to fill in a new entry: with its zeros left in place, the next
// Tick drops it unless flashing is forever. A later insertion can invalidate the returned
// reference.
WorldMapFlash& Entry(WorldMapFlashList& list, int32_t id)
{
    auto it = std::lower_bound(list.begin(), list.end(), id, [](const WorldMapFlash& f, int32_t v) { return f.id < v; });
    if (it == list.end() || it->id != id)
        it = list.insert(it, WorldMapFlash { id, 0, 0 });
    return *it;
}

// A binary search, valid only while the list is sorted by id. The pointer leads into the list and
// lasts until the list changes.
const WorldMapFlash* Find(const WorldMapFlashList& list, int32_t id)
{
    auto it = std::lower_bound(list.begin(), list.end(), id, [](const WorldMapFlash& f, int32_t v) { return f.id < v; });
    return it != list.end() && it->id == id ? &*it : nullptr;
}

// Counts each flash down by one and starts its next round at zero. With a period of 50, countdown
// 1 and flashesLeft 3 become 50 and 2, so an entry with three flashes left runs three countdowns
// before it is removed. In forever mode flashesLeft keeps falling, so once the mode is switched
// off such an entry may end at its next zero.
void Tick(WorldMapFlashList& list, int32_t period, bool forever)
{
    std::erase_if(list, [&](WorldMapFlash& f) {
        if (--f.countdown > 0)
            return false;
        if (f.flashesLeft > 1 || forever) {
            --f.flashesLeft;
            f.countdown = period;
            return false;
        }
        return true;
    });
}

int32_t Alpha(int32_t countdown, int32_t period)
{
    // A period below 1 would divide by zero: no flash is shown.
    if (period < 1)
        return 0;
    // Rises and falls in a triangle over the countdown, computed in 64 bits so the product cannot
    // overflow. With a period of 50, countdowns 10 and 40 both give 51 and the peak at 25 gives
    // 127. A countdown above the period would go negative and is clamped to 0.
    const int64_t c = countdown;
    const int64_t value = c <= period / 2 ? c * 255 / period : (int64_t(period) - c) * 255 / period;
    return int32_t(std::clamp<int64_t>(value, 0, 255));
}

} // namespace WorldMapFlashes

namespace WorldMapZoom {

// Linear between zoom 25 and 200 and flat outside, meeting 2.0 and 16.0 at the ends. Zoom 100
// gives 75 * 0.08 + 2 = 8.
float ScaleOf(int32_t zoom)
{
    if (zoom <= 25)
        return 2.0f;
    if (zoom < 200)
        return float(zoom - 25) * 0.08f + 2.0f;
    return 16.0f;
}

// Inverts the linear part of ScaleOf: 8.0 reads back as 100. Zooms on the flat ends are not
// recovered; 10 becomes scale 2.0, which reads back as 25.
int32_t ZoomOf(float scale)
{
    // The factor is the single-precision number just above 12.5; with 12.5 itself some zooms
    // would read back one lower.
    const float factor = 12.500001f;
    const float shifted = scale - 2.0f;
    const float product = shifted * factor;
    const float sum = product + 25.0f;
    return int32_t(std::floor(sum));
}

} // namespace WorldMapZoom

// The device may be null, in which case nothing is registered. Calling Masks here builds the
// shared mask table now instead of during the first square that has overlays.
WorldMapState::WorldMapState(WorldMapServices& services, RenderDevice* device)
    : GpuResource(GpuResourceKind::Device)
    , m_services(services)
    , m_device(device)
{
    if (m_device != nullptr)
        m_device->RegisterResource(*this);
    (void)Masks();
}

WorldMapState::~WorldMapState()
{
    Reset(true);
    ReleaseImages();
}

// Frees the GL objects before their owners are dropped, and does nothing when called a second
// time. The decoded detailImage stays, so UpdateSquareCache can rebuild squares from it, and the
// overview's Draw fetches its picture again once it finds no texture.
void WorldMapState::ReleaseImages()
{
    for (WorldMapSquareTexture& entry : squareCache)
        if (entry.image)
            entry.image->ReleaseGLObjects();
    squareCache.clear();
    if (overview) {
        overview->ReleaseGLObjects();
        overview.reset();
    }
}

void WorldMapState::ReleaseGLObjects() { ReleaseImages(); }

void WorldMapState::OnDeviceReset(int32_t phase)
{
    if (phase == 0)
        ReleaseImages();
}

// Drops everything that belongs to the loaded area and goes back to stage 0. The area itself, the
// centre, the scale, any pending jump and the hidden categories survive; StageGeometry still needs
// the pending jump when it runs again.
void WorldMapState::Reset(bool releaseFonts)
{
    flashElements.clear();
    flashCategories.clear();
    chunkGrid.clear();
    spriteCells.clear();
    lineCells.clear();
    objects.clear();
    objectCursor = 0;
    cellGrid.clear();
    visibleCells.clear();
    overlays.clear();
    detailImage.clear();
    imageWidth = imageHeight = squaresAcross = squaresDown = 0;
    emptySquares.clear();
    emptySquaresAcross = 0;
    ReleaseImages();
    overviewUnusable = false;
    // Only the slots are emptied; StageRequests sets the size again once the number of definitions
    // is known.
    for (auto& slot : elementCache)
        slot.reset();
    lastRefresh = 0;
    elements.clear();
    // NextElement advances before it reads, so -1 makes it start at the first element.
    elementCursor = -1;
    visibleTilesX2 = visibleTilesZ2 = 0;
    if (releaseFonts)
        labelFonts = {};
    loadStage = 0;
    // Cleared with the stage, or the next area would skip reading its tile data.
    m_tileDataRead = false;
}

void WorldMapState::SelectArea(int32_t id)
{
    SharedPtr<WorldMapArea> found = m_services.FindArea(id);
    if (!found)
        found = m_services.DefaultArea();
    // Leaves the loaded data alone when no area is found or the found one is already current.
    if (!found || found.Get() == area.Get())
        return;
    const int32_t previous = areaId;
    areaId = id;
    area = found;
    mainArea = id == m_services.Settings().mainAreaId;
    // Fonts are not tied to an area, so their loaded flags are kept across the change.
    if (areaId != previous)
        Reset(false);
}

int32_t WorldMapState::Progress() const { return kProgress[std::clamp(loadStage, 0, kReadyStage)]; }

WorldMapBox WorldMapState::BoundsOf(const WorldMapArea& a)
{
    const WorldMapBox& b = a.secondMappingBounds;
    // Positions are 14-bit tile numbers: bounds beyond that range (or an area without mappings,
    // whose box is still inside out) would size the grids for tiles that cannot exist.
    const int32_t x0 = std::clamp(b.x, 0, kMaxTile);
    const int32_t z0 = std::clamp(b.y, 0, kMaxTile);
    // The sum is taken in 64 bits and held between the start and kMaxTile, so a size can be 0 but
    // never negative. An x of 16000 with width 1000 ends at 16383 and leaves a width of 383.
    const auto x1 = int32_t(std::clamp<int64_t>(int64_t(b.x) + b.width, x0, kMaxTile));
    const auto z1 = int32_t(std::clamp<int64_t>(int64_t(b.y) + b.height, z0, kMaxTile));
    return { x0, z0, x1 - x0, z1 - z0 };
}

// Converts a world position to tiles counted from the area's origin. On failure x and z are left
// untouched. A successful result is not clipped and may lie outside the area, so callers that need
// a tile inside must check or clamp it.
bool WorldMapState::MapToArea(const WorldMapPosition& world, int32_t& x, int32_t& z) const
{
    WorldMapPosition map;
    if (!area || !area->WorldToMap(world, map))
        return false;
    x = map.x - originX;
    z = map.z - originZ;
    return true;
}

// The upper limits are inclusive, so the centre may rest on the far edge. The targets are clamped
// as well, or AnimateView would keep chasing a point that the centre is never allowed to reach.
void WorldMapState::ClampCentre()
{
    centreX = std::clamp(centreX, 0, areaWidth);
    targetCentreX = std::clamp(targetCentreX, 0, areaWidth);
    centreZ = std::clamp(centreZ, 0, areaHeight);
    targetCentreZ = std::clamp(targetCentreZ, 0, areaHeight);
}

// Runs at most one stage per call and does nothing without an area or after the last stage. Each
// stage raises loadStage itself, and only when it is complete, so a stage must tolerate being
// started again from the top.
void WorldMapState::LoadStep()
{
    if (!area || loadStage >= kReadyStage)
        return;
    switch (loadStage) {
    case 0: StageRequests(); break;
    case 1: StageGeometry(); break;
    case 2: StageTileData(); break;
    case 3: StageEmptySquares(); break;
    case 4: StageStaticElements(); break;
    case 5: StageFonts(); break;
    case 6: StageOverview(); break;
    default: StageDetail(); break;
    }
}

void WorldMapState::StageRequests()
{
    const WorldMapSettingsInfo settings = m_services.Settings();
    // These requests go out again on each call until the stage completes; their results are not
    // needed yet, as StageFonts checks them later.
    for (const auto& row : settings.labelFonts)
        for (int32_t font : row)
            (void)m_services.RequestFont(font);
    if (m_services.RequireTileIndex() == ArchiveStatus::Pending)
        return;
    int32_t group = -1;
    if (!m_services.TileGroupByNameHash(NameHash(area->name), group))
        group = -1;
    // A group of -1 means the area has no tile data, which StageTileData treats as a finished read
    // without objects.
    tileGroup = group;
    if (tileGroup >= 0)
        m_services.RequestTileGroup(tileGroup);
    m_services.RequestImage(kDetailGroup, areaId);
    const int32_t count = m_services.ElementDefinitionCount();
    if (!m_services.DefinitionsReady() || count < 0)
        return;
    // Clearing before resizing leaves every slot empty. Both lists get the same length because
    // AddElement checks ids against elementDisabled while RefreshElements uses them to index
    // elementCache.
    elementCache.clear();
    elementCache.resize(size_t(count));
    elementDisabled.assign(size_t(count), 0);
    m_services.RequestImage(kOverviewGroup, areaId);
    loadStage = 1;
}

void WorldMapState::StageGeometry()
{
    const WorldMapBox bounds = BoundsOf(*area);
    // Widens the bounds outwards to whole 64-tile squares. With x = 3000 and width 200, the origin
    // is 2944 and the far edge rounds to 3200, so areaWidth is 3200 - 2944 + 64 = 320, or 40 cells
    // of 8 tiles. Even empty bounds give one square, so the sides are positive from here on.
    originX = bounds.x & ~63;
    originZ = bounds.y & ~63;
    areaWidth = ((bounds.x + bounds.width) & ~63) - originX + 64;
    areaHeight = ((bounds.y + bounds.height) & ~63) - originZ + 64;
    cellsX = areaWidth >> 3;
    cellsZ = areaHeight >> 3;
    const auto cellCount = size_t(cellsX) * size_t(cellsZ);
    spriteCells.assign(cellCount, {});
    lineCells.assign(cellCount, {});

    WorldMapPosition player;
    // With -1 for both, the player fails the range test below and does not decide the centre.
    if (!m_services.LocalPlayerTile(player) || !MapToArea(player, playerX, playerZ))
        playerX = playerZ = -1;

    // The starting centre comes from a pending jump first, then from the player if inside the
    // area, and last from the area's own origin. A jump is used up even when its position does not
    // map into this area; the centre then keeps its old value and ClampCentre brings it within
    // range.
    if (pendingJump) {
        int32_t x = 0, z = 0;
        if (MapToArea({ 0, pendingJumpX, pendingJumpZ }, x, z)) {
            centreX = x;
            centreZ = z;
        }
        pendingJumpX = pendingJumpZ = -1;
        pendingJump = false;
    } else if (playerX >= 0 && playerX < areaWidth && playerZ >= 0 && playerZ < areaHeight) {
        centreX = playerX;
        centreZ = playerZ;
    } else {
        int32_t x = 0, z = 0;
        if (MapToArea({ area->originLevel, area->originX, area->originZ }, x, z)) {
            centreX = x;
            centreZ = z;
        }
    }
    // Target and current values start equal, so the map opens at rest instead of panning or
    // zooming into place.
    targetCentreX = centreX;
    targetCentreZ = centreZ;
    scale = targetScale = WorldMapZoom::ScaleOf(area->byteValue);
    ClampCentre();

    cellGrid.assign(cellCount, 0);
    for (const WorldMapArea::ChunkMapping& section : area->mappings) {
        const WorldMapBox& r = section.second;
        const int32_t firstX = (r.x - originX) / 8;
        const int32_t firstZ = (r.y - originZ) / 8;
        // The box size is one less than the tiles covered, so a width of 63 gives 64 / 8 = 8
        // cells. The loops clip the cells to the grid, since a mapping may reach past the clamped
        // bounds.
        const int32_t countX = (r.width + 1) / 8;
        const int32_t countZ = (r.height + 1) / 8;
        for (int32_t cz = std::max(firstZ, 0); cz < std::min(firstZ + countZ, cellsZ); ++cz)
            for (int32_t cx = std::max(firstX, 0); cx < std::min(firstX + countX, cellsX); ++cx)
                cellGrid[size_t(cz) * size_t(cellsX) + size_t(cx)] = 1;
    }
    chunkGrid.assign(cellCount, 0);
    loadStage = 2;
}

// Decodes one record at the buffer's current position. The position moves on only after a whole
// record; a cut one marks the buffer as failed, though objects read before the cut stay in the
// list.
bool WorldMapState::DecodeTile(PacketBuffer& in, int32_t x, int32_t z)
{
    if (in.HasError())
        return false;
    const auto at = size_t(in.Position());
    TileCursor cursor { in.Data() + at, in.Data() + in.Length() };
    const bool ok = DecodeTileRecord(cursor, x >= 0 && x < areaWidth && z >= 0 && z < areaHeight, x, z, objects);
    if (!ok) {
        in.SetError();
        return false;
    }
    in.SetPosition(uint64_t(cursor.p - in.Data()));
    return true;
}

void WorldMapState::DecodeTileData(std::span<const uint8_t> data)
{
    PacketBuffer in = PacketBuffer::View(data.data(), data.size());
    // Two lists of smarts come before the squares. Their values are not used here but have to be
    // read to reach the first square.
    for (int32_t list = 0; list < 2; ++list) {
        const uint8_t count = in.ReadU8();
        for (uint8_t i = 0; i < count; ++i)
            (void)in.ReadSmart();
    }
    const int32_t cellOriginX = originX / 8;
    const int32_t cellOriginZ = originZ / 8;
    auto setChunk = [&](int32_t column, int32_t row, bool present) {
        const int32_t cx = column - cellOriginX;
        const int32_t cz = row - cellOriginZ;
        // Chunk records outside the area are read past and dropped.
        if (cx >= 0 && cx < cellsX && cz >= 0 && cz < cellsZ)
            chunkGrid[size_t(cz) * size_t(cellsX) + size_t(cx)] = present ? 1 : 0;
    };
    // A cut file keeps what decoded before the cut.
    while (!in.HasError() && in.Remaining() > 0) {
        // Kind 0 is a full square: eight bytes of chunk bits, then 64 x 64 tile records. Any other
        // kind is a single chunk: its column, row and presence byte, then 8 x 8 records.
        const uint8_t kind = in.ReadU8();
        const int32_t squareX = in.ReadU8();
        const int32_t squareZ = in.ReadU8();
        int32_t firstX = 0, firstZ = 0, side = 0;
        if (kind == 0) {
            uint8_t columns[8];
            if (!in.ReadBytes(columns, sizeof columns))
                break;
            // Byte i is a chunk column and bit j a row counted from the south, so a value of 1 in
            // columns[2] marks only the chunk two columns east in the bottom row.
            for (int32_t i = 0; i < 8; ++i)
                for (int32_t j = 0; j < 8; ++j)
                    setChunk(squareX * 8 + i, squareZ * 8 + j, ((columns[i] >> j) & 1) != 0);
            firstX = squareX * 64;
            firstZ = squareZ * 64;
            side = 64;
        } else {
            const int32_t chunkX = in.ReadU8();
            const int32_t chunkZ = in.ReadU8();
            const bool present = in.ReadU8() != 0;
            if (in.HasError())
                break;
            setChunk(squareX * 8 + chunkX, squareZ * 8 + chunkZ, present);
            // Chunk numbers become absolute tiles: square 46 and chunk 3 give (368 + 3) * 8 =
            // 2968, which is tile 24 of an area starting at 2944.
            firstX = (squareX * 8 + chunkX) * 8;
            firstZ = (squareZ * 8 + chunkZ) * 8;
            side = 8;
        }
        // The records of the square or chunk through one cursor held in registers.
        TileCursor cursor { data.data() + size_t(in.Position()), data.data() + data.size() };
        bool ok = true;
        const int32_t width = areaWidth, height = areaHeight;
        // Records are stored column by column with z running fastest, so the loops cannot be
        // swapped. Tiles outside the area are decoded as well, because a record's length is known
        // only by reading it.
        for (int32_t x = 0; x < side && ok; ++x) {
            const int32_t tileX = firstX + x - originX;
            const bool column = tileX >= 0 && tileX < width;
            for (int32_t z = 0; z < side && ok; ++z) {
                const int32_t tileZ = firstZ + z - originZ;
                ok = DecodeTileRecord(cursor, column && tileZ >= 0 && tileZ < height, tileX, tileZ, objects);
            }
        }
        if (!ok)
            break;
        // Hands the cursor's place back to the packet reader, which reads the next header from
        // there.
        in.SetPosition(uint64_t(cursor.p - data.data()));
    }
}

void WorldMapState::StageTileData()
{
    // Reads the tile data once per load. StageObjects may need many calls to finish, and without
    // the flag an area with no objects would be fetched and decoded again on each of them.
    if (!m_tileDataRead && objects.empty()) {
        std::vector<uint8_t> data;
        const ArchiveStatus status =
            tileGroup >= 0 ? m_services.FetchTileData(tileGroup, data) : ArchiveStatus::NotFound;
        if (status == ArchiveStatus::Pending)
            return;
        if (status == ArchiveStatus::Ready)
            DecodeTileData(data);
        m_tileDataRead = true;
    }
    StageObjects();
}

void WorldMapState::AddWallLines(const WorldMapObject& object, const WorldMapLocationInfo& location)
{
    // The shape byte holds the shape in its low six bits and the rotation in the top two. The
    // value 66 is shape 2 with rotation 1, which draws the north and east sides.
    const int32_t shape = object.shape & 63;
    const int32_t rotation = (object.shape >> 6) & 3;
    if (shape != 0 && shape != 2 && shape != 9)
        return;
    const uint32_t colour = location.wallColourKind == 1 ? kRedWall : kGreyWall;
    // Line ends are fractions of the 8-tile cell: tile x = 13 is the sixth tile of its cell and
    // spans 0.625 to 0.75.
    const float l = float(object.x % 8) / 8.0f;
    const float r = float(object.x % 8 + 1) / 8.0f;
    const float b = float(object.z % 8) / 8.0f;
    const float t = float(object.z % 8 + 1) / 8.0f;
    const WorldMapWallLine sides[4] = {
        { l, b, l, t, colour }, // west
        { l, t, r, t, colour }, // north
        { r, b, r, t, colour }, // east
        { l, b, r, b, colour }, // south
    };
    // No range check is needed because DecodeTileRecord stores only objects that lie inside the
    // area.
    auto& cell = lineCells[size_t(object.z / 8) * size_t(cellsX) + size_t(object.x / 8)];
    if (shape == 0) {
        cell.push_back(sides[rotation]);
    } else if (shape == 2) {
        cell.push_back(sides[rotation]);
        // The mask wraps rotation 3 round to the west side, giving the corner of south and west.
        cell.push_back(sides[(rotation + 1) & 3]);
    } else if ((rotation & 1) == 0) {
        // Shape 9 is a diagonal: even rotations run from south-west to north-east, odd ones from
        // south-east to north-west.
        cell.push_back({ l, b, r, t, colour });
    } else {
        cell.push_back({ r, b, l, t, colour });
    }
}

void WorldMapState::StageObjects()
{
    if (!m_services.DefinitionsReady())
        return;
    // The cursor is a member, so a call that stops at a pending lookup continues with the same
    // object next time.
    while (objectCursor < objects.size()) {
        const WorldMapObject& object = objects[objectCursor];
        WorldMapLocationInfo location;
        const ArchiveStatus status = m_services.Location(object.locationId, location);
        if (status == ArchiveStatus::Pending)
            return;
        // Both lookups are settled before anything is stored. Returning for a pending element
        // after the lines or sprite had been added would add them twice on the next call.
        WorldMapElementInfo element;
        ArchiveStatus elementStatus = ArchiveStatus::NotFound;
        if (status == ArchiveStatus::Ready && location.mapElementId != -1) {
            elementStatus = m_services.Element(location.mapElementId, element);
            if (elementStatus == ArchiveStatus::Pending)
                return;
        }
        // A location the registry does not know answers NotFound: the object is skipped.
        if (status == ArchiveStatus::Ready) {
            const size_t cell = size_t(object.z / 8) * size_t(cellsX) + size_t(object.x / 8);
            // A location without a map scene is drawn as wall lines; otherwise its scene becomes a
            // sprite in the cell.
            if (location.mapSceneId == -1) {
                AddWallLines(object, location);
            } else {
                // The object's own rotation and the location's offset add up modulo four: 3 + 2
                // gives 1. Locations that do not rotate stay at 0.
                const uint8_t rotation = location.rotate != 0
                    ? uint8_t(((object.shape >> 6) + location.rotationOffset) & 3)
                    : uint8_t(0);
                spriteCells[cell].push_back({ object.x % 8, object.z % 8, object.level, object.x, object.z,
                                              location.mapSceneId, object.locationId, rotation, location.flip });
                m_services.RequestMapScene(location.mapSceneId);
            }
            if (elementStatus == ArchiveStatus::Ready && element.enabled)
                AddElement(object.level, object.x, object.z, location.mapElementId);
        }
        ++objectCursor;
    }
    // The overview draws flashing elements only while this list is empty.
    objects.clear();
    objectCursor = 0;
    loadStage = 3;
}

void WorldMapState::StageEmptySquares()
{
    emptySquaresAcross = areaWidth / 64;
    const int32_t down = areaHeight / 64;
    emptySquares.assign(size_t(emptySquaresAcross) * size_t(down), 0);
    for (int32_t sz = 0; sz < down; ++sz) {
        for (int32_t sx = 0; sx < emptySquaresAcross; ++sx) {
            bool any = false;
            // The search covers the square's 8 x 8 cells and a border one cell wide, cut off at
            // the grid's edge. Square 1 looks at cells 7 to 16, so a square touching a present
            // chunk does not count as empty.
            for (int32_t cz = std::max(sz * 8 - 1, 0); cz <= std::min(sz * 8 + 8, cellsZ - 1) && !any; ++cz)
                for (int32_t cx = std::max(sx * 8 - 1, 0); cx <= std::min(sx * 8 + 8, cellsX - 1) && !any; ++cx)
                    any = chunkGrid[size_t(cz) * size_t(cellsX) + size_t(cx)] != 0;
            emptySquares[size_t(sz) * size_t(emptySquaresAcross) + size_t(sx)] = any ? 0 : 1;
        }
    }
    loadStage = 4;
}

void WorldMapState::StageStaticElements()
{
    std::vector<WorldMapStaticElement> list;
    if (m_services.StaticElements(*area, list) == ArchiveStatus::Pending)
        return;
    const bool gateOpen = m_services.RestrictedGateOpen();
    // Definitions are gathered first and elements added in a second pass, so a pending definition
    // can end the call before anything has changed. The stored pointers lead into the local list,
    // which must not be altered between the two passes.
    std::vector<std::pair<const WorldMapStaticElement*, WorldMapElementInfo>> ready;
    for (const WorldMapStaticElement& entry : list) {
        if (entry.restricted && !gateOpen)
            continue;
        WorldMapElementInfo info;
        const ArchiveStatus status = m_services.Element(entry.elementId, info);
        if (status == ArchiveStatus::Pending)
            return;
        if (status == ArchiveStatus::Ready)
            ready.emplace_back(&entry, std::move(info));
    }
    for (const auto& [entry, info] : ready) {
        int32_t x = 0, z = 0;
        if (info.enabled && MapToArea(entry->world, x, z))
            AddElement(entry->world.level, x, z, entry->elementId);
    }
    loadStage = 5;
}

void WorldMapState::StageFonts()
{
    const WorldMapSettingsInfo settings = m_services.Settings();
    for (size_t sizeClass = 0; sizeClass < 3; ++sizeClass) {
        for (size_t band = 0; band < 5; ++band) {
            // Fonts already marked are skipped, so each call picks up at the first one still
            // missing. The flags outlive Reset(false), which lets a later area pass through this
            // stage without requesting them again.
            if (labelFonts[sizeClass][band])
                continue;
            if (!m_services.RequestFont(settings.labelFonts[sizeClass][band]))
                return;
            labelFonts[sizeClass][band] = true;
        }
    }
    loadStage = 6;
}

ArchiveStatus WorldMapState::LoadOverviewTexture()
{
    // The draw code calls this whenever there is no texture. The flag stops a missing or broken
    // picture from being fetched and decoded again on each draw; Reset clears it.
    if (overviewUnusable)
        return ArchiveStatus::NotFound;
    std::vector<uint8_t> file;
    const ArchiveStatus status = m_services.FetchImage(kOverviewGroup, areaId, file);
    if (status == ArchiveStatus::Pending)
        return status;
    // The old texture is given up only once the fetch has an answer, so it stays usable while the
    // file is pending.
    if (overview) {
        overview->ReleaseGLObjects();
        overview.reset();
    }
    RgbaImage image;
    if (status != ArchiveStatus::Ready || !DecodePngRgba(file, image)) {
        overviewUnusable = true;
        return ArchiveStatus::NotFound;
    }
    // A picture that decoded but found no device is tried again: a later draw may have one.
    overview = m_services.MakeTexture(image.pixels.data(), int32_t(image.width), int32_t(image.height));
    return overview ? ArchiveStatus::Ready : ArchiveStatus::NotFound;
}

void WorldMapState::StageOverview()
{
    // A missing or undecodable picture still completes the stage, without a texture.
    if (LoadOverviewTexture() == ArchiveStatus::Pending)
        return;
    loadStage = 7;
}

void WorldMapState::StageDetail()
{
    std::vector<uint8_t> file;
    const ArchiveStatus status = m_services.FetchImage(kDetailGroup, areaId, file);
    if (status == ArchiveStatus::Pending)
        return;
    detailImage.clear();
    imageWidth = imageHeight = squaresAcross = squaresDown = 0;
    PacketBuffer in = PacketBuffer::View(file.data(), file.size());
    const uint32_t length = status == ArchiveStatus::Ready ? in.ReadU32() : 0;
    // The file is a four-byte length, a PNG of that many bytes, and then the overlay entries.
    // Checking the length against what remains keeps the spans below inside the file; a short file
    // gives neither image nor overlays.
    const bool whole = status == ArchiveStatus::Ready && !in.HasError() && length <= in.Remaining();
    if (whole) {
        const std::span<const uint8_t> png(file.data() + 4, length);
        // An image larger than the area would give squares the area has no tiles for.
        BoundedSink sink(detailImage, areaWidth, areaHeight);
        if (DecodePngInto(png, sink)) {
            imageWidth = int32_t(sink.width);
            imageHeight = int32_t(sink.height);
            const auto* bytes = reinterpret_cast<const uint8_t*>(detailImage.data());
            // The conversion works in place: FromBytes reads the four bytes of a pixel before the
            // result overwrites the same four bytes.
            for (size_t i = 0; i < detailImage.size(); ++i)
                detailImage[i] = FromBytes(bytes + i * 4);
            // Only whole 64-pixel squares count, so an image 200 pixels wide has three squares
            // across and its last 8 columns are never shown.
            squaresAcross = imageWidth >> 6;
            squaresDown = imageHeight >> 6;
        } else {
            detailImage.clear();
        }
    }
    overlays.assign(size_t(squaresAcross) * size_t(squaresDown), {});
    if (whole) {
        PacketBuffer entries = PacketBuffer::View(file.data() + 4 + length, file.size() - 4 - length);
        // Two colours and the tile number at four bytes each, plus the blend and pattern bytes. A
        // shorter remainder at the end of the file is ignored.
        constexpr size_t kEntryBytes = 14;
        while (entries.Remaining() >= kEntryBytes) {
            const uint32_t tile = entries.ReadU32();
            WorldMapOverlay overlay;
            overlay.clearColour = entries.ReadU32();
            overlay.setColour = entries.ReadU32();
            overlay.blend = entries.ReadU8() != 0 ? 1 : 0;
            overlay.pattern = entries.ReadU8();
            // Tiles are numbered row by row across the area: with areaWidth 320, tile 1000 is x =
            // 40, z = 3.
            const auto x = int64_t(tile % uint32_t(areaWidth));
            const auto z = int64_t(tile / uint32_t(areaWidth));
            // Entries outside the area or the detail image's squares are dropped.
            if (z >= areaHeight || x / 64 >= squaresAcross || z / 64 >= squaresDown)
                continue;
            overlay.x = uint8_t(x % 64);
            overlay.z = uint8_t(z % 64);
            overlays[size_t(z / 64) * size_t(squaresAcross) + size_t(x / 64)].push_back(overlay);
        }
    }
    // A missing or undecodable image does not hold the map back; it becomes ready with no squares,
    // and BuildSquarePixels then returns nothing.
    loadStage = kReadyStage;
}

// Adds an element unless the same id already stands on the same tile and level, as can happen when
// an object and a static entry name the same one. The id check here is what allows RefreshElements
// to index elementCache directly.
void WorldMapState::AddElement(int32_t level, int32_t x, int32_t z, int32_t elementId)
{
    // Ids beyond the element definitions have no definition to draw from.
    if (elementId < 0 || size_t(elementId) >= elementDisabled.size())
        return;
    for (const WorldMapElement& e : elements)
        if (e.level == level && e.tileX == x && e.tileZ == z && e.elementId == elementId)
            return;
    WorldMapElement entry;
    entry.level = level;
    entry.tileX = x;
    entry.tileZ = z;
    entry.elementId = elementId;
    elements.push_back(entry);
}

bool WorldMapState::MouseToPosition(int32_t rectX, int32_t rectY, int32_t rectWidth, int32_t rectHeight, int32_t mx,
                                    int32_t my, WorldMapPosition& world) const
{
    if (!area || loadStage < 2)
        return false;
    // The width in pixels of a cell of 8 tiles, rounded up to a whole pixel: scale 8 gives 32, or
    // 4 pixels per tile.
    const auto cell = int32_t(std::ceil(4.0f * scale));
    if (cell <= 0)
        return false;
    // Screen position of the area's south-west corner. With centreX 80, a cell of 32 and a
    // rectangle 400 wide at 0, left is 200 - 320 = -120; the pointer at 200 then maps back to tile
    // 80.
    const int32_t left = rectX + int32_t(double(rectWidth) * 0.5 - double(centreX) * 0.125 * cell);
    const int32_t bottom = rectY + int32_t((double(centreZ) + 0.5) * 0.125 * cell + double(rectHeight) * 0.5);
    if (mx < left || my > bottom || mx > left + cell * int32_t(areaWidth * 0.125)
        || my < bottom - cell * int32_t(areaHeight * 0.125))
        return false;
    const auto x = int32_t(std::floor(double(mx - left) / cell * 8.0 + 0.5)) + originX;
    // Screen y grows downwards and z northwards, so the distance is taken up from the bottom edge.
    // Adding 0.5 before the floor rounds to the nearest tile.
    const auto z = int32_t(std::floor(double(bottom - my) / cell * 8.0 + 0.5)) + originZ;
    return area->MapToWorld({ 0, x, z }, world);
}

// Steps through the elements that are listed and visible, resuming after the last one returned.
// After the end it keeps returning false until elementCursor is set back. An element whose
// definition is not ready is passed over, not waited for.
bool WorldMapState::NextElement(int32_t& elementId, int32_t& packedPosition)
{
    while (elementCursor < int32_t(elements.size())) {
        ++elementCursor;
        if (elementCursor >= int32_t(elements.size()))
            break;
        const WorldMapElement& e = elements[size_t(elementCursor)];
        WorldMapElementInfo info;
        if (!m_services.DefinitionsReady() || m_services.Element(e.elementId, info) != ArchiveStatus::Ready)
            continue;
        if (!info.listed || !info.visible)
            continue;
        elementId = e.elementId;
        // Level above two 14-bit map coordinates: level 1 at 3200, 3200 packs to 268435456 +
        // 52428800 + 3200 = 320867456.
        packedPosition = int32_t(uint32_t(e.level) << 28 | uint32_t(originX + e.tileX) << 14 | uint32_t(originZ + e.tileZ));
        return true;
    }
    return false;
}

// Advances the view by one step per call, so the speed of panning, zooming and flashing follows
// how often it is called.
void WorldMapState::AnimateView()
{
    bool zoomFinished = false;
    if (scale != targetScale) {
        const bool shrinking = targetScale <= scale;
        const float next = shrinking ? scale * 0.9f : scale * 1.1f;
        // The scale changes by a tenth of itself and snaps to the target once it would reach or
        // pass it; without the snap it could step back and forth around the target for good.
        if (shrinking ? next <= targetScale : next >= targetScale) {
            scale = targetScale;
            zoomFinished = true;
        } else {
            scale = next;
        }
    }
    bool panned = false;
    auto pan = [&panned](int32_t& centre, int32_t target) {
        if (centre == target)
            return;
        const int32_t d = target - centre;
        // Moves an eighth of the remaining distance, or one tile when eight or fewer are left: 100
        // gives 12, 15 gives 1, and -3 gives -1. The divisor is never larger than the distance, so
        // the step cannot be 0, and the early return rules out dividing by zero.
        centre += d / std::min(std::abs(d), 8);
        panned = true;
    };
    pan(centreX, targetCentreX);
    pan(centreZ, targetCentreZ);
    if (panned || zoomFinished)
        ClampCentre();
    WorldMapFlashes::Tick(flashElements, flashPeriod, flashForever);
    WorldMapFlashes::Tick(flashCategories, flashPeriod, flashForever);
}

void WorldMapState::RefreshElements(uint64_t now)
{
    // Limits the rebuild to once per interval. A lastRefresh of 0, as Reset leaves it, forces one
    // at once.
    if (lastRefresh != 0 && now - lastRefresh < kRefreshMilliseconds)
        return;
    lastRefresh = now;
    // The cache is rebuilt from nothing, so a filled slot means that the element passed all the
    // tests below and may be shown.
    for (auto& slot : elementCache)
        slot.reset();
    for (const WorldMapElement& e : elements) {
        auto& slot = elementCache[size_t(e.elementId)];
        // Elements with the same id share one slot, so an accepted id is not looked up again for
        // its other tiles.
        if (slot)
            continue;
        auto info = std::make_unique<WorldMapElementInfo>();
        if (m_services.Element(e.elementId, *info) != ArchiveStatus::Ready || !info->enabled || !info->visible)
            continue;
        if (info->id >= 0 && size_t(info->id) < elementDisabled.size() && elementDisabled[size_t(info->id)] != 0)
            continue;
        // A category seen for the first time is entered as not hidden; an existing setting is left
        // as it is.
        if (categoryHidden.try_emplace(info->category, false).first->second)
            continue;
        // The size class is checked against 0 to 2 before it indexes hideLabelled. Elements
        // without label text are not affected by that setting.
        if (!info->labelText.IsEmpty() && info->labelSizeClass >= 0 && info->labelSizeClass <= 2
            && hideLabelled[size_t(info->labelSizeClass)])
            continue;
        slot = std::move(info);
    }
}

// Picks the texture side for a 64-tile square. The upper limits are exclusive, so 8.0 gives 256
// and 4.0 gives 64, while 3.0 itself still gives 64. Results must be 32 or a multiple of 64, or
// BuildSquarePixels returns nothing.
int32_t WorldMapState::ResolutionFor(float scale)
{
    if (scale > 8.0f)
        return 512;
    if (scale > 6.0f)
        return 256;
    if (scale > 4.0f)
        return 128;
    if (scale >= 3.0f)
        return 64;
    return 32;
}

std::vector<uint32_t> WorldMapState::BuildSquarePixels(int32_t squareX, int32_t squareZ, int32_t resolution) const
{
    // Only squares wholly inside the detail image are read.
    if (squareX < 0 || squareZ < 0 || squareX >= squaresAcross || squareZ >= squaresDown
        || (resolution != 32 && (resolution < 64 || resolution % 64 != 0)))
        return {};
    auto imagePixel = [&](int32_t row, int32_t column) {
        // Texture row 0 is the square's north row; the image's rows grow northwards.
        const int32_t imageRow = (squareZ + 1) * 64 - 1 - row;
        return detailImage[size_t(imageRow) * size_t(imageWidth) + size_t(squareX * 64 + column)];
    };
    const auto res = size_t(resolution);
    std::vector<uint32_t> out(res * res);
    // At 32 each output pixel averages 2 x 2 image pixels. The channels are summed separately so
    // that none can carry into the next, and alpha is set to opaque.
    if (resolution == 32) {
        for (int32_t r = 0; r < 32; ++r) {
            for (int32_t c = 0; c < 32; ++c) {
                uint32_t sums[3] = {};
                for (int32_t dr = 0; dr < 2; ++dr)
                    for (int32_t dc = 0; dc < 2; ++dc) {
                        const uint32_t p = imagePixel(r * 2 + dr, c * 2 + dc);
                        sums[0] += p >> 24;
                        sums[1] += (p >> 16) & 0xff;
                        sums[2] += (p >> 8) & 0xff;
                    }
                out[size_t(r) * res + size_t(c)] = (sums[0] / 4) << 24 | (sums[1] / 4) << 16 | (sums[2] / 4) << 8 | 0xff;
            }
        }
    } else {
        // Each image row is widened once (every pixel n times) and its first output row copied
        // to the n - 1 below it.
        const auto n = size_t(resolution / 64);
        for (int32_t r = 0; r < 64; ++r) {
            // Reads the same flipped row as imagePixel: for squareZ 0, output row 0 comes from
            // image row 63.
            const uint32_t* source = &detailImage[size_t((squareZ + 1) * 64 - 1 - r) * size_t(imageWidth) + size_t(squareX * 64)];
            uint32_t* first = out.data() + size_t(r) * n * res;
            for (size_t c = 0; c < 64; ++c)
                std::fill_n(first + c * n, n, source[c]);
            for (size_t k = 1; k < n; ++k)
                std::copy_n(first, res, first + k * res);
        }
    }
    // Output pixels per tile, which is also the mask side to ask for. At 32 four tiles share one
    // pixel, so among their overlays the later one is painted over the earlier.
    const int32_t n = resolution == 32 ? 1 : resolution / 64;
    for (const WorldMapOverlay& o : overlays[size_t(squareZ) * size_t(squaresAcross) + size_t(squareX)]) {
        // The pattern byte holds the shape in its low six bits and the rotation in the top two. A
        // shape outside 1 to 8 gives an empty mask and the overlay is skipped.
        const std::span<const uint8_t> mask = WorldMapShapeMasks::Mask(o.pattern & 63, o.pattern >> 6, n);
        if (mask.empty())
            continue;
        const int32_t column = resolution == 32 ? o.x / 2 : o.x * n;
        // Rows count from the north: at resolution 256, where n is 4, an overlay at x = 10, z = 63
        // starts at column 40, row 0.
        const int32_t row = resolution == 32 ? (63 - o.z) / 2 : (63 - o.z) * n;
        const bool blend = o.blend != 0;
        for (int32_t mr = 0; mr < n; ++mr) {
            uint32_t* pixels = out.data() + size_t(row + mr) * res + size_t(column);
            const uint8_t* bits = mask.data() + size_t(mr * n);
            for (int32_t mc = 0; mc < n; ++mc)
                pixels[mc] = Paint(pixels[mc], bits[mc] != 0 ? o.setColour : o.clearColour, blend);
        }
    }
    return out;
}

// Keeps textures for the squares asked for and drops those unused for too long. The first loop
// stamps each requested square with now; the second relies on that stamp to tell them from older
// entries. The time must not run backwards, because the age is an unsigned difference.
void WorldMapState::UpdateSquareCache(std::span<const std::pair<int32_t, int32_t>> squares, uint64_t now)
{
    for (const auto& square : squares) {
        const int32_t sx = square.first;
        const int32_t sz = square.second;
        auto it = std::find_if(squareCache.begin(), squareCache.end(),
                               [&](const WorldMapSquareTexture& e) { return e.squareX == sx && e.squareZ == sz; });
        if (it != squareCache.end()) {
            it->lastUsed = now;
        } else {
            WorldMapSquareTexture entry;
            entry.squareX = sx;
            entry.squareZ = sz;
            entry.lastUsed = now;
            squareCache.push_back(std::move(entry));
        }
    }
    const int32_t target = ResolutionFor(scale);
    for (auto it = squareCache.begin(); it != squareCache.end();) {
        if (now - it->lastUsed > kSquareLifetimeMilliseconds) {
            if (it->image)
                it->image->ReleaseGLObjects();
            it = squareCache.erase(it);
            continue;
        }
        // Only squares requested in this call are rebuilt for a new scale; the others keep their
        // old size until they are asked for again or expire.
        if (it->lastUsed == now && it->resolution != target) {
            // Recorded before the build, so a square without pixels or without a texture is not
            // tried again on each call at the same resolution.
            it->resolution = int16_t(target);
            const std::vector<uint32_t> pixels = BuildSquarePixels(it->squareX, it->squareZ, target);
            if (it->image)
                it->image->ReleaseGLObjects();
            it->image.reset();
            if (!pixels.empty()) {
                const std::vector<uint8_t> bytes = ToBytes(pixels);
                it->image = m_services.MakeTexture(bytes.data(), target, target);
            }
        }
        ++it;
    }
}

} // namespace hvn
