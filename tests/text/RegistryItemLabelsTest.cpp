// Item labels over the definition registry: the registry built with the item definitions from an
// in-memory record source, labels read through it before and after it is ready.

#include "definitions/FakeRecordSource.h"

#include "archive/ArchiveHandle.h"
#include "core/String.h"
#include "definitions/ConfigDefinitions.h"
#include "text/ItemLabel.h"
#include "text/RegistryItemLabels.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace hvn {
namespace {

class Shown final : public ItemLabelSource {
public:
    Shown(int32_t id, int32_t count) : m_id(id), m_count(count) {}
    int32_t ItemId() const override { return m_id; }
    int32_t ItemCount() const override { return m_count; }

private:
    int32_t m_id;
    int32_t m_count;
};

// An item record: its name (opcode 2), the stackable opcode 11 when asked, the end.
std::vector<uint8_t> ItemRecord(const std::string& name, bool stackable)
{
    std::vector<uint8_t> bytes { 2 };
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.push_back(0);
    if (stackable)
        bytes.push_back(11);
    bytes.push_back(0);
    return bytes;
}

std::string Label(const ItemLabelDefinitions& definitions, int32_t id, int32_t count)
{
    String out;
    out.AssignCString("untouched");
    if (!ItemLabel::Build(out, Shown(id, count), definitions))
        return "(false)";
    return out.CStr();
}

} // namespace

TEST(RegistryItemLabelsTest, LabelsComeFromTheRegistrysItemDefinitions)
{
    test::FakeRecordSource source;
    // Items sit in group id >> 8 of their archive.
    source.Put(0, 4, ItemRecord("Coins", true));
    source.Put(0, 9, ItemRecord("Bronze sword", false));
    std::array<ArchiveHandle, kRegistryArchiveSlots> handles;
    std::array<ArchiveHandle*, kRegistryArchiveSlots> pointers {};
    for (uint32_t a = 0; a < kRegistryArchiveSlots; ++a) {
        handles[a].archiveId = a;
        pointers[a] = &handles[a];
    }
    ConfigDefinitions::CreatorTable creators {};
    creators[10] = ConfigDefinitions::DefaultCreators()[10];
    const uint32_t language = 0;
    // Items through the least-recently-used cache, which fetches a record when it is first asked for.
    std::array<int32_t, kDefinitionTypeSlots> variants = ConfigDefinitions::DefaultVariants();
    variants[10] = int32_t(DefinitionCacheKind::Lru);
    ConfigDefinitions registry(&source, pointers, variants, creators,
                               [](ConfigDefinitions&, bool, std::vector<std::unique_ptr<LoadTask>>&) {}, &language);
    RegistryItemLabels labels(registry);

    EXPECT_FALSE(labels.IsReady());
    EXPECT_EQ(Label(labels, 4, 1000), "") << "every item reads as the empty definition until ready";
    for (int i = 0; i < 20 && !registry.IsReady(); ++i)
        registry.BuildTypes();
    ASSERT_TRUE(registry.IsReady());
    ASSERT_NE(registry.Manager(10), nullptr);
    for (int i = 0; i < 1000 && registry.Manager(10)->Load() == ArchiveStatus::Pending; ++i) {
    }

    EXPECT_EQ(Label(labels, 4, 1234567), "<col=ff9040>Coins</col> x <col=ffff00>1,234,567</col>");
    EXPECT_EQ(Label(labels, 4, 1), "<col=ff9040>Coins</col> x <col=ffff00>1</col>");
    EXPECT_EQ(Label(labels, 9, 1), "Bronze sword");
    EXPECT_EQ(Label(labels, 9, -1), "Bronze sword");
    EXPECT_EQ(Label(labels, 9, 2), "<col=ff9040>Bronze sword</col> x <col=ffff00>2</col>");
    EXPECT_EQ(Label(labels, 300, 3), "") << "no record: the group is not listed";
    EXPECT_EQ(Label(labels, -1, 3), "(false)");
}

} // namespace hvn
