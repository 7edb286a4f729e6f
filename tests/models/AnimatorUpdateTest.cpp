// Animator updates with their crossfades and the skinning node: the arm of
// tools/world/arm_animation.py walks (its curve animation, played once, ends with the forearm
// rolled by 90 degrees) and idles (the forearm held at IDLE_ROLL); the reference computes the
// skinned positions of every crossfade step between the two.
#include "ArmFixture.h"

#include "core/Matrix44.h"
#include "core/ThreadPool.h"
#include "models/AnimatedMesh.h"
#include "models/Animator.h"
#include "models/AsyncTaskHandle.h"
#include "models/Model.h"
#include "models/ModelGeometry.h"
#include "models/MeshPart.h"
#include "models/ParticleBatch.h"
#include "models/PoseSources.h"
#include "models/SkeletalAnimation.h"
#include "models/SkinningNode.h"
#include "support/CountingReportHook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace hvn {
namespace {

// One millisecond in the clock's unit, nanoseconds.
constexpr int64_t kMs = 1000000;
// The walk has ended (20 frames into a 10-frame clip) when the change comes.
constexpr int64_t kChange = 400 * kMs;

// Bakes a clip that moves a single transform, the one named by curveTransform, through the last of
// its three curves; the other two stay empty. The asset is fully built when this returns, so
// callers can share it as const.
SharedPtr<const AnimatedMesh> BakeClip(const SharedPtr<const Skeleton>& skeleton, const AnimCurve& roll,
                                       uint8_t variant = 0)
{
    const Json::Value& root = ArmExpected();
    auto clip = MakeHeapShared<SkeletalAnimation>();
    clip->skeleton = skeleton;
    clip->curves.resize(skeleton->TransformCount());
    clip->curves[root["curveTransform"].asUInt()] = { AnimCurve {}, AnimCurve {}, roll };
    clip->endFrame = uint16_t(root["curveEnd"].asUInt());
    clip->variant = variant;
    ThreadPool pool;
    pool.Init(2, "ArmBake");
    auto asset = MakeHeapShared<AnimatedMesh>();
    std::thread worker([&] { EXPECT_TRUE(asset->Build({}, {}, {}, clip, &pool)); });
    // Joined before the pool shuts down and before the locals go: the thread captures them by
    // reference and Build is handed the pool's address.
    worker.join();
    pool.Shutdown();
    return asset;
}

// Turns the reference's [frame, value] pairs into keys. The four trailing numbers are the same for
// each key here and in IdleRoll.
AnimCurve WalkRoll()
{
    AnimCurve roll;
    for (const Json::Value& key : ArmExpected()["curveKeys"])
        roll.keys.PushBack({ int16_t(key[0].asInt()), key[1].asFloat(), 1, 0, 1, 0 });
    return roll;
}

// Two keys of equal value, at frame 0 and at the clip's end, hold the roll constant. Several tests
// rely on that: the idle's pose is the same whatever its play time.
AnimCurve IdleRoll()
{
    AnimCurve roll;
    float value = ArmExpected()["idleRoll"].asFloat();
    roll.keys.PushBack({ 0, value, 1, 0, 1, 0 });
    roll.keys.PushBack({ int16_t(ArmExpected()["curveEnd"].asInt()), value, 1, 0, 1, 0 });
    return roll;
}

// The walk and the idle on one skeleton (id 1), and the idle on a copy of it with id 2.
struct Clips {
    // The members are initialised in the order they are declared, so both skeletons must stay
    // above the clips that are baked on them.
    SharedPtr<const Skeleton> skeleton = LoadSkeleton(ArmExpected()["curveSkeleton"].asString(), 1);
    SharedPtr<const Skeleton> other = LoadSkeleton(ArmExpected()["curveSkeleton"].asString(), 2);
    SharedPtr<const AnimatedMesh> walk = BakeClip(skeleton, WalkRoll());
    SharedPtr<const AnimatedMesh> idle = BakeClip(skeleton, IdleRoll());
    SharedPtr<const AnimatedMesh> otherIdle = BakeClip(other, IdleRoll());
};

// Baked on first use and then shared by the tests of this program, so that the thread pools run
// once per clip. It is handed out const because a change would leak from one test into the next.
const Clips& TheClips()
{
    static const Clips clips;
    return clips;
}

// A request that plays the asset from the given clock value; the remaining fields keep their
// defaults.
AnimationRequest Play(const SharedPtr<const AnimatedMesh>& asset, int64_t start)
{
    AnimationRequest request;
    request.start = start;
    request.asset = asset;
    return request;
}

// A null asset configures the source with a default request, which makes it the empty side that
// the crossfade tests need.
BakedAssetSource SourceOf(const SharedPtr<const AnimatedMesh>& asset)
{
    BakedAssetSource source;
    source.Configure(asset ? Play(asset, 0) : AnimationRequest {});
    return source;
}

// The reference's crossfade step (0 = all walk .. 5 = all idle) of a fade of durationMs.
const Json::Value& Step(int durationMs, int step)
{
    // The offset is matched exactly in integers: step 2 of a 300 ms fade is 300 * 1000000 * 2 / 5
    // = 120000000 ns. So the step times used by the tests must be multiples of a fifth of the
    // duration.
    for (const Json::Value& c : ArmExpected()["crossfades"]) {
        if (c["durationMs"].asInt() == durationMs && c["offsetNs"].asInt64() == int64_t(durationMs) * kMs * step / 5)
            return c;
    }
    // A step missing from the reference fails the test but still returns a reference, so the null
    // value has to be static to outlive the call.
    ADD_FAILURE() << "no crossfade step " << step << " of " << durationMs;
    static const Json::Value none;
    return none;
}

// The clock is set through a static call and Update gets no time of its own, so the clock must be
// set first. Tests share it, which is why each of them sets it before it updates.
void UpdateAt(Animator& animator, int64_t clock)
{
    AnimationClock::Set(uint64_t(clock));
    animator.Update(nullptr, nullptr);
}

void ExpectPose(const Animator& animator, const Json::Value& expected, const std::string& what)
{
    // The slots start as identity, so that a slot the write leaves alone still has a defined value
    // when the points are skinned.
    std::vector<BoneTransform> slots(3, BoneTransform::Identity());
    animator.WriteBoneTransforms(slots, MapOf(ArmExpected()["curveBones"]));
    ExpectSkinned(slots, expected["positions"], what);
}

TEST(PoseCrossfadeTest, WeightsFollowTheirCurves)
{
    // Recomputes each reference weight from its time: 120 ms of 300 ms gives t = 0.4, and
    // smoothstep gives 0.4 * 0.4 * (3 - 0.8) = 0.352.
    for (const Json::Value& c : ArmExpected()["crossfades"]) {
        float t = float(c["offsetNs"].asDouble() / (c["durationMs"].asDouble() * double(kMs)));
        EXPECT_NEAR(CrossfadeWeight(CrossfadeCurve::Smoothstep, t), c["weight"].asFloat(), 1e-6f) << t;
    }
    struct Row {
        CrossfadeCurve curve;
        float t;
        float weight;
    };
    // Worked at t = 0.25: smoothstep is 0.0625 * 2.5 = 0.15625, and smootherstep is 0.015625 *
    // 6.625 = 0.103515625.
    const Row rows[] = {
        { CrossfadeCurve::Linear,       0.25f, 0.25f },
        { CrossfadeCurve::Smoothstep,   0.25f, 0.15625f },
        { CrossfadeCurve::Smootherstep, 0.25f, 0.103515625f },
        { CrossfadeCurve::Smootherstep, 0.5f,  0.5f },
        { CrossfadeCurve::Smootherstep, 1.0f,  1.0f },
    };
    for (const Row& row : rows)
        EXPECT_FLOAT_EQ(CrossfadeWeight(row.curve, row.t), row.weight) << int(row.curve) << " at " << row.t;
}

TEST(PoseCrossfadeTest, EndsAndEmptySidesEvaluateOneSide)
{
    // The fades below are given the addresses of these sources, so the sources are declared
    // outside the loop and outlive each fade.
    BakedAssetSource walk = SourceOf(TheClips().walk);
    BakedAssetSource idle = SourceOf(TheClips().idle);
    BakedAssetSource nothing = SourceOf(nullptr);
    ASSERT_TRUE(nothing.GetInfo().IsEmpty());

    struct Row {
        const char* what;
        BakedAssetSource* from;
        BakedAssetSource* to;
        CrossfadeCurve curve;
        int64_t offset; // from the fade's start, of 300 ms
        int step;       // expected reference step
    };
    // Step 0 stands for the whole from pose and step 5 for the whole to pose. With one side empty
    // the other is expected in full even in the middle of the fade, where 120 ms would otherwise
    // be step 2.
    Row rows[] = {
        { "t = 0 gives the from pose",        &walk,    &idle,    CrossfadeCurve::Smoothstep, 0,         0 },
        { "inside the window blends",         &walk,    &idle,    CrossfadeCurve::Smoothstep, 120 * kMs, 2 },
        { "the end gives the to pose",        &walk,    &idle,    CrossfadeCurve::Smoothstep, 300 * kMs, 5 },
        { "after the end gives the to pose",  &walk,    &idle,    CrossfadeCurve::Smoothstep, 900 * kMs, 5 },
        { "an empty to side is skipped",      &walk,    &nothing, CrossfadeCurve::Smoothstep, 120 * kMs, 0 },
        { "an empty from side is skipped",    &nothing, &idle,    CrossfadeCurve::Smoothstep, 120 * kMs, 5 },
        { "the switch curve takes to",        &walk,    &idle,    CrossfadeCurve::Switch,     0,         5 },
        { "the switch curve skips empty to",  &walk,    &nothing, CrossfadeCurve::Switch,     0,         0 },
    };
    for (const Row& row : rows) {
        // A new fade and node for each row, so that no pose from an earlier row can satisfy a
        // later one.
        PoseCrossfade fade;
        fade.Set(row.from, row.to, row.curve, kChange, 300 * kMs);
        SkinningNode node;
        node.source = &fade;
        AnimationClock::Set(uint64_t(kChange + row.offset));
        node.Update(nullptr, nullptr);
        std::vector<BoneTransform> slots(3, BoneTransform::Identity());
        node.WriteBoneTransforms(slots, MapOf(ArmExpected()["curveBones"]));
        // The Switch rows can use the smoothstep reference too, since they expect only its two
        // ends, where no blending takes part.
        ExpectSkinned(slots, Step(300, row.step)["positions"], row.what);
    }
}

// Compares the node's matrices themselves rather than skinned points, so an error that happens to
// cancel out at the sample positions still shows.
TEST(SkinningNodeTest, MatricesMatchInverseBindTimesFlipTimesWorld)
{
    BakedAssetSource walk = SourceOf(TheClips().walk);
    BakedAssetSource idle = SourceOf(TheClips().idle);
    PoseCrossfade fade;
    fade.Set(&walk, &idle, CrossfadeCurve::Smoothstep, kChange, 300 * kMs);
    SkinningNode node;
    node.source = &fade;
    for (int step = 0; step <= 5; ++step) {
        // Steps of 60 ms cover the 300 ms window from its first instant to its end, both included.
        AnimationClock::Set(uint64_t(kChange + 60 * kMs * step));
        node.Update(nullptr, nullptr);
        const Json::Value& expected = Step(300, step)["skinning"];
        // Asserted because the loop indexes the node's matrices by the reference's bone count.
        ASSERT_EQ(node.Skinning().size(), expected.size());
        for (Json::ArrayIndex bone = 0; bone < expected.size(); ++bone) {
            // The reference keeps four rows per bone: rows 0 to 2 are the linear part and row 3 is
            // the translation. Element i of the linear part is row i / 3, column i % 3, so i = 5
            // reads row 1, column 2.
            BoneTransform t = ToBoneTransform(node.Skinning()[bone]);
            for (int i = 0; i < 9; ++i)
                EXPECT_NEAR(t.linear[i], expected[bone][i / 3][i % 3].asFloat(), 1e-5f) << step << " bone " << bone;
            // Translations reach 50 units, where single precision steps by 4e-6: 1e-5 relative.
            for (int i = 0; i < 3; ++i) {
                float e = expected[bone][3][i].asFloat();
                // The tolerance grows with the value once it passes 1: a translation of 50 may be
                // off by 5e-4, one of 0.5 by 1e-5.
                EXPECT_NEAR(t.translation[i], e, 1e-5f * std::max(1.0f, std::fabs(e))) << step << " bone " << bone;
            }
        }
    }
}

TEST(SkinningNodeTest, VariantPastTheSkeletonGivesIdentityTransforms)
{
    // The arm skeleton has one pose set: variant 3 names none.
    SharedPtr<const AnimatedMesh> stray = BakeClip(TheClips().skeleton, IdleRoll(), 3);
    BakedAssetSource source;
    source.Configure(Play(stray, 0));
    SkinningNode node;
    node.source = &source;
    AnimationClock::Set(0);
    node.Update(nullptr, nullptr);
    // A translation of 99 is not what identity holds, so the zeros checked below can come only
    // from the write and not from slots that were left untouched.
    BoneTransform poison {};
    poison.translation[0] = 99.0f;
    std::vector<BoneTransform> slots(3, poison);
    node.WriteBoneTransforms(slots, MapOf(ArmExpected()["curveBones"]));
    for (int slot = 1; slot <= 2; ++slot) {
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(slots[slot].linear[i], BoneTransform::Identity().linear[i]) << slot;
        EXPECT_EQ(slots[slot].translation[0], 0.0f) << slot;
    }
    // The point path has to fall back in the same way as the slots: under identity transforms the
    // point comes back unchanged, hence the exact comparisons.
    Vector3f point { 1, 2, 3 };
    node.TransformPoint(point, MapOf(ArmExpected()["curveBones"]));
    EXPECT_EQ(point.x, 1.0f);
    EXPECT_EQ(point.y, 2.0f);
    EXPECT_EQ(point.z, 3.0f);
}

class AnimatorUpdateTest : public ::testing::Test {
protected:
    // Leaves each test with the walk as the settled base at kChange. The update at 0 makes the
    // walk current; by the one at kChange, 400 ms later, any 300 ms base fade is over and the clip
    // rests on its last frame, which is step 0 of the reference fades.
    void SetUp() override
    {
        animator.Request(0, Play(TheClips().walk, 0));
        animator.SetActive(0, true);
        UpdateAt(animator, 0);
        UpdateAt(animator, kChange);
        ExpectPose(animator, Step(300, 0), "the walk's end");
    }

    Animator animator;
};

TEST_F(AnimatorUpdateTest, RequestingTheCurrentAssetOnlyRefreshesItsPlayState)
{
    EXPECT_EQ(animator.baseAssetChangeTime, 0);
    // The same asset with a new start time. Had it counted as a change, the update 100 ms later
    // would show a pose a third of the way through a fade.
    animator.Request(0, Play(TheClips().walk, kChange));
    UpdateAt(animator, kChange + 100 * kMs);
    EXPECT_EQ(animator.baseAssetChangeTime, 0);
    EXPECT_EQ(animator.current[0].start, kChange);
    // Five frames into the restarted walk: the reference's frame-5 pose, no blend.
    int found = 0;
    for (const Json::Value& c : ArmExpected()["cases"]) {
        if (c["node"].asString() == "curve" && c["clock"].asInt64() == 100 * kMs) {
            std::vector<BoneTransform> slots(3, BoneTransform::Identity());
            animator.WriteBoneTransforms(slots, MapOf(ArmExpected()["curveBones"]));
            ExpectSkinned(slots, c["positions"], "restarted walk");
            ++found;
        }
    }
    // Guards the loop above: without a matching reference case it would compare nothing and the
    // test would still pass.
    EXPECT_EQ(found, 1);
}

TEST_F(AnimatorUpdateTest, BaseAssetOfTheSameSkeletonBlendsForExactlyThreeTenths)
{
    // The fade runs from the walk's held end to the idle. At step 0 the new asset is already
    // current, yet the pose must still be entirely the walk's.
    animator.Request(0, Play(TheClips().idle, kChange));
    for (int step = 0; step <= 5; ++step) {
        UpdateAt(animator, kChange + 60 * kMs * step);
        ExpectPose(animator, Step(300, step), "base change step " + std::to_string(step));
    }
    // The change time must hold through all six updates; if each update moved it, the fade would
    // start over and never get past step 0.
    EXPECT_EQ(animator.baseAssetChangeTime, kChange);
}

TEST_F(AnimatorUpdateTest, BaseAssetOfAnotherSkeletonSwitchesAtOnce)
{
    // This idle has the same skeleton data and the same roll and differs in the skeleton id. Step
    // 5 at an offset of zero therefore shows that the skeleton decides whether to blend.
    animator.Request(0, Play(TheClips().otherIdle, kChange));
    UpdateAt(animator, kChange);
    ExpectPose(animator, Step(300, 5), "switched base");
}

TEST_F(AnimatorUpdateTest, OverlayFadesInOverTwoTenthsAndBackOutOverThreeFromItsStop)
{
    // The overlay goes on channel 1 while the walk stays on channel 0. Its fade-in takes 200 ms,
    // hence steps of 40 ms and the 200 ms reference.
    animator.Request(1, Play(TheClips().idle, kChange));
    animator.SetActive(1, true);
    for (int step = 0; step <= 5; ++step) {
        UpdateAt(animator, kChange + 40 * kMs * step);
        ExpectPose(animator, Step(200, step), "fade-in step " + std::to_string(step));
    }
    const int64_t stop = kChange + 1000 * kMs;
    // The last update with the overlay active comes 10 ms before the stop. SetActive is called
    // while the clock still shows that earlier time, yet overlayEnd must be the time of the next
    // update.
    UpdateAt(animator, stop - 10 * kMs);
    animator.SetActive(1, false);
    // The fade back starts with the first update that sees the overlay stopped.
    for (int step = 0; step <= 5; ++step) {
        UpdateAt(animator, stop + 60 * kMs * step);
        EXPECT_EQ(animator.overlayEnd, stop);
        // The reference runs from walk to idle, so the way back reads it in reverse: 120 ms into
        // the fade-out is its step 3. This works because smoothstep is symmetric: 0.352 at t = 0.4
        // and 0.648 at t = 0.6 add up to 1.
        ExpectPose(animator, Step(300, 5 - step), "fade-out step " + std::to_string(step));
    }
}

TEST_F(AnimatorUpdateTest, OverlayDroppedWithItsStopFadesOutFromTheHeldPose)
{
    animator.Request(1, Play(TheClips().idle, kChange));
    animator.SetActive(1, true);
    UpdateAt(animator, kChange);
    // The fade-in is long over by now, so the overlay's pose is the whole pose when the overlay is
    // dropped.
    UpdateAt(animator, kChange + 500 * kMs);
    ExpectPose(animator, Step(200, 5), "overlay in full");
    const int64_t stop = kChange + 600 * kMs;
    // The request is emptied before the next update, so that update finds no asset to evaluate and
    // has to fade from the pose it held. The idle never moves, so that held pose equals the idle's
    // and the reversed reference still applies.
    animator.Request(1, AnimationRequest {});
    animator.SetActive(1, false);
    for (int step = 0; step <= 5; ++step) {
        UpdateAt(animator, stop + 60 * kMs * step);
        ExpectPose(animator, Step(300, 5 - step), "held fade-out step " + std::to_string(step));
    }
}

TEST_F(AnimatorUpdateTest, OverlayOfAnotherSkeletonNeverBlends)
{
    animator.Request(1, Play(TheClips().otherIdle, kChange));
    animator.SetActive(1, true);
    // 40 ms would be step 1 of a fade-in; the full overlay is expected instead.
    UpdateAt(animator, kChange + 40 * kMs);
    ExpectPose(animator, Step(200, 5), "other overlay at once");
    const int64_t stop = kChange + 500 * kMs;
    animator.SetActive(1, false);
    // The first update to see the stop. A fade-out would begin here with the overlay's whole pose,
    // as in the tests above, so the walk's pose shows that there is none.
    UpdateAt(animator, stop + 60 * kMs);
    ExpectPose(animator, Step(300, 0), "the base at once at the overlay's end");
}

TEST(AnimatorIdleTest, NothingIsEvaluatedWithoutAnActiveChannel)
{
    Animator animator;
    // Requested but not activated: an asset alone does not make a channel play.
    animator.Request(0, Play(TheClips().walk, 0));
    UpdateAt(animator, 0);
    EXPECT_FALSE(animator.Evaluated());
    EXPECT_EQ(animator.currentKind, AnimationNodeKind::None);

    // An overlay alone (no base asset) plays at once; when it stops with the base inactive,
    // that update evaluates nothing and the last matrices stay.
    Animator alone;
    alone.Request(1, Play(TheClips().idle, 0));
    alone.SetActive(1, true);
    // 10 ms after its start the overlay is already at full weight, as there is no base to fade in
    // from.
    UpdateAt(alone, 10 * kMs);
    EXPECT_TRUE(alone.Evaluated());
    ExpectPose(alone, Step(200, 5), "overlay alone");
    // Cleared by hand, so that the flag afterwards tells whether the next update evaluated
    // anything.
    alone.evaluated.store(false);
    alone.SetActive(1, false);
    UpdateAt(alone, 20 * kMs);
    EXPECT_FALSE(alone.Evaluated());
    ExpectPose(alone, Step(200, 5), "kept after the stop");
}

// The world's character end to end: the model starts its animator on "TPSingleton" once per
// frame, the test waits for the update, writes the bones through the part's bone map and skins.
TEST(CharacterAnimationTest, UpdateAnimationFrameSkinsTheArmAlsoMidCrossfade)
{
    Model model;
    model.meshParts.PushBack(MeshPartRef::Create(&model, uint16_t(1)));
    MeshPart& part = *model.meshParts[0];
    // Set before the animator is bound and the first frame runs; the frames below expect the
    // part's pose to hold exactly these three transforms.
    part.geometry->boneSlotCount = 3;
    Animator animator;
    animator.Request(0, Play(TheClips().walk, 0));
    animator.SetActive(0, true);
    model.BindAsyncTask(&animator);
    ASSERT_EQ(part.animator, &animator);

    BoneMap map = MapOf(ArmExpected()["curveBones"]);
    // Runs one frame as the world would: clock, start of the update, wait, bone write. The wait
    // has to come before the write, which reads the matrices the update produces. The result is a
    // copy, because the next frame writes the same pose again.
    auto frame = [&](uint32_t frameId, int64_t clock) {
        AnimationClock::Set(uint64_t(clock));
        model.UpdateAnimationFrame(frameId, uint64_t(clock));
        animator.task.wait();
        EXPECT_EQ(part.pose.TransformCount(), 3u);
        animator.WriteBoneTransforms({ part.pose.Transforms(), part.pose.TransformCount() }, map);
        return std::vector<BoneTransform>(part.pose.Transforms(), part.pose.Transforms() + 3);
    };
    ExpectSkinned(frame(1, kChange), Step(300, 0)["positions"], "walking");
    animator.Request(0, Play(TheClips().idle, kChange + 20 * kMs));
    // The result is not used, but the frame is needed: it is the update that first sees the idle
    // and so fixes the start of the fade. The next frames lie 120, 180 and 300 ms after it, which
    // are steps 2, 3 and 5.
    frame(2, kChange + 20 * kMs);
    ExpectSkinned(frame(3, kChange + 20 * kMs + 120 * kMs), Step(300, 2)["positions"], "mid-crossfade");
    ExpectSkinned(frame(4, kChange + 20 * kMs + 180 * kMs), Step(300, 3)["positions"], "later mid-crossfade");
    ExpectSkinned(frame(5, kChange + 20 * kMs + 300 * kMs), Step(300, 5)["positions"], "idle");
    EXPECT_EQ(animator.UpdateCount(), 5u);
    // Nothing may still be running on the animator when it and the model go out of scope.
    AsyncTaskHandle::Wait(animator);
}


// One particle batch for every emitter, made on first use.
class OneBatch final : public ParticleBatchFinder {
public:
    // Keeps a reference, so the definition set must outlive the finder and the batches it makes.
    explicit OneBatch(ParticleDefinitionSet& definitions) : m_definitions(definitions) {}
    // Answers index 0 for any record, so all points land in one batch that the test can read back.
    // The list stays empty until the first call, which the last test uses to tell whether a batch
    // was asked for.
    size_t FindParticleBatch(ParticleBatchList& batches, const ModelPointRecord&) override
    {
        if (batches.empty())
            batches.push_back(MakeHeapShared<ParticleBatch>(m_definitions));
        return 0;
    }

private:
    ParticleDefinitionSet& m_definitions;
};

// A walking arm's model with one emitter triangle and two single points: the corner and the
// point bound to the forearm's group follow the animator, those without a group (or with one
// past what a group id names) are placed by the world matrix alone.
TEST(AttachedEffectsTest, PointsWithAGroupFollowTheAnimatorThenTheWorld)
{
    ParticleDefinitionSet definitions;
    definitions.SetRuntimeDefinitions(std::vector<ParticleEmitterDefinition>(1),
                                      std::vector<ParticleEffectorDefinition>(1));
    OneBatch finder(definitions);
    const BoneMap arm = MapOf(ArmExpected()["curveBones"]);
    ASSERT_FALSE(arm.entries.IsEmpty());
    // The assertion above keeps this index from wrapping on an empty map.
    const int32_t group = arm.entries[arm.entries.Size() - 1].key;
    const Vector3f corner {0.0f, 3.0f, 0.5f};

    Model model;
    auto triangle = MakeHeapShared<ModelPointRecord>();
    triangle->hasThreePoints = 1;
    // The three corners share one position and differ only in their group, so any difference in
    // the result comes from the group. 70000 does not fit the 16-bit key of a bone map; cut down
    // to 16 bits it would become 4464 and name some other group.
    triangle->points[0] = {corner.x, corner.y, corner.z, group};
    triangle->points[1] = {corner.x, corner.y, corner.z, -1};
    triangle->points[2] = {corner.x, corner.y, corner.z, 70000};
    model.triangleAttachments.PushBack(triangle);
    auto point = MakeHeapShared<ModelPointRecord>();
    point->points[0] = {corner.x, corner.y, corner.z, group};
    model.pointAttachments.PushBack(point);
    auto unknown = MakeHeapShared<ModelPointRecord>();
    unknown->attachmentId = 5; // past the effector table
    model.pointAttachments.PushBack(unknown);

    Animator animator;
    animator.Request(0, Play(TheClips().walk, 0));
    animator.SetActive(0, true);
    UpdateAt(animator, kChange);
    ASSERT_NE(animator.currentNode, nullptr);
    // A map with just this group gives the expected corner straight from the animator, independent
    // of the way the model looks the group up.
    BoneMap one;
    one.Insert(uint16_t(group), 0);
    Vector3f posed = corner;
    animator.TransformPoint(posed, one);
    // If the pose left the corner where it was, posed and unposed points would agree and the
    // checks below would prove nothing.
    ASSERT_GT(std::fabs(posed.y - corner.y) + std::fabs(posed.z - corner.z) + std::fabs(posed.x - corner.x), 0.01f)
        << "the group must move the corner for this test to tell";

    Matrix44 world;
    // The world moves by 100 along x only, so x shows that the world matrix was applied while y
    // and z still show the pose alone.
    Matrix44::MakeTranslationMatrix(world, {100, 0, 0});
    ParticleBatchList batches;
    model.UpdateAttachedEffects(finder, batches, world, &animator, {});
    ASSERT_EQ(batches.size(), 1u);
    const ParticleEmitterState& state = batches[0]->EmitterStates().at(0);
    // The pose comes first and the world second, the order the model has to keep.
    const Vector3f movedCorner = Matrix44::TransformPoint(posed, world);
    const Vector3f placedCorner = Matrix44::TransformPoint(corner, world);
    EXPECT_FLOAT_EQ(state.points[0].x, movedCorner.x);
    EXPECT_FLOAT_EQ(state.points[0].y, movedCorner.y);
    EXPECT_FLOAT_EQ(state.points[0].z, movedCorner.z);
    EXPECT_EQ(state.points[1].x, placedCorner.x);
    EXPECT_EQ(state.points[1].y, placedCorner.y);
    EXPECT_EQ(state.points[2].y, placedCorner.y);
    EXPECT_EQ(state.points[2].z, placedCorner.z);
    ASSERT_EQ(batches[0]->PointSources().size(), 1u); // the unknown id gets no record
    EXPECT_FLOAT_EQ(batches[0]->PointSources()[0].position.y, movedCorner.y);

    // Without an animator the definitions' positions are used as they are.
    model.UpdateAttachedEffects(finder, batches, world, nullptr, {});
    EXPECT_EQ(batches[0]->EmitterStates().at(0).points[0].y, placedCorner.y);
    EXPECT_EQ(batches[0]->PointSources()[0].position.y, placedCorner.y);
}

TEST(AttachedEffectsTest, AnUpdateUnderWayIsJoinedOnlyWhenThereIsSomethingToPlace)
{
    ParticleDefinitionSet definitions;
    definitions.SetRuntimeDefinitions(std::vector<ParticleEmitterDefinition>(1),
                                      std::vector<ParticleEffectorDefinition>(1));
    OneBatch finder(definitions);
    Animator animator;
    std::promise<void> failed;
    failed.set_exception(std::make_exception_ptr(std::runtime_error("update failed")));
    // The task becomes a future that already holds an exception. Calling get() on it throws and
    // leaves it invalid, so valid() below tells whether the model joined it.
    animator.task = failed.get_future();
    ParticleBatchList batches;

    Model bare;
    bare.UpdateAttachedEffects(finder, batches, Matrix44 {}, &animator, {});
    EXPECT_TRUE(animator.task.valid()) << "a model without records does not wait";

    Model model;
    model.pointAttachments.PushBack(MakeHeapShared<ModelPointRecord>());
    // Made right before the call, so its count covers this call's reports and nothing earlier.
    kiln_test::CountingReportHook reports;
    // The failure must go to the report hook and not to the caller, and the future must be used up
    // all the same.
    EXPECT_NO_THROW(model.UpdateAttachedEffects(finder, batches, Matrix44 {}, &animator, {}));
    EXPECT_FALSE(animator.task.valid());
    EXPECT_EQ(reports.reports, 1) << "the failed update is reported";
    ASSERT_EQ(batches.size(), 0u); // no triangle record, so no batch was asked for
}

} // namespace
} // namespace hvn
