/*
 * Turns the cases of a JSON file into build requests and into checks of what the build made of
 * them. ModelBuildCases parses the file once. BuildInputOfCase takes one case, loads its component
 * files in order and lets FillBuildInput copy the parameters through the BuildCase converters.
 * Once the job has run on that request, ExpectBuiltModel compares the model and passes each mesh
 * part to ExpectBuiltPart. The case's level goes into the request and also widens the check: from
 * level 2 on, bone vertex lists and vertex colours are compared too, which needs the HSL table to
 * be built beforehand.
 */
#pragma once
// The cases of the independent model of the build job (tools/world/model_build.py): the component
// files it ran on, the request each case makes, and the check of a built mesh part against what
// the model computed.

#include "WorldModels.h"
#include "core/HslToRgbTable.h"
#include "models/build/ModelBuildJob.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace hvn::test {

inline const Json::Value& ModelBuildCases()
{
    // Parsed on the first call and kept until the program ends, so references into the tree stay
    // valid between tests.
    static const Json::Value root = [] {
        Json::Value value;
        // By default jsoncpp throws on text it cannot parse, an unopened file included. The static
        // then stays uninitialised and the next call tries again.
        std::ifstream in(std::string(KILN_MODEL_BUILD) + "/model-build.json");
        in >> value;
        return value;
    }();
    return root;
}

// The component file the model read for `name`.
inline std::vector<uint8_t> ReadBuildComponent(const std::string& name)
{
    // Binary mode keeps line-end bytes from being translated on Windows. A file that does not open
    // gives an empty vector.
    std::ifstream in(std::string(KILN_MODEL_BUILD) + "/files/" + name + ".bin", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <typename T>
Vector<T> BuildCaseValues(const Json::Value& list)
{
    Vector<T> out;
    // A null list has no elements, so a missing key gives an empty result. Numbers pass through
    // double, which holds each uint8, uint16 and int32 value exactly.
    for (const Json::Value& v : list)
        out.PushBack(T(v.isDouble() ? v.asDouble() : double(v.asInt64())));
    return out;
}

template <typename T>
Vector<Vector<T>> BuildCaseLists(const Json::Value& lists)
{
    Vector<Vector<T>> out;
    // Empty inner lists are kept, because the position in the outer list is the component number:
    // [[], [0, 0, 4]] leaves component 0 alone and gives values to component 1.
    for (const Json::Value& list : lists)
        out.PushBack(BuildCaseValues<T>(list));
    return out;
}

inline SlotReplacementSet BuildCaseSlots(const Json::Value& slots)
{
    SlotReplacementSet set;
    set.choices = BuildCaseValues<uint8_t>(slots["choices"]);
    set.base = BuildCaseLists<uint16_t>(slots["base"]);
    // One level deeper than base: slot, then base value, then candidate. With base[0] = {100,
    // 101}, variants[0] = {{500, 501}} and choice 1, colour 100 becomes 501.
    for (const Json::Value& perSlot : slots["variants"])
        set.variants.PushBack(BuildCaseLists<uint16_t>(perSlot));
    return set;
}

// Everything a case asks of the build besides its files and level.
inline void FillBuildInput(ModelBuildInput& input, const Json::Value& c)
{
    const Json::Value& p = c["params"];
    input.modelId = c["model_id"].asInt();
    input.componentScales = BuildCaseValues<float>(p["component_scales"]);
    input.componentRotations = BuildCaseLists<float>(p["component_rotations"]);
    input.componentTranslations = BuildCaseLists<float>(p["component_translations"]);
    input.componentRecolourPairs = BuildCaseLists<int32_t>(p["component_recolour_pairs"]);
    input.componentRetexturePairs = BuildCaseLists<int32_t>(p["component_retexture_pairs"]);
    input.componentOffsets = BuildCaseLists<float>(p["component_offsets"]);
    for (Json::ArrayIndex k = 0; k < 3; ++k) {
        // A missing scale or translation must leave the request's default. Read without this test,
        // null would give 0 and a scale of 0 would flatten the model.
        if (p.isMember("scale"))
            input.scale[k] = p["scale"][k].asFloat();
        if (p.isMember("result_translation"))
            input.resultTranslation[k] = p["result_translation"][k].asFloat();
    }
    // Here a missing key may read as null, which converts to 0.
    input.mirror = uint8_t(p["mirror"].asUInt());
    input.coloursOverridden = uint8_t(p["colours_overridden"].asUInt());
    input.recolourFrom = BuildCaseValues<uint16_t>(p["recolour_from"]);
    input.recolourTo = BuildCaseValues<uint16_t>(p["recolour_to"]);
    input.recolourGuard = BuildCaseValues<uint8_t>(p["recolour_guard"]);
    input.retextureFrom = BuildCaseValues<uint16_t>(p["retexture_from"]);
    input.retextureTo = BuildCaseValues<uint16_t>(p["retexture_to"]);
    if (p.isMember("colour_slots"))
        input.colourSlots = BuildCaseSlots(p["colour_slots"]);
    if (p.isMember("material_slots"))
        input.materialSlots = BuildCaseSlots(p["material_slots"]);
    // The three targets are signed because -1 stands for a field without a target; the amount is
    // unsigned and may go up to 255.
    if (p.isMember("tint")) {
        input.tintHue = int8_t(p["tint"][0].asInt());
        input.tintSaturation = int8_t(p["tint"][1].asInt());
        input.tintLightness = int8_t(p["tint"][2].asInt());
        input.tintAmount = uint8_t(p["tint"][3].asUInt());
    }
    input.lightnessFactor = uint16_t(p["lightness"].asUInt());
}

// A case's request over the component files the model read.
inline SharedPtr<ModelBuildInput> BuildInputOfCase(const Json::Value& c)
{
    ByteBufferList files;
    // The order matters: the per-component lists of the parameters are matched to the files by
    // position.
    for (const Json::Value& name : c["components"]) {
        const std::vector<uint8_t> bytes = ReadBuildComponent(name.asString());
        files.Append(bytes.data(), bytes.size());
    }
    SharedPtr<ModelBuildInput> input =
        MakeModelBuildInput(std::move(files), 0, uint8_t(c["level"].asUInt()), MakePooledModel());
    FillBuildInput(*input, c);
    return input;
}

inline void ExpectBuiltPart(const MeshPart& part, const Json::Value& e, bool levelTwo, const std::string& what)
{
    const MeshGeometry& g = *part.geometry;
    // With exactly one range per part, the fields checked below cover all the ranges there are.
    ASSERT_EQ(part.drawRanges.Size(), 1u) << what;
    const DrawRange& range = part.drawRanges[0];
    EXPECT_EQ(range.sortKey, e["sort_key"].asUInt()) << what;
    EXPECT_EQ(range.materialId, e["material_id"].asInt()) << what;
    EXPECT_EQ(range.modelId, e["model_id"].asInt()) << what;
    EXPECT_EQ(range.greyLevel, e["grey_level"].asInt()) << what;
    const Json::Value& positions = e["positions"];
    // Asserted, not expected, since the loop indexes both arrays up to the case's vertex count.
    ASSERT_EQ(g.positions.Size(), positions.size()) << what;
    ASSERT_EQ(g.attributes.Size(), positions.size()) << what;
    for (Json::ArrayIndex v = 0; v < positions.size(); ++v) {
        const std::string at = what + " vertex " + std::to_string(v);
        ExpectSameFloat(g.positions[v].x, positions[v][0], at + " x");
        ExpectSameFloat(g.positions[v].y, positions[v][1], at + " y");
        ExpectSameFloat(g.positions[v].z, positions[v][2], at + " z");
        EXPECT_EQ(g.positions[v].boneSlot, positions[v][3].asUInt()) << at;
        for (Json::ArrayIndex k = 0; k < 3; ++k)
            EXPECT_EQ(g.attributes[v].normal[k], e["normals"][v][k].asInt()) << at << " normal " << k;
        for (Json::ArrayIndex k = 0; k < 4; ++k)
            EXPECT_EQ(g.attributes[v].tangent[k], e["tangents"][v][k].asInt()) << at << " tangent " << k;
    }
    for (Json::ArrayIndex k = 0; k < kMeshLevelCount; ++k)
        ExpectList(g.indexLists[k], e["index_lists"][k], what + " index list " + std::to_string(k));
    ExpectList(g.faceColours, e["face_colours"], what + " face colours");
    ExpectList(g.faceAlphas, e["face_alphas"], what + " face alphas");
    ExpectMap(g.boneMap, e["bone_map"], what + " bone map");
    // Lower levels skip the finishing step, so they have no vertex colours to compare and need no
    // HSL table.
    if (!levelTwo)
        return;
    ExpectVertexLists(g.boneVertexLists, e["bone_vertex_lists"], what + " bone lists");
    const uint32_t* rgb = HslToRgbTable();
    ASSERT_NE(rgb, nullptr);
    const Json::Value& corners = e["vertex_colours"];
    for (Json::ArrayIndex v = 0; v < corners.size(); ++v) {
        // A null entry carries no expected colour for that vertex.
        if (corners[v].isNull())
            continue;
        // An entry is a packed HSL colour and an alpha. The table gives red in bits 16 to 23,
        // green in 8 to 15 and blue in 0 to 7, so 0xFF8040 reads as 255, 128, 64.
        const uint32_t c = rgb[corners[v][0].asUInt()];
        const VertexAttributes& a = g.attributes[v];
        EXPECT_EQ(a.colour[0], (c >> 16) & 255) << what << " vertex " << v;
        EXPECT_EQ(a.colour[1], (c >> 8) & 255) << what << " vertex " << v;
        EXPECT_EQ(a.colour[2], c & 255) << what << " vertex " << v;
        EXPECT_EQ(a.colour[3], corners[v][1].asUInt()) << what << " vertex " << v;
    }
}

// A built model against a case: its state for the level, its model id and every mesh part.
inline void ExpectBuiltModel(const Model& model, const Json::Value& c)
{
    const std::string name = c["name"].asString();
    const bool levelTwo = c["level"].asUInt() >= 2;
    EXPECT_EQ(model.state, levelTwo ? ModelState::MaterialsApplied : ModelState::Decoded) << name;
    EXPECT_EQ(model.modelId, c["model_id"].asInt()) << name;
    const Json::Value& parts = c["parts"];
    // A failed assertion leaves this function before the loop could index past the shorter list.
    ASSERT_EQ(model.meshParts.Size(), parts.size()) << name;
    for (Json::ArrayIndex k = 0; k < parts.size(); ++k)
        ExpectBuiltPart(*model.meshParts[k], parts[k], levelTwo, name + " part " + std::to_string(k));
}

} // namespace hvn::test
