// Particle definition files written by the independent builder in tools/world/particles.py,
// loaded through a scripted archive source: every decoded and runtime field equals the builder's
// value, broken files keep their defaults, and the load waits while a group is Pending.

#include "ParticleFixtures.h"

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

using namespace particle_fixtures;

// Both groups of one archive: each Pending for its own number of RequestGroup calls, then Ready.
class ScriptedSource final : public StaticTableSource {
public:
    // Fills both groups from the builder's manifest. The id limit comes from the manifest's count
    // and not from the files stored, so an id below the limit that has no file is answered with
    // NotFound by FetchOrRequestFile.
    ScriptedSource()
    {
        const Json::Value& e = Expected();
        groups[e["emitterGroup"].asUInt()].fileIdLimit = e["emitterCount"].asUInt();
        groups[e["effectorGroup"].asUInt()].fileIdLimit = e["effectorCount"].asUInt();
        for (const Json::Value& x : e["emitters"])
            groups[e["emitterGroup"].asUInt()].files[x["id"].asUInt()] = ReadFile(x["file"].asString());
        for (const Json::Value& name : e["broken"]) {
            const std::string n = name.asString();
            // The id is the digits after the first '-', and stoul stops at the next other
            // character: a name of the form "a-12.b" gives 12. Broken files go in after the good
            // emitters and share their group, so one with the same id would replace the good file.
            groups[e["emitterGroup"].asUInt()].files[std::stoul(n.substr(n.find('-') + 1))] = ReadFile(n);
        }
        for (const Json::Value& x : e["effectors"])
            groups[e["effectorGroup"].asUInt()].files[x["id"].asUInt()] = ReadFile(x["file"].asString());
    }

    // pendingCalls counts down to zero as requests come in, while requests counts them all,
    // Pending or Ready, so a test can tell how often the set asked.
    struct Group {
        int pendingCalls = 0;
        uint32_t fileIdLimit = 0;
        std::map<uint32_t, std::vector<uint8_t>> files;
        int requests = 0;
    };

    ArchiveStatus RequestGroup(ArchiveHandle&, uint32_t group) override
    {
        // operator[] creates an empty group for a number not in the manifest. Such a group is
        // Ready at once, with limit 0 and no files.
        Group& g = groups[group];
        ++g.requests;
        if (g.pendingCalls > 0) {
            --g.pendingCalls;
            return ArchiveStatus::Pending;
        }
        return ArchiveStatus::Ready;
    }
    ArchiveStatus RequireIndex(ArchiveHandle&) override { return ArchiveStatus::Ready; }
    // A const method cannot use operator[], so a group that neither the constructor nor a request
    // has created throws here.
    uint32_t FileIdLimit(const ArchiveHandle&, uint32_t group) const override { return groups.at(group).fileIdLimit; }
    ArchiveStatus FetchOrRequestFile(DataBlockRef& out, ArchiveHandle&, uint32_t group, uint32_t file) override
    {
        auto it = groups[group].files.find(file);
        // On NotFound `out` is left as the caller passed it.
        if (it == groups[group].files.end())
            return ArchiveStatus::NotFound;
        out = MakeSharedBlock(it->second);
        return ArchiveStatus::Ready;
    }

    std::map<uint32_t, Group> groups;
};

TEST(ParticleDefinitionSet, EveryDecodedAndRuntimeFieldEqualsTheBuilders)
{
    // The set is given the addresses of the source and the handle, so both are declared before it
    // and destroyed after it.
    ScriptedSource source;
    ArchiveHandle handle;
    ParticleDefinitionSet set(&source, &handle, Settings());
    ASSERT_TRUE(set.NeedsBuild());
    ASSERT_TRUE(set.Load());
    ExpectLoadedAndBuilt(set);
    // After Load alone the decoded lists still hold entries, as BrokenFilesKeepTheirDefaults
    // relies on. Here they must be empty, because the set has been built by now.
    EXPECT_TRUE(set.DecodedEmitters().empty());
    EXPECT_TRUE(set.DecodedEffectors().empty());
    EXPECT_FALSE(set.NeedsBuild());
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
        // A copy, because the manifest is shared and const. Only the id differs between the
        // defaults of one broken file and another: it is the file's own id, which a failed decode
        // must keep.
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
        // Bounds the loop, so a load that never finishes fails the test instead of hanging it.
        ASSERT_LT(calls, 10);
        EXPECT_TRUE(set.NeedsBuild());
    }
    // Two frames waiting for emitters, then three for effectors; the emitters are not decoded again.
    EXPECT_EQ(calls, 5);
    // Loads 1 and 2 stop at the emitters. Load 3 finds them Ready and goes on to the effectors in
    // the same call, which are Pending in loads 3, 4 and 5 and Ready in load 6. That makes 3
    // emitter requests, 4 effector requests and 5 false answers.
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
    // One above the highest accepted limit. The load still completes, with no emitters and with
    // the effectors untouched, so one refused group does not hold up the other.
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
        // n stops one short of the full size, so every length tried is a real truncation, starting
        // with the empty file.
        for (size_t n = 0; n < bytes.size(); ++n) {
            DecodedEmitterDefinition d;
            // Values that differ from the defaults are put in first, so a decoder that cleared or
            // partly wrote the definition before noticing the short input would be caught.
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
    // This is 2 pi / 16384, so `steps` counts 16384ths of a turn and the result is in radians.
    constexpr float k = 0.0003834952f;
    struct Case {
        uint16_t packed;
        int32_t steps;
    };
    // The step count is 8 times the low bits, less 16384 once it passes 8192: 0x0400 gives 8192
    // and stays positive, while 0x0401 gives 8200 - 16384 = -8184. The entries with the top bit
    // set reach the same angles by the other branch: 0x8001 gives 16384 - 16376 = 8, as 0x0001
    // does.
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
