/*
 * Checks decoded and runtime particle definitions, field by field, against values parsed from
 * particles.json. ExpectLoadedAndBuilt drives the sequence: it takes a set that is already loaded,
 * compares the decoded records, runs both builds, frees the decoded records and then compares the
 * runtime ones. The record helpers it calls look values up by field name through two macros and
 * leave the comparing of floats, pairs and lists to ExpectFloat, ExpectPair and ExpectList. The
 * expected side comes from one document, parsed once by Expected() and shared read-only.
 */
#pragma once
// The particle definition files of tools/world/particles.py and what the client must decode and
// build from them: the builder's JSON and field-by-field expectations.

#include "models/particles/ParticleDefinitionSet.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

namespace hvn::particle_fixtures {

// KILN_PARTICLE_FIXTURES has to be defined by the build as a directory string without a trailing
// slash, since the separator is added here.
inline std::string FixturePath(const std::string& name)
{
    return std::string(KILN_PARTICLE_FIXTURES) + "/" + name;
}

// Returning a const reference matters beyond saving a copy: the const operator[] of JsonCpp yields
// a null value for an absent key, where the non-const one would insert it. A null then reads as 0,
// so an absent key looks like an expected zero.
inline const Json::Value& Expected()
{
    // Parsed on the first call only. The function is inline, so the test sources that include this
    // header share one copy.
    static const Json::Value value = [] {
        std::ifstream in(FixturePath("particles.json"));
        Json::Value v;
        in >> v;
        return v;
    }();
    return value;
}

// Returns the raw bytes of one fixture; a file that cannot be opened gives an empty vector.
inline std::vector<uint8_t> ReadFile(const std::string& name)
{
    std::ifstream in(FixturePath("files/" + name + ".bin"), std::ios::binary);
    // istreambuf_iterator skips no whitespace, so bytes such as 0x20 or 0x0A survive. The braces
    // still pick the iterator-range constructor, because these iterators do not convert to
    // uint8_t.
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// Bit-exact float equality (the builder rounds every step to single precision), with the cosine
// allowed one unit in the last place since the libraries may round it differently.
inline void ExpectFloat(float actual, const Json::Value& expected, const std::string& what, int ulps = 0)
{
    // Narrowed before comparing: the double 0.1 differs from 0.1f, so comparing in double would
    // fail for a correct field.
    const float e = float(expected.asDouble());
    // Compares by value, so +0 equals -0 and a NaN matches nothing.
    if (ulps == 0) {
        EXPECT_EQ(actual, e) << what;
        return;
    }
    // The bits are read as integers because neighbouring floats of the same sign have consecutive
    // patterns: 1.0f is 0x3F800000 and the next float 0x3F800001, a difference of 1. memcpy does
    // this without breaking the aliasing rules.
    int32_t a;
    int32_t b;
    std::memcpy(&a, &actual, 4);
    std::memcpy(&b, &e, 4);
    EXPECT_LE(std::abs(a - b), ulps) << what << ": " << actual << " vs " << e;
}

// Taking the array by reference makes any length other than two a compile error.
template <typename T>
void ExpectPair(const T (&actual)[2], const Json::Value& expected, const std::string& what)
{
    if constexpr (std::is_floating_point_v<T>) {
        ExpectFloat(actual[0], expected[0], what + "[0]");
        ExpectFloat(actual[1], expected[1], what + "[1]");
    } else {
        // Widening to 64 bits keeps the sign and prints byte fields as numbers, not characters. An
        // int8_t of -1 therefore needs -1 in the JSON, not 255.
        EXPECT_EQ(int64_t(actual[0]), expected[0].asInt64()) << what;
        EXPECT_EQ(int64_t(actual[1]), expected[1].asInt64()) << what;
    }
}

template <typename T>
void ExpectList(const std::vector<T>& actual, const Json::Value& expected, const std::string& what)
{
    // Stops before the loop can index past the shorter list. The assertion leaves only this
    // helper, so the caller goes on with its remaining fields.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (Json::ArrayIndex i = 0; i < expected.size(); ++i)
        EXPECT_EQ(int64_t(actual[i]), expected[i].asInt64()) << what << "[" << i << "]";
}

// The member name doubles as the JSON key, so renaming a field means renaming it in the builder's
// output too. The cast would drop a fraction, so fields holding fractions belong in
// EXPECT_FLOAT_FIELD.
#define EXPECT_INT_FIELD(record, json, field) EXPECT_EQ(int64_t(record.field), json[#field].asInt64()) << #field
#define EXPECT_FLOAT_FIELD(record, json, field) ExpectFloat(record.field, json[#field], #field)

inline void ExpectDecodedEmitter(const DecodedEmitterDefinition& d, const Json::Value& j)
{
    // Adds the emitter's id to failures reported from the helpers below, whose own messages give
    // only the field.
    SCOPED_TRACE("emitter " + j["id"].asString());
    EXPECT_INT_FIELD(d, j, id);
    ExpectPair(d.angleRange1, j["angleRange1"], "angleRange1");
    ExpectPair(d.angleRange2, j["angleRange2"], "angleRange2");
    ExpectPair(d.sizeRange, j["sizeRange"], "sizeRange");
    ExpectPair(d.spinRange, j["spinRange"], "spinRange");
    ExpectPair(d.lifetimeRange, j["lifetimeRange"], "lifetimeRange");
    ExpectPair(d.speedRange, j["speedRange"], "speedRange");
    ExpectPair(d.angularRange1, j["angularRange1"], "angularRange1");
    ExpectPair(d.angularRange2, j["angularRange2"], "angularRange2");
    EXPECT_INT_FIELD(d, j, byteA);
    EXPECT_INT_FIELD(d, j, alphaMode);
    EXPECT_INT_FIELD(d, j, alphaValue);
    EXPECT_INT_FIELD(d, j, targetSize);
    EXPECT_INT_FIELD(d, j, targetSizeTime);
    EXPECT_INT_FIELD(d, j, targetSpin);
    EXPECT_INT_FIELD(d, j, targetSpinTime);
    EXPECT_INT_FIELD(d, j, startColour);
    EXPECT_INT_FIELD(d, j, endColour);
    EXPECT_INT_FIELD(d, j, randomColour);
    EXPECT_INT_FIELD(d, j, middleColour);
    EXPECT_INT_FIELD(d, j, middleColourTime);
    EXPECT_INT_FIELD(d, j, endColourTime);
    EXPECT_INT_FIELD(d, j, valueC);
    EXPECT_INT_FIELD(d, j, valueD);
    EXPECT_INT_FIELD(d, j, valueE);
    EXPECT_INT_FIELD(d, j, flagF);
    EXPECT_INT_FIELD(d, j, flagG);
    EXPECT_INT_FIELD(d, j, valueH);
    EXPECT_INT_FIELD(d, j, valueI);
    EXPECT_INT_FIELD(d, j, valueJ);
    EXPECT_INT_FIELD(d, j, flagK);
    EXPECT_INT_FIELD(d, j, valueL);
    EXPECT_INT_FIELD(d, j, flagM);
    EXPECT_INT_FIELD(d, j, flagN);
    EXPECT_INT_FIELD(d, j, flagO);
    EXPECT_INT_FIELD(d, j, flagP);
    EXPECT_INT_FIELD(d, j, valueQ);
    ExpectList(d.list1, j["list1"], "list1");
    ExpectList(d.list2, j["list2"], "list2");
    ExpectList(d.list3, j["list3"], "list3");
}

inline void ExpectRuntimeEmitter(const ParticleEmitterDefinition& r, const Json::Value& j)
{
    SCOPED_TRACE("runtime emitter " + j["id"].asString());
    EXPECT_INT_FIELD(r, j, id);
    // An absent key would read as 0.0 and pass unnoticed against a field that is zero, so presence
    // is asserted first. A missing name ends the comparison of this emitter.
    for (const char* name : { "yawMin", "yawMax", "pitchMin", "pitchMax", "speedMin", "speedMax", "lifetimeMin",
                              "lifetimeMax", "sizeMin", "sizeMax", "finalSize", "sizeChangeEnd", "alpha", "spinMin",
                              "spinMax", "finalSpin", "spinChangeEnd", "middleColourTime", "endColourTime",
                              "colourFadeEnd", "alphaFadeEnd", "rotationSteps",
                              "angularMin1", "angularMax1", "angularMin2", "angularMax2" })
        ASSERT_TRUE(j.isMember(name)) << name;
    EXPECT_FLOAT_FIELD(r, j, yawMin);
    EXPECT_FLOAT_FIELD(r, j, yawMax);
    EXPECT_FLOAT_FIELD(r, j, pitchMin);
    EXPECT_FLOAT_FIELD(r, j, pitchMax);
    EXPECT_FLOAT_FIELD(r, j, speedMin);
    EXPECT_FLOAT_FIELD(r, j, speedMax);
    EXPECT_FLOAT_FIELD(r, j, lifetimeMin);
    EXPECT_FLOAT_FIELD(r, j, lifetimeMax);
    EXPECT_FLOAT_FIELD(r, j, rateMin);
    EXPECT_FLOAT_FIELD(r, j, rateMax);
    EXPECT_INT_FIELD(r, j, valueE);
    EXPECT_FLOAT_FIELD(r, j, sizeMin);
    EXPECT_FLOAT_FIELD(r, j, sizeMax);
    EXPECT_FLOAT_FIELD(r, j, finalSize);
    EXPECT_FLOAT_FIELD(r, j, sizeChangeEnd);
    EXPECT_FLOAT_FIELD(r, j, alpha);
    EXPECT_FLOAT_FIELD(r, j, spinMin);
    EXPECT_FLOAT_FIELD(r, j, spinMax);
    EXPECT_FLOAT_FIELD(r, j, finalSpin);
    EXPECT_FLOAT_FIELD(r, j, spinChangeEnd);
    EXPECT_INT_FIELD(r, j, colourGradient);
    EXPECT_INT_FIELD(r, j, startColour);
    EXPECT_INT_FIELD(r, j, endColour);
    EXPECT_INT_FIELD(r, j, middleColour);
    EXPECT_FLOAT_FIELD(r, j, middleColourTime);
    EXPECT_FLOAT_FIELD(r, j, endColourTime);
    // Four channels, each with three integers and one fade rate; a failure text of "channel 2 1"
    // means channel[2][1].
    for (int c = 0; c < 4; ++c) {
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(r.channel[c][k], j["channel"][c][k].asInt()) << "channel " << c << " " << k;
        ExpectFloat(r.fadeRate[c], j["fadeRate"][c], "fadeRate " + std::to_string(c));
    }
    EXPECT_INT_FIELD(r, j, finalColour);
    EXPECT_FLOAT_FIELD(r, j, colourFadeEnd);
    EXPECT_FLOAT_FIELD(r, j, alphaFadeEnd);
    EXPECT_FLOAT_FIELD(r, j, rotationSteps);
    EXPECT_FLOAT_FIELD(r, j, angularMin1);
    EXPECT_FLOAT_FIELD(r, j, angularMax1);
    EXPECT_INT_FIELD(r, j, valueL);
    EXPECT_FLOAT_FIELD(r, j, angularMin2);
    EXPECT_FLOAT_FIELD(r, j, angularMax2);
    EXPECT_INT_FIELD(r, j, byteA);
    EXPECT_INT_FIELD(r, j, valueC);
    EXPECT_INT_FIELD(r, j, valueD);
    EXPECT_INT_FIELD(r, j, flagF);
    EXPECT_INT_FIELD(r, j, flagG);
    EXPECT_INT_FIELD(r, j, valueH);
    EXPECT_INT_FIELD(r, j, valueI);
    EXPECT_INT_FIELD(r, j, valueJ);
    EXPECT_INT_FIELD(r, j, flagK);
    EXPECT_INT_FIELD(r, j, flagM);
    EXPECT_INT_FIELD(r, j, flagN);
    EXPECT_INT_FIELD(r, j, flagO);
    EXPECT_INT_FIELD(r, j, flagP);
    EXPECT_INT_FIELD(r, j, valueQ);
    // Tested for emptiness rather than against a JSON value: the builds must not have added any
    // force index.
    EXPECT_TRUE(r.forceIndices.empty());
    // ExpectLoadedAndBuilt has freed the decoded records by now, so the lists must live on in the
    // runtime record.
    ExpectList(r.list1, j["list1"], "list1");
    ExpectList(r.list2, j["list2"], "list2");
    ExpectList(r.list3, j["list3"], "list3");
}

inline void ExpectDecodedEffector(const DecodedEffectorDefinition& d, const Json::Value& j)
{
    EXPECT_INT_FIELD(d, j, byteA);
    EXPECT_FLOAT_FIELD(d, j, coneAngle);
    EXPECT_INT_FIELD(d, j, byteB);
    for (int k = 0; k < 3; ++k)
        ExpectFloat(d.direction[k], j["direction"][k], "direction");
    EXPECT_INT_FIELD(d, j, falloffKind);
    EXPECT_INT_FIELD(d, j, range);
    EXPECT_INT_FIELD(d, j, flagR);
    EXPECT_INT_FIELD(d, j, flagS);
    // reverse, byteA and byteB are compared only in this decoded form; ExpectRuntimeEffector does
    // not look at them.
    EXPECT_INT_FIELD(d, j, reverse);
}

inline void ExpectRuntimeEffector(const ParticleEffectorDefinition& r, const Json::Value& j)
{
    // Every value of the runtime effector is compared as a float, even flagR, flagS, falloffKind
    // and range, which the decoded form compares as integers.
    EXPECT_FLOAT_FIELD(r, j, index);
    for (int k = 0; k < 3; ++k)
        ExpectFloat(r.direction[k], j["direction"][k], "direction");
    EXPECT_FLOAT_FIELD(r, j, length);
    EXPECT_FLOAT_FIELD(r, j, falloff);
    EXPECT_FLOAT_FIELD(r, j, coneAngle);
    // The only call that passes a tolerance: an expected 0.5f (0x3F000000) also accepts 0x3EFFFFFF
    // and 0x3F000001.
    ExpectFloat(r.coneCosine, j["coneCosine"], "coneCosine", 1);
    EXPECT_FLOAT_FIELD(r, j, flagR);
    EXPECT_FLOAT_FIELD(r, j, flagS);
    EXPECT_FLOAT_FIELD(r, j, falloffKind);
    EXPECT_FLOAT_FIELD(r, j, range);
}

inline ParticleArchiveSettings Settings()
{
    // Filled by position, emitter group first; both come from the JSON, so the reader looks in the
    // groups the builder used.
    return { Expected()["emitterGroup"].asUInt(), Expected()["effectorGroup"].asUInt() };
}

// A set that has loaded the builder's files: every decoded field, then, after both builds and
// the release of the decoded records, every runtime field equals the builder's value.
inline void ExpectLoadedAndBuilt(ParticleDefinitionSet& set)
{
    const Json::Value& e = Expected();
    // The tables are indexed by id below, so their sizes must be right before any lookup. They can
    // be larger than the number of definitions, which is counted separately.
    ASSERT_EQ(set.DecodedEmitters().size(), e["emitterCount"].asUInt());
    ASSERT_EQ(set.DecodedEffectors().size(), e["effectorCount"].asUInt());
    EXPECT_EQ(set.EmitterDefinitionCount(), e["emitters"].size());
    EXPECT_EQ(set.EffectorDefinitionCount(), e["effectors"].size());
    // The broken files are refused; an id without a definition is not one of them.
    EXPECT_EQ(set.BrokenFiles(), e["broken"].size());
    // This id has a slot in the table but no definition, and the builder states what that slot
    // must hold both decoded and built.
    const Json::Value& missing = e["missingEmitter"];
    for (const Json::Value& x : e["emitters"])
        ExpectDecodedEmitter(set.DecodedEmitters()[x["id"].asUInt()], x["decoded"]);
    ExpectDecodedEmitter(set.DecodedEmitters()[missing["id"].asUInt()], missing["decoded"]);
    for (const Json::Value& x : e["effectors"])
        ExpectDecodedEffector(set.DecodedEffectors()[x["id"].asUInt()], x["decoded"]);

    set.BuildEmitters();
    set.BuildEffectors();
    // Comparisons of decoded records must stay above this call. Freeing them before the runtime
    // checks shows that the built records do not depend on them.
    set.FreeDecoded();
    ASSERT_EQ(set.Emitters().size(), e["emitterCount"].asUInt());
    for (const Json::Value& x : e["emitters"])
        ExpectRuntimeEmitter(set.Emitters()[x["id"].asUInt()], x["runtime"]);
    ExpectRuntimeEmitter(set.Emitters()[missing["id"].asUInt()], missing["runtime"]);
    ASSERT_EQ(set.Effectors().size(), e["effectorCount"].asUInt());
    for (const Json::Value& x : e["effectors"])
        ExpectRuntimeEffector(set.Effectors()[x["id"].asUInt()], x["runtime"]);
}
} // namespace hvn::particle_fixtures
