/*
 * Checks what happens when one model part is merged into another: vertices are appended, indices
 * rebased, label slots renumbered and draw ranges moved or joined. The first tests build small
 * mesh and quad geometries by hand and compare the merged tables with worked numbers, or with a
 * snapshot where the merge must be refused. Part tests add ranges, bindings and flags. Later tests
 * decode the test world's models and compare them with a JSON reference. The last ones need a GL
 * context and check released buffers and the drawn picture.
 */
#include "WorldModels.h"
#include "gl/MainContextFixture.h"
#include "models/MeshPart.h"
#include "models/QuadBatchPart.h"
#include "support/TreePaths.h"

#include <GL/glew.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace hvn::test {
namespace {

// A mesh vertex by its x and its two label bytes; y and z follow from x so every vertex differs.
struct MeshVertexSpec {
    float x;
    uint8_t boneSlot;
    uint8_t labelSlot;
};

// Adds positions and attributes in step, since both arrays are indexed by the same vertex number,
// and grows the box with each point. Because z is -x, the largest x also gives the smallest z of
// the box.
void AddMeshVertices(MeshGeometry& g, const std::vector<MeshVertexSpec>& specs)
{
    for (const MeshVertexSpec& spec : specs) {
        VertexPosition& p = g.positions.EmplaceBack();
        p.x = spec.x;
        p.y = spec.x + 0.5f;
        p.z = -spec.x;
        p.boneSlot = spec.boneSlot;
        p.labelSlot = spec.labelSlot;
        VertexAttributes& a = g.attributes.EmplaceBack();
        // Ties the attributes to the position, so a test can see that both arrays were appended in
        // the same order: x 12 gives u 120.
        a.u = uint16_t(spec.x * 10.0f);
        a.colour[0] = uint8_t(spec.x);
        BoundingBox::AddPoint(g.bounds, { p.x, p.y, p.z });
    }
}

// Replaces the contents instead of adding to them, so a list can be set again without clearing it
// first.
void SetList(Vector<uint16_t>& list, const std::vector<uint16_t>& values)
{
    list.Clear();
    for (uint16_t v : values)
        list.PushBack(v);
}

// Copies into a standard vector, which gtest can compare and print element by element.
template <typename T>
std::vector<T> Items(const Vector<T>& v)
{
    return std::vector<T>(v.begin(), v.end());
}

// Keeps the order of the table's entries, so a comparison also checks the order in which labels
// were added.
std::vector<std::pair<uint16_t, uint16_t>> Pairs(const LabelTable& table)
{
    std::vector<std::pair<uint16_t, uint16_t>> out;
    for (const BoneMapEntry& e : table.entries)
        out.emplace_back(e.key, e.slot);
    return out;
}

using Lists = std::vector<std::pair<uint16_t, std::vector<uint16_t>>>;

Lists ListsOf(const LabelVertexLists& lists)
{
    Lists out;
    for (const BoneVertexList& list : lists.lists)
        out.emplace_back(list.key, Items(list.vertices));
    return out;
}

// Target: three vertices, three levels, face label 40 in slot 1 and vertex label 7 in slot 1.
void FillTarget(MeshGeometry& g)
{
    AddMeshVertices(g, { { 1.0f, 1, 1 }, { 2.0f, 0, 0 }, { 3.0f, 1, 1 } });
    g.indexListCount = 3;
    // One triangle per level, each with its corners in another order, so the lists of the levels
    // cannot be mistaken for each other.
    SetList(g.indexLists[0], { 0, 1, 2 });
    SetList(g.indexLists[1], { 0, 2, 1 });
    SetList(g.indexLists[2], { 2, 1, 0 });
    SetList(g.faceColours, { 0x1111 });
    g.faceAlphas.PushBack(200);
    g.hasFaceAlphas = 1;
    // The counter is the next free slot, not the number of labels. Slot 0 stands for no label, so
    // one label in slot 1 gives a counter of 2, and the next new label takes slot 2.
    g.labelSlotCount = 2;
    (void)g.labelMap.Insert(40, 1);
    g.boneSlotCount = 2;
    (void)g.boneMap.Insert(7, 1);
    // Lists the two vertices whose bone byte is 1, in agreement with the vertices added above.
    g.boneVertexLists.FindOrInsert(1).vertices.PushBack(0);
    g.boneVertexLists.FindOrInsert(1).vertices.PushBack(2);
}

// Source: four vertices, two levels. Face labels 40 (known to the target) in slot 1 and 50 in
// slot 2; vertex labels 9 in slot 1 and 7 (known) in slot 2; slot 3 is named by no table.
void FillSource(MeshGeometry& g)
{
    AddMeshVertices(g, { { 10.0f, 1, 2 }, { 11.0f, 2, 1 }, { 12.0f, 1, 3 }, { 13.0f, 3, 0 } });
    g.indexListCount = 2;
    // Two triangles here but only one on the next level, so each level has to be appended with its
    // own length.
    SetList(g.indexLists[0], { 0, 1, 2, 1, 3, 2 });
    SetList(g.indexLists[1], { 0, 1, 3 });
    SetList(g.indexLists[2], { 3, 3, 3 }); // past the level count: never merged
    SetList(g.faceColours, { 0x2222, 0x3333 });
    g.faceAlphas.PushBack(10);
    g.faceAlphas.PushBack(20);
    // This flag and the next are set on the source alone, so a merged target that has them took
    // them over. The face alpha flag is the other way round: only the target sets it.
    g.hasFaceColours = 1;
    g.changed = 1;
    g.labelSlotCount = 3;
    (void)g.labelMap.Insert(40, 1);
    (void)g.labelMap.Insert(50, 2);
    g.boneSlotCount = 3;
    (void)g.boneMap.Insert(9, 1);
    (void)g.boneMap.Insert(7, 2);
}

// Gives the bone byte first and the label byte second, the same order as in the vertex specs.
std::vector<std::pair<uint8_t, uint8_t>> LabelBytes(const MeshGeometry& g)
{
    std::vector<std::pair<uint8_t, uint8_t>> out;
    for (const VertexPosition& p : g.positions)
        out.emplace_back(p.boneSlot, p.labelSlot);
    return out;
}

TEST(MeshGeometryMerge, AppendsVerticesRebasesIndicesAndKeepsTheSmallerLevelCount)
{
    MeshGeometry target;
    MeshGeometry source;
    FillTarget(target);
    FillSource(source);
    // The source's vertices land after the target's three, so its indices grow by 3: 0, 1, 2, 1,
    // 3, 2 become 3, 4, 5, 4, 6, 5. The level count becomes the smaller of 3 and 2.
    ASSERT_EQ(target.Merge(source, LabelMode::Drop), MergeStatus::Merged);

    std::vector<float> xs;
    for (const VertexPosition& p : target.positions)
        xs.push_back(p.x);
    EXPECT_EQ(xs, (std::vector<float> { 1, 2, 3, 10, 11, 12, 13 }));
    ASSERT_EQ(target.attributes.Size(), 7u);
    EXPECT_EQ(target.attributes[5].u, 120);
    EXPECT_EQ(target.indexListCount, 2u);
    EXPECT_EQ(Items(target.indexLists[0]), (std::vector<uint16_t> { 0, 1, 2, 3, 4, 5, 4, 6, 5 }));
    EXPECT_EQ(Items(target.indexLists[1]), (std::vector<uint16_t> { 0, 2, 1, 3, 4, 6 }));
    // The third level is past the merged count: left as it was, not given the source's.
    EXPECT_EQ(Items(target.indexLists[2]), (std::vector<uint16_t> { 2, 1, 0 }));
    EXPECT_EQ(Items(target.faceColours), (std::vector<uint16_t> { 0x1111, 0x2222, 0x3333 }));
    EXPECT_EQ(Items(target.faceAlphas), (std::vector<uint8_t> { 200, 10, 20 }));
    EXPECT_EQ(target.hasFaceColours, 1);
    EXPECT_EQ(target.hasFaceAlphas, 1);
    EXPECT_EQ(target.changed, 1);
    // The box is the union of both: x from 1 to 13, and z down to -13 because z is the negated x.
    // The radius is not carried over but marked as absent.
    EXPECT_EQ(target.bounds.min.x, 1.0f);
    EXPECT_EQ(target.bounds.max.x, 13.0f);
    EXPECT_EQ(target.bounds.min.z, -13.0f);
    EXPECT_EQ(target.bounds.max.w, BoundingBox::NoRadius);
}

TEST(MeshGeometryMerge, KeptLabelsMapIntoTheTargetSlotsInOrderOfFirstAppearance)
{
    MeshGeometry target;
    MeshGeometry source;
    FillTarget(target);
    FillSource(source);
    // Traced by vertex as bone and label: 1, 2 names labels 9 and 50 and becomes 2, 2; 2, 1 names
    // 7 and 40 and becomes 1, 1; 1, 3 becomes 2, 0; 3, 0 becomes 0, 0.
    ASSERT_EQ(target.Merge(source, LabelMode::Keep), MergeStatus::Merged);

    // Face label 40 keeps the target's slot 1 and 50 takes slot 2; vertex label 9 is new (slot 2)
    // and 7 keeps slot 1; the unnamed source slot 3 becomes 0 in both bytes.
    EXPECT_EQ(LabelBytes(target),
              (std::vector<std::pair<uint8_t, uint8_t>> { { 1, 1 }, { 0, 0 }, { 1, 1 }, { 2, 2 }, { 1, 1 }, { 2, 0 }, { 0, 0 } }));
    // Each counter rises from 2 to 3, because each table gained one label and reused one it
    // already had.
    EXPECT_EQ(target.labelSlotCount, 3);
    EXPECT_EQ(target.boneSlotCount, 3);
    EXPECT_EQ(Pairs(target.labelMap), (std::vector<std::pair<uint16_t, uint16_t>> { { 40, 1 }, { 50, 2 } }));
    EXPECT_EQ(Pairs(target.boneMap), (std::vector<std::pair<uint16_t, uint16_t>> { { 7, 1 }, { 9, 2 } }));
    // Only the slot this merge created gets the appended vertices; slot 1 keeps its old list.
    EXPECT_EQ(ListsOf(target.boneVertexLists), (Lists { { 1, { 0, 2 } }, { 2, { 3, 5 } } }));
}

TEST(MeshGeometryMerge, AFaceLabelTheTargetHasKeepsTheCounter)
{
    MeshGeometry target;
    FillTarget(target);
    MeshGeometry source;
    AddMeshVertices(source, { { 5.0f, 0, 1 } });
    source.labelSlotCount = 2;
    (void)source.labelMap.Insert(40, 1);
    ASSERT_EQ(target.Merge(source, LabelMode::Keep), MergeStatus::Merged);
    // The slot is found through label 40, which sits in slot 1 on both sides, so no slot is used
    // up and the counter stays at 2.
    EXPECT_EQ(target.positions[3].labelSlot, 1);
    EXPECT_EQ(target.labelSlotCount, 2);
}

TEST(MeshGeometryMerge, ASourceWhoseCounterSaysNoLabelsGivesZeroSlots)
{
    MeshGeometry target;
    FillTarget(target);
    MeshGeometry source;
    AddMeshVertices(source, { { 5.0f, 1, 1 } });
    (void)source.labelMap.Insert(40, 1); // counters stay 1
    (void)source.boneMap.Insert(7, 1);
    // A counter of 1 means that no slot beyond 0 exists, so the tables are not consulted. Both
    // labels are known to the target, and without that rule the bytes would come out as 1.
    ASSERT_EQ(target.Merge(source, LabelMode::Keep), MergeStatus::Merged);
    EXPECT_EQ(target.positions[3].labelSlot, 0);
    EXPECT_EQ(target.positions[3].boneSlot, 0);
}

TEST(MeshGeometryMerge, DroppedLabelsEmptyEveryTableAndRestartTheCounters)
{
    MeshGeometry target;
    MeshGeometry source;
    FillTarget(target);
    FillSource(source);
    ASSERT_EQ(target.Merge(source, LabelMode::Drop), MergeStatus::Merged);
    // The counters go back to 1 and not 0, since slot 0 stays reserved for no label. A later merge
    // that keeps labels can then hand out slot 1 first.
    EXPECT_EQ(target.labelSlotCount, 1);
    EXPECT_EQ(target.boneSlotCount, 1);
    EXPECT_EQ(target.labelMap.Size(), 0u);
    EXPECT_EQ(target.boneMap.Size(), 0u);
    EXPECT_EQ(target.boneVertexLists.Size(), 0u);
    // The bytes stay as copied.
    EXPECT_EQ(target.positions[6].boneSlot, 3);
}

TEST(MeshGeometryMerge, AnEmptyOrNaNSourceBoxLeavesTheBoxAlone)
{
    for (bool withNaN : { false, true }) {
        MeshGeometry target;
        FillTarget(target);
        const BoundingBox before = target.bounds;
        MeshGeometry source;
        // The vertex lies far outside the target's box, so a box that was grown from the vertices
        // instead of the source's bounds would reach 100 and fail.
        AddMeshVertices(source, { { 100.0f, 0, 0 } });
        if (withNaN)
            source.bounds.max.x = std::nanf(""); // not empty by IsEmpty, yet no box
        else
            source.bounds = BoundingBox::Empty();
        ASSERT_EQ(target.Merge(source, LabelMode::Drop), MergeStatus::Merged);
        // Compares the bits of the minimum, which would also reveal a NaN; the maximum is checked
        // by its x alone.
        EXPECT_EQ(std::memcmp(&target.bounds.min, &before.min, sizeof(before.min)), 0);
        EXPECT_EQ(target.bounds.max.x, before.max.x);
    }
}

// Everything a refused merge must leave as it was.
struct MeshSnapshot {
    // Keeps the sizes of the vertex arrays but the contents of the tables and of the first index
    // list, which is enough to notice anything appended or renumbered there.
    explicit MeshSnapshot(const MeshGeometry& g)
        : vertices(g.positions.Size())
        , attributes(g.attributes.Size())
        , level0(Items(g.indexLists[0]))
        , labels(Pairs(g.labelMap))
        , bones(Pairs(g.boneMap))
        , lists(ListsOf(g.boneVertexLists))
        , labelCounter(g.labelSlotCount)
        , boneCounter(g.boneSlotCount)
        , levels(g.indexListCount)
    {
    }
    // The default comparison covers all the members, so a member added to the snapshot is compared
    // without further changes.
    bool operator==(const MeshSnapshot&) const = default;

    size_t vertices;
    size_t attributes;
    std::vector<uint16_t> level0;
    std::vector<std::pair<uint16_t, uint16_t>> labels;
    std::vector<std::pair<uint16_t, uint16_t>> bones;
    Lists lists;
    uint8_t labelCounter;
    uint8_t boneCounter;
    uint32_t levels;
};

TEST(MeshGeometryMerge, RefusesMoreVerticesThanSixteenBitIndicesReach)
{
    struct Case {
        size_t targetVertices;
        size_t sourceVertices;
        MergeStatus expected;
    };
    // 65536 vertices are allowed, since the last one has index 65535. The second and third rows
    // both reach 65537, once with a large target and once with a source that is too big to fit
    // behind even one vertex.
    const Case cases[] = {
        { 65535, 1, MergeStatus::Merged },
        { 65535, 2, MergeStatus::TooManyVertices },
        { 1, 65536, MergeStatus::TooManyVertices },
    };
    for (const Case& c : cases) {
        MeshGeometry target;
        target.positions.AppendZeros(c.targetVertices);
        target.attributes.AppendZeros(c.targetVertices);
        SetList(target.indexLists[0], { 0, 1, 2 });
        MeshGeometry source;
        source.positions.AppendZeros(c.sourceVertices);
        source.attributes.AppendZeros(c.sourceVertices);
        // Index 0 of the source is rebased by the target's vertex count, so in the first row it
        // becomes 65535, the highest value a 16-bit index holds.
        SetList(source.indexLists[0], { 0, 0, 0 });
        const MeshSnapshot before(target);
        EXPECT_EQ(target.Merge(source, LabelMode::Keep), c.expected) << c.targetVertices << "+" << c.sourceVertices;
        if (c.expected != MergeStatus::Merged)
            EXPECT_TRUE(MeshSnapshot(target) == before);
        else
            EXPECT_EQ(target.indexLists[0][5], 65535);
    }
}

TEST(MeshGeometryMerge, RefusesALabelSlotPastItsByteAndPackedPositions)
{
    struct Case {
        uint8_t targetCounter;
        uint32_t newLabels;
        bool vertexLabels;
        MergeStatus expected;
    };
    // Each new label raises the counter by one, and the counter itself is a byte: 200 plus 55 ends
    // at 255, while 200 plus 56 would be 256. The limit holds for face labels and vertex labels
    // alike.
    const Case cases[] = {
        { 200, 55, false, MergeStatus::Merged }, // counter ends at 255
        { 200, 56, false, MergeStatus::TooManyLabels },
        { 200, 55, true, MergeStatus::Merged },
        { 200, 56, true, MergeStatus::TooManyLabels },
    };
    for (const Case& c : cases) {
        MeshGeometry target;
        AddMeshVertices(target, { { 1.0f, 0, 0 } });
        target.labelSlotCount = c.targetCounter;
        target.boneSlotCount = c.targetCounter;
        MeshGeometry source;
        // The same loop fills either table. The bytes and the counter set below must follow the
        // same choice, or the source would name slots that its table does not hold.
        LabelTable& table = c.vertexLabels ? source.boneMap : source.labelMap;
        for (uint32_t i = 1; i <= c.newLabels; ++i) {
            const auto slot = uint8_t(i);
            // Each label gets a vertex of its own that names it, so every new label is really met
            // while the vertices are mapped and needs a slot.
            AddMeshVertices(source, { { float(i), c.vertexLabels ? slot : uint8_t(0), c.vertexLabels ? uint8_t(0) : slot } });
            (void)table.Insert(uint16_t(1000 + i), uint16_t(i));
        }
        (c.vertexLabels ? source.boneSlotCount : source.labelSlotCount) = uint8_t(c.newLabels + 1);
        const MeshSnapshot before(target);
        EXPECT_EQ(target.Merge(source, LabelMode::Keep), c.expected) << c.newLabels << " " << c.vertexLabels;
        if (c.expected != MergeStatus::Merged) {
            EXPECT_TRUE(MeshSnapshot(target) == before);
        } else {
            EXPECT_EQ(c.vertexLabels ? target.boneSlotCount : target.labelSlotCount, 255);
            // The target had one vertex, so the source's last one is at index 55. The 55 new
            // labels took slots 200 to 254, which leaves the counter one past the last slot.
            EXPECT_EQ(c.vertexLabels ? target.positions[c.newLabels].boneSlot : target.positions[c.newLabels].labelSlot, 254);
        }
        // The same source merges when labels are dropped.
        EXPECT_EQ(target.Merge(source, LabelMode::Drop), MergeStatus::Merged);
    }

    // Packed on either side, also after an upload released the attributes too.
    for (bool releasedAttributes : { false, true }) {
        MeshGeometry packed;
        AddMeshVertices(packed, { { 1.0f, 0, 0 } });
        SetList(packed.indexLists[0], { 0, 0, 0 });
        packed.PackPositions();
        if (releasedAttributes)
            packed.attributes.ClearAndFree();
        MeshGeometry target;
        AddMeshVertices(target, { { 1.0f, 0, 0 } });
        // The packed geometry is tried as source and then as target. Both calls must refuse before
        // they touch anything, because the same two objects are used for the second call and the
        // sizes are checked only afterwards.
        EXPECT_EQ(target.Merge(packed, LabelMode::Drop), MergeStatus::PositionsPacked);
        EXPECT_EQ(packed.Merge(target, LabelMode::Drop), MergeStatus::PositionsPacked);
        EXPECT_EQ(target.positions.Size(), 1u);
        EXPECT_EQ(packed.indexLists[0].Size(), 3u);
    }
}

TEST(MeshGeometryMerge, SlotsAndListsFromTheFileThatNameNothingAreSkipped)
{
    MeshGeometry target;
    FillTarget(target);
    MeshGeometry source;
    // The first vertex names slots far past the counters of 2 and gets 0 in both bytes. The second
    // has bone slot 1, label 61, which becomes the target's slot 2; no entry of the label table
    // names its label slot 1, so that byte becomes 0.
    AddMeshVertices(source, { { 5.0f, 250, 255 }, { 6.0f, 1, 1 }, { 7.0f, 0, 0 } });
    source.labelSlotCount = 2;
    source.boneSlotCount = 2;
    (void)source.labelMap.Insert(60, 256); // a slot no vertex byte can name
    (void)source.boneMap.Insert(61, 1);
    // The source's own lists name vertices that do not exist. The merged list is expected to hold
    // vertex 4 alone, the one whose byte was mapped to the new slot, so these entries must not be
    // copied.
    source.boneVertexLists.FindOrInsert(1).vertices.PushBack(9999);
    source.boneVertexLists.FindOrInsert(400).vertices.PushBack(60000);
    ASSERT_EQ(target.Merge(source, LabelMode::Keep), MergeStatus::Merged);
    EXPECT_EQ(LabelBytes(target)[3], (std::pair<uint8_t, uint8_t> { 0, 0 }));
    EXPECT_EQ(LabelBytes(target)[4], (std::pair<uint8_t, uint8_t> { 2, 0 }));
    EXPECT_EQ(LabelBytes(target)[5], (std::pair<uint8_t, uint8_t> { 0, 0 }));
    EXPECT_EQ(ListsOf(target.boneVertexLists), (Lists { { 1, { 0, 2 } }, { 2, { 4 } } }));
}

// ---------------------------------------------------------------------------------------------
// Quad geometries

struct QuadVertexSpec {
    float x;
    uint8_t boneSlot;
    uint8_t labelSlot;
    // Holds twice the slot number, so slot 3 is written as 6.
    uint8_t billboardByte;
};

void AddQuadVertices(QuadGeometry& g, const std::vector<QuadVertexSpec>& specs)
{
    for (const QuadVertexSpec& spec : specs) {
        QuadVertex& v = g.vertices.EmplaceBack();
        v.centreX = spec.x;
        // The same mark on every vertex: fields that the label mapping does not concern must
        // arrive unchanged.
        v.cornerU = 7;
        v.boneSlot = spec.boneSlot;
        v.labelSlot = spec.labelSlot;
        v.billboardLabelSlot2 = spec.billboardByte;
        BoundingBox::AddPoint(g.bounds, { spec.x, 0.0f, 0.0f });
    }
}

TEST(QuadGeometryMerge, MapsAllThreeLabelsAndListsEveryBoundVertex)
{
    QuadGeometry target;
    AddQuadVertices(target, { { 1.0f, 1, 1, 2 }, { 2.0f, 0, 0, 4 } });
    SetList(target.indices, { 0, 1, 1 });
    target.boneSlotCount = 2;
    (void)target.boneMap.Insert(30, 1);
    target.boneVertexLists.FindOrInsert(1).vertices.PushBack(0);
    target.labelSlotCount = 2;
    (void)target.labelMap.Insert(31, 1);
    // Two billboard labels occupy slots 1 and 2, so the next free slot is 3, which a new label is
    // stored with as byte 6.
    target.billboardLabelSlotCount = 3;
    (void)target.billboardLabelMap.Insert(32, 1);
    (void)target.billboardLabelMap.Insert(33, 2);
    target.flags = 1;

    QuadGeometry source;
    // Billboard byte 6 names source slot 3 (label 33), which the target holds in slot 2: byte 4.
    AddQuadVertices(source, { { 10.0f, 1, 1, 6 }, { 11.0f, 2, 0, 2 }, { 12.0f, 0, 9, 0 } });
    SetList(source.indices, { 0, 1, 2, 2, 1, 0 });
    SetList(source.quadColours, { 5 });
    source.quadAlphas.PushBack(6);
    source.boneSlotCount = 3;
    (void)source.boneMap.Insert(30, 1);
    (void)source.boneMap.Insert(34, 2);
    source.labelSlotCount = 2;
    (void)source.labelMap.Insert(35, 1);
    source.billboardLabelSlotCount = 4;
    (void)source.billboardLabelMap.Insert(36, 1);
    (void)source.billboardLabelMap.Insert(33, 3);
    source.flags = 4;

    // The first source vertex keeps bone slot 1 (label 30) and gets label slot 2 for the new label
    // 35. The second gets bone slot 2 for label 34, and its billboard label 36 takes the free slot
    // 3, byte 6. The third names label slot 9, past the counter, and falls back to 0.
    ASSERT_EQ(target.Merge(source, LabelMode::Keep), MergeStatus::Merged);
    // The target had two vertices, so the source's indices 0, 1, 2, 2, 1, 0 are appended as 2, 3,
    // 4, 4, 3, 2.
    EXPECT_EQ(Items(target.indices), (std::vector<uint16_t> { 0, 1, 1, 2, 3, 4, 4, 3, 2 }));
    EXPECT_EQ(Items(target.quadColours), (std::vector<uint16_t> { 5 }));
    // The flags of both sides are combined: 1 and 4 give 5.
    EXPECT_EQ(target.flags, 5);
    ASSERT_EQ(target.vertices.Size(), 5u);
    struct Want {
        uint8_t bone, label, billboard;
    };
    const Want want[] = { { 1, 2, 4 }, { 2, 0, 6 }, { 0, 0, 0 } };
    for (size_t i = 0; i < 3; ++i) {
        const QuadVertex& v = target.vertices[2 + i];
        EXPECT_EQ(v.boneSlot, want[i].bone) << i;
        EXPECT_EQ(v.labelSlot, want[i].label) << i;
        EXPECT_EQ(v.billboardLabelSlot2, want[i].billboard) << i;
        EXPECT_EQ(v.cornerU, 7);
    }
    EXPECT_EQ(target.boneSlotCount, 3);
    EXPECT_EQ(target.labelSlotCount, 3);
    EXPECT_EQ(target.billboardLabelSlotCount, 4);
    EXPECT_EQ(Pairs(target.billboardLabelMap),
              (std::vector<std::pair<uint16_t, uint16_t>> { { 32, 1 }, { 33, 2 }, { 36, 3 } }));
    // Unlike meshes, a vertex joins the list of an old slot too.
    EXPECT_EQ(ListsOf(target.boneVertexLists), (Lists { { 1, { 0, 2 } }, { 2, { 3 } } }));
    EXPECT_EQ(target.bounds.max.x, 12.0f);
}

TEST(QuadGeometryMerge, DroppedLabelsCopyTheBytesAndEmptyTheTables)
{
    QuadGeometry target;
    AddQuadVertices(target, { { 1.0f, 1, 1, 2 } });
    target.boneSlotCount = 2;
    target.labelSlotCount = 2;
    target.billboardLabelSlotCount = 2;
    (void)target.boneMap.Insert(1, 1);
    (void)target.labelMap.Insert(1, 1);
    (void)target.billboardLabelMap.Insert(1, 1);
    target.boneVertexLists.FindOrInsert(1).vertices.PushBack(0);
    QuadGeometry source;
    // None of these slots is known to any table, and no counter covers them. With labels dropped
    // the bytes are not looked up, so they arrive as they are.
    AddQuadVertices(source, { { 2.0f, 5, 6, 14 } });
    ASSERT_EQ(target.Merge(source, LabelMode::Drop), MergeStatus::Merged);
    EXPECT_EQ(target.vertices[1].boneSlot, 5);
    EXPECT_EQ(target.vertices[1].billboardLabelSlot2, 14);
    // A sum of 3 stands for three counters that are each back at 1, with slot 0 reserved in each.
    EXPECT_EQ(target.boneSlotCount + target.labelSlotCount + target.billboardLabelSlotCount, 3);
    EXPECT_EQ(target.boneMap.Size() + target.labelMap.Size() + target.billboardLabelMap.Size(), 0u);
    EXPECT_EQ(target.boneVertexLists.Size(), 0u);
}

TEST(QuadGeometryMerge, RefusesVerticesAndBillboardSlotsPastTheirLimits)
{
    QuadGeometry target;
    // Leaves room for exactly four vertices: 65532 plus 8 is refused, 65532 plus 4 is 65536 and
    // fits. The refused merge comes first, so the second also proves that the target was left
    // usable.
    target.vertices.AppendZeros(65536 - 4);
    QuadGeometry four;
    four.vertices.AppendZeros(4);
    QuadGeometry eight;
    eight.vertices.AppendZeros(8);
    EXPECT_EQ(target.Merge(eight, LabelMode::Drop), MergeStatus::TooManyVertices);
    EXPECT_EQ(target.vertices.Size(), size_t(65536 - 4));
    EXPECT_EQ(target.Merge(four, LabelMode::Drop), MergeStatus::Merged);

    // A bone or label counter may end at 255, not past it.
    for (uint32_t newLabels : { 1u, 2u }) {
        // Starts one below the limit: from 254 one new label brings the counter to 255, a second
        // would need 256. Both the bone and the label table are driven to that edge.
        for (bool bones : { false, true }) {
            QuadGeometry labelled;
            AddQuadVertices(labelled, { { 0.0f, 0, 0, 0 } });
            (bones ? labelled.boneSlotCount : labelled.labelSlotCount) = 254;
            QuadGeometry source;
            (bones ? source.boneSlotCount : source.labelSlotCount) = uint8_t(newLabels + 1);
            for (uint32_t i = 1; i <= newLabels; ++i) {
                const auto slot = uint8_t(i);
                AddQuadVertices(source, { { float(i), bones ? slot : uint8_t(0), bones ? uint8_t(0) : slot, 0 } });
                (void)(bones ? source.boneMap : source.labelMap).Insert(uint16_t(700 + i), uint16_t(i));
            }
            EXPECT_EQ(labelled.Merge(source, LabelMode::Keep),
                      newLabels == 1 ? MergeStatus::Merged : MergeStatus::TooManyLabels)
                << newLabels << " " << bones;
        }
    }

    // Billboard slots are stored doubled, so slot 127 is the last a byte holds.
    for (uint32_t newLabels : { 1u, 2u }) {
        QuadGeometry labelled;
        AddQuadVertices(labelled, { { 0.0f, 0, 0, 0 } });
        // The next new label takes slot 127, stored as byte 254. Another would need slot 128,
        // whose doubled value 256 no longer fits a byte, so this limit comes much earlier than
        // that of the other two tables.
        labelled.billboardLabelSlotCount = 127;
        QuadGeometry source;
        source.billboardLabelSlotCount = uint8_t(newLabels + 1);
        for (uint32_t i = 1; i <= newLabels; ++i) {
            AddQuadVertices(source, { { float(i), 0, 0, uint8_t(2 * i) } });
            (void)source.billboardLabelMap.Insert(uint16_t(500 + i), uint16_t(i));
        }
        const MergeStatus status = labelled.Merge(source, LabelMode::Keep);
        if (newLabels == 1) {
            EXPECT_EQ(status, MergeStatus::Merged);
            EXPECT_EQ(labelled.vertices[1].billboardLabelSlot2, 254);
        } else {
            EXPECT_EQ(status, MergeStatus::TooManyLabels);
            // The refused merge must not have added vertices or used up the one slot that was
            // still free.
            EXPECT_EQ(labelled.vertices.Size(), 1u);
            EXPECT_EQ(labelled.billboardLabelSlotCount, 127);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Parts

DrawRange MeshRange(int32_t material, uint8_t sortKey, std::vector<DrawRange::Range> levels, DrawRange::Range vertices)
{
    // Only the sort key and the material vary between these ranges, so they alone decide whether
    // two keys are equal. Levels that the caller does not pass keep the default range, seen as 0-0
    // in the expected rows; no more levels may be passed than a range has.
    DrawRange range;
    range.modelId = 3;
    range.sortKey = sortKey;
    range.materialId = material;
    for (size_t i = 0; i < levels.size(); ++i)
        range.indexRanges[i] = levels[i];
    range.vertexRange = vertices;
    return range;
}

// A flat copy of the fields that a merge moves, so that whole lists of ranges can be written down
// and compared at once.
struct RangeRow {
    int32_t material;
    uint32_t level0First, level0End, level1First, level1End, level2First, level2End;
    uint32_t vertexFirst, vertexEnd;
};

std::vector<RangeRow> Rows(const Vector<DrawRange>& ranges)
{
    std::vector<RangeRow> rows;
    for (const DrawRange& r : ranges) {
        rows.push_back({ r.materialId, r.indexRanges[0].first, r.indexRanges[0].end, r.indexRanges[1].first,
                         r.indexRanges[1].end, r.indexRanges[2].first, r.indexRanges[2].end, r.vertexRange.first,
                         r.vertexRange.end });
    }
    return rows;
}

// Comparing bytes is valid because the struct is nine 32-bit integers with no padding between
// them. A member of another size could add padding and break this.
bool operator==(const RangeRow& a, const RangeRow& b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// gtest finds this function by its argument type and uses it to print a readable range when a
// comparison fails.
void PrintTo(const RangeRow& r, std::ostream* os)
{
    *os << "{" << r.material << ": " << r.level0First << "-" << r.level0End << " " << r.level1First << "-"
        << r.level1End << " " << r.level2First << "-" << r.level2End << " v" << r.vertexFirst << "-" << r.vertexEnd
        << "}";
}

TEST(MeshPartMerge, RangesMovePastTheTargetAndOnlyConsecutiveEqualKeysCoalesce)
{
    MeshPart target(nullptr, 0);
    FillTarget(*target.geometry);
    target.drawRanges.PushBack(MeshRange(5, 0, { { 0, 3 }, { 0, 3 }, { 0, 3 } }, { 0, 3 }));
    // An empty range at the end of the target. It draws nothing, but its key is the last one, and
    // that is the key the first appended range is compared with.
    target.drawRanges.PushBack(MeshRange(6, 0, { { 3, 3 }, { 3, 3 }, { 3, 3 } }, { 3, 3 }));
    target.renderData.flags = 0x100;
    target.textureBindings.EmplaceBack().bindingKey = 1;

    MeshPart source(nullptr, 0);
    FillSource(*source.geometry);
    // The first range has the target's last key and extends it; the second has the target's first
    // key but follows a different one, so it is appended; the third extends the second.
    source.drawRanges.PushBack(MeshRange(6, 0, { { 0, 3 }, { 0, 3 } }, { 0, 2 }));
    // Becomes 6-9. Joining it with the target's first range, 0-3, is impossible without also
    // covering 3-6, which belongs to material 6.
    source.drawRanges.PushBack(MeshRange(5, 0, { { 3, 6 }, { 3, 3 } }, { 2, 3 }));
    // Adds no indices on level 0 but one vertex: v3-4 moves to v6-7, so the range before it grows
    // from v5-6 to v5-7.
    source.drawRanges.PushBack(MeshRange(5, 0, { { 6, 6 }, { 3, 3 } }, { 3, 4 }));
    // The same material with another sort key is another key, so even this empty range is appended
    // as its own row, moved to 3-3.
    source.drawRanges.PushBack(MeshRange(5, 1, { { 0, 0 }, { 0, 0 } }, { 0, 0 }));
    source.renderData.flags = 0x80 | 0x4;
    source.textureBindings.EmplaceBack().bindingKey = 2;

    ASSERT_EQ(target.Merge(source, LabelMode::Drop), MergeStatus::Merged);
    // The target had 3 indices on every level and 3 vertices; only levels 0 and 1 are rebased.
    EXPECT_EQ(Rows(target.drawRanges), (std::vector<RangeRow> {
                                           { 5, 0, 3, 0, 3, 0, 3, 0, 3 },
                                           { 6, 3, 6, 3, 6, 3, 3, 3, 5 },
                                           { 5, 6, 9, 6, 6, 0, 0, 5, 7 },
                                           { 5, 3, 3, 3, 3, 0, 0, 3, 3 },
                                       }));
    EXPECT_EQ(target.drawRanges[3].sortKey, 1);
    ASSERT_EQ(target.textureBindings.Size(), 2u);
    EXPECT_EQ(target.textureBindings[1].bindingKey, 2u);
    // The flags of both parts are combined, 0x100 with 0x80 and 0x4 giving 0x184. The two low
    // render flag bits follow from the combined value, so both end up set although neither part
    // had both causes.
    EXPECT_EQ(target.renderData.flags, uint64_t(0x184));
    EXPECT_EQ(target.renderFlags & 0x3u, 0x3u);
}

TEST(MeshPartMerge, AOneLevelTargetDropsItsPassEntriesAndRebasesBySingleLevel)
{
    MeshPart target(nullptr, 0);
    AddMeshVertices(*target.geometry, { { 1.0f, 0, 0 }, { 2.0f, 0, 0 } });
    SetList(target.geometry->indexLists[0], { 0, 1, 1 });
    target.drawRanges.PushBack(MeshRange(5, 0, { { 0, 3 } }, { 0, 2 }));
    // Marks one pass entry of the target, so that its disappearance after the merge can be seen.
    target.renderData.passes[4].allowed.Set(9);
    MeshPart source(nullptr, 0);
    AddMeshVertices(*source.geometry, { { 3.0f, 0, 0 } });
    SetList(source.geometry->indexLists[0], { 0, 0, 0 });
    source.drawRanges.PushBack(MeshRange(6, 0, { { 0, 3 } }, { 0, 1 }));
    ASSERT_EQ(target.Merge(source, LabelMode::Drop), MergeStatus::Merged);
    // The source's range moves by three indices and two vertices to 3-6 and v2-3. Levels 1 and 2
    // stay at 0-0, because a geometry with one level has nothing to move there.
    EXPECT_EQ(Rows(target.drawRanges)[1], (RangeRow { 6, 3, 6, 0, 0, 0, 0, 2, 3 }));
    EXPECT_TRUE(target.renderData.passes[4].allowed.IsEmpty());
}

TEST(MeshPartMerge, ARefusedMergeLeavesThePartAsItWas)
{
    MeshPart target(nullptr, 0);
    // 65000 plus 537 is 65537, one vertex more than 16-bit indices can reach, so the geometry
    // refuses.
    target.geometry->positions.AppendZeros(65000);
    target.geometry->attributes.AppendZeros(65000);
    target.drawRanges.PushBack(MeshRange(5, 0, { { 0, 3 } }, { 0, 65000 }));
    MeshPart source(nullptr, 0);
    source.geometry->positions.AppendZeros(537);
    source.geometry->attributes.AppendZeros(537);
    source.drawRanges.PushBack(MeshRange(6, 0, { { 0, 3 } }, { 0, 537 }));
    source.renderData.flags = 0x8;
    source.textureBindings.EmplaceBack();
    // The part has to learn of the refusal before it changes its own state. If ranges, bindings or
    // flags were merged first, the target would draw indices that were never appended.
    EXPECT_EQ(target.Merge(source, LabelMode::Drop), MergeStatus::TooManyVertices);
    EXPECT_EQ(target.drawRanges.Size(), 1u);
    EXPECT_EQ(target.textureBindings.Size(), 0u);
    EXPECT_EQ(target.renderData.flags & 0x8, 0u);
    EXPECT_EQ(target.geometry->positions.Size(), 65000u);
}

TEST(MeshPartMerge, PartsSharingAGeometryKeepTheirRangesWhereTheyAre)
{
    MeshPart target(nullptr, 0);
    FillTarget(*target.geometry);
    target.drawRanges.PushBack(MeshRange(5, 0, { { 0, 3 } }, { 0, 2 }));
    // Both parts now point to one geometry, so the vertices that the copy's ranges refer to are
    // already there.
    MeshPart copy(target, nullptr, GeometrySharing::Share);
    copy.drawRanges[0].materialId = 6;
    ASSERT_EQ(target.Merge(copy, LabelMode::Keep), MergeStatus::Merged);
    EXPECT_EQ(target.geometry->positions.Size(), 3u);
    // Nothing was appended, so the copy's range must not be moved either: it stays at 0-3 and
    // v0-2. It is a row of its own only because its material was changed to 6.
    EXPECT_EQ(Rows(target.drawRanges)[1], (RangeRow { 6, 0, 3, 0, 0, 0, 0, 0, 2 }));
}

TEST(QuadBatchPartMerge, TheSecondMaterialIsPartOfTheKey)
{
    QuadBatchPart target(nullptr, 0);
    AddQuadVertices(*target.geometry, { { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 } });
    SetList(target.geometry->indices, { 0, 1, 2, 2, 1, 3 });
    DrawRange first;
    first.materialId = 1;
    first.secondMaterialId = 2;
    first.indexRanges[0] = { 0, 6 };
    first.vertexRange = { 0, 4 };
    target.drawRanges.PushBack(first);

    QuadBatchPart source(nullptr, 0);
    AddQuadVertices(*source.geometry, { { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 },
                                        { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 } });
    SetList(source.geometry->indices, { 0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7 });
    // Has the key of the target's last range. Moved by six indices and four vertices it becomes
    // 6-12 and v4-8, and the target's range grows to 0-12 and v0-8.
    DrawRange same = first;
    DrawRange other = first;
    // Only the second material differs, and that is enough to keep the range apart. It moves from
    // 6-12 to 12-18 and from v4-8 to v8-12.
    other.secondMaterialId = 9;
    other.indexRanges[0] = { 6, 12 };
    other.vertexRange = { 4, 8 };
    source.drawRanges.PushBack(same);
    source.drawRanges.PushBack(other);
    source.renderData.flags = 0x8;

    ASSERT_EQ(target.Merge(source, LabelMode::Drop), MergeStatus::Merged);
    ASSERT_EQ(target.drawRanges.Size(), 2u);
    EXPECT_EQ(target.drawRanges[0].indexRanges[0].end, 12u);
    EXPECT_EQ(target.drawRanges[0].vertexRange.end, 8u);
    EXPECT_EQ(target.drawRanges[1].secondMaterialId, 9);
    EXPECT_EQ(target.drawRanges[1].indexRanges[0].first, 12u);
    EXPECT_EQ(target.drawRanges[1].indexRanges[0].end, 18u);
    EXPECT_EQ(target.drawRanges[1].vertexRange.first, 8u);
    EXPECT_EQ(target.drawRanges[1].vertexRange.end, 12u);
    // Unlike a mesh part, the quad batch does not take over this flag from its source.
    EXPECT_EQ(target.renderData.flags & 0x8, 0u);
    // The last source index was 7 and the target had four vertices, so it ends as 11.
    EXPECT_EQ(target.geometry->indices[17], 11);
}

// ---------------------------------------------------------------------------------------------
// The test world's models merged, against the reference in tools/world/model_merge.py

const Json::Value& MergeCases()
{
    // Parsed on the first call and kept until the program ends, so the reference returned below
    // stays valid. If the file cannot be read, the failure is recorded here, and the counts at the
    // end of the tests fail as well.
    static const Json::Value root = [] {
        Json::Value value;
        std::ifstream in(std::string(KILN_MODEL_MERGE) + "/model-merge.json");
        Json::CharReaderBuilder builder;
        std::string errors;
        EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors;
        return value;
    }();
    return root["cases"];
}

// Widens every element to 32 bits, so lists of bytes and of 16-bit values compare with the JSON
// numbers as one type, and bytes are printed as numbers instead of characters.
template <typename T>
std::vector<uint32_t> Numbers(const Vector<T>& list)
{
    return std::vector<uint32_t>(list.begin(), list.end());
}

std::vector<uint32_t> Numbers(const Json::Value& list)
{
    std::vector<uint32_t> out;
    for (const Json::Value& v : list)
        out.push_back(v.asUInt());
    return out;
}

std::vector<std::pair<uint16_t, uint16_t>> PairsOf(const Json::Value& list)
{
    std::vector<std::pair<uint16_t, uint16_t>> out;
    for (const Json::Value& pair : list)
        out.emplace_back(uint16_t(pair[0].asUInt()), uint16_t(pair[1].asUInt()));
    return out;
}

Lists ListsOf(const Json::Value& list)
{
    // Each JSON entry is a pair of the slot and its vertex list, turned into the same shape as the
    // lists taken from a geometry.
    Lists out;
    for (const Json::Value& entry : list) {
        std::vector<uint16_t> vertices;
        for (const Json::Value& v : entry[1])
            vertices.push_back(uint16_t(v.asUInt()));
        out.emplace_back(uint16_t(entry[0].asUInt()), vertices);
    }
    return out;
}

// Decoded as its owner would: with the model id its draw ranges carry.
void DecodeModel(Model& model, const std::string& name)
{
    // Has to be set before decoding, because the id compared in the range keys is the one the
    // model had at that moment.
    model.modelId = WorldModel(name)["id"].asInt();
    std::vector<uint8_t> bytes = ReadModelFile(name + ".bin");
    PacketBuffer data = PacketBuffer::View(bytes.data(), bytes.size());
    ASSERT_EQ(model.Decode(data), ModelDecodeStatus::Decoded) << name;
}

// The reference key is an array whose layout depends on the kind: for quads the second material
// stands at position 3 and pushes the grey level to 4, for meshes the grey level is at 3.
void ExpectRangeKey(const DrawRange& range, const Json::Value& key, bool quads, const std::string& at)
{
    EXPECT_EQ(range.modelId, key[0].asInt()) << at;
    EXPECT_EQ(range.sortKey, key[1].asUInt()) << at;
    EXPECT_EQ(range.materialId, key[2].asInt()) << at;
    if (quads) {
        EXPECT_EQ(range.secondMaterialId, key[3].asInt()) << at;
    }
    EXPECT_EQ(range.greyLevel, key[quads ? 4 : 3].asInt()) << at;
}

TEST(ModelMerge, MergedWorldMeshesEqualTheReference)
{
    // Counts the cases that were compared. Without the check at the end, an empty or wrongly
    // labelled reference would let the test pass with nothing compared.
    int checked = 0;
    for (const Json::Value& c : MergeCases()) {
        if (c["kind"].asString() != "mesh")
            continue;
        const LabelMode mode = c["keep"].asBool() ? LabelMode::Keep : LabelMode::Drop;
        std::vector<std::unique_ptr<Model>> models;
        std::string at;
        for (const Json::Value& name : c["models"]) {
            // Every name gets a freshly decoded model, so a name that occurs twice in a case gives
            // two independent geometries.
            models.push_back(std::make_unique<Model>());
            DecodeModel(*models.back(), name.asString());
            at += name.asString() + " ";
        }
        at += c["keep"].asBool() ? "(labels kept)" : "(labels dropped)";
        // The first model is the target and collects all the others in turn. From the second merge
        // on, the offsets and label slots therefore depend on the merges before.
        MeshPart& target = *models[0]->meshParts[0];
        for (size_t i = 1; i < models.size(); ++i)
            ASSERT_EQ(target.Merge(*models[i]->meshParts[0], mode), MergeStatus::Merged) << at;
        const MeshGeometry& g = *target.geometry;

        const Json::Value& positions = c["positions"];
        // Fatal on purpose, as is the next check: the loop below indexes both sides by the same
        // number and must not run past the shorter one.
        ASSERT_EQ(g.positions.Size(), positions.size()) << at;
        ASSERT_EQ(g.attributes.Size(), positions.size()) << at;
        for (Json::ArrayIndex i = 0; i < positions.size(); ++i) {
            const std::string vertex = at + " vertex " + std::to_string(i);
            ExpectSameFloat(g.positions[i].x, positions[i][0], vertex + " x");
            ExpectSameFloat(g.positions[i].y, positions[i][1], vertex + " y");
            ExpectSameFloat(g.positions[i].z, positions[i][2], vertex + " z");
            EXPECT_EQ(g.positions[i].boneSlot, positions[i][3].asUInt()) << vertex;
            EXPECT_EQ(g.positions[i].labelSlot, positions[i][4].asUInt()) << vertex;
        }
        // Goes through all the levels, not only those below the merged level count, so that lists
        // which a merge must leave alone are compared too.
        for (uint32_t level = 0; level < kMeshLevelCount; ++level)
            EXPECT_EQ(Numbers(g.indexLists[level]), Numbers(c["index_lists"][level])) << at << " level " << level;
        EXPECT_EQ(Numbers(g.faceColours), Numbers(c["face_colours"])) << at;
        EXPECT_EQ(Numbers(g.faceAlphas), Numbers(c["face_alphas"])) << at;
        EXPECT_EQ(Pairs(g.labelMap), PairsOf(c["labels_map"])) << at;
        EXPECT_EQ(Pairs(g.boneMap), PairsOf(c["bones_map"])) << at;
        EXPECT_EQ(g.labelSlotCount, c["labels_counter"].asUInt()) << at;
        EXPECT_EQ(g.boneSlotCount, c["bones_counter"].asUInt()) << at;
        EXPECT_EQ(ListsOf(g.boneVertexLists), ListsOf(c["vertex_lists"])) << at;

        const Json::Value& ranges = c["ranges"];
        ASSERT_EQ(target.drawRanges.Size(), ranges.size()) << at;
        for (Json::ArrayIndex r = 0; r < ranges.size(); ++r) {
            const DrawRange& range = target.drawRanges[r];
            const std::string which = at + " range " + std::to_string(r);
            ExpectRangeKey(range, ranges[r]["key"], false, which);
            for (uint32_t level = 0; level < kMeshLevelCount; ++level) {
                EXPECT_EQ(range.indexRanges[level].first, ranges[r]["index"][level][0].asUInt()) << which;
                EXPECT_EQ(range.indexRanges[level].end, ranges[r]["index"][level][1].asUInt()) << which;
            }
            EXPECT_EQ(range.vertexRange.first, ranges[r]["vertex"][0].asUInt()) << which;
            EXPECT_EQ(range.vertexRange.end, ranges[r]["vertex"][1].asUInt()) << which;
        }
        ++checked;
    }
    EXPECT_EQ(checked, 6);
}

TEST(ModelMerge, MergedWorldQuadBatchesEqualTheReference)
{
    int checked = 0;
    for (const Json::Value& c : MergeCases()) {
        if (c["kind"].asString() != "quads")
            continue;
        const LabelMode mode = c["keep"].asBool() ? LabelMode::Keep : LabelMode::Drop;
        std::vector<std::unique_ptr<Model>> models;
        std::string at;
        for (const Json::Value& name : c["models"]) {
            models.push_back(std::make_unique<Model>());
            DecodeModel(*models.back(), name.asString());
            at += name.asString() + " ";
        }
        at += c["keep"].asBool() ? "(labels kept)" : "(labels dropped)";
        // Works as in the mesh test, with the first model's quad batch collecting the batches of
        // the others.
        QuadBatchPart& target = *models[0]->quadParts[0];
        for (size_t i = 1; i < models.size(); ++i)
            ASSERT_EQ(target.Merge(*models[i]->quadParts[0], mode), MergeStatus::Merged) << at;
        const QuadGeometry& g = *target.geometry;

        const Json::Value& vertices = c["vertices"];
        ASSERT_EQ(g.vertices.Size(), vertices.size()) << at;
        for (Json::ArrayIndex i = 0; i < vertices.size(); ++i) {
            // Position, corner and texture coordinate show that the vertex was copied to the right
            // place; the three slot bytes show that its labels were mapped, with the billboard one
            // in its doubled form.
            const QuadVertex& v = g.vertices[i];
            const std::string vertex = at + " vertex " + std::to_string(i);
            ExpectSameFloat(v.centreX, vertices[i][0], vertex + " x");
            ExpectSameFloat(v.centreZ, vertices[i][2], vertex + " z");
            ExpectSameFloat(v.cornerX, vertices[i][4], vertex + " corner x");
            EXPECT_EQ(v.cornerU, vertices[i][6].asUInt()) << vertex;
            EXPECT_EQ(v.boneSlot, vertices[i][8].asUInt()) << vertex;
            EXPECT_EQ(v.labelSlot, vertices[i][9].asUInt()) << vertex;
            EXPECT_EQ(v.billboardLabelSlot2, vertices[i][10].asUInt()) << vertex;
        }
        EXPECT_EQ(Numbers(g.indices), Numbers(c["indices"])) << at;
        EXPECT_EQ(Pairs(g.labelMap), PairsOf(c["labels_map"])) << at;
        EXPECT_EQ(Pairs(g.boneMap), PairsOf(c["bones_map"])) << at;
        EXPECT_EQ(Pairs(g.billboardLabelMap), PairsOf(c["billboards_map"])) << at;
        EXPECT_EQ(g.labelSlotCount, c["labels_counter"].asUInt()) << at;
        EXPECT_EQ(g.boneSlotCount, c["bones_counter"].asUInt()) << at;
        EXPECT_EQ(g.billboardLabelSlotCount, c["billboards_counter"].asUInt()) << at;
        EXPECT_EQ(ListsOf(g.boneVertexLists), ListsOf(c["vertex_lists"])) << at;

        const Json::Value& ranges = c["ranges"];
        ASSERT_EQ(target.drawRanges.Size(), ranges.size()) << at;
        for (Json::ArrayIndex r = 0; r < ranges.size(); ++r) {
            const DrawRange& range = target.drawRanges[r];
            const std::string which = at + " range " + std::to_string(r);
            ExpectRangeKey(range, ranges[r]["key"], true, which);
            // A quad batch has a single index list, so only the first index range is compared
            // here.
            EXPECT_EQ(range.indexRanges[0].first, ranges[r]["index"][0].asUInt()) << which;
            EXPECT_EQ(range.indexRanges[0].end, ranges[r]["index"][1].asUInt()) << which;
            EXPECT_EQ(range.vertexRange.first, ranges[r]["vertex"][0].asUInt()) << which;
            EXPECT_EQ(range.vertexRange.end, ranges[r]["vertex"][1].asUInt()) << which;
        }
        ++checked;
    }
    EXPECT_EQ(checked, 4);
}

using MergeOnGl = MainContextFixture;

// Buffers made before a merge describe the part as it was: the merge gives them all up, so the
// finish step builds the merged part's anew.
TEST_F(MergeOnGl, UploadedBuffersAreReleasedByTheMerge)
{
    MeshPart mesh(nullptr, 0);
    FillTarget(*mesh.geometry);
    // The merge works on this geometry in place, so the reference can be used again after it to
    // look at the released buffers.
    MeshGeometry& g = *mesh.geometry;
    const uint16_t indices[3] = { 0, 1, 2 };
    // The sizes are in bytes and cover the three target vertices, 16 bytes each here and 24 each
    // for the attributes. The index buffers take 6 bytes for three 16-bit indices.
    ASSERT_TRUE(g.positionBuffer.CreateVertexBuffer(48, g.positions.Data()));
    ASSERT_TRUE(g.attributeBuffer.CreateVertexBuffer(72, g.attributes.Data()));
    ASSERT_TRUE(g.indexBuffers[0].Create(6, indices, GL_UNSIGNED_SHORT));
    ASSERT_TRUE(g.indexBuffers[1].Create(6, indices, GL_UNSIGNED_SHORT));
    // Makes the layout look as if it had been set up for these buffers. After the merge its index
    // buffer pointer must be gone, as it would otherwise lead to a buffer that was given up.
    g.layouts[0].tag = 3;
    g.layouts[0].indexBuffer = &g.indexBuffers[0];
    // The names are noted before the merge because the buffer objects report 0 afterwards, and GL
    // can then only be asked about the old names.
    const uint32_t meshNames[] = { g.positionBuffer.Name(), g.attributeBuffer.Name(), g.indexBuffers[0].Name(),
                                   g.indexBuffers[1].Name() };

    QuadBatchPart quads(nullptr, 0);
    AddQuadVertices(*quads.geometry, { { 0, 0, 0, 0 } });
    QuadGeometry& q = *quads.geometry;
    ASSERT_TRUE(q.vertexBuffer.CreateVertexBuffer(36, q.vertices.Data()));
    ASSERT_TRUE(q.indexBuffer.Create(6, indices, GL_UNSIGNED_SHORT));
    q.layout.tag = 4;
    const uint32_t quadNames[] = { q.vertexBuffer.Name(), q.indexBuffer.Name() };

    MeshPart meshSource(nullptr, 0);
    FillSource(*meshSource.geometry);
    QuadBatchPart quadSource(nullptr, 0);
    AddQuadVertices(*quadSource.geometry, { { 1, 0, 0, 0 } });
    ASSERT_EQ(mesh.Merge(meshSource, LabelMode::Keep), MergeStatus::Merged);
    ASSERT_EQ(quads.Merge(quadSource, LabelMode::Keep), MergeStatus::Merged);
    context->Gl().Finish();

    // Asks GL itself whether the names still denote buffers. The checks on the objects below would
    // also pass if the names had merely been forgotten and the buffers leaked.
    for (uint32_t name : meshNames)
        EXPECT_EQ(glIsBuffer(name), GL_FALSE) << name;
    for (uint32_t name : quadNames)
        EXPECT_EQ(glIsBuffer(name), GL_FALSE) << name;
    EXPECT_EQ(g.positionBuffer.Name() + g.attributeBuffer.Name() + g.indexBuffers[0].Name(), 0u);
    EXPECT_EQ(g.indexBuffers[0].IndexType(), IndexBuffer::kNoIndexType);
    EXPECT_EQ(g.layouts[0].tag, -1);
    EXPECT_EQ(g.layouts[0].indexBuffer, nullptr);
    EXPECT_EQ(q.vertexBuffer.Name() + q.indexBuffer.Name(), 0u);
    EXPECT_EQ(q.layout.tag, -1);
}

// A plain GL routine that draws a mesh part's level-0 triangles range by range, coloured by
// position, into a 64 x 64 target: the merged part must draw the same picture as its sources
// drawn one after the other.
class PlainMeshPicture {
public:
    // Needs a current GL context. The vertex shader drops z and derives the colour from the
    // position, so vertices that were moved or indexed wrongly change the colours as well as the
    // outline.
    PlainMeshPicture()
    {
        const char* vertexSource = "#version 330 core\n"
                                   "layout(location = 0) in vec3 position;\n"
                                   "uniform vec3 scale;\n"
                                   "uniform vec3 offset;\n"
                                   "out vec3 colour;\n"
                                   "void main() {\n"
                                   "    gl_Position = vec4(position.xy * scale.xy + offset.xy, 0.0, 1.0);\n"
                                   "    colour = fract(abs(position) * 0.037);\n"
                                   "}\n";
        const char* fragmentSource = "#version 330 core\n"
                                     "in vec3 colour;\n"
                                     "out vec4 result;\n"
                                     "void main() { result = vec4(colour, 1.0); }\n";
        m_program = glCreateProgram();
        for (auto [kind, source] : { std::pair { GL_VERTEX_SHADER, vertexSource }, std::pair { GL_FRAGMENT_SHADER, fragmentSource } }) {
            const GLuint shader = glCreateShader(kind);
            glShaderSource(shader, 1, &source, nullptr);
            glCompileShader(shader);
            glAttachShader(m_program, shader);
            // The shader is attached, so GL only marks it for deletion and frees it together with
            // the program.
            glDeleteShader(shader);
        }
        glLinkProgram(m_program);
        GLint linked = 0;
        glGetProgramiv(m_program, GL_LINK_STATUS, &linked);
        EXPECT_EQ(linked, GL_TRUE);
        glGenVertexArrays(1, &m_vertexArray);
        glGenBuffers(2, m_buffers);
        glGenFramebuffers(1, &m_frameBuffer);
        // The picture goes to a renderbuffer of its own, so its size and format do not depend on
        // the window.
        glGenRenderbuffers(1, &m_colour);
        glBindRenderbuffer(GL_RENDERBUFFER, m_colour);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kSize, kSize);
        glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_colour);
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    }

    ~PlainMeshPicture()
    {
        // The frame buffer is unbound before it is deleted. The context must still be current
        // here, so the object has to be destroyed before the fixture takes the context down.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &m_frameBuffer);
        glDeleteRenderbuffers(1, &m_colour);
        glDeleteBuffers(2, m_buffers);
        glDeleteVertexArrays(1, &m_vertexArray);
        glDeleteProgram(m_program);
    }

    // Maps the box's x and y onto most of the target.
    void Frame(const BoundingBox& box)
    {
        // The smallest x lands at -0.9 and the largest at 0.9, which leaves a margin inside the
        // range from -1 to 1. The box must have some width and height, or these divisions have no
        // usable result.
        const float sx = 1.8f / (box.max.x - box.min.x);
        const float sy = 1.8f / (box.max.y - box.min.y);
        glUseProgram(m_program);
        glUniform3f(glGetUniformLocation(m_program, "scale"), sx, sy, 1.0f);
        glUniform3f(glGetUniformLocation(m_program, "offset"), -0.9f - box.min.x * sx, -0.9f - box.min.y * sy, 0.0f);
        glViewport(0, 0, kSize, kSize);
        // Tests and blending left on by earlier code would change the picture. With depth testing
        // off, later triangles cover earlier ones, so the drawing order of the parts and ranges
        // becomes visible.
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_BLEND);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        // Each call starts a new picture, so it has to come before the first Draw and not between
        // the draws that belong together.
        glClear(GL_COLOR_BUFFER_BIT);
    }

    // Relies on Frame having bound the program and the frame buffer. It uploads the part's vertex
    // and index arrays anew instead of using the part's GL buffers, so those arrays must still be
    // there in unpacked form.
    void Draw(const MeshPart& part)
    {
        const MeshGeometry& g = *part.geometry;
        glBindVertexArray(m_vertexArray);
        glBindBuffer(GL_ARRAY_BUFFER, m_buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(g.positions.Size() * sizeof(VertexPosition)), g.positions.Data(), GL_STREAM_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(VertexPosition), nullptr);
        // The index buffer binding is stored in the vertex array object, so it has to be made
        // while that object is bound.
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_buffers[1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(g.indexLists[0].Size() * 2), g.indexLists[0].Data(), GL_STREAM_DRAW);
        for (const DrawRange& range : part.drawRanges) {
            const DrawRange::Range& r = range.indexRanges[0];
            // The end of a range is exclusive and the offset is in bytes, two per index: range 3-6
            // draws three indices starting at byte 6.
            glDrawElements(GL_TRIANGLES, GLsizei(r.end - r.first), GL_UNSIGNED_SHORT,
                           reinterpret_cast<const void*>(uintptr_t(r.first) * 2));
        }
        glBindVertexArray(0);
    }

    // Reads the frame buffer that Frame left bound. GL errors from the drawing are reported first,
    // since a failed call could leave both pictures equally wrong.
    std::vector<uint8_t> Pixels()
    {
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        std::vector<uint8_t> pixels(kSize * kSize * 4);
        glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

private:
    static constexpr int kSize = 64;
    GLuint m_program = 0;
    GLuint m_vertexArray = 0;
    GLuint m_buffers[2] {};
    GLuint m_frameBuffer = 0;
    GLuint m_colour = 0;
};

TEST_F(MergeOnGl, TheMergedPartDrawsWhatItsSourcesDrewOneAfterTheOther)
{
    // The arm appears twice, so the same model is merged a second time with different offsets and
    // with labels the target already knows.
    const std::vector<std::string> names = { "character", "arm", "sphere", "cube", "arm" };
    std::vector<std::unique_ptr<Model>> sources;
    // One box around all the sources is used for both pictures, so that equal vertices fall on
    // equal pixels.
    BoundingBox box = BoundingBox::Empty();
    for (const std::string& name : names) {
        sources.push_back(std::make_unique<Model>());
        DecodeModel(*sources.back(), name);
        for (const VertexPosition& p : sources.back()->meshParts[0]->geometry->positions)
            BoundingBox::AddPoint(box, { p.x, p.y, p.z });
    }
    Model merged;
    // Decodes the first model again for the merge. Merging into the first source itself would
    // change what it draws for the expected picture.
    DecodeModel(merged, names[0]);
    MeshPart& target = *merged.meshParts[0];
    for (size_t i = 1; i < sources.size(); ++i)
        ASSERT_EQ(target.Merge(*sources[i]->meshParts[0], LabelMode::Keep), MergeStatus::Merged);

    PlainMeshPicture picture;
    picture.Frame(box);
    for (const std::unique_ptr<Model>& source : sources)
        picture.Draw(*source->meshParts[0]);
    const std::vector<uint8_t> expected = picture.Pixels();
    // The same framing again clears the target, so nothing of the first picture can make the
    // second one look right.
    picture.Frame(box);
    picture.Draw(target);
    const std::vector<uint8_t> actual = picture.Pixels();

    // The picture is not empty: a fault that drew nothing on both sides would pass otherwise.
    size_t lit = 0;
    // The clear colour is black with full alpha, so only red, green and blue tell whether a pixel
    // was drawn; the alpha byte is left out.
    for (size_t i = 0; i < expected.size(); i += 4)
        lit += (expected[i] | expected[i + 1] | expected[i + 2]) != 0 ? 1 : 0;
    EXPECT_GT(lit, 200u);
    // Exact equality is possible because both pictures use the same shader, framing and positions.
    // Comparing inside EXPECT_TRUE keeps a failure from printing both buffers of 16384 bytes.
    EXPECT_TRUE(actual == expected);
}


} // namespace
} // namespace hvn::test
