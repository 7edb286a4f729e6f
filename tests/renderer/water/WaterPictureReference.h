#pragma once
// The water picture reference that tools/water_picture_reference.py computes at build time (the
// lit surface samples, the mirrored quad and the mirrored model), read once per test program, and
// its matrices and vectors as the renderer takes them.

#include "core/Matrix44.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <array>
#include <fstream>
#include <string>

namespace hvn::test {

inline const Json::Value& WaterPictureReference()
{
    static const Json::Value root = [] {
        Json::Value value;
        std::ifstream in(std::string(KILN_WATER_PICTURE_REFERENCE) + "/water-picture.json");
        Json::CharReaderBuilder builder;
        std::string errors;
        EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors;
        return value;
    }();
    return root;
}

// A matrix from its sixteen numbers, in the order Matrix44 keeps them.
inline Matrix44 WaterPictureMatrix(const Json::Value& values)
{
    Matrix44 m;
    for (Json::ArrayIndex i = 0; i < 16; ++i)
        m.m[i] = values[i].asFloat();
    return m;
}

inline std::array<float, 3> WaterPictureVec3(const Json::Value& values)
{
    return {values[0].asFloat(), values[1].asFloat(), values[2].asFloat()};
}

} // namespace hvn::test
