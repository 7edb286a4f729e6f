// The test world's cube, sphere and quads, built by the model build job, placed over a square by
// the placed-model job and compared with the independent model of tools/world/placed_batch.py.

#include "PlacedBatchFixture.h"
#include "WorldModels.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "models/QuadBatchPart.h"
#include "models/build/ModelBuildInput.h"
#include "models/build/ModelBuildJob.h"
#include "models/placed/NormalWeld.h"
#include "models/placed/PlacedModelBuildJob.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace hvn::test {
namespace {

// Both tests draw on this one document: the first reads its tile_origin and placements, the second
// its weld object.
const Json::Value& Expected()
{
    return PlacedBatchFixture();
}

// A template as the square's requester gets it: the model file built to level 2 by the model
// build job, in batch group 1, and never finalised.
SharedPtr<Model> BuiltTemplate(const std::string& name, int32_t modelId)
{
    ByteBufferList files;
    // A template comes from a single file, so the list handed to the job holds just this one
    // entry.
    const std::vector<uint8_t> bytes = ReadModelFile(name + ".bin");
    files.Append(bytes.data(), bytes.size());
    SharedPtr<ModelBuildInput> input = MakeModelBuildInput(std::move(files), 0, 2, MakePooledModel());
    // The group and the id are set on the input before the job is constructed from it.
    input->batchGroup = 1;
    input->modelId = modelId;
    ModelBuildJob job(input);
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. A failed build
    // therefore still returns the target, and the first test checks it for null and for usability
    // before placing it.
    EXPECT_EQ(job.Execute(nullptr), ArchiveStatus::Ready) << name;
    return input->target;
}

// The outer index is the column and the inner one the position along it, in the order of the
// fixture. A null or empty grid gives no columns, and columns may differ in length.
std::vector<std::vector<int32_t>> GridOf(const Json::Value& grid)
{
    std::vector<std::vector<int32_t>> columns;
    for (const Json::Value& column : grid) {
        // The reference is good only until the next emplace_back may move the columns, so it is
        // used within this iteration alone.
        std::vector<int32_t>& c = columns.emplace_back();
        for (const Json::Value& h : column)
            c.push_back(h.asInt());
    }
    return columns;
}

// Turns one fixture placement into the record the job consumes. The origin is passed separately
// because all placements share it. A field absent from the JSON reads as null and so becomes 0
// without an error, which means a misspelt key shows up only as a wrong result later on. The
// batched member is not set here.
PlacedModelRecord RecordOf(const Json::Value& e, const Json::Value& origin)
{
    PlacedModelRecord r;
    r.objectId = e["object_id"].asInt();
    // Fixture values must fit the narrow members: an int8_t holds -128 to 127, and the cast would
    // change a larger number without a failure.
    r.level = int8_t(e["level"].asInt());
    r.renderLevel = int8_t(e["render_level"].asInt());
    r.tileX = int8_t(e["tile_x"].asInt());
    r.tileZ = int8_t(e["tile_z"].asInt());
    r.tileOriginX = uint8_t(origin[0].asUInt());
    r.tileOriginZ = uint8_t(origin[1].asUInt());
    r.localX = e["world_x"].asInt();
    r.localZ = e["world_z"].asInt();
    r.height = int16_t(e["height"].asInt());
    r.modelOffsetY = int16_t(e["model_offset_y"].asInt());
    r.sizeX = int16_t(e["size_x"].asInt());
    r.sizeZ = int16_t(e["size_z"].asInt());
    r.shape = uint8_t(e["shape"].asUInt());
    r.rotation = uint8_t(e["rotation"].asUInt());
    // The placement is one flat float array. Orientation takes four consecutive entries,
    // translation and scale three each, starting at their PlacementValue offsets.
    for (Json::ArrayIndex k = 0; k < 4; ++k)
        r.placement[PlacementValue::kOrientation + k] = e["orientation"][k].asFloat();
    for (Json::ArrayIndex k = 0; k < 3; ++k) {
        r.placement[PlacementValue::kTranslation + k] = e["translation"][k].asFloat();
        r.placement[PlacementValue::kScale + k] = e["scale"][k].asFloat();
    }
    r.decorOffset = int16_t(e["decor_offset"].asInt());
    r.decorOffsetFlag = uint8_t(e["decor_offset_flag"].asUInt());
    r.contourMode = e["contour_mode"].asInt();
    r.contourParameters = e["contour_parameters"].asUInt();
    r.ground = GridOf(e["ground"]);
    r.instanceOnly = uint8_t(e["instance_only"].asUInt());
    return r;
}

// A packed or float position is where the model put it when it lies within one packing step (and
// a little float slack) of the independent value.
void ExpectNear(float x, float y, float z, const Json::Value& want, float step, const std::string& what)
{
    // With a packing step of 0.25 a coordinate may be off by 0.30; callers with unpacked floats
    // pass a step of 0 and get 0.05.
    const float slack = step + 0.05f;
    EXPECT_NEAR(x, want[0].asFloat(), slack) << what << " x";
    EXPECT_NEAR(y, want[1].asFloat(), slack) << what << " y";
    EXPECT_NEAR(z, want[2].asFloat(), slack) << what << " z";
}

// Compares a run of vertices starting at first. The shape of want depends on batched: a merged
// part is an object with positions, normals and tiles, while a separate model's part is the bare
// array of positions, so only positions are checked for it.
void ExpectMeshVertices(const MeshGeometry& g, uint32_t first, const Json::Value& want, bool batched,
                        const std::string& what)
{
    const Json::Value& positions = batched ? want["positions"] : want;
    // The geometry may hold more vertices than wanted, since a merged one also carries other
    // copies. The sum is widened to size_t so that it cannot wrap at 32 bits. A failure here
    // leaves only this helper, and the calling test goes on.
    ASSERT_LE(size_t(first) + positions.size(), g.packedPositions.Size()) << what;
    for (Json::ArrayIndex i = 0; i < positions.size(); ++i) {
        const PackedPosition& p = g.packedPositions[first + i];
        const float s = g.positionScale;
        const std::string at = what + " vertex " + std::to_string(i);
        // Packed coordinates are integers in units of positionScale: 10 at a scale of 0.25 stands
        // for 2.5. The scale is also the tolerance, being one packing step.
        ExpectNear(float(p.x) * s, float(p.y) * s, float(p.z) * s, positions[i], s, at);
        if (!batched)
            continue;
        // Normals: one byte of slack for the float sums of the weld.
        const VertexAttributes& a = g.attributes[first + i];
        for (Json::ArrayIndex k = 0; k < 3; ++k)
            EXPECT_LE(std::abs(int(a.normal[k]) - want["normals"][i][k].asInt()), 1) << at << " normal " << k;
        // The tile values are integers with no rounding to absorb, so they must match exactly.
        EXPECT_EQ(a.tileTag, want["tiles"][i][0].asUInt()) << at << " tag";
        EXPECT_EQ(a.tileX, want["tiles"][i][1].asUInt()) << at << " tile x";
        EXPECT_EQ(a.tileZ, want["tiles"][i][2].asUInt()) << at << " tile z";
    }
}

// Quad centres are plain floats, so no packing step is added to the tolerance.
void ExpectQuadVertices(const QuadGeometry& g, uint32_t first, const Json::Value& want, const std::string& what)
{
    ASSERT_LE(size_t(first) + want.size(), g.vertices.Size()) << what;
    for (Json::ArrayIndex i = 0; i < want.size(); ++i) {
        const QuadVertex& v = g.vertices[first + i];
        ExpectNear(v.centreX, v.centreY, v.centreZ, want[i], 0.0f, what + " quad vertex " + std::to_string(i));
    }
}

// Builds the templates, places them all in one job, then walks the placements again and looks each
// one up in the result, either as a model of its own or as ranges inside the merged batches.
TEST(PlacedSceneryEndToEndTest, BatchesAndInstancesMatchTheIndependentModel)
{
    const Json::Value& e = Expected();
    const std::map<std::string, int32_t> ids = {{"cube", 1}, {"sphere", 2}, {"quads", 4}, {"attachments", 5}};
    std::map<std::string, SharedPtr<Model>> templates;
    for (const auto& [name, id] : ids)
        templates[name] = BuiltTemplate(name, id);

    SharedPtr<PlacedModelSet> set = MakeHeapShared<PlacedModelSet>();
    for (const Json::Value& p : e["placements"]) {
        PlacedModelRecord record = RecordOf(p, e["tile_origin"]);
        // A template name missing from ids makes operator[] insert a null pointer, which the next
        // assertion catches.
        const SharedPtr<Model>& model = templates[p["template"].asString()];
        ASSERT_TRUE(model);
        ASSERT_TRUE(PlacedModelBuildJob::IsUsableTemplate(*model));
        // Placements with an equal template key share one entry, and the first one stays. Records
        // are still added for each placement, so records[k] belongs to placement k, which the
        // checking loop relies on.
        set->templates.try_emplace(record.TemplateKey(), PlacedModelTemplate::FromModel(record.TemplateKey(), model));
        set->records.push_back(record);
    }

    PlacedModelBuildJob job(set);
    ASSERT_EQ(job.Execute(nullptr), ArchiveStatus::Ready);
    SharedPtr<PlacedModelBatchResult> result = job.Result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->unusableTemplates, 0u);
    ASSERT_FALSE(result->mergedBatches.empty());

    size_t batched = 0;
    size_t separate = 0;
    for (Json::ArrayIndex k = 0; k < e["placements"].size(); ++k) {
        const Json::Value& p = e["placements"][k];
        // Read after Execute through the set shared with the job, because the branch below depends
        // on the batched value, which RecordOf does not fill in.
        const PlacedModelRecord& record = set->records[k];
        const std::string what = "placement " + std::to_string(k) + " (" + p["template"].asString() + ")";
        SCOPED_TRACE(what);
        if (record.batched == 0) {
            // Its own model: only fitted to the ground, keyed without the batch bit.
            ASSERT_LT(separate, result->instances.size());
            // Separate instances are taken in record order, so the counter moves on once for each
            // unbatched placement.
            const Model& model = *result->instances[separate++].model;
            EXPECT_EQ(model.modelId, p["key"].asInt());
            const Json::Value& want = p["separate"];
            ASSERT_EQ(model.meshParts.Size(), want["mesh"].size());
            for (Json::ArrayIndex i = 0; i < want["mesh"].size(); ++i)
                ExpectMeshVertices(*model.meshParts[i]->geometry, 0, want["mesh"][i], false, what);
            for (Json::ArrayIndex i = 0; i < want["quads"].size() && i < model.quadParts.Size(); ++i)
                ExpectQuadVertices(*model.quadParts[i]->geometry, 0, want["quads"][i], what);
            continue;
        }
        ++batched;
        // Mesh ranges, quad ranges, the instance record and the attachments of a batched copy are
        // all found by this one key.
        const int32_t key = p["key"].asInt() | PlacedModelRecord::kBatchedKeyBit;
        const Json::Value& want = p["placed"];
        // The pointers refer into result, which outlives them and is not changed while they are in
        // use.
        std::vector<std::pair<const MeshGeometry*, const DrawRange*>> meshRanges;
        std::vector<std::pair<const QuadGeometry*, const DrawRange*>> quadRanges;
        const PlacedInstanceRecord* instance = nullptr;
        for (const PlacedModelMergedBatch& batch : result->mergedBatches) {
            EXPECT_EQ(batch.unmergedParts, 0u);
            for (const MeshPartRef& meshPart : batch.model->meshParts) {
                for (const DrawRange& range : meshPart->drawRanges) {
                    // Matches are collected in batch, part and range order and later compared by
                    // index with the fixture's mesh list, so that order matters as well as the
                    // count.
                    if (range.modelId == key)
                        meshRanges.emplace_back(meshPart->geometry.Get(), &range);
                }
            }
            for (const QuadBatchPartRef& quadPart : batch.model->quadParts) {
                for (const DrawRange& range : quadPart->drawRanges) {
                    // Empty ranges are skipped here just as empty quad lists are skipped on the
                    // fixture side, which keeps the two lists aligned.
                    if (range.modelId == key && range.vertexRange.end > range.vertexRange.first)
                        quadRanges.emplace_back(quadPart->geometry.Get(), &range);
                }
            }
            for (const PlacedInstanceRecord& r : batch.instances) {
                if (r.instanceKey == key)
                    instance = &r;
            }
        }
        ASSERT_NE(instance, nullptr);
        // The copy's attachment records, moved with it and keyed, are shared into its batch.
        for (const auto& [kind, points] : {std::pair {"triangles", 3u}, std::pair {"points", 1u}}) {
            std::vector<const ModelPointRecord*> records;
            for (const PlacedModelMergedBatch& batch : result->mergedBatches) {
                const auto& list = points == 3 ? batch.model->triangleAttachments : batch.model->pointAttachments;
                for (const SharedPtr<ModelPointRecord>& attachment : list) {
                    // The key is signed and the attachment id unsigned, hence the cast.
                    if (attachment->attachmentId == uint32_t(key))
                        records.push_back(attachment.Get());
                }
            }
            const Json::Value& wanted = want[kind];
            // The counts must agree before records are indexed by the fixture's position below.
            ASSERT_EQ(records.size(), wanted.size()) << kind;
            for (Json::ArrayIndex a = 0; a < wanted.size(); ++a) {
                for (Json::ArrayIndex i = 0; i < points; ++i) {
                    const auto& point = records[a]->points[i];
                    // Relative slack for the far point (y 200,000) moved by the ground matrix.
                    const float slack = 0.05f + 1e-5f * std::fabs(wanted[a][i][1].asFloat());
                    const std::string at = std::string(kind) + " " + std::to_string(a) + " point " + std::to_string(i);
                    // The slack follows the wanted y for all three axes: at y 200,000 it is 0.05 +
                    // 2 = 2.05, near y 0 it stays 0.05.
                    EXPECT_NEAR(point.x, wanted[a][i][0].asFloat(), slack) << at;
                    EXPECT_NEAR(point.y, wanted[a][i][1].asFloat(), slack) << at;
                    EXPECT_NEAR(point.z, wanted[a][i][2].asFloat(), slack) << at;
                }
            }
        }
        // Compared exactly: the instance position is a float that has not been through packing.
        for (Json::ArrayIndex c = 0; c < 3; ++c)
            EXPECT_EQ(instance->position[c], want["position"][c].asFloat()) << "position " << c;
        ASSERT_EQ(meshRanges.size(), want["mesh"].size());
        for (Json::ArrayIndex i = 0; i < want["mesh"].size(); ++i) {
            const auto& [g, range] = meshRanges[i];
            // The range is half open, so first 100 and end 124 mean 24 vertices.
            EXPECT_EQ(range->vertexRange.end - range->vertexRange.first, want["mesh"][i]["positions"].size());
            ExpectMeshVertices(*g, range->vertexRange.first, want["mesh"][i], true, what);
        }
        // Quad parts without quads leave no range behind.
        std::vector<const Json::Value*> quadParts;
        for (const Json::Value& quads : want["quads"]) {
            if (!quads.empty())
                quadParts.push_back(&quads);
        }
        ASSERT_EQ(quadRanges.size(), quadParts.size());
        for (size_t i = 0; i < quadRanges.size(); ++i)
            ExpectQuadVertices(*quadRanges[i].first, quadRanges[i].second->vertexRange.first, *quadParts[i], what);
    }
    // Each separate instance must have been claimed by an unbatched placement; a surplus one fails
    // here.
    EXPECT_EQ(separate, result->instances.size());
    // Guards against a fixture that exercises one route only: at least 21 batched and 3 separate
    // placements are needed.
    EXPECT_GT(batched, 20u);
    EXPECT_GT(separate, 2u);
}

// Two smoothly shaded boxes sharing an edge and a flat-shaded cube touching one at a corner.
TEST(PlacedSceneryEndToEndTest, WeldMatchesTheIndependentModel)
{
    const Json::Value& e = Expected()["weld"];
    Model model;
    for (const Json::Value& part : e["parts"]) {
        // The parts are assembled by hand instead of by the build job, so the weld runs on exactly
        // the fixture's input.
        model.meshParts.PushBack(MeshPartPool::Create(&model, 1));
        MeshGeometry& g = *model.meshParts.Back()->geometry;
        // All parts get the same batch group, the one BuiltTemplate also uses.
        g.batchGroup = 1;
        for (Json::ArrayIndex i = 0; i < part["positions"].size(); ++i) {
            const Json::Value& p = part["positions"][i];
            g.positions.PushBack(VertexPosition {p[0].asFloat(), p[1].asFloat(), p[2].asFloat(), 0, 0, {0, 0}});
            VertexAttributes a {};
            for (Json::ArrayIndex k = 0; k < 3; ++k)
                a.normal[k] = int8_t(part["normals"][i][k].asInt());
            // One attribute entry is pushed per position, so both arrays share the vertex index.
            g.attributes.PushBack(a);
        }
        for (const Json::Value& index : part["indices"])
            g.indexLists[0].PushBack(uint16_t(index.asUInt()));
    }
    // The weld rewrites the normals in place. The values from before it remain only in the
    // fixture, which is where the change count below takes them from.
    WeldBatchNormals(model);
    size_t changed = 0;
    for (Json::ArrayIndex p = 0; p < e["welded"].size(); ++p) {
        const Json::Value& normals = e["welded"][p];
        const MeshGeometry& g = *model.meshParts[p]->geometry;
        for (Json::ArrayIndex i = 0; i < normals.size(); ++i) {
            for (Json::ArrayIndex k = 0; k < 3; ++k) {
                // Exact here, whereas the placed vertices are allowed one byte of difference.
                EXPECT_EQ(g.attributes[i].normal[k], normals[i][k].asInt())
                    << "part " << p << " vertex " << i << " component " << k;
                // Counts components that differ between the fixture's input and its expected
                // output: (127, 0, 0) becoming (90, 90, 0) adds 2. The model's own result plays no
                // part in it.
                changed += normals[i][k].asInt() != e["parts"][p]["normals"][i][k].asInt() ? 1 : 0;
            }
        }
    }
    // The fixture does weld something: the shared edge and the touching corner.
    EXPECT_GT(changed, 0u);
}

} // namespace
} // namespace hvn::test
