#pragma once

#include "core/SharedPtr.h"
#include "scene/SquareLightingCache.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace hvn {

class EnvironmentRecord;

// One cube face of a probe read-back: where its pixels start, the row stride of the image they lie
// in, its size and texture format id, and the byte size of one face image of that format.
struct ProbeFaceImage {
    const uint8_t* pixels { nullptr };
    int32_t rowStride { 0 };
    // The stride a read-back mapping reports beside the row stride; face images leave it 0.
    int32_t secondStride { 0 };
    uint8_t ownsPixels { 0 };
    int32_t width { 0 };
    int32_t height { 0 };
    int32_t format { 0 };
    int32_t byteSize { 0 };
};

// The six faces of one captured probe, cut out of one copied read-back: the faces lie side by side
// in face order (+X, -X, +Y, -Y, +Z, -Z) in an image six times as wide as it is high. Face 0 owns
// the copy and the other five borrow it, so the set frees it once.
//
// Built on the main thread, then handed whole to one pool task; never shared while in use.
class ProbeImageSet {
public:
    static constexpr int32_t kFaceCount = 6;

    ProbeImageSet() = default;
    ProbeImageSet(const ProbeImageSet&) = delete;
    ProbeImageSet& operator=(const ProbeImageSet&) = delete;

    // Cuts the six faces out of a copied read-back of `width` x `height` texels in format
    // `format`, `byteCount` bytes long, whose rows lie `rowStride` bytes apart (0: packed), and
    // takes the copy. Refused (false, the set left empty and
    // the copy freed) when the image is not six square faces side by side, when the format is not
    // one the projection reads (7, 8 or 16), or when the stride is shorter than a row or the copy
    // shorter than the image: the faces would then be read past its end.
    [[nodiscard]] bool AdoptReadback(std::unique_ptr<uint8_t[]> pixels, size_t byteCount, int32_t width,
                                     int32_t height, int32_t format, int32_t rowStride = 0);

    // Appends a face that borrows its pixels (tests and callers that keep the pixels alive); false
    // when the set is full.
    bool AddFace(const ProbeFaceImage& face);

    [[nodiscard]] int32_t FaceCount() const { return m_faceCount; }
    [[nodiscard]] const ProbeFaceImage& Face(int32_t index) const { return m_faces[size_t(index)]; }

private:
    std::array<ProbeFaceImage, kFaceCount> m_faces {};
    int32_t m_faceCount { 0 };
    std::unique_ptr<uint8_t[]> m_pixels;
};

// Bytes per texel of the formats the projection reads: 4 for 7 and 8, 3 for 16; 0 otherwise.
[[nodiscard]] int32_t ProbeTexelBytes(int32_t format);

// Projects the six faces onto the nine real second-order spherical-harmonic basis functions, one
// set per colour channel (bytes 0, 1 and 2 of a texel, each read as byte / 256), weighting each
// texel by its solid angle and scaling the sums to the sphere. Answers 0 with the three sets
// filled, or 1 with the outputs untouched when the set does not hold six faces, the first face is
// not square or not of a readable format, or a face is smaller than the first or its stride too
// short for its rows. Any thread, on its own set.
[[nodiscard]] int32_t ProjectToSphericalHarmonics(const ProbeImageSet& images, float red[9], float green[9],
                                                  float blue[9]);

// The lighting task's body: the projected faces packed for the shaders (the default lighting when
// the projection refuses the faces), keyed by the environment (when it still exists) and the
// square. Runs on a pool worker; `environment` is a reference the task locked for itself.
[[nodiscard]] SquareLightingResult ComputeSquareLighting(const ProbeImageSet& images, uint8_t squareX, uint8_t squareZ,
                                                         SharedPtr<EnvironmentRecord> environment);

} // namespace hvn
