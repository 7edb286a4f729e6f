/*
 * Reads animation fixtures by name, decodes skeletons from them and compares results with expected
 * numbers. The parsed expected.json is the index: a test looks up an entry there, takes the binary
 * file's name from it, reads and decodes those bytes, then passes the result and the entry's
 * values to an Expect helper. That JSON is the only state the tests share through these helpers. A
 * failed ASSERT inside a helper returns from the helper alone, so the calling test carries on
 * after the recorded failure.
 */
#pragma once

// The skeleton, frame and curve files written by tools/world_content.py animations, with the
// values its independent reference computes, and helpers to decode and compare them.
#include "core/HeapShared.h"
#include "core/Matrix44.h"
#include "core/PacketBuffer.h"
#include "models/AnimationChannel.h"
#include "models/Skeleton.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace hvn::test {

inline std::string AnimationFixturePath(const std::string& name)
{
    return std::string(KILN_ANIMATION_FIXTURES) + "/" + name;
}

inline std::vector<uint8_t> AnimationFixtureBytes(const std::string& file)
{
    std::ifstream in(AnimationFixturePath(file), std::ios::binary);
    // EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns one. A file that does not open is recorded as a failure and gives an
    // empty vector.
    EXPECT_TRUE(in.good()) << file;
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

inline const Json::Value& AnimationExpected()
{
    // Parsed on the first call and kept for the run, so a parse error is reported only once. Being
    // const, a lookup of a missing member gives a null value and inserts nothing.
    static const Json::Value root = [] {
        Json::Value value;
        std::ifstream in(AnimationFixturePath("expected.json"));
        Json::CharReaderBuilder builder;
        std::string errors;
        EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors;
        return value;
    }();
    return root;
}

inline SharedPtr<Skeleton> DecodeSkeletonBytes(const std::vector<uint8_t>& bytes, int32_t id = 1)
{
    SharedPtr<Skeleton> skeleton = MakeHeapShared<Skeleton>();
    PacketBuffer buffer = PacketBuffer::View(bytes.data(), bytes.size());
    if (!skeleton->Decode(id, buffer))
        return nullptr;
    return skeleton;
}

// The decoded fixture skeleton `name`; empty when it is refused.
inline SharedPtr<Skeleton> FixtureSkeleton(const std::string& name)
{
    return DecodeSkeletonBytes(AnimationFixtureBytes(AnimationExpected()["skeletons"][name]["file"].asString()));
}

inline void ExpectMatrixNear(const Matrix44& actual, const Json::Value& expected, float tolerance,
                             const std::string& what)
{
    ASSERT_EQ(expected.size(), 16u) << what;
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual.m[i], expected[i].asFloat(), tolerance) << what << " element " << i;
}

inline void ExpectMatrixNear(const Matrix44& actual, const Matrix44& expected, float tolerance, const std::string& what)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual.m[i], expected.m[i], tolerance) << what << " element " << i;
}

inline void ExpectVectorNear(const Vector3f& actual, const Json::Value& expected, float tolerance, const std::string& what)
{
    EXPECT_NEAR(actual.x, expected[0].asFloat(), tolerance) << what;
    EXPECT_NEAR(actual.y, expected[1].asFloat(), tolerance) << what;
    EXPECT_NEAR(actual.z, expected[2].asFloat(), tolerance) << what;
}

// Samples against the reference's, transform by transform; the pivots only when withExtra.
inline void ExpectSamplesMatch(std::span<const AnimationSample> samples, const Json::Value& expected, float tolerance,
                        bool withExtra)
{
    // Stops here on a size mismatch, since the loop indexes both sides with the same i.
    ASSERT_EQ(samples.size(), expected.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        // The cast picks one of the integer overloads of operator[]; a plain size_t would be
        // ambiguous.
        const Json::Value& e = expected[Json::ArrayIndex(i)];
        const AnimationSample& s = samples[i];
        const std::string where = "transform " + e["id"].asString();
        EXPECT_EQ(s.id, e["id"].asInt()) << where;
        ExpectVectorNear(s.value, e["value"], tolerance, where + " value");
        ExpectVectorNear(s.cosines, e["cosines"], tolerance, where + " cosines");
        // Compared component by component, so q and -q count as different although they are the
        // same rotation.
        EXPECT_NEAR(s.rotation.x, e["rotation"][0].asFloat(), tolerance) << where;
        EXPECT_NEAR(s.rotation.y, e["rotation"][1].asFloat(), tolerance) << where;
        EXPECT_NEAR(s.rotation.z, e["rotation"][2].asFloat(), tolerance) << where;
        EXPECT_NEAR(s.rotation.w, e["rotation"][3].asFloat(), tolerance) << where;
        EXPECT_EQ(s.mode, e["mode"].asInt()) << where;
        EXPECT_EQ(s.link, e["link"].asInt()) << where;
        if (withExtra)
            ExpectVectorNear(s.extra, e["extra"], tolerance, where + " pivot");
    }
}

} // namespace hvn::test
