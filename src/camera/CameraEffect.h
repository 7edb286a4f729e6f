#pragma once

#include "core/SharedPtr.h"

#include <cstdint>
#include <vector>

namespace hvn {

struct Matrix44;

// A short-lived modifier of the camera's view matrix: advanced by the frame time, applied to the
// matrix after it is built. Main thread only.
class CameraEffect {
public:
    enum Tag : int32_t {
        kShake = -1,
        kSway = 0,
        kTurn = 1,
    };

    CameraEffect(int32_t tag, int32_t key) : m_tag(tag), m_key(key) {}
    virtual ~CameraEffect() = default;
    CameraEffect(const CameraEffect&) = delete;
    CameraEffect& operator=(const CameraEffect&) = delete;

    [[nodiscard]] int32_t Tag() const { return m_tag; }
    [[nodiscard]] int32_t Key() const { return m_key; }
    virtual void Advance(float dt) = 0;
    virtual void Apply(Matrix44& view) const = 0;

private:
    int32_t m_tag;
    int32_t m_key;
};

// The server's shake, keyed by its kind: 0..2 translate along x, y, z; 3 pitches; 4 pitches
// within the view pitch range pi/8 .. 3pi/8.
class CameraShake final : public CameraEffect {
public:
    CameraShake(int32_t kind, float amplitude, float rate, float phase, float jitter)
        : CameraEffect(kShake, kind), amplitude(amplitude), rate(rate), phase(phase), jitter(jitter)
    {
    }
    void Advance(float dt) override;
    void Apply(Matrix44& view) const override;

    float amplitude;
    float rate;
    float phase;
    float jitter;
    float value { 0.0f };
};

// A script's sine sway: axis kinds 0..2 translate, 3..5 rotate about x, y, z (amplitude radians).
class CameraSway final : public CameraEffect {
public:
    CameraSway(int32_t key, int32_t axisKind, float amplitude, float rate)
        : CameraEffect(kSway, key), axisKind(axisKind), amplitude(amplitude), rate(rate)
    {
    }
    // From a script's values: a rotating kind's amplitude is a 16384-unit angle (0..2 pi); the
    // rate is v x 0.001.
    [[nodiscard]] static SharedPtr<CameraEffect> FromScript(int32_t key, int32_t axisKind, int32_t amplitude, int32_t v);
    void Advance(float dt) override;
    void Apply(Matrix44& view) const override;

    int32_t axisKind;
    float amplitude;
    float rate;
    float phase { 0.0f };
    float value { 0.0f };
};

// A script's fixed turn about the y axis.
class CameraTurn final : public CameraEffect {
public:
    CameraTurn(int32_t key, float angle) : CameraEffect(kTurn, key), angle(angle) {}
    // From a 16384-unit angle (-pi .. pi).
    [[nodiscard]] static SharedPtr<CameraEffect> FromScript(int32_t key, int32_t angleUnits);
    void Advance(float) override {}
    void Apply(Matrix44& view) const override;

    float angle;
};

// The effects of one camera, sorted by key; an effect whose key is present replaces the old one
// in place.
class CameraEffectList {
public:
    void Insert(const SharedPtr<CameraEffect>& effect);
    void Clear() { m_entries.clear(); }
    // Removes the effect with the key (later ones move down); false when there is none.
    bool Remove(int32_t key);
    void Advance(float dt);
    void Apply(Matrix44& view) const;
    [[nodiscard]] size_t Count() const { return m_entries.size(); }
    // The effect with the key, or null.
    [[nodiscard]] CameraEffect* Find(int32_t key) const;

private:
    struct Entry {
        int32_t key;
        SharedPtr<CameraEffect> effect;
    };
    std::vector<Entry> m_entries;
};

// The key of the next script effect: advanced before use, 0..125, wrapping from 125 to 0.
class CameraEffectKeys {
public:
    static constexpr int32_t kLastKey = 125;
    int32_t Next()
    {
        m_last = m_last >= kLastKey ? 0 : m_last + 1;
        return m_last;
    }

private:
    int32_t m_last { -1 };
};

} // namespace hvn
