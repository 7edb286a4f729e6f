// One frame of 400 object groups of 16 items each: the update (item highlight walk, flag maps)
// and the submission to an own-level view (level test of every item), beside a plain loop doing
// the same flag work on byte arrays.
#include "core/HeapShared.h"
#include "core/HighlightFade.h"
#include "models/Model.h"
#include "models/ModelPools.h"
#include "scene/ObjectGroupEntity.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "scene/SceneObjectState.h"

#include "BenchRatio.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

// One iteration handles 400 * 16 = 6400 items on either side of the pair.
constexpr int32_t kGroups = 400;
constexpr int32_t kItems = 16;

// Counts draws in place of drawing. A filtered item draw adds 2 and an unfiltered one adds 1, so
// the total depends on which path a group took and gives the loop a result to keep.
class CountingTarget final : public hvn::SceneDrawTarget {
public:
    void DrawModel(hvn::Model&) override { ++drawn; }
    void DrawModelItems(hvn::Model&, const hvn::ItemFlagMap* filter) override { drawn += filter != nullptr ? 2 : 1; }
    int32_t DrawAttached(hvn::ParticleBatch&) override { return 0; }
    int64_t drawn = 0;
};

void Ours(benchmark::State& state)
{
    (void)hvn::SceneNodePools::Acquire();
    {
        // The manager, groups and node list live in this inner block so that they are gone before
        // the node pools are released after it.
        hvn::SceneManager manager {hvn::SceneManager::Services {}};
        const hvn::SceneRef& scene = manager.CreateScene({}, 0, 0, 2, 2);
        hvn::HighlightSettings::Process().enabled[0] = 1;
        hvn::HighlightSettings::Process().enabled[1] = 1;
        hvn::HighlightSettings::Process().enabled[2] = 1;
        std::vector<hvn::SharedPtr<hvn::ObjectGroupEntity>> groups;
        std::vector<hvn::SceneNode*> nodes;
        for (int32_t g = 0; g < kGroups; ++g) {
            auto model = hvn::MakeHeapShared<hvn::Model>();
            model->state = hvn::ModelState::Finalised;
            model->meshParts.PushBack(hvn::MeshPartPool::Create(model.Get(), 1));
            std::vector<hvn::GroupItem> items(kItems);
            for (int32_t i = 0; i < kItems; ++i) {
                // Ids run on from group to group: item 5 of group 3 gets 3 * 16 + 5 = 53, so no
                // two items share one.
                items[size_t(i)].itemId = g * kItems + i;
                items[size_t(i)].level = 2;
                items[size_t(i)].topLevel = 3;
                items[size_t(i)].tileX = i;
                // Rows repeat after 64 groups: group 70 lands on row 6, the same as group 6.
                items[size_t(i)].tileZ = g % 64;
                items[size_t(i)].hasTransform = 1;
                // Items 0, 4, 8 and 12 are roofs, a quarter of each group, matching the i % 4 test
                // in Plain.
                items[size_t(i)].roof = i % 4 == 0 ? 1 : 0;
            }
            nodes.push_back(hvn::AllocateSceneNode());
            scene->Root()->AddChild(*nodes.back());
            groups.push_back(hvn::ObjectGroupEntity::Create(nodes.back(), scene, 1, 0, model, std::move(items)));
            // The node has to exist before the entity that is created on it, so its owner can only
            // be filled in afterwards.
            nodes.back()->owner = groups.back().Get();
            // Ids divisible by 5 start partway through a fade and the rest start settled, all at
            // half intensity. Plain seeds its arrays by the same rule.
            for (hvn::GroupItem& item : groups.back()->items) {
                item.itemObject->fade.phase = item.itemId % 5 == 0 ? 1.5f : hvn::HighlightFade::kSettled;
                item.itemObject->fade.intensity = 0.5f;
            }
        }
        CountingTarget target;
        int32_t tick = 1;
        for (auto _ : state) {
            // The switch flips each frame, 1 on odd ticks and 0 on even ones, so the roof items
            // have a change to take in on every update.
            scene->roofsHidden = uint8_t(tick & 1);
            for (auto& group : groups) {
                group->Update(nullptr, tick, hvn::Matrix44 {});
                group->SubmitToView({0x20, 1}, target);
            }
            ++tick;
        }
        benchmark::DoNotOptimize(target.drawn);
        // The order matters here: the entities are let go first, then the nodes they were created
        // on, and the scenes are reset last.
        groups.clear();
        for (hvn::SceneNode* node : nodes)
            hvn::SceneNode::Release(node);
        manager.ResetScenes();
    }
    hvn::SceneNodePools::Release();
}

// The flag work on flat arrays, with no scene, nodes or models. Phase -2 stands for a settled
// fade, and the steps assume a frame of 0.016 seconds.
void Plain(benchmark::State& state)
{
    struct Group {
        std::array<uint8_t, kItems> flags {};
        std::array<uint8_t, kItems> extra {};
        std::array<float, kItems> phase {};
        std::array<float, kItems> intensity {};
        uint8_t roofState = 0;
    };
    std::vector<Group> groups(kGroups);
    for (int32_t g = 0; g < kGroups; ++g) {
        for (int32_t i = 0; i < kItems; ++i) {
            groups[size_t(g)].phase[size_t(i)] = (g * kItems + i) % 5 == 0 ? 1.5f : -2.0f;
            groups[size_t(g)].intensity[size_t(i)] = 0.5f;
        }
    }
    int32_t tick = 1;
    int64_t drawn = 0;
    for (auto _ : state) {
        const uint8_t roofs = uint8_t(tick & 1);
        for (Group& group : groups) {
            float maxAlpha = 0.0f;
            for (size_t i = 0; i < kItems; ++i) {
                float& p = group.phase[i];
                float& v = group.intensity[i];
                // The exact float comparison holds because -2 is only ever assigned; running
                // phases start at 1.5 and rise.
                if (p == -2.0f) {
                    // A settled item loses 0.128 a frame, so 0.5 goes to 0.372, 0.244, 0.116 and
                    // then stops at 0.
                    v = std::clamp(v - 8.0f * 0.016f, 0.0f, 1.0f);
                } else {
                    // A running phase gains 0.064 a frame, so 1.5 passes 2 on the eighth frame.
                    // That frame marks it settled and leaves the intensity alone; the decay above
                    // takes over on the next.
                    p += 4.0f * 0.016f;
                    if (p > 2.0f)
                        p = -2.0f;
                    else
                        v = std::max(v - 8.0f * 0.016f, 2.0f - p);
                }
                // 0 means not highlighted, 1 settled but still visible, 2 still fading.
                group.extra[i] = uint8_t(v > 0.0f ? (p == -2.0f ? 1 : 2) : 0);
                maxAlpha = std::max(maxAlpha, v);
                group.flags[i] = uint8_t(group.flags[i] | 0x02);
                // Roof bits are rewritten only when the switch differs from the group's last
                // state. That state starts at 0 and the first tick is 1, so the first frame
                // already sets them.
                if (group.roofState != roofs && i % 4 == 0)
                    group.flags[i] = uint8_t(roofs ? group.flags[i] | 0x04 : group.flags[i] & ~0x04);
            }
            // Stored after the item loop: set any earlier, item 0 would change and items 4, 8 and
            // 12 would be passed over.
            group.roofState = roofs;
            drawn += maxAlpha > 0.0f ? 2 : 1;
        }
        ++tick;
    }
    benchmark::DoNotOptimize(drawn);
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("ObjectGroups400x16", Ours, Plain);
    return hvn::bench::RunPairs(argc, argv);
}
