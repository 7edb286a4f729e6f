// Camera effects: what each shake and sway kind does to a view matrix, the script values of a
// sway, and the keyed list the camera keeps them in.

#include "camera/CameraEffect.h"
#include "core/HeapShared.h"
#include "core/Matrix44.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

using namespace hvn;

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

Matrix44 Identity()
{
    Matrix44 m;
    for (int i = 0; i < 16; ++i)
        m.m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    return m;
}

float Pitch(const Matrix44& view)
{
    return std::asin(-view.m[6]);
}

// Which of the three axes a rotation of the identity turned about: the one whose diagonal entry
// stayed 1 while the other two became cos(angle).
struct Turned {
    float xx, yy, zz;
};
Turned Diagonal(const Matrix44& m)
{
    return Turned { m.m[0], m.m[5], m.m[10] };
}

// Records the order in which the list advances and applies its effects.
class Recorder final : public CameraEffect {
public:
    Recorder(int32_t key, std::vector<std::string>& log, const char* name)
        : CameraEffect(kSway, key), m_log(log), m_name(name)
    {
    }
    void Advance(float dt) override { m_log.push_back(std::string("advance ") + m_name + " " + std::to_string(int(dt))); }
    void Apply(Matrix44&) const override { m_log.push_back(std::string("apply ") + m_name); }

private:
    std::vector<std::string>& m_log;
    const char* m_name;
};

} // namespace

TEST(CameraEffectTest, ShakeAndSwayKindsTranslateOrRotateAboutTheirOwnAxis)
{
    const float a = 0.5f;
    const float c = std::cos(a);
    struct Case {
        const char* name;
        bool shake;
        int32_t kind;
        int translated; // the axis moved by `a`, or -1
        Turned diagonal;
    };
    const Case cases[] = {
        // name            shake  kind moved diagonal after the effect
        {"shake x",        true,  0,   0,  {1, 1, 1}},
        {"shake y",        true,  1,   1,  {1, 1, 1}},
        {"shake z",        true,  2,   2,  {1, 1, 1}},
        {"shake pitch",    true,  3,   -1, {1, c, c}},
        {"unknown shake",  true,  5,   -1, {1, 1, 1}},
        {"sway x",         false, 0,   0,  {1, 1, 1}},
        {"sway y",         false, 1,   1,  {1, 1, 1}},
        {"sway z",         false, 2,   2,  {1, 1, 1}},
        {"sway about x",   false, 3,   -1, {1, c, c}},
        {"sway about y",   false, 4,   -1, {c, 1, c}},
        {"sway about z",   false, 5,   -1, {c, c, 1}},
        {"unknown sway",   false, 6,   -1, {1, 1, 1}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        Matrix44 view = Identity();
        if (t.shake) {
            CameraShake shake(t.kind, 1.0f, 1.0f, 0.0f, 0.0f);
            shake.value = a;
            shake.Apply(view);
        } else {
            CameraSway sway(7, t.kind, 1.0f, 1.0f);
            sway.value = a;
            sway.Apply(view);
        }
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_FLOAT_EQ(view.m[12 + axis], axis == t.translated ? a : 0.0f) << "axis " << axis;
        const Turned d = Diagonal(view);
        EXPECT_NEAR(d.xx, t.diagonal.xx, 1e-6f);
        EXPECT_NEAR(d.yy, t.diagonal.yy, 1e-6f);
        EXPECT_NEAR(d.zz, t.diagonal.zz, 1e-6f);
    }
}

// Kind 4 turns the view about its x axis as kind 3 does, but cut so that its pitch below the
// horizon stays between pi/8 and 3pi/8; a positive turn raises the view.
TEST(CameraEffectTest, ClampedPitchShakeKeepsTheViewPitchInItsRange)
{
    // Views looking 0.7 below the horizon, one of them also turned about the vertical first.
    auto lookingDown = [](float yaw) {
        Matrix44 view = Identity();
        CameraSway turn(1, 4, 1.0f, 1.0f);
        turn.value = yaw;
        turn.Apply(view);
        CameraShake pitch(3, 1.0f, 1.0f, 0.0f, 0.0f);
        pitch.value = -0.7f;
        pitch.Apply(view);
        return view;
    };
    struct Case {
        float yaw;
        float value;
        float pitchAfter;
    };
    const Case cases[] = {
        // yaw   value  pitch below the horizon after
        {0.0f,   0.2f,  0.5f},          // raised, inside the range: the whole turn
        {0.0f,  -0.3f,  1.0f},          // lowered, inside the range
        {0.0f,   2.0f,  kPi / 8},       // raised past the top of the range: held at pi/8
        {0.0f,  -2.0f,  3.0f * kPi / 8},// lowered past the bottom: held at 3pi/8
        {0.0f,   0.0f,  0.7f},
        {1.1f,   2.0f,  kPi / 8},       // the same for a view turned about the vertical
        {1.1f,  -0.3f,  1.0f},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(testing::Message() << "yaw " << t.yaw << " value " << t.value);
        Matrix44 view = lookingDown(t.yaw);
        ASSERT_NEAR(Pitch(view), 0.7f, 1e-5f) << "a pitch shake of -0.7 looks 0.7 below the horizon";
        Matrix44 plain = view;
        CameraShake clamped(4, 1.0f, 1.0f, 0.0f, 0.0f);
        clamped.value = t.value;
        clamped.Apply(view);
        EXPECT_NEAR(Pitch(view), t.pitchAfter, 1e-4f);
        // Inside the range kind 4 is kind 3.
        if (t.pitchAfter > kPi / 8 + 1e-3f && t.pitchAfter < 3.0f * kPi / 8 - 1e-3f) {
            CameraShake pitch(3, 1.0f, 1.0f, 0.0f, 0.0f);
            pitch.value = t.value;
            pitch.Apply(plain);
            for (int i = 0; i < 16; ++i)
                EXPECT_NEAR(view.m[i], plain.m[i], 1e-5f) << "element " << i;
        }
    }
}

TEST(CameraEffectTest, SwayFromScriptTurnsRotatingAmplitudesIntoRadians)
{
    const float unit = float(2.0 * std::numbers::pi / 16384.0);
    struct Case {
        int32_t axisKind;
        int32_t amplitude;
        float expected;
    };
    const Case cases[] = {
        {2, 4096, 4096.0f},          // translating: as given
        {3, 4096, 4096 * unit},      // the first rotating kind
        {5, 4096, 4096 * unit},      // the last
        {6, 4096, 4096.0f},          // past them: as given
        {4, -4096, 12288 * unit},    // a negative angle wraps into 0 .. 2 pi
        {4, 16385, unit},            // a whole turn drops out
        {0, -25, -25.0f},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << t.axisKind << " amplitude " << t.amplitude);
        SharedPtr<CameraEffect> effect = CameraSway::FromScript(9, t.axisKind, t.amplitude, 250);
        ASSERT_TRUE(effect);
        const auto* sway = dynamic_cast<const CameraSway*>(effect.Get());
        ASSERT_NE(sway, nullptr);
        EXPECT_EQ(sway->Key(), 9);
        EXPECT_EQ(sway->axisKind, t.axisKind);
        EXPECT_NEAR(sway->amplitude, t.expected, 1e-5f);
        EXPECT_FLOAT_EQ(sway->rate, 0.25f);
    }
}

TEST(CameraEffectTest, TheListKeepsOneEffectPerKeyInKeyOrder)
{
    std::vector<std::string> log;
    CameraEffectList list;
    list.Insert(MakeHeapShared<Recorder>(5, log, "five"));
    list.Insert(MakeHeapShared<Recorder>(1, log, "one"));
    list.Insert(MakeHeapShared<Recorder>(3, log, "three"));
    list.Insert(SharedPtr<CameraEffect>());
    ASSERT_EQ(list.Count(), 3u);

    // The same key replaces its effect where it stands.
    SharedPtr<CameraEffect> newThree = MakeHeapShared<Recorder>(3, log, "new three");
    list.Insert(newThree);
    EXPECT_EQ(list.Count(), 3u);
    EXPECT_EQ(list.Find(3), newThree.Get());

    list.Advance(2.0f);
    Matrix44 view = Identity();
    list.Apply(view);
    EXPECT_EQ(log, (std::vector<std::string> {"advance one 2", "advance new three 2", "advance five 2", "apply one",
                                              "apply new three", "apply five"}));
}

TEST(CameraEffectTest, RemoveTakesOnlyAKeyThatIsThere)
{
    std::vector<std::string> log;
    CameraEffectList list;
    EXPECT_FALSE(list.Remove(1));
    list.Insert(MakeHeapShared<Recorder>(2, log, "two"));
    list.Insert(MakeHeapShared<Recorder>(4, log, "four"));
    list.Insert(MakeHeapShared<Recorder>(6, log, "six"));

    EXPECT_FALSE(list.Remove(3)) << "between two keys";
    EXPECT_FALSE(list.Remove(7)) << "past the last key";
    EXPECT_FALSE(list.Remove(1)) << "before the first key";
    EXPECT_EQ(list.Count(), 3u);

    EXPECT_TRUE(list.Remove(4));
    EXPECT_EQ(list.Count(), 2u);
    EXPECT_EQ(list.Find(4), nullptr);
    EXPECT_NE(list.Find(2), nullptr);
    EXPECT_NE(list.Find(6), nullptr);
    EXPECT_FALSE(list.Remove(4)) << "already gone";
    EXPECT_TRUE(list.Remove(6));
    EXPECT_TRUE(list.Remove(2));
    EXPECT_EQ(list.Count(), 0u);
}
