/*
 * Turns six cube-face images into nine spherical-harmonic coefficients per colour channel and
 * packs them as one square's lighting. The faces come either from one wide read-back image, cut up
 * by AdoptReadback, or one at a time through AddFace, whose caller keeps the pixels alive.
 * ComputeSquareLighting runs the projection, which checks the whole set before it reads a pixel,
 * so a refused set leaves the default lighting in place. AddFace tests only for a free place, so
 * borrowed faces are first checked in the projection.
 */
#include "scene/ProbeImageSet.h"

#include "gl/TextureFormat.h"
#include "scene/EnvironmentRecord.h"

#include <climits>
#include <cmath>
#include <utility>

namespace hvn {

namespace {

// The directions of the texel in row j, column k of each face, with s = (2k + 1) / N - 1 and
// t = (2j + 1) / N - 1, in face order +X, -X, +Y, -Y, +Z, -Z.
void FaceDirection(int32_t face, float s, float t, float& x, float& y, float& z)
{
    // The result lies on a cube of half-width 1, so its length runs from 1 at the face centre
    // towards sqrt(3) at a corner; the caller must normalise it before evaluating the basis.
    switch (face) {
    case 0: x = 1.0f; y = -t; z = -s; break;
    case 1: x = -1.0f; y = -t; z = s; break;
    case 2: x = s; y = 1.0f; z = t; break;
    case 3: x = s; y = -1.0f; z = -t; break;
    case 4: x = -s; y = -t; z = -1.0f; break;
    default: x = s; y = -t; z = 1.0f; break;
    }
}

// Expects a unit vector: the constant in out[6] stands for a multiple of x * x + y * y + z * z,
// which holds only at length 1.
void EvaluateBasis(float x, float y, float z, float out[9])
{
    out[0] = 0.2820948f;
    out[1] = -0.48860252f * y;
    out[2] = 0.48860252f * z;
    out[3] = -0.48860252f * x;
    out[4] = 1.0925485f * x * y;
    out[5] = -1.0925485f * y * z;
    out[6] = 0.9461747f * z * z - 0.31539157f;
    out[7] = -1.0925485f * x * z;
    out[8] = 0.54627424f * (x * x - y * y);
}

// 1 / sqrt(value), refined by one Newton step as the shaders' fast path does.
float ReciprocalSquareRoot(float value)
{
    float y = 1.0f / std::sqrt(value);
    return y * (1.5f - 0.5f * value * y * y);
}

bool FaceReadable(const ProbeFaceImage& face, int32_t side, int32_t texelBytes)
{
    if (face.pixels == nullptr || face.width < side || face.height < side)
        return false;
    // Compared in 64 bits so that a large side cannot overflow; a negative stride fails here too.
    return int64_t(face.rowStride) >= int64_t(side) * texelBytes;
}

} // namespace

int32_t ProbeTexelBytes(int32_t format)
{
    if (format != int32_t(TextureFormatId::kRgba8) && format != int32_t(TextureFormatId::kSrgb8Alpha8)
        && format != int32_t(TextureFormatId::kRgb8))
        return 0;
    const TextureFormatInfo* info = FindTextureFormat(uint32_t(format));
    return info != nullptr ? int32_t(info->bitsPerPixel / 8) : 0;
}

bool ProbeImageSet::AdoptReadback(std::unique_ptr<uint8_t[]> pixels, size_t byteCount, int32_t width, int32_t height,
                                  int32_t format, int32_t rowStride)
{
    // Emptied before any check, so a refusal also drops the faces of an earlier read-back, whose
    // pointers would otherwise dangle.
    m_faceCount = 0;
    m_pixels.reset();
    const int32_t texelBytes = ProbeTexelBytes(format);
    if (pixels == nullptr || texelBytes == 0 || height <= 0 || int64_t(width) != int64_t(height) * kFaceCount)
        return false;
    const int64_t packedStride = int64_t(width) * texelBytes;
    // A negative stride is not replaced and fails the next test.
    const int64_t stride = rowStride == 0 ? packedStride : int64_t(rowStride);
    if (stride < packedStride || stride > INT32_MAX)
        return false;
    // The last row needs only its own texels, not a whole stride.
    if (uint64_t(stride) * uint64_t(height - 1) + uint64_t(packedStride) > byteCount)
        return false;

    m_pixels = std::move(pixels);
    const int32_t faceBytes = int32_t(TextureFormatSize(uint32_t(height), uint32_t(height), uint32_t(format)));
    for (int32_t k = 0; k < kFaceCount; ++k) {
        ProbeFaceImage& face = m_faces[size_t(k)];
        face = ProbeFaceImage {};
        // Each face starts further along the first row and shares the full image's stride: with
        // height 64 and 4-byte texels, face 2 starts at byte 512.
        face.pixels = m_pixels.get() + size_t(k) * size_t(height) * size_t(texelBytes);
        face.rowStride = int32_t(stride);
        // Only a marker: m_pixels is what frees the copy.
        face.ownsPixels = k == 0 ? 1 : 0;
        face.width = height;
        face.height = height;
        face.format = format;
        face.byteSize = faceBytes;
    }
    m_faceCount = kFaceCount;
    return true;
}

bool ProbeImageSet::AddFace(const ProbeFaceImage& face)
{
    if (m_faceCount >= kFaceCount)
        return false;
    m_faces[size_t(m_faceCount)] = face;
    m_faces[size_t(m_faceCount)].ownsPixels = 0;
    ++m_faceCount;
    return true;
}

int32_t ProjectToSphericalHarmonics(const ProbeImageSet& images, float red[9], float green[9], float blue[9])
{
    if (images.FaceCount() != ProbeImageSet::kFaceCount)
        return 1;
    const ProbeFaceImage& first = images.Face(0);
    const int32_t side = first.height;
    const int32_t texelBytes = ProbeTexelBytes(first.format);
    if (first.width != first.height || side <= 0 || texelBytes == 0)
        return 1;
    // Every face is read with the first face's size and format: one that is smaller, or whose
    // rows do not fit its stride, would be read past its pixels.
    for (int32_t i = 0; i < ProbeImageSet::kFaceCount; ++i) {
        if (!FaceReadable(images.Face(i), side, texelBytes) || images.Face(i).format != first.format)
            return 1;
    }

    float sums[3][9] = {};
    float weightSum = 0.0f;
    const float inverseSide = 1.0f / float(side);
    for (int32_t i = 0; i < ProbeImageSet::kFaceCount; ++i) {
        const ProbeFaceImage& face = images.Face(i);
        for (int32_t j = 0; j < side; ++j) {
            const uint8_t* row = face.pixels + size_t(j) * size_t(face.rowStride);
            // Samples at texel centres: a side of 4 gives -0.75, -0.25, 0.25 and 0.75, never the
            // edge itself.
            const float v = float(2 * j + 1) * inverseSide - 1.0f;
            for (int32_t k = 0; k < side; ++k) {
                const float u = float(2 * k + 1) * inverseSide - 1.0f;
                const float q = 1.0f + u * u + v * v;
                // Proportional to the solid angle the texel covers: 4 at the face centre, falling
                // towards 4 / (3 * sqrt(3)), about 0.77, at a corner. The constant 4 cancels in
                // the final scaling.
                const float weight = 4.0f / (q * std::sqrt(q));
                float x = 0.0f;
                float y = 0.0f;
                float z = 0.0f;
                FaceDirection(i, u, v, x, y, z);
                const float scale = ReciprocalSquareRoot(x * x + y * y + z * z);
                float basis[9];
                EvaluateBasis(x * scale, y * scale, z * scale, basis);
                const uint8_t* texel = row + size_t(k) * size_t(texelBytes);
                const float channel[3] = {float(texel[0]) / 256.0f, float(texel[1]) / 256.0f,
                                          float(texel[2]) / 256.0f};
                for (int32_t c = 0; c < 3; ++c) {
                    for (int32_t n = 0; n < 9; ++n)
                        sums[c][n] += weight * basis[n] * channel[c];
                }
                weightSum += weight;
            }
        }
    }

    // Scales the weights to add up to 4 * pi whatever the side. A uniform byte of 128 reads as 0.5
    // and gives a first coefficient of about 0.5 * 0.2820948 * 12.566371 = 1.77.
    const float normalise = 12.566371f / weightSum;
    float* outputs[3] = {red, green, blue};
    for (int32_t c = 0; c < 3; ++c) {
        for (int32_t n = 0; n < 9; ++n)
            outputs[c][n] = sums[c][n] * normalise;
    }
    return 0;
}

SquareLightingResult ComputeSquareLighting(const ProbeImageSet& images, uint8_t squareX, uint8_t squareZ,
                                           SharedPtr<EnvironmentRecord> environment)
{
    SquareLightingResult result;
    result.squareX = squareX;
    result.squareZ = squareZ;
    SphericalHarmonicsLighting::InitDefault(result.lighting);
    float red[9];
    float green[9];
    float blue[9];
    if (ProjectToSphericalHarmonics(images, red, green, blue) == 0)
        SphericalHarmonicsLighting::FromColourCoefficients(red, green, blue, result.lighting);
    // The key reads the pointer before the move below gives the reference away.
    result.key = SquareLightingKey(environment.Get(), squareX, squareZ);
    result.environment = std::move(environment);
    return result;
}

} // namespace hvn
