/*
 * Packs nine spherical harmonics coefficients per colour channel into seven shader vectors and
 * blends such blocks over time. One constexpr packing serves both the built-in light, worked out
 * at compile time, and callers with coefficients of their own. SampleRamp chooses the source, the
 * target or a Lerp of the two by the clock, and LightingRamp samples through it.
 */
#include "models/render/SphericalHarmonicsLighting.h"

#include <cstddef>

namespace hvn {

namespace {

// The published L2 irradiance packing constants, evaluated with pi taken as 3.142 as the
// shaders expect.
constexpr float kK0 = 0.2820765f;
constexpr float kK1 = 0.3257139f;
constexpr float kK2 = 0.27311942f;
constexpr float kK3 = 0.07884278f;
constexpr float kK4 = 0.13655971f;
// Three times kK3: c[6] scales a term of the form 3z² - 1, whose z² part goes into a quadratic
// vector and whose constant part into the w of the linear one.
constexpr float kK5 = 0.23652834f;

constexpr float kDefaultRed[9] = {1.3302392f,   -0.44519386f, 0.019381201f, 0.093586482f, -0.032141857f,
                                  -0.014313024f, 0.098658480f, 0.037541632f, 0.27928373f};
constexpr float kDefaultGreen[9] = {1.9653078f,  -0.69436967f, 0.0075910781f, 0.14445054f, -0.050623804f,
                                    0.014076753f, 0.19546963f,  0.024767550f,  0.52090800f};
constexpr float kDefaultBlue[9] = {2.5657918f,  -1.1702732f, 0.052266583f,  0.060212087f, 0.068840407f,
                                   0.049855206f, 0.24441338f, -0.013941364f, 0.59071380f};

// The packing of FromColourCoefficients, which the built-in light is made with when the program
// is compiled.
constexpr void PackColourCoefficients(const float red[9], const float green[9], const float blue[9],
                                      SphericalHarmonicsLighting& out)
{
    const float* channels[3] = {red, green, blue};
    for (int k = 0; k < 3; ++k) {
        const float* c = channels[k];
        // For the built-in red, w is 0.2820765 * 1.3302392 - 0.07884278 * 0.09865848, about
        // 0.3675.
        out.vectors[k] = Vector4f {-kK1 * c[3], -kK1 * c[1], kK1 * c[2], kK0 * c[0] - kK3 * c[6]};
        out.vectors[3 + k] = Vector4f {kK2 * c[4], -kK2 * c[5], kK5 * c[6], -kK2 * c[7]};
    }
    out.vectors[6] = Vector4f {kK4 * red[8], kK4 * green[8], kK4 * blue[8], 1.0f};
}

constexpr SphericalHarmonicsLighting PackDefault()
{
    SphericalHarmonicsLighting lighting {};
    PackColourCoefficients(kDefaultRed, kDefaultGreen, kDefaultBlue, lighting);
    return lighting;
}

} // namespace

// constinit makes the build fail if the packing stops being a constant expression, so static
// objects elsewhere can copy this light during their own construction.
constinit const SphericalHarmonicsLighting SphericalHarmonicsLighting::s_default = PackDefault();

void SphericalHarmonicsLighting::FromColourCoefficients(const float red[9], const float green[9], const float blue[9],
                                                        SphericalHarmonicsLighting& out)
{
    PackColourCoefficients(red, green, blue, out);
}

const SphericalHarmonicsLighting& SphericalHarmonicsLighting::Neutral()
{
    // Built once, on the first call. The constant term of each channel is 1 and the rest stays 0,
    // including the last w, where the packing writes 1.
    static const SphericalHarmonicsLighting neutral = [] {
        SphericalHarmonicsLighting block {};
        for (int k = 0; k < 3; ++k)
            block.vectors[k] = Vector4f {0.0f, 0.0f, 0.0f, 1.0f};
        return block;
    }();
    return neutral;
}

void SphericalHarmonicsLighting::Copy(SphericalHarmonicsLighting& destination, const SphericalHarmonicsLighting& source)
{
    for (size_t i = 0; i < 7; ++i)
        destination.vectors[i] = source.vectors[i];
}

void SphericalHarmonicsLighting::Lerp(SphericalHarmonicsLighting& result, const SphericalHarmonicsLighting& a,
                                      const SphericalHarmonicsLighting& b, float t)
{
    for (size_t i = 0; i < 7; ++i) {
        const Vector4f& from = a.vectors[i];
        const Vector4f& to = b.vectors[i];
        // The whole vector is computed before it is stored, so result may be the same object as a
        // or b.
        result.vectors[i] = Vector4f {from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t,
                                      from.z + (to.z - from.z) * t, from.w + (to.w - from.w) * t};
    }
}

void SphericalHarmonicsLighting::SampleRamp(SphericalHarmonicsLighting& result, uint64_t start,
                                            const SphericalHarmonicsLighting& source, uint64_t end,
                                            const SphericalHarmonicsLighting& target, uint64_t now)
{
    // Testing the end first lets a ramp with equal start and end give its target instead of
    // dividing by zero.
    if (now >= end) {
        Copy(result, target);
        return;
    }
    if (now < start) {
        Copy(result, source);
        return;
    }
    // Here start <= now < end, so neither unsigned difference wraps. With start 1000, end 1750 and
    // now 1375, t is 375 / 750 = 0.5.
    const float t = float(double(now - start) / double(end - start));
    Lerp(result, source, target, t);
}

} // namespace hvn
