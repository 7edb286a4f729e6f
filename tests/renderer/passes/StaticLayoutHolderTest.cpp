// The holder of the process-wide vertex formats: registered while held, out of the registry and
// cleared when the holder goes.

#include "renderer/passes/StaticLayoutHolder.h"

#include "gl/VertexLayoutRegistry.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace hvn {
namespace {

std::unique_ptr<VertexAttributeSet> Format(const char* name, uint32_t format)
{
    static std::array<VertexAttributeDesc, 4> descs;
    static size_t next = 0;
    VertexAttributeDesc& desc = descs[next++ % descs.size()];
    desc.Init(name, format, 0, 0, 0);
    auto set = std::make_unique<VertexAttributeSet>();
    set->Assign(&desc, 1);
    return set;
}

TEST(StaticLayoutHolder, HeldFormatsLeaveTheRegistryWithTheHolderButAnEarlierTwinStays)
{
    VertexLayoutRegistry& registry = VertexLayoutRegistry::CreateInstance();
    // A format of the same hash registered before the holder's: the registry keeps it, and the
    // holder must not take it out.
    auto twin = Format("aTerrainPos", 2);
    registry.Register(*twin);
    uint32_t terrainHash = 0;
    uint32_t waterHash = 0;
    {
        StaticLayoutHolder holder;
        VertexAttributeSet& terrain = holder.Hold(Format("aTerrainPos", 2));
        VertexAttributeSet& water = holder.Hold(Format("aWaterPos", 3));
        terrainHash = terrain.Hash();
        waterHash = water.Hash();
        EXPECT_EQ(holder.Count(), 2u);
        EXPECT_EQ(registry.Find(waterHash), &water);
        EXPECT_EQ(registry.Find(terrainHash), twin.get());
    }
    EXPECT_EQ(registry.Find(waterHash), nullptr);
    EXPECT_EQ(registry.Find(terrainHash), twin.get());
    registry.Unregister(*twin);
    VertexLayoutRegistry::DestroyInstance();
}

TEST(StaticLayoutHolder, KeptFormatsLeaveTheRegistryWholeForTheNextHolder)
{
    VertexLayoutRegistry& registry = VertexLayoutRegistry::CreateInstance();
    const auto terrain = Format("aKeptPos", 2);
    const auto extras = Format("aKeptExtra", 3);
    const uint32_t stride = terrain->Stride(0);
    ASSERT_NE(stride, 0u);
    // Two holders one after the other, as renderers made and destroyed in turn keep them.
    for (int round = 0; round < 2; ++round) {
        {
            StaticLayoutHolder holder;
            holder.Keep(*terrain);
            holder.Keep(*extras);
            EXPECT_EQ(holder.Count(), 2u);
            EXPECT_EQ(registry.Find(terrain->Hash()), terrain.get());
            EXPECT_EQ(registry.Find(extras->Hash()), extras.get());
        }
        EXPECT_EQ(registry.Find(terrain->Hash()), nullptr) << "round " << round;
        EXPECT_EQ(registry.Find(extras->Hash()), nullptr) << "round " << round;
        EXPECT_EQ(terrain->Stride(0), stride);
        EXPECT_NE(terrain->Hash(), 0u);
    }
    VertexLayoutRegistry::DestroyInstance();
}

TEST(StaticLayoutHolder, WithoutARegistryTheFormatsAreOnlyHeld)
{
    ASSERT_EQ(VertexLayoutRegistry::Instance(), nullptr);
    StaticLayoutHolder holder;
    VertexAttributeSet& format = holder.Hold(Format("aPos", 2));
    EXPECT_NE(format.Hash(), 0u);
}

}
}
