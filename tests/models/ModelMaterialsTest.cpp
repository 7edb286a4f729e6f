// Materials on model parts: the record each part takes, the texture slots it binds, its flags and
// batch flags, and face colours tinted by materials (against tools/world/model_edits.py).

#include "WorldModels.h"
#include "core/HslToRgbTable.h"
#include "core/PacketBuffer.h"
#include "models/Model.h"
#include "settings/GraphicsOptions.h"
#include "textures/MaterialDefinition.h"
#include "textures/MaterialRecord.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace hvn {
namespace {

// The file is parsed once, on the first call, and the static root lives until the program ends, so
// references into it stay valid. A parse error is recorded as a test failure but does not stop the
// caller.
const Json::Value& Colours()
{
    static const Json::Value root = [] {
        Json::Value value;
        std::ifstream in(std::string(KILN_MODEL_EDITS) + "/model-edits.json");
        Json::CharReaderBuilder builder;
        std::string errors;
        EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors;
        return value;
    }();
    return root["colours"];
}

// A table of `count` records, all valid, each a copy of `record` with its own id.
MaterialTable TableOf(const MaterialRecord& record, size_t count = 1)
{
    MaterialTable table;
    for (size_t i = 0; i < count; ++i) {
        MaterialRecord& r = table.Records().EmplaceBack();
        r = record;
        // Set after the copy, which would otherwise give every record the source's id. The ids
        // equal the positions in the table, so material 3 is the fourth record.
        r.id = int32_t(i);
    }
    return table;
}

// A default record does not count as usable, so tests start from this one and switch on only the
// properties they are about.
MaterialRecord Valid()
{
    MaterialRecord r;
    r.valid = 1;
    return r;
}

// A model of one mesh part and one quad batch, each with one draw range of the material.
void OneOfEach(Model& model, int32_t materialId)
{
    model.meshParts.PushBack(MeshPartPool::Create(&model, 1));
    model.quadParts.PushBack(QuadBatchPartPool::Create(&model, 1));
    model.meshParts[0]->drawRanges.Resize(1);
    model.meshParts[0]->drawRanges[0].materialId = materialId;
    // Gives the mesh three vertices, so that the batch flags which materials write per vertex have
    // somewhere to go.
    model.meshParts[0]->geometry->attributes.Resize(3);
    model.quadParts[0]->drawRanges.Resize(1);
    model.quadParts[0]->drawRanges[0].materialId = materialId;
}

struct Slots {
    int32_t texture[3];
    int32_t parameter[3];
};

// Compares the three texture slots with their parameters, and checks that the binding is not
// marked as cleared. An empty slot is expected as texture -1 with parameter 0.
void ExpectBinding(const PartTextureBinding& b, const Slots& want, const std::string& what)
{
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(b.slotTextures[k], want.texture[k]) << what << " slot " << k;
        EXPECT_EQ(b.slotParameters[k], want.parameter[k]) << what << " slot " << k;
    }
    EXPECT_EQ(b.cleared, 0) << what;
}

TEST(ModelMaterials, TextureSlotsByRecordKindTexturingFlag200AndAlphaMode)
{
    constexpr Slots kNone {{-1, -1, -1}, {0, 0, 0}};
    // The numbers tell the sources apart: 11 to 13 with their own sizes come from an extended
    // record, 21 and 22 with the shared size 512 from a simple one.
    constexpr Slots kExtended {{11, 12, 13}, {64, 128, 256}};
    constexpr Slots kAB {{21, 22, -1}, {512, 512, 0}};
    constexpr Slots kA {{21, -1, -1}, {512, 0, 0}};
    constexpr Slots kB {{-1, 22, -1}, {0, 512, 0}};
    struct Case {
        const char* name;
        bool extended;
        int32_t texturing;
        bool flag200;
        BlendMode blend;
        bool slotA;
        bool slotB; // through either secondary flag
        Slots want;
    };
    const Case cases[] = {
        {"extended, texturing on", true, 1, false, BlendMode::Opaque, false, false, kExtended},
        {"extended, texturing 2", true, 2, false, BlendMode::Opaque, false, false, kExtended},
        {"extended, off, flag 200", true, 0, true, BlendMode::Opaque, false, false, kExtended},
        {"extended, off, masked", true, 0, false, BlendMode::Masked, false, false, kExtended},
        {"extended, off, opaque", true, 0, false, BlendMode::Opaque, false, false, kNone},
        {"simple, on, A and B", false, 1, false, BlendMode::Opaque, true, true, kAB},
        {"simple, on, A", false, 1, false, BlendMode::Opaque, true, false, kA},
        {"simple, on, B", false, 1, false, BlendMode::Opaque, false, true, kB},
        {"simple, on, none", false, 1, false, BlendMode::Translucent, false, false, kNone},
        {"simple, off, flag 200", false, 0, true, BlendMode::Opaque, true, true, kAB},
        {"simple, off, opaque", false, 0, false, BlendMode::Opaque, true, true, kNone},
        {"simple, off, translucent", false, 0, false, BlendMode::Translucent, true, true, kA},
        {"simple, off, masked without A", false, 0, false, BlendMode::Masked, false, true, kNone},
    };
    for (const Case& c : cases) {
        // Runs each case twice, with slot B switched on through one secondary flag and then
        // through the other. Both must bind the same texture, so the expected slots do not depend
        // on which flag was used.
        for (bool secondaryA : {false, true}) {
            MaterialRecord r = Valid();
            r.altLayout = c.extended ? 1 : 0;
            r.tierFlag = c.flag200 ? 1 : 0;
            r.blendMode = c.blend;
            r.hasPrimary = c.slotA ? 1 : 0;
            (secondaryA ? r.hasSecondaryA : r.hasSecondaryB) = c.slotB ? 1 : 0;
            r.textureSize = 512;
            r.primaryTextureId = 21;
            r.secondaryTextureId = 22;
            r.altTextureIds[0] = 11, r.altTextureIds[1] = 12, r.altTextureIds[2] = 13;
            r.altTextureSizes[0] = 64, r.altTextureSizes[1] = 128, r.altTextureSizes[2] = 256;
            // Four equal records are made and the parts use the last, so the binding key must come
            // out as 3; a key left at zero would be noticed.
            MaterialTable table = TableOf(r, 4);
            Model model;
            OneOfEach(model, 3);
            model.ApplyMaterials(table, c.texturing);
            ASSERT_EQ(model.meshParts[0]->textureBindings.Size(), 1u) << c.name;
            ExpectBinding(model.meshParts[0]->textureBindings[0], c.want, c.name);
            EXPECT_EQ(model.meshParts[0]->textureBindings[0].bindingKey, 3u) << c.name;
            ASSERT_EQ(model.quadParts[0]->textureBindings.Size(), 1u) << c.name;
            ExpectBinding(model.quadParts[0]->textureBindings[0], c.want, c.name);
        }
    }
}

TEST(ModelMaterials, TexturingIsOnBeforeTheSettingIsApplied)
{
    // The rest of the test relies on the setting being untouched, so this is asserted first.
    // ApplyMaterials is then called without a texturing argument, and texture 5 must still be
    // bound to slot 0.
    ASSERT_EQ(TextureMode(), 1);
    MaterialRecord r = Valid();
    r.hasPrimary = 1;
    r.primaryTextureId = 5;
    MaterialTable table = TableOf(r);
    Model model;
    OneOfEach(model, 0);
    model.ApplyMaterials(table);
    EXPECT_EQ(model.meshParts[0]->textureBindings[0].slotTextures[0], 5);
}

TEST(ModelMaterials, RecordChoiceAndAlphaModes)
{
    // The fallback is recognisable by its masked mode and threshold 90, the own record by its
    // translucent mode and threshold 0. The alpha mode and threshold found on a part therefore
    // show which of the two it took.
    MaterialRecord fallback = Valid();
    fallback.id = -1;
    fallback.blendMode = BlendMode::Masked;
    fallback.alphaByte = 90;
    MaterialRecord own = Valid();
    own.blendMode = BlendMode::Translucent;

    struct Case {
        const char* name;
        int32_t materialId;
        bool defaultValid;
        // Face alphas affect only the mesh part: a masked record then gives Blend instead of
        // AlphaTest, while the quad batch with the same record stays at AlphaTest.
        bool faceAlphas;
        // Either parameter above zero makes the mesh part opaque, even when it has face alphas.
        // Zero and negative values have no such effect, and the quad batch ignores both
        // parameters.
        float paramA;
        float paramB;
        AlphaMode meshWant;
        uint8_t thresholdWant;
        AlphaMode quadWant;
    };
    const Case cases[] = {
        // Five records: id 5 is past the table and takes the default.
        {"id past the table", 5, true, false, 0.0f, 0.0f, AlphaMode::AlphaTest, 90, AlphaMode::AlphaTest},
        {"no material", -1, true, false, 0.0f, 0.0f, AlphaMode::AlphaTest, 90, AlphaMode::AlphaTest},
        {"own record", 2, true, false, 0.0f, 0.0f, AlphaMode::Blend, 0, AlphaMode::Blend},
        {"face alphas", 4, true, true, 0.0f, 0.0f, AlphaMode::Blend, 90, AlphaMode::AlphaTest},
        {"paramA makes it opaque", 4, true, true, 0.5f, 0.0f, AlphaMode::Opaque, 90, AlphaMode::AlphaTest},
        {"paramB makes it opaque", 4, true, false, 0.0f, 0.5f, AlphaMode::Opaque, 90, AlphaMode::AlphaTest},
        {"negative params do not", 4, true, true, -1.0f, -0.5f, AlphaMode::Blend, 90, AlphaMode::AlphaTest},
        // Without any record in use a mesh part only becomes Blend; a quad batch uses the
        // default record all the same, and its opaque mode counts as Blend.
        {"nothing in use", 7, false, false, 0.0f, 0.0f, AlphaMode::Blend, 0, AlphaMode::Blend},
    };
    for (const Case& c : cases) {
        MaterialTable table = TableOf(own, 5);
        table.Records()[3].valid = 0;
        // Record 4 is a copy of the fallback inside the table, so the cases can vary its
        // parameters while the default record keeps its own.
        table.Records()[4] = fallback;
        table.Records()[4].id = 4;
        table.Records()[4].scalar1000 = c.paramA;
        table.Records()[4].paramB = c.paramB;
        table.MutableDefault() = fallback;
        if (!c.defaultValid)
            table.MutableDefault() = MaterialRecord {};
        Model model;
        OneOfEach(model, c.materialId);
        model.meshParts[0]->geometry->hasFaceAlphas = c.faceAlphas ? 1 : 0;
        model.ApplyMaterials(table, 1);
        const PassRenderData& mesh = model.meshParts[0]->renderData;
        EXPECT_EQ(mesh.alphaMode, c.meshWant) << c.name;
        EXPECT_EQ(mesh.alphaThreshold, c.thresholdWant) << c.name;
        // A mesh part without any usable record gets no binding at all, yet the model still
        // reaches the MaterialsApplied state below.
        EXPECT_EQ(model.meshParts[0]->textureBindings.Size(), c.defaultValid ? 1u : 0u) << c.name;
        EXPECT_EQ(model.quadParts[0]->renderData.alphaMode, c.quadWant) << c.name;
        EXPECT_EQ(model.state, ModelState::MaterialsApplied) << c.name;
    }
}

TEST(ModelMaterials, FlagsValuesRenderFlagsAndBatchFlags)
{
    MaterialRecord r = Valid();
    r.altLayout = 0;
    r.hasCubeMap = 1;          // 0x2
    r.legacyBlockPresent = 1;  // 0x8
    r.hasSecondaryA = 1;       // 0x20 (simple records only)
    r.flagBit2 = 1;            // 0x80
    r.flagBit20 = 1;           // 0x2000
    r.value40000 = 40000;
    // A negative value is carried over by its bits, so -2 is expected as the unsigned 0xFFFFFFFE.
    r.value80000 = -2;
    r.scalar1000 = 0.0f;
    // The period is turned into a rate by division: 1.000293 / 4 is about 0.25007.
    r.scalar2000 = 4.0f;
    // Needs more than 32 bits, so a key cut to 32 bits on its way into the part would lose the
    // leading 1 and fail the comparison.
    r.renderKey = 0x123456789ull;
    r.auxValue = 77;
    MaterialTable table = TableOf(r);
    Model model;
    OneOfEach(model, 0);
    MeshPart& part = *model.meshParts[0];
    // Of these three bits 0x100 and 0x1 must disappear, because this record does not ask for them.
    // With the five bits the record does set, the result is 0x60AA.
    part.renderData.flags = 0x4000 | 0x100 | 0x1; // bits materials decide are replaced, 0x4000 stays
    model.ApplyMaterials(table, 1);
    EXPECT_EQ(part.renderData.flags, 0x4000u | 0x2 | 0x8 | 0x20 | 0x80 | 0x2000);
    EXPECT_EQ(part.renderFlags & 0x3u, 0x1u); // bit 0 from flag 0x80, bit 1 from 0x100
    EXPECT_EQ(part.renderData.auxA, 40000u);
    EXPECT_EQ(part.renderData.auxB, 0xFFFFFFFEu);
    EXPECT_EQ(part.renderData.rate, 1.000293f / 4.0f);
    EXPECT_EQ(part.renderData.renderKey, 0x123456789ull);
    EXPECT_EQ(part.renderData.auxValue, 77u);
    // 0x2 -> bit 0, 0x8 -> bit 2, 0x20 -> bit 5.
    for (const VertexAttributes& a : part.geometry->attributes)
        EXPECT_EQ(a.batchFlags, 0x01 | 0x04 | 0x20);

    // The same bits on an extended record leave 0x10 and 0x20 clear; a zero period does not
    // animate.
    r.altLayout = 1;
    // A period of zero must give rate 0 instead of a division by zero. The record still has its
    // secondary flag set, but on an extended record that no longer yields 0x20; the mask 0x31
    // looks at 0x1, 0x10 and 0x20 together.
    r.scalar2000 = 0.0f;
    MaterialTable extended = TableOf(r);
    Model other;
    OneOfEach(other, 0);
    other.ApplyMaterials(extended, 1);
    EXPECT_EQ(other.meshParts[0]->renderData.flags & 0x31u, 0x1u);
    EXPECT_EQ(other.meshParts[0]->renderData.rate, 0.0f);
}

TEST(ModelMaterials, AllZeroBatchFlagsLeaveTheVerticesAlone)
{
    MaterialRecord r = Valid();
    r.flagBit2 = 0;
    r.flagBit3 = 0;
    MaterialTable table = TableOf(r);
    Model model;
    OneOfEach(model, 0);
    // A starting value that the material cannot produce. When the batch flags work out as zero,
    // the vertices are not written, so 0xC0 survives instead of turning into 0.
    for (VertexAttributes& a : model.meshParts[0]->geometry->attributes)
        a.batchFlags = 0xC0;
    model.ApplyMaterials(table, 1);
    for (const VertexAttributes& a : model.meshParts[0]->geometry->attributes)
        EXPECT_EQ(a.batchFlags, 0xC0);

    // A see-through mode alone sets bit 3.
    r.blendMode = BlendMode::Masked;
    MaterialTable masked = TableOf(r);
    Model other;
    OneOfEach(other, 0);
    other.ApplyMaterials(masked, 1);
    EXPECT_EQ(other.meshParts[0]->geometry->attributes[0].batchFlags, 0x08);
}

TEST(ModelMaterials, QuadStateKeyEffectAndKeys)
{
    MaterialRecord r = Valid();
    r.quadKeyA = 5;
    r.quadKeyB = 6;
    MaterialTable table = TableOf(r);
    struct Case {
        uint64_t flags;
        // In these rows 0 and 1 both lead to effect 130 and 2 leads to 154. The state key does not
        // follow the effect: the second and third rows share a key although their effects differ.
        uint8_t boneSlotCount;
        uint64_t stateKey;
        uint64_t effect;
    };
    const Case cases[] = {
        {0x0, 1, 0x1020400010000000ull, 130},
        {0x1, 2, 0x10A0400010000000ull, 154},
        {0x3, 0, 0x10A0400010000000ull, 130},
    };
    for (const Case& c : cases) {
        Model model;
        OneOfEach(model, 0);
        QuadBatchPart& quad = *model.quadParts[0];
        quad.renderData.flags = c.flags;
        quad.geometry->boneSlotCount = c.boneSlotCount;
        model.ApplyMaterials(table, 1);
        EXPECT_EQ(quad.stateKey, c.stateKey);
        EXPECT_EQ(quad.effectId, c.effect);
        EXPECT_EQ(quad.options & 0x10u, 0x10u);
        // Bit 0 is gone after the materials are applied, even where it was set before, and the
        // other bits stay: 0x3 becomes 0x2. The state key of such a row still differs from that of
        // the row that began with 0.
        EXPECT_EQ(quad.renderData.flags, c.flags & ~uint64_t(1));
        EXPECT_EQ(quad.quadKeyA, 5u);
        EXPECT_EQ(quad.quadKeyB, 6u);
    }
}

// Applying materials adds bindings and does not replace the old ones, so a caller that applies
// them twice to one model finds two bindings per part.
TEST(ModelMaterials, ApplyingAgainAppendsASecondBinding)
{
    MaterialTable table = TableOf(Valid());
    Model model;
    OneOfEach(model, 0);
    model.ApplyMaterials(table, 1);
    model.ApplyMaterials(table, 1);
    EXPECT_EQ(model.meshParts[0]->textureBindings.Size(), 2u);
    EXPECT_EQ(model.quadParts[0]->textureBindings.Size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Face colours.

std::vector<uint8_t> Hex(const std::string& text)
{
    // Reads two digits per byte, so "1aff" gives 26 and 255. A single digit left at the end is
    // ignored, and text that does not start with a hex digit makes stoi throw.
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Takes each material the way a loaded one goes: hex text to bytes, bytes to a definition,
// definition to a record for the fixture's device level. The member names in the JSON are the
// material ids.
std::map<int32_t, MaterialRecord> FixtureMaterials()
{
    std::map<int32_t, MaterialRecord> records;
    const Json::Value& files = Colours()["material_files"];
    for (const std::string& name : files.getMemberNames()) {
        const int32_t id = std::stoi(name);
        std::vector<uint8_t> bytes = Hex(files[name].asString());
        MaterialDefinition definition;
        EXPECT_TRUE(MaterialDefinition::Decode(definition, id, bytes)) << name;
        MaterialRecord::Convert(records[id], id, definition, Colours()["device_level"].asInt());
    }
    return records;
}

// The assertions inside only leave this helper, not the calling test, so a failed decode is
// reported here while the caller carries on.
void DecodeCube(Model& model)
{
    std::vector<uint8_t> bytes = test::ReadModelFile("cube.bin");
    PacketBuffer data = PacketBuffer::View(bytes.data(), bytes.size());
    ASSERT_EQ(model.Decode(data), ModelDecodeStatus::Decoded);
}

TEST(ModelMaterials, FaceColoursEqualTheReference)
{
    const Json::Value& colours = Colours();
    // The table has to be built first and with the power the reference used, since the face
    // colours are turned into RGB through it.
    ASSERT_NE(BuildHslToRgbTable(colours["power"].asFloat()), nullptr);
    const std::map<int32_t, MaterialRecord> records = FixtureMaterials();
    for (const Json::Value& row : colours["rows"]) {
        const int32_t material = row["material"].asInt();
        const std::string what = "material " + std::to_string(material) + " grey " + row["grey_level"].asString();
        Model model;
        DecodeCube(model);
        MeshPart& part = *model.meshParts[0];
        for (Json::ArrayIndex f = 0; f < colours["face_colours"].size(); ++f)
            part.geometry->faceColours[f] = uint16_t(colours["face_colours"][f].asUInt());
        part.drawRanges[0].materialId = material;
        part.drawRanges[0].greyLevel = int16_t(row["grey_level"].asInt());
        // Holds pointers into the records above, which therefore have to outlive the call. A
        // negative material leaves the map empty, so nothing is found to tint with.
        std::map<int32_t, const MaterialRecord*> map;
        if (material >= 0)
            map[material] = &records.at(material);
        part.ApplyFaceColours(map);
        // Each vertex carries the final colour with alpha and, beside it, the three channels
        // before tinting. Both are compared, so a wrong tint can be told from a wrong base colour.
        const Vector<VertexAttributes>& attributes = part.geometry->attributes;
        ASSERT_EQ(attributes.Size(), row["colours"].size());
        for (Json::ArrayIndex v = 0; v < row["colours"].size(); ++v) {
            for (Json::ArrayIndex k = 0; k < 4; ++k)
                EXPECT_EQ(attributes[v].colour[k], row["colours"][v][k].asUInt()) << what << " vertex " << v;
            for (Json::ArrayIndex k = 0; k < 3; ++k)
                EXPECT_EQ(attributes[v].untintedColour[k], row["base"][v][k].asUInt()) << what << " vertex " << v;
        }
    }
}

TEST(ModelMaterials, FaceColoursSkipWhatLiesPastTheLists)
{
    ASSERT_NE(BuildHslToRgbTable(0.7f), nullptr);
    Model model;
    DecodeCube(model);
    MeshPart& part = *model.meshParts[0];
    // A range past the index list, a list longer than the faces, an index naming no vertex.
    part.drawRanges[0].indexRanges[0].end = 5000;
    // These three indices form one more triangle than there are face colours. It names vertices 0,
    // 1 and 2, so painting it would overwrite vertex 1, which is checked below.
    part.geometry->indexLists[0].PushBack(0);
    part.geometry->indexLists[0].PushBack(1);
    part.geometry->indexLists[0].PushBack(2);
    // Replaces the first index of the first face by a vertex that does not exist. That corner must
    // be skipped while the face's other corners still get their colour.
    part.geometry->indexLists[0][0] = 60000;
    part.geometry->faceColours[0] = 0x007F;
    part.ApplyFaceColours({});
    // Vertex 1 belongs to the first face only; the extra indices past the faces would repaint it.
    EXPECT_EQ(part.geometry->attributes[1].colour[0], 0xFE);
    EXPECT_EQ(part.geometry->attributes[1].colour[3], 255);

    // Without draw ranges every index of list 0 is painted untinted.
    part.drawRanges.Clear();
    // Vertex 23 belongs to face 11. Colour 0 must come out black there, which shows that the
    // painting reaches this far without a range to lead it.
    part.geometry->faceColours[11] = 0x0000;
    part.ApplyFaceColours({});
    EXPECT_EQ(part.geometry->attributes[23].colour[0], 0);
}

} // namespace
} // namespace hvn
