#pragma once

// The skeleton, frame and curve files written by tools/world_content.py animations, with the
// values its independent reference computes, and helpers to decode and compare them.
#include "core/HeapShared.h"
#include "core/Matrix44.h"
#include "core/PacketBuffer.h"
#include "models/Skeleton.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <iterator>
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
    EXPECT_TRUE(in.good()) << file;
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

inline const Json::Value& AnimationExpected()
{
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

} // namespace hvn::test
