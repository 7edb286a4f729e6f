// Model::BuildMaterials on hand-made parts with the texture manager's atlases on a recording
// device: the shared binding, every vertex's settings slot, the material flag bits, and ranges
// past their arrays.

#include "core/HeapShared.h"
#include "models/Model.h"
#include "textures/MaterialRecord.h"
#include "textures/RecordingAtlasDevice.h"
#include "textures/TextureAtlas.h"
#include "textures/TextureGroupSource.h"
#include "textures/TextureManager.h"

#include <gtest/gtest.h>

namespace hvn::test {
namespace {

// No texture groups at all: the atlases place the textures and wait for their pixels.
class NoTextureGroups final : public TextureGroupSource {
public:
    // Neither call writes its output or ever answers Ready, so slots and flags have to be settled
    // without any pixels.
    ArchiveStatus RequestGroup(TextureArchive, int32_t) override { return ArchiveStatus::Pending; }
    ArchiveStatus FetchGroup(DataBlockRef&, TextureArchive, int32_t) override { return ArchiveStatus::Pending; }
};

// The end is exclusive and only the first index range is filled; secondMaterialId keeps its
// default until a test sets it.
DrawRange Range(int32_t materialId, uint32_t first, uint32_t end)
{
    DrawRange range;
    range.materialId = materialId;
    range.indexRanges[0] = {first, end};
    return range;
}

class ModelAtlasMaterials : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager.SetAtlasDevice(std::make_unique<RecordingAtlasDevice>(log));
        manager.SetMaterialTable(&table);
        manager.SetTextureDetail(1);
        // This reference is finished with before the next AddRecord call, because growing the
        // record vector may move its elements.
        MaterialRecord& textured = AddRecord(1);
        textured.hasPrimary = 1;
        textured.hasSecondaryA = 1;
        textured.primaryTextureId = 100;
        textured.secondaryTextureId = 101;
        textured.textureSize = 64;
        AddRecord(2).keepAtLowDetail = 1; // no textures
        MaterialRecord& second = AddRecord(3);
        second.hasSecondaryB = 1;
        second.secondaryTextureId = 102;
        second.textureSize = 128;
    }

    MaterialRecord& AddRecord(int32_t id)
    {
        Vector<MaterialRecord>& records = table.Records();
        // A record sits at the index equal to its id, so the gap below is padded with default
        // records. The first call, for id 1, creates records 0 and 1 and fills in only record 1.
        while (records.Size() <= size_t(id))
            records.PushBack(MaterialRecord {});
        MaterialRecord& record = records[size_t(id)];
        record.valid = 1;
        record.id = id;
        return record;
    }

    // A mesh part of `vertices` vertices indexed in order, with the ranges.
    MeshPart& AddMeshPart(Model& model, uint16_t vertices, std::initializer_list<DrawRange> ranges)
    {
        model.meshParts.PushBack(MeshPartPool::Create(&model, 1));
        MeshPart& part = *model.meshParts.Back();
        // Index i names vertex i, so an index range covers the vertices of the same numbers: {3,
        // 6} means vertices 3, 4 and 5.
        part.geometry->attributes.Resize(vertices);
        for (uint16_t v = 0; v < vertices; ++v)
            part.geometry->indexLists[0].PushBack(v);
        for (const DrawRange& range : ranges)
            part.drawRanges.PushBack(range);
        return part;
    }

    std::shared_ptr<AtlasDeviceLog> log = std::make_shared<AtlasDeviceLog>();
    NoTextureGroups groups;
    MaterialTable table;
    // Declared after the groups and the table it is given: members are destroyed in reverse order,
    // so the manager goes first.
    TextureManager manager {groups};
};

TEST_F(ModelAtlasMaterials, EveryVertexHoldsItsMaterialsSlotInTheSharedBinding)
{
    Model model;
    // The last range runs from 6 to 40 over a part with just 6 indices, so the build has to cut it
    // off rather than read past the array.
    MeshPart& a = AddMeshPart(model, 6, {Range(1, 0, 3), Range(2, 3, 6), Range(1, 6, 40)});
    a.renderData.flags = 0x10; // stale, cleared by the build
    MeshPart& b = AddMeshPart(model, 3, {Range(3, 0, 3)});
    b.renderData.flags = 0x1; // extended slots: no 0x10 or 0x20
    model.quadParts.PushBack(QuadBatchPartPool::Create(&model, 1));
    QuadBatchPart& quads = *model.quadParts.Back();
    quads.geometry->vertices.Resize(4);
    for (uint16_t v : {0, 1, 2, 2, 1, 3})
        quads.geometry->indices.PushBack(v);
    DrawRange quadRange = Range(3, 0, 6);
    // The two ids differ so that the slot check can tell which one the vertices take, and so that
    // collecting the ids has to report both.
    quadRange.secondMaterialId = 1;
    quads.drawRanges.PushBack(quadRange);

    model.BuildMaterials(table, &manager, false);

    EXPECT_EQ(model.state, ModelState::AtlasMaterialBuilt);
    ASSERT_EQ(model.materialBindings.Size(), 1u);
    const TextureAtlas& atlas = *model.materialBindings[0]->atlas;
    uint16_t slot1 = 0;
    uint16_t slot3 = 0;
    ASSERT_TRUE(atlas.GetSettingsSlotXY(1, slot1));
    ASSERT_TRUE(atlas.GetSettingsSlotXY(3, slot3));
    // With equal slots the checks below could not tell a vertex of material 1 from one of material
    // 3.
    EXPECT_NE(slot1, slot3);
    const Vector<VertexAttributes>& va = a.geometry->attributes;
    for (size_t v = 0; v < 3; ++v)
        EXPECT_EQ(va[v].materialSlot, slot1) << v;
    for (size_t v = 3; v < 6; ++v)
        EXPECT_EQ(va[v].materialSlot, 0) << v; // material 2 has no textures
    for (size_t v = 0; v < 3; ++v)
        EXPECT_EQ(b.geometry->attributes[v].materialSlot, slot3) << v;
    for (size_t v = 0; v < 4; ++v)
        EXPECT_EQ(quads.geometry->vertices[v].materialSlot, slot3) << v; // the range's first id
    // The mask keeps 0x200, 0x20 and 0x10. Part a loses its stale 0x10 and gains the other two,
    // 0x200 + 0x20 = 0x220.
    EXPECT_EQ(a.renderData.flags & 0x230, 0x220u);
    EXPECT_EQ(b.renderData.flags & 0x230, 0u);
    // The collected ids: both of the quad range, then the mesh ranges, sorted and unique.
    const Vector<int32_t> ids = model.CollectMaterialIds();
    // The quad range gives 3 and 1, the mesh ranges 1, 2, 1 and 3, which leaves 1, 2 and 3.
    ASSERT_EQ(ids.Size(), 3u);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[2], 3);
}

// The state advances even when no binding can be made, be it for want of a manager or because the
// model has no parts.
TEST_F(ModelAtlasMaterials, WithoutATextureManagerNoBindingIsMade)
{
    Model model;
    AddMeshPart(model, 3, {Range(1, 0, 3)});
    model.BuildMaterials(table, nullptr, false);
    EXPECT_TRUE(model.materialBindings.IsEmpty());
    EXPECT_EQ(model.meshParts[0]->geometry->attributes[0].materialSlot, 0);
    EXPECT_EQ(model.state, ModelState::AtlasMaterialBuilt);
    Model empty;
    empty.BuildMaterials(table, &manager, true);
    EXPECT_TRUE(empty.materialBindings.IsEmpty());
    EXPECT_EQ(empty.state, ModelState::AtlasMaterialBuilt);
}

TEST_F(ModelAtlasMaterials, RecolourWritesQuadColoursOnlyWhenAsked)
{
    Model model;
    model.quadParts.PushBack(QuadBatchPartPool::Create(&model, 1));
    QuadBatchPart& quads = *model.quadParts.Back();
    quads.geometry->vertices.Resize(4);
    for (uint16_t v : {0, 1, 2, 2, 1, 3})
        quads.geometry->indices.PushBack(v);
    // One quad has one colour and one alpha entry. Vertex 3 is reached only by the last of the six
    // indices, so its alpha going from 0 to 200 shows that the write gets to the final corner.
    quads.geometry->quadColours.PushBack(0);
    quads.geometry->quadAlphas.PushBack(200);
    quads.drawRanges.PushBack(Range(2, 0, 6));
    model.BuildMaterials(table, &manager, false);
    EXPECT_EQ(quads.geometry->vertices[3].colour[3], 0);
    model.BuildMaterials(table, &manager, true);
    EXPECT_EQ(quads.geometry->vertices[3].colour[3], 200);
}

} // namespace
} // namespace hvn::test
