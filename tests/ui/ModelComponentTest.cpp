#include "gl/RenderDevice.h"
#include "ui/BasicComponents.h"
#include "ui/InterfaceStore.h"
#include "ui/ModelCustomisation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace hvn {
namespace {

ModelComponent& ModelComponentOf(const ComponentPtr& component)
{
    return *static_cast<ModelComponent*>(component.Get());
}

// A fresh component shows a model file (kind 1, none yet) at zoom 100 and must be built.
TEST(ModelComponentState, DefaultsAndSettersThatRebuildOnlyOnChange)
{
    const ComponentPtr made = MakeRecordComponent(nullptr, 6, 0);
    ASSERT_TRUE(made);
    ModelComponent& m = ModelComponentOf(made);
    EXPECT_EQ(m.modelSourceKind, 1);
    EXPECT_EQ(m.modelId, -1);
    EXPECT_EQ(m.zoom, 100);
    EXPECT_EQ(m.modelDirty, 1);
    EXPECT_EQ(m.animationDirty, 0);

    struct Step {
        const char* name;
        void (*apply)(ModelComponent&);
        bool rebuilds;
        uint8_t animationDirty;
    };
    const Step steps[] = {
        {"same kind", [](ModelComponent& c) { c.SetModelKind(1); }, false, 0},
        {"new kind", [](ModelComponent& c) { c.SetModelKind(2); }, true, 1},
        {"same id", [](ModelComponent& c) { c.SetModelId(-1); }, false, 0},
        {"new id", [](ModelComponent& c) { c.SetModelId(5); }, true, 1},
        {"new item", [](ModelComponent& c) { c.SetItemId(4151); }, true, 1},
        {"same item count", [](ModelComponent& c) { c.SetItemCount(0); }, false, 0},
        {"new item count", [](ModelComponent& c) { c.SetItemCount(7); }, true, 1},
        {"new animation", [](ModelComponent& c) { c.SetAnimation(808); }, true, 0},
        {"same animation", [](ModelComponent& c) { c.SetAnimation(808); }, false, 0},
        {"no customisation to drop", [](ModelComponent& c) { c.DropCustomisation(); }, false, 0},
        {"customisation dropped", [](ModelComponent& c) {
             c.customisation = std::make_unique<ModelCustomisation>();
             c.DropCustomisation();
         }, true, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        m.modelDirty = 0;
        m.animationDirty = 0;
        step.apply(m);
        EXPECT_EQ(m.modelDirty, step.rebuilds ? 1 : 0);
        EXPECT_EQ(m.animationDirty, step.animationDirty);
    }
    EXPECT_FALSE(m.customisation);
}

// The material replacement pairs: slot 0..15, source 0..0xfffe, replacement -1..0xfffe (stored
// as 16 bits); a stored pair rebuilds the model even when the slot held it already.
TEST(ModelComponentState, ReplacementPairs)
{
    const ComponentPtr made = MakeRecordComponent(nullptr, 6, 0);
    ASSERT_TRUE(made);
    ModelComponent& m = ModelComponentOf(made);
    struct Case {
        int32_t slot, from, to;
        bool stored;
    };
    for (const Case& c : {Case {16, 1, 2, false}, Case {-1, 1, 2, false}, Case {0, 0xffff, 2, false},
                          Case {0, -1, 2, false}, Case {0, 1, 0xffff, false}, Case {0, 1, -2, false}}) {
        m.modelDirty = 0;
        EXPECT_FALSE(m.SetReplacementPair(c.slot, c.from, c.to)) << c.slot << " " << c.from << " " << c.to;
        EXPECT_EQ(m.modelDirty, 0);
    }
    EXPECT_FALSE(m.retextures) << "refused pairs make no table";
    ASSERT_TRUE(m.SetReplacementPair(15, 0xfffe, -1));
    ASSERT_TRUE(m.retextures);
    EXPECT_EQ(m.retextures->from[15], 0xfffe);
    EXPECT_EQ(m.retextures->to[15], 0xffff);
    EXPECT_EQ(m.retextures->from[0], 0) << "the table is made zero-filled";
    m.modelDirty = 0;
    m.animationDirty = 0;
    EXPECT_TRUE(m.SetReplacementPair(15, 0xfffe, -1));
    EXPECT_EQ(m.modelDirty, 1) << "the same pair again still rebuilds";
    EXPECT_EQ(m.animationDirty, 1);
}

// Each model component hears of the device's losses: releasing every GL object and the first
// phase of a reset make it build its model again; the restore phase does not; a destroyed
// component leaves the device's live set.
TEST(ModelComponentState, DeviceLossRebuildsTheModel)
{
    RenderDevice& device = RenderDevice::CreateSingleton();
    {
        const ComponentPtr made = MakeRecordComponent(nullptr, 6, 0);
        ASSERT_TRUE(made);
        ModelComponent& m = ModelComponentOf(made);
        EXPECT_TRUE(m.IsRegistered());
        const std::vector<GpuResource*> live = device.LiveResources(GpuResourceKind::Device);
        EXPECT_NE(std::find(live.begin(), live.end(), static_cast<GpuResource*>(&m)), live.end());

        m.modelDirty = 0;
        device.NotifyDeviceReset(1);
        EXPECT_EQ(m.modelDirty, 0);
        device.NotifyDeviceReset(0);
        EXPECT_EQ(m.modelDirty, 1);
        EXPECT_EQ(m.animationDirty, 1);
        m.modelDirty = 0;
        device.ReleaseAllGLObjects();
        EXPECT_EQ(m.modelDirty, 1);
    }
    EXPECT_TRUE(device.LiveResources(GpuResourceKind::Device).empty());
    RenderDevice::DestroySingleton();

    // Without a device there is nothing to register with.
    const ComponentPtr made = MakeRecordComponent(nullptr, 6, 0);
    ASSERT_TRUE(made);
    EXPECT_FALSE(ModelComponentOf(made).IsRegistered());
}

} // namespace
} // namespace hvn
