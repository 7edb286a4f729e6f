/*
 * Loads the reference data for model files and compares a decoded Model with it. The JSON is
 * parsed once and searched by model name, ReadModelFile supplies the bytes to decode, and
 * ExpectModel hands each part and attachment list to its own checker. The checkers pass down a
 * text that grows with the path, so a failure names the model, the part and often the vertex. A
 * failed size ASSERT ends only the function it stands in, so the caller goes on to the next part.
 */
#pragma once
// The model files tools/world/models.py wrote and the JSON of what each decodes to, with the
// checks that compare a decoded model with it field by field.

#include "core/BoundingBox.h"
#include "core/PacketBuffer.h"
#include "models/Model.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace hvn::test {

inline std::string WorldModelPath(const std::string& name)
{
    // The macro must expand to a string naming the data directory; the slash is added here.
    return std::string(KILN_WORLD_MODELS) + "/" + name;
}

inline std::vector<uint8_t> ReadModelFile(const std::string& file)
{
    std::ifstream in(WorldModelPath("files/" + file), std::ios::binary);
    // A file that cannot be opened gives an empty vector and no error, so a wrong name has to be
    // noticed by the caller.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline const Json::Value& WorldModels()
{
    // Parsed on first use and kept until the program ends, so references into it stay valid
    // between tests. A parse error is reported just once, in the test that happens to call first.
    static const Json::Value root = [] {
        Json::Value value;
        std::ifstream in(WorldModelPath("models.json"));
        Json::CharReaderBuilder builder;
        std::string errors;
        EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors;
        return value;
    }();
    return root;
}

inline const Json::Value& WorldModel(const std::string& name)
{
    for (const Json::Value& model : WorldModels()["models"]) {
        if (model["name"].asString() == name)
            return model;
    }
    ADD_FAILURE() << "no model " << name;
    // The function returns a reference, so a miss needs an object that outlives the call. Members
    // of a null value read as null too, which lets the caller run on after the recorded failure.
    static const Json::Value none;
    return none;
}

// The builder rounded every float to single precision, so floats compare exactly, sign of zero
// included.
inline void ExpectSameFloat(float actual, const Json::Value& expected, const std::string& what)
{
    // Narrowing the JSON double gives back the exact float that was written. Since 0.0 == -0.0
    // holds, only the signbit comparison tells the two zeros apart.
    auto wanted = float(expected.asDouble());
    EXPECT_EQ(actual, wanted) << what;
    EXPECT_EQ(std::signbit(actual), std::signbit(wanted)) << what << " (sign of zero)";
}

inline void ExpectMap(const BoneMap& map, const Json::Value& expected, const std::string& what)
{
    ASSERT_EQ(map.Size(), expected.size()) << what;
    // Entry i is compared with pair i, [key, slot], so the same pairs in another sequence fail.
    for (Json::ArrayIndex i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(map.entries[i].key, expected[i][0].asUInt()) << what << " key " << i;
        EXPECT_EQ(map.entries[i].slot, expected[i][1].asUInt()) << what << " slot " << i;
    }
}

inline void ExpectVertexLists(const BoneVertexLists& lists, const Json::Value& expected, const std::string& what)
{
    ASSERT_EQ(lists.Size(), expected.size()) << what;
    for (Json::ArrayIndex i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(lists[i].key, expected[i][0].asUInt()) << what;
        // An entry is [key, [vertex, ...]]; the order of the lists and of the vertices within them
        // counts.
        const Json::Value& vertices = expected[i][1];
        ASSERT_EQ(lists[i].vertices.Size(), vertices.size()) << what << " list " << i;
        for (Json::ArrayIndex k = 0; k < vertices.size(); ++k)
            EXPECT_EQ(lists[i].vertices[k], vertices[k].asUInt()) << what << " list " << i << " entry " << k;
    }
}

// Both sides widen to 64 bits, so one template serves signed and unsigned elements. It stops at
// the first wrong entry, because a list shifted by one would otherwise report nearly every
// element.
template <typename T>
void ExpectList(const Vector<T>& actual, const Json::Value& expected, const std::string& what)
{
    ASSERT_EQ(actual.Size(), expected.size()) << what;
    for (Json::ArrayIndex i = 0; i < expected.size(); ++i)
        ASSERT_EQ(int64_t(actual[i]), expected[i].asInt64()) << what << " entry " << i;
}

inline void ExpectMeshPart(const MeshPart& part, const Json::Value& e, int32_t modelId, const std::string& what)
{
    const MeshGeometry& g = *part.geometry;
    // Bit 0 of the JSON flags announces face colours and bit 1 face alphas, so a value of 3
    // expects both.
    EXPECT_EQ(g.hasFaceColours, (e["flags"].asInt() & 1) ? 1 : 0) << what;
    EXPECT_EQ(g.hasFaceAlphas, (e["flags"].asInt() & 2) ? 1 : 0) << what;
    EXPECT_EQ(g.noRenderData, e["no_render_data"].asUInt()) << what;
    // The geometry and bit 0x400 of the render flags hold the same fact, and both must agree with
    // the JSON.
    EXPECT_EQ((part.renderData.flags & 0x400) != 0, e["no_render_data"].asUInt() != 0) << what;
    EXPECT_EQ(g.changed, 0) << what;
    EXPECT_EQ(g.indexListCount, 5u) << what;
    ExpectList(g.faceColours, e["face_colours"], what + " face colours");
    ExpectList(g.faceAlphas, e["face_alphas"], what + " face alphas");
    for (uint32_t level = 0; level < kMeshLevelCount; ++level)
        ExpectList(g.indexLists[level], e["index_lists"][level], what + " index list " + std::to_string(level));
    const Json::Value& positions = e["positions"];
    ASSERT_EQ(g.positions.Size(), positions.size()) << what;
    // Positions and attributes are parallel arrays with entry i of each describing vertex i, so
    // both lengths are settled before the shared loop.
    ASSERT_EQ(g.attributes.Size(), positions.size()) << what;
    // The box is rebuilt from the decoded positions, so the comparison below also exercises
    // BoundingBox. A null "bounds" in the JSON skips it.
    BoundingBox bounds = BoundingBox::Empty();
    for (Json::ArrayIndex i = 0; i < positions.size(); ++i) {
        const VertexPosition& p = g.positions[i];
        const VertexAttributes& a = g.attributes[i];
        std::string at = what + " vertex " + std::to_string(i);
        ExpectSameFloat(p.x, positions[i][0], at + " x");
        ExpectSameFloat(p.y, positions[i][1], at + " y");
        ExpectSameFloat(p.z, positions[i][2], at + " z");
        EXPECT_EQ(p.boneSlot, positions[i][3].asUInt()) << at;
        EXPECT_EQ(p.labelSlot, positions[i][4].asUInt()) << at;
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(a.normal[k], e["normals"][i][k].asInt()) << at << " normal " << k;
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(a.tangent[k], e["tangents"][i][k].asInt()) << at << " tangent " << k;
        EXPECT_EQ(a.u, e["uvs"][i][0].asUInt()) << at;
        EXPECT_EQ(a.v, e["uvs"][i][1].asUInt()) << at;
        EXPECT_EQ(a.batchFlags, 0) << at;
        EXPECT_EQ(a.colour[3], 0) << at;
        BoundingBox::AddPoint(bounds, { p.x, p.y, p.z });
    }
    if (!e["bounds"].isNull()) {
        const float corners[6] = { bounds.min.x, bounds.min.y, bounds.min.z, bounds.max.x, bounds.max.y, bounds.max.z };
        for (Json::ArrayIndex k = 0; k < 6; ++k)
            ExpectSameFloat(corners[k], e["bounds"][k], what + " bounds " + std::to_string(k));
    }
    ExpectMap(g.boneMap, e["bone_map"], what + " bone map");
    ExpectMap(g.labelMap, e["label_map"], what + " label map");
    ExpectVertexLists(g.boneVertexLists, e["bone_vertex_lists"], what + " bone vertex lists");
    const Json::Value& draw = e["draw_range"];
    // A null draw range means that the part must have none at all, which leaves nothing further to
    // compare.
    if (draw.isNull()) {
        EXPECT_TRUE(part.drawRanges.IsEmpty()) << what;
        return;
    }
    ASSERT_EQ(part.drawRanges.Size(), 1u) << what;
    const DrawRange& range = part.drawRanges[0];
    EXPECT_EQ(range.modelId, modelId) << what;
    EXPECT_EQ(range.sortKey, draw["sort_key"].asUInt()) << what;
    EXPECT_EQ(range.materialId, draw["material_id"].asInt()) << what;
    EXPECT_EQ(range.greyLevel, 64) << what;
    // Each level has an index list of its own, so every range starts at 0 and not where the level
    // before it ended.
    for (Json::ArrayIndex level = 0; level < 5; ++level) {
        EXPECT_EQ(range.indexRanges[level].first, 0u) << what;
        EXPECT_EQ(range.indexRanges[level].end, draw["index_ends"][level].asUInt()) << what;
    }
    EXPECT_EQ(range.vertexRange.first, 0u) << what;
    EXPECT_EQ(range.vertexRange.end, draw["vertex_end"].asUInt()) << what;
}

inline void ExpectQuadPart(const QuadBatchPart& part, const Json::Value& e, int32_t modelId, const std::string& what)
{
    const QuadGeometry& g = *part.geometry;
    const uint32_t quads = e["quad_count"].asUInt();
    EXPECT_EQ(g.changed, 0) << what;
    // A quad takes four vertices and six indices, enough for two triangles: 10 quads need 40
    // vertices and 60 indices.
    ASSERT_EQ(g.vertices.Size(), 4 * size_t(quads)) << what;
    ASSERT_EQ(g.indices.Size(), 6 * size_t(quads)) << what;
    ASSERT_EQ(g.quadColours.Size(), quads) << what;
    // Without a vertex list the JSON gives just the six indices of the last quad, compared with
    // the tail of the array: entries 54 to 59 for 10 quads. This form needs at least one quad, or
    // the offset would wrap below zero.
    if (e["vertices"].isNull()) {
        for (Json::ArrayIndex k = 0; k < 6; ++k)
            EXPECT_EQ(g.indices[g.indices.Size() - 6 + k], e["indices"][k].asUInt()) << what;
    } else {
        ExpectList(g.quadColours, e["colours"], what + " colours");
        ExpectList(g.quadAlphas, e["alphas"], what + " alphas");
        ExpectList(g.indices, e["indices"], what + " indices");
        const Json::Value& vertices = e["vertices"];
        for (Json::ArrayIndex i = 0; i < vertices.size(); ++i) {
            const QuadVertex& v = g.vertices[i];
            // The JSON vertex is a plain array read by position: entries 0 to 5 are floats and 6
            // to 10 unsigned integers.
            const Json::Value& x = vertices[i];
            std::string at = what + " vertex " + std::to_string(i);
            ExpectSameFloat(v.centreX, x[0], at + " centre x");
            ExpectSameFloat(v.centreY, x[1], at + " centre y");
            ExpectSameFloat(v.centreZ, x[2], at + " centre z");
            ExpectSameFloat(v.depthOffset, x[3], at + " depth");
            ExpectSameFloat(v.cornerX, x[4], at + " corner x");
            ExpectSameFloat(v.cornerY, x[5], at + " corner y");
            EXPECT_EQ(v.cornerU, x[6].asUInt()) << at;
            EXPECT_EQ(v.cornerV, x[7].asUInt()) << at;
            EXPECT_EQ(v.boneSlot, x[8].asUInt()) << at;
            EXPECT_EQ(v.labelSlot, x[9].asUInt()) << at;
            EXPECT_EQ(v.billboardLabelSlot2, x[10].asUInt()) << at;
        }
    }
    ExpectMap(g.labelMap, e["label_map"], what + " label map");
    ExpectMap(g.boneMap, e["bone_map"], what + " bone map");
    ExpectMap(g.billboardLabelMap, e["billboard_label_map"], what + " billboard label map");
    ExpectVertexLists(g.boneVertexLists, e["bone_vertex_lists"], what + " bone vertex lists");
    const Json::Value& draw = e["draw_range"];
    // Unlike a mesh part, a quad part must have exactly one draw range, with no null case.
    ASSERT_EQ(part.drawRanges.Size(), 1u) << what;
    const DrawRange& range = part.drawRanges[0];
    EXPECT_EQ(range.modelId, modelId) << what;
    EXPECT_EQ(range.sortKey, draw["sort_key"].asUInt()) << what;
    EXPECT_EQ(range.materialId, draw["material_id"].asInt()) << what;
    EXPECT_EQ(range.secondMaterialId, draw["second_material_id"].asInt()) << what;
    EXPECT_EQ(range.greyLevel, 64) << what;
    EXPECT_EQ(range.indexRanges[0].end, draw["index_end"].asUInt()) << what;
    EXPECT_EQ(range.vertexRange.end, draw["vertex_end"].asUInt()) << what;
}

inline void ExpectAttachments(const Vector<SharedPtr<ModelPointRecord>>& records, const Json::Value& expected,
                              uint8_t threePoints, const std::string& what)
{
    ASSERT_EQ(records.Size(), expected.size()) << what;
    for (Json::ArrayIndex i = 0; i < expected.size(); ++i) {
        const ModelPointRecord& r = *records[i];
        EXPECT_EQ(r.hasThreePoints, threePoints) << what;
        EXPECT_EQ(r.attachmentId, expected[i]["id"].asUInt()) << what;
        // Three points are compared whatever hasThreePoints says, so the JSON has to list three
        // for point attachments as well.
        for (Json::ArrayIndex k = 0; k < 3; ++k) {
            const Json::Value& p = expected[i]["points"][k];
            ExpectSameFloat(r.points[k].x, p[0], what + " x");
            ExpectSameFloat(r.points[k].y, p[1], what + " y");
            ExpectSameFloat(r.points[k].z, p[2], what + " z");
            EXPECT_EQ(r.points[k].bone, p[3].asInt()) << what;
        }
    }
}

// The whole model against its JSON: every part, then the attachments.
inline void ExpectModel(const Model& model, const Json::Value& e)
{
    // The name starts every failure text below. The model's own id is passed to the part checks
    // because each draw range carries a copy of it.
    const std::string name = e["name"].asString();
    ASSERT_EQ(model.meshParts.Size(), e["mesh_parts"].size()) << name;
    for (Json::ArrayIndex i = 0; i < e["mesh_parts"].size(); ++i)
        ExpectMeshPart(*model.meshParts[i], e["mesh_parts"][i], model.modelId, name + " mesh part " + std::to_string(i));
    ASSERT_EQ(model.quadParts.Size(), e["quad_parts"].size()) << name;
    for (Json::ArrayIndex i = 0; i < e["quad_parts"].size(); ++i)
        ExpectQuadPart(*model.quadParts[i], e["quad_parts"][i], model.modelId, name + " quad part " + std::to_string(i));
    ExpectAttachments(model.triangleAttachments, e["triangle_attachments"], 1, name + " triangles");
    ExpectAttachments(model.pointAttachments, e["point_attachments"], 0, name + " points");
}

} // namespace hvn::test
