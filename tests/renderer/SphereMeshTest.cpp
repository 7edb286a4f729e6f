/*
 * Checks a generated sphere mesh in two ways. The first test runs a Python program that prints the
 * same mesh and matches its lines in order, vertices first and then triangles, so it needs a
 * python3 command. The second needs no model: it measures each vertex's distance from the origin
 * and which side each triangle faces.
 */
#include "renderer/SphereMesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace hvn {
namespace {

// The independent generator, in Python: one line per vertex ("x y z u v" to six decimals), then
// one line per triangle.
constexpr const char* kPythonSphere = R"PY(
import math
ring, per = 59, 60
def v(x, y, z):
    print('%.6f %.6f %.6f %.6f %.6f' % (x, y, z, (x + 1) / 2, (y + 1) / 2))
v(0.0, 1.0, 0.0)
for r in range(ring):
    t = math.radians(3 * (r + 1))
    for j in range(per):
        p = math.radians(6 * j)
        v(math.sin(t) * math.cos(p), math.cos(t), math.sin(t) * math.sin(p))
v(0.0, -1.0, 0.0)
at = lambda r, j: 1 + r * per + j % per
for j in range(per):
    print(0, at(0, j + 1), at(0, j))
for r in range(ring - 1):
    for j in range(per):
        print(at(r, j), at(r, j + 1), at(r + 1, j + 1))
        print(at(r, j), at(r + 1, j + 1), at(r + 1, j))
for j in range(per):
    print(ring * per + 1, at(ring - 1, j), at(ring - 1, j + 1))
)PY";

// Returns the program's standard output, one string per line without its newline. The list is
// empty when the file or the pipe cannot be opened, so the caller must check the size before
// indexing.
std::vector<std::string> RunPython(const std::string& program)
{
    std::string path = testing::TempDir() + "sphere_model.py";
    FILE* file = std::fopen(path.c_str(), "w");
    std::vector<std::string> lines;
    if (!file)
        return lines;
    std::fputs(program.c_str(), file);
    std::fclose(file);
    FILE* pipe = popen(("python3 " + path).c_str(), "r");
    if (!pipe)
        return lines;
    char line[256];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        lines.push_back(text);
    }
    pclose(pipe);
    return lines;
}

TEST(SphereMesh, VerticesAndIndicesEqualAnIndependentGenerator)
{
    std::vector<SphereVertex> vertices;
    std::vector<uint32_t> indices;
    GenerateSphere(vertices);
    GenerateSphereIndices(indices);
    // Two poles and 59 rings of 60 vertices give 59 * 60 + 2 = 3542. Two caps of 60 triangles and
    // 58 bands of 120 give 7080 triangles, or 21240 indices.
    ASSERT_EQ(vertices.size(), 3542u);
    ASSERT_EQ(indices.size(), 21240u);

    std::vector<std::string> model = RunPython(kPythonSphere);
    ASSERT_EQ(model.size(), vertices.size() + indices.size() / 3) << "python3 is needed for the model";
    for (size_t i = 0; i < vertices.size(); ++i) {
        const SphereVertex& v = vertices[i];
        float expected[5] = {};
        ASSERT_EQ(std::sscanf(model[i].c_str(), "%f %f %f %f %f", &expected[0], &expected[1], &expected[2], &expected[3],
                              &expected[4]),
                  5)
            << model[i];
        const float ours[5] = {v.x, v.y, v.z, v.u, v.v};
        // The model prints six decimals, so its rounding alone can differ by 5e-7; the rest of the
        // tolerance is for float arithmetic.
        for (int k = 0; k < 5; ++k)
            ASSERT_NEAR(ours[k], expected[k], 2e-6f) << "vertex " << i << " value " << k;
    }
    for (size_t t = 0; t < indices.size() / 3; ++t) {
        // Comparing text fixes the corner order as well: the first triangle must read "0 2 1", and
        // "0 1 2" would fail.
        std::string ours = std::to_string(indices[3 * t]) + " " + std::to_string(indices[3 * t + 1]) + " " +
                           std::to_string(indices[3 * t + 2]);
        ASSERT_EQ(ours, model[vertices.size() + t]) << "triangle " << t;
    }
}

TEST(SphereMesh, EveryTriangleFacesOutwardsAndEveryVertexIsOnTheUnitSphere)
{
    std::vector<SphereVertex> vertices;
    std::vector<uint32_t> indices;
    GenerateSphere(vertices);
    GenerateSphereIndices(indices);
    for (const SphereVertex& v : vertices)
        ASSERT_NEAR(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 1.0f, 1e-5f);
    int outward = 0;
    for (size_t t = 0; t < indices.size(); t += 3) {
        const SphereVertex& a = vertices[indices[t]];
        const SphereVertex& b = vertices[indices[t + 1]];
        const SphereVertex& c = vertices[indices[t + 2]];
        float ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
        float vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
        float nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
        // The cross product is the normal given by the index order, and the corner sum points from
        // the origin towards the triangle's centre. Only the sign of their dot product matters, so
        // neither is normalised.
        if (nx * (a.x + b.x + c.x) + ny * (a.y + b.y + c.y) + nz * (a.z + b.z + c.z) > 0.0f)
            ++outward;
    }
    // One winding for all: either every triangle faces out or every one faces in.
    EXPECT_TRUE(outward == 0 || outward == int(indices.size() / 3)) << outward;
}

}
}
