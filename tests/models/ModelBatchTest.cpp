/*
 * Checks how ModelBatch sorts the parts of source models into groups: a part joins the first group
 * whose draw state matches and whose limits leave room, or else is copied into a new part of the
 * batch model. Hand-made target parts go into the batch model before the batch is constructed and
 * form its first groups; AddModel then offers the sources one by one. Two table-driven tests try
 * limits from both sides, and the others check group totals and the data gathered for the whole
 * model. The thread's packing atlas outlives a batch, so the table-driven tests reset it before
 * each case.
 */
#include "models/ModelBatch.h"
#include "models/build/ModelBuildInput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn::test {
namespace {

// One mesh part of a test model: its sizes, labels, draw flags and material ids.
struct PartSpec {
    uint32_t indices = 3;
    uint32_t vertices = 3;
    // Label fields give the number of map entries. A target's group counts one more than its
    // entries, while a source adds just its entries.
    uint32_t boneLabels = 0;
    uint32_t faceLabels = 0;
    uint64_t flags = 0;
    // Parts share material 7 by default, so materials do not decide a case unless it sets its own.
    std::vector<int32_t> materials {7};
    uint32_t billboardLabels = 0; // quad parts only
};

// Labels start at 100 in every map, so parts repeat each other's labels. The group totals still
// add them up in full, without merging equal ones.
void FillLabels(BoneMap& map, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        map.entries.PushBack(BoneMapEntry {uint16_t(100 + i), uint16_t(i + 1)});
}

// Both material ids are set to the same value, and the model id is copied here, so a model needs
// its modelId before parts are added to it.
void FillRanges(Vector<DrawRange>& ranges, const std::vector<int32_t>& materials, int32_t modelId)
{
    for (int32_t id : materials) {
        DrawRange& range = ranges.EmplaceBack();
        range.modelId = modelId;
        range.materialId = id;
        range.secondMaterialId = id;
    }
}

// The contents are zeros because only the sizes matter to the grouping. The returned reference is
// to the pooled part and not to the vector's slot, so its address still identifies the part after
// more are added.
MeshPart& AddMesh(Model& model, const PartSpec& spec)
{
    model.meshParts.PushBack(MeshPartPool::Create(&model, 1));
    MeshPart& part = *model.meshParts[model.meshParts.Size() - 1];
    MeshGeometry& g = *part.geometry;
    g.indexLists[0].AppendZeros(spec.indices);
    g.attributes.AppendZeros(spec.vertices);
    g.positions.AppendZeros(spec.vertices);
    FillLabels(g.boneMap, spec.boneLabels);
    FillLabels(g.labelMap, spec.faceLabels);
    part.renderData.flags = spec.flags;
    FillRanges(part.drawRanges, spec.materials, model.modelId);
    return part;
}

QuadBatchPart& AddQuad(Model& model, const PartSpec& spec)
{
    model.quadParts.PushBack(QuadBatchPartPool::Create(&model, 1));
    QuadBatchPart& part = *model.quadParts[model.quadParts.Size() - 1];
    // A quad part may come from the pool without geometry, and the lines below dereference it.
    if (!part.geometry)
        part.geometry = QuadGeometryPool::Create();
    QuadGeometry& g = *part.geometry;
    g.indices.AppendZeros(spec.indices);
    g.vertices.AppendZeros(spec.vertices);
    FillLabels(g.boneMap, spec.boneLabels);
    FillLabels(g.labelMap, spec.faceLabels);
    FillLabels(g.billboardLabelMap, spec.billboardLabels);
    part.renderData.flags = spec.flags;
    FillRanges(part.drawRanges, spec.materials, model.modelId);
    return part;
}

// Gives consecutive ids, so Range(1000, 1000) is 1000 to 1999; a count of 0 gives an empty list.
std::vector<int32_t> Range(int32_t first, int32_t count)
{
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < count; ++i)
        ids.push_back(first + i);
    return ids;
}

// Preparing the atlas and adding models both take their settings from here, so the two work with
// the same atlas config.
BatchAtlasSettings Settings()
{
    return BatchAtlasSettings {};
}

// Leaves the thread's packing atlas holding exactly the given (texture-less) materials.
void PrimePackingAtlas(const std::vector<int32_t>& ids)
{
    // Emptied first, so that nothing left by an earlier case adds to the given ids.
    TextureAtlas& atlas = TextureAtlas::GetThreadPackingAtlas(Settings().config, AtlasKind::Default, false);
    atlas.EmptyForPacking();
    std::vector<AtlasMaterialRequest> requests;
    for (int32_t id : ids) {
        AtlasMaterialRequest request;
        request.materialId = id;
        requests.push_back(request);
    }
    // A failure here returns from this helper only: the test is marked as failed, but the calling
    // case still runs on.
    ASSERT_TRUE(atlas.AddMaterialsForPacking(requests));
}

// The group a source part was listed in, -1 when it was copied into a part of its own, -2 when it
// is nowhere.
template <typename Groups, typename Part>
int32_t GroupOf(const Groups& groups, const Part* source)
{
    // Parts are matched by address, so a copy with equal contents does not count as its source.
    for (size_t i = 0; i < groups.size(); ++i) {
        for (const Part* listed : groups[i].sources) {
            if (listed == source)
                return int32_t(i);
        }
    }
    return -1;
}

// A batch whose model starts with the target parts, then takes one source model per description.
struct MeshCase {
    std::string name;
    // Keep makes the label counts limit what a group accepts; with Drop they are ignored.
    LabelMode labels;
    // These become groups 0, 1 and so on, in this order.
    std::vector<PartSpec> targets;
    // Added in order, so an accepted source uses up room before the next one is tried.
    std::vector<PartSpec> sources;
    // Where each source part must land: a group index, or -1 for a new part.
    std::vector<int32_t> expected;
    // Materials the thread's packing atlas holds before the batch starts.
    std::vector<int32_t> atlasHolds;
};

TEST(ModelBatchTest, MeshPartsGoToTheFirstGroupWithRoom)
{
    // The bone label limit lies at 56: a group at 50 takes 6 more, but 50 + 7 = 57 is refused.
    // Once the first 6 are in, a second 6 would make 62 and is refused too.
    PartSpec labels50;
    labels50.boneLabels = 49; // label count A = 50
    PartSpec seven;
    seven.boneLabels = 7;
    PartSpec six;
    six.boneLabels = 6;
    // A plain target counts 1, and 1 + 31 = 32 is accepted. The target with one face label counts
    // 2, and 2 + 31 = 33 sends the part on to the next group.
    PartSpec face31;
    face31.faceLabels = 31; // label count B = 32 with the one of the target
    PartSpec face1;
    face1.faceLabels = 1;
    // 65,000 + 535 = 65,535 is the most indices a group takes; one more is refused.
    PartSpec bigIndices;
    bigIndices.indices = 65000;
    PartSpec to65535;
    to65535.indices = 535;
    PartSpec to65536;
    to65536.indices = 536;
    // Vertices may go one higher than indices: 65,000 + 536 = 65,536 still fits, since the last
    // vertex then has index 65,535, the highest a 16-bit index can name.
    PartSpec bigVertices;
    bigVertices.vertices = 65000;
    PartSpec toVertex65536;
    toVertex65536.vertices = 536;
    PartSpec toVertex65537;
    toVertex65537.vertices = 537;
    PartSpec bit1;
    bit1.flags = 0x2;
    PartSpec bit0;
    bit0.flags = 0x1;
    PartSpec bit13;
    bit13.flags = 0x2000;
    // Far over both label limits, so accepting it twice shows that Drop skips the label checks
    // altogether.
    PartSpec manyLabels;
    manyLabels.boneLabels = 200;
    manyLabels.faceLabels = 200;
    // The id ranges do not overlap, so the counts add up: 1,000 + 343 = 1,343 distinct materials,
    // and 1,344 with the larger source.
    PartSpec materials1000;
    materials1000.materials = Range(1000, 1000);
    PartSpec materials343;
    materials343.materials = Range(5000, 343);
    PartSpec materials344;
    materials344.materials = Range(5000, 344);
    // With the target's material 7, the first source makes 801 materials and is accepted; the
    // second would make 1,601 and is refused.
    PartSpec materials800a;
    materials800a.materials = Range(10000, 800);
    PartSpec materials800b;
    materials800b.materials = Range(20000, 800);
    const PartSpec plain;

    // Entries follow the field order of MeshCase: name, label mode, targets, sources, expected
    // groups, atlas contents.
    const std::vector<MeshCase> cases = {
        {"no batch parts: a copy", LabelMode::Keep, {}, {plain}, {-1}, {}},
        {"draw-flag bit 1 is not compared", LabelMode::Drop, {plain}, {bit1}, {0}, {}},
        {"draw-flag bit 0 is compared", LabelMode::Drop, {plain}, {bit0}, {-1}, {}},
        {"draw-flag bit 13 is compared", LabelMode::Drop, {plain}, {bit13}, {-1}, {}},
        {"65,535 indices accepted", LabelMode::Drop, {bigIndices}, {to65535}, {0}, {}},
        {"65,536 indices refused", LabelMode::Drop, {bigIndices}, {to65536}, {-1}, {}},
        {"65,536 indices refused, next group taken", LabelMode::Drop, {bigIndices, plain}, {to65536}, {1}, {}},
        {"65,536 vertices accepted", LabelMode::Drop, {bigVertices}, {toVertex65536}, {0}, {}},
        {"65,537 vertices refused", LabelMode::Drop, {bigVertices}, {toVertex65537}, {-1}, {}},
        {"label count 50 refuses 7", LabelMode::Keep, {labels50}, {seven}, {-1}, {}},
        {"label count 50 takes 6", LabelMode::Keep, {labels50}, {six}, {0}, {}},
        {"face labels: 32 accepted", LabelMode::Keep, {plain}, {face31}, {0}, {}},
        {"face labels: 33 refused, next group taken", LabelMode::Keep, {face1, plain}, {face31}, {1}, {}},
        {"accepted labels add up", LabelMode::Keep, {labels50}, {six, six}, {0, -1}, {}},
        {"label mode off ignores labels", LabelMode::Drop, {labels50}, {manyLabels, manyLabels}, {0, 0}, {}},
        {"first of two fitting groups", LabelMode::Drop, {plain, plain}, {plain, plain}, {0, 0}, {}},
        // 1,343 records are decided by the estimate, though the atlas (holding two other
        // materials) could not take them.
        {"1,343 materials: estimate", LabelMode::Drop, {materials1000}, {materials343}, {0}, {1, 2}},
        {"1,344 materials: atlas alone", LabelMode::Drop, {materials1000}, {materials344}, {-1}, {1, 2}},
        // The materials of accepted parts count too: 1 + 800 + 800 no longer fit one page.
        {"accepted materials add up", LabelMode::Drop, {plain}, {materials800a, materials800b}, {0, -1}, {}},
    };

    for (const MeshCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The atlas belongs to the thread and keeps its materials between cases, so each case
        // fills or empties it; otherwise the result could depend on the order of the table.
        if (!c.atlasHolds.empty())
            PrimePackingAtlas(c.atlasHolds);
        else
            TextureAtlas::GetThreadPackingAtlas(Settings().config, AtlasKind::Default, false).EmptyForPacking();
        SharedPtr<Model> batchModel = MakePooledModel();
        batchModel->modelId = 900;
        for (const PartSpec& spec : c.targets)
            AddMesh(*batchModel, spec);
        // The targets have to be in the model by now, because the batch takes its first groups
        // from the parts it finds there.
        ModelBatch batch(*batchModel, c.labels);
        std::vector<SharedPtr<Model>> sources;
        std::vector<const MeshPart*> sourceParts;
        for (const PartSpec& spec : c.sources) {
            SharedPtr<Model> source = MakePooledModel();
            source->modelId = int32_t(sources.size()) + 1;
            sourceParts.push_back(&AddMesh(*source, spec));
            batch.AddModel(source.Get(), Settings(), false);
            // The groups list source parts by plain pointer, so the models are held here until the
            // checks are done.
            sources.push_back(source);
        }
        // A copied part gets a group of its own, so groups and parts of the batch model stay equal
        // in number.
        ASSERT_EQ(batch.MeshGroups().size(), batchModel->meshParts.Size());
        size_t copies = 0;
        for (size_t i = 0; i < sourceParts.size(); ++i) {
            const int32_t group = GroupOf(batch.MeshGroups(), sourceParts[i]);
            EXPECT_EQ(group, c.expected[i]) << "source " << i;
            copies += group == -1 ? 1 : 0;
        }
        // Each source that joined no group must have added exactly one part, and each accepted one
        // none.
        EXPECT_EQ(batchModel->meshParts.Size(), c.targets.size() + copies);
    }
}

TEST(ModelBatchTest, GroupTotalsFollowTheAcceptedParts)
{
    SharedPtr<Model> batchModel = MakePooledModel();
    batchModel->modelId = 900;
    PartSpec target;
    target.indices = 30;
    target.vertices = 10;
    target.boneLabels = 2;
    target.faceLabels = 1;
    MeshPart& t = AddMesh(*batchModel, target);
    ModelBatch batch(*batchModel, LabelMode::Keep);

    // Both sources have these sizes, so indices come to 30 + 12 + 12 = 54 and vertices to 10 + 5 +
    // 5 = 20. Label count A starts at 2 + 1 and gains 3 twice; B starts at 1 + 1 and gains 4
    // twice.
    PartSpec s;
    s.indices = 12;
    s.vertices = 5;
    s.boneLabels = 3;
    s.faceLabels = 4;
    SharedPtr<Model> a = MakePooledModel();
    a->modelId = 1;
    const MeshPart& sa = AddMesh(*a, s);
    SharedPtr<Model> b = MakePooledModel();
    b->modelId = 2;
    const MeshPart& sb = AddMesh(*b, s);
    batch.AddModel(a.Get(), Settings(), false);
    batch.AddModel(b.Get(), Settings(), false);
    // A null model is accepted and must leave the totals and the source list as they were.
    batch.AddModel(nullptr, Settings(), false);

    ASSERT_EQ(batch.MeshGroups().size(), 1u);
    const MeshBatchGroup& g = batch.MeshGroups()[0];
    EXPECT_EQ(g.target, &t);
    EXPECT_EQ(g.indexCount, 54u);
    EXPECT_EQ(g.vertexCount, 20u);
    EXPECT_EQ(g.labelCountA, 3u + 6u);
    EXPECT_EQ(g.labelCountB, 2u + 8u);
    EXPECT_EQ(g.firstContributing, &t); // the batch model has an owner id
    // Sources are listed in the order they were added.
    EXPECT_EQ(g.sources, (std::vector<const MeshPart*> {&sa, &sb}));
}

TEST(ModelBatchTest, CopiedPartsOwnTheirGeometryAndTheModelGathersTheRest)
{
    SharedPtr<Model> batchModel = MakePooledModel(); // no owner id
    ModelBatch batch(*batchModel, LabelMode::Drop);

    SharedPtr<Model> source = MakePooledModel();
    source->modelId = 5;
    source->placementId = 77;
    source->state = ModelState::AtlasMaterialBuilt;
    source->bounds.min = {-1.0f, 0.0f, -2.0f, 0.0f};
    source->bounds.max = {1.0f, 3.0f, 2.0f, 0.0f};
    source->pointAttachments.PushBack(ModelAnchorPool::Create());
    const MeshPart& sp = AddMesh(*source, PartSpec {});
    AddQuad(*source, PartSpec {});
    batch.AddModel(source.Get(), Settings(), false);

    // This model has no parts, so it can change only what is gathered for the whole model:
    // placement ids, state and bounds.
    SharedPtr<Model> second = MakePooledModel();
    second->modelId = 6;
    second->placementId = 78;
    second->state = ModelState::MaterialsApplied;
    second->bounds.min = {4.0f, -5.0f, 0.0f, 0.0f};
    second->bounds.max = {6.0f, 1.0f, 1.0f, 0.0f};
    batch.AddModel(second.Get(), Settings(), false);

    ASSERT_EQ(batchModel->meshParts.Size(), 1u);
    ASSERT_EQ(batchModel->quadParts.Size(), 1u);
    // The copy has its own geometry, so a later change to the batch part cannot reach the source.
    // The point attachment further down is the opposite case: the batch model holds the very same
    // object.
    EXPECT_NE(batchModel->meshParts[0]->geometry.Get(), sp.geometry.Get());
    EXPECT_EQ(batchModel->meshParts[0]->owner, batchModel.Get());
    EXPECT_EQ(batch.MeshGroups()[0].firstContributing, batchModel->meshParts[0].Get());
    EXPECT_EQ(batchModel->state, ModelState::MaterialsApplied);
    EXPECT_EQ(std::vector<int32_t>(batchModel->placementIds.begin(), batchModel->placementIds.end()),
              (std::vector<int32_t> {77, 78}));
    ASSERT_EQ(batchModel->pointAttachments.Size(), 1u);
    EXPECT_EQ(batchModel->pointAttachments[0].Get(), source->pointAttachments[0].Get());
    // The box is the union of both: x runs from min(-1, 4) = -1 to max(1, 6) = 6, and y from
    // min(0, -5) = -5 to max(3, 1) = 3. The w of max is not merged: it ends as -1 although both
    // sources hold 0.
    EXPECT_EQ(batchModel->bounds.min.x, -1.0f);
    EXPECT_EQ(batchModel->bounds.min.y, -5.0f);
    EXPECT_EQ(batchModel->bounds.max.x, 6.0f);
    EXPECT_EQ(batchModel->bounds.max.y, 3.0f);
    EXPECT_EQ(batchModel->bounds.max.w, -1.0f);
}

struct QuadCase {
    std::string name;
    LabelMode labels;
    PartSpec target;
    PartSpec source;
    // Set on the source part only; the target keeps its default, so a nonzero value makes the two
    // differ.
    uint64_t sourceKeyB = 0;
    bool accepted;
};

TEST(ModelBatchTest, QuadPartsKeepTheirLimits)
{
    // The billboard limit lies at 10: the target counts 8 + 1 = 9, so one more label fits and two
    // make 11.
    PartSpec billboard9;
    billboard9.billboardLabels = 8; // count C = 9
    PartSpec oneBillboard;
    oneBillboard.billboardLabels = 1;
    PartSpec twoBillboards;
    twoBillboards.billboardLabels = 2;
    PartSpec bigIndices;
    bigIndices.indices = 65000;
    PartSpec to65535;
    to65535.indices = 535;
    PartSpec to65536;
    to65536.indices = 536;
    PartSpec bit1;
    bit1.flags = 0x2;
    PartSpec bit0;
    bit0.flags = 0x1;
    const PartSpec plain;

    const std::vector<QuadCase> cases = {
        {"billboard labels: 10 accepted", LabelMode::Keep, billboard9, oneBillboard, 0, true},
        {"billboard labels: 11 refused", LabelMode::Keep, billboard9, twoBillboards, 0, false},
        {"billboard labels ignored when dropped", LabelMode::Drop, billboard9, twoBillboards, 0, true},
        {"65,535 indices accepted", LabelMode::Drop, bigIndices, to65535, 0, true},
        {"65,536 indices refused", LabelMode::Drop, bigIndices, to65536, 0, false},
        {"draw-flag bit 1 not compared", LabelMode::Drop, plain, bit1, 0, true},
        {"draw-flag bit 0 compared", LabelMode::Drop, plain, bit0, 0, false},
        {"texture references compared", LabelMode::Drop, plain, plain, 9, false},
    };
    for (const QuadCase& c : cases) {
        SCOPED_TRACE(c.name);
        TextureAtlas::GetThreadPackingAtlas(Settings().config, AtlasKind::Default, false).EmptyForPacking();
        SharedPtr<Model> batchModel = MakePooledModel();
        batchModel->modelId = 900;
        AddQuad(*batchModel, c.target);
        ModelBatch batch(*batchModel, c.labels);
        SharedPtr<Model> source = MakePooledModel();
        source->modelId = 1;
        QuadBatchPart& part = AddQuad(*source, c.source);
        // Has to be set before AddModel, which compares it while looking for a group.
        part.quadKeyB = c.sourceKeyB;
        batch.AddModel(source.Get(), Settings(), false);
        EXPECT_EQ(GroupOf(batch.QuadGroups(), static_cast<const QuadBatchPart*>(&part)), c.accepted ? 0 : -1);
        // A refused source is copied, which makes a second part beside the target.
        EXPECT_EQ(batchModel->quadParts.Size(), c.accepted ? 1u : 2u);
    }
}

} // namespace
} // namespace hvn::test
