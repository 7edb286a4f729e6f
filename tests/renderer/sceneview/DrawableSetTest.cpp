/*
 * Checks how drawable sets travel between the registry that hands them out by id, the renderers
 * that list them as submitter groups, and the scene render state that ties the two together. A
 * renderer reaches a model through the set it was given, so a set must be listed before a
 * collection and taken out when its scene is emptied. The first two tests work on bare objects
 * with a hand-set clock and null renderer arguments. The last one uses the GL fixture's renderer
 * and follows one set from scene creation, through a release of GL objects, to its removal.
 */
#include "../passes/RendererGlFixture.h"

#include "core/HeapShared.h"
#include "renderer/passes/DrawableSet.h"
#include "renderer/passes/SceneRenderer.h"
#include "renderer/sceneview/RenderView.h"
#include "renderer/sceneview/SceneRenderState.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "shaders/ShaderEffectSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace hvn {
namespace {

// A model that writes down each submission it is asked for.
class DrawableSetCountedModel final : public SubmittableModel {
public:
    void SubmitToRenderLists(RenderItemLists&, Renderer*, const RenderView&, const ShaderEffectSet&,
                             const void*) override
    {
        ++submissions;
    }
    int submissions = 0;
};

// Searches by address and does not follow the pointer, so two sets with the same id still count as
// different groups.
bool DrawableSetRegistered(const SceneRenderer& renderer, const SubmitterGroup* set)
{
    const std::vector<SubmitterGroup*>& groups = renderer.SubmitterGroups();
    return std::find(groups.begin(), groups.end(), set) != groups.end();
}

TEST(DrawableSetRegistryTest, AnIdAnswersItsOneSetWithItsTimeRefreshedAndRemoveTakesOnlyThatSet)
{
    int64_t now = 100;
    // The clock captures the local by reference, so each assignment to it moves the registry's
    // time without any waiting.
    DrawableSetRegistry registry([&now] { return now; });
    const std::shared_ptr<DrawableSet> scene = registry.Acquire(-1);
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->Id(), -1);
    now = 250;
    const std::shared_ptr<DrawableSet> other = registry.Acquire(7);
    now = 400;
    // A hit returns the existing set and moves its time from 100 to 400, while the entry for id 7
    // stays at 250. The entry also keeps its place at the front.
    EXPECT_EQ(registry.Acquire(-1), scene);
    ASSERT_EQ(registry.Entries().size(), 2u);
    EXPECT_EQ(registry.Entries()[0].id, -1);
    EXPECT_EQ(registry.Entries()[0].lastUseMs, 400);
    EXPECT_EQ(registry.Entries()[1].id, 7);
    EXPECT_EQ(registry.Entries()[1].lastUseMs, 250);

    // A set of the same id the registry does not hold takes nothing out.
    registry.Remove(std::make_shared<DrawableSet>(-1));
    // A null set is accepted and removes nothing, so the count is still 2 afterwards.
    registry.Remove(nullptr);
    EXPECT_EQ(registry.Entries().size(), 2u);
    registry.Remove(scene);
    ASSERT_EQ(registry.Entries().size(), 1u);
    EXPECT_EQ(registry.Entries()[0].set, other);
    // After its removal the id makes a new set; holders of the old one keep theirs.
    const std::shared_ptr<DrawableSet> fresh = registry.Acquire(-1);
    // The old set is still held by the local pointer, so its address cannot be reused and the
    // inequality really proves a new object.
    EXPECT_NE(fresh, scene);
    EXPECT_EQ(registry.Entries().back().set, fresh);
}

TEST(DrawableSetRegistryTest, ACollectionSubmitsTheSetsFinalisedModelsUntilTheSetIsTakenOut)
{
    SceneRenderer renderer(nullptr, nullptr, {}, 0, 0);
    DrawableSet set(-1);
    DrawableSet second(3);
    DrawableSetCountedModel finalised;
    finalised.state = SubmittableModel::kFinalised;
    // Left in its initial state, which is not the finalised one, so the collection must pass over
    // it although it sits in the same set.
    DrawableSetCountedModel loading;
    set.models = {&finalised, &loading};
    renderer.AddSubmitterGroup(&set);
    // Adding the same group twice must list it once. Otherwise the single collection below would
    // count 2 submissions instead of 1.
    renderer.AddSubmitterGroup(&set);
    renderer.AddSubmitterGroup(&second);
    RenderView view;
    renderer.CollectRenderItems(nullptr, view, nullptr, ShaderEffectSet {});
    EXPECT_EQ(finalised.submissions, 1);
    EXPECT_EQ(loading.submissions, 0);

    // The last group takes the place of the one taken out.
    renderer.RemoveSubmitterGroup(&set);
    // The second removal finds nothing and must leave the other group alone.
    renderer.RemoveSubmitterGroup(&set);
    ASSERT_EQ(renderer.SubmitterGroups().size(), 1u);
    EXPECT_EQ(renderer.SubmitterGroups()[0], &second);
    renderer.CollectRenderItems(nullptr, view, nullptr, ShaderEffectSet {});
    // The count stays at 1 because the remaining group has no models and the removed one is no
    // longer asked.
    EXPECT_EQ(finalised.submissions, 1);
}

class DrawableSetSceneGlTest : public test::RendererGlFixture {};

TEST_F(DrawableSetSceneGlTest, EveryScenesStateRegistersTheRenderersSetAndTheResetTakesItOut)
{
    SceneManager::Services services;
    services.renderer = renderer.get();
    // The factory gives each new scene its render state. Without it the cast below would have no
    // such state to find.
    services.renderStateFactory = SceneRenderState::Factory();
    SceneManager manager(services);
    SceneRef scene = manager.CreateScene({}, 0, 0, 1, 1);
    ASSERT_TRUE(scene);
    auto* state = dynamic_cast<SceneRenderState*>(scene->RenderState());
    ASSERT_NE(state, nullptr);
    DrawableSetRegistry& registry = renderer->DrawableSets();
    ASSERT_EQ(registry.Entries().size(), 1u);
    EXPECT_EQ(registry.Entries()[0].id, -1);
    // This extra reference keeps the set alive after the registry and the scene state drop it, so
    // the later checks compare against a live object.
    const std::shared_ptr<DrawableSet> set = state->drawableSet;
    ASSERT_EQ(set, registry.Entries()[0].set);
    EXPECT_TRUE(DrawableSetRegistered(state->mainRenderer, set.get()));
    EXPECT_TRUE(DrawableSetRegistered(state->secondaryRenderer, set.get()));
    EXPECT_GE(state->workList.capacity(), 4u);

    // A device loss leaves the set registered but empty.
    DrawableSetCountedModel model;
    // The set stores a plain pointer to this local model, so the list has to be emptied before the
    // model goes out of scope. The release on the next line does that.
    set->models.push_back(&model);
    scene->ReleaseGLObjects();
    EXPECT_TRUE(set->models.empty());
    EXPECT_TRUE(DrawableSetRegistered(state->mainRenderer, set.get()));

    // The next scene empties this one first: its set leaves both renderers and the registry.
    SceneRef next = manager.CreateScene({}, 0, 0, 1, 1);
    ASSERT_TRUE(next);
    // The first scene's state can still be read here because the local reference keeps that scene
    // alive after the manager has moved on to the next.
    EXPECT_FALSE(DrawableSetRegistered(state->mainRenderer, set.get()));
    EXPECT_FALSE(DrawableSetRegistered(state->secondaryRenderer, set.get()));
    // The new scene's set is a fresh one, the registry's only entry.
    auto* nextState = dynamic_cast<SceneRenderState*>(next->RenderState());
    ASSERT_NE(nextState, nullptr);
    ASSERT_EQ(registry.Entries().size(), 1u);
    EXPECT_EQ(registry.Entries()[0].set, nextState->drawableSet);
    EXPECT_NE(nextState->drawableSet, set);
    EXPECT_TRUE(DrawableSetRegistered(nextState->mainRenderer, nextState->drawableSet.get()));
    // Both local references go first, then the manager resets its scenes. After that no scene is
    // left to keep a set registered.
    scene.Reset();
    next.Reset();
    manager.ResetScenes();
    EXPECT_TRUE(registry.Entries().empty());
}

} // namespace
} // namespace hvn
