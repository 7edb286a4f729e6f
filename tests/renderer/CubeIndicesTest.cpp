/*
 * Checks the 36 indices written for a cube by rebuilding its geometry from them: every six must
 * form one face, the faces must all differ, and each triangle must face inwards.
 */
#include "renderer/CubeIndices.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace hvn {
namespace {

// Bits 0, 1 and 2 of the vertex number are x, y and z, so vertex 5 is {1, 0, 1}.
std::array<int, 3> Corner(int vertex)
{
    return {vertex & 1, (vertex >> 1) & 1, (vertex >> 2) & 1};
}

TEST(WriteCubeIndices, TwelveTrianglesCoverTheSixFacesWoundTowardsTheInside)
{
    // Bases other than 0 show that the offset is added to every index.
    for (uint16_t base : {uint16_t(0), uint16_t(8), uint16_t(24)}) {
        SCOPED_TRACE(base);
        uint16_t indices[36] = {};
        WriteCubeIndices(indices, base);
        std::set<std::pair<int, int>> faces;
        for (int face = 0; face < 6; ++face) {
            // Both triangles of a face share one axis value: which axis and value is the face.
            std::set<int> corners;
            for (int i = face * 6; i < face * 6 + 6; ++i) {
                ASSERT_GE(indices[i], base);
                ASSERT_LT(indices[i], base + 8);
                corners.insert(indices[i] - base);
            }
            // Two triangles that make a quad share two corners, so six indices leave four distinct
            // ones.
            ASSERT_EQ(corners.size(), 4u);
            for (int axis = 0; axis < 3; ++axis) {
                std::set<int> values;
                for (int corner : corners)
                    values.insert(Corner(corner)[size_t(axis)]);
                if (values.size() == 1)
                    faces.insert({axis, *values.begin()});
            }
            for (int triangle = 0; triangle < 2; ++triangle) {
                std::array<int, 3> a = Corner(indices[face * 6 + triangle * 3] - base);
                std::array<int, 3> b = Corner(indices[face * 6 + triangle * 3 + 1] - base);
                std::array<int, 3> c = Corner(indices[face * 6 + triangle * 3 + 2] - base);
                std::array<int, 3> u {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
                std::array<int, 3> v {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
                // The cross product of two edges. A triangle with no area gives zero here and
                // fails the strict test below.
                std::array<int, 3> normal {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
                // Twice the face centre minus twice the vertex points inside the cube.
                double inward = 0;
                for (int axis = 0; axis < 3; ++axis)
                    inward += normal[size_t(axis)] * (1.0 - 2.0 * a[size_t(axis)]);
                EXPECT_GT(inward, 0.0) << "face " << face << " triangle " << triangle;
            }
        }
        // A repeated face, or four corners that lie on no face, would leave fewer than six
        // entries.
        EXPECT_EQ(faces.size(), 6u);
    }
    uint16_t indices[36] = {};
    WriteCubeIndices(indices, 8);
    // Pins the exact start of the order. Less the base these are corners 2, 0 and 1, on the z = 0
    // face, whose normal (0, 0, 1) points into the cube.
    EXPECT_EQ((std::array<uint16_t, 3> {indices[0], indices[1], indices[2]}), (std::array<uint16_t, 3> {10, 8, 9}));
}

}
}
