// Model instances: the pool with its heap fall-back, the placement matrices, the held fade value
// and the per-tick overlay list that the world render walks twice.
#include "core/Matrix44.h"
#include "core/PoolCapacities.h"
#include "core/ThreadPool.h"
#include "models/Animator.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "models/ModelInstance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <vector>

namespace hvn {
namespace {

Matrix44 Rows(std::initializer_list<float> values)
{
    Matrix44 m;
    size_t i = 0;
    for (float v : values)
        m.m[i++] = v;
    return m;
}

TEST(ModelInstanceTest, PoolServesItsSlotsThenTheHeapAndHandsAFreedSlotOutNext)
{
    Model source;
    source.modelId = 77;
    const int32_t before = PooledModelInstanceCount();
    std::vector<SharedPtr<Model>> live;
    live.reserve(size_t(PoolCapacity::kModel) + 1);
    for (int32_t i = before; i < PoolCapacity::kModel; ++i) {
        SharedPtr<Model> instance;
        ASSERT_TRUE(CreateModelInstance(instance, source, ModelCopyMode::ShareGeometry));
        ASSERT_TRUE(IsPooledModelInstance(instance)) << i;
        live.push_back(instance);
    }
    EXPECT_EQ(PooledModelInstanceCount(), PoolCapacity::kModel);

    SharedPtr<Model> overflow;
    ASSERT_TRUE(CreateModelInstance(overflow, source, ModelCopyMode::ShareGeometry));
    ASSERT_TRUE(overflow);
    EXPECT_FALSE(IsPooledModelInstance(overflow));
    EXPECT_EQ(overflow->modelId, 77);
    EXPECT_EQ(PooledModelInstanceCount(), PoolCapacity::kModel);
    overflow = nullptr; // back to the heap (ASan reports a leak otherwise)

    const void* freedBlock = live[100].Block();
    live[100] = nullptr;
    EXPECT_EQ(PooledModelInstanceCount(), PoolCapacity::kModel - 1);
    SharedPtr<Model> next;
    ASSERT_TRUE(CreateModelInstance(next, source, ModelCopyMode::ShareGeometry));
    EXPECT_TRUE(IsPooledModelInstance(next));
    EXPECT_EQ(static_cast<const void*>(next.Block()), freedBlock);
    EXPECT_EQ(next->modelId, 77);

    live.clear();
    next = nullptr;
    EXPECT_EQ(PooledModelInstanceCount(), before);
}

TEST(ModelInstanceTest, CombinedIsLocalThenWorldAlsoFromTheModelsOwnMatrices)
{
    Model source;
    SharedPtr<Model> instance;
    ASSERT_TRUE(CreateModelInstance(instance, source, ModelCopyMode::ShareGeometry));
    Model& model = *instance;
    EXPECT_EQ(model.worldMatrix, Matrix44 {});
    EXPECT_EQ(model.localMatrix, Matrix44 {});

    // Scale 2 locally, then a world translation: a point moves by 2 x p + t, not 2 x (p + t).
    const Matrix44 scale = Rows({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1});
    const Matrix44 move = Rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1});
    RenderInstance::SetLocalMatrix(model, scale);
    RenderInstance::SetWorldMatrix(model, move);
    Matrix44 combined;
    std::copy(std::begin(model.drawParams.modelMatrix), std::end(model.drawParams.modelMatrix), combined.m);
    const Vector3f p = Matrix44::TransformPoint({1, 1, 1}, combined);
    EXPECT_EQ(p.x, 12.0f);
    EXPECT_EQ(p.y, 22.0f);
    EXPECT_EQ(p.z, 32.0f);

    // The world matrix set from the model's own storage: world := world, combined unchanged;
    // then from its local matrix: world := scale, combined = scale x scale.
    RenderInstance::SetWorldMatrix(model, model.worldMatrix);
    EXPECT_EQ(model.worldMatrix, move);
    EXPECT_EQ(model.drawParams.modelMatrix[12], 10.0f);
    RenderInstance::SetWorldMatrix(model, model.localMatrix);
    EXPECT_EQ(model.worldMatrix, scale);
    EXPECT_EQ(model.drawParams.modelMatrix[0], 4.0f);
    EXPECT_EQ(model.drawParams.modelMatrix[12], 0.0f);
}

TEST(ModelInstanceTest, HeldValueThenATransitionIsHalfWayAtHalfTime)
{
    Model model;
    model.SetSmoothedValue(-1.0f);
    EXPECT_EQ(model.drawParams.fade, -1.0f);
    // Held: any later time gives the value.
    model.UpdateAnimationFrame(1, 5000);
    EXPECT_EQ(model.drawParams.fade, -1.0f);
    model.fade.SetTarget(0.0f, 300, 1000);
    model.UpdateAnimationFrame(2, 1150);
    EXPECT_FLOAT_EQ(model.drawParams.fade, -0.5f);
    model.UpdateAnimationFrame(3, 1300);
    EXPECT_EQ(model.drawParams.fade, 0.0f);

    // A value set mid-transition ends it at once.
    model.fade.SetTarget(1.0f, 300, 2000);
    model.SetSmoothedValue(0.25f);
    model.UpdateAnimationFrame(4, 2001);
    EXPECT_EQ(model.drawParams.fade, 0.25f);
}

// A model with one part driven by an animator, so that a frame starts an update on the pool.
struct AnimatedInstance {
    AnimatedInstance()
    {
        Model source;
        EXPECT_TRUE(CreateModelInstance(model, source, ModelCopyMode::ShareGeometry));
        model->meshParts.PushBack(MeshPartRef::Create(model.Get(), uint16_t(1)));
        model->meshParts[0]->animator = &animator;
    }
    ~AnimatedInstance()
    {
        if (animator.task.valid())
            animator.task.wait();
    }
    Animator animator;
    SharedPtr<Model> model;
};

TEST(OverlayInstanceListTest, BothWalksSkipAModelReleasedBeforeTheRender)
{
    AnimatedInstance kept;
    AnimatedInstance dropped;
    OverlayInstanceList list;
    list.Add(kept.model);
    list.Add(dropped.model);
    list.Add(SharedPtr<Model>());
    EXPECT_EQ(list.Size(), 2u);
    EXPECT_EQ(kept.model.Block()->WeakCount(), 2);

    SharedControlBlock* droppedBlock = dropped.model.Block();
    dropped.model = nullptr;
    // The list's weak reference keeps the block, not the model.
    EXPECT_EQ(droppedBlock->UseCount(), 0);

    EXPECT_EQ(list.UpdateFrames(7, 0), 1u);
    EXPECT_EQ(kept.animator.lastFrameId, 7);
    EXPECT_EQ(dropped.animator.lastFrameId, 2147483647);
    EXPECT_TRUE(kept.animator.task.valid());

    EXPECT_EQ(list.WaitForParts(), 1u);
    // The frame's update has been joined: nothing is left to wait for, and it ran.
    EXPECT_FALSE(kept.animator.task.valid());
    EXPECT_EQ(kept.animator.UpdateCount(), 1u);

    list.Clear();
    EXPECT_EQ(list.Size(), 0u);
    EXPECT_EQ(kept.model.Block()->WeakCount(), 1);
}

TEST(ModelInstanceTest, InstancesMadeAndReleasedOnPoolThreads)
{
    ThreadPool pool;
    pool.Init(4, "InstanceTest");
    Model source;
    source.modelId = 5;
    const int32_t before = PooledModelInstanceCount();
    std::vector<std::future<int32_t>> results;
    for (int job = 0; job < 8; ++job) {
        results.push_back(pool.Submit([&source] {
            int32_t made = 0;
            std::vector<SharedPtr<Model>> held;
            for (int i = 0; i < 200; ++i) {
                SharedPtr<Model> instance;
                if (CreateModelInstance(instance, source, ModelCopyMode::ShareGeometry) && instance->modelId == 5)
                    ++made;
                held.push_back(std::move(instance));
                if (held.size() > 16)
                    held.erase(held.begin());
            }
            return made;
        }));
    }
    for (std::future<int32_t>& result : results)
        EXPECT_EQ(result.get(), 200);
    pool.Shutdown();
    EXPECT_EQ(PooledModelInstanceCount(), before);
}

} // namespace
} // namespace hvn
