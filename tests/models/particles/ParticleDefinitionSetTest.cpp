// Particle definition files written by the independent builder in tools/world/particles.py,
// loaded through a scripted archive source: every decoded and runtime field equals the builder's
// value, broken files keep their defaults, and the load waits while a group is Pending.

#include "archive/ArchiveHandle.h"
#include "archive/StaticTableSource.h"
#include "models/particles/ParticleDefinitionSet.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace hvn {
namespace {

std::string FixturePath(const std::string& name)
{
    return std::string(KILN_PARTICLE_FIXTURES) + "/" + name;
}

const Json::Value& Expected()
{
    static const Json::Value value = [] {
        std::ifstream in(FixturePath("particles.json"));
        Json::Value v;
        in >> v;
        return v;
    }();
    return value;
}

std::vector<uint8_t> ReadFile(const std::string& name)
{
    std::ifstream in(FixturePath("files/" + name + ".bin"), std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// Bit-exact float equality (the builder rounds every step to single precision), with the cosine
// allowed one unit in the last place since the libraries may round it differently.
void ExpectFloat(float actual, const Json::Value& expected, const std::string& what, int ulps = 0)
{
    const float e = float(expected.asDouble());
    if (ulps == 0) {
        EXPECT_EQ(actual, e) << what;
        return;
    }
    int32_t a;
    int32_t b;
    std::memcpy(&a, &actual, 4);
    std::memcpy(&b, &e, 4);
    EXPECT_LE(std::abs(a - b), ulps) << what << ": " << actual << " vs " << e;
}

template <typename T>
void ExpectPair(const T (&actual)[2], const Json::Value& expected, const std::string& what)
{
    if constexpr (std::is_floating_point_v<T>) {
        ExpectFloat(actual[0], expected[0], what + "[0]");
        ExpectFloat(actual[1], expected[1], what + "[1]");
    } else {
        EXPECT_EQ(int64_t(actual[0]), expected[0].asInt64()) << what;
        EXPECT_EQ(int64_t(actual[1]), expected[1].asInt64()) << what;
    }
}

template <typename T>
void ExpectList(const std::vector<T>& actual, const Json::Value& expected, const std::string& what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (Json::ArrayIndex i = 0; i < expected.size(); ++i)
        EXPECT_EQ(int64_t(actual[i]), expected[i].asInt64()) << what << "[" << i << "]";
}

#define EXPECT_INT_FIELD(record, json, field) EXPECT_EQ(int64_t(record.field), json[#field].asInt64()) << #field
#define EXPECT_FLOAT_FIELD(record, json, field) ExpectFloat(record.field, json[#field], #field)

void ExpectDecodedEmitter(const DecodedEmitterDefinition& d, const Json::Value& j)
{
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

void ExpectRuntimeEmitter(const ParticleEmitterDefinition& r, const Json::Value& j)
{
    SCOPED_TRACE("runtime emitter " + j["id"].asString());
    EXPECT_INT_FIELD(r, j, id);
    for (const char* name : { "yawMin", "yawMax", "pitchMin", "pitchMax", "speedMin", "speedMax", "lifetimeMin",
                              "lifetimeMax", "sizeMin", "sizeMax", "finalSize", "sizeChangeEnd", "alpha", "spinMin",
                              "spinMax", "finalSpin", "spinChangeEnd", "middleColourTime", "endColourTime",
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
    for (int c = 0; c < 4; ++c) {
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(r.channel[c][k], j["channel"][c][k].asInt()) << "channel " << c << " " << k;
        ExpectFloat(r.fadeRate[c], j["fadeRate"][c], "fadeRate " + std::to_string(c));
    }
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
    EXPECT_TRUE(r.forceIndices.empty());
    ExpectList(r.list1, j["list1"], "list1");
    ExpectList(r.list2, j["list2"], "list2");
    ExpectList(r.list3, j["list3"], "list3");
}

void ExpectDecodedEffector(const DecodedEffectorDefinition& d, const Json::Value& j)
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
    EXPECT_INT_FIELD(d, j, reverse);
}

void ExpectRuntimeEffector(const ParticleEffectorDefinition& r, const Json::Value& j)
{
    EXPECT_FLOAT_FIELD(r, j, index);
    for (int k = 0; k < 3; ++k)
        ExpectFloat(r.direction[k], j["direction"][k], "direction");
    EXPECT_FLOAT_FIELD(r, j, length);
    EXPECT_FLOAT_FIELD(r, j, falloff);
    EXPECT_FLOAT_FIELD(r, j, coneAngle);
    ExpectFloat(r.coneCosine, j["coneCosine"], "coneCosine", 1);
    EXPECT_FLOAT_FIELD(r, j, flagR);
    EXPECT_FLOAT_FIELD(r, j, flagS);
    EXPECT_FLOAT_FIELD(r, j, falloffKind);
    EXPECT_FLOAT_FIELD(r, j, range);
}

// Both groups of one archive: each Pending for its own number of RequestGroup calls, then Ready.
class ScriptedSource final : public StaticTableSource {
public:
    ScriptedSource()
    {
        const Json::Value& e = Expected();
        groups[e["emitterGroup"].asUInt()].fileIdLimit = e["emitterCount"].asUInt();
        groups[e["effectorGroup"].asUInt()].fileIdLimit = e["effectorCount"].asUInt();
        for (const Json::Value& x : e["emitters"])
            groups[e["emitterGroup"].asUInt()].files[x["id"].asUInt()] = ReadFile(x["file"].asString());
        for (const Json::Value& name : e["broken"]) {
            const std::string n = name.asString();
            groups[e["emitterGroup"].asUInt()].files[std::stoul(n.substr(n.find('-') + 1))] = ReadFile(n);
        }
        for (const Json::Value& x : e["effectors"])
            groups[e["effectorGroup"].asUInt()].files[x["id"].asUInt()] = ReadFile(x["file"].asString());
    }

    struct Group {
        int pendingCalls = 0;
        uint32_t fileIdLimit = 0;
        std::map<uint32_t, std::vector<uint8_t>> files;
        int requests = 0;
    };

    ArchiveStatus RequestGroup(ArchiveHandle&, uint32_t group) override
    {
        Group& g = groups[group];
        ++g.requests;
        if (g.pendingCalls > 0) {
            --g.pendingCalls;
            return ArchiveStatus::Pending;
        }
        return ArchiveStatus::Ready;
    }
    ArchiveStatus RequireIndex(ArchiveHandle&) override { return ArchiveStatus::Ready; }
    uint32_t FileIdLimit(const ArchiveHandle&, uint32_t group) const override { return groups.at(group).fileIdLimit; }
    ArchiveStatus FetchOrRequestFile(DataBlockRef& out, ArchiveHandle&, uint32_t group, uint32_t file) override
    {
        auto it = groups[group].files.find(file);
        if (it == groups[group].files.end())
            return ArchiveStatus::NotFound;
        out = MakeSharedBlock(it->second);
        return ArchiveStatus::Ready;
    }

    std::map<uint32_t, Group> groups;
};

ParticleArchiveSettings Settings()
{
    return { Expected()["emitterGroup"].asUInt(), Expected()["effectorGroup"].asUInt() };
}

TEST(ParticleDefinitionSet, EveryDecodedAndRuntimeFieldEqualsTheBuilders)
{
    const Json::Value& e = Expected();
    ScriptedSource source;
    ArchiveHandle handle;
    ParticleDefinitionSet set(&source, &handle, Settings());
    ASSERT_TRUE(set.NeedsBuild());
    ASSERT_TRUE(set.Load());
    ASSERT_EQ(set.DecodedEmitters().size(), e["emitterCount"].asUInt());
    ASSERT_EQ(set.DecodedEffectors().size(), e["effectorCount"].asUInt());
    EXPECT_EQ(set.EmitterDefinitionCount(), e["emitters"].size());
    EXPECT_EQ(set.EffectorDefinitionCount(), e["effectors"].size());
    EXPECT_EQ(set.BrokenFiles(), e["broken"].size());
    for (const Json::Value& x : e["emitters"])
        ExpectDecodedEmitter(set.DecodedEmitters()[x["id"].asUInt()], x["decoded"]);
    ExpectDecodedEmitter(set.DecodedEmitters()[e["missingEmitter"]["id"].asUInt()], e["missingEmitter"]["decoded"]);
    for (const Json::Value& x : e["effectors"])
        ExpectDecodedEffector(set.DecodedEffectors()[x["id"].asUInt()], x["decoded"]);

    set.BuildEmitters();
    set.BuildEffectors();
    set.FreeDecoded();
    EXPECT_TRUE(set.DecodedEmitters().empty());
    EXPECT_TRUE(set.DecodedEffectors().empty());
    EXPECT_FALSE(set.NeedsBuild());
    ASSERT_EQ(set.Emitters().size(), e["emitterCount"].asUInt());
    for (const Json::Value& x : e["emitters"])
        ExpectRuntimeEmitter(set.Emitters()[x["id"].asUInt()], x["runtime"]);
    ExpectRuntimeEmitter(set.Emitters()[e["missingEmitter"]["id"].asUInt()], e["missingEmitter"]["runtime"]);
    ASSERT_EQ(set.Effectors().size(), e["effectorCount"].asUInt());
    for (const Json::Value& x : e["effectors"])
        ExpectRuntimeEffector(set.Effectors()[x["id"].asUInt()], x["runtime"]);
}

TEST(ParticleDefinitionSet, BrokenFilesKeepTheirDefaults)
{
    const Json::Value& e = Expected();
    ScriptedSource source;
    ArchiveHandle handle;
    ParticleDefinitionSet set(&source, &handle, Settings());
    ASSERT_TRUE(set.Load());
    for (const Json::Value& name : e["broken"]) {
        const std::string n = name.asString();
        const uint32_t id = uint32_t(std::stoul(n.substr(n.find('-') + 1)));
        Json::Value defaults = e["missingEmitter"]["decoded"];
        defaults["id"] = id;
        ExpectDecodedEmitter(set.DecodedEmitters()[id], defaults);
    }
}

TEST(ParticleDefinitionSet, LoadStaysFalseWhileAGroupIsPending)
{
    const Json::Value& e = Expected();
    ScriptedSource source;
    source.groups[e["emitterGroup"].asUInt()].pendingCalls = 2;
    source.groups[e["effectorGroup"].asUInt()].pendingCalls = 3;
    ArchiveHandle handle;
    ParticleDefinitionSet set(&source, &handle, Settings());
    int calls = 0;
    while (!set.Load()) {
        ++calls;
        ASSERT_LT(calls, 10);
        EXPECT_TRUE(set.NeedsBuild());
    }
    // Two frames waiting for emitters, then three for effectors; the emitters are not decoded again.
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(source.groups[e["emitterGroup"].asUInt()].requests, 3);
    EXPECT_EQ(source.groups[e["effectorGroup"].asUInt()].requests, 4);
    EXPECT_EQ(set.EmitterDefinitionCount(), e["emitters"].size());
}

TEST(ParticleDefinitionSet, WithoutSourceOrHandleLoadIsFalse)
{
    ScriptedSource source;
    ArchiveHandle handle;
    ParticleDefinitionSet noSource(nullptr, &handle, Settings());
    ParticleDefinitionSet noHandle(&source, nullptr, Settings());
    EXPECT_FALSE(noSource.Load());
    EXPECT_FALSE(noHandle.Load());
}

TEST(ParticleDefinitionSet, AFileIdCapacityAboveTheLimitIsRefusedNotAllocated)
{
    const Json::Value& e = Expected();
    ScriptedSource source;
    source.groups[e["emitterGroup"].asUInt()].fileIdLimit = ParticleDefinitionSet::kMaxDefinitions + 1;
    ArchiveHandle handle;
    ParticleDefinitionSet set(&source, &handle, Settings());
    EXPECT_TRUE(set.Load());
    EXPECT_TRUE(set.DecodedEmitters().empty());
    EXPECT_EQ(set.DecodedEffectors().size(), e["effectorCount"].asUInt());
}

TEST(ParticleDefinitionSet, TruncationAtEveryOffsetLeavesTheDefaults)
{
    for (const Json::Value& x : Expected()["emitters"]) {
        const std::vector<uint8_t> bytes = ReadFile(x["file"].asString());
        for (size_t n = 0; n < bytes.size(); ++n) {
            DecodedEmitterDefinition d;
            d.id = 42;
            d.list1 = { 9 };
            EXPECT_FALSE(ParticleDefinitionSet::DecodeEmitter(d, { bytes.data(), n })) << x["file"] << " " << n;
            EXPECT_EQ(d.id, 42);
            EXPECT_EQ(d.list1, std::vector<int32_t> { 9 });
            EXPECT_EQ(d.sizeRange[1], 0);
            EXPECT_EQ(d.startColour, 0u);
        }
    }
    for (const Json::Value& x : Expected()["effectors"]) {
        const std::vector<uint8_t> bytes = ReadFile(x["file"].asString());
        for (size_t n = 0; n < bytes.size(); ++n) {
            DecodedEffectorDefinition d;
            EXPECT_FALSE(ParticleDefinitionSet::DecodeEffector(d, { bytes.data(), n })) << x["file"] << " " << n;
            EXPECT_EQ(d.range, 0);
            EXPECT_EQ(d.direction[0], 0.0f);
        }
    }
}

// Packed angles against hand-worked values of both branches.
TEST(ParticleDefinitionSet, PackedAngles)
{
    constexpr float k = 0.0003834952f;
    struct Case {
        uint16_t packed;
        int32_t steps;
    };
    const Case cases[] = {
        { 0x0000, 0 },       { 0x0001, 8 },         { 0x0400, 8192 },      { 0x0401, 8200 - 16384 },
        { 0x07FF, 16376 - 16384 }, { 0x8000, 0 },   { 0x8001, 16384 - 16376 }, { 0x8401, 16384 - 8184 - 16384 },
        { 0xFFFF, 16384 - 8 - 16384 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParticlePackedAngle(c.packed), float(c.steps) * k) << std::hex << c.packed;
}

} // namespace
} // namespace hvn
