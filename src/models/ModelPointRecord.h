#pragma once

#include "models/Transformable.h"

#include <cstdint>

namespace hvn {

// One point of an attachment record.
struct ModelPoint {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    int32_t bone = -1; // -1 = not bound to a bone
};

// An attachment record of a model: three points (a triangle) or one. Operations move the first
// point and, when hasThreePoints is set, the other two. Shared between copies of a model.
struct ModelPointRecord final : Transformable {
    ModelPointRecord() = default;
    ModelPointRecord(const ModelPointRecord&) = default;
    ModelPointRecord& operator=(const ModelPointRecord&) = default;
    ~ModelPointRecord() = default;

    void TransformPoints(const float m[16]) override;
    void Translate(float x, float y, float z) override;
    void Rotate(const Quaternion& q, RotateNormals rotateNormals) override;
    void RotateQuarterTurns(uint8_t turns, RotateNormals rotateNormals) override;

    uint8_t hasThreePoints = 0;
    uint32_t attachmentId = 0;
    ModelPoint points[3];

private:
    [[nodiscard]] int MovedPoints() const { return hasThreePoints != 0 ? 3 : 1; }
};

} // namespace hvn
