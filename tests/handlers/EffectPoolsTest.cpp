#include "handlers/EffectEntity.h"
#include "handlers/PathEffectList.h"

#include "EffectSceneTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace hvn;
using hvn::test::ParentNode;

namespace {

// The two pooled effect classes, each made the way its owner makes it: on a new node of the tree.
struct EffectEntityKind {
    using Type = EffectEntity;
    static constexpr int32_t kCapacity = 256;
    static std::unique_ptr<EffectEntity> Make(SceneNode& parent, int32_t id)
    {
        EffectParameters parameters;
        parameters.effectId = id;
        SceneNode* node = AllocateSceneNode(0);
        parent.AddChild(*node);
        return std::make_unique<EffectEntity>(nullptr, node, SceneRef(), EffectSpot {}, 0, parameters);
    }
};

struct PathEffectKind {
    using Type = PathEffect;
    static constexpr int32_t kCapacity = 128;
    static std::unique_ptr<PathEffect> Make(SceneNode& parent, int32_t id)
    {
        PathEffectArguments arguments;
        arguments.effectId = id;
        SceneNode* node = AllocateSceneNode(0);
        parent.AddChild(*node);
        return std::make_unique<PathEffect>(nullptr, node, SceneRef(), arguments);
    }
};

template <typename Kind>
class EffectPoolsTest : public ::testing::Test {
protected:
    using Type = typename Kind::Type;

    void SetUp() override { ASSERT_EQ(Type::Pool::Count(), 0) << "an earlier test left entities alive"; }

    std::unique_ptr<Type> Make() { return Kind::Make(*parent.node, ++made); }

    // Fills the pool to the last slot.
    void Fill()
    {
        while (int32_t(live.size()) < Kind::kCapacity)
            live.push_back(Make());
    }

    ParentNode parent;
    std::vector<std::unique_ptr<Type>> live;
    int32_t made = 0;
};

using PooledKinds = ::testing::Types<EffectEntityKind, PathEffectKind>;
TYPED_TEST_SUITE(EffectPoolsTest, PooledKinds);

TYPED_TEST(EffectPoolsTest, AFullPoolHandsOutHeapEntitiesUntilASlotIsFree)
{
    using Type = typename TestFixture::Type;
    this->Fill();
    for (const auto& entity : this->live)
        ASSERT_TRUE(entity->IsFromPool());
    EXPECT_EQ(Type::Pool::Count(), TypeParam::kCapacity);

    // Beyond the pool: the heap, and back to the heap without touching the pool.
    auto first = this->Make();
    auto second = this->Make();
    EXPECT_FALSE(first->IsFromPool());
    EXPECT_FALSE(second->IsFromPool());
    first.reset();
    EXPECT_EQ(Type::Pool::Count(), TypeParam::kCapacity);

    // A pooled entity's end frees its slot for the next one, while heap ones still live.
    Type* freed = this->live[40].get();
    this->live[40].reset();
    EXPECT_EQ(Type::Pool::Count(), TypeParam::kCapacity - 1);
    this->live[40] = this->Make();
    EXPECT_TRUE(this->live[40]->IsFromPool());
    EXPECT_EQ(this->live[40].get(), freed);
    EXPECT_FALSE(this->Make()->IsFromPool());
    second.reset();
    this->live.clear();
    EXPECT_EQ(Type::Pool::Count(), 0);
}

TYPED_TEST(EffectPoolsTest, ReleasedSlotsAreReusedLastReleasedFirst)
{
    struct Case {
        const char* name;
        std::vector<size_t> released; // positions in creation order, released in this order
    };
    const Case cases[] = {
        {"one slot",                     {5}},
        {"three slots",                  {3, 9, 1}},
        {"the first and the last slot",  {0, 19}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<typename TestFixture::Type>> live;
        for (int i = 0; i < 20; ++i)
            live.push_back(this->Make());
        std::vector<const void*> addresses;
        for (size_t position : c.released) {
            addresses.push_back(live[position].get());
            live[position].reset();
        }
        for (auto address = addresses.rbegin(); address != addresses.rend(); ++address) {
            live.push_back(this->Make());
            EXPECT_EQ(live.back().get(), *address);
        }
    }
}

// However the entities end (pooled or heap, in creation order or not), each one's node goes back
// exactly once.
TYPED_TEST(EffectPoolsTest, EveryEntitysEndRemovesItsNodeOnce)
{
    this->Fill();
    for (int i = 0; i < 5; ++i)
        this->live.push_back(this->Make());
    EXPECT_EQ(this->parent.node->ChildCount(), uint32_t(TypeParam::kCapacity + 5));
    for (const auto& entity : this->live)
        EXPECT_EQ(entity->Node()->parent, this->parent.node);
    // Every third first, then the rest from the back.
    for (size_t i = 0; i < this->live.size(); i += 3)
        this->live[i].reset();
    while (!this->live.empty())
        this->live.pop_back();
    EXPECT_EQ(this->parent.node->ChildCount(), 0u);
    EXPECT_EQ(TestFixture::Type::Pool::Count(), 0);
}

} // namespace
