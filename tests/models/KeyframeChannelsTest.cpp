/*
 * Checks how animation channels turn into a pose. A channel has a kind and a group of target
 * indices; the apply functions write its value into the bone, colour or texture part of a
 * PoseBuffer, and ComputeChannelOrigin supplies the point that rotations and scales work about.
 * MatrixKeyframe::Build joins these steps: it sizes the pose from the largest index of each
 * category and applies the channels in order. Order matters, since a bone step works on the
 * transform left by earlier ones and an origin carries over to later channels.
 */
#include "models/AnimationChannel.h"
#include "models/BoneMap.h"
#include "models/KeyframeChannels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace hvn {
namespace {

// A channel set given as kinds and groups, owning its tables.
struct Channels {
    std::vector<int32_t> kinds;
    std::vector<std::vector<uint16_t>> groupData;
    std::vector<std::span<const uint16_t>> groups;

    // The spans in groups point into groupData, so they are made only after it has been filled. A
    // copy of this struct would still point into the original's vectors, and a view is usable only
    // while its Channels lives.
    Channels(std::vector<int32_t> k, std::vector<std::vector<uint16_t>> g) : kinds(std::move(k)), groupData(std::move(g))
    {
        for (const auto& group : groupData)
            groups.emplace_back(group);
    }
    [[nodiscard]] ChannelSetView View() const { return { kinds, groups }; }
};

// For a rotation the value holds the sines of the three angles, so cosines of 1 with a zero value
// mean no turn. A link of -1 names no origin channel.
AnimationSample Sample(int32_t id, Vector3f value, int32_t link = -1, int32_t mode = 0)
{
    AnimationSample sample;
    sample.id = id;
    sample.value = value;
    sample.cosines = { 1, 1, 1 };
    sample.mode = mode;
    sample.link = link;
    return sample;
}

// Treats the point as a row vector: linear[0] to linear[2] are where the x axis goes, the next
// three the y axis, the last three the z axis. The translation is added last.
Vector3f Moved(const BoneTransform& t, const Vector3f& p)
{
    return { p.x * t.linear[0] + p.y * t.linear[3] + p.z * t.linear[6] + t.translation[0],
             p.x * t.linear[1] + p.y * t.linear[4] + p.z * t.linear[7] + t.translation[1],
             p.x * t.linear[2] + p.y * t.linear[5] + p.z * t.linear[8] + t.translation[2] };
}

void ExpectNear(const Vector3f& actual, const Vector3f& expected, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-5f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-5f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-5f) << what;
}

// Channel sets and the apply functions take kinds as plain integers, which lets the tests also
// pass numbers that are no known kind, such as 6 and 99.
constexpr int32_t kOrigin = int32_t(TransformKind::Origin);
constexpr int32_t kTranslation = int32_t(TransformKind::Translation);
constexpr int32_t kRotation = int32_t(TransformKind::Rotation);
constexpr int32_t kScale = int32_t(TransformKind::Scale);
constexpr int32_t kAlpha = int32_t(TransformKind::Alpha);
constexpr int32_t kColour = int32_t(TransformKind::Colour);

TEST(KeyframeChannelsTest, ColourAndAlphaSteps)
{
    struct Row {
        int32_t kind;
        Vector3f value;
        bool normalised;
        float expected[4];
    };
    // An entry has four floats: colour kinds write the first three and alpha the fourth, all
    // starting from 0. A normalised alpha v is stored as v - 1, so 0.25 gives -0.75 and 1 gives 0.
    // Colour that is not normalised reaches 1 at 64, 64 and 256.
    const Row rows[] = {
        { kAlpha, { 255, 0, 0 }, false, { 0, 0, 0, -8.0f } },
        { kAlpha, { 1, 0, 0 }, true, { 0, 0, 0, 0 } },
        { kAlpha, { 0.25f, 0, 0 }, true, { 0, 0, 0, -0.75f } },
        { kColour, { 64, 64, 256 }, false, { 1, 1, 1, 0 } },
        { kColour, { 255, 255, 255 }, true, { 1, 1, 1, 0 } },
    };
    const std::vector<uint16_t> group = { 1, 2, 7 }; // 2 and 7 lie past the entries and are skipped
    for (const Row& row : rows) {
        PoseBuffer pose;
        // Eight floats make two entries, so index 1 is the last one that fits.
        pose.Reserve(0, 8, 0);
        EXPECT_TRUE(ApplyColourChannel(row.kind, group, row.value, row.normalised, pose));
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(pose.Colours()[i], 0.0f) << "entry 0 untouched";
            EXPECT_NEAR(pose.Colours()[4 + i], row.expected[i], 1e-6f) << "kind " << row.kind << " float " << i;
        }
    }
    PoseBuffer pose;
    pose.Reserve(1, 4, 8);
    // Each function answers false for a kind of another category, and for a kind that does not
    // exist.
    EXPECT_FALSE(ApplyColourChannel(kTranslation, group, { 1, 1, 1 }, false, pose));
    EXPECT_FALSE(ApplyBoneChannel(kAlpha, group, { 1, 1, 1 }, {}, {}, false, {}, pose));
    EXPECT_FALSE(ApplyTextureChannel(kColour, group, { 1, 1, 1 }, pose));
    EXPECT_FALSE(ApplyBoneChannel(99, group, { 1, 1, 1 }, {}, {}, false, {}, pose));
}

TEST(KeyframeChannelsTest, TextureScaleMultipliesWhileOffsetAndRotationAdd)
{
    PoseBuffer pose;
    // Sixteen floats make two entries of eight; index 2 of the group falls outside and is skipped.
    pose.Reserve(0, 0, 16);
    const std::vector<uint16_t> group = { 1, 2 };
    EXPECT_TRUE(ApplyTextureChannel(int32_t(TransformKind::TextureScale), group, { 2, 3, 0 }, pose));
    EXPECT_TRUE(ApplyTextureChannel(int32_t(TransformKind::TextureScale), group, { 2, 3, 0 }, pose));
    EXPECT_TRUE(ApplyTextureChannel(int32_t(TransformKind::TextureOffset), group, { 0.5f, 0.25f, 0 }, pose));
    EXPECT_TRUE(ApplyTextureChannel(int32_t(TransformKind::TextureRotation), group, { 0.75f, 0, 0 }, pose));
    // Floats 0 and 1 are the offset, 2 and 3 the scale, 4 the rotation. The scale starts at 1, so
    // two steps of (2, 3) give 4 and 9. The offset starts at 0 and is not multiplied by the scale
    // set before it.
    const float expected[8] = { 0.5f, 0.25f, 4, 9, 0.75f, 0, 0, 0 };
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(pose.Textures()[i], PoseBuffer::kDefaultTexture[i]);
        EXPECT_EQ(pose.Textures()[8 + i], expected[i]) << i;
    }
}

TEST(KeyframeChannelsTest, RotationAndScaleWorkAboutTheOriginAfterTheExistingTransform)
{
    PoseBuffer pose;
    pose.Reserve(2, 0, 0);
    const std::vector<uint16_t> group = { 0, 5 };
    // Move the bone first, then turn it a quarter about z around (1, 0, 0) by its sines.
    ASSERT_TRUE(ApplyBoneChannel(kTranslation, group, { 2, 0, 0 }, {}, {}, false, {}, pose));
    // Sine 1 and cosine 0 on z make the quarter turn; x and y have sine 0 and cosine 1 and stay
    // put.
    ASSERT_TRUE(ApplyBoneChannel(kRotation, group, { 0, 0, 1 }, { 1, 1, 0 }, {}, false, { 1, 0, 0 }, pose));
    // The point (1, 0, 0) went to (3, 0, 0), then about (1, 0, 0) by 90 degrees to (1, +-2, 0).
    Vector3f p = Moved(pose.Transforms()[0], { 1, 0, 0 });
    EXPECT_NEAR(p.x, 1.0f, 1e-6f);
    EXPECT_NEAR(std::fabs(p.y), 2.0f, 1e-6f);
    // The quaternion form of the same turn gives the same transform.
    PoseBuffer byQuaternion;
    byQuaternion.Reserve(1, 0, 0);
    ASSERT_TRUE(ApplyBoneChannel(kTranslation, group, { 2, 0, 0 }, {}, {}, false, {}, byQuaternion));
    float h = std::sqrt(0.5f);
    // Half of 90 degrees has sine and cosine sqrt(0.5). The sign follows the direction seen above,
    // so the test compares the two forms without fixing which way a positive angle turns.
    Quaternion quarter { 0, 0, p.y > 0 ? h : -h, h };
    ASSERT_TRUE(ApplyBoneChannel(kRotation, group, {}, {}, quarter, true, { 1, 0, 0 }, byQuaternion));
    ExpectNear(Moved(byQuaternion.Transforms()[0], { 1, 0, 0 }), p, "quaternion form");
    // A second point is needed because many different transforms agree on a single one.
    ExpectNear(Moved(byQuaternion.Transforms()[0], { 0, 1, 0 }), Moved(pose.Transforms()[0], { 0, 1, 0 }),
               "quaternion form, second point");
    // Scale about (1, 0, 0) doubles the distance from it.
    ASSERT_TRUE(ApplyBoneChannel(kScale, group, { 2, 2, 2 }, {}, {}, false, { 1, 0, 0 }, pose));
    ExpectNear(Moved(pose.Transforms()[0], { 1, 0, 0 }), { 1, 2 * p.y, 0 }, "scaled");
    // Bone 1 is not in the group; 5 lies past the pose.
    ExpectNear(Moved(pose.Transforms()[1], { 1, 2, 3 }), { 1, 2, 3 }, "bone 1");
}

// Turning or scaling about a point moves it to zero and back again, and with neutral values the
// two moves must cancel. Only the translation is left: (1, 1, 1) + (1, 2, 3) = (2, 3, 4).
TEST(KeyframeChannelsTest, NeutralRotationAndScaleLeaveBonesWhateverTheOrigin)
{
    PoseBuffer pose;
    pose.Reserve(1, 0, 0);
    const std::vector<uint16_t> group = { 0 };
    ASSERT_TRUE(ApplyBoneChannel(kTranslation, group, { 1, 2, 3 }, {}, {}, false, {}, pose));
    ASSERT_TRUE(ApplyBoneChannel(kRotation, group, { 0, 0, 0 }, { 1, 1, 1 }, {}, false, { 5, 6, 7 }, pose));
    ASSERT_TRUE(ApplyBoneChannel(kScale, group, { 1, 1, 1 }, {}, {}, false, { -5, 6, 9 }, pose));
    ExpectNear(Moved(pose.Transforms()[0], { 1, 1, 1 }), { 2, 3, 4 }, "moved only");
}

TEST(KeyframeChannelsTest, OriginsAreVertexWeightedMovedCentres)
{
    Channels channels({ kOrigin, kRotation, kOrigin, kOrigin }, { { 0, 1, 2, 9 }, { 0 }, {}, { 2 } });
    // Each entry is a centre and its vertex count, which serves as the weight.
    const std::vector<BoneCentre> centres = { { { 0, 0, 0 }, 1 }, { { 4, 0, 0 }, 3 }, { { 100, 0, 0 }, 0 } };
    PoseBuffer pose;
    pose.Reserve(3, 0, 0);
    pose.Transforms()[0].translation[1] = 4; // bone 0's centre is at (0, 4, 0) now
    // A start value that no expected result contains, so a call that failed to write the origin
    // would show.
    Vector3f origin { 9, 9, 9 };
    // Bone 2 has no vertices and 9 is past the table: (0, 4, 0) * 1 + (4, 0, 0) * 3 over 4.
    ComputeChannelOrigin(kOrigin, channels.View(), centres, pose, 0, -1, { 0, 0, 1 }, origin);
    ExpectNear(origin, { 3, 1, 1 }, "own group plus the value");
    // A rotation without an origin channel keeps the origin it is given.
    ComputeChannelOrigin(kRotation, channels.View(), centres, pose, 1, -1, {}, origin);
    ExpectNear(origin, { 3, 1, 1 }, "kept");
    // A rotation naming channel 0 as origin channel: the mean without the value.
    ComputeChannelOrigin(kRotation, channels.View(), centres, pose, 1, 0, { 7, 7, 7 }, origin);
    ExpectNear(origin, { 3, 1, 0 }, "origin channel's group");
    // An empty group or weightless bones give zero (plus an Origin channel's value).
    ComputeChannelOrigin(kOrigin, channels.View(), centres, pose, 2, -1, { 1, 2, 3 }, origin);
    ExpectNear(origin, { 1, 2, 3 }, "empty group");
    // Bone 2 is found but weighs 0, so the total weight is 0 and must not be divided by.
    ComputeChannelOrigin(kOrigin, channels.View(), centres, pose, 3, -1, {}, origin);
    ExpectNear(origin, { 0, 0, 0 }, "weightless bone");
    ComputeChannelOrigin(kOrigin, channels.View(), {}, pose, 0, -1, {}, origin);
    ExpectNear(origin, { 0, 0, 0 }, "no table");
}

// Rotation counts towards bones, colour and alpha share one maximum, and the group of the unknown
// kind 6 is ignored, or its 4000 would show up. A category with no index would keep its -1.
TEST(KeyframeChannelsTest, MaxIndicesByCategory)
{
    Channels channels({ kRotation, kColour, int32_t(TransformKind::TextureScale), 6, kOrigin, kAlpha },
                      { { 3, 700, 2 }, { 5 }, { 9, 1 }, { 4000 }, {}, { 40 } });
    int32_t bones = -1;
    int32_t colours = -1;
    int32_t textures = -1;
    // The set has six channels, so the last turn asks for one past the end, which must leave the
    // maxima as they are.
    for (uint32_t c = 0; c < 7; ++c)
        NoteMaxChannelIndex(bones, colours, textures, channels.View(), c, channels.View().Kind(c));
    EXPECT_EQ(bones, 700);
    EXPECT_EQ(colours, 40);
    EXPECT_EQ(textures, 9);
}

TEST(KeyframeChannelsTest, BuildSizesFlagsAndAppliesChannelsInOrder)
{
    // 0: origin of bone 1; 1: rotation of bones 0, 1 about it; 2: colour; 3: alpha; 4: texture
    // offset; 5: translation of bone 0 with a hold flag; 6: an unknown kind.
    Channels channels({ kOrigin, kRotation, kColour, kAlpha, int32_t(TransformKind::TextureOffset), kTranslation, 6 },
                      { { 1 }, { 0 }, { 2 }, { 0 }, { 17 }, { 0 }, { 300 } });
    const std::vector<BoneCentre> centres = { { { 0, 0, 0 }, 1 }, { { 1, 0, 0 }, 2 } };
    std::vector<AnimationSample> samples = {
        Sample(0, { 0, 0, 0 }),
        Sample(1, { 0, 0, 1 }), // sines of 90 degrees about z, cosines set below
        Sample(2, { 64, 0, 0 }),
        Sample(3, { 255, 0, 0 }),
        Sample(4, { 0.5f, 0, 0 }),
        Sample(5, { 0, 0, 3 }, 0, kHoldIntoNext),
        Sample(6, { 1, 1, 1 }),
    };
    // With the sine of 1 on z this completes the quarter turn. The sample's link is -1, so it
    // turns about the origin that channel 0 has just left: bone 1's centre, (1, 0, 0).
    samples[1].cosines = { 1, 1, 0 };
    MatrixKeyframe key;
    key.Build(channels.View(), samples, 30, centres);
    EXPECT_EQ(key.FrameEndTime(), 30);
    // Bone 1 appears only in the origin channel's group, yet it counts, so the pose has two
    // transforms. The 300 of the unknown kind does not.
    EXPECT_EQ(key.LargestBoneIndex(), 1);
    EXPECT_TRUE(key.HasAlpha());
    EXPECT_TRUE(key.HasColour());
    EXPECT_EQ(key.Pose().TransformCount(), 2u);
    EXPECT_EQ(key.Pose().ColourFloatCount(), 12u);
    // The one texture index is 17, so entries 0 to 17 exist, 18 in all with eight floats each.
    EXPECT_EQ(key.Pose().TextureFloatCount(), 8u * 18);
    ASSERT_EQ(key.BoneFlags().size(), 2u);
    EXPECT_EQ(key.ColourFlags().size(), 3u);
    EXPECT_EQ(key.TextureFlags().size(), 18u);
    // The three flag arrays have 2, 3 and 18 entries and take up 16, 16 and 32 bytes, each a whole
    // multiple of 16.
    EXPECT_EQ(key.FlagBlockBytes(), 16u + 16u + 32u);
    EXPECT_EQ(key.BoneFlags()[0], kHoldIntoNext);
    EXPECT_EQ(key.BoneFlags()[1], 0);
    // Bone 0 turned a quarter about (1, 0, 0): the point (0, 0, 0) lands one unit off the axis,
    // then the translation channel (origin by channel 0's group) lifts it by 3 in z.
    Vector3f p = Moved(key.Pose().Transforms()[0], { 0, 0, 0 });
    // Seen from (1, 0, 0) the point is (-1, 0, 0); a quarter turn makes that (0, +-1, 0), which is
    // (1, +-1, 0) again in the pose before the lift.
    EXPECT_NEAR(p.x, 1.0f, 1e-6f);
    EXPECT_NEAR(std::fabs(p.y), 1.0f, 1e-6f);
    EXPECT_NEAR(p.z, 3.0f, 1e-6f);
    EXPECT_EQ(key.Pose().Colours()[8], 1.0f);
    EXPECT_EQ(key.Pose().Colours()[3], -8.0f);
    EXPECT_EQ(key.Pose().Textures()[8 * 17], 0.5f);
    EXPECT_FALSE(key.Frame());

    // Rebuilding the record starts from scratch: only unknown kinds give an empty pose, no flags.
    Channels unknown({ 6, 4 }, { { 3 }, { 4 } });
    key.Build(unknown.View(), std::vector<AnimationSample> { Sample(0, { 1, 1, 1 }), Sample(1, { 1, 1, 1 }) }, 4, {});
    EXPECT_EQ(key.Pose().TransformCount(), 0u);
    EXPECT_EQ(key.FlagBlockBytes(), 0u);
    EXPECT_EQ(key.LargestBoneIndex(), -1);
    EXPECT_FALSE(key.HasAlpha());
    EXPECT_FALSE(key.HasColour());
}

TEST(KeyframeChannelsTest, FrameThatIsNotReadyBuildsAnEmptyKeyframe)
{
    MatrixKeyframe key;
    // An empty frame pointer is accepted and the end time is still taken over.
    key.Build(SharedPtr<const AnimationFrame>(), 12, {});
    EXPECT_EQ(key.LargestBoneIndex(), -1);
    EXPECT_EQ(key.FrameEndTime(), 12);
    EXPECT_EQ(key.Pose().TransformCount(), 0u);
    EXPECT_FALSE(key.Frame());
}

TEST(KeyframeChannelsTest, CopyTransformsMappedSkipsSlotsPastTheOutput)
{
    Channels channels({ kTranslation }, { { 0, 1 } });
    MatrixKeyframe key;
    key.Build(channels.View(), std::vector<AnimationSample> { Sample(0, { 1, 2, 3 }) }, 1, {});
    std::vector<BoneTransform> out(4);
    // 42 marks the slots that nobody wrote.
    for (auto& t : out)
        t.translation[0] = 42;
    BoneMap map;
    key.CopyTransformsMapped(out, map);
    // The key's transform 0 moves by (1, 2, 3), but slot 0 gets identity and not that transform.
    EXPECT_EQ(out[0].translation[0], 0.0f) << "slot 0 is identity";
    EXPECT_EQ(out[1].translation[0], 42.0f) << "an empty map writes only slot 0";

    // Insert takes the key's transform first and the output slot second. The key has transforms 0
    // and 1, and the output has slots 0 to 3.
    map.Insert(1, 2);   // a transform of the key
    map.Insert(9, 3);   // past the key: identity
    map.Insert(0, 200); // past the output: skipped
    key.CopyTransformsMapped(out, map);
    EXPECT_EQ(out[2].translation[0], 1.0f);
    EXPECT_EQ(out[2].translation[2], 3.0f);
    EXPECT_EQ(out[3].translation[0], 0.0f);
    EXPECT_EQ(out[3].linear[0], 1.0f);
    EXPECT_EQ(out[1].translation[0], 42.0f);
}

} // namespace
} // namespace hvn
