// Model copies: what each mode shares and what it owns.

#include "WorldModels.h"
#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "models/Model.h"
#include "textures/TextureAtlas.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace hvn {
namespace {

// Pins down how a Model is copied, made in place and emptied, by comparing members, addresses and
// reference counts. Sources are decoded from model files through the helper here, and its fatal
// assertion returns from the helper alone, so a test that depends on filled lists asserts that for
// itself. InitCopy is checked in deep and shared-geometry mode, and its shared result then serves
// as the expected value for the constructor that makes the same copy over given storage. Placement
// over bytes of 0xA5 brings out members that nothing initialises. InitEmpty is judged by the use
// counts it gives back.
void DecodeWorldModel(Model& model, const std::string& name)
{
    // The vector is declared before the buffer made over its pointer, so the bytes stay alive for
    // the whole decode and are destroyed last.
    std::vector<uint8_t> bytes = test::ReadModelFile(name + ".bin");
    PacketBuffer data = PacketBuffer::View(bytes.data(), bytes.size());
    ASSERT_EQ(model.Decode(data), ModelDecodeStatus::Decoded) << name;
}

// Compares all seven vectors exactly, with no tolerance, so it suits values that were copied or
// built by the same steps. As these are float comparisons, 0 and -0 count as equal, and a NaN
// makes the result false even against itself.
bool SameLighting(const SphericalHarmonicsLighting& a, const SphericalHarmonicsLighting& b)
{
    for (int k = 0; k < 7; ++k) {
        if (a.vectors[k].x != b.vectors[k].x || a.vectors[k].y != b.vectors[k].y ||
            a.vectors[k].z != b.vectors[k].z || a.vectors[k].w != b.vectors[k].w)
            return false;
    }
    return true;
}

// Both modes must treat the model's own members alike: ids, state and the box corners come from
// the source, while the w components of the box and the lighting start afresh.
TEST(ModelCopy, ModelLevelMembersFollowTheSource)
{
    for (ModelCopyMode mode : {ModelCopyMode::DeepCopy, ModelCopyMode::ShareGeometry}) {
        Model source;
        DecodeWorldModel(source, "attachments");
        source.ComputeBounds();
        // Set after ComputeBounds so that the value stands whatever that call writes. The copy
        // must show NoRadius here, so a box copied whole, with its 12, would fail.
        source.bounds.max.w = 12.0f;
        source.modelId = 77;
        source.state = ModelState::MaterialsApplied;
        // Moves the source's lighting away from the default; otherwise a copy that wrongly took it
        // over would look the same as one that starts from the default.
        source.lighting.vectors[0].x = 9.0f;
        Model copy;
        ASSERT_TRUE(copy.InitCopy(source, mode));
        EXPECT_EQ(copy.bounds.min.x, source.bounds.min.x);
        EXPECT_EQ(copy.bounds.max.z, source.bounds.max.z);
        EXPECT_EQ(copy.bounds.min.w, 0.0f);
        EXPECT_EQ(copy.bounds.max.w, BoundingBox::NoRadius);
        EXPECT_EQ(copy.serial, source.serial);
        EXPECT_EQ(copy.modelId, 77);
        ASSERT_EQ(copy.sourceIds.Size(), source.sourceIds.Size());
        EXPECT_EQ(copy.state, ModelState::MaterialsApplied);
        EXPECT_TRUE(SameLighting(copy.lighting, SphericalHarmonicsLighting::Default()));
        ASSERT_EQ(copy.meshParts.Size(), source.meshParts.Size());
        // A part points back at the model that holds it. If the pointer were copied as it is, the
        // part would still name the source, and would dangle once the source is gone.
        EXPECT_EQ(copy.meshParts[0]->owner, &copy);
    }

    // An empty source is valid: the copy reports success and stays an empty model with an empty
    // box.
    Model empty;
    Model copy;
    ASSERT_TRUE(copy.InitCopy(empty, ModelCopyMode::DeepCopy));
    EXPECT_TRUE(copy.meshParts.IsEmpty());
    EXPECT_TRUE(copy.bounds.IsEmpty());
    EXPECT_EQ(copy.state, ModelState::Empty);
}

// Tells the two modes apart by address, by use count and by writing through one model and reading
// through another. The steps build on each other, so their order matters.
TEST(ModelCopy, DeepCopiesOwnTheirGeometryAndAttachmentsSharedCopiesDoNot)
{
    Model source;
    DecodeWorldModel(source, "attachments");
    // This handle holds a reference of its own, so the count taken next already includes it. If
    // the source were the only other holder, the count would be 2, the shared copy would make it 3
    // and the deep copy would leave it at 3.
    const SharedPtr<ModelPointRecord> triangle = source.triangleAttachments[0];
    const int32_t before = triangle.UseCount();

    Model shared;
    ASSERT_TRUE(shared.InitCopy(source, ModelCopyMode::ShareGeometry));
    EXPECT_EQ(shared.triangleAttachments[0].Get(), triangle.Get());
    EXPECT_EQ(triangle.UseCount(), before + 1);
    EXPECT_EQ(shared.meshParts[0]->geometry.Get(), source.meshParts[0]->geometry.Get());
    // A write through the shared copy must show in the source, which proves that the positions are
    // one array and not two equal ones.
    shared.meshParts[0]->geometry->positions[0].x = 1234.0f;
    EXPECT_EQ(source.meshParts[0]->geometry->positions[0].x, 1234.0f);

    Model deep;
    ASSERT_TRUE(deep.InitCopy(source, ModelCopyMode::DeepCopy));
    // The deep copy is alive by now, yet the count has grown only by the shared copy's reference:
    // the deep copy made records of its own.
    EXPECT_EQ(triangle.UseCount(), before + 1);
    ASSERT_EQ(deep.triangleAttachments.Size(), source.triangleAttachments.Size());
    ASSERT_EQ(deep.pointAttachments.Size(), source.pointAttachments.Size());
    const ModelPointRecord& copied = *deep.triangleAttachments[0];
    // A different address with equal contents: the record was duplicated, not shared and not left
    // blank.
    EXPECT_NE(&copied, triangle.Get());
    EXPECT_EQ(copied.attachmentId, triangle->attachmentId);
    EXPECT_EQ(copied.hasThreePoints, triangle->hasThreePoints);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(copied.points[k].x, triangle->points[k].x);
        EXPECT_EQ(copied.points[k].bone, triangle->points[k].bone);
    }
    EXPECT_NE(deep.meshParts[0]->geometry.Get(), source.meshParts[0]->geometry.Get());
    // The opposite of the write above: the source must keep the 1234 written through the shared
    // copy, so this step has to come after that one.
    deep.meshParts[0]->geometry->positions[0].x = -5.0f;
    EXPECT_EQ(source.meshParts[0]->geometry->positions[0].x, 1234.0f);

    // Shared geometry outlives the source.
    const MeshGeometry* geometry = shared.meshParts[0]->geometry.Get();
    // The plain pointer taken above adds no reference. Once the source lets go, the shared copy is
    // the sole holder, hence a count of exactly 1; the deep copy never held this geometry.
    source.InitEmpty();
    EXPECT_EQ(shared.meshParts[0]->geometry.Get(), geometry);
    EXPECT_EQ(shared.meshParts[0]->geometry.UseCount(), 1);
}

// With source and destination the same object, a copy that emptied its destination first would
// lose the parts it is about to read. The call must succeed and leave the part count and the owner
// as they were.
TEST(ModelCopy, CopyingOntoItselfChangesNothing)
{
    Model model;
    DecodeWorldModel(model, "tree");
    // Mesh and quad parts are counted as one sum, so the check holds however the file divides its
    // parts between the two lists.
    const size_t parts = model.meshParts.Size() + model.quadParts.Size();
    ASSERT_TRUE(model.InitCopy(model, ModelCopyMode::DeepCopy));
    EXPECT_EQ(model.meshParts.Size() + model.quadParts.Size(), parts);
    EXPECT_EQ(model.meshParts[0]->owner, &model);
}

TEST(ModelCopy, DefaultLightingPacksTheBuiltInCoefficients)
{
    // The packing of the first channel's constant term and of the last vector, by hand.
    const SphericalHarmonicsLighting lighting = SphericalHarmonicsLighting::Default();
    // By hand: 0.2820765 * 1.3302392 is about 0.37523 and 0.07884278 * 0.098658480 about 0.00778,
    // which leaves about 0.36745. EXPECT_FLOAT_EQ allows a few units in the last place, so the
    // order of the multiplications may differ from the packing code's.
    EXPECT_FLOAT_EQ(lighting.vectors[0].w, 0.2820765f * 1.3302392f - 0.07884278f * 0.098658480f);
    EXPECT_FLOAT_EQ(lighting.vectors[1].x, -0.3257139f * 0.14445054f);
    EXPECT_FLOAT_EQ(lighting.vectors[5].y, -0.27311942f * 0.049855206f);
    EXPECT_FLOAT_EQ(lighting.vectors[6].z, 0.13655971f * 0.59071380f);
    // This component is a plain constant and not a product, so it is compared exactly, as are the
    // neutral values below.
    EXPECT_EQ(lighting.vectors[6].w, 1.0f);
    const SphericalHarmonicsLighting& neutral = SphericalHarmonicsLighting::Neutral();
    EXPECT_EQ(neutral.vectors[2].w, 1.0f);
    EXPECT_EQ(neutral.vectors[2].x, 0.0f);
    EXPECT_EQ(neutral.vectors[4].w, 0.0f);
}

// A new model's members come from their initialisers alone, not from zeroed memory: made (as the
// pools and the recycled marker copy make it) over storage holding zeros and over storage holding
// other bytes, both models must read the same, and as a new model.
TEST(ModelCopy, AModelMadeOverUsedStorageStartsAsANewModel)
{
    // An array of unsigned char needs no alignment by itself. The alignas gives the block the
    // alignment of Model, without which making a Model in it would be undefined behaviour.
    struct alignas(Model) ModelStorage {
        unsigned char bytes[sizeof(Model)];
    };
    ModelStorage zeroed {};
    ModelStorage used;
    // No byte of the pattern is zero, so a forgotten member shows up: a 32-bit integer left alone
    // would read 0xA5A5A5A5, that is -1515870811, where 0 or -1 is expected.
    std::memset(used.bytes, 0xA5, sizeof used.bytes);
    // The global form with a void pointer picks the standard placement new, which allocates
    // nothing and passes by any operator new the class might have.
    const Model& a = *::new (static_cast<void*>(zeroed.bytes)) Model();
    const Model& b = *::new (static_cast<void*>(used.bytes)) Model();
    const Matrix44 identity;
    const SphericalHarmonicsLighting lighting = SphericalHarmonicsLighting::Default();
    const ModelDrawParams drawParams {};
    // The first round holds the model over zeroed storage against the fixed values; the second
    // does the same for the one over used storage, and its box must also match the first model's
    // byte for byte.
    for (const Model* model : {&a, &b}) {
        SCOPED_TRACE(model == &a ? "zeroed storage" : "used storage");
        EXPECT_EQ(std::memcmp(&model->bounds, &a.bounds, sizeof a.bounds), 0);
        EXPECT_TRUE(model->bounds.IsEmpty());
        EXPECT_EQ(model->serial, -1);
        EXPECT_EQ(model->modelId, -1);
        EXPECT_EQ(model->placementId, -1);
        EXPECT_EQ(model->templateKey, -1);
        EXPECT_EQ(model->state, ModelState::Empty);
        EXPECT_EQ(model->generation, 0);
        EXPECT_EQ(model->atlasFlag, 0);
        EXPECT_EQ(model->textureFlag, 0);
        EXPECT_TRUE(SameLighting(model->lighting, lighting));
        EXPECT_EQ(std::memcmp(&model->drawParams, &drawParams, sizeof drawParams), 0);
        for (const Matrix44* matrix : {&model->worldMatrix, &model->localMatrix, &model->animationWorld})
            EXPECT_EQ(std::memcmp(matrix->m, identity.m, sizeof identity.m), 0);
        // Capacity is asked for and not size: a new model must not have allocated room for any of
        // these lists, which a size of 0 would not show.
        for (size_t capacity : {model->sourceIds.Capacity(), model->placementIds.Capacity(),
                                model->meshParts.Capacity(), model->quadParts.Capacity(),
                                model->triangleAttachments.Capacity(), model->pointAttachments.Capacity(),
                                model->compiledGeometry.Capacity(), model->materialBindings.Capacity(),
                                model->partResources.Capacity(), model->labelCentres.Capacity(),
                                model->attachmentGroups.entries.Capacity(), model->queryList.queries.Capacity()})
            EXPECT_EQ(capacity, 0u);
        EXPECT_EQ(model->footprint.minX, 0.0f);
        EXPECT_EQ(model->footprint.maxZ, 0.0f);
        EXPECT_EQ(model->highlightPassValue, 0.0f);
        EXPECT_EQ(model->highlightPassMode, 0.0f);
        EXPECT_FALSE(model->occlusionQueries);
        EXPECT_EQ(model->fade.startTime, kModelNoFade.startTime);
        EXPECT_EQ(model->fade.startValue, kModelNoFade.startValue);
        EXPECT_EQ(model->fade.endTime, kModelNoFade.endTime);
        EXPECT_EQ(model->fade.target, kModelNoFade.target);
        EXPECT_EQ(model->animationContext.boneCount, 0u);
        EXPECT_TRUE(model->animationContext.centres.empty());
    }
    // Objects made by placement are not destroyed with their storage, so their destructors are run
    // by hand while both blocks are still in scope.
    std::destroy_at(&a);
    std::destroy_at(&b);
}

// A copy made in place as a shared-geometry copy (the marker list's recycled block, over storage
// holding other bytes) must read as Model() followed by InitCopy, member by member: from a source
// with parts and attachments whose members all differ from a new model's, finalised (the parts'
// effect sets built) and not, and from a bare box.
TEST(ModelCopy, ASharedCopyMadeInPlaceReadsAsAnInitCopy)
{
    Model decoded;
    DecodeWorldModel(decoded, "attachments");
    // The comparisons further down loop over these lists and would pass without checking anything
    // if the lists were empty.
    ASSERT_FALSE(decoded.meshParts.IsEmpty());
    ASSERT_FALSE(decoded.triangleAttachments.IsEmpty());
    ASSERT_FALSE(decoded.pointAttachments.IsEmpty());
    // A source with a box but no parts. Its w components, 3 and 5, are set so that the byte
    // comparison of the boxes also covers what a copy does with them.
    Model bare;
    bare.bounds.min = Vector4f {-8.0f, 0.0f, -8.0f, 3.0f};
    bare.bounds.max = Vector4f {8.0f, 4.0f, 8.0f, 5.0f};
    // Gives both sources values unlike a new model's, such as 31 where a new serial is -1. A
    // member that the constructor forgets to copy then differs from the InitCopy result instead of
    // matching it by chance.
    for (Model* source : {&decoded, &bare}) {
        source->serial = 31;
        source->modelId = 77;
        source->SetSourceIds(uint32_t(5));
        source->placementId = 4;
        source->templateKey = 6;
        source->placementIds.PushBack(9);
        source->generation = 3;
        source->lighting.vectors[0].x = 9.0f;
        source->atlasFlag = 1;
        source->textureFlag = 1;
        source->drawParams.level = 2;
        source->worldMatrix.m[12] = 100.0f;
        source->fade = SmoothedFloat {5, -1.0f, 305, 0.0f};
        source->highlightPassValue = 2.0f;
    }
    struct Case {
        const char* name;
        Model* source;
        ModelState state;
    };
    // The decoded model serves two cases that differ only in the state written at the top of each
    // round, so a difference between them comes from the state alone.
    const Case cases[] = {{"finalised parts", &decoded, ModelState::Finalised},
                          {"parts not finalised", &decoded, ModelState::MaterialsApplied},
                          {"finalised bare box", &bare, ModelState::Finalised}};
    struct alignas(Model) ModelStorage {
        unsigned char bytes[sizeof(Model)];
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model& source = *c.source;
        source.state = c.state;
        Model expected;
        // The reference result comes from the same source in the same state and stays alive beside
        // the copy made in place, so shared objects can be compared by address.
        ASSERT_TRUE(expected.InitCopy(source, ModelCopyMode::ShareGeometry));
        ModelStorage storage;
        // The block is filled anew in each round, so a member left unset reads as the pattern and
        // not as a good value from the case before.
        std::memset(storage.bytes, 0xA5, sizeof storage.bytes);
        const Model& made = *::new (static_cast<void*>(storage.bytes)) Model(source, Model::kSharedGeometryCopy);

        EXPECT_EQ(std::memcmp(&made.bounds, &expected.bounds, sizeof made.bounds), 0);
        EXPECT_EQ(made.serial, expected.serial);
        EXPECT_EQ(made.modelId, expected.modelId);
        ASSERT_EQ(made.sourceIds.Size(), expected.sourceIds.Size());
        EXPECT_EQ(made.sourceIds[0], expected.sourceIds[0]);
        EXPECT_EQ(made.placementId, expected.placementId);
        EXPECT_EQ(made.templateKey, expected.templateKey);
        EXPECT_EQ(made.placementIds.Size(), expected.placementIds.Size());
        // Held against the case's own state and not against the other copy, so the two cannot
        // agree on a wrong one.
        EXPECT_EQ(made.state, c.state);
        EXPECT_EQ(made.generation, expected.generation);
        EXPECT_TRUE(SameLighting(made.lighting, expected.lighting));
        EXPECT_EQ(made.atlasFlag, expected.atlasFlag);
        EXPECT_EQ(made.textureFlag, expected.textureFlag);
        EXPECT_EQ(std::memcmp(&made.drawParams, &expected.drawParams, sizeof made.drawParams), 0);
        // Matrices are compared as bytes, which is stricter than comparing floats: 0 and -0 would
        // count as different.
        for (auto [ours, theirs] : {std::pair {&made.worldMatrix, &expected.worldMatrix},
                                    std::pair {&made.localMatrix, &expected.localMatrix},
                                    std::pair {&made.animationWorld, &expected.animationWorld}})
            EXPECT_EQ(std::memcmp(ours->m, theirs->m, sizeof ours->m), 0);
        EXPECT_EQ(made.compiledGeometry.Size(), expected.compiledGeometry.Size());
        EXPECT_EQ(made.materialBindings.Size(), expected.materialBindings.Size());
        EXPECT_EQ(made.partResources.Size(), expected.partResources.Size());
        EXPECT_EQ(made.labelCentres.Size(), expected.labelCentres.Size());
        EXPECT_EQ(std::memcmp(&made.footprint, &expected.footprint, sizeof made.footprint), 0);
        EXPECT_EQ(made.highlightPassValue, expected.highlightPassValue);
        EXPECT_EQ(made.highlightPassMode, expected.highlightPassMode);
        EXPECT_FALSE(made.occlusionQueries);
        EXPECT_EQ(made.fade.endTime, expected.fade.endTime);
        EXPECT_EQ(made.fade.target, expected.fade.target);
        EXPECT_EQ(made.fade.startValue, expected.fade.startValue);
        EXPECT_EQ(made.animationContext.boneCount, expected.animationContext.boneCount);
        EXPECT_EQ(made.attachmentGroups.entries.Size(), expected.attachmentGroups.entries.Size());
        EXPECT_EQ(made.queryList.queries.Size(), expected.queryList.queries.Size());

        ASSERT_EQ(made.meshParts.Size(), expected.meshParts.Size());
        for (size_t i = 0; i < made.meshParts.Size(); ++i) {
            const MeshPart& ours = *made.meshParts[i];
            const MeshPart& theirs = *expected.meshParts[i];
            // The one member that must differ between the two copies: each part names the model it
            // sits in, here the one in the raw block.
            EXPECT_EQ(ours.owner, &made);
            EXPECT_EQ(ours.geometry.Get(), theirs.geometry.Get());
            // Checked against the source as well, since two copies could agree with each other and
            // still not share the source's geometry.
            EXPECT_EQ(ours.geometry.Get(), source.meshParts[i]->geometry.Get());
            EXPECT_EQ(ours.renderData.flags, theirs.renderData.flags);
            EXPECT_EQ(ours.renderData.passMask, theirs.renderData.passMask);
            // What each pass allows must match whether or not the source was finalised, so the
            // constructor has to follow InitCopy in both states.
            for (size_t pass = 0; pass < PassStateTable::kPassCount; ++pass)
                EXPECT_TRUE(ours.renderData.passes[pass].allowed == theirs.renderData.passes[pass].allowed);
        }
        ASSERT_EQ(made.quadParts.Size(), expected.quadParts.Size());
        for (size_t i = 0; i < made.quadParts.Size(); ++i) {
            EXPECT_EQ(made.quadParts[i]->owner, &made);
            EXPECT_EQ(made.quadParts[i]->geometry.Get(), expected.quadParts[i]->geometry.Get());
        }
        for (auto [ours, theirs] : {std::pair {&made.triangleAttachments, &expected.triangleAttachments},
                                    std::pair {&made.pointAttachments, &expected.pointAttachments}}) {
            ASSERT_EQ(ours->Size(), theirs->Size());
            // Compares addresses, not contents: both copies must hold the very same records, as a
            // shared copy duplicates none.
            for (size_t i = 0; i < ours->Size(); ++i)
                EXPECT_EQ((*ours)[i].Get(), (*theirs)[i].Get());
        }
        // Ends the copy before its storage leaves scope, which gives back its references to the
        // source's geometry and records before the next case.
        std::destroy_at(&made);
    }
}

// Emptying a model gives back what it holds however little that is: in each case a shared copy
// keeps one list and loses the others first, and emptying it must still let go of that list's
// elements (shared records, geometry and bindings back to the counts they had before).
TEST(ModelCopy, EmptyingReleasesWhatASingleListHolds)
{
    Model source;
    DecodeWorldModel(source, "attachments");
    ASSERT_FALSE(source.meshParts.IsEmpty());
    ASSERT_FALSE(source.pointAttachments.IsEmpty());
    ASSERT_FALSE(source.triangleAttachments.IsEmpty());
    // The test's own handle is one use. Pushing it into a model's list makes two, and emptying the
    // model must bring it back to one.
    const SharedPtr<AtlasBinding> binding = MakeHeapShared<AtlasBinding>();
    // The counts are taken before a copy exists, so they are the level to which each round must
    // return.
    const int32_t pointUses = source.pointAttachments[0].UseCount();
    const int32_t triangleUses = source.triangleAttachments[0].UseCount();
    const int32_t geometryUses = source.meshParts[0]->geometry.UseCount();

    enum class Kept { SourceIds, MaterialBindings, PointAttachments, TriangleAttachments, MeshParts };
    for (Kept kept : {Kept::SourceIds, Kept::MaterialBindings, Kept::PointAttachments, Kept::TriangleAttachments,
                      Kept::MeshParts}) {
        SCOPED_TRACE(int(kept));
        Model model;
        ASSERT_TRUE(model.InitCopy(source, ModelCopyMode::ShareGeometry));
        // Makes sure there is an id to keep, whatever the decoded source holds, so that the
        // SourceIds round does not start from an empty list.
        model.SetSourceIds(7u);
        model.materialBindings.PushBack(binding);
        // Quad parts have no round of their own. They are dropped in each one, as they would
        // otherwise be a second filled list beside the kept one.
        model.quadParts.ClearAndFree();
        // With PointAttachments kept, for example, the ids, bindings, triangles and mesh parts are
        // freed, and only the point list is filled when InitEmpty runs. A shortcut there that
        // judged the model empty by some other list would leave the point records held.
        if (kept != Kept::SourceIds)
            model.sourceIds.ClearAndFree();
        if (kept != Kept::MaterialBindings)
            model.materialBindings.ClearAndFree();
        if (kept != Kept::PointAttachments)
            model.pointAttachments.ClearAndFree();
        if (kept != Kept::TriangleAttachments)
            model.triangleAttachments.ClearAndFree();
        if (kept != Kept::MeshParts)
            model.meshParts.ClearAndFree();

        model.InitEmpty();
        // Ids hold no shared objects, so no use count can show their release; a capacity of 0
        // shows that the list's memory was given back.
        EXPECT_EQ(model.sourceIds.Capacity(), 0u);
        EXPECT_TRUE(model.materialBindings.IsEmpty());
        EXPECT_TRUE(model.pointAttachments.IsEmpty());
        EXPECT_TRUE(model.triangleAttachments.IsEmpty());
        EXPECT_TRUE(model.meshParts.IsEmpty());
        // The lists cleared by hand have already returned their references, so in each round only
        // the kept list's count, or the id capacity, tests InitEmpty itself.
        EXPECT_EQ(binding.UseCount(), 1);
        EXPECT_EQ(source.pointAttachments[0].UseCount(), pointUses);
        EXPECT_EQ(source.triangleAttachments[0].UseCount(), triangleUses);
        EXPECT_EQ(source.meshParts[0]->geometry.UseCount(), geometryUses);
    }
}

} // namespace
} // namespace hvn
