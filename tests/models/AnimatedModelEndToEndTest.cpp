// An animated character served by tools/archive_server.py from the tree of
// tools/world_content.py animated-models: the sequence comes through the sequence manager over the
// real archive store, its frames and their base through the animation caches, the mesh is built on
// the asset queue, and the player plays it on the served character model. The frame per tick is
// the one the independent cursor model of tools/animation_step_reference.py gives. The arm's walk
// and idle come as skeletal animations over their own base, are baked and built the same way, and
// skin the arm as the reference of tools/world/arm_animation.py does, also when their players
// drive an animator that the frame's two walks update and copy into the parts' poses. The tree's
// sway, over the same base, skins the swaying tree (its trunk bound to that base's bones) so too.

#include "support/ArchiveTreeHarness.h"
#include "support/StandIn.h"

#include "archive/ModelArchive.h"
#include "assets/AssetRequestQueue.h"
#include "core/FrameClock.h"
#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "core/ThreadPool.h"
#include "definitions/DefinitionCache.h"
#include "definitions/DefinitionTypeDescriptor.h"
#include "definitions/ResourceCaches.h"
#include "definitions/SequenceDefinition.h"
#include "definitions/StoreRecordSource.h"
#include "models/AnimatedMesh.h"
#include "models/AnimationNodes.h"
#include "models/AnimationPlayer.h"
#include "models/Animator.h"
#include "models/AsyncTaskHandle.h"
#include "models/BoneMap.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "models/ModelBufferSlots.h"
#include "models/ModelInstance.h"
#include "models/SkeletalAnimation.h"
#include "models/requests/AnimationCaches.h"
#include "models/requests/DefinitionAnimationSource.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace hvn::test {
namespace {

constexpr uint32_t kSequenceArchive = 20;
// Sequences keep 128 records to a group.
constexpr int32_t kSequenceGroupShift = 7;

std::string TreePath(const std::string& name) { return std::string(KILN_ANIMATED_MODELS) + "/" + name; }

const Json::Value& Expected()
{
    static const Json::Value root = [] {
        Json::Value value;
        std::ifstream in(TreePath("animated.json"));
        Json::CharReaderBuilder builder;
        std::string errors;
        EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors;
        return value;
    }();
    return root;
}

// The arm's vertices of a skeletal case skinned by the slots' transforms, against the reference.
void ExpectArmSkinned(const Json::Value& animation, const std::vector<BoneTransform>& slots,
                      const Json::Value& expected, const std::string& what)
{
    const Json::Value& vertices = animation["vertices"];
    ASSERT_EQ(vertices.size(), expected.size());
    for (Json::ArrayIndex i = 0; i < vertices.size(); ++i) {
        const BoneTransform& t = slots[vertices[i][3].asUInt()];
        const float p[3] = { vertices[i][0].asFloat(), vertices[i][1].asFloat(), vertices[i][2].asFloat() };
        for (int j = 0; j < 3; ++j) {
            const float skinned
                = p[0] * t.linear[j] + p[1] * t.linear[3 + j] + p[2] * t.linear[6 + j] + t.translation[j];
            EXPECT_NEAR(skinned, expected[i][j].asFloat(), 1e-4f) << what << " vertex " << i << " axis " << j;
        }
    }
}

// The served tree read through the real store, the sequence manager, the animation caches, the
// asset queue and the animation source over them.
class AnimatedModelEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = std::filesystem::temp_directory_path().string() + "/kiln-animated-" + std::to_string(getpid());
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
        std::filesystem::create_directories(home + "/cache");
        ASSERT_TRUE(server.Start("archive_server.py", { "--root", TreePath("animated"), "--lifetime", "120" }));
        tree = std::make_unique<ArchiveTreeHarness>(
            home, server.Port(), TreePath("key.txt"), "animated",
            std::initializer_list<uint32_t> { AnimationArchives::kBaseArchive, kModelArchive, kSequenceArchive,
                                              AnimationArchives::kFrameArchive,
                                              AnimationArchives::kSkeletalArchive });
        ASSERT_TRUE(tree->store);
        records = std::make_unique<StoreRecordSource>(*tree->store);
        ArchiveHandle& sequenceArchive = *tree->handles.Find(kSequenceArchive);
        ASSERT_TRUE(Tick([&] { return records->RequireIndex(sequenceArchive) == ArchiveStatus::Ready; }));
        sequences = std::make_unique<SequenceDefinitionManager>(DefinitionCacheKind::Lru, records.get(),
                                                                &sequenceArchive, &kSequenceType, 256, nullptr);
        // The registry's front end of sequences: its skeletal-animation and frame-set caches.
        sequences->FrontEnd() = MakeFrontEndMembers(12);
        archives = std::make_unique<StoreAnimationArchives>(
            *tree->store, *tree->handles.Find(AnimationArchives::kBaseArchive),
            *tree->handles.Find(AnimationArchives::kFrameArchive),
            *tree->handles.Find(AnimationArchives::kSkeletalArchive));
        queue = AssetRequestQueue::Create(nullptr, nullptr, 0);
        ASSERT_TRUE(queue);
        queue->SetMainThreadSteps(1);
        pool.Init(2, "AnimatedE2E");
        source = std::make_unique<DefinitionAnimationSource>(
            *sequences, AnimatedMeshContext::Of(*sequences, *queue, *archives, &pool));
    }

    void TearDown() override
    {
        source.reset();
        sequences.reset();
        pool.Shutdown();
        queue.reset();
        archives.reset();
        records.reset();
        tree.reset();
        server.Stop();
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }

    // One client frame: the frame clock, the store and the queue, then the condition.
    bool Tick(const std::function<bool()>& condition)
    {
        return tree->TickUntil([&] {
            FrameClock::Global().Tick();
            if (queue)
                queue->Update();
            return condition();
        });
    }

    // The served character model, decoded.
    SharedPtr<Model> FetchCharacter()
    {
        ArchiveHandle& archive = *tree->handles.Find(kModelArchive);
        DataBlockRef block;
        ArchiveStatus status = ArchiveStatus::Pending;
        EXPECT_TRUE(Tick([&] {
            status = tree->store->FetchFile(block, archive, Expected()["model"].asUInt(), 0, 1, FetchUrgent);
            return status != ArchiveStatus::Pending;
        }));
        if (status != ArchiveStatus::Ready || !block)
            return {};
        SharedPtr<Model> model = MakeHeapShared<Model>();
        model->modelId = Expected()["model"].asInt();
        PacketBuffer data = PacketBuffer::View(block->Data(), block->Size());
        if (model->Decode(data) != ModelDecodeStatus::Decoded)
            return {};
        model->ComputeLabelCentres();
        return model;
    }

    // Prepares the player until it has its cursor, counting the answers before: each one false
    // without a cursor.
    bool PrepareUntilLoaded(AnimatedModel& player, const SharedPtr<Model>& model, int32_t& falseAnswers)
    {
        return Tick([&] {
            if (player.Prepare(*source, kCharacterKey, model, 0))
                return true;
            ++falseAnswers;
            EXPECT_FALSE(player.cursor);
            return false;
        });
    }

    static constexpr int32_t kCharacterKey = 0x51;
    static inline const DefinitionTypeDescriptor kSequenceType { 12, kSequenceGroupShift };

    std::string home;
    kiln_test::StandIn server;
    std::unique_ptr<ArchiveTreeHarness> tree;
    std::unique_ptr<StoreRecordSource> records;
    std::unique_ptr<SequenceDefinitionManager> sequences;
    std::unique_ptr<StoreAnimationArchives> archives;
    std::unique_ptr<AssetRequestQueue> queue;
    ThreadPool pool;
    std::unique_ptr<DefinitionAnimationSource> source;
};

TEST_F(AnimatedModelEndToEnd, TheServedSequencePlaysOnTheCharacterFrameByFrameLikeTheModel)
{
    SharedPtr<Model> character = FetchCharacter();
    ASSERT_TRUE(character);
    const int32_t sequenceId = Expected()["sequence"].asInt();
    SharedPtr<AnimatedModel> player = AnimatedModel::Create(*source, sequenceId, 0, AnimationCursor::kCountLoops,
                                                            false, false);
    ASSERT_TRUE(player);
    int32_t falseAnswers = 0;
    ASSERT_TRUE(PrepareUntilLoaded(*player, character, falseAnswers));
    // The frames and their base come over the network and the mesh is built on the queue: the
    // first answers are false.
    EXPECT_GT(falseAnswers, 0);
    ASSERT_TRUE(player->definition);
    ASSERT_TRUE(player->cursor);
    EXPECT_EQ(player->definition->Id(), sequenceId);
    EXPECT_EQ(player->definition->number2, Expected()["loopBack"].asInt());
    EXPECT_EQ(player->definition->byte8, Expected()["maxLoops"].asInt());

    const Json::Value& lengths = Expected()["lengths"];
    ASSERT_TRUE(player->cursor->timeline);
    ASSERT_EQ(player->cursor->timeline->lengths.size(), lengths.size());
    for (Json::ArrayIndex i = 0; i < lengths.size(); ++i)
        EXPECT_EQ(player->cursor->timeline->lengths[i], lengths[i].asUInt()) << "frame " << i;
    SharedPtr<AnimatedMesh> mesh = source->Mesh(sequenceId, kCharacterKey);
    ASSERT_TRUE(mesh);
    EXPECT_TRUE(mesh->IsReady());
    ASSERT_EQ(mesh->Frames().size(), lengths.size());
    // The served set has sparse file ids: a slot per id up to the largest, the missing one empty,
    // and each frame of the sequence is the set's frame of its file id.
    SharedPtr<FrameSet> set = AnimationCaches::GetFrameSet(sequences->FrontEnd().resources[1], *archives,
                                                           Expected()["frameSet"].asInt());
    ASSERT_TRUE(set);
    const Json::Value& fileIds = Expected()["frameFileIds"];
    ASSERT_EQ(set->frames.size(), fileIds[fileIds.size() - 1].asUInt() + 1);
    for (uint32_t id = 0; id < set->frames.size(); ++id) {
        bool served = false;
        for (const Json::Value& fileId : fileIds)
            served = served || fileId.asUInt() == id;
        EXPECT_EQ(bool(set->Frame(id)), served) << "file id " << id;
    }
    const Json::Value& files = Expected()["files"];
    for (Json::ArrayIndex i = 0; i < files.size(); ++i) {
        ASSERT_TRUE(mesh->Frames()[i]) << "frame " << i;
        EXPECT_EQ(mesh->Frames()[i].Get(), set->Frame(files[i].asUInt()).Get()) << "frame " << i;
    }

    const Json::Value& ticks = Expected()["ticks"];
    ASSERT_EQ(ticks.size(), 200u);
    bool finishedSeen = false;
    for (Json::ArrayIndex tick = 0; tick < ticks.size(); ++tick) {
        player->Advance(tick, 0);
        ASSERT_EQ(player->cursor->frame, ticks[tick]["frame"].asUInt()) << "tick " << tick;
        ASSERT_EQ(player->cursor->finished, ticks[tick]["finished"].asBool()) << "tick " << tick;
        finishedSeen = finishedSeen || player->cursor->finished;
    }
    // The table reaches its most loops inside the 200 ticks.
    EXPECT_TRUE(finishedSeen);

    // A second player of the same sequence and key finds the timeline at once.
    SharedPtr<AnimatedModel> second = AnimatedModel::Create(*source, sequenceId, 0, 0, false, false);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->Prepare(*source, kCharacterKey, character, 0));
    EXPECT_EQ(second->cursor->timeline.Get(), player->cursor->timeline.Get());

    // Another frame model key asks for a mesh of its own: false until it is built.
    SharedPtr<AnimatedModel> other = AnimatedModel::Create(*source, sequenceId, 0, 0, false, false);
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->Prepare(*source, kCharacterKey + 1, character, 0));
    EXPECT_FALSE(other->cursor);
    ASSERT_TRUE(Tick([&] { return other->Prepare(*source, kCharacterKey + 1, character, 0); }));
    SharedPtr<AnimatedMesh> otherMesh = source->Mesh(sequenceId, kCharacterKey + 1);
    ASSERT_TRUE(otherMesh);
    EXPECT_NE(otherMesh.Get(), mesh.Get());
    EXPECT_EQ(other->modelKey, kCharacterKey + 1);
}

TEST_F(AnimatedModelEndToEnd, AnInstanceStartsItsPartUpdatesInTheFirstWalkAndTheSecondWaits)
{
    SharedPtr<Model> character = FetchCharacter();
    ASSERT_TRUE(character);
    const int32_t sequenceId = Expected()["sequence"].asInt();
    SharedPtr<AnimatedModel> player = AnimatedModel::Create(*source, sequenceId, 0, 0, false, false);
    ASSERT_TRUE(player);
    int32_t falseAnswers = 0;
    ASSERT_TRUE(PrepareUntilLoaded(*player, character, falseAnswers));
    EXPECT_GT(falseAnswers, 0);
    SharedPtr<AnimatedMesh> mesh = source->Mesh(sequenceId, kCharacterKey);
    ASSERT_TRUE(mesh);

    // Declared first: the instance's parts point at it until they go.
    Animator animator;
    animator.alwaysAnimate = true;
    SharedPtr<Model> instance;
    ASSERT_TRUE(CreateModelInstance(instance, *character, ModelCopyMode::ShareGeometry));
    ASSERT_GT(instance->meshParts.Size(), 0u);
    AnimationRequest play;
    play.start = int64_t(AnimationClock::Now());
    play.asset = mesh;
    animator.Request(0, play);
    animator.SetActive(0, true);
    instance->BindAsyncTask(&animator);
    size_t driven = 0;
    for (MeshPartRef& meshPart : instance->meshParts)
        driven += meshPart->animator == &animator ? 1 : 0;
    ASSERT_GT(driven, 0u);

    OverlayInstanceList overlays;
    overlays.Add(instance);
    EXPECT_EQ(overlays.UpdateFrames(1, AnimationClock::Now()), 1u);
    // The first walk started the frame's update on the pool.
    EXPECT_EQ(animator.lastFrameId, 1);
    EXPECT_TRUE(animator.task.valid());

    EXPECT_EQ(overlays.WaitForParts(), 1u);
    // The second walk joined it: it ran once and evaluated the pose.
    EXPECT_FALSE(animator.task.valid());
    EXPECT_EQ(animator.UpdateCount(), 1u);
    EXPECT_TRUE(animator.Evaluated());
    instance->BindAsyncTask(nullptr);
}

// Also the tree's sway, which skins the swaying tree's vertices.
TEST_F(AnimatedModelEndToEnd, TheServedWalkAndIdleAreBakedAndSkinTheArmLikeTheReference)
{
    constexpr int32_t kArmKey = 0x61;
    for (const char* name : { "walk", "idle", "sway" }) {
        const Json::Value& animation = Expected()[name];
        const int32_t sequenceId = animation["sequence"].asInt();
        SharedPtr<SequenceDefinition> definition;
        ASSERT_TRUE(Tick([&] { return bool(definition = source->Definition(sequenceId)); })) << name;
        EXPECT_EQ(definition->skeletalAnimationId, animation["skeletal"].asInt()) << name;
        EXPECT_EQ(definition->frameIds.Size(), 0u) << name;

        // The record and its base come over the network, the ticks are baked on the pool and the
        // mesh is built on the queue: the first answers are empty.
        int32_t emptyAnswers = 0;
        ASSERT_TRUE(Tick([&] {
            if (source->Frames(*definition, kArmKey, nullptr))
                return true;
            ++emptyAnswers;
            return false;
        })) << name;
        EXPECT_GT(emptyAnswers, 0) << name;
        SharedPtr<AnimatedMesh> mesh = source->Mesh(sequenceId, kArmKey);
        ASSERT_TRUE(mesh && mesh->IsReady()) << name;
        const uint32_t frameCount = animation["frameCount"].asUInt();
        ASSERT_EQ(mesh->Frames().size(), frameCount) << name;
        ASSERT_EQ(mesh->FrameStarts().size(), frameCount) << name;
        for (uint32_t i = 0; i < frameCount; ++i) {
            EXPECT_EQ(mesh->FrameLengths()[i], 1) << name << " frame " << i;
            EXPECT_EQ(mesh->FrameStarts()[i], i) << name << " frame " << i;
            ASSERT_TRUE(mesh->Frames()[i] && mesh->Frames()[i]->IsReady()) << name << " frame " << i;
        }
        ASSERT_TRUE(mesh->Clip()) << name;
        EXPECT_EQ(mesh->BakedFrames().size(), frameCount) << name;

        BoneMap map;
        for (const Json::Value& pair : animation["bones"])
            map.Insert(uint16_t(pair[0].asUInt()), uint16_t(pair[1].asUInt()));
        for (const Json::Value& c : animation["cases"]) {
            const std::string what = std::string(name) + " at frame " + c["frame"].asString();
            AnimationRequest play;
            play.start = 0;
            play.asset = mesh;
            CurveClipNode curve;
            curve.play = play;
            curve.Update(c["clock"].asUInt64());
            std::vector<BoneTransform> slots(3, BoneTransform::Identity());
            curve.WriteBoneTransforms(slots, map);
            ExpectArmSkinned(animation, slots, c["positions"], what + ", curves");
            BakedClipNode baked;
            baked.play = play;
            baked.Update(c["clock"].asUInt64());
            std::vector<BoneTransform> bakedSlots(3, BoneTransform::Identity());
            baked.WriteBoneTransforms(bakedSlots, map);
            ExpectArmSkinned(animation, bakedSlots, c["positions"], what + ", baked");
        }
    }
}

// The arm's slots after the frame's two walks, read from its part's pose.
std::vector<BoneTransform> EndToEndPoseSlots(const MeshPart& part)
{
    return std::vector<BoneTransform>(part.pose.Transforms(), part.pose.Transforms() + part.pose.TransformCount());
}

// The largest difference of a skinned vertex coordinate from the reference's.
float EndToEndFarthestFrom(const Json::Value& animation, const std::vector<BoneTransform>& slots,
                           const Json::Value& expected)
{
    float farthest = 0.0f;
    const Json::Value& vertices = animation["vertices"];
    for (Json::ArrayIndex i = 0; i < vertices.size() && i < expected.size(); ++i) {
        const BoneTransform& t = slots[vertices[i][3].asUInt()];
        const float p[3] = { vertices[i][0].asFloat(), vertices[i][1].asFloat(), vertices[i][2].asFloat() };
        for (int j = 0; j < 3; ++j) {
            const float skinned
                = p[0] * t.linear[j] + p[1] * t.linear[3 + j] + p[2] * t.linear[6 + j] + t.translation[j];
            farthest = std::max(farthest, std::fabs(skinned - expected[i][j].asFloat()));
        }
    }
    return farthest;
}

TEST_F(AnimatedModelEndToEnd, ThePlayersOfTheServedWalkAndIdleMoveTheArmsPartsThroughItsAnimator)
{
    constexpr int32_t kArmKey = 0x62;
    const Json::Value& walk = Expected()["walk"];
    const Json::Value& idle = Expected()["idle"];
    // Players step by ticks of 20 ms; the animation clock is set to the tick's time before each.
    constexpr uint64_t kTickNs = 20000000;
    constexpr uint64_t kStartNs = 7 * kTickNs;
    AnimationClock::Set(kStartNs);
    auto prepared = [&](const Json::Value& animation) {
        SharedPtr<AnimatedModel> player
            = AnimatedModel::Create(*source, animation["sequence"].asInt(), 0, 0, false, false);
        EXPECT_TRUE(player);
        if (player) {
            EXPECT_TRUE(Tick([&] { return player->Prepare(*source, kArmKey, nullptr, 0); }));
        }
        return player;
    };
    SharedPtr<AnimatedModel> walker = prepared(walk);
    SharedPtr<AnimatedModel> idler = prepared(idle);
    ASSERT_TRUE(walker && walker->cursor && idler && idler->cursor);

    // Declared before the arm: its part points at the animator until it goes.
    Animator animator;
    SharedPtr<Model> arm = MakeHeapShared<Model>();
    ASSERT_TRUE(arm);
    arm->meshParts.PushBack(MeshPartRef::Create(arm.Get(), uint16_t(1)));
    MeshPart& part = *arm->meshParts[0];
    part.geometry->boneSlotCount = 3;
    for (const Json::Value& pair : walk["bones"])
        part.geometry->boneMap.Insert(uint16_t(pair[0].asUInt()), uint16_t(pair[1].asUInt()));
    arm->BindAsyncTask(&animator);
    ASSERT_EQ(part.animator, &animator);
    OverlayInstanceList overlays;
    overlays.Add(arm);

    uint32_t frameId = 0;
    auto frame = [&](const AnimatedModel& player, uint64_t now) {
        AnimationClock::Set(now);
        EXPECT_TRUE(ModelBufferSlots::Set(player, 0, animator));
        EXPECT_EQ(overlays.UpdateFrames(++frameId, now), 1u);
        EXPECT_EQ(overlays.WaitForParts(), 1u);
        EXPECT_FALSE(animator.task.valid());
        return EndToEndPoseSlots(part);
    };
    // Started at tick 0, the walk has played f ticks at tick f (the cursor stands on frame
    // f - 1 with its tick used up, as the cursor reference says), and the animator samples the
    // built frames f ticks after their start: the reference's frame f.
    for (const Json::Value& c : walk["cases"]) {
        const uint32_t tick = c["frame"].asUInt();
        const uint64_t now = kStartNs + tick * kTickNs;
        AnimationClock::Set(now);
        walker->Advance(tick, 0);
        ASSERT_EQ(walker->cursor->ElapsedFrameTicks(), tick);
        ExpectArmSkinned(walk, frame(*walker, now), c["positions"], "walk at tick " + std::to_string(tick));
    }
    EXPECT_EQ(animator.UpdateCount(), walk["cases"].size());

    // The idle's player takes the slot: the animator crossfades from the walk's last pose for
    // 0.3 s, then shows the idle alone.
    const uint64_t change = kStartNs + 12 * kTickNs;
    idler->Advance(12, 0);
    std::vector<BoneTransform> changing = frame(*idler, change);
    EXPECT_LT(EndToEndFarthestFrom(walk, changing, walk["cases"][walk["cases"].size() - 1]["positions"]), 1e-4f);
    std::vector<BoneTransform> halfway = frame(*idler, change + 150000000);
    EXPECT_GT(EndToEndFarthestFrom(walk, halfway, walk["cases"][walk["cases"].size() - 1]["positions"]), 1e-2f);
    EXPECT_GT(EndToEndFarthestFrom(idle, halfway, idle["cases"][0]["positions"]), 1e-2f);
    ExpectArmSkinned(idle, frame(*idler, change + 300000000), idle["cases"][0]["positions"], "idle after the fade");

    // A player whose frames are not built clears the slot: the animator stops evaluating.
    SharedPtr<AnimatedModel> empty = AnimatedModel::Create(*source, walk["sequence"].asInt(), 0, 0, false, false);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(ModelBufferSlots::Set(*empty, 0, animator));
    EXPECT_FALSE(ModelBufferSlots::Set(*walker, 2, animator));
    arm->BindAsyncTask(nullptr);
    AsyncTaskHandle::Wait(animator);
}

} // namespace
} // namespace hvn::test
