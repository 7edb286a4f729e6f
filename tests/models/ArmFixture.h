/*
 * Loads the arm's files and compares skinned vertices with a JSON reference. ArmPath places names
 * under the KILN_ARM_ANIMATION directory, and both the byte reader and the JSON reader go through
 * it. ExpectSkinned takes its rest vertices from the same cached JSON root that tests read their
 * expected values from.
 */
#pragma once

// The arm of tools/world/arm_animation.py: its files, the reference's JSON and the check of
// skinned positions against it.
#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "models/BoneMap.h"
#include "models/PoseBuffer.h"
#include "models/Skeleton.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace hvn {

inline std::string ArmPath(const std::string& name)
{
    return std::string(KILN_ARM_ANIMATION) + "/" + name;
}

inline std::vector<uint8_t> ArmBytes(const std::string& name)
{
    std::ifstream in(ArmPath(name), std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

inline const Json::Value& ArmExpected()
{
    // The function-local static is filled on the first call, so a failed parse is reported by the
    // test that happens to call first.
    static const Json::Value root = [] {
        Json::Value value;
        std::ifstream in(ArmPath("arm-animation.json"));
        Json::CharReaderBuilder builder;
        std::string errors;
        EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors;
        return value;
    }();
    return root;
}

inline SharedPtr<const Skeleton> LoadSkeleton(const std::string& file, int32_t id = 1)
{
    std::vector<uint8_t> bytes = ArmBytes(file);
    auto skeleton = MakeHeapShared<Skeleton>();
    PacketBuffer buffer = PacketBuffer::View(bytes.data(), bytes.size());
    EXPECT_TRUE(skeleton->Decode(id, buffer)) << file;
    return skeleton;
}

inline BoneMap MapOf(const Json::Value& pairs)
{
    BoneMap map;
    for (const Json::Value& pair : pairs)
        map.Insert(uint16_t(pair[0].asUInt()), uint16_t(pair[1].asUInt()));
    return map;
}

inline void ExpectSkinned(const std::vector<BoneTransform>& slots, const Json::Value& expected, const std::string& what)
{
    const Json::Value& vertices = ArmExpected()["vertices"];
    // An ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(vertices.size(), expected.size());
    for (Json::ArrayIndex i = 0; i < vertices.size(); ++i) {
        // The fourth number of a reference vertex is its index into slots, so slots must reach the
        // highest one named there.
        const BoneTransform& t = slots[vertices[i][3].asUInt()];
        float p[3] = { vertices[i][0].asFloat(), vertices[i][1].asFloat(), vertices[i][2].asFloat() };
        for (int j = 0; j < 3; ++j) {
            // Row vector times matrix: axis 0 takes linear[0], linear[3] and linear[6], then adds
            // translation[0].
            float skinned = p[0] * t.linear[j] + p[1] * t.linear[3 + j] + p[2] * t.linear[6 + j] + t.translation[j];
            EXPECT_NEAR(skinned, expected[i][j].asFloat(), 1e-4f) << what << " vertex " << i << " axis " << j;
        }
    }
}

} // namespace hvn
