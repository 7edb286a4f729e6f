/*
 * Checks how a world endpoint derives its base URL and ports, how the endpoint list switches
 * between worlds, and how it looks up and pings the hosts of a set of worlds. Pinging follows one
 * path: entries are handed over with SetWorldEntries, SetResolveAndPing(true) turns the work on,
 * and repeated Tick calls bring the workers' results into each entry's ping field. The tests
 * therefore call Tick in bounded loops with short sleeps. Measuring functions passed to
 * SetPingMeasure supply fixed results in place of real pings. Two tests also compare the thread
 * count of the process, to show that the workers end.
 */
#include "net/WorldEndpoint.h"
#include "net/WorldEndpointList.h"

#include "core/HeapShared.h"
#include "net/HostResolver.h"

#include "ThreadCount.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace hvn;

namespace {

// Takes the length from the string itself, so the comparison covers all its characters and does
// not stop at a zero byte.
std::string Text(const String& s)
{
    return std::string(s.CStr(), s.Length());
}

// 127.0.0.1 answers in 1500 ms, 127.0.0.2 in 40 ms; every other address fails.
int FakeMeasure(const IpAddress& address, int)
{
    if (address.kind != 0 || address.bytes[0] != 127)
        return -1;
    // 1500 lies above the 1000 that an entry may show, so this address exercises the cap, while 40
    // passes through unchanged.
    return address.bytes[3] == 1 ? 1500 : address.bytes[3] == 2 ? 40 : -1;
}

// Every measurement keeps its worker busy for a while.
int SlowMeasure(const IpAddress&, int)
{
    // Long against the 1 ms polling of the release test, so that several workers can be seen
    // running at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return 30;
}

struct ListFixture {
    ListFixture()
        : list(params, MakeHeapShared<WorldEndpoint>(&params, 12, WorldEndpoint::GameWorld, "game.example", 40012, 50012),
               MakeHeapShared<WorldEndpoint>(&params, 1, WorldEndpoint::Lobby, "lobby.example", 40001, 50001),
               MakeHeapShared<WorldEndpoint>(&params, 3, WorldEndpoint::Third, "third.example", 1, 2))
    {
    }
    // Declared before the list because members are built in this order and destroyed in reverse:
    // the endpoints and the list are given this object while it already exists, and it outlives
    // them.
    EndpointParams params { false, 1 };
    WorldEndpointList list;
};

} // namespace

TEST(WorldEndpointTest, BaseUrlsBySecureFlagEnvironmentAndKind)
{
    struct Case {
        bool secure;
        int environment;
        int worldId;
        int kind;
        const char* url;
    };
    // With environment 1 or 2 the plain port is worldId + 7000 for a game world (12 gives 7012)
    // and worldId + 12000 for the lobby (1 gives 12001). The sum wraps at 16 bits: 60000 + 7000 =
    // 67000, less 65536, is 1464. Environment 0 gives 80 and the secure flag 443. The
    // constructor's port 40590 appears in none of the URLs.
    const Case cases[] = {
        { false, 1, 12, WorldEndpoint::GameWorld, "http://host.example:7012" },
        { false, 1, 1, WorldEndpoint::Lobby, "http://host.example:12001" },
        { false, 0, 12, WorldEndpoint::GameWorld, "http://host.example:80" },
        { true, 1, 12, WorldEndpoint::GameWorld, "https://host.example:443" },
        { false, 2, 60000, WorldEndpoint::GameWorld, "http://host.example:1464" },
    };
    for (const Case& c : cases) {
        EndpointParams params { c.secure, c.environment };
        WorldEndpoint endpoint(&params, c.worldId, c.kind, "host.example", 40590, 443);
        EXPECT_EQ(Text(endpoint.BuildBaseUrl()), c.url);
    }
    uint16_t port = 0;
    uint16_t alternate = 0;
    WorldEndpoint::WorldPorts(EndpointParams { false, 0 }, 12, port, alternate);
    EXPECT_EQ(port, 40590);
    EXPECT_EQ(alternate, 443);
    // Outside environment 0 the ports are 40000 and 50000 plus the world id, cut to 16 bits: world
    // 30000 gets 4464 and 14464.
    WorldEndpoint::WorldPorts(EndpointParams { false, 1 }, 30000, port, alternate);
    EXPECT_EQ(port, 70000 % 65536);
    EXPECT_EQ(alternate, 80000 % 65536);
}

TEST(WorldEndpointTest, SetWorldOverwritesInPlaceAndDefaultsKeepTheStartUpValues)
{
    ListFixture f;
    // Set away from the value a new endpoint starts with, so that the check after SetWorld can
    // tell an overwritten endpoint from a newly made one.
    f.list.Game()->SetUseAlternatePort(false);
    WorldEndpoint* before = f.list.Game().Get();
    EXPECT_EQ(f.list.SetWorld(44, "w44.example", 40044, 50044), 1);
    EXPECT_EQ(f.list.Game().Get(), before);
    EXPECT_EQ(f.list.Game()->WorldId(), 44);
    EXPECT_EQ(Text(f.list.Game()->Host()), "w44.example");
    EXPECT_FALSE(f.list.Game()->UseAlternatePort());
    EXPECT_EQ(f.list.Game()->Kind(), WorldEndpoint::GameWorld);
    EXPECT_EQ(f.list.DefaultGame()->WorldId(), 12);
    EXPECT_EQ(Text(f.list.DefaultGame()->Host()), "game.example");

    // With no game endpoint to overwrite, SetWorld has to create one, and that one starts with the
    // alternate port in use.
    EndpointParams params;
    WorldEndpointList empty(params, nullptr, nullptr, nullptr);
    empty.SetWorld(5, "w5.example", 1, 2);
    ASSERT_TRUE(empty.Game());
    EXPECT_TRUE(empty.Game()->UseAlternatePort());

    // An assigned world with id -1 is not applied: the game stays on world 44.
    f.list.SetAssignedWorld(MakeHeapShared<WorldEndpoint>(&f.params, -1, 0, "ignored.example", 9, 9));
    f.list.ApplyAssignedWorld();
    EXPECT_EQ(f.list.Game()->WorldId(), 44);
    f.list.SetAssignedWorld(MakeHeapShared<WorldEndpoint>(&f.params, 7, 0, "w7.example", 40007, 50007));
    f.list.ApplyAssignedWorld();
    EXPECT_EQ(f.list.Game()->WorldId(), 7);
    EXPECT_EQ(f.list.Game()->AlternatePort(), 50007);
}

TEST(WorldEndpointTest, UpdateShowsCappedPingsSharesLookupsAndKeepsUnresolvedValues)
{
    ListFixture f;
    f.list.SetPingMeasure(FakeMeasure);
    WorldPingEntry slow { String("127.0.0.1"), -1 };
    WorldPingEntry same { String("127.0.0.1"), -1 };
    WorldPingEntry fast { String("127.0.0.2"), -1 };
    // This text never yields a measurement, so the 7 must survive every Tick; a failed lookup does
    // not reset the ping to -1.
    WorldPingEntry unresolved { String("127.0.0.1:0"), 7 };
    Vector<WorldPingEntry*> entries;
    entries.PushBack(&slow);
    entries.PushBack(&same);
    entries.PushBack(&fast);
    entries.PushBack(&unresolved);
    f.list.SetWorldEntries(entries);
    f.list.SetResolveAndPing(true);
    // Waits at least 5 ms a round for at most 1000 rounds, and stops early once all three expected
    // values have arrived.
    for (int i = 0; i < 1000 && (slow.ping != 1000 || same.ping != 1000 || fast.ping != 40); ++i) {
        f.list.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(slow.ping, 1000);
    EXPECT_EQ(same.ping, 1000);
    EXPECT_EQ(fast.ping, 40);
    EXPECT_EQ(unresolved.ping, 7);
    // The two worlds on one host share one entry.
    EXPECT_EQ(f.list.Resolver()->EntryCount(), 3u);

    // A mode change switches it all off and ends the workers.
    std::shared_ptr<PingService> pings = f.list.Pings();
    // The pointer copied above keeps the service alive after the list lets go of it, so its
    // stopping state can still be read.
    f.list.OnAppModeChange(20, 10);
    EXPECT_FALSE(f.list.ResolveAndPing());
    EXPECT_FALSE(f.list.Pings());
    EXPECT_FALSE(f.list.Resolver());
    EXPECT_TRUE(pings->Stopping());
}

TEST(WorldEndpointTest, ResolveAndPingOnOffCyclesKeepTheThreadCountFlat)
{
    ListFixture f;
    f.list.SetPingMeasure(FakeMeasure);
    WorldPingEntry world { String("127.0.0.2"), -1 };
    Vector<WorldPingEntry*> entries;
    entries.PushBack(&world);
    f.list.SetWorldEntries(entries);
    const int before = kiln_test::BaselineThreadCount();
    for (int cycle = 0; cycle < 100; ++cycle) {
        // Without this reset the 40 left from the previous cycle would end the wait at once, and
        // the cycle would prove nothing.
        world.ping = -1;
        f.list.SetResolveAndPing(true);
        for (int i = 0; i < 1000 && world.ping != 40; ++i) {
            f.list.Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(world.ping, 40) << cycle;
        f.list.SetResolveAndPing(false);
        f.list.Tick();
        EXPECT_FALSE(f.list.Resolver());
    }
    // A leak of even one thread per cycle would leave about 100 extra here, far beyond what the
    // bounded wait could hide.
    EXPECT_TRUE(kiln_test::WaitForThreadsAtMost(before)) << kiln_test::ThreadCount() << " threads, " << before << " before";
}

// The list owns its resolver and ping service; their workers hold no reference back. Releasing
// the list while some workers measure and others wait for work must stop and join all of them
// before the release returns (a worker left running would outlive what it reads, and a group
// dropped with a running thread ends the process).
TEST(WorldEndpointTest, ReleasingTheListJoinsItsBusyAndParkedWorkersBeforeItReturns)
{
    const int before = kiln_test::BaselineThreadCount();
    std::vector<WorldPingEntry> worlds;
    for (int i = 1; i <= 6; ++i)
        worlds.push_back({ String(("127.0.0." + std::to_string(i)).c_str()), -1 });
    // Pointers are taken only after the vector is complete, since a push_back that reallocates
    // would leave earlier ones dangling. Both containers sit outside the inner block and so
    // outlive the list.
    Vector<WorldPingEntry*> entries;
    for (WorldPingEntry& world : worlds)
        entries.PushBack(&world);
    {
        ListFixture f;
        f.list.SetPingMeasure(SlowMeasure);
        f.list.SetWorldEntries(entries);
        f.list.SetResolveAndPing(true);
        // The service pointer is tested first because it may still be null in the early rounds.
        for (int i = 0; i < 1000 && !(f.list.Pings() && f.list.Pings()->RunningWorkers() >= 2); ++i) {
            f.list.Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(f.list.Pings());
        ASSERT_GE(f.list.Pings()->RunningWorkers(), 2);
        ASSERT_GE(f.list.Resolver()->RunningWorkers(), 1);
    }
    // Read once, without the bounded wait used above: the workers must already be joined when the
    // fixture's destructor returns.
    EXPECT_LE(kiln_test::ThreadCount(), before);
}

TEST(WorldEndpointListTest, AHopKeepsThePreviousWorldAndRefusesMalformedHosts)
{
    EndpointParams params;
    auto game = MakeHeapShared<WorldEndpoint>(&params, 3, WorldEndpoint::GameWorld, "w3.example", 43594, 443);
    game->SetUseAlternatePort(false);
    WorldEndpointList list(params, game, SharedPtr<WorldEndpoint>(), SharedPtr<WorldEndpoint>());
    const std::string control = std::string("w\x01") + ".example";
    const std::string longName(300, 'a');
    struct Case {
        std::string host;
        bool accepted;
    };
    // The accepted 63 and refused 64 characters mark the limit of one label between dots. Labels
    // may contain a hyphen but not begin or end with one, and may not be empty.
    const Case cases[] = {
        {"w7.example", true}, {"127.0.0.1", true}, {"::1", true}, {"a-b.c", true}, {std::string(63, 'x'), true},
        {"", false}, {control, false}, {longName, false}, {std::string(64, 'x'), false}, {"-a.b", false},
        {"a-.b", false}, {"a..b", false}, {"a b", false}, {"a;b", false}, {"http://x", false}, {"a/b", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WorldEndpointList::IsWellFormedHost(c.host), c.accepted) << c.host;
    // A refused hop leaves everything as it was: no previous world is recorded and the game keeps
    // its host.
    EXPECT_FALSE(list.Hop(9, control.c_str(), 1, 2, true));
    EXPECT_FALSE(list.Previous());
    EXPECT_STREQ(list.Game()->Host().CStr(), "w3.example");

    ASSERT_TRUE(list.Hop(7, "w7.example", 40007, 50007, true));
    EXPECT_TRUE(list.HopFlag());
    EXPECT_EQ(list.Game()->WorldId(), 7);
    EXPECT_STREQ(list.Game()->Host().CStr(), "w7.example");
    ASSERT_TRUE(list.Previous());
    EXPECT_EQ(list.Previous()->WorldId(), 3);
    EXPECT_EQ(list.Previous()->Port(), 43594);
    // The game had this flag set to false before the hop, yet the remembered world reads true: the
    // setting is not carried over.
    EXPECT_TRUE(list.Previous()->UseAlternatePort());
    EXPECT_TRUE(list.RestorePrevious());
    EXPECT_EQ(list.Game()->WorldId(), 3);
    EXPECT_STREQ(list.Game()->Host().CStr(), "w3.example");
    // The flag follows the latest hop, so passing false clears the true left by the hop to world
    // 7.
    ASSERT_TRUE(list.Hop(8, "w8.example", 1, 2, false));
    EXPECT_FALSE(list.HopFlag());
}
