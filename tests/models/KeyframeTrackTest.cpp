/*
 * Checks how a clock value becomes a place on a keyframe track and then a blended pose.
 * FindSegment takes key times and elapsed ticks and gives a key, the fraction towards the next one
 * and a play state saying which key that is and whether it is valid. Sample does the like for keys
 * one unit apart, counted from the instance's start tick, and writes the blend of two key poses
 * into the instance. The last test stands apart and looks for the largest target indices that two
 * decoded frames reach.
 */
#include "models/KeyframeTrack.h"

#include "AnimationFixtures.h"
#include "models/AnimationFrame.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace hvn {
namespace {

constexpr uint64_t kTicksPerUnit = 20'000'000;

// Turns track units into clock ticks, dropping any part of a tick. The halves and quarters used
// here come out as whole ticks.
uint64_t Units(double units)
{
    return uint64_t(units * double(kTicksPerUnit));
}

// times to elapsed are what goes in; key, fraction, nextKey and valid are what must come out.
struct SegmentCase {
    const char* what;
    std::vector<uint32_t> times;
    uint32_t end;
    int32_t loopKeys;
    int32_t mode;
    bool wrap;
    uint64_t elapsed;
    uint32_t key;
    float fraction;
    uint32_t nextKey;
    bool valid;
};

// The track of keys at 0, 10, 20 and 30 ending at 40, and tracks whose stored values would
// divide by zero or index outside the keys.
TEST(KeyframeTrackTest, FindSegmentTable)
{
    const std::vector<uint32_t> four = { 0, 10, 20, 30 };
    // A loop count of n repeats the last n keys. With 2 the loop starts at key 2, time 20, and
    // lasts 40 - 20 = 20, so 45 becomes 20 + (45 - 20) % 20 = 25: key 2, halfway to key 3. With 4
    // it lasts 40 and 45 becomes 5. The last key runs to the end time, so 35 is (35 - 30) / (40 -
    // 30) = 0.5 through it. With the end at 20 the same loop would have length 0, so the track
    // plays once instead of taking a remainder by zero.
    const SegmentCase cases[] = {
        { "once, inside", four, 40, -1, 0, false, Units(15), 1, 0.5f, 2, true },
        { "once, last key towards the end", four, 40, -1, 0, false, Units(35), 3, 0.5f, 0, false },
        { "once, last key, wrapping", four, 40, -1, 0, true, Units(35), 3, 0.5f, 0, true },
        { "once, past the end", four, 40, -1, 0, false, Units(45), 3, 1.0f, 0, false },
        { "once, past the end, wrapping", four, 40, -1, 0, true, Units(45), 3, 1.0f, 0, true },
        { "mode 2 plays once despite a loop", four, 40, 2, 2, true, Units(45), 3, 1.0f, 0, false },
        { "loop tail wraps 45 to 25", four, 40, 2, 0, false, Units(45), 2, 0.5f, 3, true },
        { "loop, last key goes back to the loop start", four, 40, 2, 0, false, Units(35.5), 3, 0.55f, 2, true },
        { "loop, before the loop", four, 40, 2, 0, false, Units(5), 0, 0.5f, 1, true },
        { "loop of one key repeats the last", four, 40, 1, 0, false, Units(45), 3, 0.5f, 3, true },
        { "loop of every key", four, 40, 4, 0, false, Units(45), 0, 0.5f, 1, true },
        { "no keys", {}, 40, -1, 0, true, Units(5), 0, 0.0f, 0, false },
        { "loop count 0 plays once", four, 40, 0, 0, false, Units(45), 3, 1.0f, 0, false },
        { "loop count above the keys plays once", four, 40, 5, 0, false, Units(15), 1, 0.5f, 2, true },
        { "end not after the loop start plays once", four, 20, 2, 0, false, Units(25), 3, 1.0f, 0, false },
        { "end at the only key: zero-length segment", { 30 }, 30, -1, 0, false, Units(10), 0, 0.0f, 0, false },
        { "descending keys before the first", { 20, 10 }, 40, -1, 0, false, Units(5), 0, 0.0f, 1, true },
        { "before the first key", { 5, 10, 20, 30 }, 40, -1, 0, false, Units(2), 0, 0.0f, 1, true },
        { "elapsed beyond 32 bits of units", four, 40, -1, 0, false, std::numeric_limits<uint64_t>::max(), 3, 1.0f, 0,
          false },
    };
    for (const SegmentCase& c : cases) {
        // The outputs start with wrong values, valid even as the opposite of what is expected, so
        // a result that is never written fails the test.
        uint32_t key = 99;
        KeyframePlayState state { 77, !c.valid };
        const float fraction = KeyframeTrack::FindSegment(key, state, { c.times, c.end }, c.elapsed, c.loopKeys, c.mode,
                                                          c.wrap);
        EXPECT_EQ(key, c.key) << c.what;
        EXPECT_NEAR(fraction, c.fraction, 1e-5f) << c.what;
        EXPECT_GE(fraction, 0.0f) << c.what;
        EXPECT_LE(fraction, 1.0f) << c.what;
        EXPECT_EQ(state.valid, c.valid) << c.what;
        // When there is no valid next key and no wrapping was asked for, nextKey is left
        // unchecked, so nothing should rely on it then.
        if (c.valid || c.wrap) {
            EXPECT_EQ(state.nextKey, c.nextKey) << c.what;
        }
    }

    // A looping track fed the largest clock difference still lands in its tail [20, 40).
    uint32_t key = 0;
    KeyframePlayState state;
    // At this size the elapsed time is far beyond 32 bits of units, so the remainder for the loop
    // has to be taken before any narrowing.
    const float fraction = KeyframeTrack::FindSegment(key, state, { four, 40 }, std::numeric_limits<uint64_t>::max(), 2,
                                                      0, false);
    EXPECT_GE(key, 2u);
    EXPECT_TRUE(fraction >= 0.0f && fraction <= 1.0f);
    EXPECT_TRUE(state.valid);
}

// Key k's pose has translation (k, 0, 0) for both of its bones.
struct PoseTrack {
    std::vector<std::vector<BonePose>> poses;
    std::vector<std::span<const BonePose>> keys;

    explicit PoseTrack(int count)
    {
        for (int k = 0; k < count; ++k) {
            BonePose pose;
            pose.translation = { float(k), 0.0f, 0.0f };
            poses.push_back({ pose, pose });
        }
        // The keys are spans into poses, so the track has to outlive the instances that use it,
        // and a copy would still point into the original.
        for (const auto& pose : poses)
            keys.emplace_back(pose);
    }
};

struct SampleCase {
    const char* what;
    uint32_t playLength;
    int32_t loopKeys;
    int32_t mode;
    bool wrap;
    uint64_t now;
    float fraction;
    float x;
};

TEST(KeyframeTrackTest, SampleTable)
{
    PoseTrack track(4);
    const uint64_t start = Units(100);
    // Key k lies at k units and has x = k, so x shows which keys were blended and how far. In the
    // loop of 2, 5.5 becomes 2 + (5.5 - 2) % 2 = 3.5, halfway from key 3 back to key 2, which
    // gives 2.5. Wrapping at 3.5 blends key 3 with key 0 instead and gives 1.5. With a played
    // length of 3 the last key played is 2, and fraction 1 takes it fully to the record after it,
    // so x is 3.
    const SampleCase cases[] = {
        { "before the start uses time 0", 4, -1, 0, false, Units(50), 0.0f, 0.0f },
        { "at the start", 4, -1, 0, false, start, 0.0f, 0.0f },
        { "between keys 1 and 2", 4, -1, 0, false, start + Units(1.5), 0.5f, 1.5f },
        { "past a shorter played length: held at its last key", 3, -1, 0, false, start + Units(7.5), 1.0f, 3.0f },
        { "last record, no wrap: held", 4, -1, 0, false, start + Units(9.5), 1.0f, 3.0f },
        { "last record, wrapping: towards key 0", 4, -1, 0, true, start + Units(3.5), 0.5f, 1.5f },
        { "loop of 2: 5.5 plays 3.5 towards the loop start", 4, 2, 0, false, start + Units(5.5), 0.5f, 2.5f },
        { "loop of 2: 4.25 plays 2.25", 4, 2, 0, false, start + Units(4.25), 0.25f, 2.25f },
        { "loop of 1 repeats the last key", 4, 1, 0, false, start + Units(5.5), 0.5f, 3.0f },
        { "loop of every key: 5.5 plays 1.5", 4, 4, 0, false, start + Units(5.5), 0.5f, 1.5f },
        { "loop count 0 plays once", 4, 0, 0, false, start + Units(9.5), 1.0f, 3.0f },
        { "loop above the length plays once", 4, 5, 0, false, start + Units(1.5), 0.5f, 1.5f },
        { "length above the records is clamped", 9, -1, 0, false, start + Units(20), 1.0f, 3.0f },
    };
    for (const SampleCase& c : cases) {
        PoseTrackInstance instance;
        instance.startTick = start;
        instance.loopKeyCount = c.loopKeys;
        instance.mode = c.mode;
        instance.wrapsToStart = c.wrap;
        // The play length can be shorter or longer than the records; a length of 9 over four
        // records plays as 4.
        instance.track = { track.keys, c.playLength };
        const float fraction = KeyframeTrack::Sample(instance, c.now, -7.0f);
        EXPECT_NEAR(fraction, c.fraction, 1e-5f) << c.what;
        ASSERT_EQ(instance.pose.size(), 2u) << c.what;
        EXPECT_NEAR(instance.pose[0].translation.x, c.x, 1e-5f) << c.what;
        EXPECT_NEAR(instance.pose[1].translation.x, c.x, 1e-5f) << c.what;
    }
}

// No keys and a play length of 0 are treated alike: the caller's default comes back and the pose
// keeps its earlier size.
TEST(KeyframeTrackTest, SampleWithoutKeysAnswersTheDefault)
{
    PoseTrack track(2);
    PoseTrackInstance instance;
    instance.pose.resize(5);
    instance.track = { {}, 3 };
    EXPECT_EQ(KeyframeTrack::Sample(instance, Units(4), -7.0f), -7.0f);
    instance.track = { track.keys, 0 };
    EXPECT_EQ(KeyframeTrack::Sample(instance, Units(4), -7.0f), -7.0f);
    EXPECT_EQ(instance.pose.size(), 5u);
}

TEST(KeyframeTrackTest, SampleBlendsRotationsAlongTheShorterArcAndKeepsBonesTheSecondLacks)
{
    BonePose a;
    a.rotation = EulerToQuaternion(0.2f, 0.0f, 0.0f);
    BonePose b;
    const Quaternion turned = EulerToQuaternion(0.6f, 0.0f, 0.0f);
    // Negating all four components leaves the rotation the same but makes its dot product with the
    // first one negative. The blend has to allow for that to arrive at 0.4, midway between 0.2 and
    // 0.6, instead of going the long way round.
    b.rotation = { -turned.x, -turned.y, -turned.z, -turned.w };
    b.scale = { 3.0f, 3.0f, 3.0f };
    BonePose extra;
    extra.translation = { 9.0f, 9.0f, 9.0f };
    const std::vector<BonePose> first = { a, extra };
    const std::vector<BonePose> second = { b };
    const std::span<const BonePose> keys[2] = { first, second };
    PoseTrackInstance instance;
    instance.track = { keys, 2 };
    EXPECT_NEAR(KeyframeTrack::Sample(instance, Units(0.5), 0.0f), 0.5f, 1e-5f);
    ASSERT_EQ(instance.pose.size(), 2u);
    const Quaternion half = EulerToQuaternion(0.4f, 0.0f, 0.0f);
    // The absolute value is taken because a quaternion and its negative are the same rotation.
    EXPECT_NEAR(std::fabs(Quaternion::Dot(instance.pose[0].rotation, half)), 1.0f, 1e-5f);
    EXPECT_NEAR(instance.pose[0].scale.x, 2.0f, 1e-5f);
    // The second key has only one bone, so bone 1 is taken from the first key unblended.
    EXPECT_EQ(instance.pose[1].translation, extra.translation);
}

// Looks up the skeleton and file named in the expected data and decodes the frame. A failed decode
// is reported but the frame is still returned, since ASSERT cannot be used in a function with a
// return value.
SharedPtr<AnimationFrame> FixtureFrame(const char* name)
{
    const Json::Value& expected = test::AnimationExpected()["frames"][name];
    const SharedPtr<Skeleton> skeleton = test::FixtureSkeleton(expected["skeleton"].asString());
    const std::vector<uint8_t> bytes = test::AnimationFixtureBytes(expected["file"].asString());
    // The buffer is made over bytes, so the vector has to stay alive until Decode has finished.
    PacketBuffer buffer = PacketBuffer::View(bytes.data(), bytes.size());
    SharedPtr<AnimationFrame> frame = MakeHeapShared<AnimationFrame>();
    EXPECT_TRUE(frame->Decode(skeleton, buffer)) << name;
    return frame;
}

TEST(KeyframeTrackTest, MaxTargetIndicesOverTwoFramesAndNone)
{
    const SharedPtr<AnimationFrame> everyKind = FixtureFrame("every-kind");
    const SharedPtr<AnimationFrame> colour = FixtureFrame("colour-v1");
    const SharedPtr<AnimationFrame> scale = FixtureFrame("scale-x");
    // A frame that was never decoded must count like no frame at all and add nothing to the
    // maxima.
    const AnimationFrame notReady;
    struct Case {
        const char* what;
        const AnimationFrame* first;
        const AnimationFrame* second;
        int32_t bones, colours, textures;
    } const cases[] = {
        // Bone transforms reach label 300; colours 0, 3 and 2; textures 1, 4, 5 and 6.
        { "every kind", everyKind.Get(), nullptr, 300, 3, 6 },
        { "every kind second", nullptr, everyKind.Get(), 300, 3, 6 },
        // A scale moving labels 8 and 9, linked to an origin with label 7.
        { "colour and scale", colour.Get(), scale.Get(), 9, 3, -1 },
        { "none", nullptr, nullptr, -1, -1, -1 },
        { "not decoded", &notReady, colour.Get(), -1, 3, -1 },
    };
    for (const Case& c : cases) {
        // Each maximum is taken over both frames, so the order of the two does not matter, and -1
        // stands for a category that neither frame touches.
        const TargetIndexMaxima maxima = AnimationPair::MaxTargetIndices(c.first, c.second);
        EXPECT_EQ(maxima.bones, c.bones) << c.what;
        EXPECT_EQ(maxima.colours, c.colours) << c.what;
        EXPECT_EQ(maxima.textures, c.textures) << c.what;
    }
}

} // namespace
} // namespace hvn
