/*
 * Shakes, sways and turns a view matrix that has already been built. The list hands the frame time
 * to its effects, and the oscillating ones store their current offset or angle in value; Apply
 * then passes the matrix through them in ascending key order, each building on the last. Advance
 * has to run first, as value is 0 until then.
 */
#include "camera/CameraEffect.h"

#include "core/HeapShared.h"
#include "core/Matrix33.h"
#include "core/Matrix44.h"
#include "core/Quaterniond.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace hvn {

namespace {

constexpr float kMinViewPitch = 0.3926991f;
constexpr float kMaxViewPitch = 1.1780972f;

// view = view x R, R the 3x3 rotation widened to 4x4.
void MultiplyRotation(Matrix44& view, const Matrix33& r)
{
    Matrix44 rotation;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column)
            rotation.m[4 * row + column] = r.At(row, column);
    }
    // With the rotation on the right it acts after the view, so the turn is about the camera and
    // not the world origin.
    Matrix44::Multiply(view, view, rotation);
}

void Translate(Matrix44& view, int32_t axis, float value)
{
    view.m[12 + axis] += value;
}

// The view's pitch below the horizon: the forward axis is column 2 of the rotation.
float ViewPitch(const Matrix44& view)
{
    // Rounding can push the element slightly past 1, where asin would give NaN.
    return std::asin(std::clamp(-view.m[6], -1.0f, 1.0f));
}

} // namespace

void CameraShake::Advance(float dt)
{
    phase += dt * rate;
    value = std::sin(phase) * amplitude;
    const float r = float(std::rand()) * 4.656612873077393e-10f; // 2^-31
    // The random part runs from -jitter at r = 0 to jitter + 1 at r = 1: a jitter of 2 spans -2 to
    // 3, and a jitter of 0 still adds r.
    value += (2.0f * jitter + 1.0f) * r - jitter;
}

void CameraShake::Apply(Matrix44& view) const
{
    switch (Key()) {
    case 0:
    case 1:
    case 2:
        Translate(view, Key(), value);
        break;
    case 3:
        MultiplyRotation(view, Matrix33::RotationX(value));
        break;
    case 4: {
        // A turn by +a about the camera's x axis raises the view, lowering its pitch below the
        // horizon by a: the turn is cut to what keeps that pitch in its range.
        const float pitch = ViewPitch(view);
        // At pitch 0.5 a value of 0.3 would leave 0.2, so the clamp stops at 0.393 and a turn of
        // 0.107 remains. A view already outside the range is pulled to its edge even when value is
        // 0.
        const float allowed = pitch - std::clamp(pitch - value, kMinViewPitch, kMaxViewPitch);
        MultiplyRotation(view, Matrix33::RotationX(std::isfinite(allowed) ? allowed : 0.0f));
        break;
    }
    default:
        break;
    }
}

SharedPtr<CameraEffect> CameraSway::FromScript(int32_t key, int32_t axisKind, int32_t amplitude, int32_t v)
{
    float value = float(amplitude);
    if (axisKind >= 3 && axisKind <= 5) {
        // The second modulo is for negative amplitudes, as % keeps the sign: -4096 becomes 12288,
        // or 4.712 radians. A full 16384 becomes 0.
        const int32_t units = ((amplitude % 16384) + 16384) % 16384;
        value = float(units * (2.0 * std::numbers::pi / 16384.0));
    }
    return MakeHeapShared<CameraSway>(key, axisKind, value, float(v) * 0.001f);
}

void CameraSway::Advance(float dt)
{
    phase += dt * rate;
    value = std::sin(phase) * amplitude;
}

void CameraSway::Apply(Matrix44& view) const
{
    switch (axisKind) {
    case 0:
    case 1:
    case 2:
        Translate(view, axisKind, value);
        break;
    case 3:
        MultiplyRotation(view, Matrix33::RotationX(value));
        break;
    case 4:
        MultiplyRotation(view, Matrix33::RotationY(value));
        break;
    case 5:
        MultiplyRotation(view, Matrix33::RotationZ(value));
        break;
    default:
        break;
    }
}

SharedPtr<CameraEffect> CameraTurn::FromScript(int32_t key, int32_t angleUnits)
{
    return MakeHeapShared<CameraTurn>(key, float(AngleUnitsToRadians(angleUnits)));
}

void CameraTurn::Apply(Matrix44& view) const
{
    MultiplyRotation(view, Matrix33::RotationY(angle));
}

void CameraEffectList::Insert(const SharedPtr<CameraEffect>& effect)
{
    // Keeping null out lets Advance and Apply call each entry unchecked.
    if (!effect)
        return;
    const int32_t key = effect->Key();
    const auto at = std::lower_bound(m_entries.begin(), m_entries.end(), key,
                                     [](const Entry& entry, int32_t k) { return entry.key < k; });
    // Only the key is compared, so a shake of kind 2 replaces a sway with key 2 in the same list.
    if (at != m_entries.end() && at->key == key)
        at->effect = effect;
    else
        m_entries.insert(at, Entry { key, effect });
}

bool CameraEffectList::Remove(int32_t key)
{
    const auto at = std::lower_bound(m_entries.begin(), m_entries.end(), key,
                                     [](const Entry& entry, int32_t k) { return entry.key < k; });
    if (at == m_entries.end() || at->key != key)
        return false;
    m_entries.erase(at);
    return true;
}

void CameraEffectList::Advance(float dt)
{
    for (const Entry& entry : m_entries)
        entry.effect->Advance(dt);
}

void CameraEffectList::Apply(Matrix44& view) const
{
    for (const Entry& entry : m_entries)
        entry.effect->Apply(view);
}

CameraEffect* CameraEffectList::Find(int32_t key) const
{
    for (const Entry& entry : m_entries) {
        if (entry.key == key)
            return entry.effect.Get();
    }
    return nullptr;
}

} // namespace hvn
