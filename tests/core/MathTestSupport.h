#pragma once

// Helpers shared by the maths tests: random values, and conversion to GLM, the independent
// reference. GLM uses column vectors; its matrix memory holds column i where ours holds row i,
// so the same 16 floats describe the same transform in both.
#include "core/Matrix44.h"
#include "core/Vector3f.h"

#include <gtest/gtest.h>

#define GLM_FORCE_SILENT_WARNINGS
#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cstring>
#include <random>

namespace hvn::test {

inline glm::mat4 ToGlm(const Matrix44& m)
{
    return glm::make_mat4(m.m);
}

inline glm::dmat4 ToGlmDouble(const Matrix44& m)
{
    return glm::dmat4(glm::make_mat4(m.m));
}

inline Matrix44 FromGlm(const glm::mat4& g)
{
    Matrix44 m;
    std::memcpy(m.m, glm::value_ptr(g), sizeof m.m);
    return m;
}

inline glm::vec3 ToGlm(const Vector3f& v)
{
    return { v.x, v.y, v.z };
}

class Random {
public:
    explicit Random(uint32_t seed)
        : m_engine(seed)
    {
    }

    float Uniform(float low, float high) { return std::uniform_real_distribution<float>(low, high)(m_engine); }
    int Integer(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_engine); }
    Vector3f Vector(float low, float high) { return { Uniform(low, high), Uniform(low, high), Uniform(low, high) }; }

    Matrix44 Matrix(float low, float high)
    {
        Matrix44 m;
        for (float& value : m.m)
            value = Uniform(low, high);
        return m;
    }

    std::mt19937& Engine() { return m_engine; }

private:
    std::mt19937 m_engine;
};

// Compares every element with a tolerance relative to the larger magnitude.
inline void ExpectMatrixNear(const Matrix44& actual, const Matrix44& expected, float tolerance, const char* what)
{
    for (int i = 0; i < 16; ++i) {
        const float scale = std::max(1.0f, std::fabs(expected.m[i]));
        EXPECT_NEAR(actual.m[i], expected.m[i], tolerance * scale) << what << ", element " << i;
    }
}

} // namespace hvn::test
