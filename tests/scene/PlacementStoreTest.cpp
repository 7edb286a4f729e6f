// The placement records the server messages make: shape bytes with their transform blocks and
// the slot keys (both against the independent python model), the queue's mode-4 rule, the
// zone and slot clears of the remembered changes, and the region the remembered changes follow.

#include "core/PacketBuffer.h"
#include "scene/PlacementChangeQueue.h"
#include "scene/PlacementRecord.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

// Turns two digits at a time into a byte, so "0aff" gives 10 and 255. An odd last digit is
// dropped, and a pair that does not start with a number makes stoi throw.
std::vector<uint8_t> PlacementStoreFromHex(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Takes the level after the tile, as most callers leave it at 0, whereas the record's position
// wants the level first.
SharedPtr<PlacementRecord> PlacementStoreMake(int32_t mode, int32_t objectId, uint8_t shape, int32_t x, int32_t z,
                                int32_t level = 0, uint8_t rotation = 0)
{
    ObjectPlacement placement;
    placement.shape = shape;
    placement.rotation = rotation;
    return PlacementRecord::CreatePooled(mode, objectId, -1, {level, x, z}, placement, 0);
}

// The queue as "mode/object/shape@x,z" in order.
std::string Waiting(const PlacementChangeQueue& queue)
{
    std::ostringstream o;
    // The shape is cast to int because a uint8_t would be streamed as a character. Each entry ends
    // in a space, so the expected strings do too.
    for (const SharedPtr<PlacementRecord>& r : queue.pending)
        o << r->mode << '/' << r->objectId << '/' << int(r->placement.shape) << '@' << r->position.tileX << ','
          << r->position.tileZ << ' ';
    return o.str();
}

// Remembers a record as the world update would after applying it.
void Remember(PlacementChangeQueue& queue, const SharedPtr<PlacementRecord>& record)
{
    // The map shares ownership with the caller, so a test that kept its pointer can still inspect
    // a record after the queue has forgotten it.
    queue.applied.emplace(PlacementChangeQueue::KeyOf(*record), record);
}

#ifdef KILN_PLACEMENT_REFERENCE
// Built only when the reference folder is defined at compile time. Each line starts with its kind:
// T holds a transform block and its decoded values, K a level, tile and shape with the expected
// key.
TEST(PlacementStore, TransformBlocksAndSlotKeysMatchTheReferenceModel)
{
    std::ifstream in(std::string(KILN_PLACEMENT_REFERENCE) + "/placement_reference.txt");
    ASSERT_TRUE(in) << "reference missing";
    std::string line;
    int transforms = 0;
    int keys = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "T") {
            int shapeByte = 0;
            std::string hex;
            size_t consumed = 0;
            int shape = 0;
            int rotation = 0;
            float expected[10] = {};
            fields >> shapeByte >> hex >> consumed >> shape >> rotation;
            for (float& v : expected)
                fields >> v;
            // A dash stands for no bytes, because an empty field would be skipped by the stream
            // and shift all later ones. The two filler bytes give the view real memory, and the
            // position check shows whether the reader touched them.
            std::vector<uint8_t> block = hex == "-" ? std::vector<uint8_t> {0xAA, 0xBB} : PlacementStoreFromHex(hex);
            PacketBuffer buffer = PacketBuffer::View(block.data(), block.size());
            ObjectPlacement out;
            // Stops the whole test on a refusal, since the values compared below would mean
            // nothing.
            ASSERT_TRUE(ReadPlacementTransform(out, uint8_t(shapeByte), buffer)) << line;
            EXPECT_EQ(buffer.Position(), consumed) << line;
            EXPECT_EQ(out.shape, shape) << line;
            EXPECT_EQ(out.rotation, rotation) << line;
            const float got[10] = {out.orientation.x, out.orientation.y, out.orientation.z, out.orientation.w,
                                   out.translation.x, out.translation.y, out.translation.z,
                                   out.scale.x,       out.scale.y,       out.scale.z};
            // Compared exactly, without a tolerance, so the reference has to print its floats with
            // enough digits to read back as the same value.
            for (int i = 0; i < 10; ++i)
                EXPECT_EQ(got[i], expected[i]) << line << " value " << i;
            ++transforms;
        } else if (kind == "K") {
            int32_t level = 0;
            int32_t x = 0;
            int32_t z = 0;
            int shape = 0;
            uint64_t key = 0;
            fields >> level >> x >> z >> shape >> key;
            EXPECT_EQ(PlacementRecord::PlacementKey(level, x, z, uint8_t(shape)), key) << line;
            // Builds the key fields by hand, with the special flag set for shapes 23 and 24 only.
            // The packed key can then be checked by two routes: straight from level, tile and
            // shape, and from these fields.
            PlacementChangeQueue::Key mapKey {PlacementRecord::TypeClass(uint8_t(shape)),
                                              uint8_t(shape == 23 || shape == 24), level, uint32_t(x), uint32_t(z)};
            EXPECT_EQ(PlacementChangeQueue::PlacementKeyOf(mapKey), key) << line;
            // A record of that shape and tile gets the same key fields.
            ObjectPlacement placement;
            placement.shape = uint8_t(shape);
            const PlacementChangeQueue::Key recordKey =
                PlacementChangeQueue::KeyOf(PlacementRecord(2, 1, -1, {level, x, z}, placement, false));
            EXPECT_EQ(recordKey.typeClass, mapKey.typeClass) << line;
            EXPECT_EQ(recordKey.special, mapKey.special) << line;
            EXPECT_EQ(recordKey.level, level) << line;
            EXPECT_EQ(recordKey.tileX, uint32_t(x)) << line;
            EXPECT_EQ(recordKey.tileZ, uint32_t(z)) << line;
            ++keys;
        }
    }
    // Without these totals an empty or shortened reference file would pass, because the loop would
    // simply make fewer checks.
    EXPECT_EQ(transforms, 400);
    EXPECT_EQ(keys, 256 * 6);
}
#endif

// The shape byte works out as 0x80 + 40 + 1 = 0xA9, and four bytes are too few for the block it
// announces. The 7 is set beforehand because a default value could not show whether a failed read
// had already written part of its result.
TEST(PlacementStore, ATransformBlockCutShortIsRefusedAndLeavesTheTransformAlone)
{
    const uint8_t block[] = {0x01, 0x00, 0x10, 0x00};
    PacketBuffer buffer = PacketBuffer::View(block, sizeof block);
    ObjectPlacement out;
    out.translation.x = 7.0f;
    EXPECT_FALSE(ReadPlacementTransform(out, 0x80 | (10 << 2) | 1, buffer));
    EXPECT_EQ(out.translation.x, 7.0f);
    EXPECT_EQ(out.orientation, Quaternion {});
}

TEST(PlacementStore, SecondarySlotsAndOutOfRangeTilesHaveKeysOfTheirOwn)
{
    // Shape 2 and its secondary 23 share layer 0 but not bit 32; 8 and 24 likewise in layer 1.
    EXPECT_NE(PlacementRecord::PlacementKey(0, 5, 5, 2), PlacementRecord::PlacementKey(0, 5, 5, 23));
    EXPECT_NE(PlacementRecord::PlacementKey(0, 5, 5, 8), PlacementRecord::PlacementKey(0, 5, 5, 24));
    EXPECT_NE(PlacementRecord::PlacementKey(0, 5, 5, 22), PlacementRecord::PlacementKey(0, 5, 5, 23));
    // A tile past 16,383 would alias another slot: that is why such tiles are refused.
    EXPECT_EQ(PlacementRecord::PlacementKey(0, 16384, 0, 0), PlacementRecord::PlacementKey(1, 0, 0, 0));
    // 16,383 is 2^14 - 1, the last tile that fits its field. One more carries into the level,
    // which is how tile 16384 on level 0 got the key of tile 0 on level 1. Negative tiles are
    // refused as well.
    EXPECT_TRUE(PlacementRecord::InTileRange(0, 16383));
    EXPECT_FALSE(PlacementRecord::InTileRange(16384, 0));
    EXPECT_FALSE(PlacementRecord::InTileRange(0, -1));
}

// Seven records go in and the mode-4 one removes two, ids 10 and 13. The others stay in their
// order: modes 1 and 3 although they share the slot, id 11 because its tile differs, and id 12
// because shape 2 is of another class than shape 10.
TEST(PlacementStore, ModeFourDropsOnlyTheWaitingModeTwoRecordsOfItsSlot)
{
    PlacementChangeQueue queue(nullptr);
    queue.Queue(PlacementStoreMake(2, 10, 10, 4, 4));
    queue.Queue(PlacementStoreMake(1, -1, 10, 4, 4));
    queue.Queue(PlacementStoreMake(3, -1, 10, 4, 4));
    queue.Queue(PlacementStoreMake(2, 11, 10, 5, 4));
    queue.Queue(PlacementStoreMake(2, 12, 2, 4, 4));
    queue.Queue(PlacementStoreMake(2, 13, 10, 4, 4));
    queue.Queue(PlacementStoreMake(4, 20, 10, 4, 4));
    EXPECT_EQ(Waiting(queue), "1/-1/10@4,4 3/-1/10@4,4 2/11/10@5,4 2/12/2@4,4 4/20/10@4,4 ");
    // A second mode-4 record keeps the first.
    queue.Queue(PlacementStoreMake(4, 21, 10, 4, 4));
    EXPECT_EQ(queue.pending.size(), 6u);
}

// The box covers tiles 8 to 15 in both directions, so 8,8 and 15,15 go while x = 16 stays. The
// level does not follow the exclusive rule: 1 to 1 still clears level 1. Shape plays no part, as
// the corner record has shape 2 and the first one shape 10.
TEST(PlacementStore, ClearAreaTakesTheUpperBoundsAsExclusiveAndResetsWhatItForgets)
{
    PlacementChangeQueue queue(nullptr);
    SharedPtr<PlacementRecord> inside = PlacementStoreMake(2, 1, 10, 8, 8, 1, 3);
    SharedPtr<PlacementRecord> farEdge = PlacementStoreMake(2, 2, 10, 16, 8, 1);
    SharedPtr<PlacementRecord> otherLevel = PlacementStoreMake(2, 3, 10, 9, 9, 2);
    SharedPtr<PlacementRecord> corner = PlacementStoreMake(2, 4, 2, 15, 15, 1);
    // Gives the record something to release, so that the reset of its overrides can be seen.
    inside->overrides = PlacementOverrides::Create({1}, {}, {});
    for (const auto& r : {inside, farEdge, otherLevel, corner})
        Remember(queue, r);
    queue.Queue(PlacementStoreMake(2, 5, 10, 9, 9, 1));
    queue.ClearArea({1, 8, 8}, {1, 16, 16});
    EXPECT_EQ(queue.applied.size(), 2u);
    // Forgetting an entry also resets the record itself, which matters to whoever still holds a
    // pointer to it.
    EXPECT_EQ(inside->position.level, -1);
    EXPECT_EQ(inside->objectId, -1);
    EXPECT_EQ(inside->placement.rotation, 0);
    EXPECT_EQ(inside->placement.shape, 10) << "the shape stays";
    EXPECT_FALSE(inside->overrides);
    EXPECT_EQ(corner->objectId, -1);
    EXPECT_EQ(farEdge->objectId, 2);
    EXPECT_EQ(otherLevel->objectId, 3);
    EXPECT_EQ(queue.pending.size(), 1u) << "waiting records are another step's";
    // Record 5 waits at 9,9 on level 1, inside the cleared box, and outlived ClearArea. Emptying a
    // zone completely therefore takes both calls.
    queue.RemoveWaitingInArea(1, 8, 8, 8);
    EXPECT_TRUE(queue.pending.empty());
}

// Unlike a queued mode-4 record, this drops waiting records of whatever mode: here a mode-2 record
// of shape 2 and a mode-1 record of shape 0, which shares its class. Rotation is not part of the
// key. Shape 23 on the same tile has a key of its own, so it survives both in the queue and among
// the remembered changes.
TEST(PlacementStore, ClearSlotDropsEveryWaitingRecordOfTheSlotAndForgetsTheEntry)
{
    PlacementChangeQueue queue(nullptr);
    SharedPtr<PlacementRecord> remembered = PlacementStoreMake(2, 7, 2, 3, 3);
    Remember(queue, remembered);
    Remember(queue, PlacementStoreMake(2, 8, 23, 3, 3, 0, 1));
    queue.Queue(PlacementStoreMake(2, 9, 2, 3, 3));
    queue.Queue(PlacementStoreMake(1, -1, 0, 3, 3, 0, 2));
    queue.Queue(PlacementStoreMake(2, 9, 23, 3, 3, 0, 1));
    queue.ClearSlot(PlacementRecord::PlacementKey(0, 3, 3, 2));
    EXPECT_EQ(Waiting(queue), "2/9/23@3,3 ");
    EXPECT_EQ(queue.applied.size(), 1u);
    EXPECT_EQ(remembered->objectId, -1);
}

TEST(PlacementStore, TheRememberedChangesFollowTheMapRegion)
{
    struct Case {
        const char* name;
        int32_t kind;
        bool modeChangeFirst;
        // In the order lowest x, highest x, lowest z, highest z.
        int32_t expectedArea[4];
        size_t kept;
    };
    // UpdateRegion is given 100, 200 and 64, which spans 100 to 164 and 200 to 264. Kind 7 merges
    // that with the old 0 to 64, giving 0 to 164 and 0 to 264. It does not cull either: the record
    // at x = 165 lies outside even the grown region and is kept.
    const Case cases[] = {
        {"kind 3 culls outside, keeps the far edge", 3, false, {100, 164, 200, 264}, 2},
        {"kind 6 never culls", 6, false, {100, 164, 200, 264}, 3},
        {"kind 7 grows a kept region", 7, false, {0, 164, 0, 264}, 3},
        {"kind 7 after a mode change takes the region exactly", 7, true, {100, 164, 200, 264}, 0},
    };
    for (const Case& c : cases) {
        PlacementChangeQueue queue(nullptr);
        EXPECT_EQ(queue.areaMode, 3) << "the kind before any scene message";
        queue.area[0] = 0;
        queue.area[1] = 64;
        queue.area[2] = 0;
        queue.area[3] = 64;
        // Sits exactly on the far corner. The region's upper bounds are inclusive, unlike those of
        // ClearArea, so kind 3 keeps this record and culls only the one at x = 165.
        Remember(queue, PlacementStoreMake(2, 1, 10, 164, 264));
        Remember(queue, PlacementStoreMake(2, 2, 10, 100, 200));
        SharedPtr<PlacementRecord> outside = PlacementStoreMake(2, 3, 10, 165, 200);
        Remember(queue, outside);
        queue.Queue(PlacementStoreMake(2, 4, 10, 1, 1));
        if (c.modeChangeFirst) {
            // Empties the queue and forgets every remembered change, hence 0 kept in the last row.
            // It also makes the next kind 7 update start afresh instead of growing the old region.
            queue.OnAppModeChange();
            EXPECT_TRUE(queue.pending.empty()) << c.name;
            EXPECT_EQ(outside->objectId, -1) << c.name;
        }
        // Has to be set before UpdateRegion, whose result depends on it.
        queue.areaMode = c.kind;
        queue.UpdateRegion(100, 200, 64);
        EXPECT_EQ(queue.area[0], c.expectedArea[0]) << c.name;
        EXPECT_EQ(queue.area[1], c.expectedArea[1]) << c.name;
        EXPECT_EQ(queue.area[2], c.expectedArea[2]) << c.name;
        EXPECT_EQ(queue.area[3], c.expectedArea[3]) << c.name;
        EXPECT_EQ(queue.applied.size(), c.kept) << c.name;
    }
}

TEST(PlacementStore, OverridesTakeSerialIdsAndOutliveTheirPool)
{
    // Only looks at the next id without using it up, as the first object created below gets this
    // same number.
    const int32_t first = PlacementOverrides::NextId();
    std::vector<SharedPtr<PlacementOverrides>> made;
    for (int i = 0; i < 40; ++i)
        made.push_back(PlacementOverrides::Create({uint32_t(i)}, {uint16_t(i)}, {}));
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(made[size_t(i)]);
        EXPECT_EQ(made[size_t(i)]->id, first + i);
        EXPECT_EQ(made[size_t(i)]->values, std::vector<uint32_t> {uint32_t(i)});
    }
    // Releases all forty before one more is made. The new id is still first + 40, so returning an
    // object does not return its id, and empty lists still produce a numbered object.
    made.clear();
    EXPECT_EQ(PlacementOverrides::Create({}, {}, {})->id, first + 40) << "ids are never reused";
}

} // namespace
} // namespace hvn
