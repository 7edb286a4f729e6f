/*
 * Tests the two ways an AnimationFrame gets its samples: decoding a binary frame, or sampling
 * curves at a given time. Both need a decoded skeleton first, so nearly every test begins by
 * loading one. The fixture tests walk expected.json and compare with the reference, while the
 * others build small inputs to pin down refusals, truncation, axis conversion and bone matrices.
 * For curves, LoadAnimation builds channels that point into the curves stored beside them, and
 * FromCurves samples those with cursors the test keeps from one time to the next. The last test
 * covers how a frame reference is assigned.
 */
#include "models/AnimationFrame.h"

#include "AnimationFixtures.h"
#include "core/MathTestSupport.h"
#include "models/Skeleton.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace hvn {
namespace {

using test::AnimationExpected;
using test::AnimationFixtureBytes;
using test::ExpectSamplesMatch;
using test::FixtureSkeleton;

constexpr float kTolerance = 1e-5f;

// Only the first `length` bytes are shown to the decoder, which lets a test cut a file short
// without copying it. `length` must not exceed bytes.size().
bool DecodeFrame(AnimationFrame& frame, const SharedPtr<Skeleton>& skeleton, const std::vector<uint8_t>& bytes,
                 size_t length)
{
    PacketBuffer buffer = PacketBuffer::View(bytes.data(), length);
    return frame.Decode(skeleton, buffer);
}

TEST(AnimationFrameTest, FixtureFramesDecodeToTheReferenceSamples)
{
    const Json::Value& frames = AnimationExpected()["frames"];
    int checked = 0;
    for (const std::string& name : frames.getMemberNames()) {
        SCOPED_TRACE(name);
        const Json::Value& expected = frames[name];
        const SharedPtr<Skeleton> skeleton = FixtureSkeleton(expected["skeleton"].asString());
        ASSERT_TRUE(skeleton);
        const std::vector<uint8_t> bytes = AnimationFixtureBytes(expected["file"].asString());
        AnimationFrame frame;
        const bool decoded = DecodeFrame(frame, skeleton, bytes, bytes.size());
        // Entries marked as refused are decoded too: they must fail and leave the frame not ready.
        // Only the accepted ones go on to the sample comparison.
        EXPECT_EQ(decoded, !expected["refused"].asBool());
        EXPECT_EQ(frame.IsReady(), decoded);
        if (!decoded)
            continue;
        EXPECT_EQ(frame.GetSkeleton().Get(), skeleton.Get());
        ExpectSamplesMatch(frame.Samples(), expected["samples"], kTolerance, false);
        ++checked;
    }
    // Without this floor the test would pass on an expected.json with no frames, or with nothing
    // but refused ones.
    EXPECT_GE(checked, 7);
}

// The rows the frame format promises, spelled out.
TEST(AnimationFrameTest, FrameRows)
{
    const SharedPtr<Skeleton> skeleton = FixtureSkeleton("reorder");
    ASSERT_TRUE(skeleton);
    // Hands over ownership of the frame, so keep the returned pointer while reading Samples().
    const auto decode = [&](const char* name) {
        auto frame = std::make_unique<AnimationFrame>();
        const std::vector<uint8_t> bytes = AnimationFixtureBytes(std::string(name) + ".frame");
        EXPECT_TRUE(DecodeFrame(*frame, skeleton, bytes, bytes.size())) << name;
        return frame;
    };
    // Flags all 0: no samples.
    EXPECT_TRUE(decode("all-zero")->Samples().empty());
    // A scale with flag 0x01 and x = 64: (0.5, 1.0, 1.0).
    {
        const auto frame = decode("scale-x");
        ASSERT_EQ(frame->Samples().size(), 1u);
        // 0.5 and 1.0 are exact as floats, so equality is fine here. The two axes without data get
        // 1.0, the neutral scale.
        EXPECT_EQ(frame->Samples()[0].value, (Vector3f { 0.5f, 1.0f, 1.0f }));
    }
    // A rotation with bit 0 only: the y and z cosines are 16383 / 16383 = 1.
    {
        const auto frame = decode("rotation-x");
        ASSERT_EQ(frame->Samples().size(), 1u);
        EXPECT_EQ(frame->Samples()[0].cosines.y, 1.0f);
        EXPECT_EQ(frame->Samples()[0].cosines.z, 1.0f);
        // 8191 / 16383 is about 0.49997 and has no exact float, hence the comparison within a few
        // units in the last place.
        EXPECT_FLOAT_EQ(frame->Samples()[0].value.x, 8191.0f / 16383.0f);
    }
    // An origin without data, then a rotation and a translation: only the rotation links to it.
    {
        const auto frame = decode("link");
        ASSERT_EQ(frame->Samples().size(), 2u);
        // The origin yields no sample of its own, so three transforms give two samples. A link of
        // -1 means none.
        EXPECT_EQ(frame->Samples()[0].link, 0);
        EXPECT_EQ(frame->Samples()[1].link, -1);
    }
}

TEST(AnimationFrameTest, RefusesBadFramesAndSkeletons)
{
    const SharedPtr<Skeleton> skeleton = FixtureSkeleton("reorder");
    ASSERT_TRUE(skeleton);
    // One transform more than the skeleton has, patched into a good frame.
    std::vector<uint8_t> bytes = AnimationFixtureBytes("all-zero.frame");
    // Byte 4 is the low byte of the big-endian transform count, which follows one byte and a
    // 16-bit field. Patching it alone works while the count plus one stays below 256.
    bytes[4] = uint8_t(skeleton->TransformCount() + 1);
    // Supplies the flag byte of the added transform, so the refusal comes from the count and not
    // from running out of data.
    bytes.push_back(0);
    AnimationFrame frame;
    EXPECT_FALSE(DecodeFrame(frame, skeleton, bytes, bytes.size()));
    // The count is right again but the added byte is still there: a frame with a spare byte at its
    // end is accepted.
    bytes[4] = uint8_t(skeleton->TransformCount());
    EXPECT_TRUE(DecodeFrame(frame, skeleton, bytes, bytes.size()));

    // No skeleton, or one that is not decoded; a refused decode leaves no samples of an earlier one.
    const std::vector<uint8_t> good = AnimationFixtureBytes("every-kind.frame");
    // Fills the frame first, so that the refusal below has samples to clear.
    ASSERT_TRUE(DecodeFrame(frame, skeleton, good, good.size()));
    ASSERT_FALSE(frame.Samples().empty());
    EXPECT_FALSE(DecodeFrame(frame, nullptr, good, good.size()));
    EXPECT_TRUE(frame.Samples().empty());
    EXPECT_FALSE(DecodeFrame(frame, MakeHeapShared<Skeleton>(), good, good.size()));
    EXPECT_FALSE(frame.IsReady());
    // A second decode replaces the samples of the first.
    ASSERT_TRUE(DecodeFrame(frame, skeleton, good, good.size()));
    const std::vector<uint8_t> scale = AnimationFixtureBytes("scale-x.frame");
    ASSERT_TRUE(DecodeFrame(frame, skeleton, scale, scale.size()));
    EXPECT_EQ(frame.Samples().size(), 1u);
}

TEST(AnimationFrameTest, RefusesEveryTruncation)
{
    const Json::Value& frames = AnimationExpected()["frames"];
    for (const std::string& name : frames.getMemberNames()) {
        if (frames[name]["refused"].asBool())
            continue;
        const SharedPtr<Skeleton> skeleton = FixtureSkeleton(frames[name]["skeleton"].asString());
        const std::vector<uint8_t> bytes = AnimationFixtureBytes(frames[name]["file"].asString());
        // Runs over lengths 0 to size - 1; a 10-byte file is tried at 0 to 9. The full length is
        // left out because it decodes. The fixture files must have no spare bytes at the end, or
        // the longest cut would still be accepted.
        for (size_t length = 0; length < bytes.size(); ++length) {
            AnimationFrame frame;
            EXPECT_FALSE(DecodeFrame(frame, skeleton, bytes, length)) << name << " cut to " << length;
            EXPECT_FALSE(frame.IsReady());
            EXPECT_TRUE(frame.Samples().empty());
        }
    }
}

// The curve animations of the fixtures sampled at their times.
struct LoadedAnimation {
    // Owns the curves that `channels` points into. Do not resize it once the channels are built.
    // Moving a LoadedAnimation keeps the pointers valid, as a moved vector keeps its buffer, but a
    // copy's channels would still point into the original.
    std::vector<AnimCurve> curves;
    std::vector<AnimationChannelCurves> channels;
    uint32_t poseSet = 0;
};

std::vector<AnimCurve> FixtureCurves()
{
    const std::vector<uint8_t> bytes = AnimationFixtureBytes(AnimationExpected()["curves"]["file"].asString());
    PacketBuffer buffer = PacketBuffer::View(bytes.data(), bytes.size());
    // The number of curves comes from the JSON, and the curves are then read back to back from one
    // buffer.
    std::vector<AnimCurve> curves(AnimationExpected()["curves"]["curves"].size());
    for (AnimCurve& curve : curves)
        (void)AnimCurve::Decode(curve, buffer);
    // Decode's own results are ignored in the loop; a read that failed for any curve is caught
    // here from the buffer's error state.
    EXPECT_FALSE(buffer.HasError());
    return curves;
}

LoadedAnimation LoadAnimation(const Json::Value& description)
{
    LoadedAnimation animation;
    animation.curves = FixtureCurves();
    animation.poseSet = description["poseSet"].asUInt();
    for (const Json::Value& slots : description["channels"]) {
        AnimationChannelCurves channel;
        // Counts the null slots as well, so a curve keeps its component. Slots { null, 2, null }
        // give a count of 3 with only entry 1 set, to curve 2.
        channel.curveCount = slots.size();
        for (Json::ArrayIndex i = 0; i < slots.size(); ++i)
            channel.curves[i] = slots[i].isNull() ? nullptr : &animation.curves[slots[i].asUInt()];
        animation.channels.push_back(channel);
    }
    return animation;
}

TEST(AnimationFrameTest, CurveAnimationsSampleToTheReference)
{
    const Json::Value& animations = AnimationExpected()["animations"];
    ASSERT_GE(animations.size(), 2u);
    for (const std::string& name : animations.getMemberNames()) {
        SCOPED_TRACE(name);
        const Json::Value& expected = animations[name];
        const SharedPtr<Skeleton> skeleton = FixtureSkeleton(expected["skeleton"].asString());
        ASSERT_TRUE(skeleton);
        const LoadedAnimation animation = LoadAnimation(expected);
        // One cursor set per channel, kept across the times of this animation and new for the next
        // one.
        std::vector<AnimationChannelCursors> cursors(animation.channels.size());
        for (const Json::Value& at : expected["frames"]) {
            SCOPED_TRACE(at["time"].asFloat());
            AnimationFrame frame;
            ASSERT_TRUE(frame.FromCurves(skeleton, { animation.channels, animation.poseSet }, cursors, at["time"].asFloat()));
            EXPECT_TRUE(frame.IsReady());
            // Twice kTolerance, and the pivots are compared too, unlike for decoded frames.
            ExpectSamplesMatch(frame.Samples(), at["samples"], 2e-5f, true);
        }
    }
}

// The bones' matrices a bake prepares once and reuses give every sample bit for bit as the
// frame works them out alone: with a buffer for every bound bone, a buffer for the first bone
// only, and a buffer filled for another skeleton before.
TEST(AnimationFrameTest, PreparedBoneMatricesGiveTheSameSamplesBitForBit)
{
    const Json::Value& animations = AnimationExpected()["animations"];
    std::vector<SharedPtr<Skeleton>> skeletons;
    std::vector<LoadedAnimation> loaded;
    for (const std::string& name : animations.getMemberNames()) {
        skeletons.push_back(FixtureSkeleton(animations[name]["skeleton"].asString()));
        ASSERT_TRUE(skeletons.back()) << name;
        loaded.push_back(LoadAnimation(animations[name]));
    }
    ASSERT_GE(loaded.size(), 2u);
    size_t largest = 0;
    for (const SharedPtr<Skeleton>& skeleton : skeletons)
        largest = std::max(largest, skeleton->BoundBones().size());
    // At least one skeleton must bind two bones or more, or the one-entry buffer below would not
    // be too short for any of them.
    ASSERT_GT(largest, 1u);
    // Filled by every animation in turn: an entry of another skeleton's bone is prepared again.
    std::vector<BoneChannelFrame> shared(largest);
    size_t compared = 0;
    for (size_t a = 0; a < loaded.size(); ++a) {
        const LoadedAnimation& animation = loaded[a];
        const CurveAnimationChannels view { animation.channels, animation.poseSet };
        // Each of the three runs has its own cursors, so none starts from a position another run
        // left behind.
        std::vector<AnimationChannelCursors> plainCursors(animation.channels.size());
        std::vector<AnimationChannelCursors> fullCursors(animation.channels.size());
        std::vector<AnimationChannelCursors> shortCursors(animation.channels.size());
        // New for each animation, while `shared` carries its entries over from the skeleton
        // before.
        std::vector<BoneChannelFrame> shortBuffer(1);
        for (int tick = 0; tick < 40; ++tick) {
            // Times run from 0 to 29.25. Three in four fall between whole frames, and 0.75 has an
            // exact float, so no rounding builds up.
            const float t = 0.75f * float(tick);
            AnimationFrame plain;
            AnimationFrame full;
            AnimationFrame partial;
            ASSERT_TRUE(plain.FromCurves(skeletons[a], view, plainCursors, t));
            ASSERT_TRUE(full.FromCurves(skeletons[a], view, fullCursors, t, shared));
            ASSERT_TRUE(partial.FromCurves(skeletons[a], view, shortCursors, t, shortBuffer));
            ASSERT_EQ(full.Samples().size(), plain.Samples().size());
            ASSERT_EQ(partial.Samples().size(), plain.Samples().size());
            for (size_t i = 0; i < plain.Samples().size(); ++i) {
                // Compares raw bytes, which is stricter than ==: 0.0 and -0.0 would differ here.
                EXPECT_EQ(std::memcmp(&full.Samples()[i], &plain.Samples()[i], sizeof(AnimationSample)), 0)
                    << "animation " << a << " t " << t << " sample " << i;
                EXPECT_EQ(std::memcmp(&partial.Samples()[i], &plain.Samples()[i], sizeof(AnimationSample)), 0)
                    << "animation " << a << " t " << t << " sample " << i;
                ++compared;
            }
        }
        // Shows that the buffer was really filled. If FromCurves ignored it, the comparisons above
        // would pass without testing anything.
        EXPECT_NE(shared.front().bone, nullptr);
    }
    EXPECT_GT(compared, 0u);
}

TEST(AnimationFrameTest, FromCurvesRefusesWhatTheSkeletonCannotServe)
{
    const SharedPtr<Skeleton> skeleton = FixtureSkeleton("reorder");
    ASSERT_TRUE(skeleton);
    AnimCurve curve;
    curve.keys.PushBack({ 0, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f });
    AnimationChannelCurves channel;
    channel.curves[0] = &curve;
    channel.curveCount = 1;
    std::vector<AnimationChannelCurves> channels(skeleton->TransformCount(), channel);
    // One more than the channels, so that the case with an extra channel still has enough cursors
    // and can only fail on the skeleton's transform count.
    std::vector<AnimationChannelCursors> cursors(channels.size() + 1);
    AnimationFrame frame;
    // The accepted call comes first: it shows that spare cursors are allowed, and it leaves the
    // frame ready, so the first refusal must clear that state.
    EXPECT_TRUE(frame.FromCurves(skeleton, { channels, 0 }, cursors, 0.0f));
    EXPECT_EQ(frame.Samples().size(), channels.size());

    struct Case {
        const char* what;
        size_t channelCount;
        size_t cursorCount;
        uint32_t poseSet;
    } const cases[] = {
        { "more channels than transforms", channels.size() + 1, cursors.size(), 0 },
        { "fewer cursor sets than channels", channels.size(), channels.size() - 1, 0 },
        { "a pose set the skeleton lacks", channels.size(), cursors.size(), 1 },
    };
    // Added after the case table has read channels.size(). With n transforms the table holds n +
    // 1, n and n, and first(n + 1) needs this extra element to exist. The spans are taken later,
    // so a reallocation here does not matter.
    channels.push_back(channel);
    for (const Case& c : cases) {
        EXPECT_FALSE(frame.FromCurves(skeleton, { std::span(channels).first(c.channelCount), c.poseSet },
                                      std::span(cursors).first(c.cursorCount), 0.0f))
            << c.what;
        EXPECT_FALSE(frame.IsReady()) << c.what;
    }
    // With no channels and no cursors, the undecoded skeleton is all that is left to refuse.
    EXPECT_FALSE(frame.FromCurves(MakeHeapShared<Skeleton>(), { {}, 0 }, {}, 0.0f));
}

AnimCurve ConstantCurve(float value)
{
    AnimCurve curve;
    curve.keys.PushBack({ 0, value, 1.0f, 0.0f, 1.0f, 0.0f });
    return curve;
}

// Channels without a bone convert only their axes.
TEST(AnimationChannelTest, PlainKindsConvertTheirAxes)
{
    const AnimCurve x = ConstantCurve(0.25f);
    const AnimCurve y = ConstantCurve(-0.5f);
    const AnimCurve z = ConstantCurve(2.0f);
    AnimationChannelCurves curves;
    curves.curves[0] = &x;
    curves.curves[1] = &y;
    curves.curves[2] = &z;
    curves.curveCount = 3;
    struct Case {
        // With inputs (0.25, -0.5, 2.0), kinds 0, 1 and 8 negate y, and kind 9 replaces x with z.
        // The other kinds listed, 99 among them, pass the values through.
        int32_t kind;
        Vector3f value;
    } const cases[] = {
        { 0, { 0.25f, 0.5f, 2.0f } },   { 1, { 0.25f, 0.5f, 2.0f } },   { 2, { 0.25f, -0.5f, 2.0f } },
        { 3, { 0.25f, -0.5f, 2.0f } },  { 5, { 0.25f, -0.5f, 2.0f } },  { 7, { 0.25f, -0.5f, 2.0f } },
        { 8, { 0.25f, 0.5f, 2.0f } },   { 9, { 2.0f, -0.5f, 2.0f } },   { 10, { 0.25f, -0.5f, 2.0f } },
        { 99, { 0.25f, -0.5f, 2.0f } },
    };
    for (const Case& c : cases) {
        AnimationSample sample;
        // Mode and link start at values other than their defaults, so the checks below prove that
        // Sample resets them.
        sample.mode = 3;
        sample.link = 4;
        AnimationChannelCursors cursors;
        AnimationChannel::Sample(sample, c.kind, 11, curves, cursors, { 1.0f, 2.0f, 3.0f }, 0.0f, nullptr);
        EXPECT_EQ(sample.id, 11);
        EXPECT_EQ(sample.value, c.value) << "kind " << c.kind;
        EXPECT_EQ(sample.extra, (Vector3f { 1.0f, 2.0f, 3.0f }));
        EXPECT_EQ(sample.mode, 0);
        EXPECT_EQ(sample.link, -1);
        EXPECT_EQ(sample.rotation, Quaternion {});
    }
    // Fewer curves leave the missing components at 0.
    curves.curveCount = 1;
    AnimationSample sample;
    AnimationChannelCursors cursors;
    // Kind 9 takes x from z. With only the x curve present z is 0, so x is 0 as well, although its
    // curve gives 0.25.
    AnimationChannel::Sample(sample, 9, 0, curves, cursors, {}, 0.0f, nullptr);
    EXPECT_EQ(sample.value, (Vector3f { 0.0f, 0.0f, 0.0f }));
}

// A translation without curves maps the point (0, 0, 0) through the reference and world
// matrices; one whose curves have no keys maps the rest translation.
TEST(AnimationChannelTest, TranslationWithABoneGoesThroughItsMatrices)
{
    const SharedPtr<Skeleton> skeleton = FixtureSkeleton("reorder");
    ASSERT_TRUE(skeleton);
    const Bone& bone = skeleton->PoseSet(0)[2];
    const glm::mat4 flip = glm::mat4(glm::vec4(1, 0, 0, 0), glm::vec4(0, 1, 0, 0), glm::vec4(0, 0, -1, 0),
                                     glm::vec4(0, 0, 0, 1));
    // Works out the expected value with glm. The reference matrix is applied with w = 1, so its
    // translation counts, while the cast to mat3 drops the translation of the world matrix. The
    // flip negates z and the last check negates it back, so the outcome is the world matrix's 3x3
    // part applied to p.
    const auto expectMapped = [&](const AnimationSample& sample, glm::vec3 point) {
        const glm::vec4 p = test::ToGlm(bone.referenceMatrix) * glm::vec4(point, 1.0f);
        const glm::vec3 q = glm::mat3(flip * test::ToGlm(bone.worldMatrix)) * glm::vec3(p);
        EXPECT_NEAR(sample.value.x, q.x, kTolerance);
        EXPECT_NEAR(sample.value.y, q.y, kTolerance);
        EXPECT_NEAR(sample.value.z, -q.z, kTolerance);
    };

    AnimationChannelCursors cursors;
    AnimationSample none;
    AnimationChannel::Sample(none, 1, 3, {}, cursors, {}, 0.0f, &bone);
    expectMapped(none, glm::vec3(0.0f));

    const AnimCurve keyless;
    AnimationChannelCurves rest;
    rest.curves[0] = rest.curves[1] = rest.curves[2] = &keyless;
    rest.curveCount = 3;
    AnimationSample atRest;
    AnimationChannel::Sample(atRest, 1, 3, rest, cursors, {}, 0.0f, &bone);
    // Elements 12 to 14 of the local matrix hold the bone's rest translation.
    expectMapped(atRest, glm::vec3(bone.localMatrix.m[12], bone.localMatrix.m[13], bone.localMatrix.m[14]));
    // Guards the test itself: were the rest translation zero, both samples would agree and the two
    // cases could not be told apart.
    EXPECT_GT(std::fabs(atRest.value.x - none.value.x) + std::fabs(atRest.value.y - none.value.y), 1e-3f);
}

TEST(AnimationFrameRefTest, AssignTakesTheSkeletonFromTheFrameSet)
{
    const SharedPtr<Skeleton> skeleton = FixtureSkeleton("reorder");
    SharedPtr<AnimationFrameSet> set = MakeHeapShared<AnimationFrameSet>();
    set->skeleton = skeleton;
    set->skeletonFlag = 1;

    AnimationFrameRef source;
    source.frameSet = set;
    source.frame = 3;
    source.nextFrame = 4;
    source.flag = 2;
    AnimationFrameRef dest;
    // A value that neither the source nor the set holds, to show that Assign overwrites it.
    dest.skeletonFlag = 9;
    AnimationFrameRef::Assign(dest, source);
    EXPECT_EQ(dest.frameSet.Get(), set.Get());
    EXPECT_EQ(dest.frame, 3);
    EXPECT_EQ(dest.nextFrame, 4);
    EXPECT_EQ(dest.flag, 2);
    EXPECT_EQ(dest.skeleton.Get(), skeleton.Get());
    EXPECT_EQ(dest.skeletonFlag, 1);

    // Without a frame set the skeleton is dropped, whatever the source carried.
    AnimationFrameRef empty;
    empty.skeleton = skeleton;
    empty.skeletonFlag = 1;
    empty.frame = 7;
    // `dest` still has the set and skeleton from the first Assign, so this checks that they are
    // cleared, while the frame number is copied as usual.
    AnimationFrameRef::Assign(dest, empty);
    EXPECT_FALSE(dest.frameSet);
    EXPECT_FALSE(dest.skeleton);
    EXPECT_EQ(dest.skeletonFlag, 0);
    EXPECT_EQ(dest.frame, 7);

    // Nothing above gave `source` a skeleton, so assigning it to itself must keep its frame set
    // and fill the skeleton in from there.
    AnimationFrameRef::Assign(source, source);
    EXPECT_EQ(source.skeleton.Get(), skeleton.Get());
}

} // namespace
} // namespace hvn
