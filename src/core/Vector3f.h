#pragma once

namespace hvn {

struct Matrix33;
struct Quaternion;

// A 3-component single-precision vector: a point or a direction. Maths types keep no shared
// state, so any thread may use them on its own values.
struct Vector3f {
    float x { 0.0f };
    float y { 0.0f };
    float z { 0.0f };

    constexpr Vector3f operator+(const Vector3f& o) const { return { x + o.x, y + o.y, z + o.z }; }
    constexpr Vector3f operator-(const Vector3f& o) const { return { x - o.x, y - o.y, z - o.z }; }
    constexpr Vector3f operator-() const { return { -x, -y, -z }; }
    constexpr Vector3f operator*(float s) const { return { x * s, y * s, z * s }; }
    constexpr bool operator==(const Vector3f&) const = default;

    static constexpr float Dot(const Vector3f& a, const Vector3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    static constexpr Vector3f Cross(const Vector3f& a, const Vector3f& b)
    {
        return { a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x };
    }

    // 1 / |v| from the reciprocal-square-root estimate and one Newton step. A zero, NaN or
    // infinite length gives 0, so normalising by it leaves a zero vector zero.
    static float InverseLength(const Vector3f& v);

    // v * InverseLength(v): a unit vector, or (0, 0, 0) for a zero or NaN vector.
    static Vector3f Normalized(const Vector3f& v) { return v * InverseLength(v); }

    // Rotates v in place by the unit quaternion q: v' = v + 2w(q x v) + 2 q x (q x v).
    static void RotateByQuaternion(Vector3f& v, const Quaternion& q);

    // The row vector v times the matrix: x' = v.x m00 + v.y m10 + v.z m20, and so on.
    static Vector3f MulMatrix3(const Vector3f& v, const Matrix33& m);
};

// The world's up and forward axes, shared by the camera, the scene and the entity code.
inline constexpr Vector3f WorldUp { 0.0f, 1.0f, 0.0f };
inline constexpr Vector3f WorldForward { 0.0f, 0.0f, -1.0f };

} // namespace hvn
