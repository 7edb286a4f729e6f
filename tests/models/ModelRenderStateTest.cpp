// The render state a model gets before it is drawn: effect sets and pass masks of its parts, the
// part texture sets and their readiness, program readiness, label centres and the tile footprint.

#include "core/HeapShared.h"
#include "core/Vector3f.h"
#include "models/Model.h"
#include "shaders/ShaderEffectId.h"
#include "support/PendingTextures.h"

#include <gtest/gtest.h>

#include <vector>

namespace hvn {
namespace {

// Returns the part itself, not the list entry that points to it, so tests can hold the reference
// while they add more parts.
MeshPart& AddMesh(Model& model)
{
    model.meshParts.PushBack(MeshPartPool::Create(&model, 1));
    return *model.meshParts[model.meshParts.Size() - 1];
}

QuadBatchPart& AddQuad(Model& model)
{
    model.quadParts.PushBack(QuadBatchPartPool::Create(&model, 1));
    return *model.quadParts[model.quadParts.Size() - 1];
}

// Slot numbers are local to a part and are resolved through its labelMap. Slot 0 is used for a
// vertex without a label.
void AddVertex(MeshGeometry& g, float x, float y, float z, uint8_t labelSlot)
{
    VertexPosition p {};
    p.x = x;
    p.y = y;
    p.z = z;
    p.labelSlot = labelSlot;
    g.positions.PushBack(p);
}

// The quad part takes the first set and the mesh parts take the others in list order. The excluded
// part uses up no set, so `last` gets the third one, and three sets are enough for four parts.
TEST(ModelRenderState, ResourcesGoToPartsInOrderSkippingExcludedMeshParts)
{
    Model model;
    QuadBatchPart& quad = AddQuad(model);
    MeshPart& first = AddMesh(model);
    MeshPart& excluded = AddMesh(model);
    // Has to be set before the sets are handed out, since that is when the part is passed over. It
    // also leaves the part with an empty pass mask.
    excluded.geometry->noRenderData = 1;
    MeshPart& last = AddMesh(model);
    std::vector<SharedPtr<PartTextureSet>> sets {TextureSet(nullptr, {1}), TextureSet(nullptr, {2}),
                                                 TextureSet(nullptr, {3})};
    model.SetPartResources(sets);
    model.BuildPartEffectSets();
    EXPECT_EQ(quad.textureSet.Get(), sets[0].Get());
    EXPECT_EQ(first.textureSet.Get(), sets[1].Get());
    EXPECT_FALSE(excluded.textureSet);
    EXPECT_EQ(excluded.renderData.passMask, 0u);
    EXPECT_EQ(last.textureSet.Get(), sets[2].Get());
}

// The null entry is removed first, which leaves one set for three parts. A single set goes to all
// of them instead of just to the first.
TEST(ModelRenderState, OneResourceIsSharedByEveryPartAndAbsentEntriesAreDropped)
{
    Model model;
    MeshPart& a = AddMesh(model);
    QuadBatchPart& q = AddQuad(model);
    MeshPart& b = AddMesh(model);
    std::vector<SharedPtr<PartTextureSet>> sets {SharedPtr<PartTextureSet>(), TextureSet(nullptr, {9})};
    model.SetPartResources(sets);
    ASSERT_EQ(model.partResources.Size(), 1u);
    model.BuildPartEffectSets();
    EXPECT_EQ(a.textureSet.Get(), sets[1].Get());
    EXPECT_EQ(b.textureSet.Get(), sets[1].Get());
    EXPECT_EQ(q.textureSet.Get(), sets[1].Get());
}

// Each case builds a one-part model and derives the expected effects from its flags, blend, labels
// and texture. Most checks compare the effect bit with the condition itself, so they cover
// presence and absence alike.
TEST(ModelRenderState, MeshPartEffectSetsFollowFlagsLabelsAndBlend)
{
    struct Case {
        const char* name;
        uint64_t flags;
        AlphaMode alpha;
        bool labelled;
        bool textured;
    };
    // The second case has opaque blend with bits 0, 11 and 13 set, so pass 4 gains the material,
    // specular, vertex data and stipple effects. The third is the only one both textured and not
    // opaque, and so the only one where pass 0 takes the atlas.
    const Case cases[] = {
        {"plain opaque", 0, AlphaMode::Opaque, false, false},
        {"bits 0, 11, 13", (1u << 0) | (1u << 11) | (1u << 13), AlphaMode::Opaque, false, true},
        {"labelled blend", 0, AlphaMode::Blend, true, true},
        {"masked untextured", 1u << 11, AlphaMode::AlphaTest, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model model;
        MeshPart& part = AddMesh(model);
        part.renderData.flags = c.flags;
        part.renderData.alphaMode = c.alpha;
        // A single entry in the label map is what makes the part count as labelled; no vertices
        // are needed.
        if (c.labelled)
            part.geometry->labelMap.Insert(5, 1);
        if (c.textured)
            part.textureSet = TextureSet(nullptr, {1});
        model.BuildPartEffectSets();

        const bool bit0 = (c.flags & 1) != 0;
        const bool opaque = c.alpha == AlphaMode::Opaque;
        const PassStateTable& p = part.renderData.passes;
        // The mask is the same in all four cases: flags, blend and labels change the effects
        // within a pass, not which passes the part takes.
        EXPECT_EQ(part.renderData.passMask, (1u << 0) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5) | (1u << 8) | (1u << 9));
        for (size_t pass : {0u, 2u, 3u, 4u, 5u, 8u, 9u})
            EXPECT_EQ(p[pass].allowed.Has(kEffectKV8Material), bit0) << pass;
        // Pass 4.
        EXPECT_TRUE(p[4].allowed.Has(kEffectPointLighting));
        EXPECT_EQ(p[4].allowed.Has(kEffectPointLightingVertexData), (c.flags & (1u << 11)) != 0);
        EXPECT_EQ(p[4].allowed.Has(kEffectPointLightingSpecular), bit0);
        EXPECT_EQ(p[4].allowed.Has(kEffectAnimationVertex), c.labelled);
        EXPECT_EQ(p[4].allowed.Has(kEffectStippleTransparencyCutout), (c.flags & (1u << 13)) != 0);
        EXPECT_EQ(p[4].allowed.Has(kEffectTextureAtlas), c.textured);
        EXPECT_TRUE(p[4].allowed.Has(kEffectRefraction));
        EXPECT_FALSE(p[4].allowed.Has(kEffectClipPlane));
        // Pass 2 is pass 4 with the clip plane.
        ShaderEffectSet pass2 = p[4].allowed;
        pass2.Set(kEffectClipPlane);
        EXPECT_EQ(p[2].allowed, pass2);
        // Pass 0 takes the atlas only for a textured part that is not opaque.
        EXPECT_EQ(p[0].allowed.Has(kEffectTextureAtlas), c.textured && !opaque);
        EXPECT_TRUE(p[0].allowed.Has(kEffectPointLightShadowsPass));
        for (size_t pass : {0u, 3u, 8u, 9u})
            EXPECT_EQ(p[pass].allowed.Has(kEffectVertexColour), !opaque) << pass;
        EXPECT_TRUE(p[5].allowed.Has(kEffectVertexColour)) << "from the list, whatever the blend";
        // Holds for the labelled cases too: pass 5 leaves out the animation effect that pass 4
        // gets.
        EXPECT_FALSE(p[5].allowed.Has(kEffectAnimationVertex));
        EXPECT_TRUE(p[8].allowed.Has(kEffectViewportlookupscale));
        EXPECT_FALSE(p[9].allowed.Has(kEffectViewportlookupscale));
        EXPECT_EQ(p[3].allowed.Has(kEffectStippleTransparencyCutout), (c.flags & (1u << 13)) != 0);
        // Pass 1 is not in the mask either, so its slot stays empty.
        EXPECT_TRUE(p[1].allowed.IsEmpty());
    }
}

// Compares whole effect sets, so an unexpected extra effect fails the test as well as an absent
// one.
TEST(ModelRenderState, QuadPartsTakePassFourOnly)
{
    Model model;
    QuadBatchPart& plain = AddQuad(model);
    QuadBatchPart& labelled = AddQuad(model);
    labelled.renderData.flags = 1;
    labelled.geometry->labelMap.Insert(3, 1);
    model.BuildPartEffectSets();
    ShaderEffectSet expected;
    // These ids are what a quad gets with no flags and no labels.
    for (size_t id : {28, 46, 53, 60, 65, 71})
        expected.Set(id);
    EXPECT_EQ(plain.renderData.passes[4].allowed, expected);
    EXPECT_EQ(plain.renderData.passMask, 1u << 4);
    // Flag bit 0 and the label map together add these three to the plain set.
    expected.Set(kEffectKV8Material);
    expected.Set(kEffectAnimationVertex);
    expected.Set(kEffectAnimationBillboard);
    EXPECT_EQ(labelled.renderData.passes[4].allowed, expected);
    EXPECT_TRUE(labelled.renderData.passes[3].allowed.IsEmpty());
}

// The check must not stop at the first set that is still waiting, because it also marks the
// finished ones as loaded.
TEST(ModelRenderState, ResourceReadinessExaminesEverySet)
{
    FakePending textures;
    textures.pending = {10};
    Model model;
    // The third set also lists id 10, but it has no texture source to ask, so it counts as ready
    // although 10 is pending in the first.
    std::vector<SharedPtr<PartTextureSet>> sets {TextureSet(&textures, {10, -1}), TextureSet(&textures, {11}),
                                                 TextureSet(nullptr, {10})};
    model.SetPartResources(sets);
    EXPECT_FALSE(model.AreResourcesReady());
    EXPECT_EQ(sets[0]->loaded, 0);
    // The sets after the pending one were still examined and marked.
    EXPECT_EQ(sets[1]->loaded, 1);
    EXPECT_EQ(sets[2]->loaded, 1);

    textures.pending.clear();
    textures.asked = 0;
    EXPECT_TRUE(model.AreResourcesReady());
    // The one question is for id 10 of the first set: its -1 entry is not asked about, and the
    // second set was marked loaded in the first round.
    EXPECT_EQ(textures.asked, 1) << "loaded sets are not asked again";
    // A model without resources has nothing to wait for.
    EXPECT_TRUE(Model().AreResourcesReady());
}

// Two conditions are tested apart: the first model's textures are ready and only its state
// changes, while the second is finalised and its texture is pending.
TEST(ModelRenderState, ReadyToDrawNeedsTheFinalisedState)
{
    Model model;
    AddMesh(model);
    std::vector<SharedPtr<PartTextureSet>> sets {TextureSet(nullptr, {1})};
    model.SetPartResources(sets);
    model.state = ModelState::AtlasMaterialBuilt;
    EXPECT_FALSE(model.IsReadyToDraw());
    model.state = ModelState::Finalised;
    EXPECT_TRUE(model.IsReadyToDraw());

    FakePending textures;
    textures.pending = {4};
    Model waiting;
    waiting.state = ModelState::Finalised;
    std::vector<SharedPtr<PartTextureSet>> pending {TextureSet(&textures, {4})};
    waiting.SetPartResources(pending);
    EXPECT_TRUE(waiting.IsReadyToDraw()) << "nothing to draw: no parts, no attachments";
    // The same pending texture starts to matter once there is a part that would use it.
    AddQuad(waiting);
    EXPECT_FALSE(waiting.IsReadyToDraw());
}

// Bit 10 of the flags hides a part. A shown part needs at least one program, and each program it
// has must be ready; hidden parts are left out of the question.
TEST(ModelRenderState, ProgramsReadyOnlyWhenEveryShownProgramIs)
{
    CachedProgram ready;
    ready.ready = 1;
    CachedProgram compiling;

    Model none;
    EXPECT_TRUE(none.AreProgramsReady());

    Model model;
    MeshPart& shown = AddMesh(model);
    MeshPart& hidden = AddMesh(model);
    hidden.renderData.flags = 1u << 10;
    EXPECT_FALSE(model.AreProgramsReady()) << "a shown part without any program";
    shown.renderData.passes[4].entry = &ready;
    hidden.renderData.passes[4].entry = &compiling;
    EXPECT_TRUE(model.AreProgramsReady()) << "the hidden part's program is not looked at";
    // Pass 4 is still ready, so this shows that one compiling program in another pass is enough to
    // hold the model back.
    shown.renderData.passes[0].entry = &compiling;
    EXPECT_FALSE(model.AreProgramsReady());

    Model allHidden;
    AddMesh(allHidden).renderData.flags = 1u << 10;
    // With every part hidden no program is needed, just as in the model without parts.
    EXPECT_TRUE(allHidden.AreProgramsReady());
    // The slots do not own these entries.
    shown.renderData.passes[4].entry = nullptr;
    shown.renderData.passes[0].entry = nullptr;
    hidden.renderData.passes[4].entry = nullptr;
}

// Vertices carry a slot, each part's map links labels to slots, and the result is indexed by
// label. Label 4 is slot 2 in the mesh and slot 1 in the quad, so its centre has to gather
// vertices from both.
TEST(ModelRenderState, LabelCentresAreCentroidsOfTheirVertices)
{
    Model model;
    MeshPart& mesh = AddMesh(model);
    MeshGeometry& g = *mesh.geometry;
    g.labelMap.Insert(2, 1);
    g.labelMap.Insert(4, 2);
    g.labelMap.Insert(6, 3); // no vertex carries slot 3
    AddVertex(g, 0, 0, 0, 1);
    AddVertex(g, 2, 4, 6, 1);
    AddVertex(g, 10, 10, 10, 2);
    // Slot 0 belongs to no label, so these large coordinates would show up in a centre if the
    // vertex were counted.
    AddVertex(g, 99, 99, 99, 0);
    QuadBatchPart& quad = AddQuad(model);
    quad.geometry->labelMap.Insert(4, 1);
    QuadVertex corner {};
    // A quad vertex contributes the centre of its quad, not its corner.
    corner.centreX = 20;
    corner.centreY = 30;
    corner.centreZ = 40;
    corner.labelSlot = 1;
    quad.geometry->vertices.PushBack(corner);

    model.ComputeLabelCentres();
    // The highest label is 6, so the table has 7 entries, even though no vertex uses label 6.
    ASSERT_EQ(model.labelCentres.Size(), 7u);
    const LabelCentre& two = model.labelCentres[2];
    EXPECT_FLOAT_EQ(two.x, 1.0f);
    EXPECT_FLOAT_EQ(two.y, 2.0f);
    EXPECT_FLOAT_EQ(two.z, 3.0f);
    EXPECT_EQ(two.vertexCount, 2);
    const LabelCentre& four = model.labelCentres[4];
    // One mesh vertex at 10, 10, 10 and one quad centre at 20, 30, 40 average to 15, 20, 25.
    EXPECT_FLOAT_EQ(four.x, 15.0f);
    EXPECT_FLOAT_EQ(four.y, 20.0f);
    EXPECT_FLOAT_EQ(four.z, 25.0f);
    EXPECT_EQ(four.vertexCount, 2);
    for (size_t unused : {0u, 1u, 3u, 5u, 6u}) {
        const LabelCentre& c = model.labelCentres[unused];
        EXPECT_EQ(c.vertexCount, 0) << unused;
        // A label without vertices stays at zero; dividing by its count of 0 would give NaN, which
        // fails this comparison.
        EXPECT_EQ(c.x + c.y + c.z, 0.0f) << unused;
    }

    // Packed positions are read back through the position scale.
    g.positionScale = 2.0f;
    g.packedPositions.Clear();
    for (const VertexPosition& p : g.positions)
        g.packedPositions.PushBack(PackedPosition {int16_t(p.x), int16_t(p.y), int16_t(p.z), 0, p.labelSlot});
    // Emptied so that the packed copy is the only source of mesh positions left.
    g.positions.Clear();
    model.ComputeLabelCentres();
    // Label 2 has y values 0 and 4, whose mean 2 times the scale 2 gives 4. The second call also
    // starts its sums afresh instead of adding to the first result.
    EXPECT_FLOAT_EQ(model.labelCentres[2].y, 4.0f);

    // Without labels the table is left as it was.
    Model unlabelled;
    unlabelled.labelCentres.Resize(3);
    AddMesh(unlabelled);
    unlabelled.ComputeLabelCentres();
    EXPECT_EQ(unlabelled.labelCentres.Size(), 3u);
}

// Half the size is taken off the position, the corner is cut to a multiple of 512, and the far
// edge lies size x 512 - 1 beyond it.
TEST(ModelRenderState, FootprintSnapsToTheTileGrid)
{
    struct Case {
        float x;
        float z;
        int32_t sizeX;
        int32_t sizeZ;
        ModelFootprint expected;
    };
    // At x = 1000 with size 1, the corner 1000 - 256 = 744 falls in tile 1, giving 512 to 1023.
    // With size 2, 1000 - 512 = 488 falls in tile 0, giving 0 to 1023. For z = 3000 and size 3,
    // 3000 - 768 = 2232 is tile 4, giving 2048 to 3583.
    const Case cases[] = {
        {1000.0f, 1000.0f, 1, 1, {512, 512, 1023, 1023}},
        {1000.0f, 1000.0f, 2, 2, {0, 0, 1023, 1023}},
        {1000.7f, 3000.0f, 1, 3, {512, 2048, 1023, 3583}},
        // Negative corners divide toward zero: -356 is tile 0.
        {-100.0f, -600.0f, 1, 1, {0, -512, 511, -1}},
        // A corner too large for an int does not overflow.
        {1e30f, 0.0f, 1, 1, {4194303.0f * 512, 0, 4194304.0f * 512 - 1, 511}},
    };
    for (const Case& c : cases) {
        Model model;
        model.SnapToTileGrid(Vector3f {c.x, 0.0f, c.z}, c.sizeX, c.sizeZ);
        EXPECT_FLOAT_EQ(model.footprint.minX, c.expected.minX) << c.x;
        EXPECT_FLOAT_EQ(model.footprint.minZ, c.expected.minZ) << c.z;
        EXPECT_FLOAT_EQ(model.footprint.maxX, c.expected.maxX) << c.x;
        EXPECT_FLOAT_EQ(model.footprint.maxZ, c.expected.maxZ) << c.z;
    }
}

} // namespace
} // namespace hvn
