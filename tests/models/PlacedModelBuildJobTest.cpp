/*
 * Tests how PlacedModelBuildJob sorts placed records into batched groups and separate model
 * instances, and how records derive their keys and lights. Each job test fills a PlacedModelSet
 * with records and with templates stored under the records' template keys, runs Execute, then
 * reads the job's Result. RecordingJob stands in at the Build step, which runs after grouping and
 * before the separate instances are made, and copies what it was handed. Expected values come from
 * hand-written cases, from the test world's model files, and from a JSON fixture whose groups
 * refer to records by position.
 */
#include "PlacedBatchFixture.h"
#include "WorldModels.h"
#include "core/PacketBuffer.h"
#include "models/Model.h"
#include "models/build/ModelBuildInput.h"
#include "models/placed/PlacedModelBuildJob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <string>
#include <thread>
#include <vector>

namespace hvn::test {
namespace {

// What Build was handed for one group: the members' object ids and batched marks.
struct SeenGroup {
    std::vector<int32_t> objects;
    // Copied while Build runs, so a 1 here shows that the record was marked before Build was
    // called, not merely by the end of Execute.
    std::vector<uint8_t> marks;
    int32_t materialId = 0;
    uint32_t indexTotal = 0;
    // Only the number of lights is kept; their contents are checked directly through AppendLight
    // in a test of its own.
    size_t lights = 0;
};

// A job whose Build records the groups it is given, and may take a template out of the set to
// show what the second pass does without it.
class RecordingJob final : public PlacedModelBuildJob {
public:
    using PlacedModelBuildJob::PlacedModelBuildJob;
    // One entry is added for each Build call, even when there are no groups, so the size also
    // tells how often Build ran.
    std::vector<std::vector<SeenGroup>> calls;
    // Template key to remove at the end of Build; -1 removes nothing. It is a key as given by
    // TemplateKey, not an object id.
    int32_t eraseTemplate = -1;

protected:
    void Build(PlacedModelBatchResult& result) override
    {
        std::vector<SeenGroup>& seen = calls.emplace_back();
        for (const PlacedModelGroup& group : result.groups) {
            SeenGroup& g = seen.emplace_back();
            for (const PlacedModelRecord* member : group.members) {
                // Values are copied out rather than keeping the member pointers, because those
                // point into the set's records, which some tests replace between runs.
                g.objects.push_back(member->objectId);
                g.marks.push_back(member->batched);
            }
            g.materialId = group.materialId;
            g.indexTotal = group.indexTotal;
            g.lights = group.lights.size();
        }
        // Removal has to wait until Build: grouping needs the template to be present, and a
        // missing one at that stage ends Execute with NotFound instead of reaching the second
        // pass.
        if (eraseTemplate != -1)
            Set()->templates.erase(eraseTemplate);
    }
};

// A model of one mesh part with `indices` indices and three vertices, its draw ranges using the
// given materials.
SharedPtr<Model> MakeTemplateModel(uint32_t indices, const std::vector<int32_t>& materials)
{
    SharedPtr<Model> model = MakePooledModel();
    // The job takes templates in this state; one marked Finalised is counted as unusable, as the
    // bad input test shows.
    model->state = ModelState::AtlasMaterialBuilt;
    model->meshParts.PushBack(MeshPartPool::Create(model.Get(), 1));
    MeshPart& part = *model->meshParts[0];
    // The index values are all zero because grouping looks only at how many there are. Attributes
    // are kept at the same count as the three positions.
    part.geometry->indexLists[0].AppendZeros(indices);
    part.geometry->attributes.AppendZeros(3);
    for (int i = 0; i < 3; ++i) {
        VertexPosition& p = part.geometry->positions.EmplaceBack();
        p = VertexPosition {float(100 * i), 10.0f, float(50 * i), 0, 0, {0, 0}};
    }
    for (int32_t id : materials) {
        DrawRange& range = part.drawRanges.EmplaceBack();
        range.materialId = id;
        // Every range covers the same indices, so adding materials makes a template count as
        // having several without raising its index total. With 3 indices and materials 5 and 6 the
        // model still holds 3 indices.
        range.indexRanges[0] = {0, indices};
        range.vertexRange = {0, 3};
    }
    return model;
}

PlacedModelRecord Record(int32_t objectId)
{
    PlacedModelRecord record;
    record.objectId = objectId;
    return record;
}

// The template every record placed like `like` (object, rotation, variant, shape) uses.
void AddTemplate(PlacedModelSet& set, const PlacedModelRecord& like, SharedPtr<Model> model)
{
    // The key is taken from the record as it is now, so object, rotation, variant and shape must
    // be set before this call. A template already stored under the key is replaced.
    const int32_t key = like.TemplateKey();
    set.templates[key] = PlacedModelTemplate::FromModel(key, std::move(model));
}

// Serves only records that leave rotation, variant and shape at their defaults; a turned record
// needs the overload above, or its lookup will miss.
void AddTemplate(PlacedModelSet& set, int32_t objectId, SharedPtr<Model> model)
{
    AddTemplate(set, Record(objectId), std::move(model));
}

// One row of the grouping table. groups and groupMaterials run in parallel and must have the same
// length, since the test reads both with the same index.
struct JobCase {
    std::string name;
    // Templates: object id -> (index count, materials).
    std::vector<std::tuple<int32_t, uint32_t, std::vector<int32_t>>> templates;
    std::vector<PlacedModelRecord> records;
    // Object ids per group, in order, and the materials of the groups.
    std::vector<std::vector<int32_t>> groups;
    std::vector<int32_t> groupMaterials;
    // Object ids of the separate instances.
    std::vector<int32_t> instances;
};

std::vector<PlacedModelRecord> Many(int32_t objectId, size_t count)
{
    return std::vector<PlacedModelRecord>(count, Record(objectId));
}

// Keeps the order of the lists and of the records in them, which matters because grouping and
// instance order both follow record order.
std::vector<PlacedModelRecord> Join(std::vector<std::vector<PlacedModelRecord>> parts)
{
    std::vector<PlacedModelRecord> all;
    for (auto& list : parts)
        all.insert(all.end(), list.begin(), list.end());
    return all;
}

PlacedModelRecord WithClasses(int32_t objectId, uint8_t definitionClass, uint8_t placementClass)
{
    PlacedModelRecord record = Record(objectId);
    record.definitionClass = definitionClass;
    record.placementClass = placementClass;
    return record;
}

PlacedModelRecord InstanceOnly(int32_t objectId)
{
    PlacedModelRecord record = Record(objectId);
    record.instanceOnly = 1;
    return record;
}

// Grouping is first fit: a record joins the earliest group that matches its material and both
// classes and has room, else it starts a new one. Room means at most 300 members and at most
// 65,535 indices. In the last case 60,000 + 10,000 is too many, so object 2 starts a group, but
// object 3 still goes back to the first, making 65,000. In the 301-object case the indices come to
// only 903, so it is the member limit that splits the group.
TEST(PlacedModelBuildJobTest, GroupsFollowTheMemberIndexMaterialAndClassRules)
{
    const std::vector<JobCase> cases = {
        {"empty list", {}, {}, {}, {}, {}},
        {"the 301st object starts a group", {{1, 3, {5}}}, Many(1, 301),
         {std::vector<int32_t>(300, 1), {1}}, {5, 5}, {}},
        {"65,535 indices share a group", {{1, 65000, {5}}, {2, 535, {5}}}, {Record(1), Record(2)},
         {{1, 2}}, {5}, {}},
        {"the 65,536th index starts a group", {{1, 65000, {5}}, {3, 536, {5}}}, {Record(1), Record(3)},
         {{1}, {3}}, {5, 5}, {}},
        {"no material joins any group", {{1, 3, {5}}, {2, 3, {-1}}}, {Record(1), Record(2)}, {{1, 2}}, {5}, {}},
        {"a -1 group takes the first material", {{1, 3, {-1}}, {2, 3, {5}}, {3, 3, {6}}},
         {Record(1), Record(2), Record(3)}, {{1, 2}, {3}}, {5, 6}, {}},
        {"materials never mix", {{1, 3, {5}}, {2, 3, {6}}}, {Record(1), Record(2), Record(1)}, {{1, 1}, {2}},
         {5, 6}, {}},
        {"definition classes never mix", {{1, 3, {5}}}, {WithClasses(1, 0, 0), WithClasses(1, 1, 0)}, {{1}, {1}},
         {5, 5}, {}},
        {"placement classes never mix", {{1, 3, {5}}}, {WithClasses(1, 0, 2), WithClasses(1, 0, 0), WithClasses(1, 0, 2)},
         {{1, 1}, {1}}, {5, 5}, {}},
        {"several materials stay separate", {{1, 3, {5}}, {2, 3, {5, 6}}}, {Record(2), Record(1)}, {{1}}, {5}, {2}},
        {"instance-only stays separate", {{1, 3, {5}}}, {InstanceOnly(1), Record(1)}, {{1}}, {5}, {1}},
        {"a first group with room wins", {{1, 60000, {5}}, {2, 10000, {5}}, {3, 5000, {5}}},
         {Record(1), Record(2), Record(3)}, {{1, 3}, {2}}, {5, 5}, {}},
    };
    for (const JobCase& c : cases) {
        // Names the failing row in the output, as all rows share the same assertions. An ASSERT
        // that fails still ends the whole test, so later rows are then not run.
        SCOPED_TRACE(c.name);
        SharedPtr<PlacedModelSet> set = MakeHeapShared<PlacedModelSet>();
        for (const auto& [objectId, indices, materials] : c.templates)
            AddTemplate(*set, objectId, MakeTemplateModel(indices, materials));
        set->records = c.records;
        RecordingJob job(set);
        ASSERT_EQ(job.Execute(nullptr), ArchiveStatus::Ready);
        // Holds for the empty list as well: Build is called once with no groups, and a result is
        // still published.
        ASSERT_EQ(job.calls.size(), 1u);
        const std::vector<SeenGroup>& seen = job.calls[0];
        ASSERT_EQ(seen.size(), c.groups.size());
        for (size_t g = 0; g < seen.size(); ++g) {
            EXPECT_EQ(seen[g].objects, c.groups[g]) << "group " << g;
            EXPECT_EQ(seen[g].marks, std::vector<uint8_t>(c.groups[g].size(), 1)) << "group " << g;
            EXPECT_EQ(seen[g].materialId, c.groupMaterials[g]) << "group " << g;
        }
        SharedPtr<PlacedModelBatchResult> result = job.Result();
        ASSERT_TRUE(result);
        std::vector<int32_t> instances;
        for (const PlacedModelInstance& instance : result->instances)
            instances.push_back(instance.objectId);
        EXPECT_EQ(instances, c.instances);
        for (const PlacedModelRecord& record : set->records) {
            // The two reasons a record stays out of the groups. The lookup uses operator[], which
            // would insert an empty template for an unknown key, but Execute has already needed
            // each of these.
            const bool separate = record.instanceOnly != 0 || set->templates[record.TemplateKey()].severalMaterials != 0;
            EXPECT_EQ(record.batched, separate ? 0 : 1) << record.objectId;
        }
    }
}

// The instance key packs level + 1, tileX * 8, tileZ * 512, rotation * 32768 and shape * 131072.
// The first case gives 1 + 40 + 3584 + 32768 + 1310720 = 1347113. The third, with the largest
// values tried, gives 4194300, still below the 0x800000 bit that marks a batched record, so the
// mark cannot collide with it. Level -1 adds nothing, which is how the last case reaches 0.
TEST(PlacedModelBuildJobTest, KeysFollowTheRecord)
{
    struct KeyCase {
        int8_t level;
        int8_t tileX;
        int8_t tileZ;
        uint8_t rotation;
        uint8_t shape;
        uint8_t batched;
        int32_t key;
    };
    const KeyCase cases[] = {
        {0, 5, 7, 1, 10, 0, 1347113},
        {0, 5, 7, 1, 10, 1, 1347113 | 0x800000},
        {3, 63, 63, 3, 31, 0, 4 + 63 * 8 + 63 * 512 + 3 * 32768 + 31 * 131072},
        {-1, 0, 0, 0, 0, 0, 0},
    };
    for (const KeyCase& c : cases) {
        PlacedModelRecord record;
        record.level = c.level;
        record.tileX = c.tileX;
        record.tileZ = c.tileZ;
        record.rotation = c.rotation;
        record.shape = c.shape;
        record.batched = c.batched;
        EXPECT_EQ(record.InstanceKey(), c.key) << c.key;
    }
    PlacedModelRecord record;
    record.objectId = 1234;
    record.rotation = 2;
    record.shape = 22;
    // Object id times 256, rotation times 64 and the shape: 315904 + 128 + 22 = 316054. A variant
    // of 1 adds 32, a bit that shape 22 leaves free.
    EXPECT_EQ(record.TemplateKey(), 1234 * 256 + 128 + 22);
    record.variant = 1;
    EXPECT_EQ(record.TemplateKey(), 1234 * 256 + 128 + 32 + 22);
}

// A record yields a light when it has a light kind or a non-empty light array; with neither,
// AppendLight leaves the list untouched. Lights are appended, so one list can gather them from
// several records.
TEST(PlacedModelBuildJobTest, LightsAreCopiedOnlyWhenCarried)
{
    PlacedModelRecord none;
    PlacedModelRecord kinded;
    kinded.lightKind = 2;
    kinded.lightValues = {10, 20, 30};
    kinded.lightValue4 = 40;
    kinded.lightValue5 = 50;
    kinded.lightByte = 6;
    kinded.worldX = 1500;
    kinded.worldZ = -700;
    kinded.level = -2;
    PlacedModelRecord arrayed;
    arrayed.lightArray = {1, 2, 3};
    arrayed.lightArrayValue1 = 8;
    arrayed.lightArrayValue2 = 9;
    arrayed.lightArrayByte = 4;

    std::vector<PlacedModelLight> lights;
    none.AppendLight(lights);
    EXPECT_TRUE(lights.empty());
    kinded.AppendLight(lights);
    arrayed.AppendLight(lights);
    ASSERT_EQ(lights.size(), 2u);
    EXPECT_EQ(lights[0].kind, 2);
    EXPECT_EQ(lights[0].values, (std::array<uint16_t, 3> {10, 20, 30}));
    EXPECT_EQ(lights[0].value4, 40);
    EXPECT_EQ(lights[0].value5, 50);
    EXPECT_EQ(lights[0].lightByte, 6);
    EXPECT_EQ(lights[0].worldX, 1500.0f);
    EXPECT_EQ(lights[0].worldZ, -700.0f);
    EXPECT_EQ(lights[0].level, -2);
    EXPECT_TRUE(lights[0].array.empty());
    // The array alone was enough to produce this light, as its kind is still 0.
    EXPECT_EQ(lights[1].kind, 0);
    EXPECT_EQ(lights[1].array, (std::vector<int32_t> {1, 2, 3}));
    EXPECT_EQ(lights[1].arrayValue1, 8);
    EXPECT_EQ(lights[1].arrayValue2, 9);
    EXPECT_EQ(lights[1].arrayByte, 4);
}

// Runs one job again and again over a changing set, so each stage starts from the result and
// templates the stage before left behind. A missing model stops the whole run, while an unusable
// template only costs the records that use it.
TEST(PlacedModelBuildJobTest, BadInputKeepsTheLastResultOrSkips)
{
    // No set: Ready with no result.
    RecordingJob empty;
    EXPECT_EQ(empty.Execute(nullptr), ArchiveStatus::Ready);
    EXPECT_FALSE(empty.Result());
    EXPECT_TRUE(empty.calls.empty());

    SharedPtr<PlacedModelSet> set = MakeHeapShared<PlacedModelSet>();
    AddTemplate(*set, 1, MakeTemplateModel(3, {5}));
    set->records = {Record(1)};
    RecordingJob job(set);
    ASSERT_EQ(job.Execute(nullptr), ArchiveStatus::Ready);
    SharedPtr<PlacedModelBatchResult> first = job.Result();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->groups.size(), 1u);

    // A template without a model: NotFound, the previous result stays, the empty template too.
    set->records.push_back(Record(2));
    EXPECT_EQ(job.Execute(nullptr), ArchiveStatus::NotFound);
    EXPECT_EQ(job.Result().Get(), first.Get());
    // No template was added for object 2, so the entry found here was created by Execute itself
    // and has no model.
    EXPECT_EQ(set->templates.count(Record(2).TemplateKey()), 1u);
    set->records.pop_back();

    // Finished templates and templates whose positions were packed away are passed over.
    SharedPtr<Model> finished = MakeTemplateModel(3, {5});
    finished->state = ModelState::Finalised;
    AddTemplate(*set, 3, finished);
    SharedPtr<Model> packed = MakeTemplateModel(3, {5});
    packed->meshParts[0]->geometry->PackPositions();
    AddTemplate(*set, 4, packed);
    // One record for each outcome: 3 has a finished template, 1 is usable, and 4 would be a
    // separate instance but its positions are packed. Only object 1 may come through, and both
    // others count in unusableTemplates.
    set->records = {Record(3), Record(1), InstanceOnly(4)};
    ASSERT_EQ(job.Execute(nullptr), ArchiveStatus::Ready);
    SharedPtr<PlacedModelBatchResult> second = job.Result();
    // The local pointer keeps the first result alive, so the new one cannot reuse its address and
    // the comparison is reliable.
    ASSERT_NE(second.Get(), first.Get());
    EXPECT_EQ(second->unusableTemplates, 2u);
    ASSERT_EQ(second->groups.size(), 1u);
    EXPECT_EQ(job.calls.back()[0].objects, std::vector<int32_t> {1});
    EXPECT_TRUE(second->instances.empty());
    EXPECT_EQ(set->records[0].batched, 0);

    // A separate record whose template is gone by the second pass is skipped.
    set->records = {InstanceOnly(1), InstanceOnly(5)};
    AddTemplate(*set, 5, MakeTemplateModel(3, {5}));
    // Build drops the template of object 1 after grouping has accepted both records, so the
    // instance pass finds only the one for object 5.
    job.eraseTemplate = Record(1).TemplateKey();
    ASSERT_EQ(job.Execute(nullptr), ArchiveStatus::Ready);
    ASSERT_EQ(job.Result()->instances.size(), 1u);
    EXPECT_EQ(job.Result()->instances[0].objectId, 5);
}

// Fills the pool to 96 results and holds them, so the job has to get its result elsewhere. Heap
// results are not counted, which is why PoolCount stays at 96 after Execute. Releasing the held
// ones gives their places back.
TEST(PlacedModelBuildJobTest, ResultsPastThePoolComeFromTheHeap)
{
    std::vector<SharedPtr<PlacedModelBatchResult>> held;
    // Starts from the current count rather than making a fixed 96, so results still held elsewhere
    // do not upset the test.
    while (PlacedModelBatchResult::PoolCount() < 96)
        held.push_back(PlacedModelBatchResult::Create());
    SharedPtr<PlacedModelSet> set = MakeHeapShared<PlacedModelSet>();
    AddTemplate(*set, 1, MakeTemplateModel(3, {5}));
    set->records = {Record(1)};
    RecordingJob job(set);
    ASSERT_EQ(job.Execute(nullptr), ArchiveStatus::Ready);
    ASSERT_TRUE(job.Result());
    EXPECT_EQ(job.Result()->groups.size(), 1u);
    EXPECT_EQ(PlacedModelBatchResult::PoolCount(), 96);
    held.clear();
    EXPECT_LT(PlacedModelBatchResult::PoolCount(), 96);
}

// Returns void because ASSERT_EQ needs that. A failed decode leaves only this helper, and the
// calling test carries on with the failure recorded.
void DecodeWorldModel(Model& model, const std::string& name)
{
    std::vector<uint8_t> bytes = ReadModelFile(name + ".bin");
    PacketBuffer data = PacketBuffer::View(bytes.data(), bytes.size());
    ASSERT_EQ(model.Decode(data), ModelDecodeStatus::Decoded) << name;
}

uint32_t JsonIndexCount(const std::string& name)
{
    uint32_t count = 0;
    // Adds up the first index list of each mesh part straight from the JSON, so the expected
    // totals do not depend on the decoder being tested.
    for (const Json::Value& part : WorldModel(name)["mesh_parts"])
        count += part["index_lists"][0].size();
    return count;
}

// The test world's scenery models placed over a square: cubes and rocks batch by material, a
// cube of another definition class gets its own group, the tree (trunk and leaf materials)
// and an instance-only wall become separate instances keyed, stamped and packed.
// A separate instance is stamped with the footprint's tile counts as the record holds them: the
// record's sizes are already turned for rotations 1 and 3, so every rotation of a 2 x 1 footprint
// stamps two columns and one row.
TEST(PlacedModelBuildJobTest, InstanceTilesFollowTheRecordsTurnedSizes)
{
    for (uint8_t rotation = 0; rotation < 4; ++rotation) {
        SCOPED_TRACE("rotation " + std::to_string(rotation));
        // A flat 7 x 7 grid three tiles to each side of the placement.
        SharedPtr<Model> model = MakePooledModel();
        model->state = ModelState::AtlasMaterialBuilt;
        model->meshParts.PushBack(MeshPartPool::Create(model.Get(), 1));
        MeshGeometry& g = *model->meshParts[0]->geometry;
        for (int i = 0; i < 7; ++i) {
            for (int j = 0; j < 7; ++j)
                g.positions.PushBack(VertexPosition {float(512 * (i - 3)), 0.0f, float(512 * (j - 3)), 0, 0, {0, 0}});
        }
        g.attributes.AppendZeros(49);
        // 49 vertices do not divide into triples, so the list runs to 51 and the modulo sends the
        // last two indices back to vertices 0 and 1. Every vertex is referenced.
        for (uint16_t v = 0; v < 51; ++v)
            g.indexLists[0].PushBack(uint16_t(v % 49));
        DrawRange& range = model->meshParts[0]->drawRanges.EmplaceBack();
        range.indexRanges[0] = {0, 51};
        range.vertexRange = {0, 49};

        PlacedModelRecord record = Record(20);
        record.rotation = rotation;
        record.sizeX = 1024;
        record.sizeZ = 512;
        record.tileX = 10;
        record.tileZ = 10;
        // Centre of a footprint two tiles wide and one deep at 512 units a tile: x is 5632, the
        // border between columns 10 and 11, and z is 5376, the middle of row 10. Around that point
        // the grid would span columns 8 to 14, far beyond the footprint, yet only the footprint's
        // own tiles may be stamped. The square grid looks the same after each quarter turn, so
        // rotation alone cannot change the answer.
        record.localX = 10 * 512 + 512;
        record.localZ = 10 * 512 + 256;
        // Called directly, without a set or a job, so grouping plays no part in this test.
        const SharedPtr<Model> instance =
            PlacedModelBuildJob::BuildInstance(record, PlacedModelTemplate::FromModel(record.TemplateKey(), model));
        ASSERT_TRUE(instance);
        std::set<int> columns;
        std::set<int> rows;
        for (const VertexAttributes& a : instance->meshParts[0]->geometry->attributes) {
            columns.insert(a.tileX);
            rows.insert(a.tileZ);
        }
        EXPECT_EQ(columns, (std::set<int> {10, 11}));
        EXPECT_EQ(rows, (std::set<int> {10}));
    }
}

// Eight records give three groups, ordered by their first member: three cubes, two rocks, and the
// cube of the other class. The wall and the tree become instances in record order, so the wall
// comes first.
TEST(PlacedModelBuildJobTest, WorldModelsPlacedOverASquare)
{
    SharedPtr<PlacedModelSet> set = MakeHeapShared<PlacedModelSet>();
    auto at = [](int32_t id, int8_t x, int8_t z) {
        PlacedModelRecord record = Record(id);
        record.tileX = x;
        record.tileZ = z;
        record.absoluteTileX = int16_t(3200 + x);
        record.absoluteTileZ = int16_t(3300 + z);
        // Local positions are tile centres in units of 512 to a tile: tile 2 gives 1280.
        record.localX = x * 512 + 256;
        record.localZ = z * 512 + 256;
        return record;
    };
    PlacedModelRecord lit = at(1, 2, 2);
    lit.lightKind = 1;
    PlacedModelRecord wall = at(13, 5, 7);
    wall.instanceOnly = 1;
    wall.rotation = 1;
    wall.sizeX = 1024;
    wall.sizeZ = 512;
    wall.tileOriginX = 8;
    // Differs from the record's level on purpose: the key expected below has 1 as its level part,
    // which is level 0 plus one, so renderLevel does not enter it.
    wall.renderLevel = 2;
    PlacedModelRecord tree = at(11, 9, 9);
    PlacedModelRecord otherClass = at(1, 4, 4);
    otherClass.definitionClass = 3;
    // Templates are added from the finished records, since the wall's rotation is part of its key.
    // The lit cube and the cube of another class need none of their own, because neither lights
    // nor classes enter the key.
    const std::vector<std::pair<PlacedModelRecord, std::string>> objects = {
        {Record(1), "cube"}, {Record(12), "rock"}, {tree, "tree"}, {wall, "wall"}};
    for (const auto& [like, name] : objects) {
        SharedPtr<Model> model = MakePooledModel();
        DecodeWorldModel(*model, name);
        AddTemplate(*set, like, model);
    }
    set->records = {at(1, 0, 0), at(12, 1, 1), lit, wall, at(12, 3, 3), tree, otherClass, at(1, 6, 6)};

    RecordingJob job(set);
    ASSERT_EQ(job.Execute(nullptr), ArchiveStatus::Ready);
    ASSERT_EQ(job.calls.size(), 1u);
    const std::vector<SeenGroup>& seen = job.calls[0];
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].objects, (std::vector<int32_t> {1, 1, 1}));
    // The total counts each placement, so three cubes that share one template count its indices
    // three times.
    EXPECT_EQ(seen[0].indexTotal, 3 * JsonIndexCount("cube"));
    EXPECT_EQ(seen[0].lights, 1u);
    EXPECT_EQ(seen[1].objects, (std::vector<int32_t> {12, 12}));
    EXPECT_EQ(seen[1].indexTotal, 2 * JsonIndexCount("rock"));
    EXPECT_EQ(seen[2].objects, (std::vector<int32_t> {1}));
    EXPECT_NE(seen[0].materialId, seen[1].materialId);

    SharedPtr<PlacedModelBatchResult> result = job.Result();
    ASSERT_EQ(result->instances.size(), 2u);
    const PlacedModelInstance& w = result->instances[0];
    EXPECT_EQ(w.objectId, 13);
    // Instances carry the absolute tile, 3200 + 5 here, while the model id below is built from the
    // tile within the square.
    EXPECT_EQ(w.tileX, 3205);
    EXPECT_EQ(w.tileZ, 3307);
    EXPECT_EQ(w.sizeTilesX, 2);
    EXPECT_EQ(w.sizeTilesZ, 1);
    ASSERT_TRUE(w.model);
    const Model& wm = *w.model;
    // The wall's instance key without the batched bit, as it is not in a group. The same id is
    // stamped on each draw range further down.
    EXPECT_EQ(wm.modelId, 1347113);
    EXPECT_EQ(wm.templateKey, wall.TemplateKey());
    for (const MeshPartRef& meshPart : wm.meshParts) {
        for (const DrawRange& range : meshPart->drawRanges)
            EXPECT_EQ(range.modelId, 1347113);
        EXPECT_TRUE(meshPart->geometry->positions.IsEmpty());
        EXPECT_EQ(meshPart->geometry->packedPositions.Size(), meshPart->geometry->attributes.Size());
        EXPECT_NE(meshPart->geometry->changed, 0);
    }
    // The template keeps its float positions: the instance is a copy.
    const Model& wallTemplate = *set->templates[wall.TemplateKey()].model;
    EXPECT_FALSE(wallTemplate.meshParts[0]->geometry->positions.IsEmpty());
    const PlacedModelInstance& t = result->instances[1];
    EXPECT_EQ(t.objectId, 11);
    ASSERT_TRUE(t.model);
    // Serials rise in the order instances are built, and the tree follows the wall.
    EXPECT_GT(t.model->serial, wm.serial);
    EXPECT_EQ(t.model->quadParts.Size(), 1u);
}

const Json::Value& SquarePlacements()
{
    return PlacedBatchFixture()["square"];
}

// The test square's placement files, decoded by the independent builder, over the world's
// models: Build is handed exactly the groups the independent grouping makes, every member marked
// batched, and the rest become instances.
TEST(PlacedModelBuildJobTest, TheTestSquareGroupsAsTheIndependentModelDoes)
{
    const Json::Value& e = SquarePlacements();
    SharedPtr<PlacedModelSet> set = MakeHeapShared<PlacedModelSet>();
    std::map<std::string, SharedPtr<Model>> models;
    // Records are added in fixture order and none is skipped, because the expected groups and
    // separate lists name records by their position here.
    for (const Json::Value& r : e["records"]) {
        PlacedModelRecord record = Record(r["object_id"].asInt());
        record.level = int8_t(r["level"].asInt());
        record.tileX = int8_t(r["tile_x"].asInt());
        record.tileZ = int8_t(r["tile_z"].asInt());
        record.localX = record.tileX * 512 + 256;
        record.localZ = record.tileZ * 512 + 256;
        record.shape = uint8_t(r["shape"].asUInt());
        record.rotation = uint8_t(r["rotation"].asUInt());
        record.definitionClass = uint8_t(r["definition_class"].asUInt());
        record.placementClass = uint8_t(r["placement_class"].asUInt());
        record.instanceOnly = uint8_t(r["instance_only"].asUInt());
        const std::string name = r["template"].asString();
        // The lookup inserts an empty pointer for a new name, which is then filled, so each model
        // file is decoded once. Several template keys may share that model, for example one object
        // in two rotations.
        if (!models[name]) {
            models[name] = MakePooledModel();
            DecodeWorldModel(*models[name], name);
        }
        if (set->templates.count(record.TemplateKey()) == 0)
            AddTemplate(*set, record, models[name]);
        set->records.push_back(record);
    }

    RecordingJob job(set);
    ASSERT_EQ(job.Execute(nullptr), ArchiveStatus::Ready);
    ASSERT_EQ(job.calls.size(), 1u);
    SharedPtr<PlacedModelBatchResult> result = job.Result();
    ASSERT_EQ(result->groups.size(), e["groups"].size());
    for (Json::ArrayIndex g = 0; g < e["groups"].size(); ++g) {
        const PlacedModelGroup& group = result->groups[g];
        const Json::Value& want = e["groups"][g];
        std::vector<size_t> members;
        for (const PlacedModelRecord* member : group.members)
            members.push_back(size_t(member - set->records.data()));
        std::vector<size_t> wanted;
        for (const Json::Value& m : want["members"])
            wanted.push_back(m.asUInt());
        EXPECT_EQ(members, wanted) << "group " << g;
        EXPECT_EQ(job.calls[0][g].marks, std::vector<uint8_t>(wanted.size(), 1)) << "group " << g;
        EXPECT_EQ(group.materialId, want["material"].asInt()) << "group " << g;
        EXPECT_EQ(group.indexTotal, want["indices"].asUInt()) << "group " << g;
    }
    ASSERT_EQ(result->instances.size(), e["separate"].size());
    for (Json::ArrayIndex i = 0; i < e["separate"].size(); ++i) {
        const PlacedModelRecord& record = set->records[e["separate"][i].asUInt()];
        EXPECT_EQ(record.batched, 0);
        EXPECT_EQ(result->instances[i].objectId, record.objectId);
        // InstanceKey includes the batched mark, so this comparison relies on the mark being 0, as
        // checked just above.
        EXPECT_EQ(result->instances[i].model->modelId, record.InstanceKey());
    }
}

// Two squares on two workers share the result pool and the serial counter.
TEST(PlacedModelBuildJobTest, TwoSquaresAtOnceGetDistinctSerials)
{
    constexpr size_t kSeparate = 40;
    SharedPtr<PlacedModelSet> sets[2] = {MakeHeapShared<PlacedModelSet>(), MakeHeapShared<PlacedModelSet>()};
    for (SharedPtr<PlacedModelSet>& set : sets) {
        AddTemplate(*set, 1, MakeTemplateModel(3, {5}));
        // Each square has 40 instances to draw serials for, and 50 records of 3 indices that fit
        // in one group, well within both limits.
        set->records = Join({std::vector<PlacedModelRecord>(kSeparate, InstanceOnly(1)), Many(1, 50)});
    }
    RecordingJob first(sets[0]);
    RecordingJob second(sets[1]);
    RecordingJob* jobs[2] = {&first, &second};
    // Starts at NotFound so that a worker which never stored its status would fail the check
    // below.
    ArchiveStatus status[2] = {ArchiveStatus::NotFound, ArchiveStatus::NotFound};
    std::thread workers[2];
    // k is captured by value because the loop changes it while the threads run. Each worker
    // touches only its own job and status slot.
    for (int k = 0; k < 2; ++k)
        workers[k] = std::thread([&, k] { status[k] = jobs[k]->Execute(nullptr); });
    // Both threads must have finished before their status and results are read, as nothing else
    // here orders those reads after the writes.
    for (std::thread& worker : workers)
        worker.join();
    std::set<int32_t> serials;
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(status[k], ArchiveStatus::Ready);
        SharedPtr<PlacedModelBatchResult> result = jobs[k]->Result();
        ASSERT_EQ(result->instances.size(), kSeparate);
        ASSERT_EQ(result->groups.size(), 1u);
        for (const PlacedModelInstance& instance : result->instances)
            serials.insert(instance.model->serial);
    }
    // A set drops duplicates, so a serial handed out twice, within one square or across both,
    // would leave fewer than 80 entries.
    EXPECT_EQ(serials.size(), 2 * kSeparate);
}

} // namespace
} // namespace hvn::test
