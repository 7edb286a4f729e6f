// A model's occlusion queries on the software renderer: a set with fewer queries than mesh parts
// is made anew with one ring of four GL query names per part; a set of a type that measures
// nothing is emptied.

#include "gl/GpuQuery.h"
#include "gl/GpuQuerySet.h"
#include "gl/MainContextFixture.h"
#include "models/Model.h"
#include "renderer/items/ModelSubmission.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/sceneview/RenderView.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

namespace hvn {
namespace {

class ModelQueriesGlTest : public test::MainContextFixture {
protected:
    // Gives the model bare parts; the submission compares their number with the number of queries
    // in the set.
    void AddParts(Model& model, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            model.meshParts.PushBack(MeshPartPool::Create(&model, 1));
    }
};

TEST_F(ModelQueriesGlTest, TwoQueriesForThreePartsAreReplacedByThreeWithNames)
{
    Model model;
    AddParts(model, 3);
    model.occlusionQueries = GpuQuerySet::CreateShared();
    model.occlusionQueries->type = GpuQuerySet::kSamplesPassed;
    // Two queries are one short of the three parts, which is what makes the submission build new
    // ones.
    for (int i = 0; i < 2; ++i) {
        SharedPtr<GpuQuery> old = GpuQuery::CreateShared();
        old->Create(GpuQuerySet::kSamplesPassed, GL_SAMPLES_PASSED);
        model.occlusionQueries->Queries().PushBack(old);
    }
    // Holding a reference keeps the old query alive after it is replaced. Its address cannot be
    // reused by a new query, so the pointer comparison below means something, and its kind can
    // still be read at the end.
    SharedPtr<GpuQuery> kept = model.occlusionQueries->Queries()[0];
    // The old query must own a name at first, or giving it back later would prove nothing.
    ASSERT_NE(kept->Names()[0], 0u);

    RenderItemLists lists;
    RenderView view;
    SubmitModelToRenderLists(model, lists, ModelSubmitSettings {}, view, ShaderEffectSet {});
    const auto& queries = model.occlusionQueries->Queries();
    ASSERT_EQ(queries.Size(), 3u);
    for (size_t i = 0; i < queries.Size(); ++i) {
        EXPECT_NE(queries[i].Get(), kept.Get());
        EXPECT_EQ(queries[i]->Kind(), GpuQuerySet::kSamplesPassed) << i;
        EXPECT_EQ(queries[i]->Target(), uint32_t(GL_SAMPLES_PASSED)) << i;
        // GL never hands out 0 as a query name, so a 0 in the ring would mean that a name was not
        // generated.
        for (uint32_t name : queries[i]->Names())
            EXPECT_NE(name, 0u) << i;
    }
    EXPECT_EQ(kept->Kind(), GpuQuery::kKindNone) << "the replaced queries gave their names back";

    // A second frame with as many queries as parts keeps them.
    const GpuQuery* first = queries[0].Get();
    // The same lists are passed again without being cleared, since only the identity of the
    // queries is checked here.
    SubmitModelToRenderLists(model, lists, ModelSubmitSettings {}, view, ShaderEffectSet {});
    EXPECT_EQ(model.occlusionQueries->Queries()[0].Get(), first);
}

TEST_F(ModelQueriesGlTest, EachTypeGetsItsTargetAndTypeFiveIsCleared)
{
    const struct {
        uint32_t type;
        uint32_t target;
    } cases[] = {{0, GL_ANY_SAMPLES_PASSED}, {1, GL_SAMPLES_PASSED}, {2, GL_TIME_ELAPSED}, {3, GL_TIMESTAMP}};
    // Each type gets a fresh model whose set starts empty, so a single part is enough to have a
    // query made with that type's target.
    for (const auto& c : cases) {
        Model model;
        AddParts(model, 1);
        model.occlusionQueries = GpuQuerySet::CreateShared();
        model.occlusionQueries->type = c.type;
        RenderItemLists lists;
        RenderView view;
        SubmitModelToRenderLists(model, lists, ModelSubmitSettings {}, view, ShaderEffectSet {});
        ASSERT_EQ(model.occlusionQueries->Queries().Size(), 1u) << c.type;
        EXPECT_EQ(model.occlusionQueries->Queries()[0]->Target(), c.target) << c.type;
        EXPECT_EQ(GpuQuerySet::TargetOf(c.type), c.target);
    }
    Model model;
    AddParts(model, 2);
    model.occlusionQueries = GpuQuerySet::CreateShared();
    // Type 5 has no GL target, so TargetOf gives 0 and the two parts end up with no queries.
    model.occlusionQueries->type = 5;
    RenderItemLists lists;
    RenderView view;
    SubmitModelToRenderLists(model, lists, ModelSubmitSettings {}, view, ShaderEffectSet {});
    EXPECT_EQ(model.occlusionQueries->Queries().Size(), 0u);
    EXPECT_EQ(GpuQuerySet::TargetOf(5), 0u);
}

} // namespace
} // namespace hvn
