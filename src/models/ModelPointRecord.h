#pragma once

#include "models/Transformable.h"

#include <cstdint>

namespace hvn {

struct Matrix44;

// One point of an attachment record.
struct ModelPoint {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    int32_t bone = -1; // -1 = not bound to a bone
};

// An attachment record of a model (the anchor of an effect or a held item): three points (a
// triangle) or one. Every operation moves the first point and, when hasThreePoints is set, the
// other two, so the points follow their model through each transform; the bone words and the id
// are never touched. Shared between copies of a model; changed by the thread building the model.
struct ModelPointRecord final : Transformable {
    ModelPointRecord() = default;
    ModelPointRecord(const ModelPointRecord&) = default;
    ModelPointRecord& operator=(const ModelPointRecord&) = default;
    ~ModelPointRecord() = default;

    void TransformPoints(const float m[16]) override;
    void Translate(float x, float y, float z) override;
    void Rotate(const Quaternion& q, RotateNormals rotateNormals) override;
    void RotateQuarterTurns(uint8_t turns, RotateNormals rotateNormals) override;

    // Each point p becomes Matrix44::TransformPoint(p, m).
    void TransformByMatrix(const Matrix44& m);
    // Each point is turned by the unit quaternion with Vector3f::RotateByQuaternion.
    void RotateByQuaternion(const Quaternion& q);
    // Turns 1, 2 and 3 map (x, z) to (z, -x), (-x, -z) and (-z, x); y is kept and any other count
    // changes nothing. Negation flips the sign bit only, so four single turns give back the exact
    // bits.
    void RotateQuarterTurns(uint8_t turns);

    uint8_t hasThreePoints = 0;
    // The id of the file record; particle effects index their definitions by it.
    uint32_t attachmentId = 0;
    ModelPoint points[3];
    // The id of the model the record belongs to (0 when none was given); callers that hide
    // some attachments look it up as the record's visibility key.
    int32_t modelId = 0;

private:
    [[nodiscard]] int MovedPoints() const { return hasThreePoints != 0 ? 3 : 1; }
};

} // namespace hvn
