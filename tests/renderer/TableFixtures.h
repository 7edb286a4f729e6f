/*
 * Supplies the expected values for table tests and the comparisons against them. Expected() parses
 * one JSON file on first use and keeps the result for the whole process; a test picks an element
 * from it and passes it, with the decoded record and a label, to one of the comparing functions.
 * These use non-fatal checks, so one run reports every field that differs, and the label is
 * attached to each report.
 */
#pragma once
// The records tools/material_fixtures.py wrote beside its files, and the checks that compare the
// client's decoded records with them field by field.

#include "core/HslToRgbTable.h"
#include "textures/HslToRgb.h"
#include "textures/MaterialRecord.h"
#include "renderer/TextureDefinition.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace hvn::test {

// Puts the fixture folder, a macro set by the build, before the name. Nothing checks that the path
// exists.
inline std::string TablePath(const std::string& name)
{
    return std::string(KILN_TABLE_FIXTURES) + "/" + name;
}

// Binary mode keeps the bytes unchanged on platforms that translate line ends. A file that cannot
// be opened gives an empty vector and no test failure, so callers that depend on the content have
// to check the size.
inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline const Json::Value& Expected()
{
    // The static is initialised once, and later calls return the same object. A parse failure is
    // therefore reported only in the test that happens to call first; the others just see values
    // that do not match.
    static const Json::Value root = [] {
        Json::Value value;
        std::ifstream in(TablePath("expected.json"));
        Json::CharReaderBuilder builder;
        std::string errors;
        EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors;
        return value;
    }();
    return root;
}

// Floats were rounded to single precision by the builder, so they compare exactly.
inline void ExpectRecord(const MaterialRecord& r, const Json::Value& e, const std::string& what)
{
    SCOPED_TRACE(what);
    // A key missing from a constant JSON value reads as null, and null converts to 0. A field left
    // out of the file is thus compared with zero and not skipped. The same holds for the float
    // lambda below.
    auto i = [&](const char* name) { return e[name].asInt(); };
    auto f = [&](const char* name) { return float(e[name].asDouble()); };
    EXPECT_EQ(r.valid, i("valid"));
    EXPECT_EQ(r.altLayout, i("altLayout"));
    EXPECT_EQ(r.id, i("id"));
    EXPECT_EQ(r.textureSize, i("textureSize"));
    EXPECT_EQ(r.hasPrimary, i("hasPrimary"));
    EXPECT_EQ(r.hasSecondaryA, i("hasSecondaryA"));
    EXPECT_EQ(r.legacyFlag2, i("legacyFlag2"));
    EXPECT_EQ(r.hasSecondaryB, i("hasSecondaryB"));
    EXPECT_EQ(r.hasCubeMap, i("hasCubeMap"));
    EXPECT_EQ(r.legacyKindIs6, i("legacyKindIs6"));
    EXPECT_EQ(r.legacyKindIs1, i("legacyKindIs1"));
    EXPECT_EQ(r.primaryTextureId, i("primaryTextureId"));
    EXPECT_EQ(r.secondaryTextureId, i("secondaryTextureId"));
    EXPECT_EQ(r.legacyFlagB1, i("legacyFlagB1"));
    EXPECT_EQ(r.legacyMarker, i("legacyMarker"));
    EXPECT_EQ(r.legacyScalar, f("legacyScalar"));
    EXPECT_EQ(r.legacyBlockPresent, i("legacyBlockPresent"));
    EXPECT_EQ(r.legacyByteC, i("legacyByteC"));
    EXPECT_EQ(r.legacyByteB, i("legacyByteB"));
    EXPECT_EQ(r.legacyRuleFlag, i("legacyRuleFlag"));
    // The three arrays share one loop, and the index is printed with each mismatch because the
    // label alone names only the record.
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(r.altTextureIds[k], e["altTextureIds"][k].asInt()) << "slot " << k;
        EXPECT_EQ(r.altTextureSizes[k], e["altTextureSizes"][k].asInt()) << "slot " << k;
        EXPECT_EQ(r.triple[k], float(e["triple"][k].asDouble())) << "triple " << k;
    }
    EXPECT_EQ(r.value8000, i("value8000"));
    EXPECT_EQ(r.scalar40, f("scalar40"));
    EXPECT_EQ(r.scalar10000, f("scalar10000"));
    EXPECT_EQ(r.scalar20000, f("scalar20000"));
    EXPECT_EQ(r.scalar4000, f("scalar4000"));
    // Cast to int so that the enumeration can be compared with the JSON number and printed on
    // failure.
    EXPECT_EQ(int(r.visibilityRule), i("visibilityRule"));
    EXPECT_EQ(r.value40000, i("value40000"));
    EXPECT_EQ(r.value80000, i("value80000"));
    EXPECT_EQ(r.inverseA, f("inverseA"));
    EXPECT_EQ(r.inverseB, f("inverseB"));
    EXPECT_EQ(r.valueC, f("valueC"));
    EXPECT_EQ(r.valueD, f("valueD"));
    EXPECT_EQ(r.rateA, f("rateA"));
    EXPECT_EQ(r.rateB, f("rateB"));
    EXPECT_EQ(r.flagBit0, i("flagBit0"));
    EXPECT_EQ(r.flagBit2, i("flagBit2"));
    EXPECT_EQ(r.flagBit3, i("flagBit3"));
    EXPECT_EQ(r.tierFlag, i("tierFlag"));
    EXPECT_EQ(r.flagBit21, i("flagBit21"));
    EXPECT_EQ(r.flagBit20, i("flagBit20"));
    EXPECT_EQ(r.scalar1000, f("scalar1000"));
    EXPECT_EQ(r.scalar2000, f("scalar2000"));
    EXPECT_EQ(r.textureMode, i("textureMode"));
    EXPECT_EQ(int(r.blendMode), i("blendMode"));
    EXPECT_EQ(r.alphaByte, i("alphaByte"));
    EXPECT_EQ(r.wrapU, i("wrapU"));
    EXPECT_EQ(r.wrapV, i("wrapV"));
    // The file holds the packed HSL value while the record holds RGB, so the expected value goes
    // through HslToRgb first. This checks that the decoder converted the right input; an error
    // inside HslToRgb itself would not show here.
    EXPECT_EQ(r.colourRgb, HslToRgb(uint16_t(i("colourHsl"))));
}

inline void ExpectTextureDefinition(const TextureDefinition& d, const Json::Value& e, const std::string& what)
{
    SCOPED_TRACE(what);
    EXPECT_EQ(d.valid, e["valid"].asInt());
    EXPECT_EQ(d.index, e["index"].asInt());
    EXPECT_EQ(d.id, e["id"].asInt());
    EXPECT_EQ(d.width, e["width"].asInt());
    EXPECT_EQ(d.height, e["height"].asInt());
    EXPECT_EQ(d.modeA, e["modeA"].asInt());
    EXPECT_EQ(d.modeB, e["modeB"].asInt());
    EXPECT_EQ(d.flagA, e["flagA"].asInt());
    EXPECT_EQ(d.flagB, e["flagB"].asInt());
}

// An entry as a table publishes it when its file gave nothing valid.
inline void ExpectUnsetTextureDefinition(const TextureDefinition& d, const std::string& what)
{
    SCOPED_TRACE(what);
    // A default-constructed definition supplies the unset values, so this check follows any change
    // of the defaults. The index is not compared.
    const TextureDefinition unset;
    EXPECT_EQ(d.valid, 0);
    EXPECT_EQ(d.id, unset.id);
    EXPECT_EQ(d.width, unset.width);
    EXPECT_EQ(d.height, unset.height);
    EXPECT_EQ(d.modeA, unset.modeA);
    EXPECT_EQ(d.modeB, unset.modeB);
}

} // namespace hvn::test
