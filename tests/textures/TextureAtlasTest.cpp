/*
 * Checks the material settings encoder, the texture atlas and the manager that hands out atlas
 * bindings. The encoder tests compare stored bytes with expected values. The fixture joins a
 * manager, a material table and fake texture groups to a recording device, so tests read uploads,
 * copies and storage from one shared log. Requests are admitted as whole lists into an atlas;
 * bindings count materials and textures, dropping a binding lowers those counts, and the manager's
 * frame step then reclaims what fell to zero. The last tests run atlases without a device and
 * check allocation counts and request order.
 */
#include "RecordingAtlasDevice.h"
#include "TextureGroupFixtures.h"

#include "core/Allocator.h"
#include "gl/TextureFormat.h"
#include "textures/MaterialRecord.h"
#include "textures/MaterialSettingsBlock.h"
#include "textures/TextureAtlas.h"
#include "textures/TextureManager.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <limits>
#include <thread>

namespace hvn::test {
namespace {

// A raw archive group: level count, edge and height (big-endian), then the RGBA chain, each
// level filled with its own byte.
std::vector<uint8_t> RawGroup(uint32_t edge, uint32_t levels)
{
    // The level count takes a single byte, so a group made here can name at most 255 levels.
    std::vector<uint8_t> bytes {uint8_t(levels)};
    for (uint32_t value : {edge, edge}) {
        // High byte first: an edge of 64 is written as 0, 0, 0, 64, once as the edge and once as
        // the height.
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(uint8_t(value >> shift));
    }
    for (uint32_t level = 0; level < levels; ++level) {
        // The side halves per level, so an edge of 64 with 7 levels ends at side 1. Asking for
        // more levels than that gives side 0, which adds no bytes although the header still counts
        // the level.
        const uint32_t side = edge >> level;
        // The fill byte tells levels apart in the device log: level 0 is 0x10 and level 6 is 0x16,
        // which the upload test reads back.
        bytes.insert(bytes.end(), size_t(side) * side * 4, uint8_t(0x10 + level));
    }
    return bytes;
}

// An id of -1 with size 0 stands for a place without a texture. The request's flag keeps its
// default, since these tests look at ids and sizes.
AtlasMaterialRequest Request(int32_t materialId, std::array<int32_t, 3> ids, std::array<int32_t, 3> sizes)
{
    AtlasMaterialRequest request;
    request.materialId = materialId;
    request.textureIds = ids;
    request.textureSizes = sizes;
    return request;
}

// Materials without textures: only settings slots.
std::vector<AtlasMaterialRequest> BareRequests(int32_t firstId, int32_t count)
{
    std::vector<AtlasMaterialRequest> requests;
    for (int32_t i = 0; i < count; ++i)
        requests.push_back(Request(firstId + i, {-1, -1, -1}, {0, 0, 0}));
    return requests;
}

// What admission may change, for before/after comparisons.
struct AtlasSnapshot {
    // A copy of the grid, so the comparison after a failed admission covers single cells as well
    // as totals.
    std::vector<AtlasCell> cells;
    size_t slots = 0;
    size_t materials = 0;
    int32_t settingsSlots = 0;

    // Memberwise comparison, so a field added here joins the before and after checks by itself.
    // Reference counts are not captured; tests that care about them read the entries directly.
    bool operator==(const AtlasSnapshot&) const = default;
};

AtlasSnapshot Snapshot(const TextureAtlas& atlas)
{
    return AtlasSnapshot {atlas.Grid().Cells(), atlas.SlotCount(), atlas.MaterialCount(), atlas.SettingsSlotCount()};
}

// Shared setup for tests that need a device. The log is held by both the fixture and the device,
// so a test can change a feature in it after SetUp and the next atlas follows the new value.
class TextureAtlasTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        log->features.pixelUnpackBuffers = true;
        log->features.samplingA = true;
        manager.SetAtlasDevice(std::make_unique<RecordingAtlasDevice>(log));
        manager.SetMaterialTable(&table);
        // Detail 1 is the starting point because it keeps the textures of both record layouts;
        // detail 0 drops or reduces them, and tests that want that set it themselves.
        manager.SetTextureDetail(1);
    }

    // Material `id` of the normal layout with a primary texture.
    MaterialRecord& AddRecord(int32_t id)
    {
        Vector<MaterialRecord>& records = table.Records();
        // Records are found by index, so the table grows until the id is a valid index and the
        // gaps hold default records. The id must not be negative, as the cast would turn it into a
        // huge size. Growing may move the records: finish filling one record before adding the
        // next, because an earlier reference may no longer hold.
        while (records.Size() <= size_t(id))
            records.PushBack(MaterialRecord {});
        MaterialRecord& record = records[size_t(id)];
        record.valid = 1;
        record.id = id;
        return record;
    }

    // Builds an atlas directly instead of through a binding request, so no binding counts its
    // materials and a test sees the result of admission alone.
    SharedPtr<TextureAtlas> NewAtlas(AtlasKind kind = AtlasKind::Default)
    {
        SharedPtr<TextureAtlas> atlas = MakeHeapShared<TextureAtlas>(&manager, 0, manager.GetAtlasConfig(), kind, false);
        // The reserved entries come first and the rebuild after them. Together they leave a usable
        // atlas with its storage created and its default settings blocks written. Atlases without
        // a manager, used further down, stop after the first step.
        atlas->InitReserved();
        atlas->Rebuild();
        return atlas;
    }

    std::shared_ptr<AtlasDeviceLog> log = std::make_shared<AtlasDeviceLog>();
    FakeTextureGroups groups;
    MaterialTable table;
    // Declared last so that it is destroyed first: it refers to the groups and holds a pointer to
    // the table, and both must outlive it.
    TextureManager manager {groups};
};

// The encodings of the settings block, including archive floats out of every field's range.
TEST(MaterialSettingsBlockTest, FieldEncodings)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float huge = 1.0e30f;
    struct Case {
        const char* what;
        uint32_t got;
        uint32_t expected;
    };
    // The uv rows map -2 to 2 onto 0 to 65535, with the middle 32767.5 cut to 32767. Refraction
    // keeps a 16-bit value in its upper two bytes, high byte first: 2.5 x 6553.5 = 16383.75
    // becomes 0x3FFF, and 0.5 gives 3276 or 0x0CCC. In the wrap rows U uses bits 0 and 2 and V
    // bits 1 and 3: modes 0 and 3 set the lower pair, mode 1 the upper pair, mode 2 neither.
    const Case cases[] = {
        {"normal scale 0", MaterialSettingsBlock::EncodeNormalScale(0.0f), 20400},
        {"normal scale NaN", MaterialSettingsBlock::EncodeNormalScale(nan), 0},
        {"normal scale huge", MaterialSettingsBlock::EncodeNormalScale(huge), 0xFFFF},
        {"normal scale -huge", MaterialSettingsBlock::EncodeNormalScale(-huge), 0},
        {"uv -2", MaterialSettingsBlock::EncodeUv(-2.0f), 0},
        {"uv 0", MaterialSettingsBlock::EncodeUv(0.0f), 32767},
        {"uv 2", MaterialSettingsBlock::EncodeUv(2.0f), 65535},
        {"uv huge", MaterialSettingsBlock::EncodeUv(huge), 65535},
        {"uv NaN", MaterialSettingsBlock::EncodeUv(nan), 0},
        {"refraction 2.5", MaterialSettingsBlock::EncodeRefraction(2.5f), 255u | (191u << 8) | (0x3Fu << 16) | (0xFFu << 24)},
        {"refraction 0", MaterialSettingsBlock::EncodeRefraction(0.0f), 0},
        {"refraction NaN", MaterialSettingsBlock::EncodeRefraction(nan), 0},
        {"refraction huge", MaterialSettingsBlock::EncodeRefraction(huge), 0xFFFFFFFFu},
        {"refraction 0.5", MaterialSettingsBlock::EncodeRefraction(0.5f), 127u | (0x0Cu << 16) | (0xCCu << 24)},
        {"wrap 2 and 2", MaterialSettingsBlock::EncodeWrapBits(2, 2), 0},
        {"wrap 0 and 1", MaterialSettingsBlock::EncodeWrapBits(0, 1), 1 | 8},
        {"wrap 3 and 0", MaterialSettingsBlock::EncodeWrapBits(3, 0), 3},
        {"wrap 1 and 3", MaterialSettingsBlock::EncodeWrapBits(1, 3), 4 | 2},
    };
    // EXPECT rather than ASSERT, so one wrong encoding does not hide the rows after it.
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.what;
}

// Every case of the independent encoder gives the same 48 bytes.
TEST(MaterialSettingsBlockTest, BlocksEqualTheReferenceEncoder)
{
    std::ifstream in(std::string(KILN_MATERIAL_SETTINGS_REFERENCE) + "/blocks.txt");
    // A missing reference file has to stop the test here; otherwise the loop would run zero times
    // and compare nothing.
    ASSERT_TRUE(in) << KILN_MATERIAL_SETTINGS_REFERENCE;
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        std::istringstream tokens(line);
        std::vector<std::string> t;
        for (std::string token; tokens >> token;)
            t.push_back(token);
        // A line is a label, 17 record fields, three triples of x, y and size, and the expected
        // hex string: 28 tokens. The fixed indices below depend on this count, so a short, long or
        // blank line ends the test before any token is read by index.
        ASSERT_EQ(t.size(), 1u + 17u + 9u + 1u) << line;
        // Floats go through strtof, which also accepts text such as nan and inf, so out-of-range
        // inputs can be listed in the file.
        const auto f = [&](size_t i) { return std::strtof(t[i].c_str(), nullptr); };
        const auto n = [&](size_t i) { return std::strtol(t[i].c_str(), nullptr, 10); };
        MaterialRecord record;
        record.altLayout = uint8_t(n(1));
        record.wrapU = uint8_t(n(2));
        record.wrapV = uint8_t(n(3));
        record.uvAnim[0] = f(4);
        record.uvAnim[1] = f(5);
        record.viewportMapUVScale[0] = f(6);
        record.viewportMapUVScale[1] = f(7);
        record.viewportMapUVAnimation[0] = f(8);
        record.viewportMapUVAnimation[1] = f(9);
        record.specular = f(10);
        record.specularScale = f(11);
        record.normalScale = f(12);
        record.refraction = f(13);
        record.emissiveColour = int32_t(n(14));
        record.emissiveScale = f(15);
        record.fresnelExponent = f(16);
        record.nonMetalSpecular = f(17);
        uint32_t xs[3];
        uint32_t ys[3];
        uint32_t sizes[3];
        // The triples start at token 18: texture 0 reads tokens 18 to 20, texture 1 reads 21 to 23
        // and texture 2 reads 24 to 26, which leaves token 27 for the hex string.
        for (size_t j = 0; j < 3; ++j) {
            xs[j] = uint32_t(n(18 + j * 3));
            ys[j] = uint32_t(n(19 + j * 3));
            sizes[j] = uint32_t(n(20 + j * 3));
        }
        MaterialSettingsBlock block;
        // Encoding the record and storing the coordinates are two separate steps; the reference
        // bytes hold the result of both.
        block.Encode(record);
        block.StoreTextureCoords(xs, ys, sizes);
        std::string hex;
        for (uint8_t byte : block.Bytes()) {
            static const char kDigits[] = "0123456789abcdef";
            // High nibble first and lower-case digits, to match the text in the file: the byte
            // 0x1F becomes "1f".
            hex += kDigits[byte >> 4];
            hex += kDigits[byte & 15];
        }
        EXPECT_EQ(hex, t.back()) << t[0];
        ++cases;
    }
    // Guards against a file that opens but holds few or no cases.
    EXPECT_GE(cases, 10);
}

TEST(MaterialSettingsBlockTest, NormalLayoutValuesAndCoordinates)
{
    struct Case {
        float specular;
        uint32_t stored;
    };
    // The stored value is the specular times 255 after clamping. 10 gives 2550; 2 is raised to 5
    // and gives 1275; 40 is lowered to 32 and gives 8160. NaN ends as 0, not as the lower limit.
    for (const Case c : {Case {2.0f, 1275}, Case {40.0f, 8160}, Case {10.0f, 2550},
                         Case {std::numeric_limits<float>::quiet_NaN(), 0}}) {
        MaterialRecord record;
        record.specular = c.specular;
        record.normalScale = 0.0f;
        MaterialSettingsBlock block;
        block.Encode(record);
        // A block is 3 texels wide and 4 high at 4 bytes a texel, 48 bytes in all. Row 1 therefore
        // starts at byte 12.
        const auto bytes = block.Bytes();
        // Texel (0,1): specular in R and G, normal scale in B and A, high bytes first.
        EXPECT_EQ(uint32_t(bytes[12] << 8 | bytes[13]), c.stored) << c.specular;
        EXPECT_EQ(uint32_t(bytes[14] << 8 | bytes[15]), 20400u);
    }
    MaterialRecord record;
    record.wrapU = 2;
    record.wrapV = 2;
    MaterialSettingsBlock block;
    block.Encode(record);
    // Chosen to pass the 8-bit limit in one x and one y. 300 keeps the low byte 300 - 256 = 44 and
    // 256 keeps 0; the ninth bits are collected in byte 6. The third entry is zero because this
    // layout has two textures.
    const uint32_t xs[3] {300, 7, 0};
    const uint32_t ys[3] {5, 256, 0};
    const uint32_t sizes[3] {16, 999, 0};
    block.StoreTextureCoords(xs, ys, sizes);
    const auto bytes = block.Bytes();
    EXPECT_EQ(bytes[0], 44);
    EXPECT_EQ(bytes[1], 5);
    EXPECT_EQ(bytes[2], 7);
    EXPECT_EQ(bytes[3], 0);
    EXPECT_EQ(bytes[4], 16);
    // Edges past 8 bits saturate.
    EXPECT_EQ(bytes[5], 255);
    // High bits: x0 (bit 0) and y1 (bit 3); both wraps mirrored give no wrap bits.
    EXPECT_EQ(bytes[6], 1 | 8);
    EXPECT_EQ(bytes[7], 0);
    // Storing coordinates also sets this flag, which marks the block as complete rather than
    // merely encoded.
    EXPECT_TRUE(block.coordsStored);
}

TEST(MaterialSettingsBlockTest, AlternativeLayout)
{
    MaterialRecord record;
    record.altLayout = 1;
    record.emissiveColour = 0x123456;
    record.emissiveScale = 64.0f;
    record.fresnelExponent = 1.0f;
    record.nonMetalSpecular = 2.0f;
    // Infinity checks that the clamp comes before the conversion to an integer, where an infinite
    // float would have no defined result.
    record.specularScale = std::numeric_limits<float>::infinity();
    record.refraction = 2.5f;
    MaterialSettingsBlock block;
    block.Encode(record);
    // Only the third texture passes 255 here, so the high bits expected in the last byte can come
    // from no other coordinate: 300 leaves 44 and 260 leaves 4.
    const uint32_t xs[3] {1, 2, 300};
    const uint32_t ys[3] {3, 4, 260};
    const uint32_t sizes[3] {4, 8, 16};
    block.StoreTextureCoords(xs, ys, sizes);
    const auto b = block.Bytes();
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 4, b.begin() + 8), (std::vector<uint8_t> {44, 4, 0xFF, 0xFF}));
    // The three edges, then the wrap bits 1 and 2 of a record whose wrap modes were left at their
    // defaults.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 8, b.begin() + 12), (std::vector<uint8_t> {4, 8, 16, 1 | 2}));
    // Specular scale clamped to 8192: 8192 x 7.99987... = 65535.
    EXPECT_EQ(uint32_t(b[16] << 8 | b[17]), 65535u);
    // The emissive colour 0x123456 is stored as red, green and blue bytes, followed by the
    // emissive scale, which reaches 255 for 64.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 20, b.begin() + 24), (std::vector<uint8_t> {0x12, 0x34, 0x56, 0xFF}));
    // The same four bytes as the refraction 2.5 row of the field test, so both layouts share that
    // encoding.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 24, b.begin() + 28), (std::vector<uint8_t> {255, 191, 0x3F, 0xFF}));
    // Non-metal specular clamped to 1, fresnel 1 x 6553.5, high bits x2 (bit 4) and y2 (bit 5).
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 28, b.begin() + 32), (std::vector<uint8_t> {255, 0x19, 0x99, 0x30}));
}

TEST_F(TextureAtlasTest, NewAtlasHasItsReservedEntries)
{
    SharedPtr<TextureAtlas> atlas = NewAtlas();
    EXPECT_EQ(atlas->SettingsSlotCount(), 4);
    EXPECT_EQ(atlas->SlotCount(), 4u);
    // Reserved textures have the ids -1 to -4 and sit side by side in the top row, 8 cells apart:
    // a border of 2 cells on each side and 4 cells of image. The count of -1 sets them apart from
    // entries counted by bindings.
    for (int32_t k = 1; k <= 4; ++k) {
        const AtlasTextureEntry* slot = atlas->FindSlot(-k);
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->cellX, uint32_t(k - 1) * 8);
        EXPECT_EQ(slot->cellY, 0u);
        EXPECT_EQ(slot->refCount, -1);
        uint16_t packed = 0;
        EXPECT_TRUE(atlas->GetSettingsSlotXY(-k, packed));
        // For the first row of settings slots the packed position equals the slot number, since
        // the column sits in the low byte and the row above it.
        EXPECT_EQ(packed, k - 1);
    }
    // The default blocks go to slots 0 to 3 directly; the normal and alternative defaults (slots
    // 1 and 3) become the reset buffers.
    const auto settings = log->Of("MaterialSettings", "upload");
    ASSERT_EQ(settings.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
        // Each settings slot is 3 texels wide, so slots 0 to 3 start at x 0, 3, 6 and 9.
        EXPECT_EQ(settings[k].x, int32_t(k * 3));
        EXPECT_EQ(settings[k].mode, 1);
    }
    const auto buffers = log->Of("", "buffer");
    ASSERT_EQ(buffers.size(), 2u);
    EXPECT_EQ(buffers[0].bytes, settings[1].bytes);
    EXPECT_EQ(buffers[1].bytes, settings[3].bytes);
}

TEST_F(TextureAtlasTest, SameListTwiceChangesNothingAndSharedTexturesArePlacedOnce)
{
    SharedPtr<TextureAtlas> atlas = NewAtlas();
    // Three materials name four textures, but texture 10 appears twice. The atlas ends with three
    // new texture entries and three new settings slots on top of its four reserved ones.
    std::vector<AtlasMaterialRequest> list {Request(1, {10, 11, -1}, {64, 64, 0}), Request(2, {10, -1, -1}, {64, 0, 0}),
                                            Request(3, {12, -1, -1}, {32, 0, 0})};
    ASSERT_TRUE(atlas->AdmitMaterials(list));
    EXPECT_EQ(atlas->SlotCount(), 4u + 3u);
    EXPECT_EQ(atlas->SettingsSlotCount(), 7);
    const auto first = atlas->GetMaterialTextureCoords(1, atlas->Border());
    const auto second = atlas->GetMaterialTextureCoords(2, atlas->Border());
    // Two materials that share a texture must point at the same cells, not at two copies.
    EXPECT_EQ(first[0], second[0]);
    const AtlasSnapshot before = Snapshot(*atlas);
    const size_t calls = log->calls.size();
    ASSERT_TRUE(atlas->AdmitMaterials(list));
    EXPECT_EQ(Snapshot(*atlas), before);
    // The device log must stay as long as it was. Admitting residents again must not upload, reset
    // or copy anything, or the cost would return with each repeated request.
    EXPECT_EQ(log->calls.size(), calls);
}

TEST_F(TextureAtlasTest, FullAtlasRollsBackToTheSameState)
{
    SharedPtr<TextureAtlas> atlas = NewAtlas();
    // Fills the settings slots almost to the end: 4 reserved + 1338 here + 1 for material 5000
    // makes 1343. Other tests show that 1344 is the limit, so the list below, with four new
    // materials, cannot fit.
    ASSERT_TRUE(atlas->AdmitMaterials(BareRequests(100, 1338)));
    ASSERT_TRUE(atlas->AdmitMaterials(std::vector {Request(5000, {70, -1, -1}, {128, 0, 0})}));
    const AtlasSnapshot before = Snapshot(*atlas);
    // The third material takes the last slot; the fourth finds none.
    std::vector<AtlasMaterialRequest> list {Request(1, {20, 21, -1}, {256, 256, 0}), Request(2, {70, 22, -1}, {128, 64, 0}),
                                            Request(3, {-1, -1, -1}, {0, 0, 0}), Request(4, {23, -1, -1}, {16, 0, 0})};
    // Admission is all or nothing. By the time it fails, part of the list has been placed, and
    // that part has to be taken out again.
    EXPECT_FALSE(atlas->AdmitMaterials(list));
    EXPECT_EQ(Snapshot(*atlas), before);
    EXPECT_EQ(atlas->FindMaterial(1), nullptr);
    EXPECT_EQ(atlas->FindSlot(20), nullptr);
    // Texture 70 was there before the failed list and is also named by it. The rollback must
    // remove what the list added without touching entries it merely reused.
    EXPECT_NE(atlas->FindSlot(70), nullptr);
    // A texture no region can hold rolls back as well.
    SharedPtr<TextureAtlas> fresh = NewAtlas();
    const AtlasSnapshot empty = Snapshot(*fresh);
    // 4096 pixels are 256 cells, and with a border of 2 on each side the region needs 260, more
    // than the 256 cells of a 4096 wide atlas. Material 1 fits by itself, so its placement has to
    // be undone.
    EXPECT_FALSE(fresh->AdmitMaterials(std::vector {Request(1, {20, -1, -1}, {64, 0, 0}), Request(2, {21, -1, -1}, {4096, 0, 0})}));
    EXPECT_EQ(Snapshot(*fresh), empty);
}

TEST_F(TextureAtlasTest, OneTextureTakesItsRegionAndTheDefaultsFillTheRest)
{
    SharedPtr<TextureAtlas> atlas = NewAtlas();
    ASSERT_TRUE(atlas->AdmitMaterials(std::vector {Request(1, {30, -1, -1}, {256, 0, 0})}));
    const AtlasTextureEntry* slot = atlas->FindSlot(30);
    ASSERT_NE(slot, nullptr);
    // The region includes the border: 2 x 2 + 256 / 16 = 20 cells along each edge, and the loops
    // check that all 400 cells name the texture.
    const uint32_t n = 2 * atlas->Border() + 256 / atlas->CellSize();
    EXPECT_EQ(n, 20u);
    for (uint32_t dy = 0; dy < n; ++dy) {
        for (uint32_t dx = 0; dx < n; ++dx)
            EXPECT_EQ(atlas->Grid().Cell(slot->cellX + dx, slot->cellY + dy).imageId, 30);
    }
    // The cell just right of the region is still free, so the placement claims no more than it
    // computed.
    EXPECT_EQ(atlas->Grid().Cell(slot->cellX + n, slot->cellY).imageId, -1);
    const auto coords = atlas->GetMaterialTextureCoords(1, atlas->Border());
    // Coordinates are in cells and point past the border at the image itself: two cells in from
    // the corner, with an edge of 256 / 16 = 16.
    EXPECT_EQ(coords[0], (std::array<uint32_t, 3> {slot->cellX + 2, slot->cellY + 2, 16}));
    // The missing second and third textures borrow the coordinates of the reserved material -1.
    // That way a shader reading them lands on a default image instead of an unrelated region.
    EXPECT_EQ(coords[1], atlas->GetMaterialTextureCoords(-1, atlas->Border())[1]);
    EXPECT_EQ(coords[2], atlas->GetMaterialTextureCoords(-1, atlas->Border())[2]);
    EXPECT_EQ(coords[1], (std::array<uint32_t, 3> {8 + 2, 2, 4}));
    // The substitution happens when coordinates are asked for; the material itself keeps -1 in its
    // unused places.
    EXPECT_EQ(atlas->FindMaterial(1)->textureIds, (std::array<int32_t, 3> {30, -1, -1}));
}

TEST_F(TextureAtlasTest, SettingsSlotCoordinates)
{
    SharedPtr<TextureAtlas> atlas = NewAtlas();
    // Ids 1 to 40 take the slots 4 to 43, one after another behind the reserved ones.
    ASSERT_TRUE(atlas->AdmitMaterials(BareRequests(1, 40)));
    uint16_t packed = 1;
    ASSERT_TRUE(atlas->GetSettingsSlotXY(40, packed));
    EXPECT_EQ(atlas->FindMaterial(40)->settingsSlot, 43);
    // Slot 43 lies in column 1 of row 1, as a row holds 42 slots: 43 = 42 + 1. Packed that is 1 +
    // 1 x 256 = 257.
    EXPECT_EQ(packed, 257);
    EXPECT_FALSE(atlas->GetSettingsSlotXY(999, packed));
    // A failed lookup overwrites the old 257 with 0, so a caller that ignores the result does not
    // keep a stale position.
    EXPECT_EQ(packed, 0);
}

TEST_F(TextureAtlasTest, BindingsFindCreateAndReuseAtlases)
{
    // An empty list gives an empty binding and creates no atlas.
    EXPECT_FALSE(manager.AcquireAtlasBinding(AtlasKind::Default, {}));
    EXPECT_TRUE(manager.AtlasList().empty());

    const std::vector list {Request(1, {10, -1, -1}, {64, 0, 0})};
    SharedPtr<AtlasBinding> a = manager.AcquireAtlasBinding(AtlasKind::Default, list);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->atlasIndex, 0);
    EXPECT_EQ(a->atlas->FindMaterial(1)->refCount, 1);
    // Resident: the first pass binds without admission.
    const size_t calls = log->calls.size();
    // When a whole list is already resident and counted, the binding just raises the counts, which
    // is why the log does not grow.
    SharedPtr<AtlasBinding> b = manager.AcquireAtlasBinding(AtlasKind::Default, list);
    EXPECT_EQ(b->atlas.Get(), a->atlas.Get());
    EXPECT_EQ(a->atlas->FindMaterial(1)->refCount, 2);
    EXPECT_EQ(log->calls.size(), calls);

    // Kinds never share: an Rgba list of the same material gets atlas 1.
    SharedPtr<AtlasBinding> rgba = manager.AcquireAtlasBinding(AtlasKind::Rgba, list);
    EXPECT_EQ(rgba->atlasIndex, 1);
    EXPECT_EQ(rgba->atlas->SourceFlags() & 0x3F, 0x20u);
    // A full Rgba atlas 1 sends a big list to atlas 2.
    const std::vector big = BareRequests(100, 1340);
    SharedPtr<AtlasBinding> full = manager.AcquireAtlasBinding(AtlasKind::Rgba, big);
    EXPECT_EQ(full->atlasIndex, 2);
    // Atlas 1, unbound and holding only its reserved slots after the frame step, leaves the list.
    rgba = SharedPtr<AtlasBinding>();
    manager.UpdateFrame();
    ASSERT_EQ(manager.AtlasList().size(), 2u);
    EXPECT_EQ(manager.AtlasList()[1].atlasIndex, 2);
    // The next new atlas takes the smallest free index.
    SharedPtr<AtlasBinding> next = manager.AcquireAtlasBinding(AtlasKind::Rgba, BareRequests(5000, 1340));
    EXPECT_EQ(next->atlasIndex, 1);
    ASSERT_EQ(manager.AtlasList().size(), 3u);
    // The list is ordered by atlas index: the new atlas 1 stands before atlas 2 although it was
    // created later.
    EXPECT_EQ(manager.AtlasList()[1].atlasIndex, 1);
}

// Storage is what waits for the render thread: a prepared kind's acquires never make it, the
// prepared atlas outlives its bindings, and other kinds still get atlases of their own.
TEST_F(TextureAtlasTest, APreparedAtlasTakesTheAcquiresWithoutNewStorage)
{
    // A manager without an atlas device cannot prepare anything: the call reports failure and
    // leaves no half-made atlas in the list.
    TextureManager bare {groups};
    EXPECT_FALSE(bare.PrepareAtlas(AtlasKind::Default));
    EXPECT_TRUE(bare.AtlasList().empty());

    ASSERT_TRUE(manager.PrepareAtlas(AtlasKind::Default));
    ASSERT_EQ(manager.AtlasList().size(), 1u);
    EXPECT_EQ(manager.AtlasList()[0].atlasIndex, 0);
    EXPECT_EQ(log->Of("TextureAtlas", "storage").size(), 1u);
    EXPECT_EQ(log->Of("MaterialSettings", "storage").size(), 1u);
    TextureAtlas* prepared = manager.AtlasList()[0].atlas.Get();
    // An unbound atlas holding just its reserved entries would normally leave at this step; being
    // prepared keeps it.
    manager.UpdateFrame();
    ASSERT_EQ(manager.AtlasList().size(), 1u);

    const std::vector list {Request(1, {10, -1, -1}, {64, 0, 0})};
    // Two rounds, because the second one shows that the prepared atlas is still usable after its
    // material was reclaimed, not merely still listed.
    for (int round = 0; round < 2; ++round) {
        SharedPtr<AtlasBinding> binding = manager.AcquireAtlasBinding(AtlasKind::Default, list);
        ASSERT_TRUE(binding);
        EXPECT_EQ(binding->atlas.Get(), prepared);
        EXPECT_EQ(prepared->FindMaterial(1)->refCount, 1);
        binding = SharedPtr<AtlasBinding>();
        manager.UpdateFrame();
        ASSERT_EQ(manager.AtlasList().size(), 1u) << round;
        EXPECT_EQ(manager.AtlasList()[0].atlas.Get(), prepared);
        EXPECT_EQ(prepared->FindMaterial(1), nullptr);
    }
    // Preparing a kind that already has its atlas succeeds without doing the work again, so
    // callers may repeat the call.
    EXPECT_TRUE(manager.PrepareAtlas(AtlasKind::Default));
    EXPECT_EQ(log->Of("TextureAtlas", "storage").size(), 1u);
    EXPECT_EQ(log->Of("MaterialSettings", "storage").size(), 1u);

    // A list that fills the prepared atlas sends the next one to a new atlas, which does make
    // storage and leaves with its last binding.
    SharedPtr<AtlasBinding> filler = manager.AcquireAtlasBinding(AtlasKind::Default, BareRequests(100, 1340));
    ASSERT_EQ(filler->atlas.Get(), prepared);
    // 4 + 1340 slots are taken, which is exactly the limit, so even two bare materials have to go
    // elsewhere.
    SharedPtr<AtlasBinding> overflow = manager.AcquireAtlasBinding(AtlasKind::Default, BareRequests(5000, 2));
    EXPECT_EQ(overflow->atlasIndex, 1);
    EXPECT_EQ(log->Of("TextureAtlas", "storage").size(), 2u);
    overflow = SharedPtr<AtlasBinding>();
    manager.UpdateFrame();
    ASSERT_EQ(manager.AtlasList().size(), 1u);

    // Preparing another kind takes the smallest free index and never serves the first kind.
    ASSERT_TRUE(manager.PrepareAtlas(AtlasKind::Rgba));
    ASSERT_EQ(manager.AtlasList().size(), 2u);
    EXPECT_EQ(manager.AtlasList()[1].atlasIndex, 1);
    EXPECT_EQ(manager.AtlasList()[1].atlas->Kind(), AtlasKind::Rgba);
    EXPECT_EQ(manager.AtlasList()[1].atlas->SourceFlags() & 0x3F, 0x20u);
}

// A material resident in atlases 0 and 1 binds the one of the lower index, without admission.
TEST_F(TextureAtlasTest, AResidentListBindsTheFirstAtlasThatHoldsIt)
{
    SharedPtr<AtlasBinding> first = manager.AcquireAtlasBinding(AtlasKind::Default, BareRequests(1, 1));
    // Atlas 0 is then full, so a list with material 1 and a new one goes to atlas 1.
    SharedPtr<AtlasBinding> filler = manager.AcquireAtlasBinding(AtlasKind::Default, BareRequests(100, 1339));
    ASSERT_EQ(filler->atlasIndex, 0);
    // A list is never split: half of it is resident in atlas 0, yet both materials are placed
    // together in atlas 1. Material 1 then exists twice, with a separate count in each atlas.
    SharedPtr<AtlasBinding> both =
        manager.AcquireAtlasBinding(AtlasKind::Default, std::vector {Request(1, {-1, -1, -1}, {0, 0, 0}),
                                                                     Request(5000, {-1, -1, -1}, {0, 0, 0})});
    ASSERT_EQ(both->atlasIndex, 1);
    ASSERT_EQ(both->atlas->FindMaterial(1)->refCount, 1);
    const size_t calls = log->calls.size();
    SharedPtr<AtlasBinding> again = manager.AcquireAtlasBinding(AtlasKind::Default, BareRequests(1, 1));
    EXPECT_EQ(again->atlasIndex, 0);
    EXPECT_EQ(first->atlas->FindMaterial(1)->refCount, 2);
    EXPECT_EQ(both->atlas->FindMaterial(1)->refCount, 1);
    EXPECT_EQ(log->calls.size(), calls);
}

TEST_F(TextureAtlasTest, ReleasedMaterialsDoNotQualifyAndGoAtTheFrameStep)
{
    const std::vector list {Request(1, {10, 11, -1}, {64, 64, 0})};
    SharedPtr<AtlasBinding> first = manager.AcquireAtlasBinding(AtlasKind::Default, list);
    SharedPtr<AtlasBinding> second = manager.AcquireAtlasBinding(AtlasKind::Default, list);
    // A plain pointer, so that looking at the atlas does not itself hold it alive.
    TextureAtlas* atlas = first->atlas.Get();
    first = SharedPtr<AtlasBinding>();
    EXPECT_EQ(atlas->FindMaterial(1)->refCount, 1);
    EXPECT_EQ(atlas->FindSlot(10)->refCount, 1);
    second = SharedPtr<AtlasBinding>();
    // At count 0 the entries are still in place. Releasing lowers counts only; freeing waits for
    // the frame step, so a material that is quickly asked for again need not be uploaded again.
    EXPECT_EQ(atlas->FindMaterial(1)->refCount, 0);
    EXPECT_EQ(atlas->FindSlot(11)->refCount, 0);
    // Asked again before the frame step: not resident (count 0) but admitted again, so it stays.
    SharedPtr<AtlasBinding> again = manager.AcquireAtlasBinding(AtlasKind::Default, list);
    EXPECT_EQ(again->atlas.Get(), atlas);
    manager.UpdateFrame();
    ASSERT_NE(atlas->FindMaterial(1), nullptr);
    EXPECT_EQ(atlas->FindSlot(10)->refCount, 1);
    // Let go for good: the next frame step frees the material, its slot and its cells.
    const AtlasTextureEntry slot = *atlas->FindSlot(10);
    // With its last binding gone the atlas may leave the manager's list during the frame step.
    // This reference keeps the object alive for the checks that follow.
    SharedPtr<TextureAtlas> keep = again->atlas;
    again = SharedPtr<AtlasBinding>();
    manager.UpdateFrame();
    EXPECT_EQ(atlas->FindMaterial(1), nullptr);
    EXPECT_EQ(atlas->FindSlot(10), nullptr);
    EXPECT_EQ(atlas->Grid().Cell(slot.cellX, slot.cellY).imageId, -1);
    EXPECT_EQ(atlas->SettingsSlotCount(), 4);
}

TEST_F(TextureAtlasTest, UnfittableListsLeaveOneAtlas)
{
    // 1341 bare materials and 4 reserved slots need 1345, one more than even an empty atlas
    // offers.
    const std::vector<AtlasMaterialRequest> tooMany = BareRequests(1, 1341);
    std::vector<SharedPtr<AtlasBinding>> bindings;
    for (int call = 0; call < 100; ++call)
        bindings.push_back(manager.AcquireAtlasBinding(AtlasKind::Default, tooMany));
    // A list that can never fit must not create an atlas per call, or a caller asking each frame
    // would use up texture memory. All 100 calls share one atlas.
    EXPECT_EQ(manager.AtlasList().size(), 1u);
    for (const SharedPtr<AtlasBinding>& binding : bindings) {
        // The caller still gets a binding to an atlas, but none of the materials are in it, as the
        // failed slot lookup below confirms.
        ASSERT_TRUE(binding);
        EXPECT_EQ(binding->atlas.Get(), bindings[0]->atlas.Get());
    }
    uint16_t packed = 7;
    EXPECT_FALSE(bindings[0]->atlas->GetSettingsSlotXY(1, packed));
    EXPECT_EQ(packed, 0);
    // A list that fits still goes where it fits.
    SharedPtr<AtlasBinding> fits = manager.AcquireAtlasBinding(AtlasKind::Default, BareRequests(1, 3));
    EXPECT_EQ(fits->atlas.Get(), bindings[0]->atlas.Get());
    EXPECT_TRUE(fits->atlas->GetSettingsSlotXY(1, packed));
}

TEST_F(TextureAtlasTest, SourceFlagsFollowTheDevice)
{
    struct Case {
        bool s3tc;
        bool etc2;
        bool srgb;
        int32_t detail;
        AtlasKind kind;
        uint32_t flags;
        uint32_t format;
    };
    // Compression is used at detail 1 when the device offers it. Detail 2 gives the uncompressed
    // 0x20 even with s3tc or etc2, and so does the Rgba kind. The srgb feature adds 0x80 to the
    // flags and moves the format to the next number, as in 0x02 with 27 and 0x82 with 28.
    const Case cases[] = {
        {true, false, false, 1, AtlasKind::Default, 0x02, 27},   {true, false, true, 1, AtlasKind::Default, 0x82, 28},
        {true, false, false, 2, AtlasKind::Default, 0x20, 7},    {false, true, false, 1, AtlasKind::Default, 0x04, 31},
        {false, true, false, 2, AtlasKind::Default, 0x20, 7},    {false, false, false, 0, AtlasKind::Default, 0x20, 7},
        {true, false, true, 0, AtlasKind::Rgba, 0xA0, 8},
    };
    for (const Case& c : cases) {
        log->features.s3tc = c.s3tc;
        log->features.etc2 = c.etc2;
        log->features.srgb = c.srgb;
        manager.SetTextureDetail(c.detail);
        // Cleared per case so that the single storage call found below belongs to the atlas just
        // made.
        log->calls.clear();
        SharedPtr<TextureAtlas> atlas = NewAtlas(c.kind);
        EXPECT_EQ(atlas->SourceFlags(), c.flags) << c.s3tc << c.etc2 << c.srgb << c.detail;
        const auto storage = log->Of("TextureAtlas", "storage");
        ASSERT_EQ(storage.size(), 1u);
        EXPECT_EQ(storage[0].format, c.format);
        EXPECT_EQ(storage[0].width, 4096u);
    }
    // A packing atlas with the alternative border and no compressed format has no format.
    TextureAtlas packing(nullptr, -1, AtlasConfig {}, AtlasKind::Default, true);
    packing.InitReserved();
    EXPECT_EQ(packing.SourceFlags(), 0u);
}

TEST_F(TextureAtlasTest, LevelCountsAndMipBias)
{
    manager.SetAtlasConfig(AtlasConfig::Preset(1));
    SharedPtr<TextureAtlas> atlas = NewAtlas();
    const auto storage = log->Of("TextureAtlas", "storage");
    ASSERT_EQ(storage.size(), 1u);
    EXPECT_EQ(storage[0].width, 2048u);
    // A 2048 wide texture has 12 levels down to 1 x 1, as 2048 is 2 to the power 11.
    EXPECT_EQ(storage[0].levels, 12u);
    // Uncompressed limit of the first pair (5) minus the bias.
    EXPECT_EQ(storage[0].usable, 4u);
    uint32_t levels = 0;
    uint32_t usable = 0;
    // The result is a byte count for a compressed chain at one byte per pixel. Levels 256 to 4
    // count their squares; the levels of edge 2 and 1 still take a whole 16-byte block each, which
    // is the final 32.
    EXPECT_EQ(atlas->ComputeLevelCount(0x02, 256, levels, usable), 256u * 256 + 128 * 128 + 64 * 64 + 32 * 32 + 16 * 16 + 8 * 8 + 4 * 4 + 32);
    EXPECT_EQ(levels, 9u);
    EXPECT_EQ(usable, 4u);
    EXPECT_EQ(atlas->ComputeLevelCount(0x02, 6, levels, usable), 32u);
    EXPECT_EQ(levels, 2u);
    // Turning this feature off leaves a single usable level, while the level count is still worked
    // out.
    log->features.samplingA = false;
    (void)atlas->ComputeLevelCount(0x20, 64, levels, usable);
    EXPECT_EQ(usable, 1u);

    // With bias 1 an image's level 0 is skipped: its level 1 goes to level 0 at half the place.
    std::vector<uint8_t> pixels(64 * 64 * 4 + 32 * 32 * 4 + 16 * 16 * 4, 0);
    // The first level stays 0 and the others are 0x77, so the first uploaded byte shows whether
    // the skipped level was really passed over in the data as well.
    std::fill(pixels.begin() + 64 * 64 * 4, pixels.end(), 0x77);
    log->calls.clear();
    atlas->UploadMipLevels(*atlas->AtlasTexture(), false, 0, 320, 640, 64, 64, pixels.data(), uint32_t(pixels.size()), 3);
    const auto uploads = log->Of("TextureAtlas", "upload");
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].level, 0);
    // The place is halved along with the level: 320 and 640 become 160 and 320, and the width is
    // 32 instead of 64.
    EXPECT_EQ(std::tie(uploads[0].x, uploads[0].y, uploads[0].width), std::make_tuple(160, 320, 32u));
    EXPECT_EQ(uploads[0].bytes[0], 0x77);
    EXPECT_EQ(uploads[1].level, 1);
    EXPECT_EQ(uploads[1].width, 16u);
}

TEST_F(TextureAtlasTest, CompressedUploadsStopBeforeTheFirstPartialBlock)
{
    log->features.s3tc = true;
    SharedPtr<TextureAtlas> atlas = NewAtlas();
    ASSERT_EQ(atlas->AtlasTexture()->Format(), TextureFormatId::kDxt5);
    uint32_t chain = 0;
    // Edges below 4 still occupy a full 4 x 4 block of 16 bytes, hence the lower limit of 4 in the
    // byte count.
    for (uint32_t level = 0; level < 9; ++level)
        chain += std::max(256u >> level, 4u) * std::max(256u >> level, 4u);
    std::vector<uint8_t> pixels(chain, 0x5A);
    log->calls.clear();
    atlas->UploadMipLevels(*atlas->AtlasTexture(), true, 0, 0, 0, 256, 256, pixels.data(), chain, 9);
    const auto uploads = log->Of("TextureAtlas", "upload");
    // Edges 256, 128, 64, 32, 16, 8 and 4 are uploaded. The levels of edge 2 and 1 are part of the
    // data but smaller than a block, so they are left out.
    ASSERT_EQ(uploads.size(), 7u);
    for (size_t i = 0; i < uploads.size(); ++i)
        EXPECT_EQ(uploads[i].width, 256u >> i);
    // The same chain claimed with fewer bytes than its levels stops where the bytes end.
    log->calls.clear();
    // Level 0 uses 65536 of the 65636 bytes. The remaining 100 are too few for the 16384 of level
    // 1, so the upload stops instead of reading past the stated size.
    atlas->UploadMipLevels(*atlas->AtlasTexture(), true, 0, 0, 0, 256, 256, pixels.data(), 256 * 256 + 100, 9);
    EXPECT_EQ(log->Of("TextureAtlas", "upload").size(), 1u);
    // An uncompressed chain of nine levels uploads all nine.
    log->features.s3tc = false;
    SharedPtr<TextureAtlas> rgba = NewAtlas();
    // More bytes than nine RGBA levels need, so the level count is the limit here and not the
    // size.
    std::vector<uint8_t> rgbaPixels(chain * 4 * 2, 1);
    log->calls.clear();
    rgba->UploadMipLevels(*rgba->AtlasTexture(), false, 0, 0, 0, 256, 256, rgbaPixels.data(),
                          uint32_t(rgbaPixels.size()), 9);
    EXPECT_EQ(log->Of("TextureAtlas", "upload").size(), 9u);
}

TEST_F(TextureAtlasTest, SettingsWaitForTheFifthNotificationAfterTheUpload)
{
    // Follows one material from request to final settings block. The image has to arrive, be
    // uploaded and then age by five notifications before the block that points at it replaces the
    // default one.
    MaterialRecord& record = AddRecord(3);
    record.hasPrimary = 1;
    record.primaryTextureId = 40;
    record.textureSize = 64;
    record.specular = 2.0f;
    // The group is stored but not yet arrived, so the binding can be made while its texture is
    // still pending.
    groups.Put(TextureArchive::Raw, 40, RawGroup(64, 7), false);
    SharedPtr<AtlasBinding> binding =
        MakeMaterialBinding(manager, AtlasKind::Default, std::vector<int32_t> {3}, 0);
    TextureAtlas& atlas = *binding->atlas;
    EXPECT_TRUE(atlas.IsTexturePending(40));
    EXPECT_TRUE(atlas.HasPendingSettings(3));
    EXPECT_FALSE(atlas.AreTexturesReady(binding->requests));
    // The slot shows the normal default block until then.
    const auto resets = log->Of("MaterialSettings", "buffer-reset");
    ASSERT_EQ(resets.size(), 1u);
    // The material has slot 4, so its block starts at x = 4 x 3 = 12. Level 0 here is the number
    // of the reset buffer, the one for the normal layout.
    EXPECT_EQ(std::tie(resets[0].level, resets[0].x, resets[0].y), std::make_tuple(0, 12, 0));

    groups.Arrive(TextureArchive::Raw, 40);
    log->calls.clear();
    manager.UpdateFrame();
    const auto uploads = log->Of("TextureAtlas", "upload");
    // Edge 64 gives seven levels, 64 down to 1, and the first and last fill bytes show that the
    // order was kept.
    ASSERT_EQ(uploads.size(), 7u);
    const AtlasTextureEntry* slot = atlas.FindSlot(40);
    // The upload starts at the outer corner of the region in pixels, while the coordinates in the
    // settings block point two cells further in.
    EXPECT_EQ(uploads[0].x, int32_t(slot->cellX * 16));
    EXPECT_EQ(uploads[0].bytes[0], 0x10);
    EXPECT_EQ(uploads[6].bytes[0], 0x16);
    EXPECT_FALSE(atlas.IsTexturePending(40));
    // Both calls are needed per round: the notification ages the upload, and the manager's step is
    // where a due block gets written.
    for (int notification = 1; notification <= 4; ++notification) {
        atlas.OnFrame();
        manager.UpdateFrame();
        EXPECT_TRUE(atlas.HasPendingSettings(3)) << notification;
    }
    log->calls.clear();
    atlas.OnFrame();
    manager.UpdateFrame();
    EXPECT_FALSE(atlas.HasPendingSettings(3));
    const auto written = log->Of("MaterialSettings", "upload");
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(std::tie(written[0].x, written[0].y), std::make_tuple(12, 0));
    MaterialSettingsBlock expected;
    expected.Encode(record);
    // The primary texture uses its own place; the two missing ones use the reserved entries at
    // cells 8 and 16, each past its border. The edge of 4 cells is 64 / 16.
    const uint32_t xs[3] {slot->cellX + 2, 8 + 2, 16 + 2};
    const uint32_t ys[3] {slot->cellY + 2, 2, 2};
    const uint32_t sizes[3] {4, 4, 4};
    expected.StoreTextureCoords(xs, ys, sizes);
    const auto bytes = expected.Bytes();
    EXPECT_EQ(written[0].bytes, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    // Recent for eight notifications, then ready.
    for (int notification = 6; notification <= 8; ++notification) {
        atlas.OnFrame();
        EXPECT_FALSE(atlas.AreTexturesReady(binding->requests));
    }
    atlas.OnFrame();
    EXPECT_TRUE(atlas.AreTexturesReady(binding->requests));
}

TEST_F(TextureAtlasTest, DevicesWithoutPixelUnpackBuffersResetByCopy)
{
    log->features.pixelUnpackBuffers = false;
    MaterialRecord& normal = AddRecord(1);
    normal.hasPrimary = 1;
    normal.primaryTextureId = 50;
    normal.textureSize = 32;
    MaterialRecord& alt = AddRecord(2);
    alt.altLayout = 1;
    alt.altTextureIds[0] = 51;
    alt.altTextureSizes[0] = 32;
    groups.Put(TextureArchive::Raw, 50, RawGroup(32, 1), false);
    groups.Put(TextureArchive::Raw, 51, RawGroup(32, 1), false);
    // Both materials have the same texture size, so sorting leaves them in the given order and
    // they take slots 4 and 5.
    SharedPtr<AtlasBinding> binding =
        MakeMaterialBinding(manager, AtlasKind::Default, std::vector<int32_t> {1, 2}, 0);
    EXPECT_TRUE(log->Of("", "buffer").empty());
    const auto copies = log->Of("MaterialSettings", "copy");
    ASSERT_EQ(copies.size(), 2u);
    // Slot 4 from the normal default (3, 0), slot 5 from the alternative one (9, 0).
    EXPECT_EQ(std::tie(copies[0].levels, copies[0].x), std::make_tuple(3u, 12));
    EXPECT_EQ(std::tie(copies[1].levels, copies[1].x), std::make_tuple(9u, 15));
}

// A binding that counted nothing (its list did not fit) still lowers the counts of its
// materials that are present at its release. That count was another binding's: the entry may be
// reclaimed and its node reused, and the other binding's release must then find nothing by id
// instead of lowering the reused node's count.
TEST_F(TextureAtlasTest, ReleasesAfterAnotherBindingsCountWasTakenFindTheirMaterialsById)
{
    // 1341 materials do not fit, so this binding keeps its request list but raised no counts.
    // Material 1 is on that list, which matters when it is released.
    SharedPtr<AtlasBinding> uncounted = manager.AcquireAtlasBinding(AtlasKind::Default, BareRequests(1, 1341));
    ASSERT_TRUE(uncounted);
    TextureAtlas* atlas = uncounted->atlas.Get();
    ASSERT_EQ(atlas->FindMaterial(1), nullptr);
    SharedPtr<AtlasBinding> counted = manager.AcquireAtlasBinding(AtlasKind::Default, BareRequests(1, 1));
    ASSERT_EQ(counted->atlas.Get(), atlas);
    ASSERT_EQ(atlas->FindMaterial(1)->refCount, 1);

    // Lowers the count of material 1 from 1 to 0 although another binding still names it, so the
    // next frame step reclaims the entry.
    uncounted = SharedPtr<AtlasBinding>();
    EXPECT_EQ(atlas->FindMaterial(1)->refCount, 0);
    manager.UpdateFrame();
    ASSERT_EQ(atlas->FindMaterial(1), nullptr);
    // Material 2 may now take the entry that material 1 had, which makes a lookup by a remembered
    // entry wrong.
    SharedPtr<AtlasBinding> later = manager.AcquireAtlasBinding(AtlasKind::Default, BareRequests(2, 1));
    ASSERT_EQ(later->atlas.Get(), atlas);
    ASSERT_EQ(atlas->FindMaterial(2)->refCount, 1);

    counted = SharedPtr<AtlasBinding>();
    EXPECT_EQ(atlas->FindMaterial(2)->refCount, 1);
    EXPECT_EQ(atlas->FindMaterial(1), nullptr);
    later = SharedPtr<AtlasBinding>();
    EXPECT_EQ(atlas->FindMaterial(2)->refCount, 0);
}

// A forced drop (the rebuild finds no room for a texture) takes the counts of every binding of
// the material; their releases afterwards change nothing, even when the frame step reclaimed it.
TEST_F(TextureAtlasTest, ReleasesAfterARebuildDroppedTheMaterialChangeNothing)
{
    SharedPtr<AtlasBinding> a = manager.AcquireAtlasBinding(AtlasKind::Default, BareRequests(1, 1));
    SharedPtr<AtlasBinding> b = manager.AcquireAtlasBinding(AtlasKind::Default, BareRequests(1, 1));
    TextureAtlas* atlas = a->atlas.Get();
    ASSERT_EQ(atlas->FindMaterial(1)->refCount, 2);
    // Material 1 now names a texture no cell can hold: the rebuild drops it.
    MaterialRecord& record = AddRecord(1);
    record.hasPrimary = 1;
    record.primaryTextureId = 70;
    record.textureSize = 1 << 20;
    // The rebuild reads the material records again. Material 1 was admitted without textures and
    // now asks for an edge of 2 to the power 20, far more cells than the grid has.
    manager.RebuildAtlases();
    manager.UpdateFrame();
    ASSERT_EQ(atlas->FindMaterial(1), nullptr);
    // A new material after the drop may reuse the freed entry. If the releases of the two old
    // bindings still lowered something, its count of 1 would show it.
    SharedPtr<AtlasBinding> other = manager.AcquireAtlasBinding(AtlasKind::Default, BareRequests(2, 1));
    a = SharedPtr<AtlasBinding>();
    b = SharedPtr<AtlasBinding>();
    EXPECT_EQ(atlas->FindMaterial(2)->refCount, 1);
}

// Dropping a binding keeps its block on the releasing thread; the next acquire there takes it
// (no allocation) and counts afresh. Blocks dropped on another thread stay with that thread.
TEST_F(TextureAtlasTest, DroppedBindingBlocksServeTheNextAcquireOnTheirThread)
{
    // Both materials name texture 10, so each binding of this list counts it twice and texture 11
    // once.
    const std::vector list {Request(1, {10, -1, -1}, {64, 0, 0}), Request(2, {10, 11, -1}, {64, 64, 0})};
    SharedPtr<AtlasBinding> holder = manager.AcquireAtlasBinding(AtlasKind::Default, list);
    SharedPtr<AtlasBinding> first = manager.AcquireAtlasBinding(AtlasKind::Default, list);
    // Kept for comparing addresses only; it is not read through after the binding is dropped.
    const AtlasBinding* block = first.Get();
    // Measured rather than assumed to be 0, because earlier work on this thread may have left
    // blocks behind.
    const size_t kept = KeptAtlasBindingBlocks();
    first = SharedPtr<AtlasBinding>();
    EXPECT_EQ(KeptAtlasBindingBlocks(), kept + 1);
    EXPECT_EQ(holder->atlas->FindMaterial(2)->refCount, 1);
    // One binding is left, and its two materials each hold texture 10 once.
    EXPECT_EQ(holder->atlas->FindSlot(10)->refCount, 2);

    const uint64_t before = SystemAllocator::AllocationCount();
    // The reused block must behave like a new one: same request list, same atlas, and counts
    // raised again to 2 per material and 4 for the shared texture.
    SharedPtr<AtlasBinding> second = manager.AcquireAtlasBinding(AtlasKind::Default, list);
    EXPECT_EQ(SystemAllocator::AllocationCount(), before);
    EXPECT_EQ(second.Get(), block);
    EXPECT_EQ(second->requests, list);
    EXPECT_EQ(second->atlas.Get(), holder->atlas.Get());
    EXPECT_EQ(holder->atlas->FindMaterial(1)->refCount, 2);
    EXPECT_EQ(holder->atlas->FindSlot(10)->refCount, 4);
    EXPECT_EQ(holder->atlas->FindSlot(11)->refCount, 2);

    size_t keptThere = 0;
    // The binding is released on a thread that has kept no block before, so exactly one is found
    // there. The calling thread's number stays as it was after the block was taken out.
    std::thread([&] {
        second = SharedPtr<AtlasBinding>();
        keptThere = KeptAtlasBindingBlocks();
    }).join();
    EXPECT_EQ(keptThere, 1u);
    EXPECT_EQ(KeptAtlasBindingBlocks(), kept);
    EXPECT_EQ(holder->atlas->FindMaterial(1)->refCount, 1);
    EXPECT_EQ(holder->atlas->FindSlot(10)->refCount, 2);
}

TEST_F(TextureAtlasTest, RebuildAtDetailZeroDropsSecondTextures)
{
    MaterialRecord& record = AddRecord(1);
    record.hasPrimary = 1;
    record.hasSecondaryA = 1;
    record.primaryTextureId = 60;
    record.secondaryTextureId = 61;
    record.textureSize = 64;
    // A record of this kind keeps its primary texture at detail 0 and loses the second one.
    // Without it both would go and the check would not tell them apart.
    record.surfaceKind = 1;
    SharedPtr<AtlasBinding> binding = MakeMaterialBinding(manager, AtlasKind::Default, std::vector<int32_t> {1}, 0);
    TextureAtlas& atlas = *binding->atlas;
    ASSERT_NE(atlas.FindSlot(61), nullptr);
    manager.SetTextureDetail(0);
    log->calls.clear();
    manager.RebuildAtlases();
    // The texture storage is replaced, not reused: one release and one new storage call.
    EXPECT_EQ(log->Of("TextureAtlas", "release").size(), 1u);
    EXPECT_EQ(log->Of("TextureAtlas", "storage").size(), 1u);
    EXPECT_EQ(atlas.FindMaterial(1)->textureIds, (std::array<int32_t, 3> {60, -1, -1}));
    EXPECT_EQ(atlas.FindSlot(61), nullptr);
    EXPECT_EQ(atlas.FindSlot(60)->refCount, 1);
    // Every resident image is queued again; the block waits for it.
    EXPECT_TRUE(atlas.IsTexturePending(60));
    EXPECT_TRUE(atlas.HasPendingSettings(1));
}

// A rebuild that changes a bound material's textures moves its counts; the binding dropped
// afterwards lowers the textures the material names now, not the ones it had when counted.
TEST_F(TextureAtlasTest, ABindingDroppedAfterARebuildLowersTheMaterialsCurrentTextures)
{
    MaterialRecord& record = AddRecord(1);
    record.hasPrimary = 1;
    record.hasSecondaryA = 1;
    record.primaryTextureId = 60;
    record.secondaryTextureId = 61;
    record.textureSize = 64;
    record.surfaceKind = 1;
    SharedPtr<AtlasBinding> binding = MakeMaterialBinding(manager, AtlasKind::Default, std::vector<int32_t> {1}, 0);
    SharedPtr<AtlasBinding> other = MakeMaterialBinding(manager, AtlasKind::Default, std::vector<int32_t> {1}, 0);
    SharedPtr<TextureAtlas> atlas = binding->atlas;
    // Two bindings of a single material, so both of its textures are counted twice before the
    // rebuild.
    ASSERT_EQ(atlas->FindSlot(60)->refCount, 2);
    ASSERT_EQ(atlas->FindSlot(61)->refCount, 2);
    manager.SetTextureDetail(0);
    manager.RebuildAtlases();
    ASSERT_EQ(atlas->FindSlot(61), nullptr);
    // The count of the remaining texture has to survive the rebuild unchanged, since both bindings
    // are still alive.
    ASSERT_EQ(atlas->FindSlot(60)->refCount, 2);
    // A texture placed now may take the entry the second texture had.
    const std::vector list {Request(2, {62, -1, -1}, {64, 0, 0})};
    SharedPtr<AtlasBinding> third = manager.AcquireAtlasBinding(AtlasKind::Default, list);
    ASSERT_EQ(third->atlas.Get(), atlas.Get());
    binding = SharedPtr<AtlasBinding>();
    EXPECT_EQ(atlas->FindMaterial(1)->refCount, 1);
    EXPECT_EQ(atlas->FindSlot(60)->refCount, 1);
    other = SharedPtr<AtlasBinding>();
    EXPECT_EQ(atlas->FindMaterial(1)->refCount, 0);
    EXPECT_EQ(atlas->FindSlot(60)->refCount, 0);
    // Texture 62 belongs to another binding. If a release used the textures remembered from before
    // the rebuild, it could lower this count instead.
    EXPECT_EQ(atlas->FindSlot(62)->refCount, 1);
    manager.UpdateFrame();
    EXPECT_EQ(atlas->FindMaterial(1), nullptr);
    EXPECT_EQ(atlas->FindSlot(60), nullptr);
    EXPECT_EQ(atlas->FindSlot(62)->refCount, 1);
    // The 4 reserved slots and the one of material 2 are left.
    EXPECT_EQ(atlas->SettingsSlotCount(), 5);
}

TEST(MaterialRequestTest, TextureDetailRule)
{
    MaterialRecord normal;
    normal.id = 9;
    normal.hasPrimary = 1;
    normal.hasSecondaryB = 1;
    normal.primaryTextureId = 1;
    normal.secondaryTextureId = 2;
    normal.textureSize = 128;
    // A copy of the record above with a single field changed, so a difference in the result comes
    // from that field.
    MaterialRecord kindOne = normal;
    kindOne.surfaceKind = 1;
    MaterialRecord kept = normal;
    kept.keepAtLowDetail = 1;
    MaterialRecord none = normal;
    // The ids stay set while the flags are cleared. The request must go by the flags, or it would
    // still name textures 1 and 2.
    none.hasPrimary = none.hasSecondaryB = 0;
    MaterialRecord alt;
    alt.id = 4;
    alt.altLayout = 1;
    // The middle place stays empty on purpose: the result at detail 1 must be 5, -1, 6, with no
    // closing of the gap.
    alt.altTextureIds[0] = 5;
    alt.altTextureIds[2] = 6;
    alt.altTextureSizes[0] = 64;
    alt.altTextureSizes[2] = 32;
    struct Case {
        const char* what;
        const MaterialRecord* record;
        int32_t detail;
        std::array<int32_t, 3> ids;
        std::array<int32_t, 3> sizes;
    };
    const Case cases[] = {
        {"normal detail 0", &normal, 0, {-1, -1, -1}, {0, 0, 0}},
        {"normal detail 1", &normal, 1, {1, 2, -1}, {128, 128, 0}},
        {"normal detail 2", &normal, 2, {1, 2, -1}, {128, 128, 0}},
        {"kind 1 detail 0", &kindOne, 0, {1, -1, -1}, {128, 0, 0}},
        {"kept detail 0", &kept, 0, {1, 2, -1}, {128, 128, 0}},
        {"no textures", &none, 2, {-1, -1, -1}, {0, 0, 0}},
        {"alt detail 0", &alt, 0, {-1, -1, -1}, {0, 0, 0}},
        {"alt detail 1", &alt, 1, {5, -1, 6}, {64, 0, 32}},
    };
    for (const Case& c : cases) {
        // The last argument is passed through unchanged into the request's flag, whatever the
        // detail or layout.
        const AtlasMaterialRequest request = MaterialRequestFromRecord(*c.record, c.detail, 0x30);
        EXPECT_EQ(request.materialId, c.record->id) << c.what;
        EXPECT_EQ(request.flag, 0x30) << c.what;
        EXPECT_EQ(request.textureIds, c.ids) << c.what;
        EXPECT_EQ(request.textureSizes, c.sizes) << c.what;
    }
}

TEST_F(TextureAtlasTest, MaterialBindingRequestsAreSortedAndUseTheDefaultRecord)
{
    MaterialRecord& small = AddRecord(1);
    small.hasPrimary = 1;
    small.primaryTextureId = 70;
    small.textureSize = 32;
    MaterialRecord& large = AddRecord(2);
    large.hasPrimary = 1;
    large.primaryTextureId = 71;
    large.textureSize = 256;
    table.MutableDefault().valid = 1;
    table.MutableDefault().id = 77;
    table.MutableDefault().hasPrimary = 1;
    table.MutableDefault().primaryTextureId = 72;
    table.MutableDefault().textureSize = 64;
    // Three of the five ids have no record made for them: -1, 500 and -7. One of them ends as an
    // empty request and the others use the default record with id 77.
    SharedPtr<AtlasBinding> binding =
        MakeMaterialBinding(manager, AtlasKind::Default, std::vector<int32_t> {-1, 1, 2, 500, -7}, 0x20);
    ASSERT_TRUE(binding);
    ASSERT_EQ(binding->requests.size(), 5u);
    // Sorted by squared edge: 256 for material 2, then 64 for the default record, 32 for material
    // 1, and the empty request last with 0.
    EXPECT_EQ(binding->requests[0].materialId, 2);
    EXPECT_EQ(binding->requests[1].materialId, 77);
    EXPECT_EQ(binding->requests[1].textureIds[0], 72);
    EXPECT_EQ(binding->requests[3].materialId, 1);
    EXPECT_EQ(binding->requests[4], AtlasMaterialRequest {});
    EXPECT_FALSE(MakeMaterialBinding(manager, AtlasKind::Default, {}, 0));
}

TEST(TextureAtlasPackingTest, OnePackingAtlasPerThreadAndKind)
{
    TextureAtlas& first = TextureAtlas::GetThreadPackingAtlas(AtlasConfig {}, AtlasKind::Default, false);
    AtlasConfig other = AtlasConfig::Preset(3);
    // The configuration and the border choice are not part of the key. A second call for the same
    // thread and kind returns the same object even with other settings, so a reference from an
    // earlier call sees the change.
    EXPECT_EQ(&TextureAtlas::GetThreadPackingAtlas(other, AtlasKind::Default, true), &first);
    TextureAtlas& rgba = TextureAtlas::GetThreadPackingAtlas(other, AtlasKind::Rgba, false);
    EXPECT_NE(&rgba, &first);
    EXPECT_EQ(rgba.GridWidth(), 512u);
    EXPECT_EQ(first.SettingsSlotCount(), 4);
    EXPECT_EQ(first.AtlasIndex(), -1);
    TextureAtlas* onOtherThread = nullptr;
    std::thread([&] { onOtherThread = &TextureAtlas::GetThreadPackingAtlas(AtlasConfig {}, AtlasKind::Default, false); })
        .join();
    // The other thread has ended by now, so this pointer is only compared and must not be
    // followed.
    EXPECT_NE(onOtherThread, &first);
    // Packing simulates admission without a device.
    EXPECT_TRUE(first.AdmitMaterials(std::vector {Request(1, {5, -1, -1}, {64, 0, 0})}));
    EXPECT_NE(first.FindSlot(5), nullptr);
}

// The atlas keeps its textures and materials in inline nodes: lists of up to 32 requests admit
// 500 textures and 700 materials without one heap allocation, and the rollback of a list that
// does not fit allocates nothing either.
TEST(TextureAtlasInlineTest, AdmissionWithinTheInlineSizesAllocatesNothing)
{
    TextureAtlas atlas(nullptr, -1, AtlasConfig {}, AtlasKind::Default, false);
    atlas.InitReserved();
    std::vector<std::vector<AtlasMaterialRequest>> lists;
    // 22 lists of 32 requests make 704 materials. The first 500 each bring a texture of their own
    // and the rest are bare.
    for (int32_t list = 0; list < 22; ++list) {
        std::vector<AtlasMaterialRequest> requests;
        for (int32_t i = 0; i < 32; ++i) {
            const int32_t n = list * 32 + i;
            requests.push_back(n < 500 ? Request(n, {1000 + n, -1, -1}, {16, 0, 0}) : Request(n, {-1, -1, -1}, {0, 0, 0}));
        }
        lists.push_back(std::move(requests));
    }
    // The first request fits and the second, with an edge of 8192, does not, so the measured part
    // includes undoing a real placement.
    const std::vector unfit {Request(5000, {7000, -1, -1}, {16, 0, 0}), Request(5001, {7001, -1, -1}, {8192, 0, 0})};
    // The request lists are built before this point, leaving just the admissions and the rollback
    // between the two readings.
    const uint64_t before = SystemAllocator::AllocationCount();
    bool admitted = true;
    // The admission is called on the left of the and, so it still runs for later lists after one
    // has failed.
    for (const auto& requests : lists)
        admitted = atlas.AdmitMaterials(requests) && admitted;
    const bool unfitAdmitted = atlas.AdmitMaterials(unfit);
    const uint64_t allocations = SystemAllocator::AllocationCount() - before;
    EXPECT_TRUE(admitted);
    EXPECT_FALSE(unfitAdmitted);
    EXPECT_EQ(atlas.SlotCount(), 4u + 500u);
    EXPECT_EQ(atlas.MaterialCount(), 4u + 704u);
    EXPECT_EQ(allocations, 0u);
}

TEST(AtlasRequestOrderTest, LargestSumOfSquaresFirst)
{
    // The sums are 4096, 2 x 4096 = 8192, 0 and 16384. Material 2 comes before material 1 because
    // both of its textures count, although their largest edges are equal.
    std::vector<AtlasMaterialRequest> requests {Request(1, {1, -1, -1}, {64, 0, 0}), Request(2, {2, 3, -1}, {64, 64, 0}),
                                                Request(3, {-1, -1, -1}, {0, 0, 0}), Request(4, {4, -1, -1}, {128, 0, 0})};
    SortAtlasRequests(requests);
    EXPECT_EQ(requests[0].materialId, 4);
    EXPECT_EQ(requests[1].materialId, 2);
    EXPECT_EQ(requests[2].materialId, 1);
    EXPECT_EQ(requests[3].materialId, 3);
}

} // namespace
} // namespace hvn::test
