/*
 * Runs ClientVarDomain against a real settings file and checks what is saved, loaded again, cut or
 * marked as changed. A value is usually written by a domain or raw store that then closes, and is
 * checked by an SQL query on the file or by a domain that opens it again. The remaining tests need
 * no file: they cover text cutting, and how VarStore reacts to mode changes and committed player
 * variables.
 */
#include "vars/ClientVarDomain.h"

#include "archive/ArchiveHandle.h"
#include "archive/PrefetchSource.h"
#include "archive/PrefetchTracker.h"
#include "archive/SqlCacheManager.h"
#include "core/String.h"
#include "vars/PlayerVarDomain.h"
#include "vars/VarStore.h"
#include "vars/VarType.h"
#include "vars/VarValue.h"

#include "settings/SettingsTestSupport.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

// In these tests lifetime 1 is saved to the file, 2 is tracked for changes and 0 stays in memory
// only. Type 3 goes with int values, 36 with strings and 49 with 64-bit values. The registry is
// built here before the lookup, so no test relies on another having run.
VarRef ClientVar(int32_t id, int32_t typeId, uint8_t lifetime)
{
    VarTypeRegistry::Build();
    VarRef ref;
    ref.id = id;
    ref.type = VarTypeRegistry::FindById(typeId);
    ref.lifetime = lifetime;
    ref.defaultOverride = false;
    ref.domain = VarDomainDescriptor::Find(2);
    return ref;
}

class ClientVarDomainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)test::TestHome();
        SettingsStore::SetWaitLimit(std::chrono::seconds(60));
    }
    // The limit is static and outlives the fixture, so the default is put back for later tests.
    void TearDown() override { SettingsStore::SetWaitLimit(SettingsStore::kDefaultWaitLimit); }

    // Each test gets a new fixture object and with it a fresh name, so saved values do not carry
    // over between tests.
    std::string sub = test::UniqueName("game");

    // Reads the file directly, without the domain. Call it after the store has closed, when the
    // writes are finished. Keys are ids as decimal text, and an id with no row gives an empty
    // string.
    std::string Stored(int32_t id) const
    {
        return test::SqliteQuery(test::TestHome() + "/Halvern/" + sub + "/Settings.qcache",
                                 "SELECT DATA FROM \"vt-cvar\" WHERE KEY='" + std::to_string(id) + "';");
    }

    // A domain whose store has finished loading.
    void OpenLoaded(ClientVarDomain& domain)
    {
        domain.OpenStore(sub);
        domain.Store().WaitLoaded();
        // A failed ASSERT here leaves only this helper; the calling test goes on.
        ASSERT_TRUE(domain.StoreLoaded());
    }
};

TEST_F(ClientVarDomainTest, PermanentValuesSurviveARestart)
{
    const VarRef number = ClientVar(5, 3, 1);
    const VarRef big = ClientVar(6, 49, 1);
    const VarRef text = ClientVar(7, 36, 1);
    const VarRef plain = ClientVar(8, 3, 0);
    {
        ClientVarDomain domain;
        OpenLoaded(domain);
        domain.SetValue(number, MakeIntValue(-1));
        // Set twice so that the file must end up with the later value, -7.
        domain.SetValue(number, MakeIntValue(-7));
        // Too large for 32 bits, so a value narrowed on its way to the file or back would show.
        domain.SetValue(big, MakeLongValue(-5000000000LL));
        domain.SetValue(text, MakeStringValue(String("caf\xC3\xA9")));
        domain.SetValue(plain, MakeIntValue(3));
    } // closing lets the file store finish its writes
    EXPECT_EQ(Stored(5), "-7");
    EXPECT_EQ(Stored(6), "-5000000000");
    EXPECT_EQ(Stored(7), "caf\xC3\xA9");
    EXPECT_EQ(Stored(8), "") << "a temporary variable is never saved";

    ClientVarDomain again;
    OpenLoaded(again);
    EXPECT_EQ(IntOf(again.GetValue(number)), -7);
    EXPECT_EQ(LongOf(again.GetValue(big)), -5000000000LL);
    EXPECT_STREQ(again.GetValue(text).value.AsString().CStr(), "caf\xC3\xA9");
    // Nothing was saved for this one, so the new domain answers the default, -1, and not 3.
    EXPECT_EQ(IntOf(again.GetValue(plain)), -1);
    EXPECT_TRUE(again.IsLoadedId(5));
}

TEST_F(ClientVarDomainTest, NothingIsSavedOrLoadedBeforeTheStoreHasLoaded)
{
    const VarRef number = ClientVar(11, 3, 1);
    {
        ClientVarDomain domain;
        OpenLoaded(domain);
        domain.SetValue(number, MakeIntValue(40));
    }
    ClientVarDomain domain;
    // Before the store is open (and so before it has loaded) reads answer memory or defaults
    // and writes stay in memory.
    EXPECT_EQ(IntOf(domain.GetValue(number)), -1);
    EXPECT_FALSE(domain.IsLoadedId(11));
    domain.SetValue(number, MakeIntValue(41));
    EXPECT_EQ(IntOf(domain.GetValue(number)), 41);
    // Opening the store does not write out the 41 set earlier in memory, so the file still holds
    // 40 after closing.
    OpenLoaded(domain);
    domain.CloseStore();
    EXPECT_EQ(Stored(11), "40");

    // After a login reset the saved value is read again.
    OpenLoaded(domain);
    domain.ResetForLogin();
    EXPECT_EQ(IntOf(domain.GetValue(number)), 40);
}

TEST_F(ClientVarDomainTest, StoredTextIsReadUpToItsFirstNulAndBadLongsReadAsZero)
{
    {
        // Writes bytes straight into the table the domain reads, because the domain's own setter
        // would not produce such values.
        SettingsStore raw;
        raw.Open(sub, 1, "vt-cvar");
        raw.WaitLoaded();
        // A char array has no added terminator, so sizeof gives 4 and the c after the NUL is
        // stored too.
        const char text[] = {'a', 'b', '\0', 'c'};
        ASSERT_TRUE(raw.SetBytes("21", text, sizeof text));
        ASSERT_TRUE(raw.SetBytes("22", "12abc", 5));
        ASSERT_TRUE(raw.SetBytes("23", "xyz", 3));
        raw.Close();
    }
    ClientVarDomain domain;
    OpenLoaded(domain);
    EXPECT_STREQ(domain.GetValue(ClientVar(21, 36, 1)).value.AsString().CStr(), "ab");
    // Digits are read up to the first other character, so "12abc" gives 12 and "xyz" gives 0. Only
    // a missing key gives the default of -1.
    EXPECT_EQ(LongOf(domain.GetValue(ClientVar(22, 49, 1))), 12);
    EXPECT_EQ(LongOf(domain.GetValue(ClientVar(23, 49, 1))), 0);
    EXPECT_EQ(LongOf(domain.GetValue(ClientVar(24, 49, 1))), -1) << "absent: the default";

    // A string holding a NUL is saved up to the NUL.
    String withNul("xy");
    const char nulThenZ[] = "\0z";
    // The pointer pair adds both bytes, the NUL and the z; as a C string the literal would count
    // as empty.
    withNul.Append(nulThenZ, nulThenZ + 2);
    domain.SetValue(ClientVar(25, 36, 1), MakeStringValue(withNul));
    domain.CloseStore();
    EXPECT_EQ(Stored(25), "xy");
}

TEST_F(ClientVarDomainTest, TrackedStringsAreCutAndChangesRemembered)
{
    ClientVarDomain domain;
    const VarRef tracked = ClientVar(30, 36, 2);
    struct Case {
        size_t length;
        size_t kept;
    };
    // The rows stand on both sides of the limit of 80: 81 loses one letter and 80 loses none.
    for (Case c : {Case {100, 80}, Case {81, 80}, Case {80, 80}, Case {3, 3}}) {
        std::string text(c.length, 'q');
        domain.SetValue(tracked, MakeStringValue(String(text.c_str())));
        EXPECT_EQ(domain.GetValue(tracked).value.AsString().Length(), c.kept) << c.length;
    }
    EXPECT_TRUE(domain.ChangedIds().contains(30));

    domain.ClearChangedIds();
    // The last row of the loop left "qqq" stored, so this sets the value it already has.
    domain.SetValue(tracked, MakeStringValue(String("qqq")));
    EXPECT_FALSE(domain.ChangedIds().contains(30)) << "the same value is no change";
    domain.SetValue(ClientVar(31, 3, 2), MakeIntValue(-1));
    EXPECT_FALSE(domain.ChangedIds().contains(31)) << "setting the default is no change";
    domain.SetValue(ClientVar(31, 3, 2), MakeIntValue(4));
    EXPECT_TRUE(domain.ChangedIds().contains(31));
}

TEST(ClientVarCutText, CountsDroppedCodePoints)
{
    // 79 letters, a 4-byte character (dropped, but counted), then more letters.
    std::string text(79, 'a');
    text += "\xF0\x9F\x98\x80";
    text += "\xC3\xA9\xC3\xA9";
    String cut = ClientVarDomain::CutText(String(text.c_str()), 80);
    EXPECT_EQ(std::string(cut.CStr()), std::string(79, 'a'));
    // The limit counts code points, not bytes: 78 letters and two euro signs make 80, though they
    // take 84 bytes. The third euro sign is cut.
    std::string mixed(78, 'b');
    mixed += "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC";
    EXPECT_EQ(std::string(ClientVarDomain::CutText(String(mixed.c_str()), 80).CStr()),
              std::string(78, 'b') + "\xE2\x82\xAC\xE2\x82\xAC");
}

// A source that always reports ready and has no groups, just enough to construct a PrefetchTracker
// whose limit can be read.
class NoArchives final : public PrefetchSource {
public:
    bool HasMasterIndex() override { return true; }
    ArchiveStatus RequireIndex(ArchiveHandle&) override { return ArchiveStatus::Ready; }
    std::span<const uint32_t> GroupIds(uint32_t) override { return {}; }
    int64_t IndexTotalSize(uint32_t) override { return 0; }
    ArchiveStatus PrefetchGroup(ArchiveHandle&, uint32_t, bool&) override { return ArchiveStatus::Ready; }
    bool CacheReady(uint32_t) override { return true; }
    GroupCacheState CacheState(uint32_t, uint32_t) override { return GroupCacheState {}; }
    void SetMissingCount(uint32_t, int32_t) override {}
    bool HasConnection() override { return false; }
    uint32_t ReceivedBytes() override { return 0; }
};

TEST(VarStoreModes, ModeChangesSetThePrefetchLimitClearPlayerVarsAndTheBatch)
{
    VarTypeRegistry::Build();
    InputSignals signals;
    VarStore store(signals);
    NoArchives source;
    ArchiveHandleTable handles;
    PrefetchTracker prefetch(source, handles);
    PlayerVarDomain playerVars([] { return uint64_t(1000); });
    store.SetPlayerVars(&playerVars);
    store.SetPrefetch([&] { return &prefetch; }, true);

    struct Case {
        int32_t mode;
        int32_t limit;
    };
    for (Case c : {Case {10, 500}, Case {30, 0}, Case {20, 500}, Case {23, 500}, Case {35, 0}, Case {1, 0}}) {
        // Gives every row something to clear: one queued player value and an applied count of 4.
        // Each mode change must empty the queue, but only mode 35 may reset the count.
        playerVars.ReceiveServerValue(3, MakeIntValue(1));
        store.clientVars.appliedCount = 4;
        store.OnAppModeChange(0, c.mode);
        EXPECT_EQ(prefetch.InFlightLimit(), c.limit) << c.mode;
        EXPECT_EQ(playerVars.QueueSize(), 0u) << c.mode;
        EXPECT_EQ(store.clientVars.appliedCount, c.mode == 35 ? 0 : 4) << c.mode;
    }

    // A second client instance leaves the limit alone.
    store.SetPrefetch([&] { return &prefetch; }, false);
    // The last row, mode 1, left the limit at 0. With the flag true, mode 10 would raise it to
    // 500.
    store.OnAppModeChange(0, 10);
    EXPECT_EQ(prefetch.InFlightLimit(), 0);
}

TEST(VarStoreModes, CommittedClientCodesSetTheMenuAndTextFlags)
{
    InputSignals signals;
    VarStore store(signals);
    // The two codes work in opposite directions: 3 for code 5 turns menuOnClick on, while 0 for
    // code 6 turns textEffects on.
    store.OnPlayerVarCommitted(5, 3);
    store.OnPlayerVarCommitted(6, 0);
    EXPECT_TRUE(store.menuOnClick);
    EXPECT_TRUE(store.textEffects);
    store.OnPlayerVarCommitted(5, 0);
    store.OnPlayerVarCommitted(6, 2);
    // Code 7 belongs to neither flag, so both must keep their values.
    store.OnPlayerVarCommitted(7, 0);
    EXPECT_FALSE(store.menuOnClick);
    EXPECT_FALSE(store.textEffects);
}

} // namespace
} // namespace hvn
