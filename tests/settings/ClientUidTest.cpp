// The client identifier in the player store: the placeholder a fresh profile stores once, the
// stored text read back, and texts that are not an identifier.

#include "settings/ClientUid.h"
#include "settings/SettingsStore.h"

#include "SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace hvn {
namespace {

// Each test works on its own player store. Start() plays a client start, while Store() and
// Stored() reach the saved text without going through the identifier code.
class ClientUidTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)test::TestHome();
        SettingsStore::SetWaitLimit(std::chrono::seconds(60));
    }
    // The wait limit is static and so shared by all tests in the process; without this, the longer
    // limit would leak into later ones.
    void TearDown() override { SettingsStore::SetWaitLimit(SettingsStore::kDefaultWaitLimit); }

    // Opens the player store as a start does, with LoadUid as its load callback.
    ClientUid Start(ClientUid uid)
    {
        // The callback writes to uid by reference, so the store has to finish loading and be
        // closed before uid is returned.
        SettingsStore store;
        store.OpenWithCallback(sub, "player", [&uid](SettingsStore& loaded) { PlayerSettings::LoadUid(uid, loaded); });
        store.WaitLoaded();
        EXPECT_TRUE(store.IsLoaded());
        store.Close();
        return uid;
    }

    std::string Stored() const
    {
        // Reads the database file directly, so it shows what was really saved. The tests call it
        // after their stores are closed.
        return test::SqliteQuery(test::TestHome() + "/Halvern/" + sub + "/Settings.qcache",
                                 "SELECT DATA FROM player WHERE KEY='uid';");
    }

    void Store(const std::string& text)
    {
        // Writes the text as it is, with no check of its form, which lets the tests plant broken
        // identifiers.
        SettingsStore store;
        store.Open(sub, 1, "player");
        EXPECT_TRUE(store.SetBytes("uid", text.data(), text.size()));
        store.Close();
    }

    std::string sub = test::UniqueName("uid");
};

// Byte i is i * 11: 0x00, 0x0B, 0x16 and so on up to 23 * 11 = 253, or 0xFD. No two bytes are
// equal, so a shifted or swapped one shows.
ClientUid Counting()
{
    ClientUid uid;
    for (size_t i = 0; i < uid.size(); ++i)
        uid[i] = uint8_t(i * 11);
    return uid;
}

TEST_F(ClientUidTest, FreshProfileStoresThePlaceholderOnceAndKeepsItAcrossStarts)
{
    // The second start finds the text that the first one saved, and must read it back without
    // changing it.
    ClientUid zero {};
    EXPECT_EQ(Start(zero), PlayerSettings::PlaceholderUid());
    EXPECT_EQ(Stored(), std::string(48, 'F'));
    EXPECT_EQ(Start(zero), PlayerSettings::PlaceholderUid());
    EXPECT_EQ(Stored(), std::string(48, 'F'));
}

TEST_F(ClientUidTest, StoredTextsAreReadOrRefused)
{
    // The accepted longer text has two more bytes at its end, which are ignored. The short one
    // lacks one byte, and the other two are wrong in the last digit only, so the whole text has to
    // be checked.
    struct Case {
        const char* what;
        std::string text;
        bool read;
    } const cases[] = {
        { "upper case",        "000B16212C37424D58636E79848F9AA5B0BBC6D1DCE7F2FD", true },
        { "lower case",        "000b16212c37424d58636e79848f9aa5b0bbc6d1dce7f2fd", true },
        { "longer text",       "000B16212C37424D58636E79848F9AA5B0BBC6D1DCE7F2FD0102", true },
        { "too short",         "000B16212C37424D58636E79848F9AA5B0BBC6D1DCE7F2", false },
        { "not hexadecimal",   "000B16212C37424D58636E79848F9AA5B0BBC6D1DCE7F2FG", false },
        { "past lower-case f", "000b16212c37424d58636e79848f9aa5b0bbc6d1dce7f2fz", false },
    };
    // Whatever the client held before, a refused text gives the placeholder.
    const ClientUid before = Counting();
    for (const Case& c : cases) {
        // A new store for each case, so no earlier text is left to be read.
        sub = test::UniqueName("uid");
        Store(c.text);
        EXPECT_EQ(Start(before), c.read ? Counting() : PlayerSettings::PlaceholderUid()) << c.what;
        EXPECT_EQ(Stored(), c.text) << c.what << ": reading never rewrites the stored text";
    }
}

TEST_F(ClientUidTest, ANewIdentifierIsStoredAsUpperCaseDigitsAndReadOnTheNextStart)
{
    ClientUid uid = PlayerSettings::PlaceholderUid();
    {
        SettingsStore store;
        store.Open(sub, 1, "player");
        store.WaitLoaded();
        // StoreUid changes both the variable and the store, and the checks below look at each in
        // turn.
        PlayerSettings::StoreUid(uid, Counting(), store);
        store.Close();
    }
    EXPECT_EQ(uid, Counting());
    EXPECT_EQ(Stored(), "000B16212C37424D58636E79848F9AA5B0BBC6D1DCE7F2FD");
    // Starting from the placeholder shows that the result came from the stored text.
    EXPECT_EQ(Start(PlayerSettings::PlaceholderUid()), Counting());
}

} // namespace
} // namespace hvn
