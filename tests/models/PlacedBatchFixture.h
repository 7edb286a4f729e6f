#pragma once
// What tools/world/placed_batch.py says placing the test world's models over a square must give.

#include "support/TreePaths.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <string>

namespace hvn::test {

inline const Json::Value& PlacedBatchFixture()
{
    static const Json::Value root = [] {
        Json::Value value;
        std::ifstream in(std::string(KILN_PLACED_BATCH) + "/placed-batch.json");
        Json::CharReaderBuilder builder;
        std::string errors;
        EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors;
        return value;
    }();
    return root;
}

} // namespace hvn::test
