/*
 * Exercises the model decoder from byte buffers to decoded parts, using both model files with a
 * JSON description and records built by hand. Whole-model tests wrap the bytes in a PacketBuffer,
 * call Decode on a Model, then check the returned status, the read position and the decoded
 * contents; the mesh geometry tests call MeshPart::Decode directly with the flags that say which
 * optional arrays the bytes hold. The part, geometry and anchor pools are shared by all models, so
 * leak checks snapshot their counts first and compare differences instead of absolute values.
 * Those checks depend on scope: a model has to be destroyed, emptied or decoded again before its
 * parts count as returned.
 */
#include "ModelBytesWriter.h"
#include "WorldModels.h"
#include "core/PacketBuffer.h"
#include "models/Model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace hvn::test {
namespace {

// The member initializers read the live pool counters, so constructing a PoolCounts takes a
// snapshot at that moment. A const instance at the top of a test is the baseline, and a fresh
// PoolCounts() in an expectation is the present state.
struct PoolCounts {
    int32_t meshParts = MeshPartPool::Count();
    int32_t quadParts = QuadBatchPartPool::Count();
    int32_t meshGeometries = MeshGeometryPool::Count();
    int32_t quadGeometries = QuadGeometryPool::Count();
    int32_t anchors = ModelAnchorPool::Count();

    // The defaulted comparison covers all five counters, so a leak in one pool cannot be hidden by
    // a matching count in another.
    bool operator==(const PoolCounts&) const = default;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it when a comparison fails,
// so it must stay in the namespace of PoolCounts. The numbers come out in field order.
void PrintTo(const PoolCounts& c, std::ostream* out)
{
    *out << "{" << c.meshParts << " " << c.quadParts << " " << c.meshGeometries << " " << c.quadGeometries << " "
         << c.anchors << "}";
}

// Decodes just the first length bytes, which is how the tests cut a file short. The length must
// not exceed bytes.size(), since nothing here checks it.
ModelDecodeStatus DecodeBytes(Model& model, const std::vector<uint8_t>& bytes, size_t length)
{
    PacketBuffer data = PacketBuffer::View(bytes.data(), length);
    return model.Decode(data);
}

TEST(ModelDecode, EveryBuilderModelDecodesToItsJson)
{
    const PoolCounts before;
    for (const Json::Value& e : WorldModels()["models"]) {
        std::vector<uint8_t> bytes = ReadModelFile(e["file"].asString());
        // Compares the file with the size in its description first, so a stale file fails here and
        // not as a puzzling decode mismatch.
        ASSERT_EQ(bytes.size(), e["size"].asUInt64()) << e["name"];
        {
            // The inner scope ends the model's life before the pool counts are compared with the
            // baseline below.
            Model model;
            // The id has to be set before Decode, because decoding copies it into the draw ranges
            // of the parts.
            model.modelId = e["id"].asInt();
            PacketBuffer data = PacketBuffer::View(bytes.data(), bytes.size());
            ASSERT_EQ(model.Decode(data), ModelDecodeStatus::Decoded) << e["name"];
            EXPECT_EQ(model.state, ModelState::Decoded);
            EXPECT_GE(model.serial, 0);
            ExpectModel(model, e);
            // Parts of refused records went back to their pools.
            PoolCounts now;
            // Subtracting the baseline leaves what this one model holds. A part taken for a
            // refused record and not given back would make the difference larger than the number
            // of parts in the JSON.
            EXPECT_EQ(now.meshParts - before.meshParts, int32_t(e["mesh_parts"].size())) << e["name"];
            EXPECT_EQ(now.quadParts - before.quadParts, int32_t(e["quad_parts"].size())) << e["name"];
            // Triangle and point attachments draw from the same anchor pool, so their numbers are
            // added.
            EXPECT_EQ(now.anchors - before.anchors,
                      int32_t(e["triangle_attachments"].size() + e["point_attachments"].size()))
                << e["name"];
        }
        EXPECT_EQ(PoolCounts(), before) << e["name"];
    }
}

// Every cut of every file ends the decode with Truncated: the model keeps only whole records
// from before the cut, in order, takes no serial and stays Empty; the short record's part is back
// in its pool.
TEST(ModelDecode, EveryTruncationKeepsOnlyTheWholeRecordsBeforeIt)
{
    const PoolCounts before;
    for (const Json::Value& e : WorldModels()["models"]) {
        std::vector<uint8_t> bytes = ReadModelFile(e["file"].asString());
        const Json::Value& meshes = e["mesh_parts"];
        const Json::Value& quads = e["quad_parts"];
        // The large batch files are cut at a stride; the small ones at every byte.
        const size_t stride = bytes.size() > 20000 ? 997 : 1;
        size_t keptBefore = 0;
        // Length 0 covers an empty buffer, and the full length is left out because it would decode
        // successfully.
        for (size_t length = 0; length < bytes.size(); length += stride) {
            Model model;
            ASSERT_EQ(DecodeBytes(model, bytes, length), ModelDecodeStatus::Truncated) << e["name"] << " at " << length;
            EXPECT_EQ(model.state, ModelState::Empty);
            EXPECT_EQ(model.serial, -1);
            // Asserted before the loop because the loop uses the part's index to look up the JSON
            // entry.
            ASSERT_LE(model.meshParts.Size(), meshes.size());
            for (size_t i = 0; i < model.meshParts.Size(); ++i) {
                const MeshGeometry& g = *model.meshParts[i]->geometry;
                ASSERT_EQ(g.positions.Size(), meshes[Json::ArrayIndex(i)]["positions"].size()) << e["name"] << " at " << length;
                // Comparing the sizes with the full description shows that a kept part is
                // complete, not filled up to the cut.
                ASSERT_EQ(g.indexLists[0].Size(), meshes[Json::ArrayIndex(i)]["index_lists"][0].size());
            }
            ASSERT_LE(model.quadParts.Size(), quads.size());
            // Each quad is stored as four vertices, so a batch of 10 quads must hold 40.
            for (size_t i = 0; i < model.quadParts.Size(); ++i)
                ASSERT_EQ(model.quadParts[i]->geometry->vertices.Size(), 4 * quads[Json::ArrayIndex(i)]["quad_count"].asUInt());
            // Mesh records come first in the file, so a single quad part or attachment proves that
            // all mesh parts were already read.
            if (!model.quadParts.IsEmpty() || !model.triangleAttachments.IsEmpty() || !model.pointAttachments.IsEmpty()) {
                ASSERT_EQ(model.meshParts.Size(), meshes.size()) << "records are read in file order";
            }
            ASSERT_LE(model.pointAttachments.Size(), e["point_attachments"].size());
            size_t kept = model.meshParts.Size() + model.quadParts.Size() + model.triangleAttachments.Size()
                + model.pointAttachments.Size();
            // Since lengths grow within a file, a drop in the total would mean that a record kept
            // from a shorter prefix was lost when more bytes were available.
            ASSERT_GE(kept, keptBefore) << "a longer prefix keeps at least as much";
            keptBefore = kept;
        }
        // Each truncated model was destroyed at the end of its loop pass, so all the cuts of this
        // file together must have left nothing behind.
        EXPECT_EQ(PoolCounts(), before) << e["name"];
    }
}

// Uses one Model for three decodes in a row. The pool counts show that each decode gives up the
// parts of the one before, since the model itself stays alive throughout.
TEST(ModelDecode, DecodingAgainReleasesTheFirstDecodesPartsAndTakesALargerSerial)
{
    const PoolCounts before;
    Model model;
    std::vector<uint8_t> tree = ReadModelFile("tree.bin");
    std::vector<uint8_t> attachments = ReadModelFile("attachments.bin");
    ASSERT_EQ(DecodeBytes(model, tree, tree.size()), ModelDecodeStatus::Decoded);
    int32_t first = model.serial;
    EXPECT_EQ(MeshPartPool::Count(), before.meshParts + 1);
    EXPECT_EQ(QuadBatchPartPool::Count(), before.quadParts + 1);
    ASSERT_EQ(DecodeBytes(model, attachments, attachments.size()), ModelDecodeStatus::Decoded);
    EXPECT_GT(model.serial, first);
    // Both files have one mesh part, so the count stays at baseline plus one; plus two would mean
    // the tree's part was still held. The quad count falls back to the baseline because the second
    // file has no batch.
    EXPECT_EQ(MeshPartPool::Count(), before.meshParts + 1);
    EXPECT_EQ(QuadBatchPartPool::Count(), before.quadParts);
    EXPECT_EQ(ModelAnchorPool::Count(), before.anchors + 4);
    ExpectModel(model, WorldModel("attachments"));

    // A later short file leaves nothing of the earlier decode and keeps the earlier state.
    ASSERT_EQ(DecodeBytes(model, tree, 20), ModelDecodeStatus::Truncated);
    // The state still describes the earlier success although the parts are gone, so after a
    // repeated decode the returned status is what tells whether it worked.
    EXPECT_EQ(model.state, ModelState::Decoded);
    EXPECT_TRUE(model.meshParts.IsEmpty());
    EXPECT_TRUE(model.pointAttachments.IsEmpty());
    // The model is still in scope here, so the failed decode itself emptied it, not the
    // destructor.
    EXPECT_EQ(PoolCounts(), before);
}

TEST(ModelDecode, ReadsFromTheFirstByteWhateverThePosition)
{
    std::vector<uint8_t> bytes = ReadModelFile("cube.bin");
    PacketBuffer data = PacketBuffer::View(bytes.data(), bytes.size());
    // Moves the read position into the middle of the data. Decode must go back to the start, and
    // ending at bytes.size() shows that the skipped 100 bytes were neither left out nor counted
    // twice.
    data.Skip(100);
    Model model;
    ASSERT_EQ(model.Decode(data), ModelDecodeStatus::Decoded);
    EXPECT_EQ(data.Position(), bytes.size());
    ExpectModel(model, WorldModel("cube"));
}

// Covers two edge cases of destroying a model: one that was never decoded, and one whose part
// array has an empty reference because a caller moved the part out.
TEST(ModelDecode, EmptyModelReleasesNothingAndSkipsMovedAwayParts)
{
    const PoolCounts before;
    { Model model; }
    EXPECT_EQ(PoolCounts(), before);
    std::vector<uint8_t> bytes = ReadModelFile("character.bin");
    MeshPartRef kept;
    {
        Model model;
        ASSERT_EQ(DecodeBytes(model, bytes, bytes.size()), ModelDecodeStatus::Decoded);
        // Moving the reference hands the part over to kept and leaves a null slot in the array.
        // The array keeps its size, so code that walks meshParts after such a move has to expect
        // null.
        kept = std::move(model.meshParts[0]);
        EXPECT_EQ(model.meshParts[0].Get(), nullptr);
    }
    // The model is gone and its other parts are back in the pool; the one extra is the part that
    // was moved out.
    EXPECT_EQ(MeshPartPool::Count(), before.meshParts + 1);
    ASSERT_NE(kept.Get(), nullptr);
    // Reads through the part after its model was destroyed, which shows that the geometry belongs
    // to the part and not to the model.
    EXPECT_EQ(kept->geometry->positions.Size(), 144u);
    // kept is still in scope at the count check below, so the part has to be given back explicitly
    // first.
    kept.Destroy();
    EXPECT_EQ(PoolCounts(), before);
}

// Fills the ids, parts and bounds with values that differ from the empty state, so that each check
// after InitEmpty can pass only if the field was really reset.
TEST(ModelDecode, InitEmptyReleasesEverythingAndResetsTheRecord)
{
    const PoolCounts before;
    std::vector<uint8_t> bytes = ReadModelFile("tree.bin");
    Model model;
    model.SetSourceIds(11);
    model.modelId = 11;
    ASSERT_EQ(DecodeBytes(model, bytes, bytes.size()), ModelDecodeStatus::Decoded);
    // Puts a point into the box so that the later IsEmpty check has something to clear.
    BoundingBox::AddPoint(model.bounds, { 1, 2, 3 });
    ASSERT_EQ(model.sourceIds.Size(), 1u);
    model.InitEmpty();
    // The model is still alive, so the parts were released by InitEmpty and not by the destructor.
    EXPECT_EQ(PoolCounts(), before);
    EXPECT_EQ(model.state, ModelState::Empty);
    EXPECT_EQ(model.serial, -1);
    EXPECT_EQ(model.modelId, -1);
    EXPECT_TRUE(model.sourceIds.IsEmpty());
    EXPECT_TRUE(model.bounds.IsEmpty());
    EXPECT_EQ(model.bounds.max.w, -1.0f);
    EXPECT_TRUE(model.meshParts.IsEmpty());
    EXPECT_TRUE(model.quadParts.IsEmpty());
}

// One mesh part's geometry, hand-written, through MeshPart::Decode.
struct MeshCase {
    const char* name;
    int32_t flags;
    std::vector<uint8_t> bytes;
    MeshPartDecodeStatus status;
    // Expected read position after the decode; 0 stands for the full length of bytes, without the
    // trailing marker byte that the loop adds.
    size_t endPosition;
};

// Writes one geometry record in the order the decoder reads it: face count, optional per-face
// arrays, index lists each with its own count, then vertices. The flags must match those given to
// the decoder, or the following fields are read at the wrong place. Bone ids are not written here,
// so callers that set the bone flag append one 16-bit id per vertex themselves.
std::vector<uint8_t> Geometry(int32_t flags, uint32_t faces, std::vector<std::vector<uint32_t>> lists, uint32_t vertices,
                              std::vector<uint32_t> extra = {})
{
    ModelBytesWriter w;
    w.U16(faces);
    for (uint32_t f = 0; f < faces && (flags & 1); ++f)
        w.U16(0x1000 + f);
    for (uint32_t f = 0; f < faces && (flags & 2); ++f)
        w.U8(10 + f);
    // With flag 4, extra gives the label of each face and needs at least as many entries as there
    // are faces. When it is empty, each face gets 0xFFFF, which means no label.
    for (uint32_t f = 0; f < faces && (flags & 4); ++f)
        w.U16(extra.empty() ? 0xFFFF : extra[f]);
    w.U8(uint32_t(lists.size()));
    for (const auto& list : lists) {
        w.U16(uint32_t(list.size()));
        for (uint32_t index : list)
            w.U16(index);
    }
    w.Vertices(vertices);
    return w.bytes;
}

TEST(MeshPartDecode, StatusAndEndPositionPerCase)
{
    // The record stops being read right after the index count: 2 bytes for faces, 1 for the number
    // of lists and 2 for the count make position 5. Seven is not a multiple of three, so the
    // indices themselves are left unread.
    std::vector<uint8_t> sevenIndices = ModelBytesWriter().U16(2).U8(1).U16(7).U16s({ 0, 1, 2, 0, 1, 2, 0 }).bytes;
    std::vector<uint8_t> zeroVerticesWithBones = Geometry(0, 0, { {} }, 0);
    // One list more than the five levels that a geometry holds.
    std::vector<std::vector<uint32_t>> six(6, { 0, 1, 2 });
    // Apart from the index count of 7, refused records are read to their end, so a caller can go
    // on with the next record. Indices must be below the vertex count: with 3 vertices, 2 is
    // accepted and 3 is refused, in the later lists as well as in list 0. List 0 needs at least
    // three indices per face, so 2 faces with 3 indices are refused, while 1 face with 6 indices
    // is accepted.
    const MeshCase cases[] = {
        // name                       flags  bytes                                           status                           end
        { "two faces, one list",      0,     Geometry(0, 2, { { 0, 1, 2, 0, 2, 1 } }, 3),     MeshPartDecodeStatus::Decoded,   0 },
        { "index count of 7",         0,     sevenIndices,                                   MeshPartDecodeStatus::Refused,   5 },
        { "no vertices with bones",   8,     zeroVerticesWithBones,                          MeshPartDecodeStatus::Decoded,   0 },
        { "no index lists",           0,     Geometry(0, 0, {}, 3),                          MeshPartDecodeStatus::Refused,   0 },
        { "six index lists",          0,     Geometry(0, 1, six, 3),                         MeshPartDecodeStatus::Refused,   0 },
        { "index names no vertex",    0,     Geometry(0, 1, { { 0, 1, 3 } }, 3),             MeshPartDecodeStatus::Refused,   0 },
        { "lod index names no vertex",0,     Geometry(0, 1, { { 0, 1, 2 }, { 0, 9, 2 } }, 3), MeshPartDecodeStatus::Refused,  0 },
        { "list 0 short of faces",    0,     Geometry(0, 2, { { 0, 1, 2 } }, 3),             MeshPartDecodeStatus::Refused,   0 },
        { "faces beyond a long list", 3,     Geometry(3, 1, { { 0, 1, 2, 2, 1, 0 } }, 3),    MeshPartDecodeStatus::Decoded,   0 },
        { "last vertex named",        0,     Geometry(0, 1, { { 2, 2, 2 } }, 3),             MeshPartDecodeStatus::Decoded,   0 },
    };
    for (const MeshCase& c : cases) {
        // A trailing byte shows where reading stopped.
        std::vector<uint8_t> bytes = c.bytes;
        bytes.push_back(0xEE);
        MeshGeometry geometry;
        PacketBuffer data = PacketBuffer::View(bytes.data(), bytes.size());
        EXPECT_EQ(MeshPart::Decode(geometry, data, c.flags), c.status) << c.name;
        size_t end = c.endPosition != 0 ? c.endPosition : c.bytes.size();
        EXPECT_EQ(data.Position(), end) << c.name;
        // A refusal is a verdict on complete data, not a failed read, so the buffer must not
        // report an error.
        EXPECT_FALSE(data.HasError()) << c.name;
    }
}

TEST(MeshPartDecode, ALoneVertexWithoutFacesIsRead)
{
    ModelBytesWriter w;
    // No faces, and one index list with no indices; the list must be present, because a geometry
    // without lists is refused.
    w.U16(0).U8(1).U16(0);
    // One vertex takes 17 bytes: three 16-bit coordinates, three normal bytes, four tangent bytes,
    // and two texture coordinates whose high byte comes first, unlike the other 16-bit values.
    w.U16(1).U16(5).U16(6).U16(7).U8(1).U8(2).U8(3).U8(4).U8(5).U8(6).U8(7).U16BigEndian(8).U16BigEndian(9);
    MeshGeometry g;
    PacketBuffer data = PacketBuffer::View(w.bytes.data(), w.bytes.size());
    ASSERT_EQ(MeshPart::Decode(g, data, 0), MeshPartDecodeStatus::Decoded);
    ASSERT_EQ(g.positions.Size(), 1u);
    EXPECT_EQ(g.positions[0].x, 5.0f);
    EXPECT_EQ(g.positions[0].z, 7.0f);
    EXPECT_EQ(g.attributes[0].normal[2], 3);
    EXPECT_EQ(g.attributes[0].v, 9);
}

// Checks what the decoder fills in when a record leaves things out: missing index levels repeat
// the last list given, and per-face and per-vertex data get default values.
TEST(MeshPartDecode, DefaultsAndCopiedLevels)
{
    struct LevelCase {
        uint32_t lists;
        uint32_t copiedFrom; // levels from here on repeat list copiedFrom - 1
    };
    for (LevelCase c : { LevelCase { 1, 1 }, LevelCase { 3, 3 }, LevelCase { 5, 5 } }) {
        std::vector<std::vector<uint32_t>> lists;
        // Gives each list its own length (6, 9, 12, 15 and 18 indices), so a level copied from the
        // wrong list shows up in its size. The value i % 3 keeps the indices within the 3
        // vertices.
        for (uint32_t i = 0; i < c.lists; ++i)
            lists.push_back(std::vector<uint32_t>(3 * (i + 2), i % 3));
        lists[0] = { 0, 1, 2, 0, 2, 1 };
        std::vector<uint8_t> bytes = Geometry(0, 2, lists, 3);
        MeshGeometry g;
        PacketBuffer data = PacketBuffer::View(bytes.data(), bytes.size());
        ASSERT_EQ(MeshPart::Decode(g, data, 0), MeshPartDecodeStatus::Decoded);
        EXPECT_EQ(g.indexListCount, 5u);
        for (uint32_t level = 0; level < 5; ++level) {
            // With 3 lists, levels 0 to 2 use their own list and levels 3 and 4 both repeat list
            // 2, which has 12 indices. With 5 lists nothing is copied.
            uint32_t source = level < c.lists ? level : c.copiedFrom - 1;
            ASSERT_EQ(g.indexLists[level].Size(), lists[source].size()) << c.lists << " lists, level " << level;
            for (size_t k = 0; k < lists[source].size(); ++k)
                EXPECT_EQ(g.indexLists[level][k], lists[source][k]);
        }
        // The arrays have one entry per face even though the record carried no colours or alphas,
        // so readers can index them by face without testing the flags.
        ASSERT_EQ(g.faceColours.Size(), 2u);
        EXPECT_EQ(g.faceColours[0], 0xFFFF);
        EXPECT_EQ(g.faceColours[1], 0xFFFF);
        EXPECT_EQ(g.faceAlphas[0], 0xFF);
        EXPECT_EQ(g.faceAlphas[1], 0xFF);
        // Without the bone flag no vertex lists are built, and slot 0 on each vertex means that it
        // has neither bone nor label.
        EXPECT_TRUE(g.boneVertexLists.lists.IsEmpty());
        for (const VertexPosition& p : g.positions) {
            EXPECT_EQ(p.boneSlot, 0);
            EXPECT_EQ(p.labelSlot, 0);
        }
    }
}

TEST(MeshPartDecode, BoneSlotsLabelsAndByteOrders)
{
    // Four vertices with bone ids 7, none, 7, 300; faces labelled none and 9.
    ModelBytesWriter w;
    w.U16(2).U16s({ 0xFFFF, 9 }).U8(1).U16(6).U16s({ 0, 1, 2, 1, 2, 3 });
    // Vertex data is stored as separate runs: all positions, then all normals, all tangents, all
    // texture coordinates and last all bone ids. With a single vertex this layout cannot be told
    // from an interleaved one, so four are used.
    w.U16(4);
    // The extremes of a signed 16-bit value: -32768 is written as 0x8000 and -1 as 0xFFFF, and
    // both must come back negative.
    for (int32_t x : { -32768, 32767, 0, -1 })
        w.U16(uint32_t(x)).U16(0).U16(0);
    // The byte 0x81 must be read as signed, giving -127.
    for (int i = 0; i < 4; ++i)
        w.U8(0x81).U8(0x7F).U8(0);
    for (int i = 0; i < 4; ++i)
        w.U8(1).U8(2).U8(3).U8(4);
    // High byte first: 0x12 0x34 must give 0x1234, where the order used for positions would give
    // 0x3412.
    for (int i = 0; i < 4; ++i)
        w.U8(0x12).U8(0x34).U8(0xAB).U8(0xCD);
    w.U16s({ 7, 0xFFFF, 7, 300 });
    MeshGeometry g;
    PacketBuffer data = PacketBuffer::View(w.bytes.data(), w.bytes.size());
    ASSERT_EQ(MeshPart::Decode(g, data, MeshPartFlag::kFaceLabels | MeshPartFlag::kVertexBones), MeshPartDecodeStatus::Decoded);
    EXPECT_EQ(data.Position(), w.bytes.size());

    // Slots are handed out from 1 in order of first appearance, so bone 7 gets slot 1 and bone 300
    // gets slot 2. Vertex 1 has the id 0xFFFF and stays in slot 0.
    const uint8_t boneSlots[4] = { 1, 0, 1, 2 };
    // A vertex takes its label from the faces that use it. Face 1 has label 9 and uses vertices 1,
    // 2 and 3, so these get slot 1; vertex 0 belongs just to the unlabelled face 0 and keeps slot
    // 0.
    const uint8_t labelSlots[4] = { 0, 1, 1, 1 };
    const float xs[4] = { -32768.0f, 32767.0f, 0.0f, -1.0f };
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(g.positions[i].boneSlot, boneSlots[i]) << i;
        EXPECT_EQ(g.positions[i].labelSlot, labelSlots[i]) << i;
        EXPECT_EQ(g.positions[i].x, xs[i]) << i;
        EXPECT_EQ(g.attributes[i].u, 0x1234) << i;
        EXPECT_EQ(g.attributes[i].v, 0xABCD) << i;
        EXPECT_EQ(g.attributes[i].normal[0], -127) << i;
        EXPECT_EQ(g.attributes[i].tangent[3], 4) << i;
    }
    // The map holds real bone ids alone; the slot 0 of boneless vertices has no entry.
    ASSERT_EQ(g.boneMap.Size(), 2u);
    EXPECT_EQ(g.boneMap.entries[0].key, 7);
    EXPECT_EQ(g.boneMap.entries[0].slot, 1);
    EXPECT_EQ(g.boneMap.entries[1].key, 300);
    EXPECT_EQ(g.boneMap.entries[1].slot, 2);
    // There is one list more than there are bones, because list 0 collects the vertices without a
    // bone. The position of a list equals its slot number.
    ASSERT_EQ(g.boneVertexLists.Size(), 3u);
    const std::vector<std::vector<uint16_t>> lists = { { 1 }, { 0, 2 }, { 3 } };
    for (uint16_t key = 0; key < 3; ++key) {
        EXPECT_EQ(g.boneVertexLists[key].key, key);
        ASSERT_EQ(g.boneVertexLists[key].vertices.Size(), lists[key].size());
        // Each list was sized once, to its count.
        EXPECT_EQ(g.boneVertexLists[key].vertices.Capacity(), lists[key].size());
        for (size_t k = 0; k < lists[key].size(); ++k)
            EXPECT_EQ(g.boneVertexLists[key].vertices[k], lists[key][k]);
    }
    ASSERT_EQ(g.labelMap.Size(), 1u);
    EXPECT_EQ(g.labelMap.entries[0].key, 9);
    EXPECT_EQ(g.labelMap.entries[0].slot, 1);
}

// A geometry decoded again holds only the second record; the 256th distinct bone id wraps the
// 8-bit slot counter to 0, and slot 255 gets its own vertex list.
TEST(MeshPartDecode, DecodingAgainReplacesEverythingAndSlotsWrapAt256)
{
    MeshGeometry g;
    // The first record sets colours, alphas, labels and bones, so the second decode, which has
    // none of the first three, would show anything left behind.
    std::vector<uint8_t> first = Geometry(7, 2, { { 0, 1, 2, 0, 2, 1 } }, 5, { 40, 41 });
    // Appends the bone ids low byte first. The five vertices name four distinct bones, since 50
    // occurs twice.
    for (uint32_t id : { 1000, 50, 50, 51, 1001 }) {
        first.push_back(uint8_t(id));
        first.push_back(uint8_t(id >> 8));
    }
    PacketBuffer firstData = PacketBuffer::View(first.data(), first.size());
    ASSERT_EQ(MeshPart::Decode(g, firstData, 7 | MeshPartFlag::kVertexBones), MeshPartDecodeStatus::Decoded);
    ASSERT_EQ(g.labelMap.Size(), 2u);
    ASSERT_EQ(g.boneMap.Size(), 4u);
    // Bytes the decoder does not write stay zero in the new records.
    for (VertexAttributes& a : g.attributes) {
        a.batchFlags = 0x5A;
        a.colour[2] = 0x5A;
        a.tileZ = 0x5A;
    }

    ModelBytesWriter w;
    w.U16(1).U8(1).U16(3).U16s({ 0, 1, 2 });
    w.Vertices(257);
    // Vertices 0 to 255 get the distinct ids 1000 to 1255, and the last vertex uses 1000 again to
    // check that a known id is looked up and takes no new slot.
    for (uint32_t i = 0; i < 256; ++i)
        w.U16(1000 + i);
    w.U16(1000);
    PacketBuffer data = PacketBuffer::View(w.bytes.data(), w.bytes.size());
    ASSERT_EQ(MeshPart::Decode(g, data, MeshPartFlag::kVertexBones), MeshPartDecodeStatus::Decoded);
    ASSERT_EQ(g.faceColours.Size(), 1u);
    EXPECT_EQ(g.faceColours[0], 0xFFFF);
    // The first record had colours, so this flag has to be cleared and not just left alone.
    EXPECT_EQ(g.hasFaceColours, 0);
    ASSERT_EQ(g.indexLists[0].Size(), 3u);
    ASSERT_EQ(g.positions.Size(), 257u);
    ASSERT_EQ(g.attributes.Size(), 257u);
    EXPECT_EQ(g.positions[0].x, 0.0f);
    EXPECT_EQ(g.positions[0].labelSlot, 0);
    EXPECT_EQ(g.labelMap.Size(), 0u);
    EXPECT_EQ(g.attributes[0].batchFlags, 0);
    EXPECT_EQ(g.attributes[0].colour[2], 0);
    EXPECT_EQ(g.attributes[0].tileZ, 0);
    // Vertex i gets slot i + 1, so vertex 254 has slot 255 and vertex 255 would have 256, which is
    // 0 in eight bits. Vertex 256 repeats the first id and finds slot 1.
    EXPECT_EQ(g.positions[254].boneSlot, 255);
    EXPECT_EQ(g.positions[255].boneSlot, 0);
    EXPECT_EQ(g.positions[256].boneSlot, 1);
    EXPECT_EQ(g.boneMap.Size(), 256u);
    ASSERT_EQ(g.boneVertexLists.Size(), 256u);
    // No vertex here lacks a bone, so list 0 holds just vertex 255, which arrived there by the
    // wrap. List 1 holds vertices 0 and 256.
    EXPECT_EQ(g.boneVertexLists[0].vertices.Size(), 1u);
    EXPECT_EQ(g.boneVertexLists[0].vertices[0], 255);
    EXPECT_EQ(g.boneVertexLists[1].vertices.Size(), 2u);
    EXPECT_EQ(g.boneVertexLists[255].key, 255);
    ASSERT_EQ(g.boneVertexLists[255].vertices.Size(), 1u);
    EXPECT_EQ(g.boneVertexLists[255].vertices[0], 254);
}

// Records of a whole model around refused and short parts: what stays and where reading goes on.
TEST(ModelDecode, RefusedRecordsAreDroppedAndReadingGoesOnAfterThem)
{
    const PoolCounts before;
    ModelBytesWriter w;
    // The counts are for mesh parts, quad batches, triangle attachments and point attachments, the
    // order in which the records follow. Refused records are included in them.
    w.Header(3, 2, 0, 1);
    // A part with no index lists, read whole and refused.
    w.U32(0).U8(1).U16(0).U16(0).U8(0).Vertices(2);
    // A good part with flag 0x10: no draw range.
    w.U32(0x10).U8(2).U16(0);
    for (uint8_t b : Geometry(0, 1, { { 0, 1, 2 } }, 3))
        w.U8(b);
    // A part whose list 0 is shorter than its faces, read whole and refused.
    w.U32(0).U8(3).U16(4);
    for (uint8_t b : Geometry(0, 3, { { 0, 1, 2 } }, 3))
        w.U8(b);
    // A batch of 16,385 quads is refused; the empty batch after it stays.
    w.U8(4).U16(0).U16(0).U16(16385);
    // Each quad takes 30 bytes, and all of them must be present: the decoder reads through a
    // refused batch to find the start of the next record.
    for (uint32_t q = 0; q < 16385; ++q) {
        for (int k = 0; k < 5; ++k)
            w.F32(1.0f);
        w.U16(0).U8(0).U16(0xFFFF).U16(0xFFFF).U16(0xFFFF).U8(0);
    }
    // A batch with a quad count of zero is valid and is kept, unlike the oversized one before it.
    w.U8(5).U16(0).U16(0).U16(0);
    w.U16(77).F32(1.0f).F32(2.0f).F32(3.0f).U16(0xFFFF);

    Model model;
    model.modelId = 42;
    PacketBuffer data = PacketBuffer::View(w.bytes.data(), w.bytes.size());
    ASSERT_EQ(model.Decode(data), ModelDecodeStatus::Decoded);
    // Reaching the end shows that each refused record was consumed exactly; being off by one byte
    // would have garbled the records after it.
    EXPECT_EQ(data.Position(), w.bytes.size());
    ASSERT_EQ(model.meshParts.Size(), 1u);
    EXPECT_TRUE(model.meshParts[0]->drawRanges.IsEmpty());
    // Flag 0x10 shows up in three places: no draw ranges, noRenderData on the geometry and bit
    // 0x400 in the render flags.
    EXPECT_EQ(model.meshParts[0]->geometry->noRenderData, 1);
    EXPECT_EQ(model.meshParts[0]->renderData.flags & 0x400, 0x400u);
    ASSERT_EQ(model.quadParts.Size(), 1u);
    const QuadBatchPart& empty = *model.quadParts[0];
    // Even an empty batch has a draw range. It carries the id set on the model before decoding,
    // its ranges end at 0, and the zeros written for the materials come out as -1.
    EXPECT_EQ(empty.drawRanges[0].sortKey, 5);
    EXPECT_EQ(empty.drawRanges[0].modelId, 42);
    EXPECT_EQ(empty.drawRanges[0].materialId, -1);
    EXPECT_EQ(empty.drawRanges[0].secondMaterialId, -1);
    EXPECT_EQ(empty.drawRanges[0].indexRanges[0].end, 0u);
    EXPECT_EQ(empty.drawRanges[0].vertexRange.end, 0u);
    ASSERT_EQ(model.pointAttachments.Size(), 1u);
    EXPECT_EQ(model.pointAttachments[0]->attachmentId, 77u);
    // A point attachment puts its position in the last of the three points, and the bone value
    // 0xFFFF becomes -1.
    EXPECT_EQ(model.pointAttachments[0]->points[2].bone, -1);
    EXPECT_EQ(model.pointAttachments[0]->points[2].z, 3.0f);
    // Three mesh records and two batches were read but one of each survives, so the parts of the
    // refused records must be back in their pools.
    EXPECT_EQ(MeshPartPool::Count(), before.meshParts + 1);
    EXPECT_EQ(QuadBatchPartPool::Count(), before.quadParts + 1);
}

// Each part used to make room for as many draw ranges as its model has parts: 65,535 tiny records
// would each have taken 4 MiB.
TEST(ModelDecode, ManyTinyPartsDoNotEachReserveARangePerPart)
{
    constexpr uint32_t kParts = 5000;
    ModelBytesWriter w;
    w.Header(kParts, 0, 0, 0);
    // Each record is 14 bytes and holds no faces, indices or vertices. It still names one empty
    // index list, since without a list it would be refused.
    for (uint32_t i = 0; i < kParts; ++i)
        w.U32(0).U8(0).U16(0).U16(0).U8(1).U16(0).U16(0);
    Model model;
    PacketBuffer data = PacketBuffer::View(w.bytes.data(), w.bytes.size());
    ASSERT_EQ(model.Decode(data), ModelDecodeStatus::Decoded);
    ASSERT_EQ(model.meshParts.Size(), kParts);
    for (const MeshPartRef& modelPart : model.meshParts) {
        ASSERT_EQ(modelPart->drawRanges.Size(), 1u);
        // The bound must not depend on kParts: room for 5,000 ranges in each of 5,000 parts would
        // come to 25 million.
        ASSERT_LE(modelPart->drawRanges.Capacity(), 8u);
    }
}

// A model without records still counts as decoded. The second model's larger serial shows that the
// numbering is shared between models and not kept per model.
TEST(ModelDecode, AllCountsZeroGiveADecodedModelWithANewSerial)
{
    std::vector<uint8_t> bytes = ModelBytesWriter().Header(0, 0, 0, 0).bytes;
    Model first;
    Model second;
    ASSERT_EQ(DecodeBytes(first, bytes, bytes.size()), ModelDecodeStatus::Decoded);
    ASSERT_EQ(DecodeBytes(second, bytes, bytes.size()), ModelDecodeStatus::Decoded);
    EXPECT_EQ(first.state, ModelState::Decoded);
    EXPECT_GT(second.serial, first.serial);
    EXPECT_TRUE(first.meshParts.IsEmpty());
    EXPECT_TRUE(first.quadParts.IsEmpty());
    EXPECT_TRUE(first.triangleAttachments.IsEmpty());
    EXPECT_TRUE(first.pointAttachments.IsEmpty());
}

// The decode that scales and bounds the mesh positions as it reads them against Decode followed
// by ScaleAndComputeBounds (ComputeBounds without a scale): every position and attribute byte,
// every box bit, the changed flags, the quad vertices and the attachment points, over every world
// model file and a file whose coordinates give -0 and +0 ties under a zero or negative scale, whose
// first part carries bones and labels (the slot bytes written after the positions), and whose last
// parts have one vertex (its position is read with the two bytes after it) and none.
TEST(ModelDecode, DecodeAndComputeBoundsEqualsDecodeThenBounds)
{
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    struct Scale {
        const char* name;
        bool given;
        float factors[3];
    };
    // An entry with given set to false passes a null pointer for the factors, while "ones" passes
    // real factors of 1. In the overflow case a coordinate of 2 becomes 6e38, beyond the largest
    // float. A coordinate of 0 times an infinite factor is NaN, so NaN reaches the box code even
    // without a NaN factor.
    const Scale scales[] = {
        {"no scale", false, {1.0f, 1.0f, 1.0f}},
        {"ones", true, {1.0f, 1.0f, 1.0f}},
        {"mixed", true, {2.0f, -1.0f, 0.5f}},
        {"negative, zeros to -0", true, {-1.0f, -3.0f, -0.25f}},
        {"zero, -0 and +0 tied", true, {0.0f, -0.0f, 0.0f}},
        {"overflow to infinity", true, {3e38f, -3e38f, 1e-30f}},
        {"an infinite factor", true, {kInf, 1.0f, 1.0f}},
        {"a NaN factor", true, {1.0f, kNaN, 1.0f}},
    };

    ModelBytesWriter own;
    own.Header(3, 0, 0, 0);
    own.U32(MeshPartFlag::kFaceColours | MeshPartFlag::kFaceAlphas | MeshPartFlag::kFaceLabels |
            MeshPartFlag::kVertexBones)
        .U8(1)
        .U16(2);
    // Index 39 names the last of the 40 vertices. The first face has no label and the other two
    // share label 9, so both labelled and unlabelled vertices occur.
    for (uint8_t b : Geometry(0x07, 3, {{0, 1, 2, 1, 2, 3, 2, 3, 39}}, 40, {0xFFFF, 9, 9}))
        own.U8(b);
    // Every third vertex has no bone, and the rest are spread over the four ids 5 to 8. The ids
    // follow the geometry because Geometry does not write them.
    for (uint32_t i = 0; i < 40; ++i)
        own.U16(i % 3 == 0 ? 0xFFFF : 5 + i % 4);
    own.U32(0).U8(2).U16(0);
    for (uint8_t b : Geometry(0, 1, {{0, 0, 0}}, 1))
        own.U8(b);
    own.U32(0).U8(3).U16(0);
    for (uint8_t b : Geometry(0, 0, {{}}, 0))
        own.U8(b);

    std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {{"own", own.bytes}};
    for (const Json::Value& e : WorldModels()["models"])
        files.emplace_back(e["name"].asString(), ReadModelFile(e["file"].asString()));
    // Without this, an empty list of models would leave just the hand-made file and the test would
    // still pass.
    ASSERT_GT(files.size(), 1u);

    // Compares bytes and not floats, because -0 equals +0 and NaN differs from itself under ==.
    // The zero-size case returns early since an empty array may have a null data pointer, which
    // memcmp must not be given.
    auto same = [](const void* a, const void* b, size_t bytes) { return bytes == 0 || std::memcmp(a, b, bytes) == 0; };
    for (const auto& [name, bytes] : files) {
        for (const Scale& scale : scales) {
            const std::string what = name + ", " + scale.name;
            Model want;
            Model got;
            // Each model reads through its own buffer, so the end positions can be compared
            // afterwards.
            PacketBuffer wantData = PacketBuffer::View(bytes.data(), bytes.size());
            PacketBuffer gotData = PacketBuffer::View(bytes.data(), bytes.size());
            ASSERT_EQ(want.Decode(wantData), ModelDecodeStatus::Decoded) << what;
            for (Model* model : {&want, &got})
                model->SetPartsRenderFlag(0);
            if (scale.given)
                want.ScaleAndComputeBounds(scale.factors[0], scale.factors[1], scale.factors[2]);
            else
                want.ComputeBounds();
            ASSERT_EQ(got.DecodeAndComputeBounds(gotData, scale.given ? scale.factors : nullptr),
                      ModelDecodeStatus::Decoded)
                << what;
            EXPECT_EQ(gotData.Position(), wantData.Position()) << what;

            // The sizes are asserted before the contents, because the loops index both models and
            // the byte comparisons use one side's size for both.
            ASSERT_EQ(got.meshParts.Size(), want.meshParts.Size()) << what;
            for (size_t k = 0; k < got.meshParts.Size(); ++k) {
                const MeshGeometry& g = *got.meshParts[k]->geometry;
                const MeshGeometry& e = *want.meshParts[k]->geometry;
                ASSERT_EQ(g.positions.Size(), e.positions.Size()) << what << " part " << k;
                ASSERT_EQ(g.attributes.Size(), e.attributes.Size()) << what << " part " << k;
                // Whole elements are compared, so the bone and label slots stored beside the
                // coordinates are checked too.
                EXPECT_TRUE(same(g.positions.Data(), e.positions.Data(), g.positions.Size() * sizeof(VertexPosition)))
                    << what << " part " << k;
                EXPECT_TRUE(same(g.attributes.Data(), e.attributes.Data(), g.attributes.Size() * sizeof(VertexAttributes)))
                    << what << " part " << k;
                EXPECT_TRUE(same(&g.bounds, &e.bounds, sizeof(BoundingBox))) << what << " part " << k;
                EXPECT_EQ(g.changed, e.changed) << what << " part " << k;
            }
            ASSERT_EQ(got.quadParts.Size(), want.quadParts.Size()) << what;
            for (size_t k = 0; k < got.quadParts.Size(); ++k) {
                const QuadGeometry& g = *got.quadParts[k]->geometry;
                const QuadGeometry& e = *want.quadParts[k]->geometry;
                ASSERT_EQ(g.vertices.Size(), e.vertices.Size()) << what << " quads " << k;
                EXPECT_TRUE(same(g.vertices.Data(), e.vertices.Data(), g.vertices.Size() * sizeof(QuadVertex)))
                    << what << " quads " << k;
                EXPECT_TRUE(same(&g.bounds, &e.bounds, sizeof(BoundingBox))) << what << " quads " << k;
                EXPECT_EQ(g.changed, e.changed) << what << " quads " << k;
            }
            // Both attachment arrays have the same type, so a pointer to member lets one loop
            // handle them. All three points are compared, for point attachments as well.
            for (auto list : {&Model::triangleAttachments, &Model::pointAttachments}) {
                ASSERT_EQ((got.*list).Size(), (want.*list).Size()) << what;
                for (size_t k = 0; k < (got.*list).Size(); ++k) {
                    EXPECT_TRUE(same((got.*list)[k]->points, (want.*list)[k]->points, sizeof(ModelPoint) * 3))
                        << what << " attachment " << k;
                }
            }
            // The model's own box is compared last; the part boxes above help to tell a wrong part
            // from a wrong merge.
            EXPECT_TRUE(same(&got.bounds, &want.bounds, sizeof(BoundingBox))) << what;
        }
    }
    // A cut file is Truncated on both roads.
    for (size_t length = 0; length < own.bytes.size(); ++length) {
        Model model;
        PacketBuffer data = PacketBuffer::View(own.bytes.data(), length);
        const float factors[3] = {2.0f, 2.0f, 2.0f};
        EXPECT_EQ(model.DecodeAndComputeBounds(data, factors), ModelDecodeStatus::Truncated) << length;
        EXPECT_EQ(model.state, ModelState::Empty) << length;
    }
}

} // namespace
} // namespace hvn::test
