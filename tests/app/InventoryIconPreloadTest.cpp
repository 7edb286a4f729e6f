// The inventory-icon warm-up over a recording icon component: how many icons a frame draws,
// what holds the progress back, which keys are dropped, the percentage, and the saved record.
#include "app/InventoryIconPreload.h"

#include "app/AppFrameSteps.h"
#include "app/KilnApp.h"
#include "app/StatusBox.h"

#include "gl/TextureTestSupport.h"
#include "renderer/icons/ObjectSprite.h"
#include "settings/SettingsTestSupport.h"
#include "storage/FileSystemSqlStore.h"
#include "textures/images/DecodedImage.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteRef.h"
#include "ui/PreloadList.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace hvn {
namespace {

const std::string kTool = hvn::test::SourceDir() + "/tools/icon_preload_list.py";

// Records what the warm-up asks of the application and answers from its sets.
class RecordingHost final : public InventoryIconPreloadHost {
public:
    class Component final : public InventoryIconComponent {
    public:
        explicit Component(RecordingHost& host) : m_host(host) {}
        void SetIcon(const ItemIconAtlasKey& icon) override { m_icon = icon; }
        ArchiveStatus DrawIntoAtlas() override
        {
            m_host.drawn.push_back(m_icon.itemId);
            return m_host.notReady.count(m_icon.itemId) ? ArchiveStatus::Pending : ArchiveStatus::Ready;
        }

    private:
        RecordingHost& m_host;
        ItemIconAtlasKey m_icon;
    };

    bool DefinitionsSettled() override { return settled; }
    ArchiveStatus FindItem(int32_t itemId) override
    {
        return missing.count(itemId) ? ArchiveStatus::NotFound : ArchiveStatus::Ready;
    }
    std::unique_ptr<InventoryIconComponent> CreateIconComponent() override
    {
        ++componentsMade;
        if (noComponent)
            return nullptr;
        return std::make_unique<Component>(*this);
    }
    void PushClearedCanvasState() override { ++canvasDepth; }
    void PopCanvasState() override { --canvasDepth; }

    bool settled = true;
    bool noComponent = false;
    std::set<int32_t> missing;
    std::set<int32_t> notReady;
    std::vector<int32_t> drawn;
    int componentsMade = 0;
    int canvasDepth = 0;
};

class InventoryIconPreloadTest : public ::testing::Test {
protected:
    // Keys of items 1..count, each with an outline mode, the resource-set flag and an outline colour
    // so every field is used.
    void Fill(int32_t count)
    {
        list.SetEnabled(true);
        for (int32_t item = 1; item <= count; ++item)
            list.Use(Key(item));
    }
    static int64_t Key(int32_t item) { return int64_t(item) | int64_t(2) << 18 | int64_t(1) << 20 | int64_t(7) << 21; }

    SpriteAtlas atlas {SpriteAtlasLimits {}};
    PreloadList list {atlas};
    RecordingHost host;
    InventoryIconPreload preload;
};

TEST(ItemIconAtlasKeyTest, DecodesEachFieldFromItsOwnBits)
{
    struct Case {
        int64_t key;
        int32_t itemId;
        uint8_t outlineMode;
        bool resourceSet;
        uint32_t outlineColour;
    };
    const Case cases[] = {
        {0x1FFFF,                                    0x1FFFF, 0, false, 0},
        {int64_t(1) << 17,                           0,       0, false, 0}, // bit 17 belongs to no field
        {int64_t(3) << 18,                           0,       3, false, 0},
        {int64_t(1) << 20,                           0,       0, true,  0},
        {int64_t(0xFFFFFF) << 21,                    0,       0, false, 0xFFFFFF},
        {int64_t(1) << 45 | 5,                       5,       0, false, 0}, // above bit 44 ignored
        {int64_t(0xABCDE) << 21 | int64_t(1) << 18 | 42, 42,  1, false, 0xABCDE},
    };
    for (const Case& c : cases) {
        ItemIconAtlasKey icon = ItemIconAtlasKey::Decode(c.key);
        EXPECT_EQ(icon.itemId, c.itemId) << std::hex << c.key;
        EXPECT_EQ(icon.outlineMode, c.outlineMode) << std::hex << c.key;
        EXPECT_EQ(icon.resourceSet, c.resourceSet) << std::hex << c.key;
        EXPECT_EQ(icon.outlineColour, c.outlineColour) << std::hex << c.key;
    }
}

TEST(ItemIconAtlasKeyTest, TakesApartTheKeysTheIconRendererMakes)
{
    const int64_t key = int64_t(ObjectSpriteKey::Encode(0x1ABCD, 2, true, 0x00C0FFEE));
    const ItemIconAtlasKey icon = ItemIconAtlasKey::Decode(key);
    EXPECT_EQ(icon.itemId, 0x1ABCD);
    EXPECT_EQ(icon.outlineMode, 2);
    EXPECT_TRUE(icon.resourceSet);
    EXPECT_EQ(icon.outlineColour, 0xC0FFEEu);
}

TEST_F(InventoryIconPreloadTest, AnEmptyListIsDoneAtOnceWithAHundredPercent)
{
    preload.Step(host, list, 0);
    EXPECT_TRUE(preload.IsDone());
    EXPECT_EQ(preload.Percentage(), 100u);
    EXPECT_TRUE(host.drawn.empty());
    EXPECT_FALSE(preload.HasComponent());
}

// A client that cannot make the icon component yet: remembered icons wait for one (asked again
// each frame), while an empty list is done at once, so its message does not stay up.
TEST_F(InventoryIconPreloadTest, WithoutAComponentIconsWaitButAnEmptyListIsDone)
{
    host.noComponent = true;
    preload.Step(host, list, 0);
    EXPECT_TRUE(preload.IsDone());
    EXPECT_EQ(preload.Percentage(), 100u);

    InventoryIconPreload waiting;
    Fill(3);
    for (int frame = 0; frame < 2; ++frame)
        waiting.Step(host, list, 0);
    EXPECT_FALSE(waiting.IsDone());
    EXPECT_EQ(waiting.Percentage(), 0u);
    EXPECT_EQ(list.Keys().size(), 3u);
    EXPECT_TRUE(host.drawn.empty());
    EXPECT_EQ(host.componentsMade, 3);
    EXPECT_EQ(host.canvasDepth, 0);
}

TEST_F(InventoryIconPreloadTest, OneHundredFiftyReadyIconsTakeTwoFrames)
{
    Fill(150);
    preload.Step(host, list, 0);
    EXPECT_EQ(host.drawn.size(), 100u);
    EXPECT_EQ(preload.Percentage(), 66u);
    EXPECT_EQ(preload.ProgressIndex(), 100u);
    EXPECT_FALSE(preload.IsDone());
    EXPECT_TRUE(preload.HasComponent());
    EXPECT_EQ(host.canvasDepth, 0);

    preload.Step(host, list, 0);
    EXPECT_EQ(host.drawn.size(), 150u);
    EXPECT_EQ(host.drawn.back(), 150);
    EXPECT_EQ(preload.Percentage(), 100u);
    EXPECT_TRUE(preload.IsDone());
    EXPECT_FALSE(preload.HasComponent());
    EXPECT_EQ(host.componentsMade, 1);

    // Done: nothing is drawn any more.
    preload.Step(host, list, 0);
    EXPECT_EQ(host.drawn.size(), 150u);
}

TEST_F(InventoryIconPreloadTest, AFirstIconNeverReadyHoldsTheProgressButLaterIconsCount)
{
    Fill(4);
    host.notReady = {1};
    preload.Step(host, list, 0);
    EXPECT_EQ(preload.ProgressIndex(), 0u);
    EXPECT_EQ(preload.Percentage(), 75u);
    EXPECT_FALSE(preload.IsDone());
    // The next frame starts over at the icon that was not ready.
    preload.Step(host, list, 0);
    EXPECT_EQ(host.drawn, (std::vector<int32_t> {1, 2, 3, 4, 1, 2, 3, 4}));
    host.notReady.clear();
    preload.Step(host, list, 0);
    EXPECT_TRUE(preload.IsDone());
    EXPECT_EQ(preload.ProgressIndex(), 4u);
}

TEST_F(InventoryIconPreloadTest, KeysOfMissingItemsAreDroppedForGoodAndDoNotCountTowardsTheFrame)
{
    Fill(105);
    host.missing = {1, 20, 21, 50, 99};
    preload.Step(host, list, 0);
    // All 100 remaining icons fit the frame, since the five dropped keys took none of its places.
    EXPECT_EQ(host.drawn.size(), 100u);
    EXPECT_EQ(list.Keys().size(), 100u);
    for (int32_t gone : host.missing)
        EXPECT_EQ(std::find(list.Keys().begin(), list.Keys().end(), Key(gone)), list.Keys().end()) << gone;
    EXPECT_EQ(list.Keys().front(), Key(2));
    EXPECT_TRUE(preload.IsDone());
    EXPECT_EQ(preload.Percentage(), 100u);
}

TEST_F(InventoryIconPreloadTest, WaitsWhileTheDefinitionRegistryIsNotSettled)
{
    Fill(3);
    host.settled = false;
    preload.Step(host, list, 0);
    EXPECT_TRUE(host.drawn.empty());
    EXPECT_EQ(host.componentsMade, 0);
    EXPECT_FALSE(preload.IsDone());
    EXPECT_EQ(preload.Percentage(), 0u);
    host.settled = true;
    preload.Step(host, list, 0);
    EXPECT_TRUE(preload.IsDone());
}

// With an atlas that places every key at once (a 1 x 1 image each), the drawn icons' entries are
// held: an entry whose hold was dropped gets one again, a held one is not raised twice.
class IconPreloadAtlasTest : public test::DirectContextTest {
protected:
    void SetUp() override
    {
        DirectContextTest::SetUp();
        ASSERT_TRUE(pixel.Allocate(1, 1));
        atlas.Attach([this](SpriteAtlas& target, const SpriteRefPtr& entry) {
            return target.Place(entry, pixel, 0, 1, 1, nullptr);
        });
    }
    void TearDown() override
    {
        list.reset();
        atlas.Reset();
        DirectContextTest::TearDown();
    }

    DecodedImage pixel;
    SpriteAtlas atlas {SpriteAtlasLimits {4, 256}};
    std::unique_ptr<PreloadList> list = std::make_unique<PreloadList>(atlas);
};

TEST_F(IconPreloadAtlasTest, ADrawnIconsAtlasEntryIsHeldOnce)
{
    list->SetEnabled(true);
    list->Use(11);
    list->Use(12);
    atlas.Find(11)->pinCount = 0;
    RecordingHost host;
    InventoryIconPreload preload;
    preload.Step(host, *list, 0);
    ASSERT_TRUE(preload.IsDone());
    EXPECT_EQ(atlas.Find(11)->pinCount, 1);
    EXPECT_EQ(atlas.Find(12)->pinCount, 1);
}

TEST_F(InventoryIconPreloadTest, ADeviceResetStartsTheWarmUpOver)
{
    Fill(3);
    preload.Step(host, list, 0);
    ASSERT_TRUE(preload.IsDone());
    preload.OnDeviceReset();
    EXPECT_FALSE(preload.IsDone());
    EXPECT_EQ(preload.Percentage(), 0u);
    preload.Step(host, list, 0);
    EXPECT_EQ(host.drawn.size(), 6u);
}

// The list starts shut, as the client makes it, and holds the last run's keys. Icons drawn during
// play (Use) join it only while the warm-up is done: a warm-up still drawing, or started again by
// a device reset, keeps its keys in place, so it neither skips one nor draws one twice.
TEST_F(InventoryIconPreloadTest, IconsDrawnInPlayJoinTheListOnlyWhileTheWarmUpIsDone)
{
    std::string record("\x03\x04\x00\x03", 4);
    for (int32_t item = 1; item <= 3; ++item)
        for (int b = 0; b < 8; ++b)
            record += char(uint8_t(uint64_t(Key(item)) >> (8 * b)));
    ASSERT_EQ(list.ReadStored(record), 3u);
    const std::vector<int64_t> stored = {Key(1), Key(2), Key(3)};
    EXPECT_FALSE(list.IsEnabled());

    host.notReady = {2};
    preload.Step(host, list, 0);
    ASSERT_FALSE(preload.IsDone());
    EXPECT_FALSE(list.IsEnabled());
    list.Use(Key(9));
    list.Use(Key(1));
    EXPECT_EQ(list.Keys(), stored);
    EXPECT_FALSE(list.IsDirty());

    host.notReady.clear();
    preload.Step(host, list, 0);
    ASSERT_TRUE(preload.IsDone());
    EXPECT_TRUE(list.IsEnabled());
    list.Use(Key(9));
    list.Use(Key(1));
    EXPECT_EQ(list.Keys(), (std::vector<int64_t> {Key(2), Key(3), Key(9), Key(1)}));
    EXPECT_TRUE(list.IsDirty());

    // Started again and held at its second icon: in-play draws change nothing until it is done.
    preload.OnDeviceReset();
    host.notReady = {3};
    host.drawn.clear();
    preload.Step(host, list, 0);
    EXPECT_FALSE(list.IsEnabled());
    list.Use(Key(2));
    list.Use(Key(10));
    host.notReady.clear();
    preload.Step(host, list, 0);
    EXPECT_EQ(host.drawn, (std::vector<int32_t> {2, 3, 9, 1, 3, 9, 1}));
    EXPECT_TRUE(preload.IsDone());
    EXPECT_TRUE(list.IsEnabled());
    EXPECT_EQ(list.Keys(), (std::vector<int64_t> {Key(2), Key(3), Key(9), Key(1)}));
}

TEST_F(InventoryIconPreloadTest, TheRecordIsMagicCountAndLittleEndianKeys)
{
    EXPECT_EQ(InventoryIconPreload::EncodeRecord(list), std::string("\x03\x04\x00\x00", 4));
    list.SetEnabled(true);
    list.Use(0x0102030405060708);
    list.Use(Key(300));
    std::string bytes = InventoryIconPreload::EncodeRecord(list);
    const std::string expected("\x03\x04\x00\x02"
                               "\x08\x07\x06\x05\x04\x03\x02\x01"
                               "\x2c\x01\xf8\x00\x00\x00\x00\x00", 20);
    EXPECT_EQ(bytes, expected);
}

class InventoryIconPreloadStoreTest : public InventoryIconPreloadTest {
protected:
    void SetUp() override { (void)test::TestHome(); }
};

TEST_F(InventoryIconPreloadStoreTest, TheSaveCheckWritesADirtyListEveryThirtySecondsAtMost)
{
    std::string subfolder = test::UniqueName("icons");
    std::shared_ptr<FileSystemSqlStore> store =
        FileSystemSqlStore::Acquire("ObjCache", FileSystemSqlStore::kCacheFolder, subfolder, false);
    preload.SetStore(store);
    Fill(3);
    ASSERT_TRUE(list.IsDirty());

    preload.Step(host, list, 30000); // done, but the first check is not due yet
    ASSERT_TRUE(preload.IsDone());
    EXPECT_TRUE(list.IsDirty());
    preload.Step(host, list, 30001);
    EXPECT_FALSE(list.IsDirty());

    bool settled = false;
    store->QueueRead(
        "settle", [&](const std::string&, const std::string&) { settled = true; },
        [&](const std::string&, int, const std::string&) { settled = true; });
    ASSERT_TRUE(test::PumpUntil([] { FileSystemSqlStore::PumpAll(); }, [&] { return settled; }));

    std::string out = test::RunCommand(std::string("python3 ") + kTool + " decode '" + store->FilePath() + "' 2>&1");
    char line[64];
    std::string expected = "header 3 4 3\n";
    for (int32_t item = 1; item <= 3; ++item) {
        std::snprintf(line, sizeof line, "key %016llx\n", static_cast<unsigned long long>(Key(item)));
        expected += line;
    }
    EXPECT_EQ(out, expected);
}

namespace {

// Waits until the store has served everything queued before this call.
void Settle(FileSystemSqlStore& store)
{
    bool settled = false;
    store.QueueRead(
        "settle", [&](const std::string&, const std::string&) { settled = true; },
        [&](const std::string&, int, const std::string&) { settled = true; });
    ASSERT_TRUE(test::PumpUntil([] { FileSystemSqlStore::PumpAll(); }, [&] { return settled; }));
}

std::string IconPreloadHex(int64_t key)
{
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(key));
    return text;
}

} // namespace

// The list the last run saved, written into the store file by an independent tool, comes back
// through the store after the keys already held; saved again, the tool reads the same keys.
TEST_F(InventoryIconPreloadStoreTest, TheSavedListComesBackThroughTheStoreAndIsSavedAgainUnchanged)
{
    std::shared_ptr<FileSystemSqlStore> store = FileSystemSqlStore::Acquire(
        "ObjCache", FileSystemSqlStore::kCacheFolder, test::UniqueName("icons"), false);
    ASSERT_NO_FATAL_FAILURE(Settle(*store));
    const std::vector<int64_t> saved = {Key(1), Key(0x1FFFF), int64_t(0x0102030405060708), Key(77)};
    std::string command = std::string("python3 ") + kTool + " write '" + store->FilePath() + "'";
    for (int64_t key : saved)
        command += " " + IconPreloadHex(key);
    ASSERT_EQ(test::RunCommand(command + " 2>&1"), "");

    Fill(1);
    preload.SetStore(store);
    ASSERT_TRUE(preload.Restore(list));
    // Nothing arrives before the store is pumped: start-up does not wait for it.
    EXPECT_EQ(list.Keys().size(), 1u);
    ASSERT_TRUE(test::PumpUntil([] { FileSystemSqlStore::PumpAll(); }, [&] { return list.Keys().size() > 1; }));
    std::vector<int64_t> expected = {Key(1)};
    expected.insert(expected.end(), saved.begin(), saved.end());
    EXPECT_EQ(list.Keys(), expected);

    ASSERT_TRUE(preload.Save(list));
    ASSERT_NO_FATAL_FAILURE(Settle(*store));
    std::string decoded = "header 3 4 5\n";
    for (int64_t key : expected)
        decoded += "key " + IconPreloadHex(key) + "\n";
    EXPECT_EQ(test::RunCommand(std::string("python3 ") + kTool + " decode '" + store->FilePath() + "' 2>&1"), decoded);
}

// The registry can settle before the store answers: the warm-up is then done with an empty list,
// and the saved keys that arrive later start it again, so they are drawn ahead all the same.
TEST_F(InventoryIconPreloadStoreTest, SavedKeysArrivingAfterAnEmptyWarmUpWasDoneAreDrawnToo)
{
    std::shared_ptr<FileSystemSqlStore> store = FileSystemSqlStore::Acquire(
        "ObjCache", FileSystemSqlStore::kCacheFolder, test::UniqueName("icons"), false);
    ASSERT_NO_FATAL_FAILURE(Settle(*store));
    const std::vector<int64_t> saved = {Key(5), Key(6)};
    ASSERT_EQ(test::RunCommand(std::string("python3 ") + kTool + " write '" + store->FilePath() + "' "
                               + IconPreloadHex(saved[0]) + " " + IconPreloadHex(saved[1]) + " 2>&1"),
              "");
    preload.SetStore(store);
    ASSERT_TRUE(preload.Restore(list));
    preload.Step(host, list, 1);
    ASSERT_TRUE(preload.IsDone());
    EXPECT_TRUE(host.drawn.empty());

    ASSERT_TRUE(test::PumpUntil([] { FileSystemSqlStore::PumpAll(); }, [&] { return list.Keys().size() == 2; }));
    preload.Step(host, list, 2);
    EXPECT_EQ(host.drawn, (std::vector<int32_t> {5, 6}));
    EXPECT_TRUE(preload.IsDone());
    EXPECT_EQ(preload.Percentage(), 100u);
    // Once drawn they are not drawn again.
    preload.Step(host, list, 3);
    EXPECT_EQ(host.drawn.size(), 2u);
}

// The read may still be on its way when the warm-up and its list are released (a shutdown right
// after start-up): the late delivery finds neither and changes nothing.
TEST_F(InventoryIconPreloadStoreTest, ADeliveryAfterTheWarmUpIsGoneIsDropped)
{
    std::shared_ptr<FileSystemSqlStore> store = FileSystemSqlStore::Acquire(
        "ObjCache", FileSystemSqlStore::kCacheFolder, test::UniqueName("icons"), false);
    ASSERT_NO_FATAL_FAILURE(Settle(*store));
    ASSERT_EQ(test::RunCommand(std::string("python3 ") + kTool + " write '" + store->FilePath() + "' 5 6 2>&1"), "");
    auto early = std::make_unique<InventoryIconPreload>();
    auto gone = std::make_unique<PreloadList>(atlas);
    early->SetStore(store);
    ASSERT_TRUE(early->Restore(*gone));
    early.reset();
    gone.reset();
    ASSERT_NO_FATAL_FAILURE(Settle(*store));
    // A list made after the release is not the one the read was for.
    EXPECT_TRUE(list.Keys().empty());
}

TEST_F(InventoryIconPreloadTest, WithoutAStoreNothingIsRestored)
{
    EXPECT_FALSE(preload.Restore(list));
    EXPECT_TRUE(list.Keys().empty());
}

TEST_F(InventoryIconPreloadTest, WithoutAStoreTheListIsNotSavedButTheCheckStillRuns)
{
    Fill(1);
    EXPECT_FALSE(preload.Save(list));
    preload.Step(host, list, 40000);
    EXPECT_TRUE(preload.IsDone());
    EXPECT_FALSE(list.IsDirty());
}

// The frame's icon step runs the warm-up once it is handed over, and the loading texts show its
// progress as message 16 until it is done.
TEST_F(InventoryIconPreloadTest, TheFrameStepsRunTheWarmUpAndShowItsProgress)
{
    KilnApp app;
    AppFrameSteps steps(app);
    StatusBox& status = app.GetStatusBox();
    EXPECT_FALSE(steps.IconPreload());

    Fill(150);
    steps.SetIconPreload(&preload, &list, &host);
    ASSERT_TRUE(steps.IconPreload());
    EXPECT_EQ(host.drawn.size(), 100u);
    ASSERT_TRUE(steps.LoadingTexts(status));
    EXPECT_EQ(status.MessageId(), StatusBox::kIconPreload);
    EXPECT_NE(std::string(status.MessageText().CStr()).find("66"), std::string::npos) << status.MessageText().CStr();

    ASSERT_TRUE(steps.IconPreload());
    ASSERT_TRUE(steps.LoadingTexts(status));
    EXPECT_EQ(status.MessageId(), -1);
    steps.SetIconPreload(nullptr, nullptr, nullptr);
}

} // namespace
} // namespace hvn
